/*
 * Feeds hand-built keyed archives of attributed strings to reformattedArchive and checks that the
 * corrected text comes back with the old styles spread over it, or that nothing comes back.
 * Builder fills an object table whose entries point at each other by index; attributed() sets the
 * root and serializes the table, so fonts and dictionaries must be added before it runs. decode()
 * turns a result back into text and (length, font name) runs for comparison. Damaged, very deep
 * and heavily shared archives are covered too, and Python's plist reader gives a second opinion on
 * the output.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "MarlowCore/richtext/KeyedArchive.hpp"
#include "MarlowCore/richtext/MessagesRichText.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/foundation/Text.hpp"

namespace messages_rich_text_tests {

namespace KA = marlow::richtext::KeyedArchive;
namespace Messages = marlow::richtext::MessagesRichText;
using platform::PropertyValue;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Builds archives in the platform's layout.
struct Builder {
    // Slot 0 holds "$null" and the root is index 1, which the constructor reserves, so the first
    // add() returns 2.
    KA::Archive archive{{PropertyValue("$null")}, 1};
    std::map<std::string, KA::UID> classes;

    Builder() { archive.objects.emplace_back(); }
    KA::UID add(PropertyValue value) {
        archive.objects.push_back(std::move(value));
        return archive.objects.size() - 1;
    }
    PropertyValue ref(KA::UID u) { return KA::reference(u); }
    // A class object is made once per name and then shared by later objects of that class.
    PropertyValue cls(const std::string& name) {
        if (!classes.contains(name))
            classes[name] = add(PropertyValue::Dictionary{{"$classname", PropertyValue(name)},
                                                          {"$classes", PropertyValue::Array{PropertyValue(name), PropertyValue("NSObject")}}});
        return ref(classes[name]);
    }
    // Two calls with the same arguments make two separate objects of equal content;
    // RunKeysIgnoreTheOrderOfEntries depends on this.
    KA::UID font(const std::string& name, double size) {
        return add(PropertyValue::Dictionary{{"NSName", ref(add(PropertyValue(name)))},
                                             {"NSSize", PropertyValue(size)},
                                             {"NSfFlags", PropertyValue(16)},
                                             {"$class", cls("UIFont")}});
    }
    // Keys and values go into two parallel arrays, matched by position. The values are indexes of
    // objects already in the table, so two dictionaries can share one font.
    KA::UID dictionary(const std::vector<std::pair<std::string, KA::UID>>& entries) {
        PropertyValue::Array keys, values;
        for (const auto& [k, v] : entries) {
            keys.push_back(ref(add(PropertyValue(k))));
            values.push_back(ref(v));
        }
        return add(PropertyValue::Dictionary{{"NS.keys", PropertyValue(keys)},
                                             {"NS.objects", PropertyValue(values)},
                                             {"$class", cls("NSDictionary")}});
    }
    // The attributed string: one dictionary for the whole text, or runs of (UTF-16 length, dictionary).
    Bytes attributed(const std::string& text, const std::vector<std::pair<int, KA::UID>>& runs,
                     const std::string& rootClass = "NSAttributedString") {
        PropertyValue::Dictionary root{{"NSString", ref(add(PropertyValue(text)))}, {"$class", cls(rootClass)}};
        // A single run needs no length table: the root points straight at the dictionary and the
        // length passed in is ignored. With no runs the root gets no attributes at all.
        if (runs.size() == 1) {
            root.emplace("NSAttributes", ref(runs[0].second));
        } else if (!runs.empty()) {
            PropertyValue::Array list;
            PropertyValue::Data info;
            // Dictionaries are told apart by index, not by content. The runs (3, plain) and (5,
            // heavy) give the bytes 3, 0, 5, 1; a third run with plain would reuse position 0.
            std::vector<KA::UID> seen;
            for (const auto& [length, dict] : runs) {
                auto it = std::find(seen.begin(), seen.end(), dict);
                if (it == seen.end()) {
                    seen.push_back(dict);
                    list.push_back(ref(dict));
                    // push_back may move the vector's storage, so the iterator is taken again
                    // before the position is computed from it.
                    it = seen.end() - 1;
                }
                info.push_back(static_cast<std::uint8_t>(length));
                info.push_back(static_cast<std::uint8_t>(it - seen.begin()));
            }
            root.emplace("NSAttributes", ref(add(PropertyValue::Dictionary{{"NS.objects", PropertyValue(list)},
                                                                           {"$class", cls("NSArray")}})));
            root.emplace("NSAttributeInfo", ref(add(PropertyValue(info))));
        }
        // Everything the root refers to has its index by now, so the reserved slot can be filled.
        archive.objects[1] = PropertyValue(std::move(root));
        const std::string bytes = KA::write(archive);
        return Bytes(bytes.begin(), bytes.end());
    }
};

std::optional<Bytes> reformatted(const Bytes& archive, std::string_view corrected) {
    return Messages::reformattedArchive(std::span<const std::uint8_t>(archive), corrected);
}

struct Decoded {
    std::string text;
    std::vector<std::pair<std::size_t, std::string>> runs;  // (UTF-16 length, font name)
};

// Reads a rebuilt archive back: its text and, per run, the font name of its dictionary.
Decoded decode(const Bytes& bytes) {
    auto archive = KA::read(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    EXPECT_TRUE(archive);
    // EXPECT_TRUE records a failure but carries on, so this return keeps the code below from
    // dereferencing an empty optional.
    if (!archive) return {};
    // Follows one reference into the object table and returns a value stored in place as it is, so
    // callers need not know which form was written.
    auto resolve = [&](const PropertyValue& v) -> const PropertyValue* {
        auto u = KA::uid(v);
        return u ? &archive->objects[*u] : &v;
    };
    const auto& root = *archive->objects[archive->root].dictionaryValue();
    EXPECT_EQ(KA::className(*archive, archive->root), "NSAttributedString");
    Decoded out{*resolve(root.at("NSString"))->stringValue(), {}};
    auto fontName = [&](const PropertyValue* dict) {
        const auto& d = *dict->dictionaryValue();
        const auto& keys = *resolve(d.at("NS.keys"))->arrayValue();
        const auto& values = *resolve(d.at("NS.objects"))->arrayValue();
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (*resolve(keys[i])->stringValue() == "NSFont")
                return *resolve(resolve(values[i])->dictionaryValue()->at("NSName"))->stringValue();
        return std::string("-");
    };
    const PropertyValue* attributes = resolve(root.at("NSAttributes"));
    // Without a length table the one dictionary covers the whole text, so the run length is
    // measured from the text itself, in UTF-16 units.
    if (!root.contains("NSAttributeInfo")) {
        out.runs.emplace_back(platform::Text::utf16Length(out.text), fontName(attributes));
        return out;
    }
    const auto& list = *resolve(attributes->dictionaryValue()->at("NS.objects"))->arrayValue();
    const auto& info = *resolve(root.at("NSAttributeInfo"))->dataValue();
    for (std::size_t i = 0; i + 1 < info.size(); i += 2) out.runs.emplace_back(info[i], fontName(resolve(list[info[i + 1]])));
    return out;
}

}  // namespace

// An archive with no attributes and one whose only dictionary is empty are treated alike: there is
// no style to carry over.
TEST(MessagesRichText, NoAttributesGiveNothing) {
    Builder b;
    auto bare = b.attributed("Hello wrld", {});
    EXPECT_FALSE(reformatted(bare, "Hello world"));
    Builder empty;
    auto emptyDict = empty.attributed("Hello wrld", {{10, empty.dictionary({})}});
    EXPECT_FALSE(reformatted(emptyDict, "Hello world"));
}

TEST(MessagesRichText, OneFontIsEnough) {
    Builder b;
    auto archive = b.attributed("Hello wrld", {{10, b.dictionary({{"NSFont", b.font(".SFUI-Regular", 17)}})}});
    auto out = reformatted(archive, "Hello world");
    ASSERT_TRUE(out);
    auto decoded = decode(*out);
    EXPECT_EQ(decoded.text, "Hello world");
    EXPECT_EQ(decoded.runs, (std::vector<std::pair<std::size_t, std::string>>{{11, ".SFUI-Regular"}}));
    EXPECT_FALSE(reformatted(archive, ""));
    EXPECT_FALSE(Messages::reformattedArchive(std::nullopt, "x"));
}

TEST(MessagesRichText, RunsAlignOrAppend) {
    Builder b;
    const auto plain = b.dictionary({{"NSFont", b.font("Plain", 17)}});
    const auto heavy = b.dictionary({{"NSFont", b.font("Heavy", 17)}});
    // Lengths are in UTF-16 units, where the waving hand below takes two. The appended text is
    // therefore 9 + 2 = 11 units long, and the heavy run grows from 5 to 16.
    auto archive = b.attributed("Hi there", {{3, plain}, {5, heavy}});
    using Runs = std::vector<std::pair<std::size_t, std::string>>;
    // Appended words take the style of the end of the message.
    EXPECT_EQ(decode(*reformatted(archive, "Hi there, friend \U0001F44B")).runs, (Runs{{3, "Plain"}, {16, "Heavy"}}));
    // Anything else is aligned.
    EXPECT_EQ(decode(*reformatted(archive, "Oh hi there")).runs, (Runs{{6, "Plain"}, {5, "Heavy"}}));
    EXPECT_EQ(decode(*reformatted(archive, "Hi thera")).runs, (Runs{{3, "Plain"}, {5, "Heavy"}}));
}

TEST(MessagesRichText, RunKeysIgnoreTheOrderOfEntries) {
    Builder b;
    const auto font = b.font("Plain", 17);
    const auto color = b.add(PropertyValue::Dictionary{{"NSRGB", PropertyValue(PropertyValue::Data{'1', ' ', '0', 0})},
                                                       {"$class", b.cls("UIColor")}});
    const auto one = b.dictionary({{"NSFont", font}, {"NSColor", color}});
    // Same content in the other order and with its own font object, so neither entry order nor
    // object index may decide whether two styles are equal.
    const auto other = b.dictionary({{"NSColor", color}, {"NSFont", b.font("Plain", 17)}});
    auto archive = b.attributed("ab", {{1, one}, {1, other}});
    // The input has two runs of 1. Because their styles compare equal, the result is a single run
    // over all 3 units.
    auto decoded = decode(*reformatted(archive, "abc"));
    EXPECT_EQ(decoded.runs, (std::vector<std::pair<std::size_t, std::string>>{{3, "Plain"}}));
}

TEST(MessagesRichText, RefusesWhatIsNotAnAttributedStringArchive) {
    {
        Builder b;
        auto wrongRoot = b.attributed("Hi", {{2, b.dictionary({{"NSFont", b.font("A", 1)}})}}, "NSArray");
        EXPECT_FALSE(reformatted(wrongRoot, "Ho"));
    }
    {
        Builder b;
        // The root is valid here, but a class found further down in the attributes is not
        // accepted, and that refuses the whole archive.
        const auto odd = b.add(PropertyValue::Dictionary{{"$class", b.cls("NSSecretThing")}});
        auto unlisted = b.attributed("Hi", {{2, b.dictionary({{"NSFont", odd}})}});
        EXPECT_FALSE(reformatted(unlisted, "Ho"));
    }
    const std::string plist = platform::PropertyList::toBinary(PropertyValue::Dictionary{{"a", PropertyValue(1)}});
    EXPECT_FALSE(reformatted(Bytes(plist.begin(), plist.end()), "x"));
    EXPECT_FALSE(reformatted(Bytes{'b', 'p', 'l', 'i', 's', 't'}, "x"));
    {
        Builder b;
        // The lengths add up to 6 for a text of 2 units.
        auto archive = b.attributed("Hi", {{1, b.dictionary({{"NSFont", b.font("A", 1)}})}, {5, b.dictionary({})}});
        EXPECT_FALSE(reformatted(archive, "Ho"));  // runs longer than the text
    }
}

// Reads the result with a parser that shares no code with KA::write, so a mistake that KA::read
// happens to mirror would still show.
TEST(MessagesRichText, PythonsPlistlibReadsTheArchive) {
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no python3";
    Builder b;
    const auto plain = b.dictionary({{"NSFont", b.font("Plain", 17)}});
    const auto heavy = b.dictionary({{"NSFont", b.font("Heavy", 17)}});
    auto out = reformatted(b.attributed("Hi there", {{3, plain}, {5, heavy}}), "Hi th\u00E9re");
    ASSERT_TRUE(out);
    // The process id keeps test processes running at the same time from using each other's files.
    const auto path = std::filesystem::temp_directory_path() / ("marlow-archive-" + std::to_string(::getpid()) + ".plist");
    {
        // The inner scope closes the stream, so all bytes are flushed before Python opens the
        // file.
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(out->data()), static_cast<std::streamsize>(out->size()));
    }
    // unicode_escape prints the accented letter as plain ASCII, so the comparison does not depend
    // on the locale's encoding.
    const std::string script =
        "import plistlib,sys\n"
        "d=plistlib.load(open(sys.argv[1],'rb'))\n"
        "o=d['$objects']\n"
        "r=d['$top']['root']\n"
        "assert d['$archiver']=='NSKeyedArchiver' and isinstance(r,plistlib.UID)\n"
        "root=o[r.data]\n"
        "print(o[root['$class'].data]['$classname'])\n"
        "print(o[root['NSString'].data].encode('unicode_escape').decode())\n"
        "print(list(o[root['NSAttributeInfo'].data]))\n"
        "for u in o[root['NSAttributes'].data]['NS.objects']:\n"
        "  a=o[u.data]\n"
        "  print(o[a['NS.keys'][0].data], o[o[a['NS.objects'][0].data]['NSName'].data])\n";
    const auto scriptPath = path.string() + ".py";
    {
        std::ofstream file(scriptPath);
        file << script;
    }
    std::string output;
    // Standard error is merged in, so a Python traceback appears in the failed comparison below.
    const std::string command = "/usr/bin/python3 '" + scriptPath + "' '" + path.string() + "' 2>&1";
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        ::pclose(pipe);
    }
    std::filesystem::remove(path);
    std::filesystem::remove(scriptPath);
    // The second length is 5 because the accented word has 5 UTF-16 units, although it takes 6
    // bytes in UTF-8.
    EXPECT_EQ(output, "NSAttributedString\nHi th\\xe9re\n[3, 0, 5, 1]\nNSFont Plain\nNSFont Heavy\n");
}

TEST(MessagesRichText, HostileArchives) {
    Builder b;
    const auto plain = b.dictionary({{"NSFont", b.font("Plain", 17)}});
    const auto heavy = b.dictionary({{"NSFont", b.font("Heavy", 17)}});
    const Bytes valid = b.attributed("Hi there", {{3, plain}, {5, heavy}});
    // Results are discarded in this loop and the next: what counts is that each call returns
    // without crashing or throwing, whatever it makes of the bytes. The cuts start at 0, so empty
    // input is included.
    for (std::size_t cut = 0; cut < valid.size(); ++cut) {
        const Bytes truncated(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(cut));
        (void)reformatted(truncated, "Hi there!");
    }
    // Every single byte flipped.
    for (std::size_t i = 0; i < valid.size(); ++i) {
        Bytes flipped = valid;
        flipped[i] ^= 0xFF;
        (void)reformatted(flipped, "Hi there!");
    }
    {
        Builder c;
        c.add(PropertyValue("pad"));
        auto archive = c.attributed("Hi", {{2, c.dictionary({{"NSFont", 999}})}});
        EXPECT_FALSE(reformatted(archive, "Ho"));  // a UID past the objects
    }
    {
        // An attribute value that refers to itself, and a chain deeper than the walk goes.
        Builder c;
        // An object needs an index before it can refer to itself, so an empty value is added first
        // and then replaced.
        const auto self = c.add(PropertyValue());
        c.archive.objects[self] = PropertyValue::Dictionary{{"me", c.ref(self)}, {"$class", c.cls("NSDictionary")}};
        KA::UID chain = c.add(PropertyValue("end"));
        for (int i = 0; i < 5'000; ++i) chain = c.add(PropertyValue::Array{c.ref(chain)});
        auto archive = c.attributed("Hi", {{1, c.dictionary({{"Self", self}})}, {1, c.dictionary({{"Deep", chain}})}});
        // Neither the cycle nor the 5,000 nested arrays cause a refusal; the corrected text must
        // still come through.
        auto out = reformatted(archive, "Ho");
        ASSERT_TRUE(out);
        EXPECT_EQ(decode(*out).text, "Ho");
    }
    {
        // Shared layers: each object refers twice to the next; described naively it would be 2^60.
        Builder c;
        KA::UID layer = c.add(PropertyValue("leaf"));
        for (int i = 0; i < 60; ++i) layer = c.add(PropertyValue::Array{c.ref(layer), c.ref(layer)});
        auto archive = c.attributed("Hi", {{2, c.dictionary({{"Wide", layer}})}});
        // Some sixty small arrays are enough for a refusal here, unlike the cycle and the chain
        // above.
        EXPECT_FALSE(reformatted(archive, "Ho"));
    }
}

}  // namespace messages_rich_text_tests
