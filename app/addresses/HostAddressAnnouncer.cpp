#include "app/addresses/HostAddressAnnouncer.h"

#include <algorithm>

namespace druvel::addresses {

namespace C = discovery::HostAddressClassifier;
using protocol::HostAddressKind;

namespace {

constexpr std::size_t maximumAddresses = 16;

int rank(const HostAddressCandidate& candidate) {
    switch (candidate.kind) {
    case HostAddressKind::lan: return candidate.isIPv4 ? 0 : 4;
    case HostAddressKind::tailscale: return candidate.isIPv4 ? 1 : 3;
    case HostAddressKind::magicDNS: return 2;
    case HostAddressKind::other: return candidate.isIPv4 ? 5 : 6;
    }
    return 6;
}

} // namespace

std::shared_ptr<HostAddressAnnouncer> HostAddressAnnouncer::make(Services services) {
    return make(std::move(services), Tuning{});
}

std::shared_ptr<HostAddressAnnouncer> HostAddressAnnouncer::make(Services services, Tuning tuning) {
    auto announcer = std::make_shared<HostAddressAnnouncer>(std::move(services), tuning);
    announcer->start();
    return announcer;
}

HostAddressAnnouncer::HostAddressAnnouncer(Services services, Tuning tuning)
    : services_(std::move(services)), tuning_(tuning) {
    if (!services_.log) {
        services_.log = standardErrorLog("announce");
    }
}

double HostAddressAnnouncer::now() const { return static_cast<double>(services_.clock->now()) / 1e6; }

void HostAddressAnnouncer::start() {
    services_.queue->post([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self || self->started_) {
            return;
        }
        self->started_ = true;
        self->refresh();
        if (self->services_.monitor) {
            self->services_.monitor->start(*self->services_.queue, [weak] {
                if (const auto announcer = weak.lock()) {
                    announcer->handlePathChange();
                }
            });
        }
    });
}

std::vector<HostAddressCandidate> HostAddressAnnouncer::makeCandidates(
    const std::vector<HostAddressInterfaceEntry>& entries, const discovery::InterfaceNamingProfile& profile) {
    std::vector<HostAddressCandidate> candidates;
    std::set<std::string> seenHosts;
    std::set<std::string> seenIPv6Keys;
    for (const auto& entry : entries) {
        const auto kind = C::classifyInterfaceAddress(entry.interface, entry.address, profile);
        if (!kind) {
            continue;
        }
        const auto literal = C::parseIPLiteral(entry.address);
        if (!literal || !seenHosts.insert(literal->text).second) {
            continue;
        }
        if (!literal->isIPv4()) {
            const auto key = entry.interface + "|" + (literal->isPrivate() ? "ula" : "global");
            if (!seenIPv6Keys.insert(key).second) {
                continue;
            }
        }
        candidates.push_back(HostAddressCandidate{literal->text, *kind, entry.interface, literal->isIPv4()});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return rank(a) < rank(b); });
    return candidates;
}

std::vector<protocol::HostAddress> HostAddressAnnouncer::buildAddresses(
    const std::vector<HostAddressCandidate>& candidates, const std::map<std::string, std::string>& names,
    std::uint16_t port) {
    std::vector<protocol::HostAddress> addresses;
    if (port == 0) {
        return addresses;
    }
    std::set<std::string> appendedNames;
    for (const auto& candidate : candidates) {
        addresses.push_back(protocol::HostAddress{candidate.host, port, candidate.kind});
        if (candidate.kind == HostAddressKind::tailscale && candidate.isIPv4) {
            const auto name = names.find(candidate.host);
            if (name != names.end() && appendedNames.insert(name->second).second) {
                addresses.push_back(protocol::HostAddress{name->second, port, HostAddressKind::magicDNS});
            }
        }
    }
    if (addresses.size() > maximumAddresses) {
        addresses.resize(maximumAddresses);
    }
    return addresses;
}

std::map<std::string, std::string> HostAddressAnnouncer::unexpiredNames(const Published& published, double now) {
    std::map<std::string, std::string> names;
    for (const auto& [host, entry] : published.names) {
        if (entry.name && entry.expires > now) {
            names.emplace(host, *entry.name);
        }
    }
    return names;
}

std::vector<protocol::HostAddress> HostAddressAnnouncer::announce(std::uint16_t port) {
    const double current = now();
    Published snapshot;
    {
        std::lock_guard lock(publishedLock_);
        snapshot = published_;
    }
    if (!snapshot.collectedAt || current - *snapshot.collectedAt > tuning_.staleInterfaceSeconds) {
        auto candidates = makeCandidates(services_.listing->listInterfaceAddresses(),
                                         services_.profile);
        {
            std::lock_guard lock(publishedLock_);
            published_.candidates = candidates;
            published_.collectedAt = current;
        }
        snapshot.candidates = std::move(candidates);
    }
    services_.queue->post([weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            self->refresh();
        }
    });
    auto addresses = buildAddresses(snapshot.candidates, unexpiredNames(snapshot, current), port);
    services_.log(LogLevel::debug,
                  "announce " + std::to_string(addresses.size()) + " addresses: " + hostsForLog(addresses));
    return addresses;
}

std::vector<protocol::HostAddress> HostAddressAnnouncer::currentAddresses(std::uint16_t port) {
    const double current = now();
    Published snapshot;
    {
        std::lock_guard lock(publishedLock_);
        snapshot = published_;
    }
    return buildAddresses(snapshot.candidates, unexpiredNames(snapshot, current), port);
}

std::string HostAddressAnnouncer::hostsForLog(const std::vector<protocol::HostAddress>& addresses) const {
    if (!services_.revealAddressesInLog) {
        return "<private>";
    }
    std::string hosts;
    for (const auto& address : addresses) {
        if (!hosts.empty()) {
            hosts += ", ";
        }
        hosts += address.host;
    }
    return hosts;
}

void HostAddressAnnouncer::refresh() {
    DRUVEL_ASSERT_ON_QUEUE(*services_.queue);
    const double current = now();
    const auto candidates = makeCandidates(services_.listing->listInterfaceAddresses(),
                                           services_.profile);
    std::set<std::string> overlayHosts; // ascending text order
    for (const auto& candidate : candidates) {
        if (candidate.kind == HostAddressKind::tailscale && candidate.isIPv4) {
            overlayHosts.insert(candidate.host);
        }
    }
    std::map<std::string, NameEntry> names;
    {
        std::lock_guard lock(publishedLock_);
        published_.candidates = candidates;
        published_.collectedAt = current;
        std::erase_if(published_.names, [&](const auto& item) { return !overlayHosts.contains(item.first); });
        names = published_.names;
    }
    for (const auto& host : overlayHosts) {
        const auto entry = names.find(host);
        if (entry == names.end() || entry->second.expires <= current) {
            startLookup(host);
        }
    }
    services_.log(LogLevel::info, "addresses refreshed: " + std::to_string(candidates.size()) +
                                      " interface addresses, " + std::to_string(overlayHosts.size()) +
                                      " Tailscale IPv4");
}

void HostAddressAnnouncer::handlePathChange() {
    DRUVEL_ASSERT_ON_QUEUE(*services_.queue);
    {
        std::lock_guard lock(publishedLock_);
        std::erase_if(published_.names, [](const auto& item) { return !item.second.name; });
    }
    refresh();
}

void HostAddressAnnouncer::startLookup(const std::string& host) {
    DRUVEL_ASSERT_ON_QUEUE(*services_.queue);
    if (lookups_.contains(host) || blocked_.contains(host)) {
        return;
    }
    const int id = ++nextLookupID_;
    const std::weak_ptr<HostAddressAnnouncer> weak = weak_from_this();
    auto deadline = services_.scheduler->schedule(tuning_.resolveTimeoutSeconds, *services_.queue, [weak, host, id] {
        if (const auto self = weak.lock()) {
            self->finishLookup(host, id, std::nullopt, true);
        }
    });
    lookups_[host] = Lookup{id, std::move(deadline)};
    blocked_.insert(host);
    services_.resolveQueue->post([weak, host, id, resolver = services_.resolver, queue = services_.queue] {
        auto answer = resolver->reverseLookup(host);
        queue->post([weak, host, id, answer = std::move(answer)] {
            if (const auto self = weak.lock()) {
                self->blocked_.erase(host);
                self->finishLookup(host, id, answer, false);
            }
        });
    });
}

void HostAddressAnnouncer::finishLookup(const std::string& host, int id, std::optional<std::string> answer,
                                        bool timedOut) {
    DRUVEL_ASSERT_ON_QUEUE(*services_.queue);
    const auto lookup = lookups_.find(host);
    if (lookup == lookups_.end() || lookup->second.id != id) {
        return;
    }
    if (lookup->second.deadline) {
        lookup->second.deadline->cancel();
    }
    lookups_.erase(lookup);

    std::optional<std::string> name;
    if (answer) {
        auto normalized = C::normalizedHost(*answer);
        if (C::isMagicDNSName(normalized) && isDNSName(normalized)) {
            name = std::move(normalized);
        }
    }
    const double current = now();
    const NameEntry entry{name, current + (name ? tuning_.nameCacheSeconds : tuning_.failureRetrySeconds)};
    {
        std::lock_guard lock(publishedLock_);
        const bool listed = std::any_of(published_.candidates.begin(), published_.candidates.end(),
                                        [&](const auto& candidate) { return candidate.host == host; });
        if (listed) {
            published_.names[host] = entry;
        }
    }
    if (name) {
        services_.log(LogLevel::info, "MagicDNS name found for a Tailscale address");
    } else {
        services_.log(LogLevel::info, std::string("no MagicDNS name for a Tailscale address (") +
                                          (timedOut ? "timeout" : "no answer") + ")");
    }
}

bool HostAddressAnnouncer::isDNSName(std::string_view name) {
    // Letter-digit-hyphen labels of 1 to 63 characters, not starting or ending with a hyphen.
    if (name.empty() || name.size() > 253) {
        return false;
    }
    std::size_t labelLength = 0;
    char previous = '.';
    for (const char c : name) {
        if (c == '.') {
            if (labelLength == 0 || previous == '-') {
                return false;
            }
            labelLength = 0;
        } else {
            const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            if (!letterOrDigit && !(c == '-' && labelLength > 0)) {
                return false;
            }
            if (++labelLength > 63) {
                return false;
            }
        }
        previous = c;
    }
    return labelLength > 0 && previous != '-';
}

std::string HostAddressAnnouncer::summarize(const std::vector<protocol::HostAddress>& addresses) {
    static const std::vector<std::pair<HostAddressKind, std::string>> labels{{HostAddressKind::lan, "區網"},
                                                                             {HostAddressKind::tailscale, "Tailscale"},
                                                                             {HostAddressKind::magicDNS, "MagicDNS"},
                                                                             {HostAddressKind::other, "其他"}};
    std::string summary;
    for (const auto& [kind, label] : labels) {
        const auto count = std::count_if(addresses.begin(), addresses.end(),
                                         [wanted = kind](const auto& address) { return address.kind == wanted; });
        if (count > 0) {
            if (!summary.empty()) {
                summary += "、";
            }
            summary += label + " " + std::to_string(count);
        }
    }
    return summary;
}

} // namespace druvel::addresses
