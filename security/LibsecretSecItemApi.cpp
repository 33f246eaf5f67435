#include "security/LibsecretSecItemApi.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace druvel::security {

namespace {

// libsecret keeps one process-wide connection to the service; every call goes through this lock, so
// a look-up and the write that depends on it (add, update, delete) are never interleaved within
// the process, and a broken connection is dropped by exactly one caller.
std::mutex& serviceLock() {
    static std::mutex lock;
    return lock;
}

const SecretSchema* itemSchema() {
    static const SecretSchema schema = [] {
        SecretSchema value{};
        value.name = LibsecretSecItemApi::schemaName;
        value.flags = SECRET_SCHEMA_NONE;
        value.attributes[0].name = LibsecretSecItemApi::serviceAttribute;
        value.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        value.attributes[1].name = LibsecretSecItemApi::accountAttribute;
        value.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return value;
    }();
    return &schema;
}

constexpr const char* secretContentType = "application/octet-stream";

struct ErrorSlot {
    GError* error = nullptr;
    ErrorSlot() = default;
    ErrorSlot(const ErrorSlot&) = delete;
    ErrorSlot& operator=(const ErrorSlot&) = delete;
    ~ErrorSlot() {
        if (error != nullptr) {
            g_error_free(error);
        }
    }
    GError** out() { return &error; }
};

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};

using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using CollectionPtr = std::unique_ptr<SecretCollection, ObjectUnref>;
using ItemPtr = std::unique_ptr<SecretItem, ObjectUnref>;

// A cancellable that cancels itself once `limit` has passed, so that a call given it returns by
// then (libsecret's calls then fail with G_IO_ERROR_CANCELLED). A small watcher thread waits for
// the limit or for the end of the call, whichever comes first.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
        watcher_ = std::thread([this, limit] {
            std::unique_lock hold(lock_);
            if (!ended_.wait_for(hold, limit, [this] { return done_; })) {
                g_cancellable_cancel(cancellable_);
            }
        });
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    ~Deadline() {
        {
            std::lock_guard hold(lock_);
            done_ = true;
        }
        ended_.notify_one();
        watcher_.join();
        g_object_unref(cancellable_);
    }

    GCancellable* cancellable() const { return cancellable_; }

private:
    GCancellable* cancellable_;
    std::mutex lock_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread watcher_;
};

// The deadline of one operation. An unlock prompt has a deadline of its own, and the operation's
// deadline starts again once the prompt has been answered.
class OperationDeadline {
public:
    explicit OperationDeadline(std::chrono::milliseconds limit) : limit_(limit) { current_.emplace(limit_); }
    void renew() {
        current_.reset();
        current_.emplace(limit_);
    }
    GCancellable* cancellable() const { return current_->cancellable(); }

private:
    std::chrono::milliseconds limit_;
    std::optional<Deadline> current_;
};

// The last component of an object path as a number, when it is one ("/…/login/12" → 12).
std::optional<unsigned long long> pathNumber(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.empty() || last.size() > 18 || !std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::stoull(std::string(last));
}

// Creation order: by creation time (whole seconds), then by object path. Within a collection the
// keyring numbers its items as it creates them, so numbered paths of one collection compare as
// numbers; anything else falls back to the path text. Every process sorts the same items the same
// way, and an item that was the only match when it was created sorts before every later twin.
bool createdBefore(SecretItem* a, SecretItem* b) {
    const guint64 createdA = secret_item_get_created(a);
    const guint64 createdB = secret_item_get_created(b);
    if (createdA != createdB) {
        return createdA < createdB;
    }
    const std::string_view pathA = g_dbus_proxy_get_object_path(G_DBUS_PROXY(a));
    const std::string_view pathB = g_dbus_proxy_get_object_path(G_DBUS_PROXY(b));
    const auto numberA = pathNumber(pathA);
    const auto numberB = pathNumber(pathB);
    if (numberA && numberB && pathA.substr(0, pathA.rfind('/')) == pathB.substr(0, pathB.rfind('/'))) {
        return *numberA < *numberB;
    }
    return pathA < pathB;
}

// The items a search found, oldest first; each holds a reference that is released with the list.
class ItemList {
public:
    ItemList() = default;
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    ~ItemList() {
        for (SecretItem* item : items_) {
            g_object_unref(item);
        }
    }

    void take(GList* list) {
        for (GList* link = list; link != nullptr; link = link->next) {
            items_.push_back(static_cast<SecretItem*>(link->data));
        }
        g_list_free(list);
        // Oldest first, so every reader picks the same item.
        std::sort(items_.begin(), items_.end(), createdBefore);
    }

    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }
    SecretItem* oldest() const { return items_.front(); }
    const std::vector<SecretItem*>& all() const { return items_; }

private:
    std::vector<SecretItem*> items_;
};

// The status of a failed call. Transport failures (no bus, no service, the service went away) also
// drop libsecret's cached connection, so that the next call connects afresh instead of reusing a
// dead one.
std::int32_t statusOf(const GError* error) {
    if (error == nullptr) {
        return LibsecretSecItemApi::serviceUnavailable;
    }
    if (error->domain == SECRET_ERROR) {
        if (error->code == SECRET_ERROR_IS_LOCKED) {
            return LibsecretSecItemApi::interactionNotAllowed;
        }
        if (error->code == SECRET_ERROR_NO_SUCH_OBJECT) {
            return secItemStatus::itemNotFound;
        }
    }
    if (error->domain == G_IO_ERROR || error->domain == G_DBUS_ERROR) {
        secret_service_disconnect();
    }
    return LibsecretSecItemApi::serviceUnavailable;
}

bool isUsableText(const std::string& text) {
    // Stops at, and refuses, an embedded NUL within the length.
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) != FALSE;
}

bool isUsableQuery(const SecItemQuery& query) {
    return query.itemClass == SecItemClass::genericPassword && isUsableText(query.service) &&
           isUsableText(query.account);
}

AttributesPtr attributesOf(const SecItemQuery& query) {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(table, g_strdup(LibsecretSecItemApi::serviceAttribute), g_strdup(query.service.c_str()));
    g_hash_table_insert(table, g_strdup(LibsecretSecItemApi::accountAttribute), g_strdup(query.account.c_str()));
    return AttributesPtr(table);
}

// libsecret copies the bytes into its own non-pageable memory, wiped when the value is released.
ValuePtr valueOf(const std::optional<Bytes>& bytes) {
    static const char empty = 0;
    const char* data = &empty;
    gssize length = 0;
    if (bytes && !bytes->empty()) {
        data = reinterpret_cast<const char*>(bytes->data());
        length = static_cast<gssize>(bytes->size());
    }
    return ValuePtr(secret_value_new(data, length, secretContentType));
}

struct Connection {
    ServicePtr service;
    std::int32_t status = secItemStatus::success;
};

Connection connect(GCancellable* cancellable) {
    ErrorSlot error;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, error.out());
    if (service == nullptr) {
        return Connection{nullptr, statusOf(error.error)};
    }
    return Connection{ServicePtr(service), secItemStatus::success};
}

// Every item of our schema with the query's service and account, locked ones included. Never asks
// for anything to be unlocked.
std::int32_t search(SecretService* service, const SecItemQuery& query, bool loadSecrets, GCancellable* cancellable,
                    ItemList& found) {
    int flags = SECRET_SEARCH_ALL;
    if (loadSecrets) {
        flags |= SECRET_SEARCH_LOAD_SECRETS;
    }
    const AttributesPtr attributes = attributesOf(query);
    ErrorSlot error;
    GList* list = secret_service_search_sync(service, itemSchema(), attributes.get(),
                                             static_cast<SecretSearchFlags>(flags), cancellable, error.out());
    if (error.error != nullptr) {
        g_list_free_full(list, g_object_unref);
        return statusOf(error.error);
    }
    found.take(list);
    return secItemStatus::success;
}

// Unlock calls run on a thread of their own, for as long as they take. gnome-keyring-daemon does
// not survive a prompt that its caller cancels (it aborts on an assertion), and a person may still
// answer a prompt that nobody waited for any more; so a call is never cancelled: its caller stops
// waiting at its deadline and the call goes on here, on a main context that this thread iterates for
// the life of the process. At most one call is in flight: a caller that finds one still waiting for
// its answer waits for that one instead of putting up a second prompt.
//
// The state lives as long as the process (it is never freed), so the thread never touches freed
// memory during exit, and nothing joins the thread, so an exit never waits for a prompt.
class UnlockAgent {
public:
    struct Call {
        bool done = false;
        std::int32_t status = LibsecretSecItemApi::interactionNotAllowed;
        // Told the status once the call ends, by callers that stopped waiting for it.
        std::vector<std::function<void(std::int32_t)>> lateObservers;
    };

    static UnlockAgent& instance() {
        static UnlockAgent* const agent = new UnlockAgent;
        return *agent;
    }

    // Offers the objects for unlocking; success only when every one of them ends up unlocked. Waits
    // until `limit` has passed, then answers unlockPromptPending and leaves the call to go on;
    // `lateAnswer` (may be empty) is then told how it ended.
    std::int32_t unlock(SecretService* service, const std::vector<gpointer>& objects,
                        std::chrono::milliseconds limit, const std::function<void(std::int32_t)>& lateAnswer) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::unique_lock hold(lock_);
        for (;;) {
            std::shared_ptr<Call> call = pending_;
            const bool earlier = call != nullptr;
            if (!earlier) {
                call = std::make_shared<Call>();
                pending_ = call;
                start(service, objects, call);
            }
            if (!ended_.wait_until(hold, deadline, [&call] { return call->done; })) {
                if (lateAnswer) {
                    call->lateObservers.push_back(lateAnswer);
                }
                return LibsecretSecItemApi::unlockPromptPending;
            }
            // An earlier caller's prompt was answered: ours may still be locked (another item, say),
            // and are offered in a call of our own, which needs no prompt when that one unlocked
            // them.
            if (!earlier || call->status != secItemStatus::success) {
                return call->status;
            }
        }
    }

private:
    // What one call holds while libsecret runs it; freed on the agent's thread when it ends.
    struct Running {
        SecretService* service;
        GList* objects;
        std::size_t count;
        std::shared_ptr<Call> call;
        UnlockAgent* agent;
        std::chrono::steady_clock::time_point began{};
    };

    // A keyring that cannot show its prompt (no prompter on the bus, none that can reach a display)
    // dismisses it at once, and a person's cancel reads the same on the bus; but nobody reads a
    // prompt and cancels it this fast. A dismissal sooner than this says the keyring could not ask.
    static constexpr std::chrono::milliseconds unattendedDismissal{2000};

    UnlockAgent() : context_(g_main_context_new()) {
        std::thread([context = context_] {
            g_main_context_push_thread_default(context);
            for (;;) {
                g_main_context_iteration(context, TRUE);
            }
        }).detach();
    }

    // Called with lock_ held; the call itself starts on the agent's thread, so that libsecret
    // delivers everything of it (the prompt's completion included) to the agent's context.
    void start(SecretService* service, const std::vector<gpointer>& objects, const std::shared_ptr<Call>& call) {
        auto* running = new Running{SECRET_SERVICE(g_object_ref(service)), nullptr, objects.size(), call, this};
        for (gpointer object : objects) {
            running->objects = g_list_append(running->objects, g_object_ref(object));
        }
        // A source of the agent's context, never run in place on the calling thread.
        GSource* begin = g_idle_source_new();
        g_source_set_callback(
            begin,
            [](gpointer data) -> gboolean {
                auto* running = static_cast<Running*>(data);
                running->began = std::chrono::steady_clock::now();
                secret_service_unlock(running->service, running->objects, nullptr, &UnlockAgent::finished, running);
                return G_SOURCE_REMOVE;
            },
            running, nullptr);
        g_source_attach(begin, context_);
        g_source_unref(begin);
    }

    static void finished(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Running> running(static_cast<Running*>(data));
        GList* unlocked = nullptr;
        ErrorSlot error;
        const gint count = secret_service_unlock_finish(SECRET_SERVICE(source), result, &unlocked, error.out());
        g_list_free_full(unlocked, g_object_unref);
        g_list_free_full(running->objects, g_object_unref);
        g_object_unref(running->service);
        std::int32_t status = secItemStatus::success;
        if (error.error != nullptr) {
            status = statusOf(error.error);
        } else if (count != static_cast<gint>(running->count)) {
            // The prompt was dismissed: answered with its cancel button (or closed), or never shown.
            status = std::chrono::steady_clock::now() - running->began < unattendedDismissal
                         ? LibsecretSecItemApi::interactionNotAllowed
                         : LibsecretSecItemApi::userCanceled;
        }
        UnlockAgent& agent = *running->agent;
        std::vector<std::function<void(std::int32_t)>> observers;
        {
            std::lock_guard hold(agent.lock_);
            running->call->done = true;
            running->call->status = status;
            observers.swap(running->call->lateObservers);
            if (agent.pending_ == running->call) {
                agent.pending_.reset();
            }
        }
        agent.ended_.notify_all();
        for (const auto& observer : observers) {
            observer(status);
        }
    }

    GMainContext* const context_;
    std::mutex lock_;
    std::condition_variable ended_;
    std::shared_ptr<Call> pending_;
};

std::int32_t unlockAll(SecretService* service, const std::vector<gpointer>& objects,
                       const LibsecretSecItemApi::Options& options) {
    if (objects.empty()) {
        return secItemStatus::success;
    }
    return UnlockAgent::instance().unlock(service, objects, options.unlockTimeout, options.lateUnlockAnswer);
}

std::string_view objectPath(gpointer proxy) {
    return g_dbus_proxy_get_object_path(G_DBUS_PROXY(proxy));
}

} // namespace

std::string LibsecretSecItemApi::itemLabel(const std::string& service, const std::string& account) {
    return "Druvel (" + service + ", " + account + ")";
}

std::int32_t LibsecretSecItemApi::add(const SecItemQuery& attributes) {
    if (!isUsableQuery(attributes)) {
        return invalidParameters;
    }
    std::lock_guard lock(serviceLock());
    OperationDeadline deadline(options_.callTimeout);
    const Connection connection = connect(deadline.cancellable());
    if (!connection.service) {
        return connection.status;
    }
    SecretService* service = connection.service.get();
    // An existing item counts even when it is locked; there is no need to unlock it to know that.
    {
        ItemList existing;
        if (const std::int32_t status = search(service, attributes, false, deadline.cancellable(), existing);
            status != secItemStatus::success) {
            return status;
        }
        if (!existing.empty()) {
            return secItemStatus::duplicateItem;
        }
    }

    ErrorSlot aliasError;
    CollectionPtr collection(secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                              deadline.cancellable(), aliasError.out()));
    if (!collection) {
        // No error and no collection: nobody ever set up a default keyring to write to.
        return aliasError.error == nullptr ? serviceUnavailable : statusOf(aliasError.error);
    }
    if (secret_collection_get_locked(collection.get())) {
        if (!options_.mayAskToUnlock) {
            return interactionNotAllowed;
        }
        if (const std::int32_t status = unlockAll(service, {collection.get()}, options_);
            status != secItemStatus::success) {
            return status;
        }
        deadline.renew();
    }

    // Created beside any twin, never over it.
    const AttributesPtr itemAttributes = attributesOf(attributes);
    const ValuePtr value = valueOf(attributes.valueData);
    const std::string label = itemLabel(attributes.service, attributes.account);
    ErrorSlot createError;
    ItemPtr created(secret_item_create_sync(collection.get(), itemSchema(), itemAttributes.get(), label.c_str(),
                                            value.get(), SECRET_ITEM_CREATE_NONE, deadline.cancellable(),
                                            createError.out()));
    if (!created) {
        return createError.error == nullptr ? interactionNotAllowed : statusOf(createError.error);
    }

    // Another writer may have created the same item meanwhile: the first created stays.
    ItemList now;
    if (search(service, attributes, false, deadline.cancellable(), now) != secItemStatus::success || now.size() < 2 ||
        objectPath(now.oldest()) == objectPath(created.get())) {
        return secItemStatus::success;
    }
    ErrorSlot deleteError;
    secret_item_delete_sync(created.get(), deadline.cancellable(), deleteError.out());
    // Even if that delete failed, every reader takes the oldest item, which is the other writer's.
    return secItemStatus::duplicateItem;
}

namespace {

// The items an update or a delete acts on: every match, unlocked.
std::int32_t findItemsToChange(SecretService* service, const SecItemQuery& query,
                               const LibsecretSecItemApi::Options& options, OperationDeadline& deadline,
                               ItemList& found) {
    if (const std::int32_t status = search(service, query, false, deadline.cancellable(), found);
        status != secItemStatus::success) {
        return status;
    }
    if (found.empty()) {
        return secItemStatus::itemNotFound;
    }
    std::vector<gpointer> locked;
    for (SecretItem* item : found.all()) {
        if (secret_item_get_locked(item)) {
            locked.push_back(item);
        }
    }
    if (locked.empty()) {
        return secItemStatus::success;
    }
    if (!options.mayAskToUnlock) {
        return LibsecretSecItemApi::interactionNotAllowed;
    }
    const std::int32_t status = unlockAll(service, locked, options);
    deadline.renew();
    return status;
}

} // namespace

SecItemCopyResult LibsecretSecItemApi::copyMatching(const SecItemQuery& query) {
    if (!isUsableQuery(query)) {
        return SecItemCopyResult{invalidParameters, std::nullopt};
    }
    std::lock_guard lock(serviceLock());
    OperationDeadline deadline(options_.callTimeout);
    const Connection connection = connect(deadline.cancellable());
    if (!connection.service) {
        return SecItemCopyResult{connection.status, std::nullopt};
    }
    SecretService* service = connection.service.get();
    const bool wantsData = query.returnData.value_or(false);
    ItemList found;
    if (const std::int32_t status = search(service, query, wantsData, deadline.cancellable(), found);
        status != secItemStatus::success) {
        return SecItemCopyResult{status, std::nullopt};
    }
    if (found.empty()) {
        return SecItemCopyResult{secItemStatus::itemNotFound, std::nullopt};
    }
    SecretItem* item = found.oldest();
    if (secret_item_get_locked(item)) {
        if (!options_.mayAskToUnlock) {
            return SecItemCopyResult{interactionNotAllowed, std::nullopt};
        }
        if (const std::int32_t status = unlockAll(service, {item}, options_);
            status != secItemStatus::success) {
            return SecItemCopyResult{status, std::nullopt};
        }
        deadline.renew();
    }
    if (!wantsData) {
        return SecItemCopyResult{secItemStatus::success, std::nullopt};
    }
    ValuePtr value(secret_item_get_secret(item));
    if (!value) {
        ErrorSlot error;
        if (!secret_item_load_secret_sync(item, deadline.cancellable(), error.out())) {
            return SecItemCopyResult{statusOf(error.error), std::nullopt};
        }
        value.reset(secret_item_get_secret(item));
        if (!value) {
            return SecItemCopyResult{interactionNotAllowed, std::nullopt};
        }
    }
    gsize length = 0;
    const auto* data = reinterpret_cast<const std::uint8_t*>(secret_value_get(value.get(), &length));
    Bytes bytes;
    if (data != nullptr) {
        bytes.assign(data, data + length);
    }
    return SecItemCopyResult{secItemStatus::success, std::move(bytes)};
}

std::int32_t LibsecretSecItemApi::update(const SecItemQuery& query, const SecItemUpdateAttributes& attributesToUpdate) {
    if (!isUsableQuery(query)) {
        return invalidParameters;
    }
    std::lock_guard lock(serviceLock());
    OperationDeadline deadline(options_.callTimeout);
    const Connection connection = connect(deadline.cancellable());
    if (!connection.service) {
        return connection.status;
    }
    ItemList found;
    if (const std::int32_t status =
            findItemsToChange(connection.service.get(), query, options_, deadline, found);
        status != secItemStatus::success) {
        return status;
    }
    if (!attributesToUpdate.valueData) {
        // The accessibility class has no counterpart here: nothing else can change.
        return secItemStatus::success;
    }
    const ValuePtr value = valueOf(attributesToUpdate.valueData);
    for (SecretItem* item : found.all()) {
        ErrorSlot error;
        if (!secret_item_set_secret_sync(item, value.get(), deadline.cancellable(), error.out())) {
            return statusOf(error.error);
        }
    }
    return secItemStatus::success;
}

std::int32_t LibsecretSecItemApi::deleteItem(const SecItemQuery& query) {
    if (!isUsableQuery(query)) {
        return invalidParameters;
    }
    std::lock_guard lock(serviceLock());
    OperationDeadline deadline(options_.callTimeout);
    const Connection connection = connect(deadline.cancellable());
    if (!connection.service) {
        return connection.status;
    }
    ItemList found;
    if (const std::int32_t status =
            findItemsToChange(connection.service.get(), query, options_, deadline, found);
        status != secItemStatus::success) {
        return status;
    }
    for (SecretItem* item : found.all()) {
        ErrorSlot error;
        if (!secret_item_delete_sync(item, deadline.cancellable(), error.out())) {
            return statusOf(error.error);
        }
    }
    return secItemStatus::success;
}

} // namespace druvel::security
