/*
 * Defines the platform class that Listener declares in the header.
 */
#include "shell_recorders.h"

PLATFORM_DEFINE_CLASS(shell_test::Listener, platform::Object)
