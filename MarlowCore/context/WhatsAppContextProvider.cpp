/*
 * Finds WhatsApp's message bubbles in the window's accessibility tree and turns them into a
 * transcript. extractContext gathers the descriptions above the compose field, orders them from
 * top to bottom and parses them into turns, dropping those that give no message. isGroupChat makes
 * its own walk over the bubble cells and judges the chat by the wording of their descriptions.
 * Both walks are bounded in depth, and no chat content is kept between calls.
 */
#include "MarlowCore/context/WhatsAppContextProvider.hpp"

#include "MarlowCore/context/ChatTranscript.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context {

namespace Text = platform::Text;
namespace ChatSupport = ChatReaderSupport;

namespace {

// Fixed words and flags only: it writes in every environment.
const platform::Log& whatsAppLog() {
    static const platform::Log instance("whatsapp-ctx");
    return instance;
}

constexpr std::string_view whatsAppBubbleCell = "WAMessageBubbleTableViewCell";

// One group bubble settles the answer and ends the walk; a one-to-one bubble is only noted, since
// a later bubble may still show a group. The flags are set but not cleared here, so the caller
// must start them as false.
void whatsAppScanChatKind(const AppContextProvider::Element& element, bool& foundGroup, bool& foundOneToOne, int depth) {
    if (foundGroup || depth > 119) return;
    if (element->identifier() == whatsAppBubbleCell) {
        if (const auto description = element->axDescription()) {
            const auto kind = WhatsAppContextProvider::messageChatKind(*description);
            if (kind == WhatsAppContextProvider::ChatKind::group) {
                foundGroup = true;
                return;
            }
            if (kind == WhatsAppContextProvider::ChatKind::oneToOne) foundOneToOne = true;
        }
    }
    for (const auto& child : element->children()) {
        whatsAppScanChatKind(child, foundGroup, foundOneToOne, depth + 1);
        if (foundGroup) return;
    }
}

}  // namespace

const WhatsAppContextProvider& WhatsAppContextProvider::instance() {
    static const WhatsAppContextProvider reader;
    return reader;
}

const StringSet& WhatsAppContextProvider::supportedBundleIDs() const {
    static const StringSet ids{"net.whatsapp.WhatsApp", "net.whatsapp.WhatsAppSMB"};
    return ids;
}

const AppContextProvider::Overrides& WhatsAppContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.visibility.latestMessagePolicy = profiles::LatestMessageVisibilityPolicy::jumpButtonOrVisibleRows;
        o.apply.correctionWritePreference = profiles::CorrectionWritePreference::ranged;
        return o;
    }();
    return overrides;
}

void WhatsAppContextProvider::collectDescriptions(const Element& element, std::vector<BubbleCandidate>& out, const platform::Rect& inputFrame,
                                                  const Element& skip, int depth) {
    if (!element || depth > 119 || ChatSupport::isSame(element, skip)) return;
    const auto role = element->role();
    if (ChatSupport::isOneOf(role, {"AXScrollBar", "AXMenuBar", "AXToolbar", "AXMenu", "AXPopover", "AXSheet", "AXDialog"})) return;
    if (const auto frame = ChatSupport::finiteFrame(*element)) {
        // An element outside the compose field's width, or starting level with or below its top,
        // is dropped with its subtree. With a field from x 300 to 900, a list ending at 290 is
        // left out. An element without a finite frame is not judged here, and its children can
        // still be visited.
        if (frame->minX() > inputFrame.maxX() || frame->maxX() < inputFrame.minX() || frame->minY() >= inputFrame.minY()) return;
        if (role == "AXStaticText") {
            auto description = element->axDescription();
            if (description && !description->empty()) out.push_back({frame->minY(), std::move(*description)});
            return;
        }
    }
    if (role == "AXButton" || role == "AXImage") return;
    for (const auto& child : element->children()) collectDescriptions(child, out, inputFrame, skip, depth + 1);
}

std::string WhatsAppContextProvider::extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const {
    std::vector<BubbleCandidate> candidates;
    collectDescriptions(window, candidates, inputFrame, focused, 0);
    // The transcript needs screen order, which the tree walk does not promise.
    ChatSupport::sortByTop(candidates);
    std::vector<ChatTranscript::Turn> turns;
    for (const auto& candidate : candidates) {
        auto message = parseDescription(candidate.desc);
        if (!message) continue;
        turns.push_back(message->isUser ? ChatTranscript::Turn::user(std::move(message->content))
                                        : ChatTranscript::Turn{std::move(message->sender), std::move(message->content)});
    }
    return ChatTranscript::render(turns);
}

// Direction marks are removed first, as they could keep a pattern from matching at the start of a
// field. A message-from pattern counts only in the first field, the label, while a received-from
// pattern may stand in any field.
WhatsAppContextProvider::ChatKind WhatsAppContextProvider::messageChatKind(std::string_view description) {
    std::string cleaned;
    for (char32_t c : Text::scalars(description))
        if (!bidiMarks().contains(c)) cleaned += Text::toUTF8(c);
    std::vector<std::string> parts;
    for (auto part : Text::components(cleaned, ",")) parts.emplace_back(ChatSupport::trimmedSpaces(part));
    if (!parts.empty() && matchesLocale(parts.front(), messageFromPatterns())) return ChatKind::group;
    for (const auto& part : parts)
        if (matchesLocale(part, receivedFromPatterns())) return ChatKind::oneToOne;
    return ChatKind::unknown;
}

std::optional<bool> WhatsAppContextProvider::isGroupChat(const Element& window, const Element&, const platform::Rect&) const {
    bool foundGroup = false;
    bool foundOneToOne = false;
    if (window) whatsAppScanChatKind(window, foundGroup, foundOneToOne, 0);
    // When no bubble tells the kind, the answer stays empty, which is not the same as "not a
    // group".
    std::optional<bool> answer;
    if (foundGroup) answer = true;
    else if (foundOneToOne) answer = false;
    whatsAppLog().log("WhatsApp isGroup=%{public}s", std::string(answer ? (*answer ? "true" : "false") : "nil"));
    return answer;
}

}  // namespace marlow::context
