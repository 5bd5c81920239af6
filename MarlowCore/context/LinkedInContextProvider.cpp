/*
 * Turns a LinkedIn page's accessibility tree into a transcript of sender and text turns.
 * extractContext first looks for a post panel around the focused composer; with one, commentTurns
 * reads the post and the comment being answered, and without one, directMessageTurns reads the
 * message list above the input. Both walks feed a TurnCollector, which joins loose texts into the
 * turn opened last. The reply and surface checks use the same panel search and turn counts, so
 * they have to stay in step with extractContext. The mention functions compare the draft with
 * names on avatars, links and headings in that panel.
 */
#include "MarlowCore/context/LinkedInContextProvider.hpp"

#include <algorithm>

#include "MarlowCore/context/SiteReaderPatterns.hpp"
#include "MarlowCore/context/SiteReaderSupport.hpp"
#include "MarlowCore/context/TranscriptSanitizer.hpp"
#include "MarlowCore/context/WebHosts.hpp"
#include "MarlowCore/context/WebProviderSupport.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context {

namespace srs = SiteReaderSupport;
namespace Text = platform::Text;

namespace linkedin_detail {

using Element = veilo::AXSourceElementPtr;
namespace Text = platform::Text;
using Turn = ChatTranscript::Turn;

constexpr std::string_view linkedInSource = "MarlowCore/context/LinkedInContextProvider";

// Matches a line that is nothing but a clock time, with an optional day-period marker in front and
// up to five characters of letters, dots or blanks behind, such as "10:42 AM". The anchors at both
// ends keep a message like "see you at 10:42" from being taken for one.
const platform::Regex& bareClockPattern() {
    static const platform::Regex regex = SiteReaderPatterns::compiled(
        "^(?:午前|午後|上午|下午|오전|오후)?[\\p{Zs}\\s]*\\d{1,2}[:.]\\d{2}(?:[\\p{Zs}\\s]*\\p{L}[\\p{L}. ]{0,4})?$", linkedInSource);
    return regex;
}

// Needs whitespace before the digit, so "Jane Doe • 2nd" and "Jane Doe 3rd+" lose their endings
// while a name like "Studio3" stays whole.
const platform::Regex& degreeSuffix() {
    static const platform::Regex regex = SiteReaderPatterns::compiled("\\s+[•·]?\\s*[1-3](?:st|nd|rd|th)?\\+?$", linkedInSource);
    return regex;
}

const platform::Regex& namePunctuation() {
    static const platform::Regex regex = SiteReaderPatterns::compiled("[',.’]", linkedInSource);
    return regex;
}

std::optional<std::string> liStaticText(const Element& e) { return WebProviderSupport::firstStaticText(e, 5); }

bool isList(const veilo::AXSourceElement& e) { return srs::hasRole(e, "AXList") || e.subrole() == std::optional<std::string>("AXContentList"); }

// "(Edited) 2w": a parenthesised word followed by a time line.
bool isParenthesisedTimestamp(std::string_view text) {
    if (!text.starts_with("(")) return false;
    const auto close = text.find(')');
    return close != std::string_view::npos && LinkedInContextProvider::isTimestampLine(text.substr(close + 1));
}

// A question mark, exclamation mark or line break marks a draft as prose rather than a bare name,
// which ends the mention checks early.
bool holdsMentionBreaker(std::string_view text) { return text.find_first_of("?!\n") != std::string_view::npos; }

// The pending texts of the walks: flushed into the last turn, or dropped when there is none.
struct TurnCollector {
    std::vector<Turn> turns;
    // Texts seen since the last turn opened. They belong to turns.back() and reach it only through
    // flush().
    std::vector<std::string> pending;

    // Assigns the joined text instead of appending it, so a second flush of the same turn would
    // wipe what the first one stored. start() and finished() keep to one flush per turn: after
    // start("Ann"), "Hi" and "there", start("Bo") gives Ann "Hi there" before Bo is added.
    void flush() {
        if (!turns.empty()) turns.back().text = srs::normalizedSpaces(Text::joined(pending, " "));
        pending.clear();
    }
    void start(std::string sender) {
        flush();
        turns.push_back(Turn{std::move(sender), {}});
    }
    // Closes the last turn and drops those that ended up without text. The turns are moved out, so
    // this is the last call on a collector.
    std::vector<Turn> finished() {
        flush();
        std::vector<Turn> out;
        for (auto& turn : turns)
            if (!turn.text.empty()) out.push_back(std::move(turn));
        return out;
    }
};

}  // namespace linkedin_detail

namespace lid = linkedin_detail;



const LinkedInContextProvider& LinkedInContextProvider::instance() {
    static const LinkedInContextProvider reader;
    return reader;
}

const StringSet& LinkedInContextProvider::supportedHosts() const {
    static const StringSet hosts{std::string(WebHosts::linkedIn)};
    return hosts;
}

const AppContextProvider::Overrides& LinkedInContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.caret.axOffsetExcludesNewlines = true;
        o.apply.emptyComposerPasteAtCaret = true;
        return o;
    }();
    return overrides;
}

std::string LinkedInContextProvider::formatContext(std::string_view raw) const { return std::string(raw); }

// ---- Texts

std::string LinkedInContextProvider::nameNormalized(std::string_view text) {
    // Punctuation is deleted, not replaced by a blank, so "O’Neil,  Ann" and "oneil ann" compare
    // equal. A possessive turns into a plain trailing "s", which labelContainsName allows for.
    const std::string bare = lid::namePunctuation().replacingAll(srs::withPlainSpaces(text), "");
    return Text::lowercased(srs::trimmedHorizontal(srs::collapsedWhitespace(bare)));
}

std::string LinkedInContextProvider::stripTrailingDegree(std::string_view text) {
    std::string out(text);
    // The match is taken as a byte range because erase() on a std::string counts bytes, and a
    // bullet takes several of them.
    if (auto match = lid::degreeSuffix().firstMatch(out)) out.erase(match->bytes().location, match->bytes().length);
    return std::string(srs::trimmedHorizontal(out));
}

bool LinkedInContextProvider::isRelativeTimestamp(std::string_view text) {
    const auto unit = srs::relativeTimeUnit(text);
    // A unit longer than four characters, or one holding anything but letters, rules the text out,
    // which keeps ordinary words after a number from passing as a time.
    return unit && (unit->empty() || (srs::characterCount(*unit) <= 4 && srs::allLetters(*unit)));
}

bool LinkedInContextProvider::isTimestampLine(std::string_view text) {
    // Only the part before the first bullet or middle dot is tested, so "2w • Edited" is judged as
    // "2w". Without a dot the whole line counts.
    std::size_t cut = text.size();
    for (std::string_view dot : {"\u2022", "\u00B7"})
        if (auto at = text.find(dot); at != std::string_view::npos) cut = std::min(cut, at);
    return isRelativeTimestamp(srs::trimmedHorizontal(text.substr(0, cut)));
}

bool LinkedInContextProvider::isCommentChrome(std::string_view line, std::string_view sender, bool inHeader) {
    // These lines are dropped in the header and in the body alike, so a comment line made only of
    // numbers or starting with a bullet never reaches the transcript.
    if (line.empty() || line == "\u2022" || line == "\u00B7" || line == sender || line.starts_with("\u2022") || srs::allNumbers(line))
        return true;
    // Before the timestamp, a line that begins with the sender, such as "Jane Doe • 2nd", repeats
    // the name. In the body the same opening can be real text, hence the inHeader condition.
    if (inHeader && !sender.empty()) return stripTrailingDegree(line).starts_with(sender) || isRelativeTimestamp(line);
    return false;
}

bool LinkedInContextProvider::isChrome(std::string_view line, std::string_view sender, std::optional<std::string_view> userName) {
    if (line.empty() || line == "\u2022" || line == sender || (userName && line == *userName)) return true;
    return lid::bareClockPattern().containsMatch(srs::trimmedHorizontal(line));
}

std::string LinkedInContextProvider::authorName(std::string_view actorText, std::optional<std::string_view> avatarLabel) {
    // Finds where the name ends when the link text runs on into a headline. The words are added
    // one at a time as long as the normalized prefix occurs in the avatar label: for "Jane Doe
    // Product Manager" and the label "View Jane Doe’s profile", "jane doe" is found and "jane doe
    // product" is not, leaving "Jane Doe". If not even the first word is found, the text without
    // its degree is returned.
    std::string base = stripTrailingDegree(actorText);
    if (!avatarLabel || avatarLabel->empty()) return base;
    const std::string label = nameNormalized(*avatarLabel);
    const auto words = Text::components(base, Text::CharacterSet::whitespaces, Text::EmptyPieces::omit);
    std::string kept, candidate;
    for (const auto& word : words) {
        if (!candidate.empty()) candidate += ' ';
        candidate += word;
        if (label.find(nameNormalized(candidate)) == std::string::npos) break;
        kept = candidate;
    }
    std::string_view name = kept;
    // Normalizing hides commas, so "Jane Doe," still matches the label and its comma has to come
    // off here. Whole characters are removed because a bullet spans several bytes.
    while (!name.empty()) {
        const auto last = Text::suffixGraphemes(name, 1);
        if (last != "," && last != "\u2022" && last != "\u00B7" && !srs::isSpaceCharacter(last)) break;
        name.remove_suffix(last.size());
    }
    return name.empty() ? base : std::string(name);
}

// ---- Element searches

AppContextProvider::Element LinkedInContextProvider::webArea(const Element& root) {
    return srs::firstInPreOrder(root, [](const veilo::AXSourceElement& e) { return srs::hasRole(e, "AXWebArea"); });
}

std::vector<AppContextProvider::Element> LinkedInContextProvider::articleAncestors(const Element& focused) {
    // Ancestors are visited from the nearest outward and each hit goes to the front, so the result
    // runs from the outermost article to the innermost. Callers rely on this: front() is the post,
    // back() the comment around the composer, and the size is the nesting depth.
    std::vector<Element> found;
    for (const auto& ancestor : srs::ancestors(focused, 40)) {
        if (srs::hasRole(*ancestor, "AXWebArea")) break;
        if (srs::hasSubrole(*ancestor, "AXDocumentArticle")) found.insert(found.begin(), ancestor);
    }
    return found;
}

bool LinkedInContextProvider::hasHeading(const Element& element, int maxDepth) {
    if (!element) return false;
    if (srs::hasRole(*element, "AXHeading")) return true;
    if (maxDepth > 0)
        for (const auto& child : element->children())
            if (hasHeading(child, maxDepth - 1)) return true;
    return false;
}

bool LinkedInContextProvider::containsArticle(const Element& element) {
    return srs::firstInPreOrder(element, [](const veilo::AXSourceElement& e) { return srs::hasSubrole(e, "AXDocumentArticle"); }) != nullptr;
}

AppContextProvider::Element LinkedInContextProvider::postPanel(const Element& focused) {
    // Tries three shapes in turn: the outermost article, then the list item holding the composer,
    // then the nearest ancestor with a heading at most three levels down. A null result makes
    // extractContext read the page as a message thread.
    if (!focused) return nullptr;
    if (auto articles = articleAncestors(focused); !articles.empty()) return articles.front();
    const auto chain = srs::ancestors(focused, 40);
    Element candidate;
    Element below = focused;
    for (const auto& ancestor : chain) {
        if (srs::hasRole(*ancestor, "AXWebArea")) break;
        // below is the child through which the path entered this list. Each further list
        // overwrites the candidate, so the item of the outermost list wins, which takes in the
        // whole post and not just one nested reply.
        if (lid::isList(*ancestor)) candidate = below;
        below = ancestor;
    }
    if (candidate) return candidate;
    for (const auto& ancestor : chain) {
        // Tested before the heading, so the heading of a form or dialog cannot turn a composer
        // inside it into a comment composer.
        if (srs::hasRole(*ancestor, "AXWebArea") || srs::hasSubrole(*ancestor, "AXLandmarkForm") || srs::hasSubrole(*ancestor, "AXApplicationDialog"))
            return nullptr;
        if (hasHeading(ancestor, 3)) return ancestor;
    }
    return nullptr;
}

AppContextProvider::Element LinkedInContextProvider::threadPanel(const Element& focused, const platform::Rect& input) {
    // Picks the nearest ancestor that reaches at least one input height above the input and is at
    // least three input heights tall. For an input at y 700 with height 40, its top must be at 660
    // or less and its height 120 or more, which passes over wrappers that hug the input.
    for (const auto& ancestor : srs::ancestors(focused, 40)) {
        const auto frame = srs::finiteFrame(ancestor);
        if (frame && frame->minY() <= input.minY() - input.size.height && frame->size.height >= 3 * input.size.height) return ancestor;
    }
    return nullptr;
}

AppContextProvider::Element LinkedInContextProvider::messageList(const Element& root, const platform::Rect& input) {
    Element result;
    double resultHeight = 0;
    srs::walkPreOrder(root, [&](const Element& e, int) {
        // Chooses the tallest list whose left edge lies within 60 of the input's horizontal span:
        // for an input from 400 to 800, between 340 and 860. A list further to the side is left
        // out. Lists are not entered, so nested ones never compete with their parent.
        if (!lid::isList(*e)) return srs::Walk::enter;
        const auto frame = srs::finiteFrame(e);
        if (frame && frame->minX() >= input.minX() - 60 && frame->minX() <= input.maxX() + 60) {
            if (!result || frame->size.height > resultHeight) {
                result = e;
                resultHeight = frame->size.height;
            }
        }
        return srs::Walk::skip;
    });
    return result;
}

std::optional<std::string> LinkedInContextProvider::avatarImageLabel(const Element& element) {
    const auto image = srs::firstInPreOrder(element, [](const veilo::AXSourceElement& e) {
        return srs::hasRole(e, "AXImage") && !srs::orEmpty(e.axDescription()).empty();
    });
    return image ? image->axDescription() : std::nullopt;
}

std::optional<std::string> LinkedInContextProvider::findUserName(const Element& window) {
    Element root = webArea(window);
    if (!root) root = window;
    std::optional<std::string> name;
    srs::walkPreOrder(root, [&](const Element& e, int) {
        // The user is taken from the first button that has both a static text and an image with a
        // description as direct children; the image's description is the name. Deeper descendants
        // don't count for that button.
        if (!srs::hasRole(*e, "AXButton")) return srs::Walk::enter;
        const auto children = e->children();
        const bool labelled = std::ranges::any_of(children, [](const Element& c) { return srs::hasRole(*c, "AXStaticText"); });
        if (!labelled) return srs::Walk::enter;
        for (const auto& child : children) {
            if (!srs::hasRole(*child, "AXImage")) continue;
            const std::string description(srs::trimmedAll(srs::orEmpty(child->axDescription())));
            if (!description.empty()) {
                name = description;
                return srs::Walk::stop;
            }
        }
        return srs::Walk::enter;
    });
    return name;
}

std::string LinkedInContextProvider::articleAuthor(const Element& article) {
    std::string author;
    srs::walkPreOrder(article, [&](const Element& e, int depth) {
        // The article itself has depth 0 and is entered, while nested articles are skipped.
        // Otherwise the author of a reply could be returned for a comment whose own links gave no
        // name.
        if (depth > 0 && srs::hasSubrole(*e, "AXDocumentArticle")) return srs::Walk::skip;
        if (srs::hasRole(*e, "AXLink")) {
            if (auto text = lid::liStaticText(e)) {
                std::string candidate = stripTrailingDegree(*text);
                // Timestamps can be links too, so "2w" or "(Edited) 2w" is passed over and the
                // search goes on to the next link.
                if (!candidate.empty() && !isTimestampLine(candidate) && !lid::isParenthesisedTimestamp(candidate)) {
                    author = std::move(candidate);
                    return srs::Walk::stop;
                }
            }
        }
        return srs::Walk::enter;
    });
    return author;
}

std::vector<ChatTranscript::Turn> LinkedInContextProvider::commentTurns(const Element& panel, const Element& stopAt) {
    // Selects how turns begin. With articles in the panel, each one opens a turn named by
    // articleAuthor; without them, an avatar link followed by a link with text does. In both cases
    // the texts up to the timestamp are treated as a header and kept out of the body.
    const bool articleMode = containsArticle(panel);
    lid::TurnCollector collected;
    // State of the turn being read, cleared by startTurn: an avatar seen whose name link is still
    // to come, the timestamp passed, and a checkbox met after body text.
    bool avatarPending = false, headerDone = false, afterCheckbox = false;
    std::optional<std::string> avatarLabel;
    int preamble = 0;
    auto startTurn = [&](std::string sender) {
        collected.start(std::move(sender));
        avatarPending = false;
        avatarLabel.reset();
        headerDone = false;
        preamble = 0;
        afterCheckbox = false;
    };
    srs::walkPreOrder(panel, [&](const Element& e, int) {
        // Stopping at the composer leaves just the turns above it, which is how callers learn what
        // a reply would follow. A null stopAt reads the whole panel.
        if (stopAt && srs::isSame(e, stopAt)) return srs::Walk::stop;
        if (articleMode && srs::hasSubrole(*e, "AXDocumentArticle")) {
            startTurn(articleAuthor(e));
            return srs::Walk::enter;
        }
        const auto role = e->role();
        if (!role) return srs::Walk::enter;
        if (*role == "AXButton" || *role == "AXTextArea") return srs::Walk::skip;
        if (*role == "AXCheckBox") {
            // A checkbox after collected text marks the end of the body, and later texts are
            // ignored until the next turn. One that comes before any text changes nothing.
            if (!collected.pending.empty()) afterCheckbox = true;
            return srs::Walk::skip;
        }
        if (*role == "AXLink") {
            const bool described = !srs::orEmpty(e->axDescription()).empty();
            // A link without a description is entered, so its text still lands in the comment
            // body.
            if (articleMode) return described ? srs::Walk::skip : srs::Walk::enter;
            if (WebProviderSupport::isAvatarLink(e)) {
                avatarPending = true;
                avatarLabel = avatarImageLabel(e);
                return srs::Walk::skip;
            }
            if (avatarPending) {
                if (auto text = lid::liStaticText(e)) {
                    startTurn(authorName(*text, avatarLabel));
                    return srs::Walk::skip;
                }
            }
            return described ? srs::Walk::skip : srs::Walk::enter;
        }
        if (*role == "AXImage") return srs::Walk::skip;
        if (*role == "AXStaticText") {
            // The name link has to follow its avatar with no static text between them; otherwise a
            // later link inside a body could open a false turn.
            avatarPending = false;
            if (afterCheckbox || collected.turns.empty()) return srs::Walk::skip;
            const auto value = e->stringValue();
            if (!value) return srs::Walk::skip;
            std::string text(srs::trimmedAll(*value));
            // Only the first time line closes the header. A later line reading "2w" is kept as
            // part of the comment.
            if (!headerDone && (isTimestampLine(text) || lid::isParenthesisedTimestamp(text))) {
                headerDone = true;
                return srs::Walk::skip;
            }
            if (isCommentChrome(text, collected.turns.back().sender, !headerDone)) return srs::Walk::skip;
            if (!headerDone) {
                if (articleMode) return srs::Walk::skip;
                // Without a timestamp the header must still end somewhere: two lines, such as a
                // headline, are dropped and the third starts the body. In article mode nothing is
                // kept until a timestamp has been seen.
                if (preamble <= 1) {
                    ++preamble;
                    return srs::Walk::skip;
                }
            }
            collected.pending.push_back(std::move(text));
            return srs::Walk::skip;
        }
        return srs::Walk::enter;
    });
    return collected.finished();
}

std::vector<ChatTranscript::Turn> LinkedInContextProvider::directMessageTurns(const Element& root, const platform::Rect& input,
                                                                              std::optional<std::string_view> userName) {
    // Keeps elements that start above the input and whose left edge is within 60 of its horizontal
    // span, so text from neighboring columns stays out.
    auto inBand = [&](const platform::Rect& f) {
        return f.minX() >= input.minX() - 60 && f.minX() <= input.maxX() + 60 && f.minY() < input.minY();
    };
    Element start = messageList(root, input);
    if (!start) start = root;
    lid::TurnCollector collected;
    bool avatarPending = false;
    std::optional<std::string> avatarLabel;
    srs::walkPreOrder(start, [&](const Element& e, int) {
        if (srs::hasSubrole(*e, "AXTimeGroup")) return srs::Walk::skip;
        const auto role = e->role();
        if (!role) return srs::Walk::enter;
        if (*role == "AXLink") {
            if (WebProviderSupport::isAvatarLink(e)) {
                if (const auto frame = srs::finiteFrame(e); frame && inBand(*frame)) {
                    avatarPending = true;
                    avatarLabel = avatarImageLabel(e);
                    return srs::Walk::skip;
                }
            }
            if (avatarPending) {
                if (auto text = lid::liStaticText(e)) {
                    std::string name = authorName(*text, avatarLabel);
                    if (!collected.pending.empty()) {
                        // A text seen just before the name link may already announce the new
                        // sender, as in "Jane Doe sent a message". It has to be removed before
                        // start(), which would flush it into the previous person's turn.
                        const std::string& last = collected.pending.back();
                        if (last.starts_with(name) && srs::characterCount(last) > srs::characterCount(name)) collected.pending.pop_back();
                    }
                    collected.start(std::move(name));
                    avatarPending = false;
                    avatarLabel.reset();
                    return srs::Walk::skip;
                }
            }
            return srs::orEmpty(e->axDescription()).empty() ? srs::Walk::enter : srs::Walk::skip;
        }
        if (*role == "AXImage") return srs::Walk::skip;
        if (*role == "AXStaticText") {
            avatarPending = false;
            const auto value = e->stringValue();
            const auto frame = srs::finiteFrame(e);
            // Text before the first sender has no turn to join and is dropped, as is text whose
            // position is unknown.
            if (!value || !frame || !inBand(*frame) || collected.turns.empty()) return srs::Walk::skip;
            std::string text(srs::trimmedAll(*value));
            if (!isChrome(text, collected.turns.back().sender, userName)) collected.pending.push_back(std::move(text));
            return srs::Walk::skip;
        }
        return srs::Walk::enter;
    });
    return collected.finished();
}

bool LinkedInContextProvider::isCommentComposer(const Element& element) {
    if (!element) return false;
    // A post panel is enough by itself; the English label is the fallback for a composer around
    // which no panel is found.
    if (postPanel(element)) return true;
    return Text::lowercased(srs::orEmpty(element->axDescription())).find("creating comment") != std::string::npos;
}

// ---- The interface

std::string LinkedInContextProvider::extractContext(const Element& window, const Element& focused, const platform::Rect& input) const {
    if (!focused) return {};
    const auto userName = findUserName(window);
    // This view points into userName, which therefore has to live until render() is done.
    const std::optional<std::string_view> user = userName ? std::optional<std::string_view>(*userName) : std::nullopt;
    const Element panel = postPanel(focused);
    std::vector<ChatTranscript::Turn> turns;
    if (!panel) {
        Element root = threadPanel(focused, input);
        if (!root) root = window;
        turns = directMessageTurns(root, input, user);
    } else {
        const auto articles = articleAncestors(focused);
        const auto wholePanel = commentTurns(panel, nullptr);
        std::optional<ChatTranscript::Turn> post;
        if (!wholePanel.empty()) post = wholePanel.front();
        std::optional<std::vector<ChatTranscript::Turn>> beforeComposer;
        // Walks the panel up to the composer at most once, and not at all when the composer sits
        // in an article, since the nesting depth then decides.
        auto turnsBeforeComposer = [&]() -> const std::vector<ChatTranscript::Turn>& {
            if (!beforeComposer) beforeComposer = commentTurns(panel, focused);
            return *beforeComposer;
        };
        // One enclosing article means the composer belongs to the post itself. Without articles,
        // fewer than two turns above the composer means there is no comment yet to answer. Either
        // way the post alone is the context.
        const bool topLevel = articles.size() == 1 || (articles.empty() && turnsBeforeComposer().size() < 2);
        if (topLevel) {
            if (post) turns.push_back(*post);
        } else if (articles.size() >= 2) {
            const auto inner = commentTurns(articles.back(), nullptr);
            if (post) turns.push_back(*post);
            // The innermost article's first turn is the comment being answered; it is left out
            // when it equals the post, so the same turn isn't listed twice.
            if (!inner.empty() && !(post && *post == inner.front())) turns.push_back(inner.front());
        } else {
            const std::string draft(srs::trimmedAll(srs::withPlainSpaces(srs::orEmpty(focused->stringValue()))));
            std::optional<ChatTranscript::Turn> target;
            for (auto it = wholePanel.rbegin(); it != wholePanel.rend(); ++it) {
                // A reply box may hold just the name of the person answered. If the whole draft
                // equals a sender, that sender's last turn in the panel is the target; once more
                // is typed, the equality fails and the turn right above the composer is used.
                if (!it->sender.empty() && it->sender == draft) {
                    target = *it;
                    break;
                }
            }
            if (!target && !turnsBeforeComposer().empty()) target = turnsBeforeComposer().back();
            if (post) {
                turns.push_back(*post);
                if (target) turns.push_back(*target);
            }
        }
        // If the panel gave no turns, the whole window is read instead, unless the panel already
        // was the window.
        if (turns.empty() && !srs::isSame(panel, window)) turns = commentTurns(window, nullptr);
    }
    return ChatTranscript::render(turns, user);
}

bool LinkedInContextProvider::isComposingReply(const Element& focused) const {
    if (!isCommentComposer(focused)) return false;
    // Follows the same thresholds as extractContext: two nested articles, or more than one turn
    // above the composer. A post with one comment above the composer gives two turns and counts as
    // a reply. Changing one place without the other would pair a reply with a post-only context.
    if (const auto articles = articleAncestors(focused); !articles.empty()) return articles.size() >= 2;
    const auto window = focused->window();
    if (!window) return false;
    Element panel = postPanel(focused);
    if (!panel) panel = window;
    return commentTurns(panel, focused).size() > 1;
}

std::string LinkedInContextProvider::appendReplyTarget(std::string_view context, const Element&, const Element& focused,
                                                       const platform::Rect&) const {
    if (!context.starts_with("SENDER|MESSAGE\n") || !isComposingReply(focused)) return std::string(context);
    const auto lines = Text::components(context, std::string_view("\n"), Text::EmptyPieces::omit);
    // Searches from the end for the last line with a bar, because extractContext puts the comment
    // being answered last. With "Ann|Post" and then "Bo|Nice", the added line is
    // "REPLY_TARGET|Nice", cut to 240 characters. An empty message there leaves the context as it
    // is.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const auto bar = it->find('|');
        if (bar == std::string_view::npos) continue;
        const std::string_view message = srs::trimmedHorizontal(it->substr(bar + 1));
        if (message.empty()) return std::string(context);
        return std::string(context) + "\nREPLY_TARGET|" + TranscriptSanitizer::text(srs::prefixCharacters(message, 240));
    }
    return std::string(context);
}

std::optional<bool> LinkedInContextProvider::isGroupChat(const Element&, const Element& focused, const platform::Rect&) const {
    if (isCommentComposer(focused)) return false;
    // No value leaves the question open for message threads, whereas a comment composer is firmly
    // not a group chat.
    return std::nullopt;
}

std::optional<PublicCommentSurface> LinkedInContextProvider::publicCommentSurface(const Element&, const Element& focused,
                                                                                  const platform::Rect&) const {
    if (!isCommentComposer(focused)) return std::nullopt;
    return isComposingReply(focused) ? PublicCommentSurface::reply : PublicCommentSurface::post;
}

// ---- Mentions

bool LinkedInContextProvider::labelContainsName(std::string_view label, std::string_view name) {
    // Looks for the name's words as an unbroken run in the label, whole words only. The last word
    // may carry an extra "s", because "Jane Doe’s" normalizes to "jane does". A name with blanks
    // at either end is refused, so a draft prefix ending in a space doesn't match.
    if (name != srs::trimmedHorizontal(name)) return false;
    const auto nameWords = srs::split(nameNormalized(name), " ", false);
    const auto labelWords = srs::split(nameNormalized(label), " ", false);
    if (nameWords.empty() || labelWords.size() < nameWords.size()) return false;
    for (std::size_t start = 0; start + nameWords.size() <= labelWords.size(); ++start) {
        bool all = true;
        for (std::size_t i = 0; i < nameWords.size() && all; ++i) {
            const std::string& word = labelWords[start + i];
            all = word == nameWords[i] || (i + 1 == nameWords.size() && word == nameWords[i] + "s");
        }
        if (all) return true;
    }
    return false;
}

bool LinkedInContextProvider::avatarLabelContains(std::string_view name, const Element& root) {
    return srs::firstInPreOrder(root, [&](const veilo::AXSourceElement& e) {
               const auto description = e.axDescription();
               return srs::hasRole(e, "AXImage") && description && labelContainsName(*description, name);
           }) != nullptr;
}

bool LinkedInContextProvider::authorNameLabelContains(std::string_view name, const Element& root) {
    const bool oneWord = srs::split(name, " ", false).size() == 1;
    bool found = false;
    srs::walkPreOrder(root, [&](const Element& e, int) {
        const bool heading = srs::hasRole(*e, "AXHeading");
        if (!heading && !srs::hasRole(*e, "AXLink")) return srs::Walk::enter;
        std::string label;
        if (auto title = e->title()) label = *title;
        else if (auto value = e->stringValue()) label = *value;
        else label = lid::liStaticText(e).value_or("");
        if (label.empty() || !labelContainsName(label, name)) return srs::Walk::enter;
        // A single word is weak evidence, so in a link it must be the entire label apart from the
        // degree: "Jane" matches the link "Jane • 2nd" but not "Jane Doe". Headings and longer
        // names need only be contained.
        if (heading || !oneWord || nameNormalized(stripTrailingDegree(label)) == nameNormalized(name)) {
            found = true;
            return srs::Walk::stop;
        }
        return srs::Walk::enter;
    });
    return found;
}

bool LinkedInContextProvider::draftIsAutoMention(std::string_view draft, const Element& focused) const {
    const std::string plain = srs::withPlainSpaces(draft);
    const std::string_view text = srs::trimmedAll(plain);
    // The cheap limits on length, word count and punctuation come first, so ordinary drafts are
    // turned away before the tree is searched.
    if (text.empty() || srs::characterCount(text) > 80 || srs::split(text, " ", false).size() > 8 || lid::holdsMentionBreaker(text)) return false;
    if (!focused || !focused->window() || !isCommentComposer(focused)) return false;
    Element root = postPanel(focused);
    if (!root) root = focused->window();
    return avatarLabelContains(text, root) || authorNameLabelContains(text, root);
}

std::optional<std::string> LinkedInContextProvider::autoMentionPrefix(std::string_view draft, const Element& focused) const {
    const std::string plain = srs::withPlainSpaces(draft);
    // The result is cut from this copy, with plain spaces and no leading ones, so it need not
    // equal the start of the draft byte for byte.
    std::string_view rest = plain;
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.empty() || !focused || !focused->window() || !isCommentComposer(focused)) return std::nullopt;
    Element root = postPanel(focused);
    if (!root) root = focused->window();
    const auto words = srs::split(rest, " ", true);
    std::optional<std::string> best;
    std::string candidate;
    for (std::size_t i = 0; i < words.size() && i < 8; ++i) {
        if (i > 0) candidate += ' ';
        candidate += words[i];
        if (srs::characterCount(candidate) > 80 || lid::holdsMentionBreaker(candidate)) break;
        // Keeps the longest match: for "Jane Doe thanks", "Jane Doe" is stored and the next word
        // ends the loop. A miss before the first match doesn't end it, because "Jane" alone can
        // fail the one-word rule for links where "Jane Doe" passes.
        if (avatarLabelContains(candidate, root) || authorNameLabelContains(candidate, root)) best = candidate;
        else if (best) break;
    }
    return best;
}

}  // namespace marlow::context
