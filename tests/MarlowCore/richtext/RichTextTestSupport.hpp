#pragma once
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "MarlowCore/engine/EmojiShortcodes.hpp"
#include "MarlowCore/richtext/SlackRichText.hpp"

namespace richtexttest {

inline std::string fixture(const std::string& name) {
    std::ifstream in(std::string(MARLOW_FIXTURES_DIR) + "/richtext/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing fixture " << name;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A copied Slack payload holding the Delta document (and a plain entry before it, as Slack has).
inline marlow::richtext::SlackRichText::Bytes slackBlob(const std::string& delta, const std::string& plain = "plain") {
    return *marlow::richtext::SlackRichText::webCustomData(
        {{"public.utf8-plain-text", plain}, {"slack/texty", delta}});
}

inline bool haveShortcodeTable() { return !marlow::engine::EmojiShortcodes::shortcodeToEmoji().empty(); }

}  // namespace richtexttest

// For tests that need the real shortcode rows; they run once the table is built in.
#define REQUIRE_SHORTCODE_TABLE()                                                    \
    do {                                                                             \
        if (!richtexttest::haveShortcodeTable()) GTEST_SKIP() << "no shortcode table yet"; \
    } while (0)
