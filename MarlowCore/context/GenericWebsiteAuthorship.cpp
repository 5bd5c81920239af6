/*
 * Judges who wrote the newest post or chat turn near a field by matching the page against a
 * per-host memory of sent texts and account handles. `decide` tries a chat transcript, then the
 * nearest authored post, then the last two chat lines, and the first reader that finds something
 * settles the answer. Matches on own text depend on `rememberOwnText` having run earlier for the
 * same host. Both maps are keyed by lower-cased host and guarded by `mutex_`, while the static
 * page readers touch no shared state and run without the lock.
 */
#include "MarlowCore/context/GenericWebsiteAuthorship.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>

#include "MarlowCore/SharedInstance.hpp"
#include "MarlowCore/context/GenericWebsiteChatTranscript.hpp"
#include "MarlowCore/context/WebProviderSupport.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/foundation/URL.hpp"

namespace marlow::context {

namespace {

namespace Text = platform::Text;
using platform::Rect;
using WebProviderSupport::finiteFrame;

SharedInstance<GenericWebsiteAuthorship> sharedAuthorship("GenericWebsiteAuthorship::shared");

std::string hostKeyOf(std::string_view host) { return Text::lowercased(host); }

bool isCandidateRole(const std::optional<std::string>& role) {
    return role == "AXGroup" || role == "AXArticle" || role == "AXListItem";
}

// Edges are inclusive, so a field flush with its container's border still counts as inside.
bool contains(const Rect& outer, const Rect& inner) {
    return inner.minX() >= outer.minX() && inner.maxX() <= outer.maxX() && inner.minY() >= outer.minY() && inner.maxY() <= outer.maxY();
}

}  // namespace

GenericWebsiteAuthorship& GenericWebsiteAuthorship::shared() { return sharedAuthorship.get(); }

void GenericWebsiteAuthorship::install(std::shared_ptr<GenericWebsiteAuthorship> instance) { sharedAuthorship.install(std::move(instance)); }

// An empty function is replaced by the system clock. The same clock stamps entries and computes
// their expiry, so the two stay comparable.
GenericWebsiteAuthorship::GenericWebsiteAuthorship(Now now)
    : now_(now ? std::move(now) : Now([] { return std::chrono::system_clock::now(); })) {}

// Remembered texts, page texts and the context must all pass through here before they are
// compared: "Café  OK" and "cafe ok" match only in this form.
std::string GenericWebsiteAuthorship::normalize(std::string_view text) {
    const std::string folded = Text::folded(text, Text::CompareOptions::caseInsensitive | Text::CompareOptions::diacriticInsensitive);
    return GenericWebsiteChatTranscript::clean(folded);
}

// The caller must hold `mutex_`. The comparison is strict, so an entry exactly 900 s old survives.
// Only this host is touched; entries of other hosts stay until their own key is pruned.
void GenericWebsiteAuthorship::pruneLocked(const std::string& hostKey) {
    const auto cutoff = now_() - std::chrono::duration_cast<platform::WallTime::duration>(std::chrono::duration<double>(lifetimeSeconds));
    if (auto it = accounts_.find(hostKey); it != accounts_.end() && it->second.seenAt < cutoff) accounts_.erase(it);
    if (auto it = ownTexts_.find(hostKey); it != ownTexts_.end()) {
        std::erase_if(it->second, [&](const SentText& t) { return t.sentAt < cutoff; });
        if (it->second.empty()) ownTexts_.erase(it);
    }
}

void GenericWebsiteAuthorship::prune(std::string_view hostKey) {
    std::lock_guard lock(mutex_);
    pruneLocked(std::string(hostKey));
}

// Length is counted after normalising, so " ok " counts as 2 and is dropped. A repeated text is
// stored again with its own time and takes another slot.
void GenericWebsiteAuthorship::rememberOwnText(std::string_view text, std::optional<std::string_view> host) {
    if (!host) return;
    const std::string key = hostKeyOf(*host);
    if (key.empty()) return;
    std::string normalized = normalize(text);
    if (Text::graphemeCount(normalized) < 3) return;
    std::lock_guard lock(mutex_);
    // Prune before taking the reference below, because pruning can erase this host's list and
    // would leave the reference dangling.
    pruneLocked(key);
    auto& list = ownTexts_[key];
    list.push_back({std::move(normalized), now_()});
    // New texts go to the back, so trimming the front drops the oldest: with 21 entries, the first
    // one goes.
    if (list.size() > maxOwnTexts) list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - maxOwnTexts));
}

std::vector<std::string> GenericWebsiteAuthorship::recentOwnTexts(std::optional<std::string_view> host) {
    if (!host) return {};
    const std::string key = hostKeyOf(*host);
    std::lock_guard lock(mutex_);
    pruneLocked(key);
    std::vector<std::string> out;
    if (auto it = ownTexts_.find(key); it != ownTexts_.end())
        for (const auto& t : it->second) out.push_back(t.text);
    return out;
}

// `hostKey` must already be lower-cased. This takes the non-recursive `mutex_` itself, so it must
// not be called with the lock held.
bool GenericWebsiteAuthorship::isRecentOwnText(std::string_view text, std::string_view hostKey) const {
    const std::string normalized = normalize(text);
    std::lock_guard lock(mutex_);
    auto it = ownTexts_.find(std::string(hostKey));
    if (it == ownTexts_.end()) return false;
    for (const auto& stored : it->second) {
        if (stored.text == normalized) return true;
        // Containment works one way: the page text may wrap the sent one, as "me: see you at noon"
        // wraps "see you at noon" (15 characters). The minimum of 12 keeps a short text such as
        // "thanks" from matching inside someone else's sentence.
        if (Text::graphemeCount(stored.text) >= 12 && normalized.find(stored.text) != std::string::npos) return true;
    }
    return false;
}

GenericWebsiteAuthor GenericWebsiteAuthorship::decide(const Element& focused, std::string_view context, std::optional<std::string_view> host) {
    if (!host) return GenericWebsiteAuthor::unknown;
    const std::string key = hostKeyOf(*host);
    if (key.empty()) return GenericWebsiteAuthor::unknown;
    // `isRecentOwnText` does not check age, so expired texts have to go before the first lookup.
    prune(key);
    auto own = [&](std::string_view text) { return isRecentOwnText(text, key); };

    if (const auto transcript = GenericWebsiteChatTranscript::read(focused)) {
        const auto& turns = transcript->turns;
        // `back()` needs at least one turn in any transcript that `read` returns.
        const auto& last = turns.back();
        if (own(last.body)) return GenericWebsiteAuthor::user;
        // The newest turn known to be the user's shows which side is theirs. If it sits on the
        // left and the last turn is also on the left, the answer is user; if the last is on the
        // right, other. With no known turn, the right side is taken as the user's.
        for (auto it = turns.rbegin(); it != turns.rend(); ++it)
            if (own(it->body)) return it->isRight == last.isRight ? GenericWebsiteAuthor::user : GenericWebsiteAuthor::other;
        return last.isRight ? GenericWebsiteAuthor::user : GenericWebsiteAuthor::other;
    }

    const Element area = webArea(focused);
    if (!area) return GenericWebsiteAuthor::unknown;
    const auto shownHandle = accountHandle(area);
    // Stored before the post is examined, so the author check below uses the handle on this page.
    // If none is shown, a handle remembered from an earlier page of the host still serves.
    if (shownHandle) {
        std::lock_guard lock(mutex_);
        accounts_[key] = Account{*shownHandle, now_()};
    }
    if (const auto post = nearestAuthoredPost(focused, area, context, key)) {
        if (own(post->body)) return GenericWebsiteAuthor::user;
        {
            std::lock_guard lock(mutex_);
            if (auto it = accounts_.find(key); it != accounts_.end() && it->second.handle == post->author) return GenericWebsiteAuthor::user;
        }
        // A differing author means other only when this page shows the account handle. A mismatch
        // with a merely remembered handle stays unknown, and the chat lines are not tried.
        return shownHandle ? GenericWebsiteAuthor::other : GenericWebsiteAuthor::unknown;
    }
    if (const auto chat = nearestChatTurn(focused, context)) {
        if (own(chat->latest)) return GenericWebsiteAuthor::user;
        // `nearestChatTurn` returns only lines that start well apart horizontally, so a previous
        // line by the user puts the latest on the other side. Without a text match, only the
        // right-to-left layout gives an answer.
        if (own(chat->previous)) return GenericWebsiteAuthor::other;
        if (chat->rightToLeft) return GenericWebsiteAuthor::other;
        return GenericWebsiteAuthor::unknown;
    }
    return GenericWebsiteAuthor::unknown;
}

GenericWebsiteAuthorship::Element GenericWebsiteAuthorship::webArea(const Element& above) {
    for (Element e = above; e; e = e->parent())
        if (e->role() == "AXWebArea") return e;
    return nullptr;
}

// Breadth-first, with `out` serving as both result and queue. The element itself comes first and
// counts towards the limit: limit 3 on a root with children a, b, c gives root, a, b. The loop
// goes by index because appending can reallocate the vector.
std::vector<GenericWebsiteAuthorship::Element> GenericWebsiteAuthorship::descendants(const Element& element, std::size_t limit) {
    std::vector<Element> out;
    if (!element || limit == 0) return out;
    out.push_back(element);
    for (std::size_t i = 0; i < out.size() && out.size() < limit; ++i)
        for (auto& child : out[i]->children()) {
            if (!child) continue;
            out.push_back(std::move(child));
            if (out.size() >= limit) break;
        }
    return out;
}

// The whole label must be the handle: "@Ann_1" gives "ann_1", while "@ann lee" fails on the space
// and a lone "@" on its length.
std::optional<std::string> GenericWebsiteAuthorship::handle(const std::optional<std::string>& label) {
    if (!label) return std::nullopt;
    const std::string_view trimmed = Text::trimmed(*label);
    if (!trimmed.starts_with('@') || trimmed.size() < 2) return std::nullopt;
    const std::string_view rest = trimmed.substr(1);
    for (auto c : Text::graphemes(rest))
        if (!(Text::isLetter(c) || Text::isNumber(c) || c == "_" || c == ".")) return std::nullopt;
    return Text::lowercased(rest);
}

std::optional<std::string> GenericWebsiteAuthorship::accountHandle(const Element& webArea) {
    auto isAccountElement = [](const veilo::AXSourceElement& e) {
        std::string id = Text::lowercased(e.identifier().value_or(""));
        const std::string dom = Text::lowercased(e.domIdentifier().value_or(""));
        // Matches the complete identifier, so a longer one that merely contains "account-menu"
        // does not count.
        auto named = [](std::string_view v) { return v == "current-user-profile" || v == "account-menu" || v == "profile-menu"; };
        return named(id) || named(dom);
    };
    for (const auto& element : descendants(webArea, 200)) {
        if (!isAccountElement(*element)) continue;
        if (auto h = handle(element->stringValue())) return h;
        if (auto h = handle(element->title())) return h;
        // A marked element may carry the handle deeper down. If its first 20 nodes hold none, the
        // search moves on to the next marked element.
        for (const auto& inner : descendants(element, 20)) {
            if (auto h = handle(inner->stringValue())) return h;
            if (auto h = handle(inner->title())) return h;
        }
    }
    return std::nullopt;
}

// Scans the page's first 200 nodes for containers above or below the field that hold exactly one
// author link and whose text occurs in the context, and keeps the closest.
std::optional<GenericWebsiteAuthorship::Post> GenericWebsiteAuthorship::nearestAuthoredPost(const Element& focused, const Element& webArea,
                                                                                            std::string_view context, std::string_view hostKey) {
    if (!focused) return std::nullopt;
    const auto input = finiteFrame(*focused);
    if (!input) return std::nullopt;
    const std::string normalizedContext = normalize(context);
    std::optional<Post> kept;
    double keptDistance = 0;
    for (const auto& candidate : descendants(webArea, 200)) {
        if (!isCandidateRole(candidate->role())) continue;
        const auto frame = finiteFrame(*candidate);
        if (!frame) continue;
        double distance;
        // Up to 8 units of overlap are tolerated: with the field's top at 100, a post ending at
        // 105 passes, and its distance of -5 is clamped to 0 below. A container reaching well past
        // the field on both sides fits neither branch and is skipped.
        if (frame->maxY() <= input->minY() + 8) distance = input->minY() - frame->maxY();
        else if (frame->minY() >= input->maxY() - 8) distance = frame->minY() - input->maxY();
        else continue;
        distance = std::max(distance, 0.0);

        const auto inside = descendants(candidate, 80);
        std::vector<std::string> authors;
        std::vector<std::string> texts;
        for (const auto& e : inside) {
            const auto role = e->role();
            if (role == "AXLink") {
                auto label = e->title();
                if (!label) label = e->stringValue();
                const auto h = handle(label);
                const auto url = e->linkURL() ? platform::URL::parse(*e->linkURL()) : std::nullopt;
                if (h && url && Text::lowercased(url->host()) == hostKey) {
                    // The last non-empty path segment must equal the label's handle, so "@Ann"
                    // linking to "/users/Ann/" on this host counts as an author link.
                    std::string_view last;
                    for (auto segment : Text::components(url->path(), std::string_view("/")))
                        if (!segment.empty()) last = segment;
                    if (!last.empty() && Text::lowercased(last) == *h) authors.push_back(*h);
                }
            } else if (role == "AXStaticText") {
                if (auto value = e->stringValue()) texts.push_back(*value);
            }
        }
        // Links are counted, not distinct names, so two links to the same author also rule the
        // container out.
        if (authors.size() != 1) continue;
        std::string body = Text::joined(texts, " ");
        const std::string normalizedBody = normalize(body);
        // The joined text follows breadth-first order and must appear in the context as one
        // unbroken run, which ties the post to what was extracted.
        if (Text::graphemeCount(normalizedBody) < 12 || normalizedContext.find(normalizedBody) == std::string::npos) continue;
        // On equal distance the earlier candidate stays, which is the one nearer the top of the
        // tree.
        if (!kept || distance < keptDistance) {
            kept = Post{authors.front(), std::move(body)};
            keptDistance = distance;
        }
    }
    return kept;
}

std::optional<GenericWebsiteAuthorship::ChatTurn> GenericWebsiteAuthorship::nearestChatTurn(const Element& focused, std::string_view context) {
    if (!focused) return std::nullopt;
    const auto input = finiteFrame(*focused);
    if (!input) return std::nullopt;
    const std::string normalizedContext = normalize(context);
    Element ancestor = focused->parent();
    // Each failed test moves on to the next ancestor, and the first group to pass them all wins.
    // Ancestors of other roles also use up hops.
    for (int hops = 0; ancestor && hops < 16; ++hops, ancestor = ancestor->parent()) {
        if (ancestor->role() != "AXGroup") continue;
        const auto frame = finiteFrame(*ancestor);
        if (!frame || frame->size.width < 200 || frame->size.width > 650 || frame->size.height < 150 || frame->size.height > 1000 ||
            !contains(*frame, *input))
            continue;
        struct Line {
            std::string text;
            std::string normalized;
            Rect frame;
        };
        std::vector<Line> lines;
        for (const auto& e : descendants(ancestor, 160)) {
            if (e->role() != "AXStaticText") continue;
            auto value = e->stringValue();
            auto lineFrame = finiteFrame(*e);
            if (!value || !lineFrame || lineFrame->maxY() > input->minY()) continue;
            std::string normalized = normalize(*value);
            if (Text::graphemeCount(normalized) < 3 || normalizedContext.find(normalized) == std::string::npos) continue;
            lines.push_back({*value, std::move(normalized), *lineFrame});
        }
        // Tree order need not be screen order, and the last two entries are read as the lowest
        // lines. Equal tops keep their tree order.
        std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.frame.minY() < b.frame.minY(); });
        if (lines.size() < 2) continue;
        const Line& previous = lines[lines.size() - 2];
        const Line& latest = lines.back();
        const double width = frame->size.width;
        if (!(previous.frame.maxY() < latest.frame.minY())) continue;
        // In a group 400 wide, the two lines must start at least 100 apart.
        if (std::abs(previous.frame.minX() - latest.frame.minX()) < 0.25 * width) continue;
        // The latest line must also close the context, so a group whose lowest line is something
        // else is passed over.
        if (!normalizedContext.ends_with(latest.normalized)) continue;
        // For a group 400 wide starting at 0, the previous line must start at 260 or beyond and
        // the latest at 80 or before, with at least 140 between them.
        const bool rightToLeft = previous.frame.minX() >= frame->minX() + 0.65 * width && latest.frame.minX() <= frame->minX() + 0.2 * width &&
                                 previous.frame.minX() - latest.frame.minX() >= 0.35 * width;
        return ChatTurn{previous.text, latest.text, rightToLeft};
    }
    return std::nullopt;
}

// Returns a copy made under the lock, so the caller can read it while other threads update the
// map.
GenericWebsiteAuthorship::Accounts GenericWebsiteAuthorship::accounts() const {
    std::lock_guard lock(mutex_);
    return accounts_;
}

// Replaces the whole map. Keys must already be lower-cased, or lookups will miss them.
void GenericWebsiteAuthorship::setAccounts(Accounts accounts) {
    std::lock_guard lock(mutex_);
    accounts_ = std::move(accounts);
}

GenericWebsiteAuthorship::OwnTexts GenericWebsiteAuthorship::ownTexts() const {
    std::lock_guard lock(mutex_);
    return ownTexts_;
}

// Texts must be normalised and each list ordered oldest first, because matching compares them as
// stored and trimming removes from the front.
void GenericWebsiteAuthorship::setOwnTexts(OwnTexts ownTexts) {
    std::lock_guard lock(mutex_);
    ownTexts_ = std::move(ownTexts);
}

}  // namespace marlow::context
