#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MarlowCore/ui/Uninstalling.hpp"
#include "platform/desktop/Layout.hpp"

namespace platform {
class TextField;
}

namespace marlow::ui {

class BrandButton;
class BrandCheckbox;
class SelectableText;

// The uninstall confirmation: what goes, the other copies that go too, where the running copy
// has to stay, the account deletion behind a typed e-mail address, progress and errors. It
// performs nothing: the decision goes back through onConfirm and onCancel.
class UninstallSheet : public platform::LayoutView {
public:
    static constexpr double width = 420;

    struct Inputs {
        std::vector<std::filesystem::path> otherCopies;
        std::vector<std::filesystem::path> folderConsentCopies;
        std::optional<TransientLocation> transientLocation;
        std::optional<std::string> email;
        bool isSignedIn = false;
        bool inProgress = false;
        std::optional<std::string> error;
    };

    UninstallSheet(Inputs inputs, std::function<void()> onCancel, std::function<void(bool)> onConfirm);

    // The host's model changed: new inputs, the local state kept.
    void update(Inputs inputs);
    const Inputs& inputs() const { return inputs_; }

    bool accountDeletionAvailable() const { return inputs_.isSignedIn && inputs_.email.has_value(); }
    bool canConfirm() const;
    bool alsoDeleteAccount() const { return alsoDeleteAccount_; }
    void setAlsoDeleteAccount(bool on);
    const std::string& typedEmail() const;
    void setTypedEmail(std::string text);
    // Whether the typed address matches the account's (the field's outline shows it).
    bool typedEmailMatches() const;

    // The texts the sheet shows now, top to bottom (for tests and accessibility).
    std::vector<std::string> texts() const;
    std::string accountNote() const;
    platform::Color accountNoteColor() const;

    const std::shared_ptr<BrandButton>& cancelButton() const { return cancel_; }
    const std::shared_ptr<BrandButton>& uninstallButton() const { return uninstall_; }
    const std::shared_ptr<platform::TextField>& emailField() const { return field_; }
    // The field's accessibility label.
    static constexpr const char* emailFieldLabel = "Confirm your email address";

    platform::Size sizeThatFits(platform::ProposedSize proposal) override;
    void placeChildren() override;
    void draw(platform::GraphicsContext& context) override;
    // Escape cancels, unless an uninstall is in progress.
    bool keyDown(const platform::InputEvent& event) override;
    bool acceptsFirstResponder() const override { return true; }
    void pressCancel();

private:
    void rebuild();
    void refreshConfirmation();

    Inputs inputs_;
    std::function<void()> onCancel_;
    std::function<void(bool)> onConfirm_;
    bool alsoDeleteAccount_ = false;
    std::shared_ptr<platform::TextField> field_;
    platform::LayoutViewPtr emailBox_;
    // The other copies' paths, as shown.
    std::vector<std::shared_ptr<SelectableText>> copyPaths_;
    std::shared_ptr<BrandButton> cancel_;
    std::shared_ptr<BrandButton> uninstall_;
    platform::LayoutViewPtr content_;
};

}  // namespace marlow::ui
