#pragma once
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "MarlowCore/profiles/AppBehaviorProfile.hpp"
#include "Veilo/AXSourceElement.hpp"
#include "platform/desktop/Geometry.hpp"

namespace marlow::context {

// The public surface a composer writes on: the post itself, or a comment under it.
enum class PublicCommentSurface { post, reply };

// "post" or "reply"; any other text (other case included) is no surface.
std::optional<PublicCommentSurface> publicCommentSurface(std::string_view rawValue);
std::string_view rawValue(PublicCommentSurface surface);

using StringSet = std::set<std::string, std::less<>>;

// The interface of every context reader. A reader is a stateless final class with one constant
// instance: its answers depend only on the arguments and its constant tables. Callers never pick a
// reader themselves; they ask the registry for the reader of a bundle identifier, web host and
// window title. Every requirement but `extractContext` and `formatContext` has a default.
class AppContextProvider {
public:
    using Overrides = profiles::AppBehaviorProfile::Overrides;
    using Element = veilo::AXSourceElementPtr;

    virtual ~AppContextProvider() = default;
    AppContextProvider(const AppContextProvider&) = delete;
    AppContextProvider& operator=(const AppContextProvider&) = delete;

    // The reader's type name, for logs ("SlackContextProvider").
    std::string_view name() const { return name_; }

    // Exact, case-sensitive bundle identifiers of the applications served.
    virtual const StringSet& supportedBundleIDs() const;
    // Web hosts served, in lower case; a host matches when equal or under one ("a.b.notion.so").
    virtual const StringSet& supportedHosts() const;
    // The shortest first host label that a window title is searched for.
    virtual std::size_t minTitleMatchLabelLength() const { return 3; }
    // The reader's layer of the application's behaviour profile (every field unset by default).
    virtual const Overrides& behaviorOverrides() const;
    // The context is the focused document itself.
    virtual bool formatsDocumentBody() const { return false; }
    // An empty draft must be confirmed by the composer's own subtree.
    virtual bool requiresConfirmedEmptyDraft() const { return false; }
    // The reader's extraction is authoritative: short results are used, an empty one ends the read.
    virtual bool selfSufficientColumnExtraction() const { return false; }
    // The reader tells who wrote each line of its answer (the readers of chats, mail and social
    // sites). A reader of documents or pages hands on text that names nobody: the window-text
    // ladder then treats its answer like text no reader read, so no line of it reads as a marker.
    virtual bool decidesSpeakers() const { return false; }
    // The reader learns the window from its accessibility tree alone (no screen capture, no state
    // of its own), so a live read may run over a snapshot of the window in one batch of the guard.
    virtual bool readsTreeOnly() const { return true; }
    // False without an identifier, else exact membership in `supportedBundleIDs`.
    virtual bool supports(std::optional<std::string_view> bundleID) const;

    // The raw context around the focused field (a pipe transcript or raw text), or "".
    virtual std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const = 0;
    // Raw text to the context the engine receives.
    virtual std::string formatContext(std::string_view raw) const = 0;
    // The document-mode counterpart of `formatContext`; by default `formatContext` of the body.
    virtual std::string formatDocumentBody(std::string_view body, const Element& window, const Element& focused) const;
    // The context with the message being answered appended as a "REPLY_TARGET|" line, or unchanged.
    virtual std::string appendReplyTarget(std::string_view context, const Element& window, const Element& focused,
                                          const platform::Rect& inputFrame) const;
    virtual bool isComposingReply(const Element& focused) const;
    virtual bool suppressesProactive(const Element& focused, std::optional<std::string_view> body) const;
    // Whether non-blank text stands above quoted history in the field; none when unknown.
    virtual std::optional<bool> hasDraftAboveHistory(std::string_view fieldText) const;
    // The draft is only a mention the site inserted by itself.
    virtual bool draftIsAutoMention(std::string_view draft, const Element& focused) const;
    virtual std::optional<std::string> autoMentionPrefix(std::string_view draft, const Element& focused) const;
    virtual std::optional<bool> isGroupChat(const Element& window, const Element& focused, const platform::Rect& inputFrame) const;
    virtual std::optional<PublicCommentSurface> publicCommentSurface(const Element& window, const Element& focused,
                                                                     const platform::Rect& inputFrame) const;
    // The signed-in user's handle as the page shows it.
    virtual std::optional<std::string> signedInHandle(const Element& window, const Element& focused) const;

    // Whether the reader serves the host (lower-cased first); the empty host matches nothing.
    bool matchesHost(std::string_view host) const;
    // Whether the window title (lower-cased) contains the first label of one of the reader's hosts
    // that has at least `minTitleMatchLabelLength` characters.
    bool matchesBrowserTitle(std::string_view title) const;

    // The same two tests for text the caller has lower-cased already (the registry's hot path).
    bool matchesLoweredHost(std::string_view loweredHost) const;
    bool matchesLoweredTitle(std::string_view loweredTitle) const;

protected:
    explicit AppContextProvider(std::string_view name) : name_(name) {}

    // Shared helpers for readers' constant tables.
    static const StringSet& emptySet();
    static const Overrides& noOverrides();

private:
    std::string_view name_;
};

// The shared host test: `loweredHost` equals `entry` or ends with "." followed by it.
bool hostMatches(std::string_view loweredHost, std::string_view entry);

// Lower-cases a host or title (ASCII fast path; other text through the text module).
std::string loweredForMatching(std::string_view text);

}  // namespace marlow::context
