// The message a WhatsApp reply preview quotes: the preview read from the siblings of the compose
// field, or from the pixels of the band between its dismiss button and the field.
#include <algorithm>

#include "MarlowCore/context/ScreenRecognition.hpp"
#include "MarlowCore/context/TranscriptSanitizer.hpp"
#include "MarlowCore/context/WhatsAppContextProvider.hpp"
#include "MarlowCore/ScreenCaptureAccess.hpp"
#include "Veilo/LegacyWindowCapture.hpp"
#include "Veilo/LiveAXElement.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/TextRecognition.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/foundation/Calendar.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context {

namespace Text = platform::Text;
namespace ChatSupport = ChatReaderSupport;

namespace {

// A preview or a key shorter than this is not matched. It has to stay at or below
// replyKeyCharacters: keys are cut to that length and would otherwise all be too short.
constexpr std::size_t replyMinimumCharacters = 12;
constexpr std::size_t replyKeyCharacters = 16;
constexpr std::string_view replyDismissIdentifier = "ReplyContextView_DismissButton";

// Fixed words only: it writes in every environment.
const platform::Log& whatsAppReplyLog() {
    static const platform::Log instance("whatsapp-ctx");
    return instance;
}

double replyMidY(const platform::Rect& r) { return r.minY() + r.size.height / 2; }

// Title and description are lowered together before the search, so the listed words have to be in
// lower case.
bool replyIsScrollControl(const AppContextProvider::Element& button) {
    static const std::string_view excluded[] = {"most recent message", "jump to latest", "jump to recent",
                                                "scroll to bottom",    "go to most recent", "latest message"};
    const std::string label = Text::lowercased(button->title().value_or("") + " " + button->axDescription().value_or(""));
    return std::any_of(std::begin(excluded), std::end(excluded), [&](std::string_view e) { return label.find(e) != std::string::npos; });
}

// The compose field's parent and the frame the band takes its width from.
struct ReplyContainer {
    AppContextProvider::Element parent;
    platform::Rect reference;
};

// The parent in a returned container is not null. If it has no finite frame, the input field's
// frame serves as the reference.
std::optional<ReplyContainer> replyContainer(const AppContextProvider::Element& focused, const platform::Rect& inputFrame) {
    if (!focused) return std::nullopt;
    auto parent = focused->parent();
    if (!parent) return std::nullopt;
    const platform::Rect reference = ChatSupport::finiteFrame(*parent).value_or(inputFrame);
    return ReplyContainer{std::move(parent), reference};
}

// Returns the first child that passes, with y growing downwards. A button with the known
// identifier may be up to 120 high. One without it has to be lower than 60, have its middle in the
// lower half of the reference frame and not be a scroll control.
std::optional<platform::Rect> replyDismissFrameIn(const ReplyContainer& container, const platform::Rect& inputFrame) {
    for (const auto& child : container.parent->children()) {
        if (child->role() != "AXButton") continue;
        const auto frame = ChatSupport::finiteFrame(*child);
        // The button has to end at least 4 above the field: with the field at 700, a bottom edge
        // of 696 passes and 697 does not. The negated comparison also drops a NaN, for which a
        // plain "less than 4" would be false.
        if (!frame || !(inputFrame.minY() - frame->maxY() >= 4)) continue;
        if (child->identifier() == replyDismissIdentifier) {
            if (frame->size.height <= 120) return frame;
            continue;
        }
        if (frame->size.height < 60 && replyMidY(*frame) >= replyMidY(container.reference) && !replyIsScrollControl(child)) return frame;
    }
    return std::nullopt;
}

}  // namespace

std::optional<platform::Rect> WhatsAppContextProvider::replyPreviewDismissFrame(const Element& focused, const platform::Rect& inputFrame) {
    const auto container = replyContainer(focused, inputFrame);
    if (!container) return std::nullopt;
    return replyDismissFrameIn(*container, inputFrame);
}

// Spans the reference width from 6 above the dismiss button to 2 above the field: a button at 640
// and a field at 700 give 634 to 698, which is 64 high. Without a dismiss button there is no band,
// and isComposingReply takes that as no reply in progress.
std::optional<platform::Rect> WhatsAppContextProvider::replyPreviewBand(const Element& focused, const platform::Rect& inputFrame) {
    const auto container = replyContainer(focused, inputFrame);
    if (!container) return std::nullopt;
    const auto dismiss = replyDismissFrameIn(*container, inputFrame);
    if (!dismiss) return std::nullopt;
    const double top = dismiss->minY() - 6;
    const double bottom = inputFrame.minY() - 2;
    const platform::Rect band = platform::Rect::make(container->reference.minX(), top, container->reference.size.width, bottom - top);
    if (!(band.size.height > 8) || !(container->reference.size.width > 30)) return std::nullopt;
    return band;
}

bool WhatsAppContextProvider::isComposingReply(const Element& focused) const {
    if (!focused) return false;
    const auto frame = ChatSupport::finiteFrame(*focused);
    return frame && replyPreviewBand(focused, *frame).has_value();
}

// Collects the field's text siblings that lie level with the preview, in child order and one per
// line. The dismiss button shows that a preview is open, so without it no sibling is read.
std::optional<std::string> WhatsAppContextProvider::axReplyPreviewText(const Element& focused, const platform::Rect& inputFrame) {
    const auto container = replyContainer(focused, inputFrame);
    if (!container) return std::nullopt;
    const auto dismiss = replyDismissFrameIn(*container, inputFrame);
    if (!dismiss) return std::nullopt;
    std::vector<std::string> kept;
    for (const auto& child : container->parent->children()) {
        // The compose field can be a text element itself, and its draft is not part of the
        // preview.
        if (ChatSupport::isSame(child, focused)) continue;
        if (!ChatSupport::isOneOf(child->role(), {"AXStaticText", "AXTextArea", "AXTextField"})) continue;
        const auto frame = ChatSupport::finiteFrame(*child);
        // With a button at 640 and a field at 700, a child has to reach down to at least 632 and
        // begin no lower than 698. This keeps out text that ends higher up in the container.
        if (!frame || !(frame->maxY() >= dismiss->minY() - 8) || !(frame->minY() <= inputFrame.minY() - 2)) continue;
        // The next attribute is read when the one before it is absent, not when it is empty.
        std::optional<std::string> text = child->axDescription();
        if (!text) text = child->stringValue();
        if (!text) text = child->title();
        if (!text) continue;
        const std::string_view trimmed = ChatSupport::trimmedSpacesAndNewlines(*text);
        if (!trimmed.empty()) kept.emplace_back(trimmed);
    }
    if (kept.empty()) return std::nullopt;
    return Text::joined(kept, "\n");
}

// Captures the band from this one window and returns the recognised lines from top to bottom. A
// band too small, a window that is not live, a failed capture, a failed recognition and a picture
// without text all give no value.
std::optional<std::string> WhatsAppContextProvider::ocrReplyPreview(const Element& window, const platform::Rect& band) {
    if (!(band.size.width > 30) || !(band.size.height > 8)) return std::nullopt;
    // Only a live window has pixels: a recorded one never goes down this road.
    const auto* live = dynamic_cast<const veilo::LiveAXElement*>(window.get());
    if (!live) return std::nullopt;
    const auto number = veilo::AX::windowID(live->element());
    if (!number) return std::nullopt;
    auto desktop = platform::Desktop::current();
    const auto image = veilo::LegacyWindowCapture::image(band, platform::WindowListOption::includingWindow, *number,
                                                         platform::WindowImageOption::bestResolution);
    if (!image) {
        ScreenCaptureAccess::captureFailed(*desktop);
        whatsAppReplyLog().log("whatsapp reply OCR: screenshot failed");
        return std::nullopt;
    }
    platform::TextRecognitionRequest request;
    request.recognitionLevel = platform::RecognitionLevel::accurate;
    // Language correction could change words, and liftReplyTarget looks for the message's own
    // letters.
    request.usesLanguageCorrection = false;
    ScreenRecognition::pinToCPUInVM(request);
    auto observations = desktop->textRecognizer().recognize(*image, request);
    if (!observations) {
        whatsAppReplyLog().error("whatsapp reply OCR failed: %{public}s", std::string(platform::describe(observations.error())));
        return std::nullopt;
    }
    // Normalised boxes have their origin at the bottom left: the highest bottom edge is the top line.
    std::stable_sort(observations->begin(), observations->end(), [](const platform::TextObservation& a, const platform::TextObservation& b) {
        return a.boundingBox.minY() > b.boundingBox.minY();
    });
    std::vector<std::string> lines;
    for (const auto& observation : *observations) {
        const auto best = observation.topCandidates(1);
        if (best.empty()) continue;
        const std::string_view line = ChatSupport::trimmedSpaces(best.front().string);
        if (!line.empty()) lines.emplace_back(line);
    }
    if (lines.empty()) return std::nullopt;
    return Text::joined(lines, "\n");
}

// Finds the transcript message that the preview quotes and appends it as a REPLY_TARGET line.
// Otherwise the transcript comes back unchanged, and appendReplyTarget tells a match from a miss
// by that. The first fitting line from the top wins.
std::string WhatsAppContextProvider::liftReplyTarget(const std::string& transcript, std::string_view replyPreviewText) {
    if (!ChatSupport::isTranscript(transcript)) return transcript;

    std::vector<std::string> previewLines;
    for (auto line : Text::splitLines(replyPreviewText)) {
        const std::string_view trimmed = ChatSupport::trimmedSpaces(line);
        if (!trimmed.empty()) previewLines.emplace_back(trimmed);
    }
    // Joined with spaces so that a key can match across a line break in the preview.
    const std::string preview = Text::joined(previewLines, " ");
    if (Text::graphemeCount(preview) < replyMinimumCharacters) return transcript;

    const auto lines = Text::components(transcript, "\n");
    if (lines.size() < 2) return transcript;
    // Case-insensitive in the user's locale, the preview lowered once.
    const std::string locale = platform::Calendar::current().localeID();
    const std::string loweredPreview = Text::lowercased(preview, locale);
    // Starts at 1, so the transcript's first line is not a candidate.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view body = lines[i];
        // Cuts at the first bar; later bars stay in the message.
        if (auto bar = body.find('|'); bar != std::string_view::npos) body = body.substr(bar + 1);
        body = ChatSupport::trimmedSpaces(body);
        // Just the start of the message is looked for, so a shortened preview still matches: "See
        // you at the station tomorrow" gives the key "See you at the s", which a preview ending in
        // "at the sta" contains. Trimming can shorten the key, so its length is checked
        // afterwards.
        const auto key = ChatSupport::trimmedSpaces(Text::prefixGraphemes(body, replyKeyCharacters));
        if (Text::graphemeCount(key) >= replyMinimumCharacters &&
            Text::contains(loweredPreview, Text::lowercased(key, locale), Text::CompareOptions::caseInsensitive)) {
            // The sanitised line carries the whole message, not just the key.
            return transcript + "\nREPLY_TARGET|" + TranscriptSanitizer::text(body);
        }
    }
    return transcript;
}

// Tries the accessibility text first. The pixels are read if that gives no match, even when it did
// give some text. If both fail, the transcript is returned as it came in.
std::string WhatsAppContextProvider::appendReplyTarget(std::string_view context, const Element& window, const Element& focused,
                                                       const platform::Rect& inputFrame) const {
    const std::string transcript(context);
    if (!ChatSupport::isTranscript(transcript)) return transcript;
    if (const auto preview = axReplyPreviewText(focused, inputFrame)) {
        std::string lifted = liftReplyTarget(transcript, *preview);
        if (lifted != transcript) {
            whatsAppReplyLog().debug("whatsapp reply: AX preview matched");
            return lifted;
        }
    }
    const auto band = replyPreviewBand(focused, inputFrame);
    if (!band) return transcript;
    const auto recognised = ocrReplyPreview(window, *band);
    if (!recognised) {
        whatsAppReplyLog().debug("whatsapp reply: band OCR produced no text");
        return transcript;
    }
    std::string lifted = liftReplyTarget(transcript, *recognised);
    whatsAppReplyLog().debug("whatsapp reply: %{public}s", std::string(lifted != transcript ? "REPLY_TARGET appended" : "OCR'd but no message match"));
    return lifted;
}

}  // namespace marlow::context
