/*
 * Holds one property-list value in a variant that nests through arrays and dictionaries of the
 * same class. The constructors choose the alternative from the C++ type of the argument, and the
 * typed reads look at that alternative through get. Equality compares the alternative as well as
 * the content, so the integer 1 and the double 1.0 are different values.
 */
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/foundation/Clock.hpp"

namespace platform {

// A property-list value: what user defaults, Info.plist entries and notification payloads hold.
class PropertyValue {
public:
    using Array = std::vector<PropertyValue>;
    using Dictionary = std::map<std::string, PropertyValue>;
    using Data = std::vector<std::uint8_t>;
    struct Date {
        WallTime time;
        bool operator==(const Date&) const = default;
    };
    using Storage = std::variant<bool, std::int64_t, double, std::string, Data, Date, Array, Dictionary>;

    // There is no null alternative, so a default-built value cannot be told from a stored false.
    PropertyValue() : storage_(false) {}
    PropertyValue(bool v) : storage_(v) {}
    PropertyValue(int v) : storage_(static_cast<std::int64_t>(v)) {}
    PropertyValue(long v) : storage_(static_cast<std::int64_t>(v)) {}
    PropertyValue(long long v) : storage_(static_cast<std::int64_t>(v)) {}
    PropertyValue(unsigned v) : storage_(static_cast<std::int64_t>(v)) {}
    PropertyValue(double v) : storage_(v) {}
    // Without this overload a string literal would become a bool, since the built-in pointer
    // conversion wins over the one to std::string. The pointer must not be null.
    PropertyValue(const char* v) : storage_(std::string(v)) {}
    PropertyValue(std::string v) : storage_(std::move(v)) {}
    PropertyValue(Data v) : storage_(std::move(v)) {}
    PropertyValue(Date v) : storage_(v) {}
    PropertyValue(WallTime v) : storage_(Date{v}) {}
    PropertyValue(Array v) : storage_(std::move(v)) {}
    PropertyValue(Dictionary v) : storage_(std::move(v)) {}

    const Storage& storage() const { return storage_; }
    template <class T>
    bool is() const { return std::holds_alternative<T>(storage_); }
    // The pointer leads into this value's own storage and is null for another type; assigning to
    // the value or destroying it ends its use.
    template <class T>
    const T* get() const { return std::get_if<T>(&storage_); }

    // Strict typed reads: the value only when it has that type.
    std::optional<bool> boolValue() const;
    std::optional<std::int64_t> integerValue() const;  // integers, or doubles with no fraction
    std::optional<double> doubleValue() const;         // any number
    const std::string* stringValue() const { return get<std::string>(); }
    const Data* dataValue() const { return get<Data>(); }
    std::optional<WallTime> dateValue() const;
    const Array* arrayValue() const { return get<Array>(); }
    const Dictionary* dictionaryValue() const { return get<Dictionary>(); }

    bool operator==(const PropertyValue& other) const { return storage_ == other.storage_; }

private:
    Storage storage_;
};

}  // namespace platform
