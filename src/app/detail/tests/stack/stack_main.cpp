// The stacked pages' tests: a launch happens once per process, so each suite
// runs in a process of its own.
#include "test_support/suite_processes.h"

int main(int argc, char **argv) { return test_support::runSuitesInOwnProcesses(argc, argv); }
