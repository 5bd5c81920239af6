#pragma once
// The tests' short names for the platform's testing helpers.
#include "platform/testing/LogCapture.hpp"
#include "platform/testing/TestEnvironment.hpp"

namespace testsupport {
using platform::testkit::ScopedEnv;
using platform::testkit::ScopedLogCapture;
using platform::testkit::TempDir;
}  // namespace testsupport
