/*
 * Replays a fixture through the same readers that serve live reading. The constructor builds the
 * tree, follows the recorded path to the focused element and puts the caret on it; the reading
 * methods then pass tree, focus and bundle ID to the reader. Recorded recognition rows take the
 * place of a tree reading, and a recorded reply preview is added to the text afterwards. Header
 * and e-mail address are written to shared reader state before the tree is read.
 */
#include "MarlowCore/accessibility/RecordedAXSource.hpp"

#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "MarlowCore/context/MailContextProvider.hpp"
#include "MarlowCore/context/TelegramContextProvider.hpp"
#include "MarlowCore/context/WhatsAppContextProvider.hpp"
#include "platform/foundation/Log.hpp"

namespace marlow::accessibility {

namespace {
const platform::Log recordedLog("recorded-ax");

// The recorded reply band read as the live road reads it: only when the tree named no reply
// target, and the lifted line before the group and public-comment markers, which are read back
// from the end in that order.
std::string withRecordedReplyTarget(const std::string& text, std::string_view recordedPreview) {
    // Walks back over the trailing marker lines, leaving the index at the line feed before the
    // first of them. For "Hi\nIS_GROUP|1" it goes from 13 to 2: "Hi" is passed on for lifting and
    // "\nIS_GROUP|1" is put back behind the result.
    std::size_t markersStart = text.size();
    while (markersStart > 0) {
        const std::size_t lineStart = text.rfind('\n', markersStart - 1);
        if (lineStart == std::string::npos) break;
        const std::string_view line = std::string_view(text).substr(lineStart + 1, markersStart - lineStart - 1);
        // A target among the trailing markers came from the tree and wins: the text goes back
        // unchanged and the preview is ignored.
        if (line.starts_with("REPLY_TARGET|")) return text;
        if (!line.starts_with("IS_GROUP|") && !line.starts_with("PUBLIC_COMMENT|")) break;
        markersStart = lineStart;
    }
    const std::string lifted = context::WhatsAppContextProvider::liftReplyTarget(text.substr(0, markersStart), recordedPreview);
    return lifted + text.substr(markersStart);
}
}  // namespace

RecordedAXSource::RecordedAXSource(veilo::AXFixture fixture, context::CodaCaretTracker& codaCaret)
    : fixture_(std::move(fixture)) {
    // No caret state of an earlier read may carry into the replay.
    codaCaret.reset();
    root_ = veilo::RecordedAXElement::make(fixture_.axTree);
    // Without a recorded focus the focused element stays null, which the reading methods accept.
    if (!fixture_.focused) return;
    auto current = root_;
    const auto& path = fixture_.focused->path;
    // Each index picks a child of the element reached so far: the path 1, 0 leads to the root's
    // second child and then to that child's first. An empty path focuses the root itself.
    for (std::size_t depth = 0; depth < path.size(); ++depth) {
        const std::int64_t index = path[depth];
        const auto& children = current->childElements();
        if (index >= 0 && index < static_cast<std::int64_t>(children.size())) {
            current = children[static_cast<std::size_t>(index)];
        } else {
            // The walk goes on from the same element, but a recording that names a missing child
            // is worth knowing about.
            recordedLog.error("recorded source: focus path index %ld out of range at depth %ld \u2014 %ld children",
                              index, static_cast<std::int64_t>(depth), static_cast<std::int64_t>(children.size()));
        }
    }
    current->setCaret(fixture_.focused->caret);
    focusedElement_ = current;
}

std::expected<std::unique_ptr<RecordedAXSource>, veilo::AXFixtureError> RecordedAXSource::load(const std::filesystem::path& file,
                                                                                        context::CodaCaretTracker& codaCaret) {
    auto fixture = veilo::AXFixture::load(file);
    // On a failed load no source is built, so the caret tracker is not reset either.
    if (!fixture) return std::unexpected(fixture.error());
    return std::make_unique<RecordedAXSource>(std::move(*fixture), codaCaret);
}

std::string RecordedAXSource::getVisibleWindowText() {
    const auto& f = fixture_;
    // Non-empty recognition rows settle the answer alone; the tree reading and the shared state
    // set up for it below are skipped.
    if (f.recordedOCR && !f.recordedOCR->empty()) {
        std::vector<context::TelegramContextProvider::OCRLine> rows;
        rows.reserve(f.recordedOCR->size());
        for (const auto& row : *f.recordedOCR) rows.push_back({row.text, row.xNorm, row.wNorm, row.yPixel});
        return context::TelegramContextProvider::formatRecordedOCR(rows, root_->node().title, f.recordedHeaderText, f.bundleID);
    }
    // Seeded ahead of the reading, and only for an application the Telegram reader supports, so
    // the recorded header is in place when the tree is read.
    if (f.bundleID && context::TelegramContextProvider::instance().supportedBundleIDs().contains(*f.bundleID)) {
        context::TelegramContextProvider::seedHeaderCache(f.recordedHeaderText);
    }
    // Written on every tree reading, so the address of an earlier replay does not stay in use.
    context::MailContextProvider::setSignedInEmail(f.recordedSignedInEmail);
    // The replay must not look at the real screen, so the recognition step finds nothing.
    const AccessibilityReader::TextRecognitionStep nothingRecognised = [](platform::Rect) { return std::string(); };
    std::string text = AccessibilityReader::visibleWindowText(root_, focusedElement_, f.app, f.bundleID, std::nullopt,
                                                              nothingRecognised, std::nullopt, learnIdentity);
    if (f.recordedReplyOCR && !f.recordedReplyOCR->empty()) return withRecordedReplyTarget(text, *f.recordedReplyOCR);
    return text;
}

std::optional<bool> RecordedAXSource::isScrolledAwayFromLatest() {
    return AccessibilityReader::isScrolledAwayFromLatest(root_, focusedElement_, fixture_.bundleID);
}

CaretRead RecordedAXSource::caretSplit() {
    // No focus gives two empty texts, still labelled with the recorded bundle ID.
    if (!focusedElement_) return CaretRead{"", "", fixture_.bundleID, std::nullopt};
    return AccessibilityReader::caretSplit(focusedElement_, root_, fixture_.app, fixture_.bundleID, std::nullopt);
}

}  // namespace marlow::accessibility
