#include "platform/foundation/PropertyList.hpp"

#include <plist/plist.h>

#include <cmath>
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
            return PropertyValue(static_cast<long long>(v));
        }
        case PLIST_REAL: {
            double v = 0;
            plist_get_real_val(node, &v);
            return PropertyValue(v);
        }
        case PLIST_STRING: {
            uint64_t len = 0;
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
    if (!n || *n < 0 || *n > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint64_t>(*n);
}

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
                if (!(s >= lowest)) s = lowest;
                if (s > highest) s = highest;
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

}  // namespace

std::optional<PropertyValue> parse(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    plist_t root = nullptr;
    if (bytes.size() >= 8 && bytes.substr(0, 6) == "bplist") {
        plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    } else {
        if (!isPlainText(bytes)) return std::nullopt;
        plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    }
    if (!root) return std::nullopt;
    auto out = fromNode(root, 0);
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
    std::string out(bin ? bin : "", len);
    std::free(bin);
    plist_free(node);
    return out;
}

}  // namespace platform::PropertyList
