#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/PropertyValue.hpp"

namespace platform::PropertyList {

// Reads an XML or binary property list; absent when the bytes are not one.
std::optional<PropertyValue> parse(std::string_view bytes);
std::string toXML(const PropertyValue& value);
std::string toBinary(const PropertyValue& value);

}  // namespace platform::PropertyList
