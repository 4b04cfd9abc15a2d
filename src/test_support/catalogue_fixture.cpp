/*
 * Holds the single out-of-class definition that goes with Screen's class declaration.
 */
#include "test_support/catalogue_fixture.h"

PLATFORM_DEFINE_CLASS(catalogue_test::Screen, platform::Object)
