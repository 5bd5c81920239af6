#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/PropertyValue.hpp"

// The platform's keyed archives ("$archiver" NSKeyedArchiver, "$version", "$top", "$objects",
// "$class"), read and written over property lists. Reading is the secure form: every object's
// class must be on an allowlist, every reference must point into "$objects", and the graph is
// walked with bounded depth (references may form cycles; nothing here follows them blindly).
namespace marlow::richtext::KeyedArchive {

using platform::PropertyValue;
using UID = std::uint64_t;

struct Archive {
    std::vector<PropertyValue> objects;  // objects[0] is "$null"
    UID root = 0;
};

// The classes an archive from another application may hold: strings, attributed strings,
// dictionaries, arrays, numbers, data, URLs, and the UIKit and AppKit font, colour and
// paragraph-style classes.
bool isAllowedClass(std::string_view className);

// The archive in binary or XML property-list form; nothing when it is not a keyed archive, is
// larger than the payload cap, refers outside its objects, or holds a class off the allowlist.
std::optional<Archive> read(std::string_view bytes);
// The binary property list of the archive.
std::string write(const Archive& archive);

// The UID a value stands for (a {"CF$UID": n} dictionary), if it is one.
std::optional<UID> uid(const PropertyValue& value);
PropertyValue reference(UID uid);
// The class name of an object (its "$class" object's "$classname").
std::optional<std::string> className(const Archive& archive, UID object);
// The object a UID names; nothing when out of range.
const PropertyValue* object(const Archive& archive, UID uid);

// A stable text of the sub-graph below a value: references resolved (a cycle or a graph deeper
// than the limit is written as a marker), dictionaries in key order, numbers as the platform
// prints them. Equal sub-graphs give equal texts whatever their places in the archive. Nothing
// when the graph is too large to describe (shared objects are described at each use).
std::optional<std::string> canonicalText(const Archive& archive, const PropertyValue& value);

// Copies the sub-graph below `value` of `from` into `into`, returning the value with its
// references renumbered; objects shared or cyclic in `from` stay shared or cyclic. `copied` maps
// UIDs of `from` to UIDs of `into` across calls.
PropertyValue copyGraph(const Archive& from, const PropertyValue& value, Archive& into,
                        std::vector<std::optional<UID>>& copied);

}  // namespace marlow::richtext::KeyedArchive
