#include "security/LibsecretSecItemApi.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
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
        // Oldest first, ties broken by object path, so every reader picks the same item.
        std::sort(items_.begin(), items_.end(), [](SecretItem* a, SecretItem* b) {
            const guint64 createdA = secret_item_get_created(a);
            const guint64 createdB = secret_item_get_created(b);
            if (createdA != createdB) {
                return createdA < createdB;
            }
            return std::strcmp(g_dbus_proxy_get_object_path(G_DBUS_PROXY(a)),
                               g_dbus_proxy_get_object_path(G_DBUS_PROXY(b))) < 0;
        });
    }

    bool empty() const { return items_.empty(); }
    SecretItem* oldest() const { return items_.front(); }
    const std::vector<SecretItem*>& all() const { return items_; }
    bool anyLocked() const {
        return std::any_of(items_.begin(), items_.end(),
                           [](SecretItem* item) { return secret_item_get_locked(item) != FALSE; });
    }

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

Connection connect() {
    ErrorSlot error;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out());
    if (service == nullptr) {
        return Connection{nullptr, statusOf(error.error)};
    }
    return Connection{ServicePtr(service), secItemStatus::success};
}

// Every item of our schema with the query's service and account, locked ones included. With
// `unlock`, locked matches are offered for unlocking first (which fails without a prompt).
std::int32_t search(SecretService* service, const SecItemQuery& query, bool unlock, bool loadSecrets,
                    ItemList& found) {
    int flags = SECRET_SEARCH_ALL;
    if (unlock) {
        flags |= SECRET_SEARCH_UNLOCK;
    }
    if (loadSecrets) {
        flags |= SECRET_SEARCH_LOAD_SECRETS;
    }
    const AttributesPtr attributes = attributesOf(query);
    ErrorSlot error;
    GList* list = secret_service_search_sync(service, itemSchema(), attributes.get(),
                                             static_cast<SecretSearchFlags>(flags), nullptr, error.out());
    if (error.error != nullptr) {
        g_list_free_full(list, g_object_unref);
        return statusOf(error.error);
    }
    found.take(list);
    return secItemStatus::success;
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
    const Connection connection = connect();
    if (!connection.service) {
        return connection.status;
    }
    // An existing item counts even when it is locked; there is no need to unlock it to know that.
    ItemList existing;
    if (const std::int32_t status = search(connection.service.get(), attributes, false, false, existing);
        status != secItemStatus::success) {
        return status;
    }
    if (!existing.empty()) {
        return secItemStatus::duplicateItem;
    }
    const AttributesPtr itemAttributes = attributesOf(attributes);
    const ValuePtr value = valueOf(attributes.valueData);
    const std::string label = itemLabel(attributes.service, attributes.account);
    ErrorSlot error;
    if (!secret_service_store_sync(connection.service.get(), itemSchema(), itemAttributes.get(),
                                   SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, error.out())) {
        // A refusal without an error is a dismissed unlock prompt.
        return error.error == nullptr ? interactionNotAllowed : statusOf(error.error);
    }
    return secItemStatus::success;
}

namespace {

// The items an update or a delete acts on: every match, unlocked (unlocking here would need a prompt).
std::int32_t findItemsToChange(const Connection& connection, const SecItemQuery& query, ItemList& found) {
    if (!connection.service) {
        return connection.status;
    }
    if (const std::int32_t status = search(connection.service.get(), query, true, false, found);
        status != secItemStatus::success) {
        return status;
    }
    if (found.empty()) {
        return secItemStatus::itemNotFound;
    }
    if (found.anyLocked()) {
        return LibsecretSecItemApi::interactionNotAllowed;
    }
    return secItemStatus::success;
}

} // namespace

SecItemCopyResult LibsecretSecItemApi::copyMatching(const SecItemQuery& query) {
    if (!isUsableQuery(query)) {
        return SecItemCopyResult{invalidParameters, std::nullopt};
    }
    std::lock_guard lock(serviceLock());
    const Connection connection = connect();
    if (!connection.service) {
        return SecItemCopyResult{connection.status, std::nullopt};
    }
    const bool wantsData = query.returnData.value_or(false);
    ItemList found;
    if (const std::int32_t status = search(connection.service.get(), query, true, wantsData, found);
        status != secItemStatus::success) {
        return SecItemCopyResult{status, std::nullopt};
    }
    if (found.empty()) {
        return SecItemCopyResult{secItemStatus::itemNotFound, std::nullopt};
    }
    SecretItem* item = found.oldest();
    if (secret_item_get_locked(item)) {
        return SecItemCopyResult{interactionNotAllowed, std::nullopt};
    }
    if (!wantsData) {
        return SecItemCopyResult{secItemStatus::success, std::nullopt};
    }
    ValuePtr value(secret_item_get_secret(item));
    if (!value) {
        ErrorSlot error;
        if (!secret_item_load_secret_sync(item, nullptr, error.out())) {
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
    const Connection connection = connect();
    ItemList found;
    if (const std::int32_t status = findItemsToChange(connection, query, found); status != secItemStatus::success) {
        return status;
    }
    if (!attributesToUpdate.valueData) {
        // The accessibility class has no counterpart here: nothing else can change.
        return secItemStatus::success;
    }
    const ValuePtr value = valueOf(attributesToUpdate.valueData);
    for (SecretItem* item : found.all()) {
        ErrorSlot error;
        if (!secret_item_set_secret_sync(item, value.get(), nullptr, error.out())) {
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
    const Connection connection = connect();
    ItemList found;
    if (const std::int32_t status = findItemsToChange(connection, query, found); status != secItemStatus::success) {
        return status;
    }
    for (SecretItem* item : found.all()) {
        ErrorSlot error;
        if (!secret_item_delete_sync(item, nullptr, error.out())) {
            return statusOf(error.error);
        }
    }
    return secItemStatus::success;
}

} // namespace druvel::security
