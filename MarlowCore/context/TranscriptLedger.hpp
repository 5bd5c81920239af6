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

// Where the sender of a written line came from: the window's structure (a sender field of the
// tree, a header element, the side a row stands on), or words a parser read out of raw or
// recognised text.
enum class Sender { structure, typed };

// Our writer wrote this "sender|text" line. A line written once with a typed sender stays typed
// for as long as it is remembered, whatever writes it again: the same words can be typed by anyone.
void recordWritten(std::string_view line, Sender sender = Sender::structure);

// Whether our writer wrote this line with a sender it took from structure (as the window-text
// ladder hands it on: byte order marks and object replacement characters removed, blanks at the
// ends ignored), sealed or not. A line with a typed sender is someone's words, as if we had never
// written it: its sender is no speaker decision.
bool wrote(std::string_view line);

// A step of ours turned `before` into `after` line for line: every line of `after` whose line in
// `before` we wrote is ours too. Nothing when the two differ in their number of lines.
void carryOver(std::string_view before, std::string_view after);

}  // namespace marlow::context::TranscriptLedger
