#pragma once

#include "platform/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace druvel::transport {

// A window of virtual time, [from, until), during which the link carries nothing.
struct LinkBlackout {
    std::uint64_t from = 0;
    std::uint64_t until = 0;

    bool operator==(const LinkBlackout&) const = default;
};

// How a simulated one-way link treats the datagrams put on it. Times are microseconds of virtual time.
// Every probability is per datagram and taken as 0 when it is not a number or below 0 (1 above 1).
struct LinkProfile {
    std::uint64_t delay = 20000; // one-way delay every datagram takes at least
    std::uint64_t jitter = 0; // extra delay drawn uniformly from [0, jitter]; reorders closely spaced datagrams
    double lossRate = 0; // independent loss outside bursts
    // Bursts (a two-state model): outside a burst, each datagram starts one with this probability and is
    // the first one lost; inside, each further datagram is lost too and the burst ends after it with
    // probability 1 / meanBurstLength.
    double burstRate = 0;
    double meanBurstLength = 1;
    double reorderRate = 0; // a datagram is held back by reorderDelay on top of its delay
    std::uint64_t reorderDelay = 0;
    double duplicateRate = 0; // a datagram that gets through arrives a second time, with its own delay
    std::vector<LinkBlackout> blackouts{}; // everything sent inside one of them is lost

    bool operator==(const LinkProfile&) const = default;
};

// A seeded simulated one-way datagram link in virtual time. `send` puts a datagram on the link at a
// given time; the link decides, from its profile and its own random source, whether and when (and how
// often) it arrives; `deliverDue` hands out everything that has arrived by a given time. Same seed,
// same profile and same calls give the same deliveries.
class LossyLink {
public:
    struct Delivery {
        std::uint64_t arrivalTime = 0;
        Bytes datagram;

        bool operator==(const Delivery&) const = default;
    };

    struct Counters {
        std::uint64_t sent = 0; // datagrams put on the link
        std::uint64_t lost = 0; // independent losses
        std::uint64_t lostInBursts = 0;
        std::uint64_t lostInBlackouts = 0;
        std::uint64_t reordered = 0; // held back by reorderDelay
        std::uint64_t duplicated = 0; // extra copies scheduled
        std::uint64_t delivered = 0; // copies handed out by deliverDue

        bool operator==(const Counters&) const = default;
    };

    LossyLink(LinkProfile profile, std::uint64_t seed);

    // Puts a datagram on the link at `now`.
    void send(Bytes datagram, std::uint64_t now);

    // Every copy that has arrived by `now` and was not handed out yet, in arrival order (copies
    // arriving at the same time in the order they were sent).
    std::vector<Delivery> deliverDue(std::uint64_t now);

    // Arrival time of the next copy still on the link.
    std::optional<std::uint64_t> nextArrivalTime() const;
    // Copies still on the link.
    std::size_t inFlight() const { return inFlight_.size(); }

    const LinkProfile& profile() const { return profile_; }
    const Counters& counters() const { return counters_; }

private:
    std::uint64_t nextRandom();
    bool chance(double probability); // true with that probability
    std::uint64_t uniform(std::uint64_t upTo); // uniform in [0, upTo]
    std::uint64_t travelTime();

    LinkProfile profile_;
    std::uint64_t state_; // splitmix64: reproducible on every platform and standard library
    bool inBurst_ = false;
    std::multimap<std::uint64_t, Bytes> inFlight_; // arrival time -> copy; equal times keep send order
    Counters counters_;
};

} // namespace druvel::transport
