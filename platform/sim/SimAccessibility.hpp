/*
 * Presents one shared World as the accessibility interface, keeping no state besides the pointer
 * to it. Calls pass through with their arguments unchanged, so values and errors reach the caller
 * just as the world gave them. The one decision made here is in the bulk subtree read, which goes
 * either to the world or back through this object's single-element calls, depending on who owns
 * the root.
 */
#pragma once
#include <memory>

#include "platform/desktop/Accessibility.hpp"
#include "platform/desktop/AccessibilitySubtree.hpp"
#include "platform/sim/World.hpp"

namespace platform::sim {

// The accessibility interface of the simulated world; a subtree is read under one lock of the world.
class SimAccessibility final : public AccessibilityAPI, public AccessibilitySubtreeReads {
public:
    // The world must not be null, as the calls below dereference the pointer unchecked.
    explicit SimAccessibility(std::shared_ptr<World> world) : world_(std::move(world)) {}

    bool isProcessTrusted(bool prompt) override { return world_->isProcessTrusted(prompt); }
    AXElement systemWideElement() override { return world_->systemWideElement(); }
    std::optional<AXElement> applicationElement(std::int32_t pid) override { return world_->applicationElement(pid); }
    AXResult<AXValue> copyAttributeValue(const AXElement& element, std::string_view attribute) override {
        return world_->copyAttributeValue(element, attribute);
    }
    AXResult<AXValue> copyParameterizedAttributeValue(const AXElement& element, std::string_view attribute,
                                                      const AXValue& parameter) override {
        return world_->copyParameterizedAttributeValue(element, attribute, parameter);
    }
    // The choice of path rests on the root alone. Reads of the program's own elements may wait for
    // the main thread, so one world lock around such a walk would hold up everything else that
    // needs the world.
    AXResult<AXSubtreeRead> copySubtreeAttributeValues(const AXElement& root, std::span<const std::string_view> attributes,
                                                       std::size_t maxElements) override {
        // This program's views are read one call at a time, on the main thread.
        if (world_->isProgramElement(root)) return copySubtreeAttributeValuesByCalls(*this, root, attributes, maxElements);
        return world_->copySubtreeAttributeValues(root, attributes, maxElements);
    }
    AXResult<std::vector<std::string>> copyAttributeNames(const AXElement& element) override {
        return world_->copyAttributeNames(element);
    }
    AXResult<std::vector<std::string>> copyParameterizedAttributeNames(const AXElement& element) override {
        return world_->copyParameterizedAttributeNames(element);
    }
    AXResult<bool> isAttributeSettable(const AXElement& element, std::string_view attribute) override {
        return world_->isAttributeSettable(element, attribute);
    }
    AXError setAttributeValue(const AXElement& element, std::string_view attribute, const AXValue& value) override {
        return world_->setAttributeValue(element, attribute, value);
    }
    AXResult<std::int32_t> processIdentifier(const AXElement& element) override { return world_->processIdentifier(element); }
    AXResult<std::uint32_t> windowNumber(const AXElement& element) override { return world_->windowNumber(element); }
    // The handler arrives by value and is moved on, and the Observation returned belongs to the
    // caller.
    std::unique_ptr<Observation> observe(std::int32_t pid, std::string_view notification,
                                         NotificationHandler handler) override {
        return world_->observe(pid, notification, std::move(handler));
    }

private:
    // Shared ownership keeps the world alive for as long as this adapter exists.
    std::shared_ptr<World> world_;
};

}  // namespace platform::sim
