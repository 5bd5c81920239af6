#pragma once
#include <string>
#include <string_view>

#include "MarlowCore/context/AppContextProvider.hpp"

namespace marlow::context {

// The context reader of WhatsApp desktop.
class WhatsAppContextProvider final : public AppContextProvider {
public:
    static const WhatsAppContextProvider& instance();

    const StringSet& supportedBundleIDs() const override;
    const Overrides& behaviorOverrides() const override;
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;

    // Appends "REPLY_TARGET|" and the message that the reply preview quotes: the first transcript
    // message whose opening (its first 16 characters, at least 12) occurs in the preview, ignoring
    // case. Anything that is not a transcript, a preview shorter than 12 characters or no match leaves
    // the transcript unchanged.
    static std::string liftReplyTarget(const std::string& transcript, std::string_view replyPreviewText);

private:
    WhatsAppContextProvider() : AppContextProvider("WhatsAppContextProvider") {}
};

}  // namespace marlow::context
