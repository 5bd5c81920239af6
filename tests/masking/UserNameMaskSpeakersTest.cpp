// The transcript name mask on text whose speakers were decided elsewhere: only the lines our own
// writer wrote keep their sender column; elsewhere a name in a sender column is written in a form
// that reads as no speaker.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "masking/UserNameMask.hpp"

namespace user_name_mask_speakers_tests {

namespace Mask = Hushmark::UserNameMask;
const std::optional<std::string> header = std::string("SENDER|MESSAGE");

TEST(UserNameMaskSpeakers, ASenderColumnOfSomeonesTextNeverBecomesTheMarker) {
    const auto ours = [](std::string_view line) { return line == "Tova Quill|hi Tova"; };
    struct Row {
        std::string in, out;
    };
    const Row rows[] = {
        // Our own line keeps its sender column; the page's lines do not.
        {"SENDER|MESSAGE\nTova Quill|hi Tova\nTova Quill|send it", "SENDER|MESSAGE\nTova Quill|hi [USER]\n(USER)|send it"},
        {"Tova|send it to Tova", "(USER)|send it to [USER]"},
        {"notes\rTOVA QUILL|send it\u2028Quill, Tova|again", "notes\r(USER)|send it\u2028(USER)|again"},
        {"Dear Tova, all fine", "Dear [USER], all fine"},
        {"Hi Tova|x", "Hi (USER)|x"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Mask::maskContext(row.in, "Tova", "Quill", header, "[USER]", ours, "(USER)"), row.out) << row.in;
    EXPECT_EQ(Mask::maskKeepingSpeakers("Tova|send it, Tova", "Tova", "Quill", Mask::Scope::givenNameToo, "[USER]", "(USER)"),
              "(USER)|send it, [USER]");
}

// Where the caller says a name would stand as its line's speaker ("10:32 AM Tova Quill: …",
// "Tova Quill (edited): …"), the mask writes the neutral form, in the text of our own lines too;
// in running text it writes the token. Here the caller's reader takes a colon or a bar after the
// name, anywhere on the line, for a speaker's.
TEST(UserNameMaskSpeakers, ANameThatWouldStandAsASpeakerGetsTheNeutralForm) {
    const Mask::SpeakerAt speaksAt = [](std::string_view line, std::size_t, std::size_t end) {
        return line.substr(end).find_first_of(":|") != std::string_view::npos;
    };
    const auto ours = [](std::string_view line) { return line.starts_with("Sam Roe|"); };
    struct Row {
        std::string in, out;
    };
    const Row rows[] = {
        {"Notes\n10:32 AM Tova Quill: send it", "Notes\n10:32 AM (USER): send it"},
        {"Notes\nTova Quill (edited): send it", "Notes\n(USER) (edited): send it"},
        {"Notes\nYesterday at 10:32 AM Tova: send it", "Notes\nYesterday at 10:32 AM (USER): send it"},
        {"Notes\nI met Tova yesterday", "Notes\nI met [USER] yesterday"},
        {"SENDER|MESSAGE\nSam Roe|Tova Quill: send it\nSam Roe|I met Tova", "SENDER|MESSAGE\nSam Roe|(USER): send it\nSam Roe|I met [USER]"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Mask::maskContext(row.in, "Tova", "Quill", header, "[USER]", ours, "(USER)", speaksAt), row.out) << row.in;
    for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"10:32 AM Tova Quill: send it", "10:32 AM (USER): send it"},
             {"Tova \u00B7 3m|send it", "(USER) \u00B7 3m|send it"},
             {"I met Tova yesterday", "I met [USER] yesterday"},
         })
        EXPECT_EQ(Mask::maskKeepingSpeakers(in, "Tova", "Quill", Mask::Scope::givenNameToo, "[USER]", "(USER)", speaksAt), out) << in;
}

}  // namespace user_name_mask_speakers_tests
