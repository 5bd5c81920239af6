#include "platform/desktop/Accessibility.hpp"

#include <mutex>

namespace platform {

std::string_view describe(AXError error) {
    switch (error) {
        case AXError::success: return "success";
        case AXError::failure: return "failure";
        case AXError::illegalArgument: return "illegal argument";
        case AXError::invalidUIElement: return "invalid element";
        case AXError::invalidUIElementObserver: return "invalid observer";
        case AXError::cannotComplete: return "cannot complete";
        case AXError::attributeUnsupported: return "attribute unsupported";
        case AXError::actionUnsupported: return "action unsupported";
        case AXError::notificationUnsupported: return "notification unsupported";
        case AXError::notImplemented: return "not implemented";
        case AXError::notificationAlreadyRegistered: return "notification already registered";
        case AXError::notificationNotRegistered: return "notification not registered";
        case AXError::apiDisabled: return "accessibility disabled";
        case AXError::noValue: return "no value";
        case AXError::parameterizedAttributeUnsupported: return "parameterized attribute unsupported";
        case AXError::notEnoughPrecision: return "not enough precision";
    }
    return "unknown error";
}

namespace {

// Sees nothing: every element call fails as it does when accessibility is not available.
class EmptyAccessibilityAPI final : public AccessibilityAPI {
public:
    bool isProcessTrusted(bool) override { return false; }
    AXElement systemWideElement() override { return AXElement{}; }
    std::optional<AXElement> applicationElement(std::int32_t) override { return std::nullopt; }
    AXResult<AXValue> copyAttributeValue(const AXElement&, std::string_view) override { return fail<AXValue>(); }
    AXResult<AXValue> copyParameterizedAttributeValue(const AXElement&, std::string_view, const AXValue&) override {
        return fail<AXValue>();
    }
    AXResult<std::vector<std::string>> copyAttributeNames(const AXElement&) override { return fail<std::vector<std::string>>(); }
    AXResult<std::vector<std::string>> copyParameterizedAttributeNames(const AXElement&) override {
        return fail<std::vector<std::string>>();
    }
    AXResult<bool> isAttributeSettable(const AXElement&, std::string_view) override { return fail<bool>(); }
    AXError setAttributeValue(const AXElement&, std::string_view, const AXValue&) override { return AXError::apiDisabled; }
    AXResult<std::int32_t> processIdentifier(const AXElement&) override { return fail<std::int32_t>(); }
    AXResult<std::uint32_t> windowNumber(const AXElement&) override { return fail<std::uint32_t>(); }
    std::optional<RunningApplication> frontmostApplication() override { return std::nullopt; }

private:
    template <class T>
    static AXResult<T> fail() { return std::unexpected(AXError::apiDisabled); }
};

std::mutex gApiMutex;
std::shared_ptr<AccessibilityAPI>& installedApi() {
    static std::shared_ptr<AccessibilityAPI> api = std::make_shared<EmptyAccessibilityAPI>();
    return api;
}

}  // namespace

namespace Accessibility {

std::shared_ptr<AccessibilityAPI> api() {
    std::lock_guard lock(gApiMutex);
    return installedApi();
}

void install(std::shared_ptr<AccessibilityAPI> api) {
    std::lock_guard lock(gApiMutex);
    installedApi() = api ? std::move(api) : std::make_shared<EmptyAccessibilityAPI>();
}

}  // namespace Accessibility

}  // namespace platform
