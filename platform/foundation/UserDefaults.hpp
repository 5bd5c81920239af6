#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/PropertyValue.hpp"

namespace platform {

// Typed key-value settings of one domain. The standard store is file-backed (one JSON file per
// domain in Folders::preferences(), replaced atomically on every change); in-memory stores serve
// tests. Values registered with registerDefaults answer when nothing is stored. Thread-safe.
class UserDefaults {
public:
    // The domain of the main bundle's identifier ("com.marlow.Marlow" when it has none).
    static UserDefaults& standard();
    // Rebuilds the standard store from disk (tests that simulate a relaunch).
    static void resetStandardForTesting();
    static std::shared_ptr<UserDefaults> inMemory();
    static std::shared_ptr<UserDefaults> forDomain(const std::string& domain);
    static std::shared_ptr<UserDefaults> atPath(std::filesystem::path file);

    std::optional<PropertyValue> object(std::string_view key) const;
    bool hasObject(std::string_view key) const { return object(key).has_value(); }

    // Lenient reads in the platform's manner: numbers and "true"/"YES"/"1" strings count as Booleans,
    // numeric strings as numbers; a missing or unconvertible value gives false / 0 / 0.0.
    bool boolForKey(std::string_view key) const;
    std::int64_t integerForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    // Strict reads: the value only when it has that type.
    std::optional<std::string> stringForKey(std::string_view key) const;
    std::optional<PropertyValue::Data> dataForKey(std::string_view key) const;
    std::optional<WallTime> dateForKey(std::string_view key) const;
    std::optional<PropertyValue::Array> arrayForKey(std::string_view key) const;
    std::optional<PropertyValue::Dictionary> dictionaryForKey(std::string_view key) const;

    void set(std::string_view key, PropertyValue value);
    void removeObject(std::string_view key);
    void registerDefaults(const PropertyValue::Dictionary& defaults);
    // What is stored (registered defaults excluded).
    PropertyValue::Dictionary persistentValues() const;

    // The file backing this store, when it has one.
    const std::optional<std::filesystem::path>& file() const { return file_; }

    explicit UserDefaults(std::optional<std::filesystem::path> file);

private:
    void loadLocked();
    void saveLocked();

    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> file_;
    PropertyValue::Dictionary values_;
    PropertyValue::Dictionary registered_;
};

// JSON form of property values used by the defaults files: plain JSON for Booleans, numbers,
// strings, arrays and dictionaries; {"$data": base64} and {"$date": seconds since 2001} for the
// rest; a dictionary whose keys start with "$" is wrapped as {"$dict": {...}}.
namespace PropertyJSON {
std::string encode(const PropertyValue& value);
std::optional<PropertyValue> decode(std::string_view json);
}  // namespace PropertyJSON

}  // namespace platform
