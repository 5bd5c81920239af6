#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "MarlowCore/accessibility/CaretRead.hpp"
#include "MarlowCore/profiles/AppBehaviorProfile.hpp"
#include "Veilo/AXSourceElement.hpp"

namespace platform {
class Desktop;
}

namespace marlow::accessibility {
class AXSource;
}

namespace marlow::context {
class CodaCaretTracker;
}

namespace marlow::engine {

// What the pipelines and the paragraph snapshot read of the focused field and the frontmost
// application. Every read is made afresh and never fails: a failed read is an absent, empty or
// false answer. Called on the main thread.
class FieldReader {
public:
    struct WebAreaText {
        std::string text;
        std::int64_t caret = 0;  // UTF-16 units
    };

    virtual ~FieldReader() = default;

    virtual veilo::AXSourceElementPtr focusedElement() = 0;
    virtual std::string frontmostAppName() = 0;
    virtual std::optional<std::string> frontmostBundleID() = 0;
    // The page host of the element in a browser (the routing host); nothing outside browsers.
    virtual std::optional<std::string> browserHost(const veilo::AXSourceElementPtr& focused) = 0;
    // The title of the element's window.
    virtual std::optional<std::string> windowTitle(const veilo::AXSourceElementPtr& focused);
    virtual bool isShowingPlaceholder(const veilo::AXSourceElementPtr& element) { return false; }
    // The profile of the frontmost application for the focused element.
    virtual profiles::AppBehaviorProfile activeProfile();
    // The text and caret of an editable web area; nothing for other elements.
    virtual std::optional<WebAreaText> webAreaTextAndCaret(const veilo::AXSourceElementPtr& element,
                                                           bool caretInTextSpace) {
        return std::nullopt;
    }
    // The process-wide caret tracker of fields whose caret is found from text differences (the
    // profile's diff tracker). Reading such a field without one is a wiring fault.
    virtual context::CodaCaretTracker* codaCaretTracker() { return nullptr; }
    // Whether a field of a generic web page may get completions.
    virtual bool permitsWebsiteCompletion(const veilo::AXSourceElementPtr& element, bool editableWebArea) {
        return true;
    }

    // Whether the draft is only a mention that the page's reader (chosen by host and window title)
    // put into a reply box by itself.
    virtual bool draftIsAutoMention(std::string_view draft, const veilo::AXSourceElementPtr& focused,
                                    std::optional<std::string_view> host, std::optional<std::string_view> windowTitle);

    // The caret split of the focused element: the frontmost application, the browser host, and
    // the text before and after the caret (an editable web area without U+FEFF and U+FFFC, the
    // caret moved back by the units removed before it); the text after is cut to 600 characters.
    // Empty texts and no host when nothing is focused or the placeholder shows.
    virtual accessibility::CaretRead caretSplit();
    // An editable web area: role "AXWebArea" and a settable value.
    static bool isEditableWebArea(const veilo::AXSourceElementPtr& element);
};

// The reader over an element source (the live system or a recorded fixture).
class AXSourceFieldReader final : public FieldReader {
public:
    explicit AXSourceFieldReader(accessibility::AXSource& source, context::CodaCaretTracker* caretTracker = nullptr)
        : source_(source), caretTracker_(caretTracker) {}

    veilo::AXSourceElementPtr focusedElement() override;
    std::string frontmostAppName() override;
    std::optional<std::string> frontmostBundleID() override;
    std::optional<std::string> browserHost(const veilo::AXSourceElementPtr& focused) override;
    std::optional<WebAreaText> webAreaTextAndCaret(const veilo::AXSourceElementPtr& element,
                                                   bool caretInTextSpace) override;
    context::CodaCaretTracker* codaCaretTracker() override { return caretTracker_; }

private:
    accessibility::AXSource& source_;
    context::CodaCaretTracker* caretTracker_;
};

// The reader of the live focused field and frontmost application of a desktop: the pipelines' and
// the paragraph snapshot's reader in the app.
class LiveFieldReader final : public FieldReader {
public:
    LiveFieldReader(std::shared_ptr<platform::Desktop> desktop, std::shared_ptr<context::CodaCaretTracker> caretTracker);
    veilo::AXSourceElementPtr focusedElement() override;
    std::string frontmostAppName() override;
    std::optional<std::string> frontmostBundleID() override;
    std::optional<std::string> browserHost(const veilo::AXSourceElementPtr& focused) override;
    bool isShowingPlaceholder(const veilo::AXSourceElementPtr& element) override;
    profiles::AppBehaviorProfile activeProfile() override;
    std::optional<WebAreaText> webAreaTextAndCaret(const veilo::AXSourceElementPtr& element, bool caretInTextSpace) override;
    bool permitsWebsiteCompletion(const veilo::AXSourceElementPtr& element, bool editableWebArea) override;
    context::CodaCaretTracker* codaCaretTracker() override { return caretTracker_.get(); }

private:
    std::shared_ptr<platform::Desktop> desktop_;
    std::shared_ptr<context::CodaCaretTracker> caretTracker_;
};

}  // namespace marlow::engine
