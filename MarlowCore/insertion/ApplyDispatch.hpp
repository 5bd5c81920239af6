#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "MarlowCore/insertion/ApplyTask.hpp"
#include "MarlowCore/insertion/ClipboardBackup.hpp"
#include "MarlowCore/insertion/EditPlanning.hpp"
#include "MarlowCore/profiles/AppBehaviorProfile.hpp"
#include "MarlowCore/richtext/InlineEmojiRepair.hpp"
#include "platform/desktop/AXValue.hpp"
#include "platform/foundation/Clock.hpp"
#include "platform/foundation/Range.hpp"
#include "platform/foundation/TaskRunner.hpp"

namespace marlow::engine {
class FieldReader;
}

namespace marlow::insertion {

class KeySynthesizer;

// ---------------------------------------------------------------------------------------------
// What the accept path hands over and what it is told back

// The pending suggestion as the controller holds it when the user accepts it.
struct PendingSuggestion {
    std::optional<platform::AXElement> focused;
    std::string finalText;
    std::string originalText;
    std::size_t issueCount = 0;
    bool ghostEmpty = true;
    std::string requestType;
    bool keyboardParagraph = false;

    bool carriesCorrections() const { return issueCount > 0; }
    bool isPureCorrection() const { return issueCount > 0 && ghostEmpty; }
};

std::string_view describe(ApplyOutcome outcome);

// What the dispatch and its tasks do to the controller. Held weakly: a task whose controller is
// gone does nothing more.
class ApplyHost {
public:
    virtual ~ApplyHost() = default;
    // Hides the overlay and clears every pending field (and cancels the apply task).
    virtual void hideAndClear() = 0;
    virtual void setSuppressKeystrokeHandlers(bool suppressed) = 0;
    virtual void setCorrectionCooldownUntil(platform::MonoTime until) = 0;
    virtual void recordCorrectionAccepted() = 0;
    virtual void resetSuppressionOnAccept() = 0;
    // Ends the overlay's loading mode and hides the candidate popup and the rephrase coachmark.
    virtual void endLoadingAndHidePopups() = 0;
    virtual void scheduleCorrectionIdle(double delaySeconds, bool afterAccept) = 0;
    // The correction hand-off delay of the controller's profile for the frontmost application.
    virtual double correctionHandoffDelay() = 0;
    // The stripped final text written back to the pending suggestion.
    virtual void writeBackPendingFinalText(const std::string& finalText) = 0;
};

// Holds the controller's keystroke handlers off while the program's own keys are posted; lets
// them go when it ends (also on every early return). Move-only.
class SuppressedKeystrokes {
public:
    SuppressedKeystrokes() = default;
    explicit SuppressedKeystrokes(std::weak_ptr<ApplyHost> host);
    SuppressedKeystrokes(SuppressedKeystrokes&& other) noexcept : host_(std::move(other.host_)), held_(std::exchange(other.held_, false)) {}
    SuppressedKeystrokes& operator=(SuppressedKeystrokes&& other) noexcept;
    SuppressedKeystrokes(const SuppressedKeystrokes&) = delete;
    SuppressedKeystrokes& operator=(const SuppressedKeystrokes&) = delete;
    ~SuppressedKeystrokes() { release(); }
    void release();
    bool isHeld() const { return held_; }

private:
    std::weak_ptr<ApplyHost> host_;
    bool held_ = false;
};

// The application and field the keys are meant for, captured when the user accepted.
struct ApplyTarget {
    std::int32_t processIdentifier = 0;
    platform::AXElement element;
    bool operator==(const ApplyTarget&) const = default;
};

// ---------------------------------------------------------------------------------------------
// The field as read at one moment

struct FieldSnapshot {
    std::string fullText;
    std::int64_t caretUTF16 = 0;
    platform::Range paragraphRange;
    std::string paragraphText;
    std::string beforeCaret;
    bool operator==(const FieldSnapshot&) const = default;
};

// The snapshot of a text and caret (U+FEFF removed when asked, the caret moved back over them).
FieldSnapshot fieldSnapshot(std::string_view value, std::int64_t caretUTF16, bool stripBOM);

// ---------------------------------------------------------------------------------------------
// The decision

// Everything the decision reads, gathered by the dispatch (pure from here on).
struct DispatchInputs {
    PendingSuggestion pending;
    std::string finalText;  // after the list-marker strip
    std::string appName;
    std::optional<std::string> bundleID;
    std::optional<std::string> host;
    CorrectionApplyStrategy strategy = CorrectionApplyStrategy::keystrokeReplace;
    profiles::AppBehaviorProfile profile;
    FieldSnapshot snapshot;
    platform::Range paragraphRange;
    std::string liveValue;
    // From the page's context reader (browsers only): an auto-mention draft; its pill.
    bool draftIsAutoMention = false;
    std::optional<std::string> autoMentionPill;
    bool readerFound = false;
    // Read only when the row tests need it (select-all retype with mention protection).
    bool paragraphRunsAreSplit = false;
    // Row 7's browser allowance.
    bool browserAllowance = true;
    // Row 11: the names the field shows for the paragraph's inline images, in reading order.
    std::vector<std::string> imageTexts;
    // Row 12: the paragraph in the forms the field reports and selects inline images.
    std::optional<std::string> paragraphPlaceholderForm;
    std::optional<std::string> paragraphSelectionForm;
};

// The records handed to the strategies, one per row. Each holds copies of what its strategy needs.
namespace apply {

struct KeyboardReselect { std::string finalText; std::string analyzedText; };                  // row 1
struct DocsParagraph { std::string finalText; std::string expectedParagraph; };               // row 2
struct MentionAppend { std::string finalText; std::int64_t draftCharacters = 0; };             // row 3
struct MentionPillReplace {                                                                   // row 4
    std::string liveValue;
    std::int64_t charactersAfterPill = 0;
    std::int64_t pillCharacters = 0;
    std::string body;
};
struct EmptyComposer { std::string finalText; profiles::AppBehaviorProfile profile; std::string appName; };  // row 5
struct ObsidianTransplant { std::string analyzedParagraph; platform::Range paragraphRange; std::string finalText; };  // row 6
struct WholeFieldSelectAllPaste {                                                             // row 7
    bool reconstructInlineFormat = false;
    std::optional<RichPayload> rich;
    std::optional<std::string> bundleID;
    bool browserAllowance = true;
    std::string finalText;
    bool richReplaceViaNotionWebData = false;
};
struct FacebookMention { std::string paragraphText; std::string finalText; std::string textBeforeParagraph; std::string appName; };  // row 8
struct TeamsWholeFieldHTML {                                                                  // row 9
    std::string rebuiltField;
    std::string liveParagraph;
    std::string finalText;
    profiles::AppBehaviorProfile profile;
    platform::Range paragraphRange;
    std::string appName;
};
struct SignalRich {                                                                           // row 10
    std::optional<MinimalEdit> edit;
    platform::Range paragraphRange;
    std::string fullText;
    std::string paragraphText;
    std::string finalText;
    std::string appName;
};
struct SlackRich {                                                                            // row 11
    std::optional<MinimalEdit> edit;
    platform::Range paragraphRange;
    std::string fullText;
    std::string paragraphText;
    std::string paragraphWithoutMarker;
    std::int64_t listMarkerLength = 0;
    std::vector<std::string> imageTexts;
    std::string finalText;
    profiles::AppBehaviorProfile profile;
};
struct SlackSurgical {                                                                        // row 12
    std::int64_t paragraphLocation = 0;
    std::string paragraphText;
    std::string placeholderForm;
    std::string selectionForm;
    std::vector<platform::Range> candidates;
    std::string finalText;
};
struct WholeFieldHTMLReconstruct {                                                            // row 13
    std::string rebuiltField;
    std::string blockHTML;
    std::string htmlType;
    std::string appName;
};
struct YahooCaretAppend { std::string tail; std::string appName; };                           // row 14
struct YahooVisualLine {                                                                      // row 14
    std::string textToPaste;
    std::string expectedParagraphKey;
    bool isListLine = false;
    std::string appName;
    std::int64_t paragraphLength = 0;
    std::string finalText;
};
struct DiscordInPlace {                                                                       // row 15
    std::optional<MinimalEdit> edit;
    platform::Range paragraphRange;
    std::string fullText;
    std::string paragraphText;
    std::string finalWithMarkdown;
    std::string appName;
};
struct CodaHTML { std::string liveParagraph; std::string finalText; profiles::AppBehaviorProfile profile; std::string appName; };  // row 16
struct BackspacePaste {                                                                       // row 17
    std::string textBeforeParagraph;
    std::string finalText;
    std::string appName;
    std::int64_t movedRight = 0;
    std::int64_t deleted = 0;
};
struct SelectAllPaste { std::string finalText; std::optional<RichPayload> rich; };            // row 18
struct SelectPaste {                                                                          // row 19
    std::string method;  // how the dispatch selected the paragraph
    std::string textToPaste;
    std::string expectedSelection;
    bool droppedListMarker = false;
    std::int64_t skew = 0;
    bool reselectsByLogicalLine = false;
    bool htmlRoundTrip = false;
    bool rtfRoundTrip = false;
    std::optional<RichPayload> rich;
    profiles::AppBehaviorProfile profile;
    std::string appName;
    bool carriesCorrections = false;
};
struct KeystrokeReplace {                                                                     // row 20
    std::int64_t movedRight = 0;
    std::int64_t deleted = 0;
    std::string finalText;
    bool carriesCorrections = false;
};
struct NativePaste { platform::Range selection; std::string text; };                          // row 21
struct BlockChrome { platform::Range paragraphRange; std::string finalText; std::string fullText; };  // row 22
struct RangedWrite {                                                                          // row 23
    platform::Range paragraphRange;
    std::string finalText;
    std::int64_t snapshotCaret = 0;
    bool richReplaceViaUIKitAttributedString = false;
    bool richDocumentPasteReplace = false;
};

}  // namespace apply

using ApplyRecord = std::variant<apply::KeyboardReselect, apply::DocsParagraph, apply::MentionAppend, apply::MentionPillReplace,
                                 apply::EmptyComposer, apply::ObsidianTransplant, apply::WholeFieldSelectAllPaste,
                                 apply::FacebookMention, apply::TeamsWholeFieldHTML, apply::SignalRich, apply::SlackRich,
                                 apply::SlackSurgical, apply::WholeFieldHTMLReconstruct, apply::YahooCaretAppend,
                                 apply::YahooVisualLine, apply::DiscordInPlace, apply::CodaHTML, apply::BackspacePaste,
                                 apply::SelectAllPaste, apply::SelectPaste, apply::KeystrokeReplace, apply::NativePaste,
                                 apply::BlockChrome, apply::RangedWrite>;

// The row of the dispatch table that was taken, and its record.
struct ApplyDecision {
    int row = 0;
    ApplyRecord record;
};

// The drift guard's refusal: the live paragraph restates neither the analysed nor the final text.
struct DriftBail {};

// Rows 3 to 23 from the gathered inputs (rows 1 and 2 are taken before the snapshot is read; see
// `keyboardRow`). `rich` is the rich payload the dispatch built for rows 7 to 20.
std::variant<ApplyDecision, DriftBail> applyDecision(const DispatchInputs& inputs, const std::optional<RichPayload>& rich);
// Rows 1 and 2: absent when neither applies.
std::optional<ApplyDecision> keyboardRow(const PendingSuggestion& pending, const std::string& finalText,
                                         const profiles::ApplyProfile& apply);
// The drift guard on its own (true: the apply may go on).
bool driftGuardPasses(const DispatchInputs& inputs);

// The correction write strategy of an application (the name is not used).
CorrectionApplyStrategy correctionApplyStrategy(std::string_view appName, std::optional<std::string_view> bundleID,
                                                std::optional<std::string_view> browserHost);
// What that choice rests on, gathered from the engine's classes and the registry.
struct CorrectionStrategyFacts {
    bool documentApp = false;        // a document composition application
    bool docsParagraphHTMLPaste = false;
    bool browser = false;            // the bundle identifier is on the browser allowlist
    bool host = false;               // a non-empty browser host is given
    bool readerMatchesHost = false;  // a context reader matches that host
    bool readerMatchesBundle = false;
    bool electron = false;
    profiles::CorrectionWritePreference writePreference = profiles::CorrectionWritePreference::native;
};
CorrectionApplyStrategy correctionApplyStrategy(const CorrectionStrategyFacts& facts);

// ---------------------------------------------------------------------------------------------
// Pure helpers of the rows and tasks

struct ElectronParagraphPostDeleteRepair {
    std::int64_t extraBackspaceCount = 0;
    std::string pastePrefix;
    bool operator==(const ElectronParagraphPostDeleteRepair&) const = default;
};
ElectronParagraphPostDeleteRepair electronParagraphPostDeleteRepair(std::string_view beforeCaretAfterDelete,
                                                                    std::string_view expectedPrefixBeforeParagraph,
                                                                    std::string_view finalText);
bool electronParagraphDeleteLooksSettled(std::string_view beforeCaretAfterDelete, std::string_view expectedPrefixBeforeParagraph,
                                         std::string_view finalText);
// Whether the paragraph is spread over several static-text runs under the element.
bool axParagraphRunsAreSplit(const platform::AXElement& element, std::string_view paragraph);
bool paragraphRunsAreSplit(const std::vector<std::string>& runs, std::string_view paragraph);

// The whole field with the paragraph replaced; none for a range outside the text.
std::optional<std::string> reconstructedFieldReplacingParagraph(std::string_view full, platform::Range paragraphRange,
                                                                std::string_view finalText);
std::string blockHTMLFromPlain(std::string_view plain);
struct ListBodyReplace {
    platform::Range range;
    std::string body;
    bool operator==(const ListBodyReplace&) const = default;
};
std::optional<ListBodyReplace> listMarkerBodyReplace(std::string_view paragraph, platform::Range paragraphRange,
                                                     std::string_view finalText);
std::string obsidianAnalyzedParagraph(std::string_view pendingOriginalText, std::string_view liveParagraph);
std::string replyBodyStrippingPill(std::string_view reply, std::string_view pill);
std::vector<platform::Range> slackSelectionCandidates(platform::Range range, std::int64_t newlinesBefore, std::int64_t fieldLength);
bool selectPasteSelectionMatches(std::string_view copied, std::string_view expected);
// An unreadable selection (absent) proves nothing and counts as not landed.
bool selectPasteAXSelectionLanded(const std::optional<std::string>& axSelectedText, std::string_view expected);
bool docsSelectionMatches(std::string_view copied, std::string_view expected);
std::string docsBackgrounds(std::string_view html);
// Writes the final text over the paragraph behind its leading U+FFFC block chrome through
// accessibility and checks it landed: not written (a write failed), verified, or written but not
// reading back as expected (the caller re-reads before it writes again).
enum class BlockChromeWrite { notWritten, verified, writtenUnverified };
BlockChromeWrite blockChromePreservingReplace(std::string_view finalText, platform::Range paragraphRange, std::string_view fullText,
                                  const platform::AXElement& element);
// The list-marker match at the start of a text (its UTF-16 range), if any.
std::optional<platform::Range> listMarkerMatch(std::string_view text);
// The final text without the list marker it brings along when `toMatch` (a copied selection) has
// none; absent otherwise.
std::optional<std::string> strippedListMarker(std::string_view toMatch, std::string_view finalText);

// Web composers: whether a select-all copy reached past the field's own text; the normal form
// copies and paragraphs are compared in; the grafts that keep what a copy caught around the
// paragraph (lines above it, a prefix on its line); the check and the text to paste of Coda's
// paragraph round-trip.
bool selectAllEscapedField(const std::optional<std::string>& copied, std::string_view fieldText);
std::string normalizeForVerify(std::string_view text);
std::optional<std::string> graftedBlock(std::string_view copied, std::string_view target, std::string_view replacement);
std::optional<std::string> suffixGraft(std::string_view copied, std::string_view target, std::string_view replacement);
bool codaCopyMatches(std::string_view copied, std::string_view expectedParagraph, std::string_view finalText);
std::optional<std::string> codaGraft(std::string_view copied, std::string_view expectedParagraph, std::string_view finalText);
// Discord's first tier: the span of the full text a minimal edit of the paragraph covers, widened
// to whole characters (a pure insertion takes the character after it, else the one before), with
// its replacement; absent when the edit is too large or the span does not end inside the paragraph
// (unless the paragraph runs to the end of the text).
struct DiscordSpan {
    platform::Range range;
    std::string replacement;
    bool operator==(const DiscordSpan&) const = default;
};
std::optional<DiscordSpan> discordMinimalSpan(std::string_view full, platform::Range paragraph, const std::optional<MinimalEdit>& edit);

// Slack and Signal: the span a minimal edit of the paragraph covers in the field text, widened to
// whole characters (Signal also over white space at its edges, never across a line break), with
// what it must read back as, its replacement and the guessed drift of the host's offsets.
struct RichSpanInputs {
    std::string fullText;
    platform::Range paragraph;
    std::optional<MinimalEdit> edit;
    bool signal = false;
    std::int64_t listMarkerLength = 0;  // Slack: the edit is of the paragraph without its marker
    std::int64_t bodyLength = 0;        // UTF-16 length of the paragraph without its marker
    bool offsetExcludesNewlines = false;
};
struct PlannedSpan {
    platform::Range range;
    std::string expected;
    std::string replacement;
    std::int64_t guessedDrift = 0;
    bool operator==(const PlannedSpan&) const = default;
};
std::optional<PlannedSpan> planRichSpan(const RichSpanInputs& inputs);

// The key a Yahoo Mail line is compared by: no list marker, no invisible or white-space characters.
std::string yahooLineKey(std::string_view text);
// Whether copied HTML of a Yahoo Mail line is a list line (pasted as plain text).
bool isYahooListLineHTML(std::string_view html);

// ---------------------------------------------------------------------------------------------
// Apply tasks

// What the dispatch reads of neighbours that are wired in by the owner.
struct ApplyEnvironment {
    // The names a field shows for a paragraph's inline images (an emoji, or ":shortcode:"), in
    // reading order, from the field's runs; empty when the paragraph matches no single block of them.
    using ImageTexts = std::function<std::vector<std::string>(std::string_view paragraph,
                                                              const std::vector<richtext::InlineEmojiRepair::Run>& runs)>;

    // The field snapshot of an element (BOM stripped; the flag keeps unresolved emoji in scope).
    std::function<FieldSnapshot(const platform::AXElement&, bool preserveEmojiScope)> snapshot;
    // The paragraph before a trailing blank line an Electron host added, when the caret sits there.
    std::function<std::optional<platform::Range>(const FieldSnapshot&, std::optional<std::string_view> bundleID)> electronOvershootRange;
    // The paragraph of the snapshot that matches the analysed paragraph.
    std::function<std::optional<platform::Range>(const FieldSnapshot&, std::string_view analyzed)> rangeMatchingAnalyzedParagraph;
    // The page reader's answers for a browser page: whether the draft is an auto-mention, and its pill.
    std::function<bool(std::string_view host, std::string_view windowTitle, std::string_view liveValue)> draftIsAutoMention;
    std::function<std::optional<std::string>(std::string_view host, std::string_view windowTitle, std::string_view liveValue)>
        autoMentionPrefix;
    // Converters of the rich formats (absent result: paste plain text).
    std::function<std::optional<std::string>(std::string_view originalHTML, std::string_view corrected, std::optional<std::string_view> background)>
        reformattedHTMLExplicit;
    std::function<std::optional<platform::PasteboardBytes>(const std::optional<platform::PasteboardBytes>& originalRTF, std::string_view corrected)>
        reformattedRTF;
    std::function<std::optional<platform::PasteboardBytes>(const std::optional<platform::PasteboardBytes>& originalArchive, std::string_view corrected)>
        reformattedArchive;

    ImageTexts imageTexts;

    // The engine's snapshot (read through the given reader) and paragraph policies, the page readers
    // of the context registry, the rich-text converters, and the owner's reading of image texts.
    static ApplyEnvironment standard(std::shared_ptr<engine::FieldReader> reader, ImageTexts imageTexts);
};

// Writes an accepted suggestion into the focused field of another application: chooses the row,
// writes at once where the row says so, or starts the one apply task (held here, in
// `correctionApplyTask`). Main thread only.
class ApplyDispatch {
public:
    ApplyDispatch(std::shared_ptr<platform::TaskRunner> mainRunner, std::shared_ptr<KeySynthesizer> keys,
                  ApplyEnvironment environment);

    std::weak_ptr<ApplyHost> host;
    // Told once per taken suggestion: when written at once, or when its task ends. Set before each
    // accept; the task an accept starts keeps the handler set then, however late it ends.
    std::function<void(ApplyOutcome)> onApplyFinished;

    // True when the suggestion was taken (written, a task started, or skipped after clearing).
    bool applyPendingSuggestion(const PendingSuggestion& pending);

    void cancelApplyTask();
    bool hasApplyTask() const { return correctionApplyTask_ != nullptr; }
    // Starts the apply task of a row written in steps (whole-field, rich, mention, Yahoo, Discord,
    // Obsidian, Facebook and select-paste rows).
    // `selectionMade`: the dispatch selected text for the row, collapsed again when nothing is written.
    void startApplyTask(const ApplyRecord& record, ApplyTarget target, bool selectionMade = false);

    // Whether the frontmost application and its focused element are still the target.
    static bool targetHolds(const ApplyTarget& target);

    const ApplyEnvironment& environment() const { return environment_; }

private:
    struct Gathered;
    bool dispatchDecision(ApplyDecision decision, const DispatchInputs& inputs, const ApplyTarget& target);
    bool selectForSelectPaste(apply::SelectPaste record, const DispatchInputs& inputs, const ApplyTarget& target);
    bool rangedWrite(apply::RangedWrite record, const ApplyTarget& target);
    // An outcome of the accept being dispatched now (written or given up before any task).
    void finish(ApplyOutcome outcome);
    // The outcome of a task, told to the accept that started it.
    static void finish(const std::shared_ptr<ApplyTask>& task, ApplyOutcome outcome) { task->finish(outcome); }
    std::shared_ptr<ApplyTask> newTask();

    // The tasks.
    void runKeyboardReselect(std::shared_ptr<ApplyTask> task, apply::KeyboardReselect record, ApplyTarget target);
    void runDocsParagraph(std::shared_ptr<ApplyTask> task, apply::DocsParagraph record, ApplyTarget target);
    void runBackspacePaste(std::shared_ptr<ApplyTask> task, apply::BackspacePaste record, ApplyTarget target,
                           SuppressedKeystrokes held);
    void runSelectAllPaste(std::shared_ptr<ApplyTask> task, apply::SelectAllPaste record, ApplyTarget target);
    void runNativePaste(std::shared_ptr<ApplyTask> task, apply::NativePaste record, ApplyTarget target);
    void runPasteFallback(std::shared_ptr<ApplyTask> task, apply::RangedWrite record, ApplyTarget target);
    // Web composers.
    void runWholeFieldSelectAllPaste(std::shared_ptr<ApplyTask> task, apply::WholeFieldSelectAllPaste record, ApplyTarget target);
    void runTeamsWholeFieldHTML(std::shared_ptr<ApplyTask> task, apply::TeamsWholeFieldHTML record, ApplyTarget target);
    void runWholeFieldHTMLReconstruct(std::shared_ptr<ApplyTask> task, apply::WholeFieldHTMLReconstruct record, ApplyTarget target);
    void runCodaHTML(std::shared_ptr<ApplyTask> task, apply::CodaHTML record, ApplyTarget target);
    void runSelectPaste(std::shared_ptr<ApplyTask> task, apply::SelectPaste record, ApplyTarget target);
    // Slack and Signal's rich strategies share one task.
    struct ChromiumRich {
        bool signal = false;
        std::optional<MinimalEdit> edit;
        platform::Range paragraph;
        std::string fullText;
        std::string paragraphText;
        std::string paragraphWithoutMarker;
        std::int64_t listMarkerLength = 0;
        std::vector<std::string> imageTexts;
        std::string finalText;
        std::string appName;
        bool offsetExcludesNewlines = false;
    };
    void runChromiumRich(std::shared_ptr<ApplyTask> task, ChromiumRich record, ApplyTarget target);
    void runSlackSurgical(std::shared_ptr<ApplyTask> task, apply::SlackSurgical record, ApplyTarget target);
    void runFacebookMention(std::shared_ptr<ApplyTask> task, apply::FacebookMention record, ApplyTarget target);
    void runObsidianTransplant(std::shared_ptr<ApplyTask> task, apply::ObsidianTransplant record, ApplyTarget target);
    void runDiscordInPlace(std::shared_ptr<ApplyTask> task, apply::DiscordInPlace record, ApplyTarget target);
    // Composers.
    void runEmptyComposer(std::shared_ptr<ApplyTask> task, apply::EmptyComposer record, ApplyTarget target);
    void runMentionAppend(std::shared_ptr<ApplyTask> task, apply::MentionAppend record, ApplyTarget target);
    void runMentionPillReplace(std::shared_ptr<ApplyTask> task, apply::MentionPillReplace record, ApplyTarget target);
    void runYahooCaretAppend(std::shared_ptr<ApplyTask> task, apply::YahooCaretAppend record, ApplyTarget target);
    void runYahooVisualLine(std::shared_ptr<ApplyTask> task, apply::YahooVisualLine record, ApplyTarget target);

    std::shared_ptr<platform::TaskRunner> main_;
    std::shared_ptr<KeySynthesizer> keys_;
    ApplyEnvironment environment_;
    std::shared_ptr<ApplyTask> correctionApplyTask_;
    // Ends when the dispatch goes: tasks still running hold it weakly.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace marlow::insertion
