/*
 * Recovers lost line breaks in two steps that share no state. First blockTexts walks the element
 * tree and collects one text per block; then repair checks that those texts, joined, give the flat
 * value, and only then puts line feeds between them. Because of that check, blocks that do not add
 * up to the value yield no result rather than altered text. An empty list from the first step can
 * be passed straight to the second, which returns nothing for it.
 */
#include "MarlowCore/richtext/BlockNewlineRepair.hpp"

#include <algorithm>

#include "platform/foundation/Text.hpp"

namespace marlow::richtext::BlockNewlineRepair {

namespace Text = platform::Text;

namespace {

// Children with these roles are pieces of one line, not blocks.
bool isInlineRunRole(const std::optional<std::string>& role) {
    return role && (*role == "AXStaticText" || *role == "AXLink");
}

// One text or link child settles it; otherwise the frames decide, and a single missing frame means
// blocks. A child starting more than one unit above the previous one's bottom shares its line:
// after a frame from 0 to 20, a top of 10 means runs, while 19 or 20 means a new block.
bool childrenAreInlineRuns(const std::vector<AXSourceElementPtr>& siblings) {
    for (const auto& s : siblings)
        if (s && isInlineRunRole(s->role())) return true;
    std::vector<platform::Rect> frames;
    for (const auto& s : siblings) {
        auto f = s ? s->frame() : std::nullopt;
        if (!f) return false;
        frames.push_back(*f);
    }
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const double previousBottom = frames[i - 1].origin.y + frames[i - 1].size.height;
        if (frames[i].origin.y < previousBottom - 1) return true;
    }
    return false;
}

std::string flattenedText(const AXSourceElement& element, int depth) {
    if (depth > maxDepth) return {};
    const auto children = element.children();
    if (children.empty()) return element.stringValue().value_or("");
    std::string out;
    for (const auto& child : children)
        if (child) out += flattenedText(*child, depth + 1);
    return out;
}

void blocks(const AXSourceElement& element, int depth, std::vector<std::string>& out) {
    const auto children = element.children();
    if (depth > maxDepth || children.empty() || childrenAreInlineRuns(children)) {
        // The depth count restarts at zero here, so a block found deep in the tree still has its
        // text read maxDepth levels further down.
        out.push_back(flattenedText(element, 0));
        return;
    }
    for (const auto& child : children)
        if (child) blocks(*child, depth + 1, out);
}

}  // namespace

std::vector<std::string> blockTexts(const AXSourceElement& field) {
    const auto children = field.children();
    if (children.empty() || childrenAreInlineRuns(children)) return {};
    std::vector<std::string> out;
    for (const auto& child : children)
        if (child) blocks(*child, 1, out);
    return out;
}

std::vector<std::string> blockTexts(const AXSourceElementPtr& field) {
    if (!field) return {};
    return blockTexts(*field);
}

std::optional<Repaired> repair(std::string_view flatValue, std::int64_t caretUTF16, const std::vector<std::string>& texts) {
    if (texts.size() < 2) return std::nullopt;
    // Line ends are ASCII, so the tail can be split off in bytes.
    std::size_t coreEnd = flatValue.size();
    while (coreEnd > 0 && (flatValue[coreEnd - 1] == '\n' || flatValue[coreEnd - 1] == '\r')) --coreEnd;
    const std::string_view core = flatValue.substr(0, coreEnd);
    const std::string_view tail = flatValue.substr(coreEnd);
    if (core.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;

    // Empty texts at the end are dropped, but those in between stay and become blank lines: "a",
    // "", "b" gives two line feeds in a row.
    std::size_t count = texts.size();
    while (count > 0 && texts[count - 1].empty()) --count;
    if (count < 2) return std::nullopt;

    std::string joined;
    for (std::size_t i = 0; i < count; ++i) joined += texts[i];
    if (joined != core && !Text::equals(joined, core)) return std::nullopt;

    const auto valueLength = static_cast<std::int64_t>(Text::utf16Length(flatValue));
    const std::int64_t caret = std::max<std::int64_t>(0, std::min(caretUTF16, valueLength));
    // Counts the block ends strictly before the caret. With "ab" and "cd", caret 2 stays at 2, the
    // end of the first line, while caret 3 becomes 4.
    std::int64_t boundary = 0;
    std::int64_t before = 0;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        boundary += static_cast<std::int64_t>(Text::utf16Length(texts[i]));
        if (boundary < caret) ++before;
    }

    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += '\n';
        text += texts[i];
    }
    text += tail;
    return Repaired{std::move(text), caret + before};
}

}  // namespace marlow::richtext::BlockNewlineRepair
