#pragma once

#include "security/SecItemApi.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace druvel::security {

// The production item API: generic-password items kept by the desktop's Secret Service
// (org.freedesktop.secrets, for example gnome-keyring), reached over the session bus through
// libsecret. SecItemKeychainStorage runs on top of it unchanged.
//
// Every item is stored under the schema `schemaName` with two string attributes, "service" and
// "account", in the default collection (the user's login keyring), labelled by `itemLabel`. There is
// deliberately no fallback: when no Secret Service can be reached every call answers
// `serviceUnavailable`, so a key is never written anywhere else. (For that reason the service is
// called through libsecret's SecretService API, never through its password convenience functions,
// which may choose a local file instead when the environment asks for it.)
//
// Status codes are those of the platform's item functions. Besides success, itemNotFound and
// duplicateItem, this backend answers:
// - `serviceUnavailable` (-25291, "no keychain available"): no session bus, no Secret Service on it,
//   the service failed the request or has no usable default collection;
// - `interactionNotAllowed` (-25308): the matching item or the collection is locked and the
//   instance may not ask to unlock it, or the keyring could not show its unlock prompt (it was
//   dismissed sooner than a person could have read it);
// - `userCanceled` (-128): the person cancelled (or closed) the unlock prompt, so the keyring stays
//   locked;
// - `unlockPromptPending` (-25315, "interaction required"): the unlock prompt is up and was not
//   answered by the deadline;
// - `invalidParameters` (-50): a service or account that is not valid UTF-8 or holds a NUL byte.
//
// Attributes of the query that the Secret Service has no notion of are ignored: items are never
// synchronised anyway, there are no access groups, and an item is readable whenever its collection is
// unlocked (the accessibility class cannot be expressed). One match is the only match limit: when
// several items match, the oldest is read, and update and delete apply to all of them, as the
// platform's functions do.
//
// Adding never replaces: the item is created beside any other, then the matches are counted again.
// The Secret Service lets two writers (two first starts of the host, say) create the same item at
// once; of such twins the one created first is kept, the later writer removes its own and is told
// `duplicateItem`, so exactly one item survives and both writers then read the same bytes.
//
// No call waits without bound: each operation runs under a deadline (`Options::callTimeout`) and,
// once it passes, is abandoned and answers `serviceUnavailable`. A locked item is reported as
// `interactionNotAllowed` without asking anybody, unless the instance was made with
// `Options::mayAskToUnlock`: then the keyring may put up its unlock prompt, and the call waits
// `Options::unlockTimeout` for the person's answer. Only the identity's storage at start-up asks for
// that; the lookups of the data path (is this peer paired?) never do.
//
// An unlock prompt is never cancelled (gnome-keyring-daemon aborts when its caller cancels one, and
// the person may still answer it): at the deadline the call answers `unlockPromptPending` and the
// prompt stays up, its unlock call going on in the background; `Options::lateUnlockAnswer` is told
// how it ended once the person answers. A call that needs an unlock while that prompt is up waits
// for the same prompt rather than putting up another.
//
// All instances share one connection and one lock, so calls from any thread are serialised; after
// a connection failure the next call connects afresh.
class LibsecretSecItemApi final : public SecItemApi {
public:
    struct Options {
        std::chrono::milliseconds callTimeout{5000};
        bool mayAskToUnlock = false;
        std::chrono::milliseconds unlockTimeout{120000};
        // Told, on a thread of the keyring's, how an unlock prompt that a call of this instance
        // stopped waiting for was answered at last: success when the keyring is now unlocked (the
        // same call made again then goes through without a prompt), userCanceled when the person
        // cancelled it, another status when it failed. May be empty.
        std::function<void(std::int32_t status)> lateUnlockAnswer;
    };

    LibsecretSecItemApi() : LibsecretSecItemApi(Options{}) {}
    explicit LibsecretSecItemApi(Options options) : options_(options) {}

    const Options& options() const { return options_; }

    static constexpr std::int32_t serviceUnavailable = -25291;
    static constexpr std::int32_t interactionNotAllowed = -25308;
    static constexpr std::int32_t invalidParameters = -50;
    // The person cancelled (or closed) the keyring's unlock prompt: it stays locked.
    static constexpr std::int32_t userCanceled = -128;
    // The unlock prompt is still up, unanswered at the deadline; the person may still answer it.
    static constexpr std::int32_t unlockPromptPending = -25315;

    static constexpr const char* schemaName = "dev.druvel.host.GenericPassword";
    static constexpr const char* serviceAttribute = "service";
    static constexpr const char* accountAttribute = "account";

    // The label shown for an item in keyring managers: "Druvel (<service>, <account>)".
    static std::string itemLabel(const std::string& service, const std::string& account);

    std::int32_t add(const SecItemQuery& attributes) override;
    SecItemCopyResult copyMatching(const SecItemQuery& query) override;
    std::int32_t update(const SecItemQuery& query, const SecItemUpdateAttributes& attributesToUpdate) override;
    std::int32_t deleteItem(const SecItemQuery& query) override;

private:
    Options options_;
};

} // namespace druvel::security
