#include <algorithm>
#include <cmath>
#include <limits>

#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/accessibility/ReaderSupport.hpp"
#include "MarlowCore/context/AppContextProvider.hpp"
#include "MarlowCore/context/AppContextRegistry.hpp"
#include "MarlowCore/context/SignedInIdentityStore.hpp"
#include "MarlowCore/context/TranscriptSanitizer.hpp"
#include "Veilo/AX.hpp"
#include "Veilo/AXSnapshot.hpp"
#include "Veilo/LiveAXElement.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::accessibility {

namespace AccessibilityReader {

using readers::longerThan;

namespace {

namespace Text = platform::Text;
using context::AppContextProvider;

constexpr double documentHeightShare = 0.4;
constexpr double minColumnWidth = 50;
// How much text each rung must find before its answer is good enough.
constexpr std::size_t readerRawCharacters = 40;
constexpr std::size_t walkCharacters = 200;
constexpr std::size_t recognisedCharacters = 50;

std::int64_t characterCount(std::string_view text) { return static_cast<std::int64_t>(Text::graphemeCount(text)); }

bool isTextRole(const std::optional<std::string>& role) {
    return role == "AXTextArea" || role == "AXTextField" || role == "AXWebArea";
}

std::optional<std::string> windowTitle(const veilo::AXSourceElementPtr& window, const veilo::AXSourceElementPtr& focused) {
    if (window) {
        if (auto title = window->title()) return title;
    }
    if (auto own = focused->window()) return own->title();
    return std::nullopt;
}

// The group and public-comment lines that follow a reader's transcript.
std::string markerLines(const AppContextProvider& reader, const veilo::AXSourceElementPtr& window, const veilo::AXSourceElementPtr& focused,
                        const platform::Rect& inputFrame) {
    std::string lines;
    if (auto group = reader.isGroupChat(window, focused, inputFrame)) lines += *group ? "\nIS_GROUP|true" : "\nIS_GROUP|false";
    if (auto surface = reader.publicCommentSurface(window, focused, inputFrame)) {
        lines += "\nPUBLIC_COMMENT|";
        lines += context::rawValue(*surface);
    }
    return lines;
}

std::string withReplyTargetAndMarkers(const AppContextProvider& reader, std::string_view formatted, const veilo::AXSourceElementPtr& window,
                                      const veilo::AXSourceElementPtr& focused, const platform::Rect& inputFrame) {
    return reader.appendReplyTarget(formatted, window, focused, inputFrame) + markerLines(reader, window, focused, inputFrame);
}

// A reader's formatting of text that names nobody. A reader that does not decide who speaks
// (documents, pages) gives no line that reads as a marker, whatever its formatting joins or cuts.
std::string neutralUnlessDecided(const AppContextProvider& reader, std::string formatted) {
    if (reader.decidesSpeakers()) return formatted;
    return context::TranscriptSanitizer::withoutMarkerSenders(formatted);
}

std::string formattedBy(const AppContextProvider& reader, std::string_view cleaned) {
    return neutralUnlessDecided(reader, reader.formatContext(cleaned));
}

std::string documentFormattedBy(const AppContextProvider& reader, std::string_view body, const veilo::AXSourceElementPtr& window,
                                const veilo::AXSourceElementPtr& focused) {
    return neutralUnlessDecided(reader, reader.formatDocumentBody(unattributedTextCleanup(body), window, focused));
}

enum class DocumentMode { none, plain, forced };

DocumentMode documentMode(const std::optional<std::string>& role, const AppContextProvider* reader, double heightRatio) {
    const bool tall = heightRatio > documentHeightShare;
    if (!reader) return tall ? DocumentMode::plain : DocumentMode::none;
    if (reader->formatsDocumentBody()) return DocumentMode::forced;
    // A self-sufficient reader of a web page reads the page itself, however tall the area is.
    if (role == "AXWebArea" && reader->selfSufficientColumnExtraction()) return DocumentMode::none;
    return tall ? DocumentMode::plain : DocumentMode::none;
}

}  // namespace

const ContextLookup& registryLookup() {
    static const ContextLookup lookup{
        [](std::optional<std::string_view> bundleID, std::optional<std::string_view> bundleURL, std::optional<std::string_view> host,
           std::optional<std::string_view> windowTitle) {
            return context::AppContextRegistry::provider(bundleID, bundleURL, host, windowTitle);
        },
        [](std::optional<std::string_view> bundleID) {
            return context::AppContextRegistry::profile(bundleID, std::nullopt, std::nullopt, std::nullopt);
        },
    };
    return lookup;
}

std::string visibleWindowText(const veilo::AXSourceElementPtr& window, const veilo::AXSourceElementPtr& focused, std::string_view appName,
                              std::optional<std::string_view> bundleID, std::optional<std::string_view> bundleURL,
                              const TextRecognitionStep& ocr, const std::optional<TextRecognitionStep>& genericWebsiteOCR,
                              const IdentityRecorder& learnIdentity) {
    return visibleWindowText(window, focused, appName, bundleID, bundleURL, ocr, genericWebsiteOCR, learnIdentity, registryLookup());
}

std::string visibleWindowText(const veilo::AXSourceElementPtr& window, const veilo::AXSourceElementPtr& focused, std::string_view appName,
                              std::optional<std::string_view> bundleID, std::optional<std::string_view> bundleURL,
                              const TextRecognitionStep& ocr, const std::optional<TextRecognitionStep>& genericWebsiteOCR,
                              const IdentityRecorder& learnIdentity, const ContextLookup& lookup) {
    const auto& log = readers::axLog();
    const std::string app(appName);
    if (!focused) return {};
    const bool live = focused->readsThroughGuard();
    const bool browser = readers::isBrowser(bundleID);

    // What the rungs decide by, read in one hand-off to the guard's worker when live.
    struct FieldFacts {
        std::optional<platform::Rect> frame;
        std::optional<std::string> role;
        double heightRatio = 0;
        std::optional<std::string> title;
        std::optional<std::string> host;
    };
    const FieldFacts facts = veilo::AX::batchedWhen<FieldFacts>(live, [&window, &focused, browser] {
        FieldFacts read;
        // A frame with a non-finite coordinate is as good as none: nothing can be placed by it.
        read.frame = readers::finiteFrame(*focused);
        if (!read.frame) return read;
        read.role = focused->role();
        if (window) {
            if (auto size = window->size(); size && std::isfinite(size->height) && size->height > 0)
                read.heightRatio = read.frame->size.height / size->height;
        }
        read.title = windowTitle(window, focused);
        // Every application's host, for the second lookup below: read in this same hand-off.
        read.host = browserHostForRouting(focused);
        return read;
    });
    if (!facts.frame) return {};
    const platform::Rect input = *facts.frame;
    const auto& role = facts.role;
    const double heightRatio = facts.heightRatio;
    log.log("getVisibleWindowText: focused role=%{public}s frame=%ld,%ld %ldx%ld heightRatio=%f", role.value_or("?"),
            readers::wholePoints(input.minX()), readers::wholePoints(input.minY()), readers::wholePoints(input.size.width),
            readers::wholePoints(input.size.height), heightRatio);

    // First lookup, for the document-mode decision: pages count only in a browser.
    const std::optional<std::string>& title = facts.title;
    const std::optional<std::string>& host = facts.host;
    const AppContextProvider* firstReader =
        lookup.provider(bundleID, bundleURL, browser ? host : std::nullopt, browser ? title : std::nullopt);

    if (isTextRole(role)) {
        const DocumentMode mode = documentMode(role, firstReader, heightRatio);
        if (mode != DocumentMode::none) {
            const bool forced = mode == DocumentMode::forced;
            const std::string body =
                veilo::AX::batchedWhen<std::string>(live, [&focused, forced] { return focusedDocumentText(focused, forced); });
            if (body.empty()) {
                log.log("getVisibleWindowText: document mode but empty body \u2014 returning empty");
                return {};
            }
            // The document's own text names no speaker; only the reader's formatting may.
            if (firstReader && firstReader->formatsDocumentBody()) {
                std::string result = documentFormattedBy(*firstReader, body, window, focused);
                log.log("getVisibleWindowText: document mode (%{public}s provider) \u2014 returning %ld chars", app, characterCount(result));
                return result;
            }
            if (firstReader && firstReader->selfSufficientColumnExtraction()) {
                std::string result = documentFormattedBy(*firstReader, body, window, focused);
                log.log("getVisibleWindowText: document mode (%{public}s provider, not forced) \u2014 returning %ld chars", app,
                        characterCount(result));
                return result;
            }
            log.log("getVisibleWindowText: document mode \u2014 returning %ld chars", characterCount(body));
            return unattributedTextCleanup(body);
        }
    } else if (heightRatio > documentHeightShare) {
        // A canvas, list or web view filling the window is not a message box.
        log.log("getVisibleWindowText: non-text role %{public}s with heightRatio=%f \u2014 returning empty", role.value_or("?"), heightRatio);
        return {};
    }

    if (!(input.size.width > minColumnWidth)) return {};

    // Second lookup, whatever the application: the reader of every later rung.
    const AppContextProvider* reader = lookup.provider(bundleID, bundleURL, host, title);

    // A reader of the tree alone reads a live window in one hand-off to the guard's worker, over a
    // snapshot of the window: its helpers then walk the same elements without reading them again.
    const bool snapshotted = live && reader && reader->readsTreeOnly();

    if (reader) {
        const auto scope = context::SignedInIdentityStore::scope(bundleID, host);
        struct ReaderRead {
            std::string formatted;
            std::string answer;
            bool taken = false;
        };
        const auto readerRead = [reader, input](const veilo::AXSourceElementPtr& w, const veilo::AXSourceElementPtr& f) {
            ReaderRead read;
            const std::string raw = reader->extractContext(w, f, input);
            if (raw.empty()) return read;
            // Only a reader that decides who speaks keeps the markers it wrote; the text of any
            // other reader is someone's text, like the rungs where no reader ran.
            read.formatted =
                reader->decidesSpeakers() ? reader->formatContext(windowTextCleanup(raw)) : formattedBy(*reader, unattributedTextCleanup(raw));
            // A short answer stands only when the reader vouches for it.
            if (!read.formatted.empty() && (longerThan(raw, readerRawCharacters) || reader->selfSufficientColumnExtraction())) {
                read.taken = true;
                read.answer = withReplyTargetAndMarkers(*reader, read.formatted, w, f, input);
            }
            return read;
        };
        // The identity is recorded outside any batch (a batch leaves side effects until it has
        // returned), before the extraction's answer is used. A snapshotted read takes the handle
        // and the extraction in one hand-off, over one snapshot: no reader reads the identities.
        struct IdentityAndRead {
            std::optional<std::string> handle;
            ReaderRead read;
        };
        IdentityAndRead taken;
        if (snapshotted) {
            taken = veilo::AX::batched<IdentityAndRead>([reader, &window, &focused, &readerRead, identity = bool(learnIdentity)] {
                veilo::AXSnapshot snapshot;
                const auto w = snapshot.element(window), f = snapshot.element(focused);
                IdentityAndRead both;
                if (identity) both.handle = reader->signedInHandle(w, f);
                both.read = readerRead(w, f);
                return both;
            });
            if (learnIdentity) learnIdentity(std::move(taken.handle), scope);
        } else {
            if (learnIdentity) learnIdentity(reader->signedInHandle(window, focused), scope);
            taken.read = readerRead(window, focused);
        }
        const ReaderRead& read = taken.read;
        if (read.taken) {
            log.log("getVisibleWindowText (%{public}s provider) formatted (%ld chars)", app, characterCount(read.formatted));
            return read.answer;
        }
        if (reader->selfSufficientColumnExtraction()) {
            log.log("getVisibleWindowText (%{public}s provider) authoritative empty \u2014 no fallback", app);
            return {};
        }
    } else if (browser) {
        const TextRecognitionStep& pageOCR = genericWebsiteOCR ? *genericWebsiteOCR : ocr;
        std::string result = genericWebsiteContext(window, focused, input, pageOCR);
        log.log("getVisibleWindowText (generic website): %ld chars", characterCount(result));
        return result;
    }

    const XRange column{input.minX(), input.maxX()};
    log.log("getVisibleWindowText: input column x=%ld-%ld y<%ld", readers::wholePoints(input.minX()), readers::wholePoints(input.maxX()),
            readers::wholePoints(input.minY()));
    constexpr double noFloor = -std::numeric_limits<double>::infinity();
    // The panel and the window are walked in one hand-off to the guard's worker when live.
    struct ColumnWalk {
        std::string text;
        bool fromPanel = false;
    };
    const ColumnWalk walk = veilo::AX::batchedWhen<ColumnWalk>(live, [&window, &focused, input, column, noFloor] {
        // The window walk after a short panel walk goes over the panel again: from memory.
        veilo::AXSnapshot snapshot;
        const auto snapWindow = snapshot.element(window);
        const auto snapFocused = snapshot.element(focused);
        ColumnWalk result;
        if (const auto panel = chatPanelRoot(snapFocused, input)) {
            result.text = extractOrderedColumnText(panel, column, input.minY(), noFloor, false, false, snapFocused);
            result.fromPanel = longerThan(result.text, walkCharacters);
        }
        // Too little in the panel: the whole window's column replaces it.
        if (!result.fromPanel) result.text = extractOrderedColumnText(snapWindow, column, input.minY(), noFloor, false, false, snapFocused);
        return result;
    });
    if (walk.fromPanel) log.log("getVisibleWindowText: panel-scoped walk (%ld chars)", characterCount(walk.text));
    const std::string& walked = walk.text;

    // From here on no reader decided who speaks: a walked or recognised line that reads as a marker
    // is someone's text, whatever a reader later makes of it.
    if (longerThan(walked, walkCharacters)) {
        if (!reader) {
            log.log("getVisibleWindowText (column-filtered): %ld chars", characterCount(walked));
            return unattributedTextCleanup(walked);
        }
        const std::string formatted = formattedBy(*reader, unattributedTextCleanup(walked));
        log.log("getVisibleWindowText (%{public}s fallback formatted): %ld chars", app, characterCount(formatted));
        if (!snapshotted) return withReplyTargetAndMarkers(*reader, formatted, window, focused, input);
        return veilo::AX::batched<std::string>([reader, &formatted, &window, &focused, input] {
            veilo::AXSnapshot snapshot;
            return withReplyTargetAndMarkers(*reader, formatted, snapshot.element(window), snapshot.element(focused), input);
        });
    }

    if (lookup.profile(bundleID).textExtraction.skipExpensiveTextFallbacks) {
        log.log("getVisibleWindowText: skipping OCR fallback for %{public}s", app);
        return {};
    }

    // Recognition of the band above the field, below the browser's toolbars where there is a page.
    double top = 0;
    if (const auto area = webContentArea(focused)) {
        if (const auto areaFrame = readers::finiteFrame(*area)) top = std::max(0.0, areaFrame->minY());
    }
    if (top > 0) log.log("getVisibleWindowText: OCR band clamped to web content top y=%ld (was y=0)", readers::wholePoints(top));
    const std::string text = ocr ? ocr(platform::Rect::make(input.minX(), top, input.size.width, input.minY() - top)) : std::string();
    if (!longerThan(text, recognisedCharacters)) return {};
    if (!reader) return unattributedTextCleanup(text);
    std::string formatted = formattedBy(*reader, unattributedTextCleanup(text));
    log.log("getVisibleWindowText (%{public}s OCR formatted): %ld chars", app, characterCount(formatted));
    return formatted;
}

TextRecognitionStep windowOnlyRecognition(const veilo::AX::Element& window) {
    // The page's own pixels only: windows over it, the overlay among them, are not read.
    return [window](platform::Rect rect) {
        const auto number = veilo::AX::windowID(window);
        if (!number) return std::string();
        return ocrScreenRegion(rect, false, 0, *number);
    };
}

std::string getVisibleWindowText() {
    enableEnhancedAXIfNeeded();
    const auto app = readers::frontmostApplication();
    const auto window = readers::focusedWindowOfFrontmost();
    if (!app || !window) {
        readers::axLog().log("getVisibleWindowText: no focused window");
        return {};
    }
    const auto focused = veilo::AX::systemWideFocusedElement();
    const veilo::AX::Element windowElement = *window;

    const TextRecognitionStep screen = [](platform::Rect rect) { return ocrScreenRegion(rect, false, 0, 0); };
    const TextRecognitionStep windowOnly = windowOnlyRecognition(windowElement);
    const IdentityRecorder record = [](std::optional<std::string> handle, std::optional<std::string> scope) {
        // The store ignores an absent or blank handle and an absent scope; it is not asked then.
        if (!handle || !scope || Text::trimmed(*handle).empty()) return;
        context::SignedInIdentityStore::shared().record(*handle, *scope);
    };
    return visibleWindowText(veilo::liveAXElement(windowElement), focused ? veilo::liveAXElement(*focused) : nullptr,
                             app->localizedName.value_or(""), app->bundleIdentifier, app->bundleURL, screen, windowOnly, record);
}

}  // namespace AccessibilityReader

}  // namespace marlow::accessibility
