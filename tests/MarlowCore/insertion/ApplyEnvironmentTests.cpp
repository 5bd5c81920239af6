/*
 * Checks that the standard apply environment is wired to the real rich-text converters, by running
 * each payload through the environment and comparing the RTF and HTML results with direct
 * converter calls. Input that cannot be converted has to give an empty result.
 */
#include <gtest/gtest.h>

#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "MarlowCore/controller/ComponentAdapters.hpp"
#include "MarlowCore/engine/FieldReader.hpp"
#include "MarlowCore/insertion/ApplyDispatch.hpp"
#include "platform/testing/TestEnvironment.hpp"
#include "MarlowCore/richtext/RichRunHTML.hpp"
#include "MarlowCore/richtext/RichRunRTF.hpp"
#include "platform/desktop/RTF.hpp"

namespace apply_environment_tests {
using namespace platform;
using namespace marlow;

namespace {

// The dispatch's standard environment rebuilds rich pastes with the rich-text converters instead
// of falling back to plain text.
TEST(ApplyEnvironment, StandardConvertersRebuildRichPayloads) {
    testkit::TestEnvironment environment;
    const auto env = insertion::ApplyEnvironment::standard(std::make_shared<engine::LiveFieldReader>(environment.sharedDesktop(), std::make_shared<context::CodaCaretTracker>()),
                                                           &controller::paragraphImageTexts);
    // Checked first, because calling a converter that was not set would end the test with an
    // exception or crash.
    ASSERT_TRUE(env.reformattedRTF && env.reformattedHTMLExplicit && env.reformattedArchive);

    AXAttributedString note{"Hello wrold, friend", {}};
    const std::string font(AXTextAttribute::font);
    // The runs cover all 19 characters, 0 to 6 in bold and 6 to 19 in regular type, so the RTF has
    // a change of format to carry over.
    note.runs.push_back({{0, 6}, {{font, Font{"Helvetica-Bold", 12, Font::boldTrait}}}});
    note.runs.push_back({{6, 13}, {{font, Font{"Helvetica", 12}}}});
    const auto rtf = rtf::write(note);
    const PasteboardBytes original(rtf.begin(), rtf.end());
    const auto rebuilt = env.reformattedRTF(original, "Hello world, friend");
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt, richtext::RichRunRTF::reformattedRTF(std::span<const std::uint8_t>(original), "Hello world, friend"));
    // Reading the result back shows that it is valid RTF holding the new text, which the
    // comparison alone would not.
    const auto read = rtf::read(std::string(rebuilt->begin(), rebuilt->end()));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->string, "Hello world, friend");

    const std::string html = "<b>Hello</b> wrold";
    EXPECT_EQ(env.reformattedHTMLExplicit(html, "Hello world", std::nullopt),
              richtext::RichRunHTML::reformattedHTMLExplicit(html, "Hello world", std::nullopt));
    EXPECT_FALSE(env.reformattedRTF(std::nullopt, "Hello"));
    // Three arbitrary bytes are no archive, so the converter must return nothing.
    EXPECT_FALSE(env.reformattedArchive(PasteboardBytes{1, 2, 3}, "Hello"));
}

}  // namespace

}  // namespace apply_environment_tests
