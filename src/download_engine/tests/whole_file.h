// Reading a whole file for a test's comparison, in one block: a character
// at a time, tens of MiB take many seconds in a sanitizer build and minutes
// on a busy machine. An unreadable file reads as empty.
#pragma once

#include <fstream>
#include <string>

namespace test_files {

inline std::string read_whole_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    std::string bytes(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        return {};
    return bytes;
}

}  // namespace test_files
