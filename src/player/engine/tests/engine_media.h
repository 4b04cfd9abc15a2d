// Sample media for the engine's tests, made at test time by the ffmpeg CLI
// into the build tree (never committed), a little shell help and the
// checksum the decoding tests compare frames by.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" {
#include <libavutil/md5.h>
}

namespace engine_media {

// The MD5 of the bytes in lower-case hex, as the decoders' checksums are given.
inline std::string md5_hex(const uint8_t *data, size_t len)
{
    uint8_t sum[16];
    av_md5_sum(sum, data, len);
    char hex[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", sum[i]);
    return hex;
}

inline std::string dir()
{
    const std::string d = std::filesystem::current_path().string() + "/engine_media";
    std::filesystem::create_directories(d);
    return d;
}

inline std::string path(const std::string &name)
{
    return dir() + "/" + name;
}

inline int run(const std::string &cmd)
{
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Output of a command (standard output only).
inline std::string capture(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// Makes name with "ffmpeg -y <args> OUT" unless it is there; the file
// appears whole (written under a temporary name first). False when ffmpeg
// failed.
inline bool make(const std::string &name, const std::string &args)
{
    const std::string out = path(name);
    if (std::filesystem::exists(out))
        return true;
    const std::string ext = std::filesystem::path(name).extension().string();
    const std::string tmp = out + ".part" + std::to_string(getpid()) + ext;
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y " + args + " '" + tmp + "'";
    if (run(cmd) != 0)
        return false;
    std::filesystem::rename(tmp, out);
    return true;
}

// The standard clip: 320x240 test pattern at 25 fps with a stereo tone.
inline std::string clip(double seconds = 2.0, const std::string &name = "")
{
    const std::string n = name.empty() ? "clip_" + std::to_string(static_cast<int>(seconds * 10)) + ".mp4" : name;
    const std::string d = std::to_string(seconds);
    if (!make(n, "-f lavfi -i testsrc=size=320x240:rate=25:duration=" + d +
                     " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" + d +
                     " -ac 2 -c:v libx264 -pix_fmt yuv420p -preset ultrafast -c:a aac -shortest"))
        return "";
    return path(n);
}

} // namespace engine_media
