#include "MarlowCore/context/GenericWebsiteAuthorship.hpp"

GenericWebsiteAuthorship& GenericWebsiteAuthorship::shared() {
    static GenericWebsiteAuthorship memory;
    return memory;
}

GenericWebsiteAuthorship::Accounts GenericWebsiteAuthorship::accounts() const {
    std::lock_guard lock(mutex_);
    return accounts_;
}

void GenericWebsiteAuthorship::setAccounts(Accounts accounts) {
    std::lock_guard lock(mutex_);
    accounts_ = std::move(accounts);
}

GenericWebsiteAuthorship::OwnTexts GenericWebsiteAuthorship::ownTexts() const {
    std::lock_guard lock(mutex_);
    return ownTexts_;
}

void GenericWebsiteAuthorship::setOwnTexts(OwnTexts ownTexts) {
    std::lock_guard lock(mutex_);
    ownTexts_ = std::move(ownTexts);
}
