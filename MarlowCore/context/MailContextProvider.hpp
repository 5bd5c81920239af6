#pragma once
#include <optional>
#include <string>

#include "MarlowCore/context/AppContextProvider.hpp"

namespace marlow::context {

// The context reader of Apple Mail.
class MailContextProvider final : public AppContextProvider {
public:
    static const MailContextProvider& instance();

    const StringSet& supportedBundleIDs() const override;
    const Overrides& behaviorOverrides() const override;
    bool formatsDocumentBody() const override { return true; }
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;

    // The signed-in account's e-mail address, by which the mail readers recognise the user among a
    // thread's senders. Set and cleared by the account code; lock-guarded.
    static std::optional<std::string> signedInEmail();
    static void setSignedInEmail(std::optional<std::string> email);

private:
    MailContextProvider() : AppContextProvider("MailContextProvider") {}
};

}  // namespace marlow::context
