/*
 * Supplies the shared counts, text replacement, loggers and whitespace pattern that edit routines
 * build on. The functions keep no state between calls; the loggers and the pattern are built on
 * first use and then shared by reference.
 */
#include "MarlowCore/insertion/InsertionSupport.hpp"

#include "platform/foundation/Text.hpp"

namespace marlow::insertion::detail {

const platform::Log& controllerLog() {
    static const platform::Log log("controller", /*carriesUserText=*/true);
    return log;
}

const platform::Log& synthLog() {
    static const platform::Log log("synth", /*carriesUserText=*/true);
    return log;
}

std::int64_t characters(std::string_view text) { return static_cast<std::int64_t>(platform::Text::graphemeCount(text)); }

std::int64_t u16(std::string_view text) { return static_cast<std::int64_t>(platform::Text::utf16Length(text)); }

std::string replacingAll(std::string_view text, std::string_view needle, std::string_view with) {
    // An empty needle matches at every position and moves the index by nothing, so without this
    // return the loop would not end.
    if (needle.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, needle.size(), needle) == 0) {
            out += with;
            // Scanning resumes after the match and does not look at inserted text again: replacing
            // "aa" by "b" in "aaa" gives "ba".
            i += needle.size();
            continue;
        }
        out += text[i++];
    }
    return out;
}

std::string removingAll(std::string_view text, std::string_view needle) { return replacingAll(text, needle, ""); }

std::string withoutBOM(std::string_view text) { return removingAll(text, "\xEF\xBB\xBF"); }

std::int64_t lineFeedCharacters(std::string_view text) {
    // A line feed is a character of its own unless a carriage return comes right before it.
    std::int64_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "a\r\nb\n" gives 1, because only the last line feed stands without a carriage return
        // before it.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) ++n;
    }
    return n;
}

const platform::Regex& whitespaceRun() {
    static const platform::Regex regex = *platform::Regex::make(R"(\s+)");
    return regex;
}

}  // namespace marlow::insertion::detail
