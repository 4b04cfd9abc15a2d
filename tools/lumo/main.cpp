// lumo: the one command-line program of the system.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/AppClasses.h"
#include "download_engine/build/eg_interface.h"
#include "download_engine/http_server/lan_search.h"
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
    std::fputs("  --lan-subnet A.B.C.D/N  search that subnet for computers sharing videos, in place of\n"
               "                        the device's own (for this run; N from 16 to 30)\n",
               out);
}

// --lan-subnet A.B.C.D/N: the subnet the PC share search scans for this run
// (network order), in place of the device's own.
uint32_t g_lan_address = 0, g_lan_netmask = 0;

void lan_subnet_source(uint32_t *address, uint32_t *netmask)
{
    *address = g_lan_address;
    *netmask = g_lan_netmask;
}

// Reads A.B.C.D/N (N from 16 to 30: a search scans every address of the
// subnet). The device's own address is the one given, or the subnet's first
// host when the host part is 0.
bool parse_lan_subnet(const std::string &text, uint32_t *address, uint32_t *netmask)
{
    const size_t slash = text.find('/');
    if (slash == std::string::npos || slash + 1 >= text.size() || text.size() - slash - 1 > 2) return false;
    const std::string bits = text.substr(slash + 1);
    for (char c : bits)
        if (c < '0' || c > '9') return false;
    const int n = std::stoi(bits);
    in_addr a{};
    if (n < 16 || n > 30 || inet_pton(AF_INET, text.substr(0, slash).c_str(), &a) != 1) return false;
    const uint32_t mask = 0xffffffffu << (32 - n);
    uint32_t host = ntohl(a.s_addr);
    if ((host & ~mask) == 0) host += 1;
    if ((host & ~mask) == ~mask) return false; // the broadcast address is no device's
    *address = htonl(host);
    *netmask = htonl(mask);
    return true;
}

// Takes --lan-subnet and its value out of argv (the application's own
// options do not know it) and installs the search's address source. 0 when
// there is none or it was taken, kExitUsage on a bad value.
int take_lan_subnet(int &argc, char **argv)
{
    std::vector<char *> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--lan-subnet") != 0) {
            rest.push_back(argv[i]);
            continue;
        }
        if (i + 1 >= argc || !parse_lan_subnet(argv[i + 1], &g_lan_address, &g_lan_netmask)) {
            std::fprintf(stderr, "lumo: --lan-subnet takes A.B.C.D/N with N from 16 to 30 (for example 127.0.0.0/29)%s%s\n",
                         i + 1 < argc ? ", not " : "", i + 1 < argc ? argv[i + 1] : "");
            return kExitUsage;
        }
        lan_search_set_local_address_source(&lan_subnet_source);
        ++i;
    }
    for (size_t k = 0; k < rest.size(); ++k) argv[k] = rest[k];
    argc = static_cast<int>(rest.size());
    argv[argc] = nullptr;
    return 0;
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
    if (const int bad = take_lan_subnet(argc, argv)) return bad;
    lumo_app::registerClasses();
    return platform::UIApplicationMain(argc, argv, "", "AppDelegate");
}
