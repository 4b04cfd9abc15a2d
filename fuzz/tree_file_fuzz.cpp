// Opens a tree file made of arbitrary bytes (the first byte decides whether
// a sound backup lies beside it). The file opens, falls back to its backup,
// or is refused; it never crashes, and the bytes it was given are never
// lost: they stay at the path, or are kept as the ".old" companion.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "egm/tree_manager/tree_manager.h"
#include "fuzz_check.h"

namespace {

namespace fs = std::filesystem;

std::string read_tree_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_tree_file(const fs::path &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A sound tree file: the head and the root's record, nothing else.
std::string sound_file()
{
    std::string s(76 + 92, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s[at + i] = char(v >> (8 * i));
    };
    s[2] = 2;
    put32(8, 1);
    s[76] = 1;
    s[78] = char(0xFF);
    s[79] = char(0xFF);
    put32(80, 84);
    put32(84, 0x80000001u);
    put32(76 + 8 + 36, 1);  // root flag
    return s;
}

// Walks what loaded, reading every name and data.
void walk(uint32_t tree, uint32_t node, int depth)
{
    if (depth > 64)
        return;
    std::vector<uint32_t> ids(256);
    uint32_t count = static_cast<uint32_t>(ids.size());
    if (trm_get_children_impl(tree, node, ids.data(), &count) != 0)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        char name[TRM_NAME_BUFFER];
        trm_get_name_impl(tree, ids[i], name);
        std::vector<char> data(4096);
        uint32_t len = static_cast<uint32_t>(data.size());
        trm_get_data_impl(tree, ids[i], data.data(), &len);
        walk(tree, ids[i], depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "tree_fuzz_XXXXXX").string();
        check(mkdtemp(pattern.data()) != nullptr);
        return fs::path(pattern);
    }();
    for (const auto &entry : fs::directory_iterator(dir))
        fs::remove_all(entry.path());
    const bool with_backup = size > 0 && (data[0] & 1) != 0;
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const fs::path path = dir / "f.dat";
    write_tree_file(path, bytes);
    if (with_backup)
        write_tree_file(dir / "f.dat.bak", sound_file());
    const bool version1 = size >= 4 && data[2] == 1 && data[3] == 0;

    init_tree_manager_module(dir.c_str());
    uint32_t tree = 0;
    const int32_t rc = trm_open_tree_impl("f.dat", 1, &tree);
    if (rc == 0) {
        walk(tree, tree, 0);
        uint32_t node = 0;
        trm_create_node_impl(tree, tree, "n", 1, "d", 1, &node);
    }
    uninit_tree_manager_module();

    if (fs::exists(dir / "f.dat.old")) {
        check(read_tree_file(dir / "f.dat.old") == bytes);
    } else if (rc != 0) {
        check(read_tree_file(path) == bytes);
    } else if (!version1) {
        check(fs::exists(path));
    }
    return 0;
}
