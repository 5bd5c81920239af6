/*
 * Serves Slack pages in a browser by passing extraction to the desktop reader and working out the
 * group answer here. That answer comes first from the open conversation's identifier, which the
 * desktop reader looks up. Without one, a walk of the window's tree looks for a button showing "#"
 * in a band measured down from the top of the web page, not the window, so the browser's own bars
 * do not use the band up.
 */
#include "MarlowCore/context/SlackWebContextProvider.hpp"

#include "MarlowCore/context/ChatReaderSupport.hpp"
#include "MarlowCore/context/SlackContextProvider.hpp"
#include "MarlowCore/context/WebHosts.hpp"
#include "platform/foundation/Log.hpp"

namespace marlow::context {

namespace ChatSupport = ChatReaderSupport;

namespace {

// Only the answer and how it was found: it writes in every environment.
const platform::Log& slackWebLog() {
    static const platform::Log instance("slackweb-ctx");
    return instance;
}

// Depth-first search in tree order that covers levels 0 to 29. A web area without a finite frame
// does not end the search: its children are tried next.
std::optional<double> slackWebAreaTop(const AppContextProvider::Element& element, int depth) {
    if (depth >= 30) return std::nullopt;
    if (element->role() == "AXWebArea")
        if (const auto frame = ChatSupport::finiteFrame(*element)) return frame->minY();
    for (const auto& child : element->children())
        if (auto top = slackWebAreaTop(child, depth + 1)) return top;
    return std::nullopt;
}

bool slackWebSigilWalk(const AppContextProvider::Element& element, double bandEnd, int depth) {
    if (depth > 119) return false;
    // An element that starts below the band is cut off with its whole subtree, which keeps message
    // text out of the search. One without a finite frame is still entered, since its children may
    // have frames.
    if (const auto frame = ChatSupport::finiteFrame(*element); frame && frame->minY() > bandEnd) return false;
    const auto role = element->role();
    // A button answers for its own subtree, so its children are not visited. A false here ends
    // this branch alone, and the caller goes on with the siblings.
    if (role == "AXButton" || role == "AXPopUpButton") {
        if (const auto description = element->axDescription(); description && description->find('#') != std::string::npos) return true;
        const auto title = element->title();
        return title && title->find('#') != std::string::npos;
    }
    for (const auto& child : element->children())
        if (slackWebSigilWalk(child, bandEnd, depth + 1)) return true;
    return false;
}

}  // namespace

const SlackWebContextProvider& SlackWebContextProvider::instance() {
    static const SlackWebContextProvider reader;
    return reader;
}

const StringSet& SlackWebContextProvider::supportedHosts() const {
    static const StringSet hosts{std::string(WebHosts::slackWeb)};
    return hosts;
}

const AppContextProvider::Overrides& SlackWebContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.caret.tolerateLagTail = true;
        o.caret.axValueSplitsInlineEmoji = true;
        o.caret.axOffsetExcludesNewlines = true;
        o.draftReconcile.normalizeForTypedAhead = true;
        o.apply.richReplaceViaClipboardDelta = true;
        o.apply.spanSelectOffsetExcludesNewlines = true;
        o.apply.moveToParagraphEndBeforeDelete = false;
        return o;
    }();
    return overrides;
}

std::string SlackWebContextProvider::extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const {
    return SlackContextProvider::instance().extractContext(window, focused, inputFrame);
}

// The text passes through unchanged, so callers get exactly what the desktop extraction returned.
std::string SlackWebContextProvider::formatContext(std::string_view raw) const { return std::string(raw); }

double SlackWebContextProvider::pageTop(const Element& window) {
    if (!window) return 0;
    if (const auto top = slackWebAreaTop(window, 0)) return *top;
    // Reached when no web area with a finite frame was found. The band then starts at the window's
    // own top edge.
    if (const auto frame = ChatSupport::finiteFrame(*window)) return frame->minY();
    return 0;
}

bool SlackWebContextProvider::headerCarriesChannelSigil(const Element& window) {
    if (!window) return false;
    // With a page top of 80 the band ends at 230: a button starting at 230 is still examined, one
    // at 231 is not.
    return slackWebSigilWalk(window, pageTop(window) + 150, 0);
}

// This override gives a definite answer in both branches and does not return nullopt. An empty
// identifier is treated like a missing one.
std::optional<bool> SlackWebContextProvider::isGroupChat(const Element& window, const Element& focused, const platform::Rect&) const {
    if (const auto id = SlackContextProvider::openConversationID(window, focused); id && !id->empty()) {
        // Identifiers begin with "C", "D" or "G", and "D" alone marks a direct conversation, so
        // the other two count as groups.
        const bool group = !id->starts_with("D");
        slackWebLog().log("SlackWeb isGroup=%{bool}d (conversation id)", group);
        return group;
    }
    const bool group = headerCarriesChannelSigil(window);
    slackWebLog().log("SlackWeb isGroup=%{bool}d (header sigil)", group);
    return group;
}

}  // namespace marlow::context
