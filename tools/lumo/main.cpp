// lumo: the one command-line program of the system.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/AppClasses.h"
#include "download_engine/build/eg_interface.h"
#include "get.h"
#include "platform/app/application_main.h"

namespace {

void print_help(FILE *out)
{
    std::fputs("usage: lumo [options] [URL | FILE]   start the application (its options are below)\n"
               "       lumo <command> [options]\n"
               "\n"
               "commands:\n"
               "  get [options] URL...  download URLs (http, https, ftp) through the download engine\n"
               "  help [COMMAND]        show this text, or the help of a command\n"
               "\n"
               "options:\n"
               "  -h, --help            show this text\n"
               "  --version             show the version\n"
               "\n"
               "Each command shows its own options with --help (lumo get --help).\n"
               "\n"
               "The application:\n",
               out);
    std::fputs(platform::hostUsage("lumo").c_str(), out);
}

void print_version()
{
    std::printf("lumo %s\n", eg_get_version());
}

} // namespace

int main(int argc, char **argv)
{
    // Without a command lumo starts the application.
    if (argc < 2) {
        lumo_app::registerClasses();
        return platform::UIApplicationMain(argc, argv, "", "AppDelegate");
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
    // Options of the application, or the URL or file it is handed.
    lumo_app::registerClasses();
    return platform::UIApplicationMain(argc, argv, "", "AppDelegate");
}
