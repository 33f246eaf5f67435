#include "security/KeychainPairedPeerStore.h"

#include "platform/JsonDecodingError.h"
#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"
#include "security/Digests.h"
#include "security/KeychainError.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <ostream>
#include <utility>

namespace druvel::security {

namespace {

std::vector<PairedPeer> sortedPeers(const std::map<Bytes, PairedPeer, PublicKeyLess>& peers) {
    std::vector<PairedPeer> list;
    list.reserve(peers.size());
    for (const auto& [key, peer] : peers) {
        list.push_back(peer);
    }
    std::sort(list.begin(), list.end(), pairedOrder);
    return list;
}

// Copies of an unreadable list made on one day: the first name and this many more.
constexpr int setAsideAttempts = 100;

} // namespace

KeychainPairedPeerStore::KeychainPairedPeerStore(std::string service, std::string account,
                                                 std::shared_ptr<KeychainItemStorage> storage,
                                                 std::function<platform::Date()> now)
    : storage_(std::move(storage)), service_(std::move(service)), account_(std::move(account)), now_(std::move(now)) {}

void KeychainPairedPeerStore::setUnreadableListHandler(UnreadableListHandler handler) {
    unreadable_.setHandler(std::move(handler));
}

bool KeychainPairedPeerStore::isAuthorized(ByteView publicKey) {
    const Notice::DeliveryAfterUnlock delivery(unreadable_);
    std::lock_guard lock(lock_);
    try {
        ensureLoaded();
    } catch (const KeychainError&) {
        return false;
    }
    return state_.peers.find(publicKey) != state_.peers.end();
}

std::vector<PairedPeer> KeychainPairedPeerStore::allPeers() {
    const Notice::DeliveryAfterUnlock delivery(unreadable_);
    std::lock_guard lock(lock_);
    try {
        ensureLoaded();
    } catch (const KeychainError&) {
        return {};
    }
    return sortedPeers(state_.peers);
}

std::optional<PairedPeer> KeychainPairedPeerStore::peer(ByteView publicKey) {
    const Notice::DeliveryAfterUnlock delivery(unreadable_);
    std::lock_guard lock(lock_);
    try {
        ensureLoaded();
    } catch (const KeychainError&) {
        return std::nullopt;
    }
    const auto found = state_.peers.find(publicKey);
    if (found == state_.peers.end()) {
        return std::nullopt;
    }
    return found->second;
}

void KeychainPairedPeerStore::save(const PairedPeer& peer) {
    validatePairedPeer(peer);
    const Notice::DeliveryAfterUnlock delivery(unreadable_);
    std::lock_guard lock(lock_);
    ensureLoaded();
    PeerMap candidate = state_.peers;
    candidate.insert_or_assign(peer.publicKey.rawRepresentation, peer);
    persist(candidate);
    state_.peers = std::move(candidate);
}

void KeychainPairedPeerStore::remove(ByteView publicKey) {
    const Notice::DeliveryAfterUnlock delivery(unreadable_);
    std::lock_guard lock(lock_);
    ensureLoaded();
    const auto found = state_.peers.find(publicKey);
    if (found == state_.peers.end()) {
        return;
    }
    PeerMap candidate = state_.peers;
    candidate.erase(found->first);
    persist(candidate);
    state_.peers = std::move(candidate);
}

void KeychainPairedPeerStore::ensureLoaded() {
    if (state_.loaded) {
        return;
    }
    state_.peers = loadPeers();
    state_.loaded = true;
}

KeychainPairedPeerStore::PeerMap KeychainPairedPeerStore::loadPeers() {
    const std::optional<Bytes> stored = storage_->read(service_, account_);
    if (!stored) {
        return {};
    }
    std::vector<PairedPeer> decoded;
    bool readable = true;
    try {
        const nlohmann::json document = platform::parseJson(ByteView(*stored));
        decoded = platform::JsonReader(document).decodeArray<PairedPeer>();
    } catch (const platform::JsonDecodingError&) {
        readable = false;
    } catch (const nlohmann::json::exception&) {
        readable = false;
    }
    if (!readable) {
        unreadable_.raise(setAside(ByteView(*stored)));
        return {};
    }
    PeerMap peers;
    for (PairedPeer& peer : decoded) {
        const Bytes& key = peer.publicKey.rawRepresentation;
        if (!isValidStaticPublicKey(key) || sha256(key) != peer.fingerprint.bytes) {
            continue;
        }
        Bytes mapKey = key;
        peers.insert_or_assign(std::move(mapKey), std::move(peer));
    }
    return peers;
}

std::string KeychainPairedPeerStore::setAside(ByteView unreadable) {
    const platform::Date today = now_();
    for (int attempt = 1;; ++attempt) {
        const std::string keptAs = unreadableAccount(account_, today, attempt);
        try {
            storage_->add(service_, keptAs, unreadable);
        } catch (const KeychainError& error) {
            if (error == KeychainError::duplicateItem() && attempt < setAsideAttempts) {
                continue;
            }
            throw;
        }
        // The copy is safe. Should the removal fail, the first save replaces the original anyway;
        // until then a later start finds it again and keeps one more copy.
        try {
            storage_->deleteItem(service_, account_);
        } catch (const KeychainError&) {
        }
        return keptAs;
    }
}

std::string KeychainPairedPeerStore::unreadableAccount(const std::string& account, platform::Date day, int attempt) {
    const double seconds = std::floor(day.unixSeconds());
    const std::time_t time = std::isfinite(seconds) && seconds >= 0 && seconds < 253402300800.0
                                 ? static_cast<std::time_t>(seconds)
                                 : std::time_t{0};
    std::tm parts{};
    gmtime_r(&time, &parts);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &parts);
    std::string name = account + ".unreadable-" + date;
    if (attempt > 1) {
        name += "-" + std::to_string(attempt);
    }
    return name;
}

void KeychainPairedPeerStore::persist(const PeerMap& peers) {
    platform::JsonWriter json;
    json.value(sortedPeers(peers));
    const std::string document = json.take();
    storage_->upsert(service_, account_,
                     ByteView(reinterpret_cast<const std::uint8_t*>(document.data()), document.size()));
}

std::string KeychainPairedPeerStore::description() const {
    return "KeychainPairedPeerStore(service: " + service_ + ")";
}

std::ostream& operator<<(std::ostream& out, const KeychainPairedPeerStore& store) { return out << store.description(); }

} // namespace druvel::security
