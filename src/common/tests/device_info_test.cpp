/*
 * Drives the device information interface through its public functions: version text, partner id,
 * operating system and device texts, screen size, hardware type, peer id and capability byte. That
 * interface keeps state between calls, so the fixtures reset it around each of their tests. A test
 * usually installs a set of facts, a list of network links or a local address, then checks what
 * the getters derive from it. The peer id, once built from an address, and the capability byte are
 * kept until a reset, so the order of calls inside a test matters. Address picking and capability
 * packing take all their input as arguments and are tested without a fixture.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "common/common/errcode.h"
#include "common/interface/device_info.h"
#include "common/interface/os_socket.h"

namespace {

// Every test starts from nothing kept and the system as the source of facts.
class DeviceInfo : public ::testing::Test {
protected:
    // Resetting on both sides keeps configured facts, a version suffix or a kept peer id from
    // reaching the next test, including tests that do not use this fixture.
    void SetUp() override { mw_reset_device_info(); }
    void TearDown() override { mw_reset_device_info(); }

    // A complete baseline that tests copy and alter one field at a time. The texts differ from
    // each other, so a getter that reads the wrong field shows up: os_release is 11.0.0 while
    // system_version is 5.1.1.
    static MW_DEVICE_FACTS tablet()
    {
        // Value initialisation zeroes the whole struct, so every text stays terminated after its
        // strcpy and fields not set below are zero.
        MW_DEVICE_FACTS f{};
        std::strcpy(f.os_name, "Darwin");
        std::strcpy(f.os_release, "11.0.0");
        std::strcpy(f.machine, "iPad1,1");
        std::strcpy(f.model, "iPad");
        std::strcpy(f.system_version, "5.1.1");
        std::strcpy(f.device_name, "Living room tablet");
        f.physical_memory = 268435456;
        f.frame_width = 768.0f;
        f.frame_height = 1004.0f;
        f.scale = 1.0f;
        f.orientation = MW_ORIENTATION_PORTRAIT;
        return f;
    }
};

std::string version_text()
{
    char buf[128];
    // The 0x7F filler makes a missing terminator visible: the returned string would carry extra
    // characters, where a zeroed buffer would hide it.
    std::memset(buf, 0x7F, sizeof buf);
    // EXPECT rather than ASSERT, because the fatal gtest macros only compile in functions
    // returning void.
    EXPECT_EQ(0, get_version(buf, sizeof buf));
    return buf;
}

TEST_F(DeviceInfo, VersionIsBaseUntilSuffixSet)
{
    EXPECT_EQ("1.9.1.6", version_text());
    ASSERT_EQ(0, set_eg_version("1_2.0@iPad_5.1"));
    EXPECT_EQ("1.9.1.6_1_2.0@iPad_5.1", version_text());
    // A null suffix is refused and the suffix set before it stays in force.
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, set_eg_version(nullptr));
    EXPECT_EQ("1.9.1.6_1_2.0@iPad_5.1", version_text());
}

TEST_F(DeviceInfo, VersionSuffixIsCutTo63Characters)
{
    const std::string suffix(100, 's');
    ASSERT_EQ(0, set_eg_version(suffix.c_str()));
    // The whole text is 7 + 1 + 63 = 71 characters, well inside the 128 bytes of version_text(),
    // so the cut comes from setting the suffix and not from reading it.
    EXPECT_EQ("1.9.1.6_" + std::string(63, 's'), version_text());
}

TEST_F(DeviceInfo, GetVersionCopiesAtMostSizeBytes)
{
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    ASSERT_EQ(0, get_version(buf, 3));
    EXPECT_EQ(0, std::memcmp(buf, "1.9###", 6)); // no terminator when it does not fit
    std::memset(buf, '#', sizeof buf);
    // Eight bytes is the exact fit: seven characters and the terminator.
    ASSERT_EQ(0, get_version(buf, 8));
    EXPECT_STREQ("1.9.1.6", buf);
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, get_version(nullptr, 8));
}

TEST_F(DeviceInfo, ProductConstantsAndPartnerId)
{
    EXPECT_EQ(0x10000000u, get_product_flag());
    EXPECT_EQ(339967u, get_product_id());

    char buf[16];
    ASSERT_EQ(0, get_partner_id(buf, sizeof buf));
    EXPECT_STREQ("0", buf);
    // Written as a subtraction because 2147483648 does not fit an int, so the minimum cannot be
    // spelled as one negated int literal.
    set_partner_id(-2147483647 - 1);
    ASSERT_EQ(0, get_partner_id(buf, sizeof buf));
    EXPECT_STREQ("-2147483648", buf);
    set_partner_id(12345);
    // Unlike get_version, this getter gives up a character to keep the terminator: size 3 yields
    // "12". Size 0 has no room even for that and is an error.
    ASSERT_EQ(0, get_partner_id(buf, 3));
    EXPECT_STREQ("12", buf);
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, get_partner_id(buf, 0));
}

TEST_F(DeviceInfo, OsTextNeedsSixtyFourBytes)
{
    MW_DEVICE_FACTS f = tablet();
    ASSERT_EQ(0, mw_set_device_facts(&f));
    char buf[64];
    // The size is checked against a fixed minimum, not against the text: "iPad_5.1.1" needs only
    // 11 bytes, yet 63 is refused.
    EXPECT_EQ(-1, mw_get_os(buf, 32));
    EXPECT_EQ(-1, mw_get_os(buf, 63));
    EXPECT_EQ(-1, mw_get_os(nullptr, 64));
    ASSERT_EQ(0, mw_get_os(buf, sizeof buf));
    EXPECT_STREQ("iPad_5.1.1", buf);
}

TEST_F(DeviceInfo, SystemFactsComeFromLinux)
{
    struct utsname u {};
    ASSERT_EQ(0, uname(&u));
    char host[256] = {};
    // One byte less than the buffer is offered, so the last zero survives even if a long host name
    // is cut without a terminator.
    ASSERT_EQ(0, gethostname(host, sizeof host - 1));

    MW_DEVICE_FACTS f{};
    ASSERT_EQ(0, mw_get_device_facts(&f));
    EXPECT_STREQ(u.machine, f.machine);
    EXPECT_STREQ(u.sysname, f.os_name);
    EXPECT_STREQ(u.release, f.system_version);
    EXPECT_GT(f.physical_memory, 0u);

    char buf[256];
    ASSERT_EQ(0, mw_get_os(buf, sizeof buf));
    // The first half is the system name here, whereas the configured tablet gives its model.
    EXPECT_EQ(std::string(u.sysname) + "_" + u.release, buf);
    ASSERT_EQ(0, mw_get_device_name(buf, sizeof buf));
    EXPECT_STREQ(host, buf);
    EXPECT_EQ(0, mw_is_ipad3());

    int32_t w = 0;
    int32_t h = 0;
    ASSERT_EQ(0, mw_get_screen_size(&w, &h));
    EXPECT_EQ(768, w);
    EXPECT_EQ(1004, h);
}

TEST_F(DeviceInfo, DeviceNameAndHardwareVersion)
{
    MW_DEVICE_FACTS f = tablet();
    // This is the highest memory size that still counts as "iPad1"; one byte more gives "iPad2".
    // The machine text is "iPad1,1" both times, so memory alone makes the difference.
    f.physical_memory = 300000000;
    ASSERT_EQ(0, mw_set_device_facts(&f));
    char buf[64];
    ASSERT_EQ(0, mw_get_hardware_version(buf, sizeof buf));
    EXPECT_STREQ("iPad1", buf);
    // Seven bytes hold "Living" and its terminator, cut from "Living room tablet".
    ASSERT_EQ(0, mw_get_device_name(buf, 7));
    EXPECT_STREQ("Living", buf);

    f.physical_memory = 300000001;
    ASSERT_EQ(0, mw_set_device_facts(&f));
    ASSERT_EQ(0, mw_get_hardware_version(buf, sizeof buf));
    EXPECT_STREQ("iPad2", buf);

    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_get_device_name(nullptr, 8));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_get_hardware_version(buf, 0));
}

TEST_F(DeviceInfo, UnterminatedConfiguredTextsStayBounded)
{
    // Both texts are filled to their last byte with no terminator. The getters must stop at the
    // field size and not run into the next field, and they return one character less than the
    // field holds.
    MW_DEVICE_FACTS f = tablet();
    std::memset(f.model, 'm', sizeof f.model);
    std::memset(f.device_name, 'n', sizeof f.device_name);
    ASSERT_EQ(0, mw_set_device_facts(&f));
    char buf[512];
    ASSERT_EQ(0, mw_get_device_name(buf, sizeof buf));
    EXPECT_EQ(sizeof f.device_name - 1, std::strlen(buf));
    ASSERT_EQ(0, mw_get_os(buf, sizeof buf));
    EXPECT_EQ(std::string(MW_DEVICE_TEXT_LEN - 1, 'm') + "_5.1.1", buf);
}

TEST_F(DeviceInfo, ScreenSize)
{
    struct Case {
        const char *machine;
        float width, height, scale;
        int32_t orientation;
        int32_t want_w, want_h;
    };
    // Only the two portrait orientations keep width and height as given; the others, face up and
    // unknown included, swap them. Scaling comes before truncation: 100.9 * 1.5 = 151.35 gives
    // 151, while truncating first would give 150. A zero scale wins even over the fixed scale of
    // the third generation.
    const Case cases[] = {
        {"iPad1,1", 768, 1004, 1, MW_ORIENTATION_PORTRAIT, 768, 1004},
        {"iPad1,1", 768, 1004, 1, MW_ORIENTATION_PORTRAIT_UPSIDE_DOWN, 768, 1004},
        {"iPad1,1", 768, 1004, 1, MW_ORIENTATION_LANDSCAPE_LEFT, 1004, 768},
        {"iPad1,1", 768, 1004, 1, MW_ORIENTATION_LANDSCAPE_RIGHT, 1004, 768},
        {"iPad1,1", 768, 1004, 1, MW_ORIENTATION_FACE_UP, 1004, 768},
        {"iPad1,1", 768, 1004, 1, MW_ORIENTATION_UNKNOWN, 1004, 768},
        // The third generation is scale 2 whatever the screen says.
        {"iPad3,1", 768, 1004, 1, MW_ORIENTATION_PORTRAIT, 1536, 2008},
        {"iPad3,3", 768, 1004, 2, MW_ORIENTATION_LANDSCAPE_LEFT, 2008, 1536},
        {"iPhone3,1", 320, 460, 2, MW_ORIENTATION_PORTRAIT, 640, 920},
        // Fractions are truncated.
        {"x86_64", 320.5f, 100.9f, 1.5f, MW_ORIENTATION_PORTRAIT, 480, 151},
        // No scale reported: nothing known.
        {"iPad1,1", 768, 1004, 0, MW_ORIENTATION_PORTRAIT, 0, 0},
        {"iPad3,1", 768, 1004, 0, MW_ORIENTATION_PORTRAIT, 0, 0},
    };
    for (const Case &c : cases) {
        MW_DEVICE_FACTS f = tablet();
        std::strcpy(f.machine, c.machine);
        f.frame_width = c.width;
        f.frame_height = c.height;
        f.scale = c.scale;
        f.orientation = c.orientation;
        ASSERT_EQ(0, mw_set_device_facts(&f));
        // Starting from -1 proves that the expected zeros are really written when no scale is
        // known.
        int32_t w = -1;
        int32_t h = -1;
        ASSERT_EQ(0, mw_get_screen_size(&w, &h));
        EXPECT_EQ(c.want_w, w) << c.machine << " orientation " << c.orientation;
        EXPECT_EQ(c.want_h, h) << c.machine << " orientation " << c.orientation;
    }
    int32_t w = 0;
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_get_screen_size(&w, nullptr));
}

TEST_F(DeviceInfo, HardwareTypeTable)
{
    // Names beginning with "iPad3" share one type whatever follows, while the other names must
    // match exactly: a trailing space turns "iPhone1,1" into 0, the result for unknown machines.
    const std::pair<const char *, int32_t> cases[] = {
        {"iPhone1,1", 4}, {"iPhone1,2", 7}, {"iPhone2,1", 9}, {"iPhone3,1", 10}, {"iPhone4,1", 12},
        {"iPod1,1", 5},   {"iPod2,1", 6},   {"iPod3,1", 8},   {"iPod4,1", 11},   {"iPad1,1", 2},
        {"iPad3,1", 3},   {"iPad3,6", 3},   {"iPad3", 3},     {"i386", 1},       {"x86_64", 1},
        {"iPad2,1", 0},   {"iPhone1,1 ", 0}, {"aarch64", 0},  {"", 0},
    };
    for (const auto &[machine, type] : cases) {
        MW_DEVICE_FACTS f = tablet();
        std::strcpy(f.machine, machine);
        ASSERT_EQ(0, mw_set_device_facts(&f));
        EXPECT_EQ(type, get_ios_hardware_type()) << '"' << machine << '"';
    }
}

TEST_F(DeviceInfo, Ipad3Test)
{
    // The answer depends on the system name, compared without regard to case, and on a release
    // that starts with "10.3", which is why "10.30" passes too. The machine stays "iPad1,1"
    // throughout and plays no part.
    const struct {
        const char *name, *release;
        int32_t want;
    } cases[] = {
        {"Darwin", "10.3.1", 1}, {"darwin", "10.3", 1}, {"DARWIN", "10.30", 1},
        {"Darwin", "10.4.0", 0}, {"Darwin", "1.3", 0},  {"Linux", "10.3.0", 0},
    };
    for (const auto &c : cases) {
        MW_DEVICE_FACTS f = tablet();
        std::strcpy(f.os_name, c.name);
        std::strcpy(f.os_release, c.release);
        ASSERT_EQ(0, mw_set_device_facts(&f));
        EXPECT_EQ(c.want, mw_is_ipad3()) << c.name << ' ' << c.release;
    }
}

MW_HW_ADDR link(const char *name, std::array<uint8_t, 6> address)
{
    // Zeroing first keeps the name terminated and any field not set here at a fixed value.
    MW_HW_ADDR r{};
    std::strcpy(r.name, name);
    std::memcpy(r.addr, address.data(), 6);
    return r;
}

TEST(HardwareAddress, PickSkipsUnsuitableInterfaces)
{
    // The first suitable record wins, so eth0 is chosen before eth1. Ahead of it, lo and dummy0
    // fall out because their first three address bytes are zero, en1 because of its name, and
    // vmnet1 because of its exact address.
    const MW_HW_ADDR records[] = {
        link("lo", {0, 0, 0, 0, 0, 0}),
        link("en1", {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}),
        link("vmnet1", {0x00, 0x50, 0x56, 0xC0, 0x00, 0x01}),
        link("dummy0", {0x00, 0x00, 0x00, 0x01, 0x02, 0x03}),
        link("eth0", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}),
        link("eth1", {0x02, 0x42, 0xAC, 0x11, 0x00, 0x02}),
    };
    uint8_t mac[6] = {};
    ASSERT_EQ(0, mw_pick_hardware_address(records, std::size(records), mac));
    const uint8_t want[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    EXPECT_EQ(0, std::memcmp(want, mac, 6));

    // Every record up to eth0 is unsuitable.
    EXPECT_EQ(MW_ERR_NO_HARDWARE_ADDRESS, mw_pick_hardware_address(records, 4, mac));
    // An empty list gives the same error as a list with nothing suitable, and the null pointer is
    // acceptable with a count of 0.
    EXPECT_EQ(MW_ERR_NO_HARDWARE_ADDRESS, mw_pick_hardware_address(nullptr, 0, mac));
    // Only the exact VM adapter address is skipped; "en10" is not "en1".
    const MW_HW_ADDR near[] = {link("en10", {0x00, 0x50, 0x56, 0xC0, 0x00, 0x02})};
    ASSERT_EQ(0, mw_pick_hardware_address(near, 1, mac));
    EXPECT_EQ(0x02, mac[5]);
}

// A link source the tests switch between "no interface" and a given one.
std::vector<MW_HW_ADDR> g_links;
// When the links outnumber the capacity it reports an error, but the entries already stored and
// their count remain valid for the caller.
int32_t test_lister(MW_HW_ADDR *list, uint32_t capacity, uint32_t *count)
{
    *count = 0;
    for (const MW_HW_ADDR &r : g_links) {
        if (*count == capacity)
            return MW_ERR_BUFFER_TOO_SHORT;
        list[(*count)++] = r;
    }
    return 0;
}

class PeerId : public DeviceInfo {
protected:
    void SetUp() override
    {
        // The base reset must come first, so that it cannot undo the lister installed below.
        // g_links is global and would otherwise still hold the previous test's links.
        DeviceInfo::SetUp();
        g_links.clear();
        mw_set_hw_lister(test_lister);
    }
    static std::string peerid(int32_t *result = nullptr)
    {
        // Zeroed and larger than the 17 bytes get_peerid copies at most, so the text always ends
        // inside the buffer.
        char buf[32] = {};
        const int32_t r = get_peerid(buf, sizeof buf);
        if (result)
            *result = r;
        return buf;
    }
};

TEST_F(PeerId, BuiltFromHardwareAddress)
{
    // The six address bytes become twelve upper-case hex digits, and "003V" completes the sixteen
    // characters. The zero address of lo is passed over.
    g_links = {link("lo", {0, 0, 0, 0, 0, 0}), link("wlan0", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E})};
    int32_t r = -1;
    EXPECT_EQ("001A2B3C4D5E003V", peerid(&r));
    EXPECT_EQ(0, r);
    g_links = {link("wlan0", {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF})};
    EXPECT_EQ("001A2B3C4D5E003V", peerid(&r)); // kept once computed
    EXPECT_EQ(0, r);
}

TEST_F(PeerId, FallbackUntilAnAddressAppears)
{
    int32_t r = -1;
    // The fallback text is delivered together with an error code and is not kept. Each call looks
    // for an address again, so the link added later is picked up.
    EXPECT_EQ(MW_PEERID_FALLBACK, peerid(&r));
    EXPECT_EQ(MW_ERR_PEERID_NOT_AVAILABLE, r);
    EXPECT_EQ(MW_PEERID_FALLBACK, peerid(&r));
    EXPECT_EQ(MW_ERR_PEERID_NOT_AVAILABLE, r);
    g_links = {link("eth0", {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01})};
    EXPECT_EQ("DEADBEEF0001003V", peerid(&r));
    EXPECT_EQ(0, r);
}

TEST_F(PeerId, LongListingStillOffersItsEntries)
{
    g_links.assign(100, link("veth", {0x00, 0x00, 0x00, 0x11, 0x22, 0x33}));
    // The only usable link, at index 10 among entries whose first three bytes are zero. It must be
    // found even if the lister reports that the list did not fit.
    g_links[10] = link("eth9", {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F});
    EXPECT_EQ("0A0B0C0D0E0F003V", peerid());
}

TEST_F(PeerId, CopiesAtMostSeventeenBytes)
{
    g_links = {link("eth0", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E})};
    char buf[24];
    std::memset(buf, '#', sizeof buf);
    ASSERT_EQ(0, get_peerid(buf, 16)); // 16 characters, no terminator
    // Comparing 17 bytes includes the '#' after the id, which shows that nothing was written past
    // the size given.
    EXPECT_EQ(0, std::memcmp(buf, "001A2B3C4D5E003V#", 17));
    std::memset(buf, '#', sizeof buf);
    ASSERT_EQ(0, get_peerid(buf, sizeof buf));
    // With 24 bytes offered, 16 characters and a terminator are written and the next byte stays
    // '#'.
    EXPECT_EQ(0, std::memcmp(buf, "001A2B3C4D5E003V\0#", 18));
    std::memset(buf, '#', sizeof buf);
    ASSERT_EQ(0, get_peerid(buf, 4));
    EXPECT_EQ(0, std::memcmp(buf, "001A#", 5));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, get_peerid(buf, 0));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, get_peerid(nullptr, 17));
}

TEST_F(PeerId, SetKeepsFifteenCharactersAndV)
{
    const char *uuid = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    // The first 15 characters, "6F9619FF-8B86-D", are kept and a V is put in sixteenth place; the
    // rest of the text is dropped.
    ASSERT_EQ(0, set_peerid(uuid, static_cast<int32_t>(std::strlen(uuid))));
    int32_t r = -1;
    EXPECT_EQ("6F9619FF-8B86-DV", peerid(&r));
    EXPECT_EQ(0, r); // valid although no hardware address exists

    // Fifteen characters and their terminator, as the task manager hands
    // over hashed ids: the terminator becomes the V.
    const char hashed[16] = "1A2B3C4Dabcdefg";
    ASSERT_EQ(0, set_peerid(hashed, 16));
    EXPECT_EQ("1A2B3C4DabcdefgV", peerid());
    // Fifteen is the shortest length accepted; the next test has 14 refused.
    ASSERT_EQ(0, set_peerid("0123456789ABCDE", 15));
    EXPECT_EQ("0123456789ABCDEV", peerid());
}

TEST_F(PeerId, SetRefusesShortTextWithoutReadingPastIt)
{
    // A valid id is stored first, so the last check can show that none of the refused calls
    // changed it.
    ASSERT_EQ(0, set_peerid("0123456789ABCDEF", 16));
    // Heap copies so that AddressSanitizer catches any read past the text.
    const std::vector<std::pair<std::string, int32_t>> cases = {
        {"abc", 3},
        {"0123456789ABCD", 14},
        {std::string("abc\0defghijklmnop", 17), 17}, // a terminator inside the first 15
    };
    for (const auto &[text, length] : cases) {
        // The vector holds exactly the text's bytes with no terminator, so a read that relies on
        // one leaves the allocation.
        std::vector<char> heap(text.begin(), text.end());
        EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, set_peerid(heap.data(), length)) << length;
    }
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, set_peerid(nullptr, 16));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, set_peerid("0123456789ABCDEF", 0));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, set_peerid("0123456789ABCDEF", -5));
    EXPECT_EQ("0123456789ABCDEV", peerid());
}

TEST_F(DeviceInfo, SystemPeerIdIsHexOrFallback)
{
    char buf[17] = {};
    const int32_t r = get_peerid(buf, sizeof buf);
    ASSERT_EQ(16u, std::strlen(buf));
    // The outcome depends on the network interfaces of the machine running the test, so both a
    // real id and the fallback are accepted, each with its matching result code.
    if (r == 0) {
        EXPECT_STREQ("003V", buf + 12);
        for (int i = 0; i < 12; ++i)
            EXPECT_TRUE(std::strchr("0123456789ABCDEF", buf[i]) != nullptr) << buf;
        // An address whose first three bytes are zero is never picked, so the id cannot start with
        // six zeros.
        EXPECT_NE(0, std::strncmp(buf, "000000", 6));
    } else {
        EXPECT_EQ(MW_ERR_PEERID_NOT_AVAILABLE, r);
        EXPECT_STREQ(MW_PEERID_FALLBACK, buf);
    }
}

TEST_F(DeviceInfo, OwnCapabilityFollowsLocalAddress)
{
    // The address is handed over in network byte order, hence htonl. An address from a private
    // range yields 0x6B, which has bits 0, 1, 3, 5 and 6 set.
    mw_set_local_ip(htonl(0xC0A80105)); // 192.168.1.5
    EXPECT_EQ(0x6B, get_peer_capability());
    mw_set_local_ip(htonl(0x08080808)); // kept once computed
    EXPECT_EQ(0x6B, get_peer_capability());

    // The reset drops both the kept byte and the local address. The call after it keeps its own
    // result in turn, so another reset is needed before the next address can count.
    mw_reset_device_info();
    EXPECT_EQ(MW_OWN_CAPABILITY, get_peer_capability());
    mw_reset_device_info();
    mw_set_local_ip(htonl(0xAC1F0001)); // 172.31.0.1
    EXPECT_EQ(0x6B, get_peer_capability());
}

TEST(Capability, PackAndRead)
{
    // Starting from 0xFF shows that the byte is replaced as a whole and not merged with its old
    // bits.
    uint8_t byte = 0xFF;
    ASSERT_EQ(0, set_peer_capability(&byte, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(0x00, byte);
    // The seven flags fill the bits from the lowest upwards: 1, 1, 0, 1, 0, 1, 1 sets bits 0, 1,
    // 3, 5 and 6, which is 0x01 + 0x02 + 0x08 + 0x20 + 0x40 = 0x6B.
    ASSERT_EQ(0, set_peer_capability(&byte, 1, 1, 0, 1, 0, 1, 1));
    EXPECT_EQ(0x6B, byte);
    ASSERT_EQ(0, set_peer_capability(&byte, 0, 1, 0, 1, 1, 0, 0));
    EXPECT_EQ(MW_CDN_CAPABILITY, byte);
    // Seven flags leave bit 7 clear, so 0x7F is the largest byte that can be packed.
    ASSERT_EQ(0, set_peer_capability(&byte, 7, -1, 2, 3, 4, 5, 6)); // any non-zero sets its bit
    EXPECT_EQ(0x7F, byte);
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, set_peer_capability(nullptr, 1, 1, 1, 1, 1, 1, 1));

    // The four readers test bits 0, 2, 4 and 6 and answer 0 or 1, not the masked value. 0xAA has
    // only the odd bits set, so all four answer 0 for it.
    const struct {
        uint8_t byte;
        int32_t nated, same_nat, cdn, new_udt;
    } cases[] = {
        {0x00, 0, 0, 0, 0}, {0x01, 1, 0, 0, 0}, {0x04, 0, 1, 0, 0}, {0x10, 0, 0, 1, 0},
        {0x40, 0, 0, 0, 1}, {0xAA, 0, 0, 0, 0}, {0xFF, 1, 1, 1, 1}, {0x6B, 1, 0, 0, 1},
    };
    for (const auto &c : cases) {
        // The cast prints the byte as a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(c.nated, is_nated(c.byte)) << int(c.byte);
        EXPECT_EQ(c.same_nat, is_same_nat(c.byte)) << int(c.byte);
        EXPECT_EQ(c.cdn, is_cdn(c.byte)) << int(c.byte);
        EXPECT_EQ(c.new_udt, is_support_new_udt(c.byte)) << int(c.byte);
    }
}

} // namespace
