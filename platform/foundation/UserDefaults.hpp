#pragma once
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/foundation/PropertyValue.hpp"

namespace platform {

// Typed key-value settings of one domain. The standard store is file-backed (one JSON file per
// domain in Folders::preferences(), replaced atomically); in-memory stores serve tests. Values
// registered with registerDefaults answer when nothing is stored. Thread-safe.
//
// Changes apply in memory at once and reach the disk from a writer thread of the store, which
// folds changes made while it writes into one write. The file is up to date after synchronize(),
// when the store is destroyed, before another store of the same file loads, and after
// synchronizeAll() (called before the process spawns another or quits).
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

    // Refuses (and logs) a value that the file cannot hold faithfully: a number that is not finite
    // or a string or key that is not UTF-8, at any depth. The other keys are never affected.
    // Returns whether the value was stored.
    bool set(std::string_view key, PropertyValue value);
    void removeObject(std::string_view key);
    void registerDefaults(const PropertyValue::Dictionary& defaults);
    // What is stored (registered defaults excluded).
    PropertyValue::Dictionary persistentValues() const;

    // Waits until every change made so far is written.
    void synchronize();
    // synchronize() for every file-backed store alive in the process.
    static void synchronizeAll();

    // The file backing this store, when it has one.
    const std::optional<std::filesystem::path>& file() const { return file_; }

    explicit UserDefaults(std::optional<std::filesystem::path> file);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

private:
    void loadLocked();
    // Marks the values as changed and wakes the writer (starting it on first use).
    void scheduleWriteLocked();
    void writeLoop();
    void write(const PropertyValue::Dictionary& values);

    mutable std::mutex mutex_;
    std::condition_variable writerCv_;
    std::condition_variable writtenCv_;
    std::thread writer_;
    bool writerRunning_ = false;
    bool stopping_ = false;
    std::uint64_t changes_ = 0;  // changes made
    std::uint64_t written_ = 0;  // changes the last finished write holds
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
