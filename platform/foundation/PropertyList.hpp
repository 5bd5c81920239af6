#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/PropertyValue.hpp"

namespace platform::PropertyList {

// Reads an XML or binary property list; absent when the bytes are not one, or when a string in it
// holds NUL or is not UTF-8.
std::optional<PropertyValue> parse(std::string_view bytes);
// Empty when a string or key of `value` holds NUL or is not UTF-8 (a property list cannot carry
// it faithfully). Dates are held between 1933 and 2069.
std::string toXML(const PropertyValue& value);
std::string toBinary(const PropertyValue& value);

}  // namespace platform::PropertyList
