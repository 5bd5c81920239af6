#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/PropertyValue.hpp"

namespace platform::PropertyList {

// Keyed archives refer to their objects by UID values. As in the XML form of a property list, a
// UID reads as a dictionary with the one member "CF$UID" holding its integer, and such a
// dictionary (a non-negative integer below 2^32) is written back as a UID.
inline constexpr std::string_view uidKey = "CF$UID";

// Reads an XML or binary property list; absent when the bytes are not one, or when a string in it
// holds NUL or is not UTF-8.
std::optional<PropertyValue> parse(std::string_view bytes);
// Empty when a string or key of `value` holds NUL or is not UTF-8 (a property list cannot carry
// it faithfully). Dates are held between 1933 and 2069.
std::string toXML(const PropertyValue& value);
std::string toBinary(const PropertyValue& value);

}  // namespace platform::PropertyList
