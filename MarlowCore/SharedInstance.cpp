/*
 * Ends the process on a wiring fault, first writing to stderr which instance or dependency was
 * missing and for whom.
 */
#include "MarlowCore/SharedInstance.hpp"

#include <cstdio>
#include <cstdlib>

namespace marlow::detail {

void sharedInstanceMissing(const char* name) {
    std::fprintf(stderr, "marlow: %s used before the app installed it\n", name);
    std::abort();
}

void dependencyMissing(const char* owner, const char* name) {
    std::fprintf(stderr, "marlow: %s made without its %s\n", owner, name);
    std::abort();
}

}  // namespace marlow::detail
