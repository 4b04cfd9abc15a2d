// lumo: the one command-line program of the system.
#include <cstdio>
#include <cstring>

namespace {

void print_help(FILE *out)
{
    std::fputs("usage: lumo <command> [options]\n"
               "\n"
               "commands:\n"
               "  help       show this text\n"
               "\n"
               "Downloading (`lumo get URL...`) arrives with the download engine.\n",
               out);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
        std::strcmp(argv[1], "help") == 0) {
        print_help(stdout);
        return 0;
    }
    std::fprintf(stderr, "lumo: unknown command '%s'\n\n", argv[1]);
    print_help(stderr);
    return 2;
}
