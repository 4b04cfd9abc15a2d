// `lumo get`: downloads URLs through the download engine.
#pragma once

#include <cstdio>

// Exit statuses of the commands.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

void print_get_help(FILE *out);
// argv[0] is "get".
int run_get(int argc, char **argv);
