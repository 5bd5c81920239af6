/*
 * Carries the styling of an archived attributed string over to a corrected text and archives the
 * result. decode splits the source into text, attribute dictionaries and runs, and runs whose
 * attributes describe alike fall into one numbered group. Each original grapheme takes its group's
 * number as a token, the corrected graphemes receive tokens from those, and stretches of equal
 * tokens become the runs of the new archive. Attribute values stay references into the source
 * archive until they are copied, so it must live until then. A failure at any stage gives nothing.
 */
#include "MarlowCore/richtext/MessagesRichText.hpp"

#include <algorithm>
#include <map>

#include "MarlowCore/richtext/KeyedArchive.hpp"
#include "MarlowCore/richtext/NotionRichText.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::richtext::MessagesRichText {

namespace Text = platform::Text;
namespace KA = KeyedArchive;
using platform::PropertyValue;

namespace {

// One attribute: its name and its value as archived (a reference into the source archive, or
// an inline plist value).
using Attributes = std::vector<std::pair<std::string, PropertyValue>>;

// attributes is an index into Decoded::dictionaries.
struct DecodedRun {
    std::size_t length = 0;  // UTF-16 units
    std::size_t attributes = 0;
};

// decode guarantees that the run lengths add up to the string's UTF-16 length and that each run's
// index is valid; reformattedArchive slices and indexes without checking again.
struct Decoded {
    std::string string;
    std::vector<Attributes> dictionaries;
    std::vector<DecodedRun> runs;
};

// Follows a single reference. The result points into the archive or at the argument itself, so a
// temporary must not be passed.
const PropertyValue* resolved(const KA::Archive& archive, const PropertyValue& value) {
    if (auto u = KA::uid(value)) return KA::object(archive, *u);
    return &value;
}

// Null covers an object that is not a dictionary, an absent key and a reference out of range
// alike.
const PropertyValue* member(const KA::Archive& archive, const PropertyValue& object, std::string_view key) {
    const auto* dict = object.dictionaryValue();
    if (!dict) return nullptr;
    auto it = dict->find(std::string(key));
    return it == dict->end() ? nullptr : resolved(archive, it->second);
}

// Accepts three forms: an inline string, an object with "NS.string", or one with raw "NS.bytes",
// which must be valid UTF-8.
std::optional<std::string> stringObject(const KA::Archive& archive, const PropertyValue& value) {
    if (const auto* s = value.stringValue()) return *s;
    if (const auto* inner = member(archive, value, "NS.string"); inner && inner->stringValue()) return *inner->stringValue();
    if (const auto* bytes = member(archive, value, "NS.bytes"); bytes && bytes->dataValue()) {
        std::string s(bytes->dataValue()->begin(), bytes->dataValue()->end());
        if (Text::isValidUTF8(s)) return s;
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> dataObject(const KA::Archive& archive, const PropertyValue& value) {
    if (const auto* d = value.dataValue()) return *d;
    if (const auto* inner = member(archive, value, "NS.data"); inner && inner->dataValue()) return *inner->dataValue();
    return std::nullopt;
}

// The two arrays run in parallel, entry i of one naming entry i of the other, so unequal lengths
// give nothing.
std::optional<Attributes> dictionaryObject(const KA::Archive& archive, const PropertyValue& value) {
    const auto* keys = member(archive, value, "NS.keys");
    const auto* objects = member(archive, value, "NS.objects");
    if (!keys || !objects || !keys->arrayValue() || !objects->arrayValue()) return std::nullopt;
    if (keys->arrayValue()->size() != objects->arrayValue()->size()) return std::nullopt;
    Attributes out;
    for (std::size_t i = 0; i < keys->arrayValue()->size(); ++i) {
        const PropertyValue* key = resolved(archive, (*keys->arrayValue())[i]);
        auto name = key ? stringObject(archive, *key) : std::nullopt;
        if (!name) return std::nullopt;
        // The value is kept unresolved, so that copyGraph still sees its UID and can keep shared
        // objects shared.
        out.emplace_back(std::move(*name), (*objects->arrayValue())[i]);
    }
    return out;
}

// Reads seven bits per byte, lowest group first, with the high bit set while more follow: AC 02 is
// 44 + (2 << 7) = 300. Moves position past what it read. Input that ends midway, or still
// continues after ten bytes, gives nothing.
std::optional<std::uint64_t> varint(const std::vector<std::uint8_t>& data, std::size_t& position) {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (position >= data.size()) return std::nullopt;
        const std::uint8_t byte = data[position++];
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80)) return value;
    }
    return std::nullopt;
}

void appendVarint(std::vector<std::uint8_t>& out, std::uint64_t value) {
    // The body runs at least once, so 0 is written as one byte and varint can read it back.
    do {
        std::uint8_t byte = value & 0x7F;
        value >>= 7;
        if (value) byte |= 0x80;
        out.push_back(byte);
    } while (value);
}

std::optional<Decoded> decode(const KA::Archive& archive) {
    auto cls = KA::className(archive, archive.root);
    if (!cls || (*cls != "NSAttributedString" && *cls != "NSMutableAttributedString")) return std::nullopt;
    const PropertyValue& root = archive.objects[archive.root];
    const auto* stringValue = member(archive, root, "NSString");
    auto string = stringValue ? stringObject(archive, *stringValue) : std::nullopt;
    if (!string) return std::nullopt;
    Decoded out{std::move(*string), {}, {}};
    const std::size_t length = Text::utf16Length(out.string);

    const auto* attributes = member(archive, root, "NSAttributes");
    // Unstyled text becomes one run with an empty dictionary, so the caller needs no special case.
    if (!attributes) {
        out.dictionaries.emplace_back();
        out.runs.push_back({length, 0});
        return out;
    }
    const auto* info = member(archive, root, "NSAttributeInfo");
    // Without run information NSAttributes is itself the one dictionary for the whole string; with
    // it, NSAttributes is an array of dictionaries.
    if (!info) {
        auto dict = dictionaryObject(archive, *attributes);
        if (!dict) return std::nullopt;
        out.dictionaries.push_back(std::move(*dict));
        out.runs.push_back({length, 0});
        return out;
    }
    const auto* list = member(archive, *attributes, "NS.objects");
    if (!list || !list->arrayValue()) return std::nullopt;
    for (const auto& item : *list->arrayValue()) {
        const PropertyValue* dictValue = resolved(archive, item);
        auto dict = dictValue ? dictionaryObject(archive, *dictValue) : std::nullopt;
        if (!dict) return std::nullopt;
        out.dictionaries.push_back(std::move(*dict));
    }
    auto bytes = dataObject(archive, *info);
    if (!bytes) return std::nullopt;
    std::size_t position = 0;
    std::size_t covered = 0;
    // The data is a series of pairs, run length then dictionary index. For a string of 8 units, 05
    // 00 03 01 gives five units of dictionary 0 and three of dictionary 1.
    while (position < bytes->size()) {
        auto runLength = varint(*bytes, position);
        auto index = varint(*bytes, position);
        // covered never exceeds length, so the subtraction cannot wrap, whereas adding an
        // arbitrary run length to covered could.
        if (!runLength || !index || *index >= out.dictionaries.size() || *runLength > length - covered)
            return std::nullopt;
        out.runs.push_back({static_cast<std::size_t>(*runLength), static_cast<std::size_t>(*index)});
        covered += *runLength;
    }
    // Runs that stop short of the end are refused, as the remaining text would have no attributes.
    if (covered != length) return std::nullopt;
    return out;
}

std::optional<std::string> runKey(const KA::Archive& archive, const Attributes& attributes) {
    std::vector<std::string> parts;
    for (const auto& [name, value] : attributes) {
        auto text = KA::canonicalText(archive, value);
        if (!text) return std::nullopt;
        parts.push_back(name + "=" + *text);
    }
    // Sorting makes the key independent of the order in which the archive lists its attributes.
    std::sort(parts.begin(), parts.end());
    return Text::joined(parts, "|");
}

PropertyValue classObject(std::string_view name, std::initializer_list<std::string_view> classes) {
    PropertyValue::Array list;
    for (auto c : classes) list.emplace_back(std::string(c));
    return PropertyValue(PropertyValue::Dictionary{{"$classname", PropertyValue(std::string(name))},
                                                   {"$classes", PropertyValue(std::move(list))}});
}

KA::UID append(KA::Archive& archive, PropertyValue value) {
    archive.objects.push_back(std::move(value));
    return archive.objects.size() - 1;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> reformattedArchive(const std::optional<std::span<const std::uint8_t>>& archiveBytes,
                                                            std::string_view corrected) {
    if (corrected.empty() || !archiveBytes) return std::nullopt;
    const std::string_view bytes(reinterpret_cast<const char*>(archiveBytes->data()), archiveBytes->size());
    auto archive = KA::read(bytes);
    if (!archive) return std::nullopt;
    auto decoded = decode(*archive);
    if (!decoded || decoded->string.empty()) return std::nullopt;

    // Groups by run key, numbered in order of first appearance.
    std::map<std::string, std::size_t> groupByKey;
    // Each entry points at the dictionary of the group's first run, so decoded->dictionaries must
    // not change from here on.
    std::vector<const Attributes*> groups;
    std::vector<std::string> origChars;
    std::vector<std::size_t> origTokens;
    const Text::UTF16Index index(decoded->string);
    std::size_t offset = 0;
    for (const auto& run : decoded->runs) {
        const Attributes& attributes = decoded->dictionaries[run.attributes];
        auto key = runKey(*archive, attributes);
        if (!key) return std::nullopt;
        // A known key returns its existing number, so runs with separate but equal dictionaries
        // share one token.
        auto [it, inserted] = groupByKey.emplace(*key, groups.size());
        if (inserted) groups.push_back(&attributes);
        // Run lengths are UTF-16 units, hence the slice by those. Graphemes are split within a
        // run, so none spans two styles.
        for (auto g : Text::graphemes(index.slice16(offset, offset + run.length))) {
            origChars.emplace_back(g);
            origTokens.push_back(it->second);
        }
        offset += run.length;
    }
    if (origChars.empty()) return std::nullopt;
    // Without a single attribute there is no style to carry over.
    if (std::all_of(groups.begin(), groups.end(), [](const Attributes* a) { return a->empty(); })) return std::nullopt;

    std::vector<std::string> correctedChars;
    for (auto g : Text::graphemes(corrected)) correctedChars.emplace_back(g);
    std::vector<std::size_t> tokens;
    // True when the correction is longer and begins with the whole original. "Hi" to "Hi all"
    // keeps 2 tokens and repeats the last one 4 times.
    bool appends = correctedChars.size() > origChars.size();
    for (std::size_t i = 0; appends && i < origChars.size(); ++i)
        appends = Text::equals(correctedChars[i], origChars[i]);
    if (appends) {
        // Appended words take the style of the end of the message.
        tokens = origTokens;
        tokens.resize(correctedChars.size(), origTokens.back());
    } else {
        // There must be one token per corrected grapheme, each a valid group number, as the loop
        // below uses them to index groups.
        tokens = NotionRichText::alignTokens(origChars, origTokens, correctedChars, std::size_t{0});
    }

    // The new archive: the attributed string, its text, and each used group's dictionary once.
    KA::Archive out{{PropertyValue("$null")}, 1};
    out.objects.emplace_back();  // the root, filled in below
    const KA::UID text = append(out, PropertyValue(std::string(corrected)));
    // Shared by all the groups, so a font that two of them refer to through one UID is copied
    // once.
    std::vector<std::optional<KA::UID>> copied;
    std::optional<KA::UID> dictionaryClass;
    std::map<std::size_t, std::size_t> slotOfGroup;  // group -> index in NSAttributes
    std::vector<PropertyValue> dictionaries;
    std::vector<std::pair<std::size_t, std::size_t>> stretches;  // (UTF-16 length, slot)
    // Each turn takes the longest stretch of equal tokens: 0 0 1 0 gives three stretches but two
    // dictionaries. Lengths are summed in UTF-16 units, as the run data needs, so one grapheme can
    // add more than 1.
    for (std::size_t i = 0; i < correctedChars.size();) {
        std::size_t end = i;
        std::size_t units = 0;
        while (end < correctedChars.size() && tokens[end] == tokens[i]) units += Text::utf16Length(correctedChars[end++]);
        // Slots follow first use in the corrected text, not group numbers: if the text opens with
        // group 2, that group gets slot 0. A group no grapheme uses is not written.
        auto [slot, fresh] = slotOfGroup.emplace(tokens[i], dictionaries.size());
        if (fresh) {
            PropertyValue::Array keys, values;
            for (const auto& [name, value] : *groups[tokens[i]]) {
                keys.push_back(KA::reference(append(out, PropertyValue(name))));
                values.push_back(KA::copyGraph(*archive, value, out, copied));
            }
            if (!dictionaryClass) dictionaryClass = append(out, classObject("NSDictionary", {"NSDictionary", "NSObject"}));
            dictionaries.push_back(KA::reference(append(
                out, PropertyValue(PropertyValue::Dictionary{{"NS.keys", PropertyValue(std::move(keys))},
                                                             {"NS.objects", PropertyValue(std::move(values))},
                                                             {"$class", KA::reference(*dictionaryClass)}}))));
        }
        stretches.emplace_back(units, slot->second);
        i = end;
    }
    PropertyValue::Dictionary root{{"NSString", KA::reference(text)}};
    // A single stretch is stored as the bare dictionary without run data, the form decode accepts
    // when NSAttributeInfo is absent.
    if (stretches.size() == 1) {
        root.emplace("NSAttributes", dictionaries.front());
    } else {
        std::vector<std::uint8_t> info;
        // Length before slot, the order in which decode reads the pairs.
        for (auto [units, slot] : stretches) {
            appendVarint(info, units);
            appendVarint(info, slot);
        }
        const KA::UID arrayClass = append(out, classObject("NSArray", {"NSArray", "NSObject"}));
        root.emplace("NSAttributes",
                     KA::reference(append(out, PropertyValue(PropertyValue::Dictionary{
                                                   {"NS.objects", PropertyValue(std::move(dictionaries))},
                                                   {"$class", KA::reference(arrayClass)}}))));
        root.emplace("NSAttributeInfo", KA::reference(append(out, PropertyValue(std::move(info)))));
    }
    root.emplace("$class", KA::reference(append(out, classObject("NSAttributedString", {"NSAttributedString", "NSObject"}))));
    // Stored last, because the UIDs of the root's members are known only once they have been
    // added. Slot 1 is the one out.root names.
    out.objects[1] = PropertyValue(std::move(root));

    const std::string written = KA::write(out);
    // Empty output counts as a failure to serialise.
    if (written.empty()) return std::nullopt;
    return std::vector<std::uint8_t>(written.begin(), written.end());
}

}  // namespace marlow::richtext::MessagesRichText
