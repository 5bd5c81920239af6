#pragma once
#include <functional>
#include <mutex>

#include "platform/foundation/URL.hpp"

namespace platform {

// The workspace's URL opening: hands a URL to the user's default handler (the browser for web
// pages). On this machine that is "xdg-open", started with an argument vector.
class Workspace {
public:
    using Opener = std::function<bool(const URL&)>;

    static Workspace& shared();

    // True when the handler was started; it runs on by itself.
    bool open(const URL& url);
    // Replaces the opener (tests record URLs instead of starting a browser); nullptr restores it.
    void setOpenerForTesting(Opener opener);

private:
    std::mutex mutex_;
    Opener opener_;
};

}  // namespace platform
