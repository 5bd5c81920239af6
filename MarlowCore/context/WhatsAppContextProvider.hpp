#pragma once
#include <string>
#include <string_view>

namespace marlow::context {

// The context reader of WhatsApp.
namespace WhatsAppContextProvider {

// Appends "REPLY_TARGET|" and the message that the reply preview quotes: the first transcript
// message whose opening (its first 16 characters, at least 12) occurs in the preview, ignoring
// case. Anything that is not a transcript, a preview shorter than 12 characters or no match leaves
// the transcript unchanged.
std::string liftReplyTarget(const std::string& transcript, std::string_view replyPreviewText);

}  // namespace WhatsAppContextProvider

}  // namespace marlow::context
