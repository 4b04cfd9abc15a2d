// End to end with a large file: the real engine downloads a 64 MiB random
// file by URL over HTTP from nginx and over FTP from vsftpd and pyftpdlib,
// all on 127.0.0.1. The finished file must have the source's SHA-256, and
// neither the work file nor the progress file may be left behind.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "common/common/os_init.h"
#include "common/interface/os_socket.h"
#include "download_engine/build/eg_interface.h"
#include "download_engine/tests/test_ftp_servers.h"
#include "test_support/test_nginx.h"

namespace large_download_e2e_tests {

namespace {

constexpr size_t kFileSize = 64u * 1024 * 1024;

std::string sha256_hex(const std::string &data)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(data.data()), data.size(), digest);
    std::string hex;
    char two[3];
    for (unsigned char b : digest) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string make_temp_dir(const char *prefix)
{
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    return mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
}

// The served file, random bytes, written once for the whole suite.
struct Source {
    std::string dir;
    std::string body;
    std::string sha;
};
Source *g_source = nullptr;

class LargeDownloadE2eTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_source = new Source;
        g_source->dir = make_temp_dir("large_e2e_src_");
        std::mt19937_64 rng(20261213);
        g_source->body.resize(kFileSize);
        for (size_t i = 0; i + 8 <= kFileSize; i += 8) {
            const uint64_t v = rng();
            std::memcpy(&g_source->body[i], &v, 8);
        }
        g_source->sha = sha256_hex(g_source->body);
        std::ofstream(g_source->dir + "/big.bin", std::ios::binary) << g_source->body;
    }
    static void TearDownTestSuite()
    {
        std::error_code ec;
        std::filesystem::remove_all(g_source->dir, ec);
        delete g_source;
        g_source = nullptr;
    }

    void SetUp() override
    {
        dir_ = make_temp_dir("large_e2e_work_");
        ASSERT_FALSE(dir_.empty());
        std::ofstream(dir_ + "/log.conf") << "logger.default.level=0\n";
        ASSERT_EQ(eg_os_init((dir_ + "/log.conf").c_str()), 0);
        mw_init_network(0, nullptr);
        mw_check_net_connection_result();
        ASSERT_EQ(eg_init(nullptr), 0);
        started_ = true;
    }

    void TearDown() override
    {
        if (started_) {
            eg_uninit();
            mw_uninit_network();
            eg_os_uninit();
        }
        std::error_code ec;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ec);
    }

    // Downloads url as big.bin into dir_ and checks the result.
    void download_and_check(const std::string &url)
    {
        const std::string name = "big.bin";
        uint32_t id = 0;
        ASSERT_EQ(eg_create_new_task_by_url(url.c_str(), static_cast<uint32_t>(url.size()), nullptr, 0, nullptr, 0,
                                            dir_.c_str(), static_cast<uint32_t>(dir_.size()), name.c_str(),
                                            static_cast<uint32_t>(name.size()), &id),
                  0);
        ASSERT_EQ(eg_start_task(id), 0);

        // Generous: the suite runs under the sanitizers on a busy machine. A
        // stalled download is caught by the deadline, a slow one is not.
        EG_TASK_INFO info{};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        while (std::chrono::steady_clock::now() < deadline) {
            if (eg_get_task_info(id, &info) == 0 &&
                (info.state == EG_TASK_STATE_SUCCESS || info.state == EG_TASK_STATE_FAILED))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_EQ(info.state, EG_TASK_STATE_SUCCESS)
            << "state " << info.state << " failure " << info.failure_code << " downloaded " << info.downloaded_size
            << " of " << info.file_size;
        EXPECT_EQ(info.file_size, kFileSize);

        const std::string got = read_file(dir_ + "/" + name);
        ASSERT_EQ(got.size(), kFileSize);
        EXPECT_EQ(sha256_hex(got), g_source->sha);
        EXPECT_FALSE(std::filesystem::exists(dir_ + "/" + name + ".gd"));
        EXPECT_FALSE(std::filesystem::exists(dir_ + "/" + name + ".gd.cfg"));
        // Nothing else either: no temporary progress file, no numbered copy.
        size_t entries = 0;
        for (const auto &e : std::filesystem::directory_iterator(dir_))
            entries += e.path().filename() != "log.conf" ? 1 : 0;
        EXPECT_EQ(entries, 1u);
    }

    std::string dir_;
    bool started_ = false;
};

TEST_F(LargeDownloadE2eTest, HttpFromNginx)
{
    test_nginx::Server nginx;
    ASSERT_TRUE(nginx.prepare("large_e2e_nginx_"));
    nginx.put("big.bin", g_source->body);
    ASSERT_TRUE(nginx.start("", {"127.0.0.1"}));
    download_and_check(nginx.url("/big.bin"));
}

TEST_F(LargeDownloadE2eTest, FtpFromVsftpd)
{
    test_ftp::VsFtpd vsftpd(g_source->dir);
    if (vsftpd.port() == 0)
        FAIL() << "vsftpd could not be started: " << vsftpd.failure();
    download_and_check("ftp://127.0.0.1:" + std::to_string(vsftpd.port()) + "/big.bin");
}

TEST_F(LargeDownloadE2eTest, FtpFromPyftpdlibWithLogin)
{
    test_ftp::PyFtpServer server(g_source->dir);
    ASSERT_NE(server.port(), 0) << "pyftpdlib did not start";
    download_and_check("ftp://alice:secret@127.0.0.1:" + std::to_string(server.port()) + "/big.bin");
}

}  // namespace

}  // namespace large_download_e2e_tests
