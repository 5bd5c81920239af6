/*
 * Turns keyed-archive bytes into a flat table of objects that refer to one another by index, and
 * back again. read parses and checks the property list before a caller gets an Archive; uid and
 * reference convert between a plist value and an index. canonicalText and copyGraph both walk
 * recursively from a value through the table under the same depth limit, but the first expands a
 * shared object at each use while the second copies it once. write serialises the table as it
 * stands, so its references must already be valid.
 */
#include "MarlowCore/richtext/KeyedArchive.hpp"

#include <cmath>
#include <cstdio>
#include <set>

#include "MarlowCore/richtext/RichTextLimits.hpp"
#include "platform/foundation/PropertyList.hpp"

namespace marlow::richtext::KeyedArchive {

namespace PropertyList = platform::PropertyList;

namespace {

// Following a reference costs one level and entering a container another, so a chain of
// dictionaries that refer to each other uses two levels per object and is cut after about 32 of
// them.
constexpr int maxGraphDepth = 64;

// Names are compared exactly: a subclass missing here is refused even when its parent is listed.
constexpr std::string_view allowedClasses[] = {
    "NSString", "NSMutableString", "NSAttributedString", "NSMutableAttributedString", "NSDictionary",
    "NSMutableDictionary", "NSArray", "NSMutableArray", "NSNumber", "NSData", "NSMutableData", "NSURL",
    "UIFont", "NSFont", "UIFontDescriptor", "NSFontDescriptor", "UIColor", "NSColor", "UIDeviceRGBColor",
    "UICachedDeviceRGBColor", "UIDeviceWhiteColor", "UICachedDeviceWhiteColor", "UIDynamicSystemColor",
    "NSColorSpace", "NSParagraphStyle", "NSMutableParagraphStyle", "NSTextTab", "NSObject"};

// Every UID below `value` within one object points into the objects array.
bool referencesInRange(const PropertyValue& value, std::size_t count) {
    // Must come before the dictionary branch, which would see just a harmless integer inside the
    // reference. With 5 objects, UID 4 passes and 5 fails. The target is not followed, so cycles
    // between objects cannot loop here; read calls this for each object in turn.
    if (auto u = uid(value)) return *u < count;
    if (const auto* a = value.arrayValue()) {
        for (const auto& item : *a)
            if (!referencesInRange(item, count)) return false;
    } else if (const auto* d = value.dictionaryValue()) {
        for (const auto& [key, item] : *d)
            if (!referencesInRange(item, count)) return false;
    }
    return true;
}

// Keeps a whole double apart from an integer in the description: 3.0 gives "3.0" where the integer
// 3 gives "3". Other values get 17 significant digits, enough to tell any two finite doubles
// apart.
std::string number(double v) {
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.1f", v);
        return buffer;
    }
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

// Escaping keeps a string's own quotes from looking like the structure around it, so different
// graphs cannot run together into one text.
std::string quotedString(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Shared objects are described at every use, so a graph of many shared layers could take
// exponential time: past this many visits the description gives up.
constexpr std::size_t maxDescribedNodes = 100'000;

// State of one description. path holds the UIDs open between the start and the current value,
// while visits and exhausted cover the whole walk.
struct Describer {
    const Archive& archive;
    std::set<UID> path;
    std::size_t visits = 0;
    bool exhausted = false;
};

void describe(Describer& state, const PropertyValue& value, int depth, std::string& out) {
    const Archive& archive = state.archive;
    auto& path = state.path;
    // The counter and the text only grow, so once either limit is passed the remaining calls
    // return at once and the recursion unwinds with partial text.
    if (++state.visits > maxDescribedNodes || out.size() > maxCopiedPayloadBytes) {
        state.exhausted = true;
        return;
    }
    if (depth > maxGraphDepth) {
        out += "<deep>";
        return;
    }
    if (auto u = uid(value)) {
        // Slot 0 stands for null and is written as such without a lookup.
        if (*u == 0) {
            out += "nil";
            return;
        }
        const PropertyValue* target = object(archive, *u);
        if (!target) {
            out += "<missing>";
            return;
        }
        // insert fails when this object is already open further up, for example object 3 holding a
        // reference to 3.
        if (!path.insert(*u).second) {
            out += "<cycle>";
            return;
        }
        describe(state, *target, depth + 1, out);
        // Leaving the object closes it again. Without this a sibling that shares it would be
        // written as a cycle instead of in full.
        path.erase(*u);
        return;
    }
    const auto& storage = value.storage();
    if (const auto* b = std::get_if<bool>(&storage)) {
        out += *b ? "true" : "false";
    } else if (const auto* i = std::get_if<std::int64_t>(&storage)) {
        out += std::to_string(*i);
    } else if (const auto* d = std::get_if<double>(&storage)) {
        out += number(*d);
    } else if (const auto* s = value.stringValue()) {
        out += quotedString(*s);
    } else if (const auto* data = value.dataValue()) {
        static const char hex[] = "0123456789abcdef";
        out += "<";
        for (auto byte : *data) {
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
        out += ">";
    } else if (const auto* date = std::get_if<PropertyValue::Date>(&storage)) {
        out += "date:" + std::to_string(date->time.time_since_epoch().count());
    } else if (const auto* a = value.arrayValue()) {
        out += "[";
        for (std::size_t k = 0; k < a->size(); ++k) {
            if (k) out += ",";
            describe(state, (*a)[k], depth + 1, out);
        }
        out += "]";
    } else if (const auto* dict = value.dictionaryValue()) {
        out += "{";
        bool first = true;
        for (const auto& [key, item] : *dict) {
            if (!first) out += ",";
            first = false;
            out += quotedString(key) + ":";
            if (key == "$class") {
                // The class by name: its object's place in the archive does not matter.
                auto u = uid(item);
                const PropertyValue* cls = u ? object(archive, *u) : nullptr;
                const auto* clsDict = cls ? cls->dictionaryValue() : nullptr;
                // The default iterator merely fills the other branch. The next test checks clsDict
                // first, since that iterator may not be compared with a container's end.
                auto name = clsDict ? clsDict->find("$classname") : PropertyValue::Dictionary::const_iterator{};
                if (clsDict && name != clsDict->end() && name->second.stringValue())
                    out += quotedString(*name->second.stringValue());
                else
                    out += "<class>";
                continue;
            }
            describe(state, item, depth + 1, out);
        }
        out += "}";
    }
}

// Returns the value rewritten for `into`. Null, out-of-range and too-deep references all become
// UID 0, so `into` needs its null object in slot 0. The two archives must be distinct, because
// objects of `from` are read while `into` grows. Depth is tested at references alone, as inline
// nesting is finite.
PropertyValue copyValue(const Archive& from, const PropertyValue& value, Archive& into,
                        std::vector<std::optional<UID>>& copied, int depth) {
    if (auto u = uid(value)) {
        if (*u == 0 || *u >= from.objects.size() || depth > maxGraphDepth) return reference(0);
        // Sized on first need, so a caller may start with an empty vector. Its entries hold for
        // one pair of archives.
        if (copied.size() < from.objects.size()) copied.resize(from.objects.size());
        if (copied[*u]) return reference(*copied[*u]);
        const UID placed = into.objects.size();
        // The slot is recorded and reserved before the recursion, so an object that leads back to
        // itself finds its new UID. If `into` holds 3 objects, the copy gets UID 3 and what it
        // refers to follows from 4.
        copied[*u] = placed;
        into.objects.emplace_back();
        PropertyValue copy = copyValue(from, from.objects[*u], into, copied, depth + 1);
        // Nested copies may have reallocated into.objects, so the slot is found by index now, not
        // held by reference across the recursion.
        into.objects[placed] = std::move(copy);
        return reference(placed);
    }
    if (const auto* a = value.arrayValue()) {
        PropertyValue::Array out;
        for (const auto& item : *a) out.push_back(copyValue(from, item, into, copied, depth + 1));
        return PropertyValue(std::move(out));
    }
    if (const auto* d = value.dictionaryValue()) {
        PropertyValue::Dictionary out;
        for (const auto& [key, item] : *d) out.emplace(key, copyValue(from, item, into, copied, depth + 1));
        return PropertyValue(std::move(out));
    }
    return value;
}

}  // namespace

bool isAllowedClass(std::string_view name) {
    for (auto c : allowedClasses)
        if (c == name) return true;
    return false;
}

std::optional<UID> uid(const PropertyValue& value) {
    const auto* d = value.dictionaryValue();
    // Exactly one entry is required: a dictionary with the UID key and anything else is an
    // ordinary dictionary.
    if (!d || d->size() != 1 || d->begin()->first != PropertyList::uidKey) return std::nullopt;
    const auto* n = d->begin()->second.get<std::int64_t>();
    // Negative numbers are refused before the cast, which would turn -1 into a huge index.
    if (!n || *n < 0) return std::nullopt;
    return static_cast<UID>(*n);
}

PropertyValue reference(UID u) {
    return PropertyValue(PropertyValue::Dictionary{{std::string(PropertyList::uidKey), PropertyValue(static_cast<long long>(u))}});
}

// The pointer leads into archive.objects and may dangle as soon as an object is added.
const PropertyValue* object(const Archive& archive, UID u) {
    return u < archive.objects.size() ? &archive.objects[u] : nullptr;
}

// Takes two steps, from the object to its class object and from there to the name. A break
// anywhere gives nothing, which read treats as grounds for refusal.
std::optional<std::string> className(const Archive& archive, UID objectID) {
    const PropertyValue* value = object(archive, objectID);
    const auto* dict = value ? value->dictionaryValue() : nullptr;
    if (!dict) return std::nullopt;
    auto cls = dict->find("$class");
    if (cls == dict->end()) return std::nullopt;
    auto clsID = uid(cls->second);
    const PropertyValue* clsValue = clsID ? object(archive, *clsID) : nullptr;
    const auto* clsDict = clsValue ? clsValue->dictionaryValue() : nullptr;
    if (!clsDict) return std::nullopt;
    auto name = clsDict->find("$classname");
    if (name == clsDict->end() || !name->second.stringValue()) return std::nullopt;
    return *name->second.stringValue();
}

std::optional<Archive> read(std::string_view bytes) {
    if (bytes.size() > maxCopiedPayloadBytes) return std::nullopt;
    auto plist = PropertyList::parse(bytes);
    if (!plist) return std::nullopt;
    const auto* top = plist->dictionaryValue();
    if (!top) return std::nullopt;
    auto archiver = top->find("$archiver");
    auto objects = top->find("$objects");
    auto topDict = top->find("$top");
    if (archiver == top->end() || !archiver->second.stringValue() || *archiver->second.stringValue() != "NSKeyedArchiver")
        return std::nullopt;
    if (objects == top->end() || !objects->second.arrayValue() || objects->second.arrayValue()->empty())
        return std::nullopt;
    if (topDict == top->end() || !topDict->second.dictionaryValue()) return std::nullopt;
    auto rootEntry = topDict->second.dictionaryValue()->find("root");
    if (rootEntry == topDict->second.dictionaryValue()->end()) return std::nullopt;
    auto root = uid(rootEntry->second);

    Archive archive{*objects->second.arrayValue(), 0};
    // A root of 0 would be the null object, so it is refused along with one out of range.
    if (!root || *root == 0 || *root >= archive.objects.size()) return std::nullopt;
    archive.root = *root;
    for (std::size_t i = 0; i < archive.objects.size(); ++i) {
        const auto& item = archive.objects[i];
        if (!referencesInRange(item, archive.objects.size())) return std::nullopt;
        const auto* dict = item.dictionaryValue();
        if (!dict || uid(item)) continue;
        // A class object is judged by its own name, so it must be on the list even if no other
        // object uses it.
        if (dict->contains("$classname")) {
            const auto* name = dict->at("$classname").stringValue();
            if (!name || !isAllowedClass(*name)) return std::nullopt;
            continue;
        }
        // The class object may sit later in the table and not be checked yet; className tests its
        // bounds itself. A dictionary with neither key passes as plain data.
        if (dict->contains("$class")) {
            auto name = className(archive, i);
            if (!name || !isAllowedClass(*name)) return std::nullopt;
        }
    }
    return archive;
}

std::string write(const Archive& archive) {
    PropertyValue::Dictionary top{
        {"$archiver", PropertyValue("NSKeyedArchiver")},
        {"$version", PropertyValue(100000)},
        {"$top", PropertyValue(PropertyValue::Dictionary{{"root", reference(archive.root)}})},
        {"$objects", PropertyValue(archive.objects)},
    };
    return PropertyList::toBinary(PropertyValue(std::move(top)));
}

std::optional<std::string> canonicalText(const Archive& archive, const PropertyValue& value) {
    Describer state{archive, {}, 0, false};
    std::string out;
    describe(state, value, 0, out);
    // Partial text is dropped, since two different graphs cut off early could read the same.
    if (state.exhausted) return std::nullopt;
    return out;
}

PropertyValue copyGraph(const Archive& from, const PropertyValue& value, Archive& into,
                        std::vector<std::optional<UID>>& copied) {
    // Depth starts again at 0 for each call, while `copied` carries over.
    return copyValue(from, value, into, copied, 0);
}

}  // namespace marlow::richtext::KeyedArchive
