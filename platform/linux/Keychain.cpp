/*
 * Keeps keychain items as JSON files in one folder, one file per item, named by a hash of the
 * item's class, service and account. Store's operations check the entitlement flag and their
 * arguments, take the store's mutex, and then work on the files directly, so no item is held in
 * memory between calls. Reading, updating and deleting share one search step that returns the
 * matching items with their paths; adding computes the path itself and refuses one that exists.
 */
#include "platform/foundation/Keychain.hpp"

#include <sys/stat.h>

#include <vector>

#include "platform/foundation/Crypto.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Folders.hpp"
#include "platform/foundation/UserDefaults.hpp"

namespace platform::Keychain {

namespace {

namespace fs = std::filesystem;

constexpr const char* kSuffix = ".item";

// A missing attribute and one that is not a string both read as empty, so callers that must tell
// them apart have to look at the query itself.
std::string stringAttribute(const Query& q, const char* key) {
    auto it = q.find(key);
    if (it == q.end()) return {};
    if (auto s = it->second.stringValue()) return *s;
    return {};
}

// Only a boolean true counts; a missing key or a value of another type is false.
bool flag(const Query& q, const char* key) {
    auto it = q.find(key);
    return it != q.end() && it->second.boolValue().value_or(false);
}

// Items are identified by class, service and account.
std::string fileName(const std::string& itemClass, const std::string& service, const std::string& account) {
    std::string identity = itemClass;
    // The zero bytes keep the parts apart: without them, service "ab" with account "c" would hash
    // the same as service "a" with account "bc".
    identity += '\0';
    identity += service;
    identity += '\0';
    identity += account;
    return Crypto::hex(Crypto::sha256(identity)) + kSuffix;
}

// Keys the query leaves out match anything, so a query without class, service and account matches
// every item. Other keys in the query, such as the match limit, do not narrow the search.
bool matches(const Query& query, const Query& item) {
    for (const char* key : {Key::itemClass, Key::service, Key::account}) {
        auto q = query.find(key);
        if (q == query.end()) continue;
        auto i = item.find(key);
        if (i == item.end() || !(i->second == q->second)) return false;
    }
    return true;
}

struct Found {
    fs::path path;
    Query item;
};

// Creates the folder if needed and narrows the mode of one that was already there: 0755 masked
// with 077 leaves 055, which is not zero, so the mode is set to 0700.
Status ensureFolder(const fs::path& folder) {
    if (!Files::createDirectories(folder, 0700)) return ioError;
    // The folder is ours alone, whoever created it first.
    if (auto mode = Files::permissions(folder); mode && (*mode & 077) != 0) {
        if (!Files::setPermissions(folder, 0700)) return ioError;
    }
    return success;
}

// Keeps apart a missing file, a failed read and content that is not a dictionary, because find
// treats a missing file as an empty result and not as an error. The output is assigned only on
// success.
Status readItem(const fs::path& path, Query& out) {
    auto bytes = Files::read(path);
    if (!bytes) return bytes.error() == std::errc::no_such_file_or_directory ? itemNotFound : ioError;
    auto value = PropertyJSON::decode(*bytes);
    if (!value || !value->dictionaryValue()) return decodeError;
    out = *value->dictionaryValue();
    return success;
}

Status writeItem(const fs::path& path, const Query& item) {
    auto written = Files::writeAtomically(path, PropertyJSON::encode(PropertyValue(item)), 0600);
    return written ? success : ioError;
}

// Every item the query names. A query that names class, service and account goes straight to
// that item's file, so a damaged file elsewhere does not fail it.
Status find(const fs::path& folder, const Query& query, std::vector<Found>& out) {
    const bool exact = query.contains(Key::itemClass) && query.contains(Key::service) && query.contains(Key::account);
    if (exact) {
        fs::path path = folder / fileName(stringAttribute(query, Key::itemClass), stringAttribute(query, Key::service),
                                          stringAttribute(query, Key::account));
        Query item;
        Status status = readItem(path, item);
        // No file means no match; the callers turn an empty list into itemNotFound themselves.
        if (status == itemNotFound) return success;
        if (status != success) return status;
        // A class, service or account that is not a string became an empty string in the file
        // name, so the values are compared once more before the item is accepted.
        if (matches(query, item)) out.push_back({path, std::move(item)});
        return success;
    }
    auto names = Files::listDirectory(folder);
    // The folder is first created by add, so its absence just means that nothing is stored yet.
    if (!names) return names.error() == std::errc::no_such_file_or_directory ? success : ioError;
    for (const auto& name : *names) {
        if (!name.ends_with(kSuffix)) continue;
        Query item;
        if (readItem(folder / name, item) != success) continue;
        if (matches(query, item)) out.push_back({folder / name, std::move(item)});
    }
    return success;
}

}  // namespace

Store::Store(std::optional<std::filesystem::path> folder, bool entitled) : folder_(std::move(folder)), entitled_(entitled) {}

// The shared store is built on first use, and C++ makes that initialization thread-safe.
Store& Store::system() {
    static Store store;
    return store;
}

std::filesystem::path Store::folder() const {
    return folder_ ? *folder_ : Folders::applicationSupport() / "marlow-keychain";
}

// The result is cleared first, so after any failure it holds nothing. Data is filled in only when
// the query asks for it and a result pointer is given; otherwise the status alone tells whether an
// item exists.
Status Store::copyMatching(const Query& query, std::optional<PropertyValue>* result) const {
    if (result) result->reset();
    if (!entitled_ && flag(query, Key::useDataProtectionKeychain)) return missingEntitlement;
    std::lock_guard lock(mutex_);
    std::vector<Found> found;
    if (Status s = find(folder(), query, found); s != success) return s;
    if (found.empty()) return itemNotFound;
    if (flag(query, Key::returnData) && result) {
        const bool all = stringAttribute(query, Key::matchLimit) == Value::matchLimitAll;
        // An item without data gives an empty data value, so an array result still has one entry
        // per item found.
        auto dataOf = [](const Query& item) {
            auto it = item.find(Key::valueData);
            const auto* data = it == item.end() ? nullptr : it->second.dataValue();
            return PropertyValue(data ? *data : PropertyValue::Data{});
        };
        if (all) {
            PropertyValue::Array array;
            for (const auto& f : found) array.push_back(dataOf(f.item));
            *result = PropertyValue(std::move(array));
        } else {
            *result = dataOf(found.front().item);
        }
    }
    return success;
}

// The class is required, while service and account default to empty strings and become part of the
// identity that way. The result is only cleared, and nothing is returned through it on success.
Status Store::add(const Query& attributes, std::optional<PropertyValue>* result) {
    if (result) result->reset();
    if (!entitled_ && flag(attributes, Key::useDataProtectionKeychain)) return missingEntitlement;
    const std::string itemClass = stringAttribute(attributes, Key::itemClass);
    if (itemClass.empty()) return badParameter;
    auto data = attributes.find(Key::valueData);
    if (data != attributes.end() && !data->second.dataValue()) return badParameter;

    std::lock_guard lock(mutex_);
    const fs::path dir = folder();
    if (Status s = ensureFolder(dir); s != success) return s;
    Query item;
    // The item is built from the known keys alone, so query flags and other attributes passed in
    // are not written to disk.
    item[Key::itemClass] = itemClass;
    item[Key::service] = stringAttribute(attributes, Key::service);
    item[Key::account] = stringAttribute(attributes, Key::account);
    if (auto accessible = stringAttribute(attributes, Key::accessible); !accessible.empty()) item[Key::accessible] = accessible;
    item[Key::valueData] = data != attributes.end() ? data->second : PropertyValue(PropertyValue::Data{});

    const fs::path path = dir / fileName(itemClass, stringAttribute(item, Key::service), stringAttribute(item, Key::account));
    // The check and the write happen under one lock, so two threads adding the same item through
    // this store cannot both pass.
    if (Files::exists(path)) return duplicateItem;
    return writeItem(path, item);
}

// Changes may touch only the data and the accessibility value. Class, service and account are
// refused because the file name is derived from them, and a changed item would no longer be found
// under its old name.
Status Store::update(const Query& query, const Query& changes) {
    if (!entitled_ && flag(query, Key::useDataProtectionKeychain)) return missingEntitlement;
    for (const auto& [key, value] : changes) {
        // Data must hold a data value and accessibility a string; any other key is a bad
        // parameter. This runs before the search, so a bad change leaves all files untouched.
        if (key == Key::valueData ? !value.dataValue() : (key != Key::accessible || !value.stringValue())) return badParameter;
    }
    std::lock_guard lock(mutex_);
    std::vector<Found> found;
    if (Status s = find(folder(), query, found); s != success) return s;
    if (found.empty()) return itemNotFound;
    for (auto& f : found) {
        for (const auto& [key, value] : changes) f.item[key] = value;
        // Items are written one after another, so a failure partway leaves the earlier ones
        // already updated.
        if (Status s = writeItem(f.path, f.item); s != success) return s;
    }
    return success;
}

// Removes whatever the query matches, which for a query without class, service and account is the
// whole store. A failed removal stops the loop, with the earlier items already gone.
Status Store::deleteItems(const Query& query) {
    if (!entitled_ && flag(query, Key::useDataProtectionKeychain)) return missingEntitlement;
    std::lock_guard lock(mutex_);
    std::vector<Found> found;
    if (Status s = find(folder(), query, found); s != success) return s;
    if (found.empty()) return itemNotFound;
    for (const auto& f : found) {
        if (!Files::removeItem(f.path)) return ioError;
    }
    return success;
}

}  // namespace platform::Keychain
