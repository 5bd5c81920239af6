/*
 * Builds the logging setup that passes no trace lines on.
 */
#include "masking/MaskerLogging.hpp"

namespace Hushmark {

MaskerLogging MaskerLogging::silent() { return MaskerLogging{packageSubsystem, nullptr}; }

}  // namespace Hushmark
