/*
 * Pins how the Notion clipboard JSON is read into runs and patched with a new text. Documents are
 * built as json values, dumped to a string and handed to nativeRuns or patchedNotionText; patched
 * documents are parsed back, so comparisons are on structure and not on bytes. The last test wraps
 * such a document in a web custom data blob, which SlackRichText writes and SignalRichText reads
 * back, to show that the patch touches the Notion entry alone.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "MarlowCore/richtext/NotionRichText.hpp"
#include "MarlowCore/richtext/SignalRichText.hpp"
#include "MarlowCore/richtext/SlackRichText.hpp"

namespace NRT = marlow::richtext::NotionRichText;
using json = nlohmann::json;

namespace {

// A failed patch is recorded together with the text that caused it. The null json returned then
// makes the later member lookups yield null, so they fail as ordinary comparisons instead of
// dereferencing an empty optional.
json patched(const json& document, std::string_view finalText) {
    auto out = NRT::patchedNotionText(document.dump(), finalText);
    EXPECT_TRUE(out) << finalText;
    return out ? json::parse(*out) : json();
}

const json boldMark = json::array({json::array({"b"})});
const json linkMark = json::array({json::array({"a", "https://x.y"})});

}  // namespace

TEST(NotionNative, ReadsRunsAndCodes) {
    // An item is an array of a text and an optional list of annotation arrays. The item holding 42
    // has no string and is skipped, while "nope" is not an annotation array, so its text stays and
    // only the code is lost.
    const json doc = {{"editing", json::array({json::array({"Hello "}),
                                               json::array({"big", json::array({json::array({"b"}), json::array({"i"})})}),
                                               json::array({42}), json::array({" x", json::array({"nope"})})})}};
    auto runs = NRT::nativeRuns(doc.dump());
    ASSERT_TRUE(runs);
    EXPECT_EQ(*runs, (std::vector<NRT::NativeRun>{{"Hello ", {}}, {"big", {"b", "i"}}, {" x", {}}}));
    // A wrong top level, an item that is no array at all and cut-off JSON give no value, which
    // differs from an empty list of runs.
    EXPECT_FALSE(NRT::nativeRuns("[1]"));
    EXPECT_FALSE(NRT::nativeRuns("{\"editing\":[1]}"));
    EXPECT_FALSE(NRT::nativeRuns("{\"editing\":"));
}

TEST(NotionNative, PatchCarriesAnnotationsAndSelection) {
    const json doc = {{"editing", json::array({json::array({"Hello "}), json::array({"big", boldMark}),
                                               json::array({" wrld"})})},
                      {"selection", {{"startIndex", 3}, {"endIndex", 9}, {"blockId", "b1"}}},
                      {"other", {1, 2}}};
    auto out = patched(doc, "Hello bigger world");
    // The inserted "ger" follows kept bold characters and becomes bold; the "o" follows the
    // unannotated "w", and that item is written with its text alone.
    EXPECT_EQ(out["editing"], json::array({json::array({"Hello "}), json::array({"bigger", boldMark}),
                                           json::array({" world"})}));
    // The old range 3..9 is replaced by one over the whole new text, 6 + 6 + 6 = 18 characters;
    // other members of the selection stay.
    EXPECT_EQ(out["selection"], (json{{"startIndex", 0}, {"endIndex", 18}, {"blockId", "b1"}}));
    EXPECT_EQ(out["other"], (json{1, 2}));
}

TEST(NotionNative, PatchEdgeCases) {
    const json unformatted = {{"editing", json::array({json::array({"plain"}), json::array({" text", json::array()})})}};
    // An empty annotation list counts as no formatting, so there is nothing to carry over and no
    // patch is made.
    EXPECT_FALSE(NRT::patchedNotionText(unformatted.dump(), "plain texts"));

    // Same text: neighbours with equal annotations merge, empty items go, [] annotations drop.
    const json doc = {{"editing", json::array({json::array({"a", boldMark}), json::array({"b", boldMark}),
                                               json::array({"", linkMark}), json::array({"c", json::array()}),
                                               json::array({json::array({"x"})})})}};
    // The last item holds an array where its text should be, so it adds no character and the old
    // text reads "abc".
    EXPECT_EQ(patched(doc, "abc")["editing"], json::array({json::array({"ab", boldMark}), json::array({"c"})}));
    // Insertions at the start take the first kept character's annotations.
    const json lead = {{"editing", json::array({json::array({"big", boldMark}), json::array({" day"})})}};
    EXPECT_EQ(patched(lead, "A big day")["editing"],
              json::array({json::array({"A big", boldMark}), json::array({" day"})}));
    // Nothing in common: one item without annotations; empty text: no items, selection 0..0.
    const json sel = {{"editing", json::array({json::array({"abc", boldMark})})},
                      {"selection", {{"startIndex", 1}, {"endIndex", 2}}}};
    EXPECT_EQ(patched(sel, "xyz")["editing"], json::array({json::array({"xyz"})}));
    auto empty = patched(sel, "");
    EXPECT_EQ(empty["editing"], json::array());
    EXPECT_EQ(empty["selection"]["endIndex"], 0);
    // One emoji of several scalars is one character.
    EXPECT_EQ(patched(sel, "abc \U0001F44D\U0001F3FD")["selection"]["endIndex"], 5);
    // No selection stays without one.
    EXPECT_FALSE(patched(lead, "big days").contains("selection"));
}

TEST(NotionNative, ContainerKeepsOtherEntries) {
    const json doc = {{"editing", json::array({json::array({"Hi "}), json::array({"there", boldMark})})}};
    const marlow::richtext::SlackRichText::WebCustomDataEntries entries{
        {"text/plain", "Hi there"}, {"text/html", "<b>there</b>"}, {std::string(NRT::notionTextType), doc.dump()},
        {"text/x-other", "keep"}};
    // Dereferenced unchecked, so this test relies on the blob being written.
    auto blob = *marlow::richtext::SlackRichText::webCustomData(entries);
    auto out = NRT::patchedWebCustomData(blob, "Hi there!");
    ASSERT_TRUE(out);
    auto read = marlow::richtext::SignalRichText::webCustomDataEntries(*out);
    ASSERT_EQ(read.size(), 4u);
    // Index 2 is the patched entry. The plain and HTML entries keep their old text, and the order
    // of entries is part of the contract.
    for (std::size_t i : {0u, 1u, 3u}) EXPECT_EQ(read[i], entries[i]);
    EXPECT_EQ(read[2].first, NRT::notionTextType);
    EXPECT_EQ(json::parse(read[2].second)["editing"],
              json::array({json::array({"Hi "}), json::array({"there!", boldMark})}));
    // nativeRuns takes the whole container as well as the bare JSON.
    auto native = NRT::nativeRuns(blob);
    ASSERT_TRUE(native);
    EXPECT_EQ(native->size(), 2u);

    // A container that has no Notion entry gives nothing to patch and nothing to read.
    auto without = *marlow::richtext::SlackRichText::webCustomData({{"text/plain", "x"}});
    EXPECT_FALSE(NRT::patchedWebCustomData(without, "y"));
    EXPECT_FALSE(NRT::nativeRuns(without));
}
