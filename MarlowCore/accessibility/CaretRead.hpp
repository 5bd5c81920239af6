#pragma once
#include <optional>
#include <string>

namespace marlow::accessibility {

// One read of the focused field around its caret: the text before and after the caret (at most
// 600 characters of it), the frontmost application and, in a browser, the page host. The derived
// members read the application's behaviour profile afresh on every use. Lengths are characters.
struct CaretRead {
    std::string before;
    std::string after;
    std::optional<std::string> bundleID;
    std::optional<std::string> host;
    bool operator==(const CaretRead&) const = default;

    static CaretRead empty() { return CaretRead{}; }

    // `before` after its last lone line feed.
    std::string currentLine() const;
    // `after` holds something other than white space.
    bool hasAfterText() const;
    // The text a completion continues: `before`, with the word or space a lagging caret sits in
    // front of when the application's profile tolerates such a lag.
    std::string completionDraft() const;
    // The caret sits before other text of its line.
    bool isMidParagraphEdit() const;
    // One line of lengths, flags and text ends for the development log.
    std::string diagnosticSummary() const;
};

}  // namespace marlow::accessibility
