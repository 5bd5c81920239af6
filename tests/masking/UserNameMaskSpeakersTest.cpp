// The transcript name mask on text whose speakers were decided elsewhere: only the lines our own
// writer wrote keep their sender column; elsewhere a name in a sender column is written in a form
// that reads as no speaker.
#include <gtest/gtest.h>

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

}  // namespace user_name_mask_speakers_tests
