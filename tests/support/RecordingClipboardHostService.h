#pragma once

#include "hostcore/ClipboardHostService.h"

#include <memory>
#include <mutex>
#include <vector>

namespace druvel::testsupport {

// One sync made by the recording clipboard service: records what the controller does with it and
// keeps the links, so a test can act as the sync (send, record an event) through them.
class RecordingClipboardSync final : public hostcore::ClipboardSyncing {
public:
    RecordingClipboardSync(protocol::FeatureFlags features, hostcore::ClipboardSessionLinks links)
        : features(features), links(std::move(links)) {}

    void start() override {
        std::lock_guard lock(mutex_);
        ++starts_;
    }
    void receive(const protocol::SessionMessage& message) override {
        std::lock_guard lock(mutex_);
        received_.push_back(message);
    }
    void stop() override {
        std::lock_guard lock(mutex_);
        ++stops_;
    }

    int starts() const {
        std::lock_guard lock(mutex_);
        return starts_;
    }
    int stops() const {
        std::lock_guard lock(mutex_);
        return stops_;
    }
    std::vector<protocol::SessionMessage> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

    const protocol::FeatureFlags features;
    const hostcore::ClipboardSessionLinks links;

private:
    mutable std::mutex mutex_;
    int starts_ = 0;
    int stops_ = 0;
    std::vector<protocol::SessionMessage> received_;
};

class RecordingClipboardHostService final : public hostcore::ClipboardHostService {
public:
    std::shared_ptr<hostcore::ClipboardSyncing> makeSync(protocol::FeatureFlags features,
                                                         hostcore::ClipboardSessionLinks links) override {
        auto sync = std::make_shared<RecordingClipboardSync>(features, std::move(links));
        std::lock_guard lock(mutex_);
        syncs_.push_back(sync);
        return sync;
    }

    // Every sync made so far, oldest first.
    std::vector<std::shared_ptr<RecordingClipboardSync>> syncs() const {
        std::lock_guard lock(mutex_);
        return syncs_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<RecordingClipboardSync>> syncs_;
};

} // namespace druvel::testsupport
