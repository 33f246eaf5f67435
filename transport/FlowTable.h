#pragma once

#include "transport/DatagramPath.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_set>
#include <utility>

namespace druvel::transport {

// The flows a host keeps by remote endpoint: one is made for a datagram from an endpoint that has
// none, and kept while a session or a handshake uses its path.
//
// Idle flows are dropped in passes. A pass asks once which paths are in use (one look at each held
// session and handshake), then looks once at each flow and drops those not in use, except the flow
// just added. It runs when the table holds more than maxIdle flows beyond those the last pass kept,
// and at least as many again as it kept, so its cost is spread over at least that many new flows:
// the bookkeeping is constant work a datagram, amortised, however many handshakes are held. In
// between, up to maxIdle idle flows (or as many as the last pass kept, when that is more) wait.
//
// `steps` counts the looks, for the tests of that bound.
template <typename Key, typename Path>
class FlowTable {
public:
    using InUse = std::unordered_set<const DatagramPath*>;
    using Flows = std::map<Key, std::shared_ptr<Path>>;

    explicit FlowTable(std::size_t maxIdle) : maxIdle_(maxIdle), passAbove_(maxIdle) {}

    std::shared_ptr<Path> find(const Key& key) const {
        const auto it = flows_.find(key);
        return it == flows_.end() ? nullptr : it->second;
    }

    // Adds `path` under `key`, then runs a pass when one is due: `collectInUse(InUse&)` fills in the
    // paths in use and returns the entries it looked at; `drop` is called on each flow dropped.
    template <typename CollectInUse, typename Drop>
    void add(const Key& key, std::shared_ptr<Path> path, CollectInUse collectInUse, Drop drop) {
        const Path* added = path.get();
        flows_[key] = std::move(path);
        if (flows_.size() <= passAbove_) {
            return;
        }
        InUse inUse;
        steps_ += static_cast<std::uint64_t>(collectInUse(inUse));
        for (auto it = flows_.begin(); it != flows_.end();) {
            steps_ += 1;
            const std::shared_ptr<Path> flow = it->second;
            if (flow.get() != added && !inUse.contains(static_cast<const DatagramPath*>(flow.get()))) {
                it = flows_.erase(it);
                drop(flow);
            } else {
                ++it;
            }
        }
        passAbove_ = flows_.size() + std::max(maxIdle_, flows_.size());
    }

    void remove(const std::shared_ptr<Path>& path) {
        for (auto it = flows_.begin(); it != flows_.end(); ++it) {
            steps_ += 1;
            if (it->second == path) {
                flows_.erase(it);
                return;
            }
        }
    }

    Flows takeAll() {
        passAbove_ = maxIdle_;
        return std::exchange(flows_, {});
    }

    std::size_t size() const { return flows_.size(); }
    const Flows& flows() const { return flows_; }
    std::uint64_t steps() const { return steps_; }

private:
    std::size_t maxIdle_;
    std::size_t passAbove_;
    Flows flows_;
    std::uint64_t steps_ = 0;
};

} // namespace druvel::transport
