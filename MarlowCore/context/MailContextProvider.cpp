#include "MarlowCore/context/MailContextProvider.hpp"

#include <mutex>

namespace marlow::context {

namespace {
std::mutex gMutex;
std::optional<std::string> gSignedInEmail;
}  // namespace

std::optional<std::string> MailContextProvider::signedInEmail() {
    std::lock_guard lock(gMutex);
    return gSignedInEmail;
}

void MailContextProvider::setSignedInEmail(std::optional<std::string> email) {
    std::lock_guard lock(gMutex);
    gSignedInEmail = std::move(email);
}

}  // namespace marlow::context
