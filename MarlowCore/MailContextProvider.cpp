/*
 * Keeps one process-wide e-mail address behind a mutex and returns copies, so no caller holds a
 * reference into the guarded value.
 */
#include "MarlowCore/MailContextProvider.hpp"

#include <mutex>

namespace {
std::mutex gEmailMutex;
std::optional<std::string> gSignedInEmail;
}  // namespace

std::optional<std::string> MailContextProvider::signedInEmail() {
    std::lock_guard lock(gEmailMutex);
    return gSignedInEmail;
}

void MailContextProvider::setSignedInEmail(std::optional<std::string> email) {
    std::lock_guard lock(gEmailMutex);
    gSignedInEmail = std::move(email);
}
