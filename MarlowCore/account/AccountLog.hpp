#pragma once
#include "platform/foundation/Log.hpp"

// The account subsystem's log categories, shared by the files of each service.
namespace marlow::account {

// Sign-in, tokens and the keychain.
inline const platform::Log& authLog() {
    static const platform::Log instance("auth");
    return instance;
}

// The backend's REST calls and its configuration.
inline const platform::Log& backendLog() {
    static const platform::Log instance("backend");
    return instance;
}

}  // namespace marlow::account
