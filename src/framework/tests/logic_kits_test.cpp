/*
 * Runs the path, file, peer id, address and system helpers on a scratch folder and on fixed
 * inputs. The fixture makes that folder the root of the app's folders and places the bundle inside
 * it, so whole paths can be compared. The path getters depend on cv_init_resource_path, which the
 * tests call again after each screen change, and cv_uninit_resource_path ends their use. Tests of
 * helpers that need no folder do without the fixture.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "framework/CVCommonKits/CVCommonKits.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/environment.h"

namespace fs = std::filesystem;

namespace {

class LogicKitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("lumo_kits_" + std::to_string(getpid()));
        // A run that broke off under the same process id may have left files that would upset the
        // sizes.
        fs::remove_all(root);
        fs::create_directories(root);
        platform::AppFolders::setRoot(root.string());
        // The bundle beside the sandbox, so that the resource paths are known.
        platform::Bundle::main().setBundlePath(root.string() + "/Lumo.app");
    }
    void TearDown() override {
        platform::Bundle::main().setBundlePath("");
        cv_uninit_resource_path();
        platform::Device::current().setScreen(platform::ScreenFacts{});
        fs::remove_all(root);
    }
    void writeFile(const fs::path &p, size_t n) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << std::string(n, 'x');
    }
    fs::path root;
};

TEST_F(LogicKitsTest, PathKitFoldersAndResourceSelection) {
    ASSERT_EQ(cv_init_resource_path(), 0);
    const std::string r = root.string();
    EXPECT_STREQ(cv_get_document_path(), (r + "/Documents").c_str());
    EXPECT_STREQ(cv_get_home_path(), (r + "/Documents/.config/").c_str());
    EXPECT_STREQ(cv_get_temporary_path(), (r + "/Library/Caches/tmp/").c_str());
    // Initialising also creates these folders, it does not just compose their names.
    EXPECT_TRUE(fs::is_directory(cv_get_home_path()));
    EXPECT_TRUE(fs::is_directory(cv_get_temporary_path()));
    EXPECT_STREQ(cv_get_resource_path(), (r + "/Lumo.app/Resource/").c_str());
    EXPECT_STREQ(cv_get_boa_resource_path(), (r + "/Lumo.app/Resource/").c_str());

    platform::Device::current().setScreen({1536, 2048, 2.0});
    ASSERT_EQ(cv_init_resource_path(), 0);
    EXPECT_STREQ(cv_get_resource_path(), (r + "/Lumo.app/Resource/retina/").c_str());
    platform::Device::current().setScreen({960, 640, 2.0});
    ASSERT_EQ(cv_init_resource_path(), 0);
    EXPECT_STREQ(cv_get_resource_path(), (r + "/Lumo.app/Resource/640/").c_str());
    EXPECT_TRUE(cv_device_is_retina());
    cv_uninit_resource_path();
    EXPECT_EQ(cv_get_home_path(), nullptr);
}

TEST_F(LogicKitsTest, RelativePathsAndNames) {
    const std::string sandbox = cv_get_app_absolute_path();
    EXPECT_EQ(sandbox, root.string() + "/");
    // The sandbox path ends in a slash and is cut off whole, so the rest starts without one. A
    // path outside the sandbox comes back unchanged.
    EXPECT_STREQ(cv_get_relative_path_name((sandbox + "Library/Caches/tmp/a.xml").c_str()), "Library/Caches/tmp/a.xml");
    EXPECT_STREQ(cv_get_relative_path_name(sandbox.c_str()), "");
    EXPECT_STREQ(cv_get_relative_path_name("/elsewhere/a"), "/elsewhere/a");
    EXPECT_STREQ(cv_get_file_name_from_path("a.txt"), "a.txt");
    EXPECT_STREQ(cv_get_file_name_from_path("/x/y/"), "");
    EXPECT_STREQ(cv_get_file_name_from_path("/x/y.mp4"), "y.mp4");
    EXPECT_STREQ(CV_STD_SAVE_CHAR(nullptr), "");

    char path[8] = "/a/b";
    cv_check_and_fix_path(path, sizeof path);
    EXPECT_STREQ(path, "/a/b/");
    cv_check_and_fix_path(path, sizeof path);
    EXPECT_STREQ(path, "/a/b/");
    // Two bytes are just enough for the slash and the terminator.
    char empty[2] = "";
    cv_check_and_fix_path(empty, sizeof empty);
    EXPECT_STREQ(empty, "/");
    char full[4] = "abc"; // no room: unchanged rather than overrun
    cv_check_and_fix_path(full, sizeof full);
    EXPECT_STREQ(full, "abc");
}

TEST_F(LogicKitsTest, FolderSizeSkipsDottedSubfolders) {
    const fs::path top = root / "share";
    writeFile(top / "a.bin", 10);
    writeFile(top / "plain" / "b.bin", 20);
    writeFile(top / "plain" / "deeper" / "c.bin", 5);
    writeFile(top / "v1.0" / "d.bin", 100);
    // 10 + 20 + 5 = 35; the 100 bytes under "v1.0" are left out because of the dot in the folder's
    // name. Dots in file names do not matter.
    EXPECT_EQ(cv_getDirSize(top.c_str()), 35u);
    EXPECT_EQ(cv_getDirSize((root / "missing").c_str()), 0u);
    writeFile(root / "dot.ted" / "e.bin", 1);
    writeFile(root / "dot.ted" / "sub" / "f.bin", 50);
    EXPECT_EQ(cv_getDirSize((root / "dot.ted").c_str()), 1u); // a dot in the folder's own path
    // The 7 shows that a failed call leaves the caller's value alone.
    uint64_t size = 7;
    EXPECT_FALSE(cv_getFileSize(nullptr, size));
    EXPECT_FALSE(cv_getFileSize((root / "none").c_str(), size));
    EXPECT_EQ(size, 7u);
    EXPECT_TRUE(cv_getFileSize1((top / "a.bin").c_str(), size));
    EXPECT_EQ(size, 10u);
}

TEST_F(LogicKitsTest, DiskSpaceKeeps24SignificantBits) {
    fs::create_directories(root / "Documents");
    const uint64_t total = cv_getTotalDiskSpace(), free = cv_getFreeDiskSpace();
    EXPECT_GT(total, 0u);
    EXPECT_LE(free, total);
    // A float has 24 significant bits, so an arbitrary byte count would rarely survive this round
    // trip; the reported total must.
    EXPECT_EQ(static_cast<uint64_t>(static_cast<float>(total)), total);
}

TEST(PeerId, MacSelectionRules) {
    CVLinkAddress lo{"lo", true, {1, 2, 3, 4, 5, 6}};
    CVLinkAddress zeros{"eth0", false, {0, 0, 0, 4, 5, 6}};
    CVLinkAddress vm{"vmnet", false, {0x00, 0x50, 0x56, 0xC0, 0x00, 0x01}};
    CVLinkAddress good{"en0", false, {0xA0, 0x00, 0x0B, 0x00, 0xFF, 0x01}};
    EXPECT_EQ(cv_pick_mac_address({lo, zeros, vm}), "");
    // None of the three candidates is accepted, so twelve X take the place of the address digits
    // before the fixed ending.
    EXPECT_EQ(cv_peerid_from_mac(cv_pick_mac_address({lo, zeros, vm})), "XXXXXXXXXXXX003V");
    const std::string mac = cv_pick_mac_address({lo, zeros, vm, good});
    // A0 00 0B 00 FF 01 is written as twelve upper-case digits. Zero bytes further inside an
    // address do not rule it out.
    EXPECT_EQ(cv_peerid_from_mac(mac), "A0000B00FF01003V");
    EXPECT_EQ(cv_get_peerid().size(), 16u);
    EXPECT_EQ(cv_get_peerid(), cv_get_peerid());
}

// Four parts are the minimum, not the exact number, and an empty part passes. A part above 255, a
// sign or a letter fails.
TEST(CommonKits, IpAddressTest) {
    struct Case { const char *text; bool valid; } cases[] = {
        {"192.168.1.1", true}, {"1.2.3.4.5", true}, {"1..2.3", true}, {"1.2.3", false},
        {"256.1.1.1", false}, {"1.2.3.a", false}, {"-1.2.3.4", false}, {"99999999999999999999.1.1.1", false},
    };
    for (const Case &c : cases) EXPECT_EQ(CVCommonKits::isIpValid(c.text), c.valid) << c.text;
    EXPECT_FALSE(cv_is_valid_ip_addr(nullptr));
    EXPECT_TRUE(cv_is_valid_ip_addr("10.0.0.1"));
}

TEST(LogicKits, SmallHelpers) {
    // The fifth character is a guard: an output size of 4 holds two of the three bytes, and the
    // dash behind them must survive.
    char hex[5] = {'-', '-', '-', '-', '-'};
    const uint8_t bytes[3] = {0xAB, 0x01, 0xFF};
    cv_str2hex(bytes, 3, hex, 4); // stops at the output size, no terminator
    EXPECT_EQ(std::string(hex, 5), "AB01-");
    // 1 means equal and 0 different, the opposite of memcmp's habit.
    EXPECT_EQ(cv_data_cmp("abc", "abd", 2), 1);
    EXPECT_EQ(cv_data_cmp("abc", "abd", 3), 0);
    EXPECT_EQ(cv_str_from_int(-12), "-12");
    EXPECT_EQ(getHashByUrl(""), "");
    EXPECT_EQ(getHashByUrl("http://a/p.jpg"), getHashByUrl("http://a/p.jpg"));
    EXPECT_NE(getHashByUrl("http://a/p.jpg"), getHashByUrl("http://a/q.jpg"));
    EXPECT_EQ(cv_str_utf_encode("a b", 16), "a%20b");
    // The encoded text needs five characters. When it does not fit, the result is empty rather
    // than cut short.
    EXPECT_EQ(cv_str_utf_encode("a b", 2), "");
}

TEST(LogicKits, ThreadWithDefaultStack) {
    // Static, because a lambda passed as a plain function pointer cannot capture a local.
    static size_t stack = 0;
    pthread_t t;
    ASSERT_EQ(cv_create_thread([](void *) {
        pthread_attr_t a;
        pthread_getattr_np(pthread_self(), &a);
        pthread_attr_getstacksize(&a, &stack);
        pthread_attr_destroy(&a);
    }, 0, nullptr, &t), 0);
    // The join also makes the thread's write to stack visible here. A requested size of 0 yields
    // 0x10000, or 65536 bytes.
    pthread_join(t, nullptr);
    EXPECT_EQ(stack, 0x10000u);
}

TEST(LogicKits, NonBlockingSocket) {
    uint32_t fd = 0;
    ASSERT_EQ(cv_create_socket(AF_INET, SOCK_DGRAM, 0, fd), 0);
    EXPECT_NE(fd, 0u);
    EXPECT_TRUE(fcntl(static_cast<int>(fd), F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(cv_close_socket(fd), 0);
    // An invalid address family makes the creation fail with a nonzero result.
    EXPECT_NE(cv_create_socket(-1, SOCK_DGRAM, 0, fd), 0);
}

} // namespace
