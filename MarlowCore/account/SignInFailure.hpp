#pragma once
#include <string_view>

namespace marlow::account {

// Why the latest browser sign-in did not finish; `message` is what the user sees.
enum class SignInFailure { noMatchingAttempt, exchangeFailed };

constexpr std::string_view message(SignInFailure failure) {
    switch (failure) {
    case SignInFailure::noMatchingAttempt: return "That sign-in link has expired. Please sign in again.";
    case SignInFailure::exchangeFailed: break;
    }
    return "Could not finish signing in. Please try again.";
}

}  // namespace marlow::account
