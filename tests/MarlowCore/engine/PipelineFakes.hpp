/*
 * Test doubles for the three things a completion pipeline talks to: the accessibility element, the
 * field reader and the suggestion engine. A test sets public members to script what the element
 * and the reader answer, and hands the element to the reader as the focused field. The engine
 * double records completion and analysis queries together with their stop token, runner and
 * callback, and the test later answers them through that runner. Asynchronous order is thereby in
 * the test's hands, so late, stale or swapped answers can be played out.
 */
#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MarlowCore/engine/FieldReader.hpp"
#include "MarlowCore/engine/SuggestionService.hpp"
#include "Veilo/AXSourceElement.hpp"
#include "platform/foundation/TaskRunner.hpp"

namespace marlow::engine::testing {

// A text field: value, selection, role, settable flag; identity by object.
class FakeElement final : public veilo::AXSourceElement {
public:
    std::optional<std::string> roleValue = std::string("AXTextArea");
    std::optional<std::string> value;
    std::optional<platform::Range> selection;
    bool settable = true;
    std::optional<std::string> windowTitle;
    // What the host answers for a string-for-range read; the value's slice when not set.
    std::function<std::optional<std::string>(platform::Range)> stringForRange;
    // Mutable because the const read function appends to it. A range is logged before any answer
    // is chosen, so reads that return nothing show up here too.
    mutable std::vector<platform::Range> rangeReads;

    std::optional<std::string> role() const override { return roleValue; }
    std::optional<std::string> subrole() const override { return std::nullopt; }
    std::optional<std::string> stringValue() const override { return value; }
    std::optional<std::string> axDescription() const override { return std::nullopt; }
    std::optional<std::string> placeholderValue() const override { return std::nullopt; }
    std::optional<platform::Range> selectedTextRange() const override { return selection; }
    std::optional<std::string> title() const override { return windowTitle; }
    std::optional<platform::Rect> frame() const override { return std::nullopt; }
    std::optional<platform::Size> size() const override { return std::nullopt; }
    std::vector<veilo::AXSourceElementPtr> children() const override { return {}; }
    veilo::AXSourceElementPtr parent() const override { return nullptr; }
    veilo::AXSourceElementPtr window() const override;
    bool isValueSettable() const override { return settable; }
    std::optional<std::string> string(platform::Range range) const override;
    // Compares addresses, so two fakes with the same text and role are still different elements.
    // Two calls to window() also give elements that are not the same, since each call builds a new
    // one.
    bool isSameElement(const AXSourceElement& other) const override { return &other == this; }
};

// A field reader over scripted answers: the focused element, the frontmost application, and the
// caret reads in order (the last one repeats).
class FakeFieldReader final : public FieldReader {
public:
    veilo::AXSourceElementPtr focused;
    std::string appName = "Slack";
    std::optional<std::string> bundleID = std::string("com.tinyspeck.slackmacgap");
    std::optional<std::string> host;
    std::deque<accessibility::CaretRead> reads;
    bool placeholder = false;
    bool permits = true;
    int permitsAsked = 0;
    std::optional<WebAreaText> webArea;
    // The profile to answer instead of the composed one, and the caret tracker handed in.
    std::optional<profiles::AppBehaviorProfile> profileValue;
    context::CodaCaretTracker* tracker = nullptr;

    veilo::AXSourceElementPtr focusedElement() override { return focused; }
    std::string frontmostAppName() override { return appName; }
    std::optional<std::string> frontmostBundleID() override { return bundleID; }
    std::optional<std::string> browserHost(const veilo::AXSourceElementPtr&) override { return host; }
    bool isShowingPlaceholder(const veilo::AXSourceElementPtr&) override { return placeholder; }
    bool permitsWebsiteCompletion(const veilo::AXSourceElementPtr&, bool) override {
        // Counted before the scripted answer is returned, so a refusal counts as well and a test
        // can check that the question was asked at all.
        ++permitsAsked;
        return permits;
    }
    std::optional<WebAreaText> webAreaTextAndCaret(const veilo::AXSourceElementPtr&, bool) override { return webArea; }
    profiles::AppBehaviorProfile activeProfile() override { return profileValue ? *profileValue : FieldReader::activeProfile(); }
    context::CodaCaretTracker* codaCaretTracker() override { return tracker; }
    // Answers whether a draft is an automatic mention; the registry's answer when not set.
    std::function<bool(std::string_view, std::optional<std::string_view>, std::optional<std::string_view>)> autoMention;
    bool draftIsAutoMention(std::string_view draft, const veilo::AXSourceElementPtr& f, std::optional<std::string_view> h,
                            std::optional<std::string_view> t) override {
        return autoMention ? autoMention(draft, h, t) : FieldReader::draftIsAutoMention(draft, f, h, t);
    }
    accessibility::CaretRead caretSplit() override {
        // With nothing scripted the base class computes the split from the other answers. With
        // reads {A, B}, successive calls give A, B, B: the front is popped only while another
        // entry follows it.
        if (reads.empty()) return FieldReader::caretSplit();
        auto read = reads.front();
        if (reads.size() > 1) reads.pop_front();
        // The reader's own bundle identifier and host replace whatever the scripted read held. Set
        // them on the reader, as values put into an entry of the queue are lost.
        read.bundleID = bundleID;
        read.host = host;
        return read;
    }
};

// An engine whose answers the test gives, in any order.
class FakeSuggestionService final : public SuggestionService {
public:
    // One recorded query. Only the half that matches its list is filled: entries in completions
    // leave the analysis query default-made, and entries in analyses leave the completion query
    // so. These live in vectors, so a reference to one goes stale when a later push reallocates.
    struct Call {
        CompletionQuery completion;
        AnalysisQuery analysis;
        std::stop_token stop;
        std::shared_ptr<platform::TaskRunner> runner;
        ResultCallback done;
        void answer(CompletionResult result) {
            // The callback is moved out, so answer each recorded call once. It is posted to the
            // caller's runner instead of being run here, which means the result arrives only when
            // that runner runs its tasks.
            auto d = std::move(done);
            runner->post([d = std::move(d), result = std::move(result)] { d(result); });
        }
    };
    std::vector<Call> completions, analyses;

    void complete(CompletionQuery query, std::stop_token stop, std::shared_ptr<platform::TaskRunner> runner, ResultCallback done) override {
        Call c;
        c.completion = std::move(query);
        c.stop = std::move(stop);
        c.runner = std::move(runner);
        c.done = std::move(done);
        completions.push_back(std::move(c));
    }
    void analyze(AnalysisQuery query, std::stop_token stop, std::shared_ptr<platform::TaskRunner> runner, ResultCallback done) override {
        Call c;
        c.analysis = std::move(query);
        c.stop = std::move(stop);
        c.runner = std::move(runner);
        c.done = std::move(done);
        analyses.push_back(std::move(c));
    }
    void rephrase(RephraseQuery, std::stop_token, std::shared_ptr<platform::TaskRunner> runner, ResultCallback done) override {
        // Rephrase queries are not recorded: each gets an empty result through the runner without
        // the test's help.
        runner->post([done = std::move(done)] { done(CompletionResult::empty()); });
    }
};

inline veilo::AXSourceElementPtr FakeElement::window() const {
    // The title doubles as the switch for having a window: without it the element reports none.
    // The window made here carries the same title, so asking it for its window gives another one.
    if (!windowTitle) return nullptr;
    auto w = std::make_shared<FakeElement>();
    w->roleValue = "AXWindow";
    w->windowTitle = windowTitle;
    return w;
}

inline std::optional<std::string> FakeElement::string(platform::Range range) const {
    // Log first, then choose: the scripted function wins, an element without a value answers
    // nothing, and otherwise the range is cut from the value.
    rangeReads.push_back(range);
    if (stringForRange) return stringForRange(range);
    if (!value) return std::nullopt;
    return std::string(platform::Text::slice16(*value, range));
}

}  // namespace marlow::engine::testing
