#pragma once
#include "platform/foundation/Log.hpp"

namespace marlow::controller {

// The controller's log: written only in development environments, since its lines can name what
// the user is doing.
inline const platform::Log& controllerLog() {
    static const platform::Log instance("controller", /*carriesUserText=*/true);
    return instance;
}

}  // namespace marlow::controller
