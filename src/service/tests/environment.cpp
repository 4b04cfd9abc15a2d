#include "service_fixture.h"

// Registered before the tests run: the sandbox is made before any test
// touches the application's folders.
static ::testing::Environment *const g_sandbox =
    ::testing::AddGlobalTestEnvironment(new service_test::SandboxEnvironment);
