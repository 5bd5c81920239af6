// Copy round-trips: copy the selection, build a rich payload for the new text from the copy, paste
// it with the plain text, and put the user's clipboard back once the paste has landed.
#include "MarlowCore/insertion/InsertionSupport.hpp"
#include "MarlowCore/insertion/KeySynthesizer.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Keyboard.hpp"
#include "platform/desktop/Pasteboard.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::insertion {

using namespace detail;

namespace {

namespace PasteboardType = platform::PasteboardType;

constexpr platform::Seconds copyPoll{0.025};
constexpr int roundTripCopyPolls = 24;
constexpr platform::Seconds landingPoll{0.05};
constexpr int landingWaits = 39;
constexpr platform::Seconds reselectSettle{0.015};
constexpr platform::Seconds backspacePoll{0.010};
constexpr int backspacePolls = 20;

constexpr std::string_view sourceMarkerTypes[] = {PasteboardType::webCustomData, PasteboardType::sourceRFHToken,
                                                  PasteboardType::sourceURL};

std::string first40(std::string_view text) {
    std::string out;
    std::size_t n = 0;
    for (auto g : platform::Text::graphemes(text)) {
        if (n++ == 40) break;
        out += g;
    }
    return out;
}

// The landing wait of every round-trip: an immediate check, then one after each of up to 39 full
// 50 ms waits. Another writer's change ends it without a restore; a changed field or the last
// wait restores the user's clipboard (expecting the program's own write).
struct LandingWait : std::enable_shared_from_this<LandingWait> {
    std::shared_ptr<ApplyTask> task;
    std::shared_ptr<platform::Desktop> desktop;
    ClipboardBackup backup;
    std::function<std::string()> readField;
    std::string before;
    std::function<void()> done;
    int waits = 0;

    void check() {
        auto& pasteboard = desktop->pasteboard();
        if (pasteboard.changeCount() != backup.expectedChangeCount) {
            done();
            return;
        }
        const bool landed = readField && readField() != before;
        if (landed || waits >= landingWaits) {
            KeySynthesizer::restoreClipboard(backup, pasteboard);
            done();
            return;
        }
        ++waits;
        task->waitFull(landingPoll, [self = shared_from_this()] { self->check(); });
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// HTML

void KeySynthesizer::reformatSelectionViaClipboard(std::shared_ptr<ApplyTask> task, HTMLRoundTrip request, TargetCheck targetHolds,
                                                   std::function<void(bool)> done) {
    if (request.plain.empty() || !targetHolds()) {
        done(false);
        return;
    }
    struct Run : std::enable_shared_from_this<Run> {
        std::shared_ptr<KeySynthesizer> keys;
        std::shared_ptr<ApplyTask> task;
        HTMLRoundTrip request;
        TargetCheck targetHolds;
        std::function<void(bool)> done;
        ClipboardItems saved;
        std::optional<std::string> copiedHTML;
        std::string copiedPlain;
        int reselects = 0;
        int polls = 0;
        std::int64_t countAfterCopy = 0;

        platform::Pasteboard& pasteboard() { return keys->desktop()->pasteboard(); }

        void copy(std::function<void()> then) {
            pasteboard().clearContents();
            countAfterCopy = pasteboard().changeCount();
            if (!targetHolds() || !keys->postCmd(platform::KeyCode::c)) {
                copiedHTML.reset();
                readPlain();
                then();
                return;
            }
            polls = 0;
            poll(std::move(then));
        }
        void poll(std::function<void()> then) {
            // Ordinary waits: a cancelled task runs the remaining reads back to back.
            task->wait(copyPoll, [self = shared_from_this(), then = std::move(then)] {
                ++self->polls;
                auto html = self->pasteboard().string(PasteboardType::html);
                if (html && !html->empty()) {
                    self->copiedHTML = std::move(html);
                } else if (self->polls < roundTripCopyPolls) {
                    self->poll(then);
                    return;
                } else {
                    self->copiedHTML.reset();
                }
                self->countAfterCopy = self->pasteboard().changeCount();
                self->readPlain();
                then();
            });
        }
        void readPlain() {
            copiedPlain = pasteboard().string(PasteboardType::string).value_or("");
            if (request.copiedPlainIsHTML && request.plainFromHTML) copiedPlain = request.plainFromHTML(copiedPlain);
        }
        void verify() {
            if (!request.verifyCopiedPlain || request.verifyCopiedPlain(copiedPlain)) {
                paste();
                return;
            }
            if (request.reselectOnMismatch && reselects < request.maxReselects && targetHolds()) {
                ++reselects;
                request.reselectOnMismatch();
                task->wait(reselectSettle, [self = shared_from_this()] {
                    self->copy([self] { self->verify(); });
                });
                return;
            }
            synthLog().log("reformat-paste bail: copied selection failed verification (%s…)", first40(copiedPlain));
            if (request.collapseSelectionOnBail && targetHolds()) keys->moveToParagraphEnd();
            // Put back with the count seen after the copy: a later writer keeps what it wrote.
            KeySynthesizer::restoreClipboard(ClipboardBackup{saved, countAfterCopy}, pasteboard());
            done(false);
        }
        void paste() {
            std::string text = request.plain;
            if (request.transformPaste) {
                if (auto t = request.transformPaste(copiedPlain)) text = std::move(*t);
            }
            std::optional<RichPayload> payload;
            if (request.makePayload) payload = request.makePayload(copiedHTML, text);
            std::vector<std::pair<std::string, platform::PasteboardBytes>> markers;
            if (request.preserveSourceMarkers) {
                for (auto type : sourceMarkerTypes) {
                    if (auto data = pasteboard().data(type)) markers.emplace_back(std::string(type), std::move(*data));
                }
            }
            if (!targetHolds()) {
                // The user moved elsewhere: nothing is pasted, their clipboard goes back.
                KeySynthesizer::restoreClipboard(ClipboardBackup{saved, countAfterCopy}, pasteboard());
                synthLog().log("reformat-paste bail: target lost before paste (no change)");
                done(false);
                return;
            }
            auto& pb = pasteboard();
            pb.clearContents();
            if (payload) {
                pb.setData(payload->bytes, payload->type);
                if (request.preserveSourceMarkers && payload->type == PasteboardType::html) pb.setData(payload->bytes, PasteboardType::appleHTML);
            }
            pb.setString(text, PasteboardType::string);
            for (auto& [type, data] : markers) pb.setData(data, type);
            ClipboardBackup backup{saved, pb.changeCount()};
            std::string before = request.readField ? request.readField() : std::string();
            auto afterClear = [self = shared_from_this(), backup, text, payload = payload.has_value()](std::string beforePaste) {
                if (!self->targetHolds() || !self->keys->postCmd(platform::KeyCode::v)) {
                    KeySynthesizer::restoreClipboard(backup, self->pasteboard());
                    self->done(false);
                    return;
                }
                synthLog().log("reformat-paste %ld chars via copy round-trip (%s)", KeySynthesizer::keyPresses(text),
                               payload ? "html" : "plain");
                auto wait = std::make_shared<LandingWait>();
                wait->task = self->task;
                wait->desktop = self->keys->desktop();
                wait->backup = backup;
                wait->readField = self->request.readField;
                wait->before = std::move(beforePaste);
                wait->done = [done = self->done] { done(true); };
                wait->check();
            };
            if (!request.clearSelectionBeforePaste) {
                afterClear(std::move(before));
                return;
            }
            keys->backspace(1);
            auto reads = std::make_shared<int>(0);
            // The pending wait holds the loop; the loop refers to itself weakly.
            auto loop = std::make_shared<std::function<void()>>();
            std::weak_ptr<std::function<void()>> weakLoop = loop;
            *loop = [self = shared_from_this(), before, reads, weakLoop, afterClear] {
                self->task->wait(backspacePoll, [self, before, reads, loop = weakLoop.lock(), afterClear] {
                    ++*reads;
                    const std::string now = self->request.readField ? self->request.readField() : before;
                    if (now == before && *reads < backspacePolls) {
                        (*loop)();
                        return;
                    }
                    afterClear(self->request.readField ? self->request.readField() : std::string());
                });
            };
            (*loop)();
        }
    };
    auto run = std::make_shared<Run>();
    run->keys = shared_from_this();
    run->task = std::move(task);
    run->request = std::move(request);
    run->targetHolds = std::move(targetHolds);
    run->done = std::move(done);
    run->saved = saveUserClipboard();
    run->copy([run] { run->verify(); });
}

// ---------------------------------------------------------------------------------------------
// RTF and archived attributed strings

void KeySynthesizer::reformatSelectionViaRTFClipboard(std::shared_ptr<ApplyTask> task, RTFRoundTrip request, TargetCheck targetHolds,
                                                      std::function<void(bool)> done) {
    if (request.plain.empty() || !targetHolds()) {
        done(false);
        return;
    }
    auto& pasteboard = desktop_->pasteboard();
    auto saved = std::make_shared<ClipboardItems>(saveUserClipboard());
    pasteboard.clearContents();
    const bool copied = postCmd(platform::KeyCode::c);
    struct State {
        int polls = 0;
        std::optional<platform::PasteboardBytes> data;
    };
    auto state = std::make_shared<State>();
    auto self = shared_from_this();
    auto afterCopy = [self, task, request, targetHolds, done, saved, state] {
        auto& pb = self->desktop()->pasteboard();
        const std::int64_t countAfterCopy = pb.changeCount();
        const std::string copiedPlain = pb.string(PasteboardType::string).value_or("");
        if (request.verifyCopiedPlain && !request.verifyCopiedPlain(copiedPlain)) {
            synthLog().log("reformat-paste bail: copied selection failed verification (%s…)", first40(copiedPlain));
            if (request.collapseSelectionOnBail && targetHolds()) self->moveToParagraphEnd();
            restoreClipboard(ClipboardBackup{*saved, countAfterCopy}, pb);
            done(false);
            return;
        }
        std::optional<RichPayload> payload = request.makePayload ? request.makePayload(state->data) : std::nullopt;
        if (!targetHolds()) {
            restoreClipboard(ClipboardBackup{*saved, countAfterCopy}, pb);
            synthLog().log("reformat-paste bail: target lost before paste (no change)");
            done(false);
            return;
        }
        pb.clearContents();
        if (payload) pb.setData(payload->bytes, payload->type);
        pb.setString(request.plain, PasteboardType::string);
        ClipboardBackup backup{*saved, pb.changeCount()};
        std::string before = request.readField ? request.readField() : std::string();
        if (!self->postCmd(platform::KeyCode::v)) {
            restoreClipboard(backup, pb);
            done(false);
            return;
        }
        synthLog().log("reformat-paste %ld chars via rtf (%s)", keyPresses(request.plain), payload ? "rtf" : "plain");
        auto wait = std::make_shared<LandingWait>();
        wait->task = task;
        wait->desktop = self->desktop();
        wait->backup = backup;
        wait->readField = request.readField;
        wait->before = std::move(before);
        wait->done = [done] { done(true); };
        wait->check();
    };
    if (!copied) {
        afterCopy();
        return;
    }
    auto loop = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> weakLoop = loop;
    *loop = [self, task, request, state, weakLoop, afterCopy] {
        task->wait(copyPoll, [self, request, state, loop = weakLoop.lock(), afterCopy] {
            ++state->polls;
            auto data = self->desktop()->pasteboard().data(request.copyType);
            if (data && !data->empty()) {
                state->data = std::move(data);
            } else if (state->polls < roundTripCopyPolls) {
                (*loop)();
                return;
            }
            afterCopy();
        });
    };
    (*loop)();
}

// ---------------------------------------------------------------------------------------------
// Web custom data

void KeySynthesizer::reformatSelectionViaWebCustomData(
    std::shared_ptr<ApplyTask> task, std::string plain,
    std::function<std::optional<platform::PasteboardBytes>(const std::optional<platform::PasteboardBytes>&)> makePayload,
    std::function<bool()> didLand, TargetCheck targetHolds, std::function<void(bool)> done) {
    if (plain.empty() || !targetHolds()) {
        done(false);
        return;
    }
    auto saved = std::make_shared<ClipboardItems>(saveUserClipboard());
    const std::int64_t noted = desktop_->pasteboard().changeCount();
    const bool copied = postCmd(platform::KeyCode::c);
    struct Copy {
        int polls = 0;
        std::optional<platform::PasteboardBytes> container, token, source;
        std::int64_t countAfterCopy = 0;
    };
    auto copy = std::make_shared<Copy>();
    copy->countAfterCopy = noted;
    auto self = shared_from_this();
    auto paste = [self, task, plain, makePayload, didLand, targetHolds, done, saved, copy] {
        auto& pb = self->desktop()->pasteboard();
        auto payload = makePayload ? makePayload(copy->container) : std::nullopt;
        if (!targetHolds()) {
            restoreClipboard(ClipboardBackup{*saved, copy->countAfterCopy}, pb);
            synthLog().log("reformat-paste bail: target lost before paste (no change)");
            done(false);
            return;
        }
        pb.clearContents();
        if (payload) {
            pb.setData(*payload, PasteboardType::webCustomData);
            if (copy->token) pb.setData(*copy->token, PasteboardType::sourceRFHToken);
            if (copy->source) pb.setData(*copy->source, PasteboardType::sourceURL);
        }
        pb.setString(plain, PasteboardType::string);
        ClipboardBackup backup{*saved, pb.changeCount()};
        task->wait(platform::Seconds(0.030), [self, task, plain, didLand, targetHolds, done, backup, hasPayload = payload.has_value()] {
            if (!targetHolds() || !self->postCmd(platform::KeyCode::v)) {
                restoreClipboard(backup, self->desktop()->pasteboard());
                done(false);
                return;
            }
            synthLog().log("reformat-paste %ld chars via web-custom-data (%s)", keyPresses(plain), hasPayload ? "notion" : "plain");
            // The landing test is the caller's: the field's text is read through `didLand`.
            auto wait = std::make_shared<LandingWait>();
            wait->task = task;
            wait->desktop = self->desktop();
            wait->backup = backup;
            wait->readField = [didLand] { return didLand && didLand() ? std::string("landed") : std::string(); };
            wait->before = std::string();
            wait->done = [done] { done(true); };
            wait->check();
        });
    };
    if (!copied) {
        paste();
        return;
    }
    auto loop = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> weakLoop = loop;
    *loop = [self, task, copy, noted, paste, weakLoop] {
        task->wait(copyPoll, [self, copy, noted, paste, again = weakLoop.lock()] {
            ++copy->polls;
            auto& pb = self->desktop()->pasteboard();
            if (pb.changeCount() != noted) {
                copy->container = pb.data(PasteboardType::webCustomData);
                copy->token = pb.data(PasteboardType::sourceRFHToken);
                copy->source = pb.data(PasteboardType::sourceURL);
                copy->countAfterCopy = pb.changeCount();
            } else if (copy->polls < roundTripCopyPolls) {
                (*again)();
                return;
            }
            paste();
        });
    };
    (*loop)();
}

}  // namespace marlow::insertion
