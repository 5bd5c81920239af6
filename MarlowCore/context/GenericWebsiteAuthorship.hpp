#pragma once
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Clock.hpp"

namespace marlow::context {

// What the app remembers of the user's own activity per web host: the account handle seen there
// and the texts the user recently sent. Shared and lock-guarded.
class GenericWebsiteAuthorship {
public:
    struct Account {
        std::string handle;
        platform::WallTime seenAt;
        bool operator==(const Account&) const = default;
    };
    struct SentText {
        std::string text;
        platform::WallTime sentAt;
        bool operator==(const SentText&) const = default;
    };
    using Accounts = std::map<std::string, Account>;
    using OwnTexts = std::map<std::string, std::vector<SentText>>;

    // The process-wide instance: the one the app installed at start.
    static GenericWebsiteAuthorship& shared();
    static void install(std::shared_ptr<GenericWebsiteAuthorship> instance);

    Accounts accounts() const;
    void setAccounts(Accounts accounts);
    OwnTexts ownTexts() const;
    void setOwnTexts(OwnTexts ownTexts);

private:
    mutable std::mutex mutex_;
    Accounts accounts_;
    OwnTexts ownTexts_;
};

}  // namespace marlow::context
