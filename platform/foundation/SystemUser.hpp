#pragma once
#include <functional>
#include <string>

namespace platform {

// The logged-in user of the operating system.
namespace SystemUser {

// The account's full name as the system reports it ("" when it has none).
std::string fullName();

// What code that needs the name takes as a dependency, so tests can give their own.
using FullNameProvider = std::function<std::string()>;
inline FullNameProvider fullNameProvider() { return [] { return fullName(); }; }

}  // namespace SystemUser

}  // namespace platform
