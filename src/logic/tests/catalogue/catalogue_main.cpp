// The catalogue tests' process: the launched application against the
// catalogue fake, made once for all of them.
#include "logic/tests/support/catalogue_fixture.h"

PLATFORM_DEFINE_CLASS(catalogue_test::Screen, platform::Object)

namespace {
::testing::Environment *const kLaunched =
    ::testing::AddGlobalTestEnvironment(new catalogue_test::LaunchedEnvironment);
} // namespace
