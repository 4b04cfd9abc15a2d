// The catalogue tests' process: the launched application against the
// catalogue fake, made once for all of them.
#include "test_support/catalogue_fixture.h"

namespace {
::testing::Environment *const kLaunched =
    ::testing::AddGlobalTestEnvironment(new catalogue_test::LaunchedEnvironment);
} // namespace
