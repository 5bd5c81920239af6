/*
 * Keeps a mutex-guarded list of named observers and calls the matching ones when a name is posted;
 * each registration lasts as long as the Token that addObserver returns.
 */
#include "platform/foundation/NotificationCenter.hpp"

#include <algorithm>

namespace platform {

NotificationCenter::NotificationCenter() : self_(std::make_shared<NotificationCenter*>(this)) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, Observer observer) {
    std::lock_guard lock(mutex_);
    std::uint64_t id = nextId_++;
    entries_.push_back(Entry{id, std::move(name), std::make_shared<Observer>(std::move(observer))});
    return Token(self_, id);
}

void NotificationCenter::post(const std::string& name, PropertyValue::Dictionary userInfo) {
    // Shared copies keep an observer's function alive during its call even if it is removed
    // meanwhile.
    std::vector<std::shared_ptr<Observer>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_) {
            if (e.name == name) targets.push_back(e.observer);
        }
    }
    // Called without the lock: an observer may add or remove observers or post again.
    Notification n{name, std::move(userInfo)};
    for (const auto& t : targets) (*t)(n);
}

void NotificationCenter::remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
}

void NotificationCenter::Token::reset() {
    // Id 0 marks an empty token, as real ids start at 1. The weak pointer below no longer locks
    // once the centre is destroyed, so a token may outlive it.
    if (id_ == 0) return;
    if (auto c = center_.lock()) (*c)->remove(id_);
    id_ = 0;
    center_.reset();
}

}  // namespace platform
