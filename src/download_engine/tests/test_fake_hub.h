// The scripted index server of the end-to-end tests (tests/fake_hub.py,
// serving on 127.0.0.1) and what it needs to know of a content: the content
// id of the samples, the block hashes and the gcid over them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/common/sha1.h"
#include "test_support/script_server.h"

namespace test_hub {

inline const std::string kFakeHubScript = std::string(LUMO_SOURCE_DIR) + "/src/download_engine/tests/fake_hub.py";

// Samples of the three-part content id (files above 61,440 bytes).
constexpr size_t kCidSample = 20480;

// n bytes of a fixed pseudo-random pattern.
inline std::string pattern(size_t n)
{
    std::string s(n, '\0');
    uint32_t x = 0x2468ace1u;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

inline std::string sha1_of(const std::string &data)
{
    SHA1_STATE state;
    sha1_initialize(&state);
    sha1_update(&state, reinterpret_cast<const uint8_t *>(data.data()), static_cast<uint32_t>(data.size()));
    uint8_t digest[SHA1_DIGEST_SIZE];
    sha1_finish(&state, digest);
    return std::string(reinterpret_cast<const char *>(digest), sizeof(digest));
}

inline std::string hex(const std::string &bytes)
{
    std::string out;
    char two[3];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof(two), "%02x", c);
        out += two;
    }
    return out;
}

// What the hub knows of a content.
struct Facts {
    std::string tcid;    // 20 bytes
    std::string gcid;    // 20 bytes
    std::string hashes;  // 20 bytes per block
};

inline Facts facts_of(const std::string &data, size_t block_size)
{
    Facts f;
    const size_t n = data.size();
    f.tcid = sha1_of(data.substr(0, kCidSample) + data.substr(n / 3, kCidSample) + data.substr(n - kCidSample));
    for (size_t pos = 0; pos < n; pos += block_size)
        f.hashes += sha1_of(data.substr(pos, block_size));
    f.gcid = sha1_of(f.hashes);
    return f;
}

// True when [pos, pos + len) touches one of the content id's samples.
inline bool touches_cid_samples(uint64_t size, uint64_t pos, uint64_t len)
{
    const uint64_t starts[] = {0, size / 3, size - kCidSample};
    for (uint64_t s : starts)
        if (pos < s + kCidSample && s < pos + len)
            return true;
    return false;
}

// The fake index server, scripted with a JSON object of answers; its port
// file holds the port.
class FakeHub : public test_script::ScriptServer {
public:
    bool start(const std::string &script)
    {
        if (!ScriptServer::start(kFakeHubScript, script))
            return false;
        port_ = static_cast<uint16_t>(std::stoi(info()));
        return port_ != 0;
    }
    uint16_t port() const { return port_; }

private:
    uint16_t port_ = 0;
};

// A field of a logged request ("name": value), as text.
inline std::string field(const std::string &line, const std::string &name)
{
    const std::string key = "\"" + name + "\": ";
    const size_t at = line.find(key);
    if (at == std::string::npos)
        return "";
    const size_t start = at + key.size();
    if (line[start] == '"')
        return line.substr(start + 1, line.find('"', start + 1) - start - 1);
    return line.substr(start, line.find_first_of(",}", start) - start);
}

}  // namespace test_hub
