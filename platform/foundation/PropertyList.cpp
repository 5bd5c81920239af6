/*
 * Converts between property list bytes, XML or binary, and PropertyValue trees, with libplist
 * doing the encoding and decoding. parse first inspects the raw bytes, walking the object table of
 * a binary list or counting the container tags of an XML one, then lets libplist build its nodes,
 * copies them with fromNode and frees them. toXML and toBinary go the other way: isStorable checks
 * the whole value before toNode builds any node. Refused input gives an empty optional from parse
 * and an empty string from the two writers.
 */
#include "platform/foundation/PropertyList.hpp"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <vector>
#include <cstdlib>
#include <limits>

#include "platform/foundation/Dates.hpp"
#include "platform/foundation/Text.hpp"

namespace platform::PropertyList {

namespace {

// libplist asserts on a string holding NUL and writes binary lists that no reader accepts for one
// that is not UTF-8: such strings never reach it, and never come out of it.
bool isPlainText(std::string_view s) {
    return s.find('\0') == std::string_view::npos && Text::isValidUTF8(s);
}

// Recurses through containers and must pass before toNode runs, since toNode has no checks or
// depth limit of its own. The root is depth 0, so a value at depth 513 is refused.
bool isStorable(const PropertyValue& value, int depth) {
    if (depth > 512) return false;
    if (const auto* s = value.stringValue()) return isPlainText(*s);
    if (const auto* a = value.arrayValue()) {
        for (const auto& item : *a)
            if (!isStorable(item, depth + 1)) return false;
    }
    if (const auto* d = value.dictionaryValue()) {
        for (const auto& [k, item] : *d)
            if (!isPlainText(k) || !isStorable(item, depth + 1)) return false;
    }
    return true;
}

// Copies a libplist node and everything under it. One node that can't be represented makes the
// whole conversion fail, so callers don't get a list with members silently left out.
std::optional<PropertyValue> fromNode(plist_t node, int depth) {
    if (!node || depth > 512) return std::nullopt;
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t v = 0;
            plist_get_bool_val(node, &v);
            return PropertyValue(v != 0);
        }
        case PLIST_UINT: {  // libplist 2.2 stores every integer as PLIST_UINT
            uint64_t v = 0;
            plist_get_uint_val(node, &v);
            // The cast undoes the one in toNode: -1 is stored as the largest unsigned 64-bit
            // number and comes back as -1.
            return PropertyValue(static_cast<long long>(v));
        }
        case PLIST_REAL: {
            double v = 0;
            plist_get_real_val(node, &v);
            return PropertyValue(v);
        }
        case PLIST_STRING: {
            uint64_t len = 0;
            // This pointer belongs to the node and must not be freed, unlike the buffers that the
            // key and data getters below allocate.
            const char* s = plist_get_string_ptr(node, &len);
            std::string out = s ? std::string(s, len) : std::string();
            if (!isPlainText(out)) return std::nullopt;
            return PropertyValue(std::move(out));
        }
        case PLIST_KEY: {
            char* s = nullptr;
            plist_get_key_val(node, &s);
            std::string out = s ? s : "";
            std::free(s);
            if (!Text::isValidUTF8(out)) return std::nullopt;
            return PropertyValue(std::move(out));
        }
        case PLIST_DATA: {
            char* d = nullptr;
            uint64_t len = 0;
            plist_get_data_val(node, &d, &len);
            PropertyValue::Data out(d, d + len);
            std::free(d);
            return PropertyValue(std::move(out));
        }
        case PLIST_DATE: {
            int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            // Whole seconds and microseconds are joined into one number: 10 and 500000 give 10.5.
            return PropertyValue(Dates::fromReferenceSeconds(sec + usec / 1e6));
        }
        case PLIST_ARRAY: {
            PropertyValue::Array out;
            uint32_t n = plist_array_get_size(node);
            for (uint32_t i = 0; i < n; ++i) {
                auto v = fromNode(plist_array_get_item(node, i), depth + 1);
                if (!v) return std::nullopt;
                out.push_back(std::move(*v));
            }
            return PropertyValue(std::move(out));
        }
        case PLIST_DICT: {
            PropertyValue::Dictionary out;
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            for (;;) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, it, &key, &item);
                // A null item marks the end of the dictionary. The iterator and each key are
                // allocated for the caller, so every way out of this loop has to free them.
                if (!item) {
                    std::free(key);
                    break;
                }
                auto v = fromNode(item, depth + 1);
                std::string k = key ? key : "";
                std::free(key);
                if (!v || !Text::isValidUTF8(k)) {
                    std::free(it);
                    return std::nullopt;
                }
                out.emplace(std::move(k), std::move(*v));
            }
            std::free(it);
            return PropertyValue(std::move(out));
        }
        case PLIST_UID: {
            uint64_t v = 0;
            plist_get_uid_val(node, &v);
            // A larger number would turn negative in the signed integer that holds it. A UID of 5
            // becomes a dictionary with the single member uidKey = 5, which uidValue recognises
            // when the list is written again.
            if (v > static_cast<uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return PropertyValue(PropertyValue::Dictionary{{std::string(uidKey), PropertyValue(static_cast<long long>(v))}});
        }
        default:
            return std::nullopt;
    }
}

// The UID a dictionary stands for: exactly one member "CF$UID" holding a non-negative integer.
std::optional<uint64_t> uidValue(const PropertyValue::Dictionary& d) {
    if (d.size() != 1 || d.begin()->first != uidKey) return std::nullopt;
    const auto* n = d.begin()->second.get<std::int64_t>();
    // A number outside the 32-bit range isn't taken as a UID, so toNode writes its dictionary as
    // an ordinary one.
    if (!n || *n < 0 || *n > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint64_t>(*n);
}

// Builds a new node tree that the caller owns. Appending or setting an item hands it to its
// container, so one plist_free on the root releases everything. Strings and keys are passed as C
// strings and would be cut at a NUL, which isStorable has ruled out.
plist_t toNode(const PropertyValue& value) {
    return std::visit(
        [](const auto& v) -> plist_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) return plist_new_bool(v ? 1 : 0);
            else if constexpr (std::is_same_v<T, std::int64_t>) return plist_new_uint(static_cast<uint64_t>(v));
            else if constexpr (std::is_same_v<T, double>) return plist_new_real(v);
            else if constexpr (std::is_same_v<T, std::string>) return plist_new_string(v.c_str());
            else if constexpr (std::is_same_v<T, PropertyValue::Data>)
                return plist_new_data(reinterpret_cast<const char*>(v.data()), v.size());
            else if constexpr (std::is_same_v<T, PropertyValue::Date>) {
                // libplist takes whole seconds as a 32-bit number (1933 to 2069): later or earlier
                // dates are held at the nearest it can take rather than overflowing.
                constexpr double lowest = std::numeric_limits<int32_t>::min();
                constexpr double highest = std::numeric_limits<int32_t>::max();
                double s = Dates::toReferenceSeconds(v.time);
                // Written as a negated comparison so that NaN, for which every comparison is
                // false, also ends at the lowest date.
                if (!(s >= lowest)) s = lowest;
                if (s > highest) s = highest;
                // Rounding down rather than towards zero keeps the microseconds non-negative:
                // -1.25 becomes -2 seconds and 750000 microseconds.
                const double whole = std::floor(s);
                return plist_new_date(static_cast<int32_t>(whole), static_cast<int32_t>((s - whole) * 1e6));
            } else if constexpr (std::is_same_v<T, PropertyValue::Array>) {
                plist_t a = plist_new_array();
                for (const auto& item : v) plist_array_append_item(a, toNode(item));
                return a;
            } else {
                if (auto uid = uidValue(v)) return plist_new_uid(*uid);
                plist_t d = plist_new_dict();
                for (const auto& [k, item] : v) plist_dict_set_item(d, k.c_str(), toNode(item));
                return d;
            }
        },
        value.storage());
}

// libplist parses nested containers recursively: a list nested deeper than this is refused before
// it reaches the library, whose stack it would otherwise exhaust.
constexpr int maxNesting = 512;

// Reads an integer with its most significant byte first: the bytes 01 02 give 258. The position is
// compared with the length before the subtraction, which would otherwise wrap around.
std::optional<uint64_t> bigEndian(std::string_view bytes, std::size_t at, std::size_t size) {
    if (size == 0 || size > 8 || at > bytes.size() || bytes.size() - at < size) return std::nullopt;
    uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The nesting of a binary list's containers is within maxNesting, its references form no cycle,
// and no dictionary key holds NUL (libplist aborts on reading such a key). Walks the object table
// iteratively, each object once.
bool binaryListIsSafe(std::string_view bytes) {
    if (bytes.size() < 8 + 32) return false;
    // The last 32 bytes describe the file: byte 6 is the width of an offset, byte 7 the width of
    // an object reference, and then come three 8-byte numbers, the object count, the root object
    // and the start of the offset table.
    const std::size_t trailer = bytes.size() - 32;
    const auto offsetSize = static_cast<std::size_t>(static_cast<unsigned char>(bytes[trailer + 6]));
    const auto refSize = static_cast<std::size_t>(static_cast<unsigned char>(bytes[trailer + 7]));
    const auto count = bigEndian(bytes, trailer + 8, 8);
    const auto top = bigEndian(bytes, trailer + 16, 8);
    const auto table = bigEndian(bytes, trailer + 24, 8);
    if (!count || !top || !table || offsetSize == 0 || offsetSize > 8 || refSize == 0 || refSize > 8) return false;
    // The table must have room for an offset per object. Dividing avoids a product that could
    // overflow: with the trailer at 100, the table at 90 and 2-byte offsets, at most 5 objects
    // fit.
    if (*count == 0 || *top >= *count || *table > trailer || (trailer - *table) / offsetSize < *count) return false;

    // An object's type (the marker's high nibble), its count (the low nibble, or the integer
    // after it) and where its content starts; nothing when malformed.
    struct Header {
        unsigned type;
        uint64_t count;
        std::size_t at;
    };
    // Expects an object number below the count, which the checks above and those in children
    // ensure.
    auto header = [&](uint64_t object) -> std::optional<Header> {
        auto offset = bigEndian(bytes, static_cast<std::size_t>(*table + object * offsetSize), offsetSize);
        if (!offset || *offset >= trailer) return std::nullopt;
        std::size_t at = static_cast<std::size_t>(*offset);
        const auto marker = static_cast<unsigned char>(bytes[at]);
        uint64_t n = marker & 0x0F;
        ++at;
        // A low nibble of 15 means that the count follows as an integer object. The bytes AF 10 14
        // start an array of 20: the integer is 1 byte wide, and the content begins 3 bytes after
        // the marker's own position.
        if (n == 0x0F) {
            if (at >= trailer) return std::nullopt;
            const auto intMarker = static_cast<unsigned char>(bytes[at]);
            if ((intMarker >> 4) != 0x1) return std::nullopt;
            // The nibble is an exponent, so this can reach 32768; bigEndian refuses widths above
            // 8.
            const std::size_t intSize = std::size_t{1} << (intMarker & 0x0F);
            auto value = bigEndian(bytes, at + 1, intSize);
            if (!value) return std::nullopt;
            n = *value;
            at += 1 + intSize;
        }
        return Header{static_cast<unsigned>(marker >> 4), n, at};
    };

    // Whether a key object is a string without NUL: ASCII (type 5) or UTF-16 (type 6). Anything
    // else is left to libplist, which refuses a key that is not a string.
    auto keyIsPlain = [&](uint64_t object) {
        const auto h = header(object);
        if (!h) return false;
        if (h->type != 0x5 && h->type != 0x6) return true;
        const uint64_t unit = h->type == 0x6 ? 2 : 1;
        // Comparing the count with a quotient first keeps the product in the second test from
        // overflowing.
        if (h->count > trailer / unit || h->at + h->count * unit > trailer) return false;
        for (uint64_t i = 0; i < h->count; ++i) {
            const std::size_t at = h->at + static_cast<std::size_t>(i * unit);
            // In UTF-16 one zero byte is normal, as in 00 41 for the letter A, so only a pair of
            // zero bytes counts as NUL.
            if (bytes[at] == '\0' && (unit == 1 || bytes[at + 1] == '\0')) return false;
        }
        return true;
    };

    // The references of a container object, or none for a scalar; nothing when malformed.
    auto children = [&](uint64_t object) -> std::optional<std::vector<uint64_t>> {
        const auto h = header(object);
        if (!h) return std::nullopt;
        // In the binary format type 0xA is an array, 0xC a set and 0xD a dictionary.
        if (h->type != 0xA && h->type != 0xC && h->type != 0xD) return std::vector<uint64_t>{};
        uint64_t n = h->count;
        if (h->type == 0xD) n *= 2;
        if (n > trailer / refSize || h->at + n * refSize > trailer) return std::nullopt;
        std::vector<uint64_t> out;
        out.reserve(static_cast<std::size_t>(n));
        for (uint64_t i = 0; i < n; ++i) {
            auto ref = bigEndian(bytes, h->at + static_cast<std::size_t>(i) * refSize, refSize);
            // References index state and height during the walk, so one beyond the object count
            // has to stop here.
            if (!ref || *ref >= *count) return std::nullopt;
            // A dictionary lists its keys first.
            if (h->type == 0xD && i < h->count && !keyIsPlain(*ref)) return std::nullopt;
            out.push_back(*ref);
        }
        return out;
    };

    // Iterative depth-first walk: height of each finished object, and the objects on the path.
    enum : std::uint8_t { unseen, onPath, done };
    // The table check above already holds the count below the input's length, so a short input
    // can't ask for large arrays.
    std::vector<std::uint8_t> state(static_cast<std::size_t>(std::min<uint64_t>(*count, bytes.size())), unseen);
    if (*count > state.size()) return false;
    std::vector<int> height(state.size(), 0);
    struct Frame {
        uint64_t object;
        std::vector<uint64_t> children;
        std::size_t next = 0;
    };
    std::vector<Frame> path;
    // Puts an object on the path and reports false when it is malformed or the path is too long.
    // Scalars are pushed as well, so a leaf counts as a level.
    auto enter = [&](uint64_t object) {
        auto kids = children(object);
        if (!kids) return false;
        state[object] = onPath;
        path.push_back(Frame{object, std::move(*kids), 0});
        return static_cast<int>(path.size()) <= maxNesting;
    };
    if (!enter(*top)) return false;
    while (!path.empty()) {
        Frame& frame = path.back();
        if (frame.next < frame.children.size()) {
            // The child is copied out before enter is called, because enter can reallocate path
            // and leave frame dangling. The loop then fetches frame again.
            const uint64_t child = frame.children[frame.next++];
            if (state[child] == onPath) return false;  // a cycle
            // A shared object isn't walked again, but it may now sit deeper than before, so its
            // stored height is added to the current path: 510 objects on the path and a height of
            // 3 make 513, which is refused.
            if (state[child] == done) {
                if (static_cast<int>(path.size()) + height[child] > maxNesting) return false;
                continue;
            }
            if (!enter(child)) return false;
            continue;
        }
        // All children are finished by now, so their heights are final. A scalar has height 0, and
        // an array holding an array of strings has height 2.
        int h = 0;
        for (uint64_t c : frame.children) h = std::max(h, height[c] + 1);
        height[frame.object] = h;
        state[frame.object] = done;
        path.pop_back();
    }
    return true;
}

// The same bound for an XML list, counted over its container tags.
bool xmlNestingWithin(std::string_view text) {
    int depth = 0;
    for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        const std::string_view tag = text.substr(at);
        const bool opens = tag.starts_with("<array") || tag.starts_with("<dict");
        const bool closes = tag.starts_with("</array") || tag.starts_with("</dict");
        if (opens) {
            const auto end = tag.find('>');
            // An empty element opens and closes in one tag, so it must not raise the depth: in
            // "<array/>" the '>' is at index 7 and the slash at 6.
            if (end != std::string_view::npos && end > 0 && tag[end - 1] == '/') continue;  // <array/>
            if (++depth > maxNesting) return false;
        } else if (closes && depth > 0) {
            --depth;
        }
    }
    return true;
}

}  // namespace

std::optional<PropertyValue> parse(std::string_view bytes) {
    // libplist takes the length as a 32-bit number, so a longer input would be cut by the casts
    // below.
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    plist_t root = nullptr;
    if (bytes.size() >= 8 && bytes.substr(0, 6) == "bplist") {
        if (!binaryListIsSafe(bytes)) return std::nullopt;
        plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    } else {
        // Text in UTF-16 is refused here too, since its markup contains zero bytes.
        if (!isPlainText(bytes) || !xmlNestingWithin(bytes)) return std::nullopt;
        plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    }
    // libplist leaves root null when it can't parse the input.
    if (!root) return std::nullopt;
    auto out = fromNode(root, 0);
    // fromNode has copied all it needs, so the nodes can go whether or not it succeeded.
    plist_free(root);
    return out;
}

std::string toXML(const PropertyValue& value) {
    if (!isStorable(value, 0)) return {};
    plist_t node = toNode(value);
    char* xml = nullptr;
    uint32_t len = 0;
    plist_to_xml(node, &xml, &len);
    std::string out(xml ? xml : "", len);
    std::free(xml);
    plist_free(node);
    return out;
}

std::string toBinary(const PropertyValue& value) {
    if (!isStorable(value, 0)) return {};
    plist_t node = toNode(value);
    char* bin = nullptr;
    uint32_t len = 0;
    plist_to_bin(node, &bin, &len);
    // Binary output can contain zero bytes, so the string is built from the reported length rather
    // than up to the first NUL.
    std::string out(bin ? bin : "", len);
    std::free(bin);
    plist_free(node);
    return out;
}

}  // namespace platform::PropertyList
