#include "MarlowCore/context/MailReaderSupport.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "MarlowCore/context/ChatTranscript.hpp"
#include "MarlowCore/context/TranscriptSanitizer.hpp"

namespace marlow::context::MailReaderSupport {

namespace Text = platform::Text;
using platform::Regex;

Regex bounded(std::string_view pattern, platform::RegexOptions options) {
    return Regex::make(pattern, options)->withTimeLimit(regexTimeLimit);
}

std::vector<platform::RegexMatch> allMatches(const Regex& regex, std::string_view text) {
    auto found = regex.tryAllMatches(text);
    return found ? std::move(*found) : std::vector<platform::RegexMatch>{};
}

std::optional<platform::RegexMatch> firstMatch(const Regex& regex, std::string_view text, std::size_t fromByte) {
    auto found = regex.tryFirstMatch(text, fromByte);
    return found ? std::move(*found) : std::nullopt;
}

namespace {

// Moves a match found in a stretch of `text` that starts `byteOffset` bytes and `unitOffset`
// UTF-16 units into it to the offsets of the whole text.
void placeInText(platform::RegexMatch& match, std::size_t byteOffset, std::size_t unitOffset) {
    for (auto& group : match.groups) {
        if (!group) continue;
        group->bytes.location += byteOffset;
        group->utf16.location += static_cast<std::int64_t>(unitOffset);
    }
}

}  // namespace

std::vector<platform::RegexMatch> lineMatches(const Regex& regex, std::string_view text, std::size_t followingLines,
                                              const std::function<std::size_t(std::string_view, std::string_view)>& reach,
                                              std::size_t maxMatches) {
    std::vector<platform::RegexMatch> out;
    std::vector<std::size_t> starts{0};
    for (std::size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1)) starts.push_back(i + 1);
    auto startOf = [&](std::size_t line) { return line < starts.size() ? starts[line] : text.size(); };
    std::size_t from = 0;   // where the next match may start (bytes)
    std::size_t units = 0;  // UTF-16 units before the current line
    for (std::size_t line = 0; line < starts.size() && out.size() < maxMatches; ++line) {
        const std::size_t begin = starts[line];
        if (line > 0) units += Text::utf16Length(text.substr(starts[line - 1], begin - starts[line - 1]));
        const std::size_t lineEnd = startOf(line + 1);
        if (from >= lineEnd) continue;
        std::string_view window = text.substr(begin, startOf(line + 1 + followingLines) - begin);
        window = window.substr(0, reach(text.substr(begin, lineEnd - begin), window));
        if (window.empty()) continue;
        // The matches of the line come from one search of its window, which goes on from each
        // match's end as a search started there would: a search per match would read the window
        // again each time, and a long line holding many headers would cost its length times theirs.
        // A match of the line before may reach into this one; the search then starts at the
        // character before its end, which the patterns' look-behinds see, and a match starting on
        // that character (inside the one before) makes the searches below start from the end.
        std::size_t shift = from > begin ? from - begin : 0;
        if (shift > 0)
            do --shift;
            while (shift > 0 && (static_cast<unsigned char>(window[shift]) & 0xC0) == 0x80);
        const auto all = regex.tryAllMatches(window.substr(shift));
        const bool fromTheEnd = shift > 0 && all && !all->empty() && all->front().bytes().location == 0;
        if (all && !fromTheEnd) {
            const std::size_t shiftUnits = units + Text::utf16Length(window.substr(0, shift));
            for (const auto& found : *all) {
                if (out.size() >= maxMatches || begin + shift + found.bytes().location >= lineEnd) break;
                platform::RegexMatch match = found;
                placeInText(match, begin + shift, shiftUnits);
                from = std::max(match.bytes().end(), match.bytes().location + 1);
                out.push_back(std::move(match));
            }
            continue;
        }
        // Past the limit, or a match inside the one before: a search from where the next match
        // may start, then from the end of each match found.
        while (from < lineEnd && out.size() < maxMatches) {
            const auto found = regex.tryFirstMatch(window, std::max(from, begin) - begin);
            // Past the limit or nothing: this line starts no (further) match.
            if (!found || !*found || begin + (*found)->bytes().location >= lineEnd) break;
            platform::RegexMatch match = std::move(**found);
            placeInText(match, begin, units);
            from = std::max(match.bytes().end(), match.bytes().location + 1);
            out.push_back(std::move(match));
        }
    }
    return out;
}

std::string replacingAll(const Regex& regex, std::string_view text, std::string_view replacement) {
    auto replaced = regex.tryReplacingAll(text, replacement);
    return replaced ? std::move(*replaced) : std::string(text);
}

const Regex& scanEmailRegex() {
    // Only where a run of address characters begins (the leftmost match always does): a long run
    // without "@" is then read once, not once per character of it.
    static const Regex regex = bounded(R"((?<![A-Za-z0-9._%+-])[A-Za-z0-9._%+-]++@[A-Za-z0-9.-]+\.[A-Za-z]{2,})");
    return regex;
}

std::set<std::string> emails(std::string_view text) {
    std::set<std::string> out;
    for (const auto& match : allMatches(scanEmailRegex(), text)) out.insert(Text::lowercased(match.text()));
    return out;
}

std::string normalizeWhitespace(std::string_view text) {
    static const Regex formatCharacters = bounded(R"(\p{Cf})");
    static const Regex spaceSeparators = bounded(R"(\p{Zs})");
    return replacingAll(spaceSeparators, replacingAll(formatCharacters, text, ""), " ");
}

std::string collapse(std::string_view text) {
    // Spaces and line ends: the space, line and paragraph separators, U+000A to U+000D and U+0085
    // (White_Space without the tab). A tab is part of a word.
    auto separates = [](char32_t c) { return c != U'\t' && Text::isWhitespace(c); };
    std::string out;
    bool pending = false;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t length = 0;
        const char32_t c = Text::scalarAt(text, i, &length);
        if (length == 0) length = 1;
        if (separates(c)) {
            pending = !out.empty();
        } else {
            if (pending) out += ' ';
            pending = false;
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

std::string_view trimmedOf(std::string_view text, std::u32string_view set) {
    auto inSet = [&](char32_t c) { return set.find(c) != std::u32string_view::npos; };
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t length = 0;
        const char32_t c = Text::scalarAt(text, start, &length);
        if (length == 0 || !inSet(c)) break;
        start += length;
    }
    std::size_t end = text.size();
    while (end > start) {
        std::size_t begin = end - 1;
        while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
        if (!inSet(Text::scalarAt(text, begin))) break;
        end = begin;
    }
    return text.substr(start, end - start);
}

std::string displayName(std::string_view name, const std::optional<std::string>& email) {
    if (!name.empty()) return std::string(name);
    if (email)
        for (auto part : Text::components(*email, "@", Text::EmptyPieces::omit)) return std::string(part);
    return "Unknown";
}

namespace {

bool isWordScalar(char32_t c) { return Text::isLetter(c) || Text::isNumber(c); }

// The scalar that ends just before byte `offset`.
char32_t scalarBefore(std::string_view text, std::size_t offset) {
    std::size_t begin = offset - 1;
    while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    return Text::scalarAt(text, begin);
}

// `needle` occurs in `haystack` with no letter or digit touching it, and has at least 2 characters.
bool holdsAsWords(std::string_view haystack, std::string_view needle) {
    if (Text::graphemeCount(needle) < 2) return false;
    for (const auto& found : Text::findAll(haystack, needle)) {
        const bool openBefore = found.location == 0 || !isWordScalar(scalarBefore(haystack, found.location));
        const bool openAfter = found.end() >= haystack.size() || !isWordScalar(Text::scalarAt(haystack, found.end()));
        if (openBefore && openAfter) return true;
    }
    return false;
}

}  // namespace

bool namesMatch(std::string_view name, std::string_view entry) {
    const std::string a = Text::lowercased(name);
    const std::string b = Text::lowercased(entry);
    if (a.empty() || b.empty()) return false;
    if (Text::equals(a, b)) return true;
    return holdsAsWords(a, b) || holdsAsWords(b, a);
}

bool namesEqual(std::string_view a, std::string_view b) {
    const std::string lowerA = Text::lowercased(a);
    const std::string lowerB = Text::lowercased(b);
    const std::string_view x = Text::trimmed(lowerA, Text::CharacterSet::whitespaces);
    const std::string_view y = Text::trimmed(lowerB, Text::CharacterSet::whitespaces);
    return Text::graphemeCount(x) >= 2 && Text::graphemeCount(y) >= 2 && Text::equals(x, y);
}

bool identityMatches(std::string_view name, const std::optional<std::string>& email, const std::vector<std::string>& names,
                     const std::optional<std::string>& accountEmail) {
    if (email && accountEmail && !email->empty() && !accountEmail->empty() && Text::equalsIgnoringCase(*email, *accountEmail))
        return true;
    return std::ranges::any_of(names, [&](const std::string& entry) { return namesMatch(name, entry); });
}

bool draftRepliesToHistory(const std::set<std::string>& recipientEmails, const std::vector<std::string>& recipientNames,
                           std::string_view history) {
    const std::set<std::string> historyEmails = emails(history);
    if (historyEmails.empty()) return false;
    for (const auto& address : recipientEmails)
        if (historyEmails.contains(address)) return true;
    const std::string lowered = Text::lowercased(history);
    for (const auto& name : recipientNames) {
        const std::string needle = Text::lowercased(Text::trimmed(name));
        if (Text::graphemeCount(needle) < 3) continue;
        if (Text::contains(lowered, needle)) return true;
    }
    return false;
}

std::string transcript(const std::vector<ParsedMessage>& messages) {
    if (messages.empty()) return {};
    constexpr std::string_view header = "SENDER|MESSAGE";
    std::string out(header);
    for (const auto& m : messages) {
        out += '\n';
        if (!m.decided) {
            // Someone's text: sanitised as every sender is, and never recorded as our decision.
            out += TranscriptSanitizer::sender(m.sender);
            out += '|';
            out += TranscriptSanitizer::text(m.content);
            continue;
        }
        const ChatTranscript::Turn turn = m.fromUser ? ChatTranscript::Turn::user(m.content) : ChatTranscript::Turn{m.sender, m.content};
        out += std::string_view(ChatTranscript::render({turn})).substr(header.size() + 1);
    }
    return out;
}

ParsedMessage message(std::string sender, bool fromUser, std::string content) {
    return ParsedMessage{fromUser ? std::string("[USER]") : std::move(sender), std::move(content), fromUser};
}

ParsedMessage undecided(std::string shownName, std::string content) {
    return ParsedMessage{std::move(shownName), std::move(content), false, false};
}

namespace {

bool isQuoteBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The line without its quote markers and the blanks around them.
std::string_view quotedContent(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && (isQuoteBlank(line[i]) || line[i] == '>')) ++i;
    return line.substr(i);
}

bool isBlankText(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return isQuoteBlank(c) || c == '\n'; });
}

struct QuoteLine {
    std::size_t start = 0;
    std::size_t end = 0;  // before its line feed
};

std::vector<QuoteLine> quoteLines(std::string_view text) {
    std::vector<QuoteLine> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t feed = text.find('\n', start);
        const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
        lines.push_back({start, end});
        if (feed == std::string_view::npos) break;
        start = feed + 1;
    }
    return lines;
}

// The index of the line that holds byte `offset` (a line feed belongs to the line it ends).
std::size_t lineAt(const std::vector<QuoteLine>& lines, std::size_t offset) {
    const auto it = std::ranges::upper_bound(lines, offset, {}, &QuoteLine::start);
    return it == lines.begin() ? 0 : static_cast<std::size_t>(it - lines.begin() - 1);
}

// For each line, the first line from it on that holds more than blanks and quote markers (the
// number of lines when none does).
std::vector<std::size_t> nextFilledLines(std::string_view text, const std::vector<QuoteLine>& lines) {
    std::vector<std::size_t> next(lines.size() + 1, lines.size());
    for (std::size_t i = lines.size(); i > 0; --i) {
        const std::string_view line = text.substr(lines[i - 1].start, lines[i - 1].end - lines[i - 1].start);
        next[i - 1] = isBlankText(quotedContent(line)) ? next[i] : i - 1;
    }
    return next;
}

// The quote level of the first line after a header (the rest of its last line included) that
// holds more than blanks and quote markers; none when nothing follows.
std::optional<std::size_t> levelAfter(std::string_view text, const std::vector<QuoteLine>& lines, const std::vector<std::size_t>& nextFilled,
                                      const Text::ByteRange& header) {
    const std::size_t at = std::min(header.end(), text.size());
    std::size_t line = lineAt(lines, at);
    if (at > lines[line].start) {
        // The rest of the header's last line stands at that line's level.
        if (at < lines[line].end && !isBlankText(quotedContent(text.substr(at, lines[line].end - at))))
            return quoteDepth(text.substr(lines[line].start, lines[line].end - lines[line].start));
        ++line;
    }
    const std::size_t filled = nextFilled[std::min(line, lines.size())];
    if (filled >= lines.size()) return std::nullopt;
    return quoteDepth(text.substr(lines[filled].start, lines[filled].end - lines[filled].start));
}

}  // namespace

std::size_t quoteDepth(std::string_view line) {
    std::size_t depth = 0;
    for (char c : line) {
        if (c == '>') ++depth;
        else if (!isQuoteBlank(c)) break;
    }
    return depth;
}

std::vector<QuotedBlock> quotedBlocks(std::string_view text, const std::vector<Text::ByteRange>& headers, HistoryStart start) {
    std::vector<QuotedBlock> blocks;
    if (headers.empty()) return blocks;
    const bool composes = start == HistoryStart::compose;
    const auto lines = quoteLines(text);
    const auto nextFilled = nextFilledLines(text, lines);
    auto lineText = [&](std::size_t i) { return text.substr(lines[i].start, lines[i].end - lines[i].start); };
    auto headerLevel = [&](const Text::ByteRange& h) { return quoteDepth(lineText(lineAt(lines, h.location))); };

    const std::size_t firstLevel = headerLevel(headers.front());
    const auto belowFirst = levelAfter(text, lines, nextFilled, headers.front());
    if (!belowFirst || *belowFirst <= firstLevel) {
        // The levels do not show: the header below the draft decides, the others only divide.
        for (std::size_t i = 0; i < headers.size(); ++i) {
            const std::size_t start = std::min(headers[i].end(), text.size());
            const std::size_t end = i + 1 < headers.size() ? headers[i + 1].location : text.size();
            QuotedBlock block{i, composes && i == 0 && firstLevel == 0, {}};
            if (end > start) block.text = std::string(text.substr(start, end - start));
            if (!block.decided) {
                blocks.push_back(std::move(block));
                continue;
            }
            // Lines its writer quoted in turn are not the writer's words.
            QuotedBlock deeper{std::nullopt, false, {}};
            std::string own;
            for (auto piece : Text::components(block.text, "\n")) {
                if (quoteDepth(piece) > firstLevel) {
                    deeper.text += quotedContent(piece);
                    deeper.text += '\n';
                } else {
                    own += piece;
                    own += '\n';
                }
            }
            if (!isBlankText(quotedContent(deeper.text))) block.text = std::move(own);
            blocks.push_back(std::move(block));
            if (!isBlankText(deeper.text)) blocks.push_back(std::move(deeper));
        }
        return blocks;
    }

    // The levels show: each line joins the block open at its level.
    struct Open {
        std::size_t level;
        std::size_t block;
    };
    std::vector<Open> open;
    auto append = [&](std::size_t block, std::string_view content) {
        blocks[block].text += content;
        blocks[block].text += '\n';
    };
    std::size_t next = 0;  // the next header not yet passed
    std::size_t line = lineAt(lines, headers.front().location);
    while (line < lines.size()) {
        while (next < headers.size() && headers[next].location < lines[line].start) ++next;
        if (next < headers.size() && headers[next].location <= lines[line].end) {
            const Text::ByteRange& header = headers[next];
            const std::size_t level = headerLevel(header);
            const auto below = levelAfter(text, lines, nextFilled, header);
            ++next;
            if (below && *below == level + 1) {
                while (!open.empty() && open.back().level > level) open.pop_back();
                blocks.push_back(QuotedBlock{next - 1, composes && level == 0, {}});
                open.push_back({level + 1, blocks.size() - 1});
                // Past the header; the rest of its last line is the block's first text.
                const std::size_t end = std::min(header.end(), text.size());
                line = lineAt(lines, end);
                if (end > lines[line].start) {
                    const std::string_view rest = text.substr(end, lines[line].end - std::min(end, lines[line].end));
                    if (!isBlankText(rest)) append(open.back().block, rest);
                    ++line;
                }
                continue;
            }
            // A header that opens no level is text of the block it stands in.
        }
        const std::string_view raw = lineText(line);
        const std::string_view content = quotedContent(raw);
        ++line;
        if (isBlankText(content)) continue;
        const std::size_t level = quoteDepth(raw);
        while (!open.empty() && open.back().level > level) open.pop_back();
        if (level == 0) continue;  // the user's own writing between or below the quotes
        if (open.empty() || open.back().level < level) {
            blocks.push_back(QuotedBlock{std::nullopt, false, {}});
            open.push_back({level, blocks.size() - 1});
        }
        append(open.back().block, content);
    }
    return blocks;
}

namespace {
std::mutex gNameMutex;
platform::SystemUser::FullNameProvider gNameProvider;
}  // namespace

std::string fullUserName() {
    platform::SystemUser::FullNameProvider provider;
    {
        std::lock_guard lock(gNameMutex);
        provider = gNameProvider;
    }
    return provider ? provider() : platform::SystemUser::fullName();
}

platform::SystemUser::FullNameProvider installFullNameProvider(platform::SystemUser::FullNameProvider provider) {
    std::lock_guard lock(gNameMutex);
    return std::exchange(gNameProvider, std::move(provider));
}

void walk(const Element& root, const std::function<WalkStep(const Element&, int depth)>& visit, int maxDepth,
          std::optional<std::size_t> maxChildren) {
    if (!root) return;
    std::vector<std::pair<Element, int>> stack{{root, 0}};
    while (!stack.empty()) {
        auto [element, depth] = std::move(stack.back());
        stack.pop_back();
        const WalkStep step = visit(element, depth);
        if (step == WalkStep::stop) return;
        if (step == WalkStep::skipChildren || (maxDepth != unlimitedDepth && depth >= maxDepth)) continue;
        auto children = element->children();
        if (maxChildren && children.size() > *maxChildren) continue;
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            if (*it) stack.emplace_back(std::move(*it), depth + 1);
    }
}

Element firstElement(const Element& root, const std::function<bool(const Element&)>& where, int maxDepth,
                     std::optional<std::size_t> maxChildren) {
    Element found;
    walk(
        root,
        [&](const Element& element, int) {
            if (!where(element)) return WalkStep::enter;
            found = element;
            return WalkStep::stop;
        },
        maxDepth, maxChildren);
    return found;
}

Element nearestAncestor(const Element& element, int maxHops, const std::function<bool(const Element&)>& where) {
    if (!element) return nullptr;
    Element current = element->parent();
    for (int hop = 1; current && hop <= maxHops; ++hop) {
        if (where(current)) return current;
        current = current->parent();
    }
    return nullptr;
}

bool contains(const Element& element, const Element& target) {
    if (!target) return false;
    return firstElement(element, [&](const Element& e) { return e->isSameElement(*target); }) != nullptr;
}

IdentityFields composedIdentity(const std::optional<Account>& account, Recipients recipients) {
    IdentityFields identity;
    if (account && !account->name.empty()) identity.names.push_back(account->name);
    if (std::string fullName = fullUserName(); !fullName.empty()) identity.names.push_back(std::move(fullName));
    if (account) identity.email = account->email;
    identity.recipientNames = std::move(recipients.names);
    identity.recipientEmail = std::move(recipients.email);
    return identity;
}

std::string joinedValues(const Element& element, int maxDepth) {
    std::vector<std::string> values;
    walk(
        element,
        [&](const Element& e, int) {
            if (auto value = e->stringValue(); value && !value->empty()) values.push_back(std::move(*value));
            return WalkStep::enter;
        },
        maxDepth);
    return Text::joined(values, "\n");
}

Element mostTimestampedContentList(const Element& window, int maxDepth, const std::function<bool(const Element&)>& hasTimestamp) {
    Element best;
    std::size_t bestCount = 0;
    walk(
        window,
        [&](const Element& e, int) {
            if (e->role() == "AXList" && e->subrole() == "AXContentList") {
                const auto children = e->children();
                const auto count = static_cast<std::size_t>(std::ranges::count_if(children, hasTimestamp));
                if (count > bestCount) {
                    best = e;
                    bestCount = count;
                }
            }
            return WalkStep::enter;
        },
        maxDepth);
    return best;
}

std::string roleOf(const Element& element) { return element ? element->role().value_or("") : ""; }
std::string subroleOf(const Element& element) { return element ? element->subrole().value_or("") : ""; }

}  // namespace marlow::context::MailReaderSupport
