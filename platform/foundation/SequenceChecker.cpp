/*
 * Prints the caller's function, file and line to stderr, then aborts the process when a sequence
 * check fails.
 */
#include "platform/foundation/SequenceChecker.hpp"

#include <cstdio>
#include <cstdlib>

namespace platform {

void SequenceChecker::fail(const std::source_location& where) {
    std::fprintf(stderr, "sequence check failed: %s called off its sequence (%s:%u)\n", where.function_name(),
                 where.file_name(), static_cast<unsigned>(where.line()));
    std::abort();
}

}  // namespace platform
