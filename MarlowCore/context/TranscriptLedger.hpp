#pragma once
#include <string_view>

// The lines of the pipe transcripts our own writers wrote, remembered so that later steps can tell
// our transcript from a page that only looks like one: a "SENDER|MESSAGE" header and "name|text"
// lines in someone's text are that person's words, and no sender in them is a speaker decision.
// Process-wide and bounded (the newest few thousand lines); safe on any thread.
namespace marlow::context::TranscriptLedger {

// The mark the privacy gate puts before each line whose speaker was decided (U+FDD0, a
// noncharacter that no text keeps). It is no part of the line: a sealed line is still the line our
// writer wrote.
inline constexpr std::string_view decidedLineSeal = "\xEF\xB7\x90";

// Our writer wrote this "sender|text" line.
void recordWritten(std::string_view line);

// Whether our writer wrote this line (as the window-text ladder hands it on: byte order marks and
// object replacement characters removed, blanks at the ends ignored), sealed or not.
bool wrote(std::string_view line);

// A step of ours turned `before` into `after` line for line: every line of `after` whose line in
// `before` we wrote is ours too. Nothing when the two differ in their number of lines.
void carryOver(std::string_view before, std::string_view after);

}  // namespace marlow::context::TranscriptLedger
