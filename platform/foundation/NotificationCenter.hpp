#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/PropertyValue.hpp"

namespace platform {

struct Notification {
    std::string name;
    PropertyValue::Dictionary userInfo;
};

// Delivers posted notifications synchronously, on the poster's thread, to every observer of the
// name (the platform's default centre does the same; observers hop to the main queue themselves).
class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;

    // Removes the observer when destroyed.
    class Token {
    public:
        Token() = default;
        Token(std::weak_ptr<NotificationCenter*> center, std::uint64_t id) : center_(std::move(center)), id_(id) {}
        Token(Token&& o) noexcept : center_(std::move(o.center_)), id_(o.id_) { o.id_ = 0; }
        Token& operator=(Token&& o) noexcept {
            if (this != &o) {
                reset();
                center_ = std::move(o.center_);
                id_ = o.id_;
                o.id_ = 0;
            }
            return *this;
        }
        Token(const Token&) = delete;
        Token& operator=(const Token&) = delete;
        ~Token() { reset(); }
        void reset();

    private:
        std::weak_ptr<NotificationCenter*> center_;
        std::uint64_t id_ = 0;
    };

    NotificationCenter();
    ~NotificationCenter();
    static NotificationCenter& defaultCenter();

    [[nodiscard]] Token addObserver(std::string name, Observer observer);
    void post(const std::string& name, PropertyValue::Dictionary userInfo = {});

private:
    void remove(std::uint64_t id);
    struct Entry {
        std::uint64_t id;
        std::string name;
        std::shared_ptr<Observer> observer;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
    std::uint64_t nextId_ = 1;
    std::shared_ptr<NotificationCenter*> self_;
};

}  // namespace platform
