#pragma once
#include <optional>
#include <string>

// The mail readers' shared knowledge of who the user is.
struct MailContextProvider {
    // The signed-in account's e-mail address: set and cleared by the session, read by the mail
    // readers to recognise the user's own messages. Safe from any thread.
    static std::optional<std::string> signedInEmail();
    static void setSignedInEmail(std::optional<std::string> email);
};
