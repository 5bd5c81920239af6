#include "MarlowCore/context/MailContextProvider.hpp"

#include <mutex>

namespace marlow::context {

namespace MailContextProvider {

namespace {
std::mutex gMutex;
std::optional<std::string> gSignedInEmail;
}  // namespace

std::optional<std::string> signedInEmail() {
    std::lock_guard lock(gMutex);
    return gSignedInEmail;
}

void setSignedInEmail(std::optional<std::string> email) {
    std::lock_guard lock(gMutex);
    gSignedInEmail = std::move(email);
}

}  // namespace MailContextProvider

}  // namespace marlow::context
