#pragma once
#include <optional>
#include <string>

namespace marlow::context {

// The mail readers' shared state: the signed-in account's e-mail address, by which they recognise
// the user among a thread's senders. Set and cleared by the account code; lock-guarded.
namespace MailContextProvider {
std::optional<std::string> signedInEmail();
void setSignedInEmail(std::optional<std::string>);
}  // namespace MailContextProvider

}  // namespace marlow::context
