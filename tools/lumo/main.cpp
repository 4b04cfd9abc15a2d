// lumo: the one command-line program of the system.
#include <cstdio>
#include <cstring>
#include <string>

#include "download_engine/build/eg_interface.h"
#include "get.h"

namespace {

void print_help(FILE *out)
{
    std::fputs("usage: lumo <command> [options]\n"
               "\n"
               "commands:\n"
               "  get [options] URL...  download URLs (http, https, ftp) through the download engine\n"
               "  help [COMMAND]        show this text, or the help of a command\n"
               "\n"
               "options:\n"
               "  -h, --help            show this text\n"
               "  --version             show the version\n"
               "\n"
               "Each command shows its own options with --help (lumo get --help).\n",
               out);
}

void print_version()
{
    std::printf("lumo %s\n", eg_get_version());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        print_help(stdout);
        return kExitOk;
    }
    const std::string command = argv[1];
    if (command == "-h" || command == "--help") {
        print_help(stdout);
        return kExitOk;
    }
    if (command == "--version") {
        print_version();
        return kExitOk;
    }
    if (command == "help") {
        if (argc == 2) {
            print_help(stdout);
            return kExitOk;
        }
        if (std::strcmp(argv[2], "get") == 0) {
            print_get_help(stdout);
            return kExitOk;
        }
        std::fprintf(stderr, "lumo: no help for '%s': there is no such command\n\n", argv[2]);
        print_help(stderr);
        return kExitUsage;
    }
    if (command == "get")
        return run_get(argc - 1, argv + 1);
    std::fprintf(stderr, "lumo: unknown command '%s'\n\n", argv[1]);
    print_help(stderr);
    return kExitUsage;
}
