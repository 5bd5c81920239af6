/*
 * Shows the confirmation for removing the app and, if the user asks for it, the account as well,
 * which then requires typing the account's e-mail address. Inputs arrive through the constructor
 * or update(), and rebuild() replaces the whole content from them and from the checkbox choice.
 * Typing takes a shorter path, through refreshConfirmation(), which touches only the button and
 * the field's outline. The text field, its box and the path views are kept across rebuilds, so
 * typed text and selections survive. The result leaves through onConfirm_, which receives the
 * account choice, or through onCancel_; both are blocked while a removal is in progress.
 */
#include "MarlowCore/ui/UninstallSheet.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "MarlowCore/lifecycle/UninstallPlan.hpp"
#include "MarlowCore/ui/BrandButton.hpp"
#include "MarlowCore/ui/BrandCheckbox.hpp"
#include "MarlowCore/ui/BrandTheme.hpp"
#include "MarlowCore/ui/WindowSupport.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Graphics.hpp"
#include "platform/desktop/KeyEvents.hpp"
#include "platform/desktop/TextField.hpp"

namespace marlow::ui {

namespace {

using platform::FontWeight;
using platform::LayoutViewPtr;

constexpr double sheetPadding = 24;
constexpr const char* accountGoesNote = "Your account and everything on it goes with the app.";
constexpr const char* accountStaysNote = "Your Marlow account stays active \u2014 you can install it again on this or another Mac.";
constexpr const char* accountUntouchedNote = "Nothing on your Marlow account is affected.";

// The e-mail field on its white rounded box with the matching outline.
class UninstallEmailBox final : public platform::LayoutView {
public:
    // The outline colour comes as a function called at each draw, so a redraw is enough to make it
    // follow the typed text.
    UninstallEmailBox(std::shared_ptr<platform::TextField> field, std::function<platform::Color()> outline)
        : field_(std::move(field)), outline_(std::move(outline)) {}
    // After construction: the field learns its superview only once the box is owned.
    void attach() { addSubview(field_); }
    // The descender is subtracted, so it counts as a negative number: 12 above, -3 below and no
    // leading give a line of 15 and a box 29 high. The added 14 is the 7 points above and below
    // the field that placeChildren() takes off again.
    platform::Size sizeThatFits(platform::ProposedSize proposal) override {
        const auto& font = field_->font();
        const double line = std::ceil(font.ascender() - font.descender() + font.leading());
        return {proposal.width.value_or(260), line + 14};
    }
    // At the fallback width of 260 the field gets 240. The clamps keep its size from going
    // negative in a box smaller than the insets.
    void placeChildren() override {
        const auto b = bounds();
        field_->setFrame(platform::Rect::make(10, 7, std::max(0.0, b.size.width - 20), std::max(0.0, b.size.height - 14)));
    }
    void draw(platform::GraphicsContext& context) override {
        const auto b = bounds();
        context.beginPath();
        platform::addContinuousRoundedRect(context, b, 7);
        context.fillPath(Brand::white);
        context.beginPath();
        // A 1-point line is centred on its path, so the path is inset by half a point to keep the
        // whole line inside the bounds; the radius shrinks by the same half, from 7 to 6.5.
        platform::addContinuousRoundedRect(context, platform::Rect::make(0.5, 0.5, b.size.width - 1, b.size.height - 1), 6.5);
        context.setLineWidth(1);
        context.strokePath(outline_());
    }

private:
    std::shared_ptr<platform::TextField> field_;
    std::function<platform::Color()> outline_;
};

// A small indeterminate progress ring.
LayoutViewPtr uninstallProgressRing() {
    return platform::Shape(
        [](platform::GraphicsContext& context, platform::Rect rect) {
            // In the 14-point frame this gives 7 - 1.5 = 5.5. The 2-point stroke reaches one point
            // further, to 6.5, and so stays inside the frame.
            const double r = std::min(rect.size.width, rect.size.height) / 2 - 1.5;
            const platform::Point c{rect.origin.x + rect.size.width / 2, rect.origin.y + rect.size.height / 2};
            context.beginPath();
            // 25 points joined by 24 short lines approximate an arc from 0 to 1.5 pi, three
            // quarters of a circle; the open quarter is what makes it read as a progress ring.
            for (int i = 0; i <= 24; ++i) {
                const double a = i * 1.5 * std::numbers::pi / 24;
                const platform::Point p{c.x + r * std::cos(a), c.y + r * std::sin(a)};
                if (i == 0) context.moveTo(p);
                else context.lineTo(p);
            }
            context.setLineWidth(2);
            context.strokePath(Brand::muted);
        },
        {14, 14});
}

LayoutViewPtr wrapped(std::string text, double size, FontWeight weight, platform::Color color) {
    return platform::Label(std::move(text), Brand::sans(size, weight), color);
}

// Top alignment keeps the bullet beside the first line when the text wraps, and the spacer takes
// the spare width so that the text stays next to its bullet.
LayoutViewPtr bulletRow(const std::string& text) {
    return platform::HStack({platform::Label("\u2022", Brand::sans(12.5), Brand::muted), wrapped(text, 12.5, FontWeight::regular, Brand::bodyText),
                             platform::Spacer()},
                            8, platform::VerticalAlignment::top);
}

// Any location other than a disk image gets the temporary-copy text, so a new TransientLocation
// value would need its own case here.
std::string transientNotice(TransientLocation location) {
    if (location == TransientLocation::diskImage) {
        return "The copy you're running now is on a disk image, so it stays there \u2014 eject it when you're done.";
    }
    return "The copy you're running now isn't installed \u2014 macOS is running it from a temporary copy, so it stays put. "
           "Drag the Marlow you downloaded to the Trash when you're done.";
}

}  // namespace

// The field and its box have to exist before rebuild(), which ends up reading the field's text and
// redrawing the box. The callbacks hold a plain this, so they are valid only as long as the sheet
// lives.
UninstallSheet::UninstallSheet(Inputs inputs, std::function<void()> onCancel, std::function<void(bool)> onConfirm)
    : inputs_(std::move(inputs)), onCancel_(std::move(onCancel)), onConfirm_(std::move(onConfirm)) {
    field_ = std::make_shared<platform::TextField>();
    field_->setPlaceholder("");
    field_->setAccessibilityLabel(std::string(emailFieldLabel));
    field_->setFont(Brand::sans(12.5));
    field_->setTextColor(platform::DynamicColor{"brandInk", Brand::ink, Brand::ink});
    // Typing does not rebuild: that would take the field out of the view tree under the user's
    // hands.
    field_->onTextChange = [this] { refreshConfirmation(); };
    auto box = std::make_shared<UninstallEmailBox>(field_, [this] { return typedEmailMatches() ? Brand::olive : Brand::borderBase; });
    box->attach();
    emailBox_ = box;
    // Handles the cancel command while the field has the keyboard, as keyDown() does for the
    // sheet. It reports the command as handled even when pressCancel() ignores it during a
    // removal.
    field_->onCommand = [this](platform::TextField::Command command) {
        if (command != platform::TextField::Command::cancelOperation) return false;
        pressCancel();
        return true;
    };
    rebuild();
}

// Replaces all inputs at once but leaves the typed address alone. The account choice also stays,
// unless rebuild() finds that account deletion is no longer available.
void UninstallSheet::update(Inputs inputs) {
    inputs_ = std::move(inputs);
    rebuild();
}

// Frozen during a removal, so the choice on screen stays the one that was confirmed. Switching it
// off only hides the field; the typed text is still there when it is switched on again.
void UninstallSheet::setAlsoDeleteAccount(bool on) {
    if (inputs_.inProgress) return;
    alsoDeleteAccount_ = on && accountDeletionAvailable();
    rebuild();
}

const std::string& UninstallSheet::typedEmail() const { return field_->text(); }

void UninstallSheet::setTypedEmail(std::string text) {
    field_->setText(std::move(text));
    // Called directly, so the button is right whether or not setText() raises onTextChange;
    // running it twice does no harm.
    refreshConfirmation();
}

// Needs uninstall_ and emailBox_ to be set. The redraw makes the box ask again for its outline
// colour, olive on a match.
void UninstallSheet::refreshConfirmation() {
    const bool confirmable = canConfirm();
    uninstall_->setEnabled(confirmable);
    uninstall_->setAlpha(confirmable ? 1 : 0.5);
    emailBox_->setNeedsDisplay();
}

// Both addresses go through the same normalization, so the comparison is between normalized forms,
// not the raw text. Without a known address nothing matches.
bool UninstallSheet::typedEmailMatches() const {
    if (!inputs_.email) return false;
    return lifecycle::UninstallPlan::normalizedConfirmation(field_->text()) ==
           lifecycle::UninstallPlan::normalizedConfirmation(*inputs_.email);
}

// The typed address matters only when the account goes too: removing just the app can be confirmed
// with no e-mail known at all.
bool UninstallSheet::canConfirm() const {
    if (inputs_.inProgress) return false;
    if (!alsoDeleteAccount_) return true;
    if (!inputs_.email) return false;
    return typedEmailMatches();
}

std::string UninstallSheet::accountNote() const {
    if (alsoDeleteAccount_) return accountGoesNote;
    return accountDeletionAvailable() ? accountStaysNote : accountUntouchedNote;
}

platform::Color UninstallSheet::accountNoteColor() const { return alsoDeleteAccount_ ? Brand::danger : Brand::muted; }

// The order is a contract with rebuild(), which reads the part after the account note by position.
// The first five entries are always present, at 0 to 4. With two other copies, a folder note and a
// transient location, the heading is at 5, the paths at 6 and 7, the folder note at 8 and the
// transient notice at 9. The account texts and button titles are written out again in rebuild(),
// so change them in both places.
std::vector<std::string> UninstallSheet::texts() const {
    std::vector<std::string> out{"Remove Marlow from this Mac?", "The app and its on-device privacy model",
                                 "Your settings, paused apps and sign-in", "Its Accessibility and Screen Recording permissions",
                                 accountNote()};
    const auto& copies = inputs_.otherCopies;
    if (!copies.empty()) {
        out.push_back(copies.size() == 1 ? "Marlow is also installed on this Mac. That copy is removed too:"
                                         : "Marlow is also installed on this Mac. Those copies are removed too:");
        for (const auto& copy : copies) out.push_back(copy.string());
        // Nested under the other copies, as in rebuild(). If the two conditions differed, each
        // later position would shift and a wrong text would be shown.
        if (!inputs_.folderConsentCopies.empty()) {
            out.push_back(inputs_.folderConsentCopies.size() == 1
                              ? "macOS may ask for access to the folder that copy is in \u2014 that's part of removing it."
                              : "macOS may ask for access to the folders those copies are in \u2014 that's part of removing them.");
        }
    }
    if (inputs_.transientLocation) out.push_back(transientNotice(*inputs_.transientLocation));
    if (accountDeletionAvailable()) {
        out.push_back("Also delete my Marlow account");
        out.push_back("Permanently erases your profile, subscription and usage history. This cannot be undone.");
        // Reading the address here relies on accountDeletionAvailable() being true only when there
        // is one.
        if (alsoDeleteAccount_) out.push_back("Type " + *inputs_.email + " to confirm");
    }
    if (inputs_.error) out.push_back(*inputs_.error);
    if (inputs_.inProgress) out.push_back("Removing\u2026");
    out.push_back("Cancel");
    out.push_back("Uninstall");
    return out;
}

void UninstallSheet::rebuild() {
    // A sign-out, or an address not known, never leaves the account deletion selected.
    if (!accountDeletionAvailable()) alsoDeleteAccount_ = false;
    // Loops over a copy, because removing a view changes the list being walked.
    for (const auto& subview : std::vector(subviews())) subview->removeFromSuperview();

    std::vector<LayoutViewPtr> items;
    items.push_back(wrapped("Remove Marlow from this Mac?", 15, FontWeight::semibold, Brand::ink));
    items.push_back(platform::VStack({bulletRow("The app and its on-device privacy model"),
                                      bulletRow("Your settings, paused apps and sign-in"),
                                      bulletRow("Its Accessibility and Screen Recording permissions")},
                                     6, platform::HorizontalAlignment::leading));
    items.push_back(wrapped(accountNote(), 12, FontWeight::regular, accountNoteColor()));

    const auto all = texts();
    std::size_t next = 5;  // the first text after the account note
    if (!inputs_.otherCopies.empty()) {
        std::vector<LayoutViewPtr> block{wrapped(all[next++], 12, FontWeight::semibold, Brand::ink)};
        // Each path can be selected and copied. A path shown before keeps its view, so that a
        // refresh of the inputs leaves its selection (and the keyboard) where the user put them.
        std::vector<std::shared_ptr<SelectableText>> paths;
        for (std::size_t i = 0; i < inputs_.otherCopies.size(); ++i) {
            const std::string& path = all[next++];
            // A view already taken is left as null by the move below, hence the null test. If the
            // same path is listed twice, the second search skips the emptied entry and gets a view
            // of its own.
            auto kept = std::find_if(copyPaths_.begin(), copyPaths_.end(), [&](const auto& view) { return view && view->copyText() == path; });
            std::shared_ptr<SelectableText> view;
            if (kept != copyPaths_.end()) {
                view = std::move(*kept);
                // The kept view still sits in the previous content's stack and has to leave it
                // before joining the new one.
                view->removeFromSuperview();
            } else {
                view = std::make_shared<SelectableText>(wrapped(path, 11.5, FontWeight::regular, Brand::muted), path);
            }
            paths.push_back(view);
            block.push_back(std::move(view));
        }
        // Only the views shown now are remembered; those of paths no longer listed are released
        // here.
        copyPaths_ = std::move(paths);
        if (!inputs_.folderConsentCopies.empty()) block.push_back(wrapped(all[next++], 11.5, FontWeight::regular, Brand::muted));
        if (inputs_.transientLocation) block.push_back(wrapped(all[next++], 11.5, FontWeight::regular, Brand::muted));
        items.push_back(platform::VStack(block, 4, platform::HorizontalAlignment::leading));
    } else {
        copyPaths_.clear();
        // Without other copies the notice stands as an item of its own, at the sheet's 14-point
        // spacing instead of the block's 4.
        if (inputs_.transientLocation) items.push_back(wrapped(all[next++], 11.5, FontWeight::regular, Brand::muted));
    }

    if (accountDeletionAvailable()) {
        std::vector<LayoutViewPtr> section;
        section.push_back(platform::Frame(platform::Shape([](platform::GraphicsContext& c, platform::Rect r) { c.fillRect(r, Brand::black(0.07)); }),
                                          {.height = 1}));
        // The checkbox reads its state from the sheet and reports clicks to
        // setAlsoDeleteAccount(), so the choice is held in one place and a click leads to a
        // rebuild that shows or hides the field.
        auto checkbox = std::make_shared<BrandCheckbox>(
            [this] { return alsoDeleteAccount_; }, [this](bool on) { setAlsoDeleteAccount(on); }, "Also delete my Marlow account",
            "Permanently erases your profile, subscription and usage history. This cannot be undone.",
            BrandCheckbox::Size::compact);
        checkbox->setEnabled(!inputs_.inProgress);
        section.push_back(checkbox);
        if (alsoDeleteAccount_) {
            field_->setEnabled(!inputs_.inProgress);
            auto box = emailBox_;
            // The same box is used in every rebuild, which is how the typed address survives, so
            // it must first leave the old stack.
            box->removeFromSuperview();
            section.push_back(platform::VStack(
                {wrapped("Type " + *inputs_.email + " to confirm", 11.5, FontWeight::regular, Brand::muted), box}, 6,
                platform::HorizontalAlignment::leading));
        }
        items.push_back(platform::VStack(section, 10, platform::HorizontalAlignment::leading));
    }

    if (inputs_.error) items.push_back(wrapped(*inputs_.error, 12, FontWeight::regular, Brand::danger));

    std::vector<LayoutViewPtr> buttons;
    if (inputs_.inProgress) {
        buttons.push_back(uninstallProgressRing());
        buttons.push_back(wrapped("Removing\u2026", 12, FontWeight::regular, Brand::muted));
    }
    // Takes up the free width, which keeps the buttons at the trailing edge with or without the
    // progress ring before them.
    buttons.push_back(platform::Spacer(12));
    cancel_ = std::make_shared<BrandButton>("Cancel", BrandButtonStyle::smallOutline, [this] { pressCancel(); });
    cancel_->setEnabled(!inputs_.inProgress);
    cancel_->setAlpha(inputs_.inProgress ? 0.5 : 1);
    // The condition is tested again at the press, so the callback does not depend on the button's
    // enabled state being current.
    uninstall_ = std::make_shared<BrandButton>("Uninstall", BrandButtonStyle::smallDestructive, [this] {
        if (canConfirm() && onConfirm_) onConfirm_(alsoDeleteAccount_);
    });
    // Must come after the new button is made: earlier it would set the state of the button being
    // replaced, and on the first run there would be none.
    refreshConfirmation();
    buttons.push_back(cancel_);
    buttons.push_back(uninstall_);
    items.push_back(platform::Frame(platform::HStack(buttons, 10), {.padding = {2, 0, 0, 0}}));

    content_ = platform::Frame(platform::VStack(items, 14, platform::HorizontalAlignment::leading),
                               {.padding = platform::EdgeInsets::all(sheetPadding), .width = width});
    // A subview added while the constructor runs would not know its superview and could never be
    // removed again: the first content joins at the first placing.
    if (!weak_from_this().expired()) addSubview(content_);
    // Before the first layout there is no size to compare with; placeChildren() positions the
    // content when the sheet is placed.
    if (!frame().size.width) return;
    // The content's height follows what it shows (the account section, an error): whatever holds
    // the sheet gives it its new height, so that the buttons stay inside it.
    if (content_->sizeThatFits({width, std::nullopt}).height != frame().size.height) {
        layOutAround(*this);
    } else {
        // The height is unchanged, but the content is a new view without a position, so it still
        // has to be placed.
        placeChildren();
    }
    setNeedsDisplay();
}

// The proposal is ignored: the width is fixed and the height is whatever the content needs at that
// width.
platform::Size UninstallSheet::sizeThatFits(platform::ProposedSize) { return content_->sizeThatFits({width, std::nullopt}); }

void UninstallSheet::placeChildren() {
    // Attaches the content built in the constructor, which could not join there; later ones are
    // normally attached by rebuild() already.
    if (content_->superview().get() != this) addSubview(content_);
    content_->place(platform::Rect::make(0, 0, width, content_->sizeThatFits({width, std::nullopt}).height));
}

void UninstallSheet::draw(platform::GraphicsContext& context) { context.fillRect(bounds(), Brand::windowBg); }

// Escape counts as handled even during a removal, when it does nothing; other keys are reported as
// not handled.
bool UninstallSheet::keyDown(const platform::InputEvent& event) {
    if (event.keyCode != platform::KeyCode::escape) return false;
    pressCancel();
    return true;
}

// The button, the field's cancel command and Escape all end here, so this one test blocks
// cancelling during a removal for the keyboard too, which the disabled button alone would not.
void UninstallSheet::pressCancel() {
    if (inputs_.inProgress) return;
    if (onCancel_) onCancel_();
}

}  // namespace marlow::ui
