#pragma once

#include "security/SecureRandomSource.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace druvel::testsupport {

// A random source that answers with the byte strings queued by the test, in order and whatever count
// was asked for (so a test can also hand back a wrong length). With nothing queued it answers the
// requested count of predictable bytes that change from draw to draw.
class ScriptedRandomSource final : public security::SecureRandomSource {
public:
    void queue(Bytes bytes);

    Bytes randomBytes(std::size_t count) override;

    // The counts asked for, in order.
    std::vector<std::size_t> requests() const;
    std::size_t pending() const;

private:
    mutable std::mutex mutex_;
    std::deque<Bytes> queued_;
    std::vector<std::size_t> requests_;
    std::uint64_t counter_ = 0;
};

} // namespace druvel::testsupport
