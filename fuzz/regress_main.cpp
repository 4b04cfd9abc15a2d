// Runs a fuzz target once over every file of its seed corpus, so the corpus
// doubles as a regression test in ordinary (non-fuzzing) builds:
//
//   fuzz_corpus TARGET CORPUS...
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "regress_targets.h"

int main(int argc, char **argv)
{
    const FuzzTarget *target = nullptr;
    for (const FuzzTarget *t = kFuzzTargets; argc > 1 && t->name != nullptr; ++t)
        if (std::string(argv[1]) == t->name)
            target = t;
    if (target == nullptr) {
        std::fprintf(stderr, "usage: %s TARGET CORPUS...; no fuzz target %s\n", argv[0], argc > 1 ? argv[1] : "named");
        return 2;
    }
    size_t count = 0;
    for (int i = 2; i < argc; ++i) {
        std::filesystem::path root(argv[i]);
        if (!std::filesystem::exists(root)) {
            std::fprintf(stderr, "corpus %s missing\n", argv[i]);
            return 1;
        }
        for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file())
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            target->test_one_input(bytes.data(), bytes.size());
            ++count;
        }
    }
    std::printf("ran %zu corpus inputs\n", count);
    return count == 0 ? 1 : 0;
}
