/*
 * Exercises the uninstall confirmation sheet as a view: which texts it shows, when it can be
 * confirmed, and what its buttons and the Escape key do. A test builds the sheet from an Inputs
 * value, changes it through setters or a new Inputs passed to update(), and reads the outcome from
 * the sheet or from the fixture's records of its two callbacks. Several tests also render the
 * view, check some images for size, colour or text, and save them as PNG files. The last test does
 * the same for the disk image background.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "MarlowCore/ui/DMGBackground.hpp"
#include "MarlowCore/ui/BrandButton.hpp"
#include "MarlowCore/ui/BrandTheme.hpp"
#include "MarlowCore/ui/UninstallSheet.hpp"
#include "platform/desktop/Image.hpp"
#include "platform/desktop/KeyEvents.hpp"
#include "platform/desktop/TextField.hpp"
#include "platform/testing/TestEnvironment.hpp"
#include "tests/MarlowCore/ui/KitTestSupport.hpp"

namespace uninstall_sheet_tests {

using namespace marlow::ui;
using namespace marlow::ui::testing;

class UninstallSheetTest : public ::testing::Test {
protected:
    platform::testkit::TestEnvironment env;
    int cancels = 0;
    // One entry per confirmation, holding whether the account is to be deleted too.
    std::vector<bool> confirms;
    void SetUp() override { useShippedBrandFonts(); }

    // Both callbacks capture the fixture, so a sheet must not be used after its test has ended.
    std::shared_ptr<UninstallSheet> sheet(UninstallSheet::Inputs inputs) {
        return std::make_shared<UninstallSheet>(
            std::move(inputs), [this] { ++cancels; }, [this](bool account) { confirms.push_back(account); });
    }
    static UninstallSheet::Inputs signedIn() {
        UninstallSheet::Inputs inputs;
        inputs.isSignedIn = true;
        inputs.email = "jo@example.com";
        return inputs;
    }
    // Matches a whole text exactly, so a longer text that merely contains the words does not
    // count.
    static bool shows(const UninstallSheet& s, const std::string& text) {
        const auto texts = s.texts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
};

TEST_F(UninstallSheetTest, SignedOutShowsNoAccountSectionAndConfirmsAtOnce) {
    // Default inputs mean signed out, with no other copies, no error and nothing in progress.
    auto s = sheet({});
    EXPECT_EQ(s->accountNote(), "Nothing on your Marlow account is affected.");
    EXPECT_FALSE(shows(*s, "Also delete my Marlow account"));
    EXPECT_TRUE(s->canConfirm());
    s->uninstallButton()->performClick();
    EXPECT_EQ(confirms, std::vector<bool>{false});

    const auto image = render(*s);
    // The image has two pixels per point, hence twice the sheet's width.
    EXPECT_EQ(image.width, static_cast<int>(UninstallSheet::width * 2));
    platform::PNG::write(image, kitOutput("uninstall-sheet-signed-out.png"));
    // Looks for the title in the rendered image, which a check of the view's own texts would not
    // cover.
    EXPECT_NE(recognize(image).find("Remove Marlow from this Mac?"), std::string::npos);
    EXPECT_TRUE(near(pixelAt(image, 4, 4), Brand::windowBg));
}

TEST_F(UninstallSheetTest, AccountDeletionNeedsTheTypedAddress) {
    auto s = sheet(signedIn());
    EXPECT_EQ(s->accountNote(), "Your Marlow account stays active \u2014 you can install it again on this or another Mac.");
    s->setTypedEmail("someone else");
    EXPECT_TRUE(s->canConfirm());  // the field is hidden while the box is off

    s->setAlsoDeleteAccount(true);
    s->setTypedEmail("");
    EXPECT_EQ(s->accountNote(), "Your account and everything on it goes with the app.");
    EXPECT_EQ(s->accountNoteColor(), Brand::danger);
    EXPECT_TRUE(shows(*s, "Type jo@example.com to confirm"));
    EXPECT_FALSE(s->canConfirm());
    EXPECT_FALSE(s->uninstallButton()->isEnabled());
    EXPECT_EQ(s->uninstallButton()->alpha(), 0.5);
    const auto image = render(*s);
    platform::PNG::write(image, kitOutput("uninstall-sheet-delete-account.png"));
    // The account section keeps to the padding on both sides.
    ASSERT_TRUE(s->emailField()->superview());
    // 48 is the padding of both sides together.
    EXPECT_LE(s->emailField()->superview()->frame().size.width, UninstallSheet::width - 48);

    // Case, surrounding whitespace and a trailing dot are forgiven in the typed address.
    for (const std::string typed : {"  JO@Example.com.", "jo@example.com", "\tjo@example.com\n"}) {
        s->setTypedEmail(typed);
        EXPECT_TRUE(s->typedEmailMatches()) << typed;
        EXPECT_TRUE(s->canConfirm()) << typed;
    }
    // One missing letter is a real difference and blocks the deletion.
    s->setTypedEmail("jo@exampl.com");
    EXPECT_FALSE(s->canConfirm());
    s->setTypedEmail("jo@example.com");
    s->uninstallButton()->performClick();
    EXPECT_EQ(confirms, std::vector<bool>{true});
}

TEST_F(UninstallSheetTest, ASignOutSwitchesTheAccountDeletionOff) {
    auto s = sheet(signedIn());
    s->setAlsoDeleteAccount(true);
    // The box is on but no address has been typed, so the sheet is blocked before the sign-out.
    EXPECT_FALSE(s->canConfirm());
    // If the box stayed on, the sheet would still demand an address of an account that is no
    // longer there.
    s->update({});
    EXPECT_FALSE(s->alsoDeleteAccount());
    EXPECT_FALSE(shows(*s, "Also delete my Marlow account"));
    EXPECT_TRUE(s->canConfirm());
}

TEST_F(UninstallSheetTest, CopiesAndNoticesCountTheirOwnLists) {
    UninstallSheet::Inputs one;
    one.otherCopies = {"/Users/u/Downloads/Marlow.app"};
    // One copy in each list, so both the header and the folder notice must use the singular.
    one.folderConsentCopies = one.otherCopies;
    auto s = sheet(one);
    auto texts = s->texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Marlow is also installed on this Mac. That copy is removed too:"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "macOS may ask for access to the folder that copy is in \u2014 that's part of removing it."),
              texts.end());

    UninstallSheet::Inputs three;
    // Three copies, but only one in a folder that needs consent: the header turns plural while the
    // notice stays singular, so each has to count its own list.
    three.otherCopies = {"/a/Marlow.app", "/Users/u/Desktop/Marlow.app", "/c/Marlow.app"};
    three.folderConsentCopies = {"/Users/u/Desktop/Marlow.app"};
    three.transientLocation = TransientLocation::diskImage;
    s->update(three);
    texts = s->texts();
    const auto header = std::find(texts.begin(), texts.end(), "Marlow is also installed on this Mac. Those copies are removed too:");
    // Stops the test here if the header is missing, because the offsets below would otherwise step
    // past the end.
    ASSERT_NE(header, texts.end());
    EXPECT_EQ(*(header + 1), "/a/Marlow.app");
    // The three paths take offsets 1 to 3, so the folder notice follows at 4 and the note on the
    // running copy at 5.
    EXPECT_EQ(*(header + 4), "macOS may ask for access to the folder that copy is in \u2014 that's part of removing it.");
    EXPECT_EQ(*(header + 5),
              "The copy you're running now is on a disk image, so it stays there \u2014 eject it when you're done.");
    platform::PNG::write(render(*s), kitOutput("uninstall-sheet-copies.png"));

    UninstallSheet::Inputs alone;
    alone.transientLocation = TransientLocation::translocated;
    s->update(alone);
    texts = s->texts();
    // rfind with position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(texts[5].rfind("The copy you're running now isn't installed", 0), 0u);
}

TEST_F(UninstallSheetTest, InProgressEscapeAndButtonsDoNothing) {
    auto inputs = signedIn();
    auto s = sheet(inputs);
    // Ticking the box and typing the right address first leaves the progress as the one thing that
    // can block the sheet.
    s->setAlsoDeleteAccount(true);
    s->setTypedEmail("jo@example.com");
    inputs.inProgress = true;
    s->update(inputs);
    s->keyDown(platform::InputEvent::key(platform::KeyCode::escape, true));
    s->cancelButton()->performClick();
    s->uninstallButton()->performClick();
    EXPECT_EQ(cancels, 0);
    EXPECT_TRUE(confirms.empty());
    EXPECT_EQ(s->cancelButton()->alpha(), 0.5);
    EXPECT_FALSE(s->canConfirm());
    EXPECT_TRUE(shows(*s, "Removing\u2026"));
    // The box is frozen during the run as well, so the setter must leave it on.
    s->setAlsoDeleteAccount(false);
    EXPECT_TRUE(s->alsoDeleteAccount());
    // The field's own Escape is no cancel either.
    ASSERT_TRUE(s->emailField()->onCommand);
    s->emailField()->onCommand(platform::TextField::Command::cancelOperation);
    EXPECT_EQ(cancels, 0);

    // The failure ends the progress: the error sits right above the buttons, Escape cancels again.
    inputs.inProgress = false;
    inputs.error = "Marlow removed your data but couldn't delete itself.";
    s->update(inputs);
    auto texts = s->texts();
    // The last two texts belong to the buttons, which puts the error third from the end.
    EXPECT_EQ(texts[texts.size() - 3], *inputs.error);
    // The ticked box and the typed address have survived the run, so the user can retry without
    // entering them again.
    EXPECT_TRUE(s->canConfirm());
    s->keyDown(platform::InputEvent::key(platform::KeyCode::escape, true));
    EXPECT_EQ(cancels, 1);
    platform::PNG::write(render(*s), kitOutput("uninstall-sheet-error.png"));
}

TEST_F(UninstallSheetTest, DiskImageBackgroundIsDrawn) {
    auto view = marlow::ui::DMGBackground::make();
    const auto image = render(*view);
    EXPECT_EQ(image.width, 820);
    EXPECT_EQ(image.height, 800);
    platform::PNG::write(image, kitOutput("dmg-background.png"));
    // The gradient runs from the pale top to the greener bottom.
    EXPECT_TRUE(near(pixelAt(image, 2, 1), platform::Color{243 / 255.0, 246 / 255.0, 232 / 255.0, 1}, 4));
    EXPECT_TRUE(near(pixelAt(image, 2, 399), platform::Color{216 / 255.0, 233 / 255.0, 180 / 255.0, 1}, 4));
    EXPECT_NE(recognize(image).find("Double-click to install"), std::string::npos);
    // The view's own export goes to a different file name, so it does not overwrite the capture
    // saved above.
    EXPECT_TRUE(marlow::ui::DMGBackground::writePNG(kitOutput("dmg-background-written.png")));
}

}  // namespace uninstall_sheet_tests
