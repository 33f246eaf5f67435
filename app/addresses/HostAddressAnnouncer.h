#pragma once

#include "app/addresses/AddressLog.h"
#include "app/addresses/HostAddressCandidate.h"
#include "app/addresses/HostAddressInterfaceListing.h"
#include "app/addresses/HostAddressPathMonitoring.h"
#include "discovery/HostAddressClassifier.h"
#include "hostcore/HostAddressAnnouncing.h"
#include "hostcore/SessionScheduling.h"
#include "platform/SerialQueue.h"
#include "protocol/MonotonicClock.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace druvel::addresses {

// Gathers every address under which a client can reach this host, classifies and orders them, and
// adds the MagicDNS names of the overlay IPv4 addresses, learnt by reverse lookups. Answering never
// waits: a published snapshot of the interface addresses and a cache of names are refreshed in the
// background on the announcer queue, on every path change and after every request.
class HostAddressAnnouncer final : public hostcore::HostAddressAnnouncing,
                                   public std::enable_shared_from_this<HostAddressAnnouncer> {
public:
    struct Tuning {
        double resolveTimeoutSeconds = 1;
        double nameCacheSeconds = 600;
        double failureRetrySeconds = 60;
        double staleInterfaceSeconds = 30;

        bool operator==(const Tuning&) const = default;
    };

    struct Services {
        std::shared_ptr<platform::SerialQueue> queue;        // "druvel.announce"
        std::shared_ptr<platform::SerialQueue> resolveQueue; // "druvel.announce.resolve"
        std::shared_ptr<HostAddressInterfaceListing> listing;
        std::shared_ptr<HostAddressReverseResolving> resolver;
        std::shared_ptr<HostAddressPathMonitoring> monitor; // may be null: no refresh on path changes
        std::shared_ptr<hostcore::SessionScheduling> scheduler;
        std::shared_ptr<protocol::MonotonicClock> clock;
        LogSink log;
        // Addresses appear in log lines only when set (debug logging); otherwise as "<private>".
        bool revealAddressesInLog = false;
        // How interface names are read.
        discovery::InterfaceNamingProfile profile = discovery::InterfaceNamingProfile::linuxNaming();
    };

    // Builds the announcer and starts it.
    static std::shared_ptr<HostAddressAnnouncer> make(Services services);
    static std::shared_ptr<HostAddressAnnouncer> make(Services services, Tuning tuning);

    std::vector<protocol::HostAddress> announce(std::uint16_t port) override;
    std::vector<protocol::HostAddress> currentAddresses(std::uint16_t port) override;

    // "區網 2、Tailscale 1、MagicDNS 1": the count of each kind present, in kind order.
    static std::string summarize(const std::vector<protocol::HostAddress>& addresses);

    // The candidates of a listing, deduplicated, at most one unique-local and one global IPv6
    // address per interface, in announcement order.
    static std::vector<HostAddressCandidate> makeCandidates(const std::vector<HostAddressInterfaceEntry>& entries,
                                                            const discovery::InterfaceNamingProfile& profile);
    static std::vector<protocol::HostAddress> buildAddresses(const std::vector<HostAddressCandidate>& candidates,
                                                             const std::map<std::string, std::string>& names,
                                                             std::uint16_t port);

    // A letter-digit-hyphen DNS name: labels of 1 to 63 letters, digits and inner hyphens.
    static bool isDNSName(std::string_view name);

    HostAddressAnnouncer(Services services, Tuning tuning);

private:
    struct NameEntry {
        std::optional<std::string> name;
        double expires = 0;
    };
    struct Published {
        std::vector<HostAddressCandidate> candidates;
        std::map<std::string, NameEntry> names;
        std::optional<double> collectedAt;
    };
    struct Lookup {
        int id = 0;
        std::shared_ptr<hostcore::SessionCancellable> deadline;
    };

    void start();
    void refresh();
    void handlePathChange();
    void startLookup(const std::string& host);
    void finishLookup(const std::string& host, int id, std::optional<std::string> answer, bool timedOut);
    static std::map<std::string, std::string> unexpiredNames(const Published& published, double now);
    double now() const;
    std::string hostsForLog(const std::vector<protocol::HostAddress>& addresses) const;

    Services services_;
    Tuning tuning_;

    std::mutex publishedLock_;
    Published published_;

    // Announcer queue only.
    std::map<std::string, Lookup> lookups_;
    std::set<std::string> blocked_;
    int nextLookupID_ = 0;
    bool started_ = false;
};

} // namespace druvel::addresses

template <>
struct std::hash<druvel::addresses::HostAddressAnnouncer::Tuning> {
    std::size_t operator()(const druvel::addresses::HostAddressAnnouncer::Tuning& t) const noexcept {
        std::size_t seed = 0;
        for (const double value : {t.resolveTimeoutSeconds, t.nameCacheSeconds, t.failureRetrySeconds, t.staleInterfaceSeconds}) {
            druvel::protocol::hashCombine(seed, std::hash<double>{}(value));
        }
        return seed;
    }
};
