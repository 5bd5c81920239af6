#include "MarlowCore/context/GenericWebsiteAuthorship.hpp"

#include "MarlowCore/SharedInstance.hpp"

namespace marlow::context {

namespace {
SharedInstance<GenericWebsiteAuthorship> gShared("GenericWebsiteAuthorship::shared");
}  // namespace

GenericWebsiteAuthorship& GenericWebsiteAuthorship::shared() { return gShared.get(); }

void GenericWebsiteAuthorship::install(std::shared_ptr<GenericWebsiteAuthorship> instance) { gShared.install(std::move(instance)); }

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

}  // namespace marlow::context
