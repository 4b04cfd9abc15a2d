// Peer data-exchange commands byte for byte: every builder against bytes laid
// out by hand, on a TCP device (command at offset 0) and a reliable-UDP device
// (33 bytes of room), and every reader against hand-made commands of older
// and newer versions, cut commands and forbidden length fields.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/common/range.h"
#include "common/common/settings.h"
#include "common/interface/os_mem.h"
#include "download_engine/p2p_data_pipe/p2p_cmd.h"
#include "download_engine/p2p_transfer_layer/ptl_interface.h"
#include "download_engine/tests/byte_layout.h"

namespace p2p_cmd_tests {

namespace {

using Bytes = std::vector<uint8_t>;

using byte_layout::Layout;

// Both ids are exactly as long as the length fields written before them say, 16 and 20. The tests
// copy them into records with memcpy, so a different size would shift every later field.
const std::string kPeer = "PEERIDABCDEF012V";
const std::string kGcid = "GCID-0123456789abcde";  // 20 bytes

// Body of a handshake as a peer of the given version writes it.
Layout handshake_of(uint32_t version, const std::string &ip, const std::string &text = "")
{
    // The head gets length 0 here because the text sizes vary; fix_length() at the end puts in the
    // real value, the total size minus the 8 bytes of version and length.
    Layout l;
    l.p2p_head(version, 0, P2P_CMD_HANDSHAKE)
        .u32(0x80001234)
        .u8(1)
        .u32(20)
        .text(kGcid)
        .u64(16777216)
        .u8(1)
        .u32(16)
        .text(kPeer)
        .u32(static_cast<uint32_t>(ip.size()))
        .text(ip)
        .u32(8080)
        .u32(77);
    // Each later version only appends fields, so the thresholds must stay in rising order. With a
    // 12-character address a version 51 body ends at byte 91, and the steps below bring it to 108,
    // 124, 128, 132 and, with an empty text, 137.
    if (version >= 52)
        l.u64(0).u64(0).u8(1);
    if (version >= 55)
        l.zeros(16);
    if (version >= 58)
        l.u32(105);
    if (version >= 59)
        l.u32(4);
    // The trailing text starts at version 61 here but at 60 in the answer, so the two helpers
    // cannot share this step.
    if (version >= 61)
        l.u8(0).u32(static_cast<uint32_t>(text.size())).text(text);
    return l.fix_length();
}

Layout handshake_resp_of(uint32_t version, uint8_t result, const std::string &text = "")
{
    Layout l;
    l.p2p_head(version, 0, P2P_CMD_HANDSHAKE_RESP).u8(result);
    // A refusing answer ends right after its result byte, at 10 bytes in all; peer id and
    // version-dependent fields follow only a result of 0.
    if (result == 0) {
        l.u32(16).text(kPeer).u32(77);
        if (version >= 52)
            l.u64(0).u64(0).u8(1);
        if (version >= 55)
            l.zeros(16);
        if (version >= 58)
            l.u32(105);
        if (version >= 59)
            l.u32(4);
        if (version >= 60)
            l.u8(0).u32(static_cast<uint32_t>(text.size())).text(text);
    }
    return l.fix_length();
}

// The devices carry nothing but their kind, which is what makes a builder leave room or not. One
// range list serves the tests of the interested answer and must be left usable by each of them.
class P2pCmdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, settings_initialize());
        ASSERT_EQ(0, init_range_module());
        range_list_init(&ranges_);
        tcp_.kind = PTL_DEVICE_KIND_TCP;
        udt_.kind = PTL_DEVICE_KIND_UDT;
    }
    void TearDown() override
    {
        // Taken down in reverse of SetUp: the list is emptied while the range module is still
        // running, and the settings go last.
        range_list_clear(&ranges_);
        EXPECT_EQ(0, uninit_range_module());
        EXPECT_EQ(0, settings_uninitialize());
    }

    // Builds on both kinds of device and checks the bytes and the room.
    void expect_built(const std::function<int32_t(PTL_DEVICE *, char **, uint32_t *)> &builder, const Bytes &want)
    {
        // The same builder runs once per device and must give the same command both times, only
        // shifted. A 137-byte handshake has a reported length of 137 on TCP and 170 on UDT, since
        // the length includes the 33 bytes of room.
        for (PTL_DEVICE *device : {&tcp_, &udt_}) {
            const uint32_t room = device == &tcp_ ? 0 : PTL_UDT_HEADER_ROOM;
            char *buffer = nullptr;
            uint32_t len = 0;
            ASSERT_EQ(0, builder(device, &buffer, &len));
            ASSERT_NE(nullptr, buffer);
            EXPECT_EQ(want.size() + room, len);
            // Comparison starts after the room; what the room itself contains is not checked.
            EXPECT_EQ(want, Bytes(buffer + room, buffer + len));
            // A built buffer belongs to the caller and goes back through this call, not through
            // free() or delete.
            ptl_free_cmd_buffer(buffer);
        }
    }

    std::vector<RANGE> ranges() const
    {
        // Copies the ranges out in list order, so the tests can compare by position and the copies
        // outlive a later range_list_clear().
        std::vector<RANGE> out;
        for (RANGE_NODE *n = ranges_.head; n != nullptr; n = n->next)
            out.push_back(n->range);
        return out;
    }

    PTL_DEVICE tcp_{};
    PTL_DEVICE udt_{};
    RANGE_LIST ranges_{};
};

// ---- Builders --------------------------------------------------------------------

TEST_F(P2pCmdTest, HandshakeIsLaidOutFieldByField)
{
    HANDSHAKE_CMD cmd{};
    cmd.conn_id = 0x80001234;
    std::memcpy(cmd.gcid, kGcid.data(), 20);
    cmd.file_size = 16777216;
    std::memcpy(cmd.peerid, kPeer.data(), 16);
    std::strcpy(cmd.local_ip, "192.168.1.10");  // 12 characters
    cmd.tcp_port = 8080;
    cmd.product_id = 77;
    cmd.is_public = 1;
    cmd.capability = 999;  // the announced capability is always 105
    const Bytes want = handshake_of(62, "192.168.1.10").bytes();
    ASSERT_EQ(137u, want.size());
    // Byte 4 is the low byte of the little-endian length field. The value is the total of 137 less
    // the 8 bytes before the type byte; a 12-character address accounts for 12 of it.
    EXPECT_EQ(129u, want[4]);  // length 117 + 12
    expect_built([&](PTL_DEVICE *d, char **b, uint32_t *l) { return build_handshake_cmd(&cmd, d, b, l); }, want);

    // A trailing text longer than 255 bytes is cut to 255.
    cmd.text_len = 300;
    // The last byte of the text stays 0, and text_len claims more than the 255 characters that are
    // kept. The builder therefore has to limit both the copy and the length field it writes.
    std::memset(cmd.text, 'x', sizeof cmd.text - 1);
    const Bytes with_text = handshake_of(62, "192.168.1.10", std::string(255, 'x')).bytes();
    expect_built([&](PTL_DEVICE *d, char **b, uint32_t *l) { return build_handshake_cmd(&cmd, d, b, l); },
                 with_text);
}

TEST_F(P2pCmdTest, FixedCommandsAreLaidOutFieldByField)
{
    HANDSHAKE_RESP_CMD resp{};
    // The result is nonzero, yet the builder writes the whole answer. handshake_resp_of() stops
    // after such a result, which is why these bytes are laid out separately.
    resp.result = P2P_HANDSHAKE_ALREADY_DONE;
    std::memcpy(resp.peerid, kPeer.data(), 16);
    resp.product_id = 77;
    resp.is_public = 1;
    Layout resp_bytes;
    // The lengths in this test are counted by hand instead of set by fix_length(), so they check
    // the builder's own count: 72 plus 8 gives the 80 bytes asserted below.
    resp_bytes.p2p_head(62, 72, P2P_CMD_HANDSHAKE_RESP).u8(105).u32(16).text(kPeer).u32(77).u64(0).u64(0).u8(1).zeros(16)
        .u32(105).u32(4).u8(0).u32(0);
    ASSERT_EQ(80u, resp_bytes.size());
    expect_built([&](PTL_DEVICE *d, char **b, uint32_t *l) { return build_handshake_resp_cmd(&resp, d, b, l); },
                 resp_bytes.bytes());

    // The record supplies position 24576 and length 5000; the 8192 and the 5 in the expected bytes
    // are put in by the builder. The length 48 is 1 type byte + 1 + 8 + 8 + 4 + 1 + 24 + 1.
    REQUEST_CMD request{3 * 8192, 5000};
    Layout req_bytes;
    req_bytes.p2p_head(62, 48, P2P_CMD_REQUEST).u8(1).u64(3 * 8192).u64(5000).u32(8192).u8(5).zeros(24).u8(0);
    ASSERT_EQ(56u, req_bytes.size());
    expect_built([&](PTL_DEVICE *d, char **b, uint32_t *l) { return build_request_cmd(&request, d, b, l); },
                 req_bytes.bytes());

    // These builders take no record, so they can be passed directly without a lambda.
    expect_built(build_interested_cmd, Layout().p2p_head(62, 10, P2P_CMD_INTERESTED).u8(1).u32(0).u32(0xFFFFFFFF).bytes());
    expect_built(build_interested_resp_cmd, Layout().p2p_head(62, 6, P2P_CMD_INTERESTED_RESP).u8(0).u32(0).bytes());

    // Commands without a body are just the 9-byte head, and their length of 1 counts the type byte
    // alone.
    const struct {
        std::function<int32_t(PTL_DEVICE *, char **, uint32_t *)> build;
        uint8_t type;
    } head_only[] = {{build_keepalive_cmd, P2P_CMD_KEEPALIVE},
                     {build_cancel_cmd, P2P_CMD_CANCEL},
                     {build_cancel_resp_cmd, P2P_CMD_CANCEL_RESP},
                     {build_fin_resp_cmd, P2P_CMD_FIN_RESP}};
    for (const auto &c : head_only) {
        SCOPED_TRACE(static_cast<int>(c.type));
        expect_built(c.build, Layout().p2p_head(62, 1, c.type).bytes());
    }
}

TEST_F(P2pCmdTest, BuiltCommandsReadBack)
{
    HANDSHAKE_CMD cmd{};
    cmd.conn_id = 0x8ABCDEF0;
    std::memcpy(cmd.gcid, kGcid.data(), 20);
    cmd.file_size = 123456789;
    std::memcpy(cmd.peerid, kPeer.data(), 16);
    // The longest dotted IPv4 address, 15 characters, so a field too short for a real address
    // would show here.
    std::strcpy(cmd.local_ip, "255.255.255.255");
    cmd.tcp_port = 3077;
    cmd.product_id = 9;
    cmd.text_len = 5;
    std::memcpy(cmd.text, "hello", 5);
    char *buffer = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(0, build_handshake_cmd(&cmd, &udt_, &buffer, &len));
    HANDSHAKE_CMD back{};
    // The reader expects the version at offset 0, so the room has to be taken off both the pointer
    // and the length.
    ASSERT_EQ(0, extract_handshake_cmd(buffer + PTL_UDT_HEADER_ROOM, len - PTL_UDT_HEADER_ROOM, &back));
    ptl_free_cmd_buffer(buffer);
    EXPECT_EQ(62u, back.version);
    EXPECT_EQ(cmd.conn_id, back.conn_id);
    EXPECT_EQ(0, std::memcmp(cmd.gcid, back.gcid, 20));
    EXPECT_EQ(cmd.file_size, back.file_size);
    EXPECT_STREQ(kPeer.c_str(), back.peerid);
    EXPECT_STREQ("255.255.255.255", back.local_ip);
    EXPECT_EQ(3077u, back.tcp_port);
    EXPECT_EQ(9u, back.product_id);
    // The record left its capability at 0, so the 105 read back comes from the builder.
    EXPECT_EQ(105u, back.capability);
    EXPECT_EQ(5u, back.text_len);
    EXPECT_STREQ("hello", back.text);
}

TEST_F(P2pCmdTest, BuilderRefusesMissingArguments)
{
    // A junk value that must not be dereferenced or freed. The first call lacks the device, the
    // second has a device but lacks the record.
    char *buffer = reinterpret_cast<char *>(1);
    uint32_t len = 7;
    EXPECT_NE(0, build_keepalive_cmd(nullptr, &buffer, &len));
    EXPECT_NE(0, build_request_cmd(nullptr, &tcp_, &buffer, &len));
}

// ---- Head ------------------------------------------------------------------------

TEST_F(P2pCmdTest, HeadBounds)
{
    const struct {
        uint32_t version;
        uint32_t length;
        int32_t rc;
    } cases[] = {
        {62, 1, 0},      {51, 1, 0},  {50, 1, -1}, {0, 1, -1},
        {62, 65528, 0},  // total 65536
        {62, 65529, -1}, // total 65537: refused before anything more is read
        {62, 0xFFFFFFFF, -1},
        {62, 0, -1},  // no room for the type byte
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.version << "/" << c.length);
        // Just the 9 head bytes are supplied, whatever length they claim, so the verdict rests on
        // the claimed values and not on how much has arrived. For the length 0xFFFFFFFF, adding 8
        // in 32 bits would wrap to 7 and look small, so the limit must hold without that wrap.
        const Layout l = Layout().p2p_head(c.version, c.length, 105);
        P2P_CMD_HEAD head{};
        EXPECT_EQ(c.rc, p2p_read_cmd_head(l.data(), l.size(), &head));
        // The version is filled in even when the head is refused.
        EXPECT_EQ(c.version, head.version);
    }
    P2P_CMD_HEAD head{};
    // Seven bytes end inside the length field, one short of its last byte, so neither length nor
    // type can be read.
    EXPECT_EQ(-1, p2p_read_cmd_head("\x3e\0\0\0\1\0\0", 7, &head));
}

// ---- Handshake reader ----------------------------------------------------------

TEST_F(P2pCmdTest, HandshakeReaderFollowsVersions)
{
    // The list holds versions where a field first appears, 52, 55, 58, 59 and 61, together with 54
    // and 60, which lie just before such a step and must not yet expect the next field.
    for (uint32_t version : {51u, 52u, 54u, 55u, 58u, 59u, 60u, 61u, 62u}) {
        SCOPED_TRACE(version);
        const Layout l = handshake_of(version, "10.0.0.1", "tail");
        HANDSHAKE_CMD cmd{};
        ASSERT_EQ(0, extract_handshake_cmd(l.data(), l.size(), &cmd));
        EXPECT_EQ(version, cmd.version);
        EXPECT_EQ(0x80001234u, cmd.conn_id);
        EXPECT_EQ(0, std::memcmp(kGcid.data(), cmd.gcid, 20));
        EXPECT_EQ(16777216u, cmd.file_size);
        EXPECT_STREQ(kPeer.c_str(), cmd.peerid);
        EXPECT_STREQ("10.0.0.1", cmd.local_ip);
        EXPECT_EQ(8080u, cmd.tcp_port);
        EXPECT_EQ(77u, cmd.product_id);
        EXPECT_EQ(version >= 52 ? 1 : 0, cmd.is_public);
        EXPECT_EQ(version >= 58 ? 105u : 0u, cmd.capability);
        EXPECT_STREQ(version >= 61 ? "tail" : "", cmd.text);
    }
}

TEST_F(P2pCmdTest, HandshakeReaderRefusesMalformed)
{
    // A version-51 command is complete after the product id; the same bytes
    // labelled 52 lack the fields that version calls for.
    Layout v51 = handshake_of(51, "1.2.3.4");
    Bytes as52 = v51.bytes();
    // Changes the low byte of the version only. The length still matches the 86 bytes, so the
    // refusal must come from the 17 bytes that version 52 adds and that are not there.
    as52[0] = 52;
    HANDSHAKE_CMD cmd{};
    EXPECT_EQ(0, extract_handshake_cmd(v51.data(), v51.size(), &cmd));
    EXPECT_EQ(P2P_ERR_CMD_MALFORMED,
              extract_handshake_cmd(reinterpret_cast<char *>(as52.data()), static_cast<uint32_t>(as52.size()), &cmd));

    // Address text of 23 characters is accepted, 24 is not.
    const Layout ip23 = handshake_of(62, std::string(23, '1'));
    const Layout ip24 = handshake_of(62, std::string(24, '1'));
    // This success fills cmd with conn_id 0x80001234, so the 0 seen after the next, refused call
    // proves clearing and not a record that was empty all along.
    EXPECT_EQ(0, extract_handshake_cmd(ip23.data(), ip23.size(), &cmd));
    EXPECT_EQ(P2P_ERR_CMD_MALFORMED, extract_handshake_cmd(ip24.data(), ip24.size(), &cmd));
    EXPECT_EQ(0, cmd.conn_id);  // the record is cleared on failure

    // Wrong gcid or peer id length fields.
    Bytes bad_gcid = handshake_of(62, "1.2.3.4").bytes();
    // Byte 14 follows the 9-byte head, the 4-byte conn id and one more byte; it is the low byte of
    // the gcid length, normally 20.
    bad_gcid[14] = 19;
    Bytes bad_peer = handshake_of(62, "1.2.3.4").bytes();
    // Byte 47 is the low byte of the peer id length: the gcid ends at 37, the file size takes 38
    // to 45 and a single byte takes 46.
    bad_peer[47] = 17;
    for (Bytes *b : {&bad_gcid, &bad_peer})
        EXPECT_EQ(P2P_ERR_CMD_MALFORMED,
                  extract_handshake_cmd(reinterpret_cast<char *>(b->data()), static_cast<uint32_t>(b->size()), &cmd));

    // Every cut of a whole command is refused, whichever length the head claims.
    const Bytes whole = handshake_of(62, "1.2.3.4", "abc").bytes();
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        Bytes part(whole.begin(), whole.begin() + static_cast<long>(cut));
        // Here the head still claims the length of the whole 135-byte command, so the cut shows as
        // fewer bytes than claimed.
        EXPECT_EQ(P2P_ERR_CMD_MALFORMED, extract_handshake_cmd(reinterpret_cast<const char *>(part.data()),
                                                                static_cast<uint32_t>(cut), &cmd))
            << cut;
        // Now the head is made to agree with the cut, as in a 100-byte piece claiming 92, so only
        // reading field by field can find what is missing. Nine bytes are a complete head, with
        // the smallest length it may claim, 1.
        if (cut >= 9) {
            Layout relabelled;
            relabelled.text(std::string(part.begin(), part.end())).fix_length();
            EXPECT_EQ(P2P_ERR_CMD_MALFORMED, extract_handshake_cmd(relabelled.data(), relabelled.size(), &cmd))
                << cut;
        }
    }
    // A trailing text length beyond the command.
    Layout long_text = handshake_of(62, "1.2.3.4");
    Bytes lt = long_text.bytes();
    // With an empty text its length field is the last four bytes of the command, so this claims 10
    // characters where none follow.
    lt[lt.size() - 4] = 10;
    EXPECT_EQ(P2P_ERR_CMD_MALFORMED,
              extract_handshake_cmd(reinterpret_cast<char *>(lt.data()), static_cast<uint32_t>(lt.size()), &cmd));
}

TEST_F(P2pCmdTest, HandshakeReaderKeepsAtMost255TextBytes)
{
    const Layout l = handshake_of(62, "1.2.3.4", std::string(300, 'y'));
    HANDSHAKE_CMD cmd{};
    // Unlike a text that runs past the command, a long text that is really there is no error: the
    // reader keeps 255 characters, reports that number and ends them with a 0.
    ASSERT_EQ(0, extract_handshake_cmd(l.data(), l.size(), &cmd));
    EXPECT_EQ(255u, cmd.text_len);
    EXPECT_EQ(std::string(255, 'y'), std::string(cmd.text));
}

TEST_F(P2pCmdTest, HandshakeAnswerReader)
{
    // Version 60 already carries a text here, while the handshake reader test finds none before
    // 61.
    for (uint32_t version : {51u, 52u, 55u, 58u, 59u, 60u, 62u}) {
        SCOPED_TRACE(version);
        const Layout l = handshake_resp_of(version, 0, "t");
        HANDSHAKE_RESP_CMD cmd{};
        ASSERT_EQ(0, extract_handshake_resp_cmd(l.data(), l.size(), &cmd));
        EXPECT_EQ(0, cmd.result);
        EXPECT_STREQ(kPeer.c_str(), cmd.peerid);
        EXPECT_EQ(77u, cmd.product_id);
        EXPECT_EQ(version >= 52 ? 1 : 0, cmd.is_public);
        EXPECT_EQ(version >= 58 ? 105u : 0u, cmd.capability);
        EXPECT_STREQ(version >= 60 ? "t" : "", cmd.text);
    }
    // A nonzero result needs nothing after it.
    for (uint8_t result : {1, 105, 106}) {
        const Layout l = handshake_resp_of(62, result);
        ASSERT_EQ(10u, l.size());
        HANDSHAKE_RESP_CMD cmd{};
        EXPECT_EQ(0, extract_handshake_resp_cmd(l.data(), l.size(), &cmd));
        EXPECT_EQ(result, cmd.result);
    }
    Bytes bad = handshake_resp_of(62, 0).bytes();
    // Low byte of the peer id length, which comes right after the 9-byte head and the result byte.
    bad[10] = 15;
    HANDSHAKE_RESP_CMD cmd{};
    EXPECT_EQ(P2P_ERR_CMD_MALFORMED,
              extract_handshake_resp_cmd(reinterpret_cast<char *>(bad.data()), static_cast<uint32_t>(bad.size()), &cmd));
    const Bytes whole = handshake_resp_of(62, 0).bytes();
    // Starts at 10 bytes, where the result of 0 is present but the peer id is not. The same size
    // is complete for a nonzero result, so the reader has to look at the result before it judges
    // the length.
    for (size_t cut = 10; cut < whole.size(); ++cut) {
        Layout relabelled;
        relabelled.text(std::string(whole.begin(), whole.begin() + static_cast<long>(cut))).fix_length();
        EXPECT_EQ(P2P_ERR_CMD_MALFORMED, extract_handshake_resp_cmd(relabelled.data(), relabelled.size(), &cmd))
            << cut;
    }
}

// ---- Interested answer reader ----------------------------------------------------

TEST_F(P2pCmdTest, InterestedAnswerBlocksBecomeWholeUnits)
{
    const uint64_t U = get_data_unit_size();
    // The block bytes in the table are worked out for units of 8192 bytes; another unit size would
    // make the expected ranges meaningless.
    ASSERT_EQ(8192u, U);
    const struct {
        const char *name;
        // The low half of the sizes byte is the width of the position and the high half that of
        // the length, both values little-endian. So 0x32 takes two position bytes and then three
        // length bytes: 00 20 is 8192 and 00 40 00 is 16384.
        std::vector<uint8_t> blocks;  // sizes byte and value bytes
        uint32_t count;
        // The block's end is limited to this size, and 0 turns the limit off. In "no_wrap", 8192
        // plus a length of 2^64 - 1 would wrap to 8191; limited to 1 MiB, or 128 units, it leaves
        // units 1 to 127.
        uint64_t file_size;
        // Only units wholly inside a block count, so bytes 16 to 8207 give none. The file's short
        // last unit is the exception: with 7 units and 100 bytes, a block from 49152 to the end
        // gives units 6 and 7.
        std::vector<RANGE> want;
    } cases[] = {
        // 0x21: one-byte position 16, two-byte length 8192: no whole unit.
        {"inside_one_unit", {0x21, 0x10, 0x00, 0x20}, 1, 1 << 20, {}},
        // Position 0, length 4 units (3 bytes).
        {"four_units", {0x31, 0x00, 0x00, 0x80, 0x00}, 1, 1 << 20, {{0, 4}}},
        // Two blocks, the second up to the file's short last unit.
        {"to_short_end", {0x32, 0x00, 0x20, 0x00, 0x40, 0x00, 0x22, 0x00, 0xC0, 0xFF, 0xFF}, 2, 8192 * 7 + 100,
         {{1, 2}, {6, 2}}},
        // P = Q = 0: position and length 0.
        {"empty_fields", {0x00}, 1, 1 << 20, {}},
        // Clipped to the file size.
        {"clipped", {0x40, 0x00, 0x00, 0x00, 0x01}, 1, 8192 * 3, {{0, 3}}},
        // Unknown size: up to the block's end.
        {"unknown_size", {0x30, 0x00, 0x60, 0x00}, 1, 0, {{0, 3}}},
        // An eight-byte length whose end would wrap past 2^64 reaches the file's end.
        {"no_wrap", {0x82, 0x00, 0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 1, 1 << 20, {{1, 127}}},
        {"past_end",
         {0x88, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         1, 1 << 20, {}},
        {"no_blocks", {}, 0, 1 << 20, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // What the pipe knew before is replaced.
        const RANGE old{50, 2};
        // Units 50 and 51 must vanish even when the answer has no blocks at all, so an empty
        // answer means that the peer has nothing, not that nothing changed.
        range_list_add_range(&ranges_, &old, nullptr, nullptr);
        Layout l;
        l.p2p_head(62, 0, P2P_CMD_INTERESTED_RESP).u8(0).u32(c.count);
        for (uint8_t b : c.blocks)
            l.u8(b);
        l.fix_length();
        ASSERT_EQ(0, extract_interested_resp_cmd(l.data(), l.size(), c.file_size, &ranges_));
        const auto got = ranges();
        ASSERT_EQ(c.want.size(), got.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(c.want[i].index, got[i].index);
            EXPECT_EQ(c.want[i].num, got[i].num);
        }
        range_list_clear(&ranges_);
    }
}

TEST_F(P2pCmdTest, InterestedAnswerRefusesBadBlocks)
{
    const struct {
        const char *name;
        // The two blocks that are too wide carry all nine bytes they announce, so they fail for
        // the width alone. 0x21 asks for three value bytes and gets two, and the last case counts
        // two blocks but holds one.
        std::vector<uint8_t> blocks;
        uint32_t count;
    } cases[] = {
        {"position_wider_than_8", {0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 1},
        {"length_wider_than_8", {0x90, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 1},
        {"cut_block", {0x21, 0x10, 0x00}, 1},
        {"missing_block", {0x11, 0x00, 0x01}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const RANGE old{5, 1};
        range_list_add_range(&ranges_, &old, nullptr, nullptr);
        Layout l;
        l.p2p_head(62, 0, P2P_CMD_INTERESTED_RESP).u8(0).u32(c.count);
        for (uint8_t b : c.blocks)
            l.u8(b);
        l.fix_length();
        EXPECT_NE(0, extract_interested_resp_cmd(l.data(), l.size(), 1 << 20, &ranges_));
        // In "missing_block" the first block reads well and the fault shows only at the second, so
        // the reader may not drop the old ranges before every block has been read.
        ASSERT_EQ(1u, ranges().size());  // untouched on an error
        EXPECT_EQ(5u, ranges()[0].index);
        range_list_clear(&ranges_);
    }
    Layout wide;
    // Nine zero bytes would make a harmless position of 0, so the width is refused whatever the
    // value. The loop above accepts any error, while this pins the code.
    wide.p2p_head(62, 0, P2P_CMD_INTERESTED_RESP).u8(0).u32(1).u8(0x09).zeros(9).fix_length();
    EXPECT_EQ(P2P_ERR_CMD_MALFORMED, extract_interested_resp_cmd(wide.data(), wide.size(), 1 << 20, &ranges_));
}

// ---- Request answer reader -------------------------------------------------------

TEST_F(P2pCmdTest, RequestAnswerFixedPartByVersion)
{
    const struct {
        const char *name;
        // Holds the command only up to the end of its fixed part; the data bytes that would follow
        // are not needed to read it.
        Layout fixed;
        int32_t rc;
        uint64_t position;
        // Up to version 53 the data length is derived from the head, 8194 - 2 = 8192. From 54 on
        // it is a field of its own, so the 25 extra bytes in the version 58 case do not count as
        // data. Allowed are 1 to 65536 bytes.
        uint32_t data_len;
    } cases[] = {
        {"v53_length_8194", Layout().p2p_head(53, 8194, 107).u8(0), 0, 0, 8192},
        {"v58_with_position", Layout().p2p_head(58, 8192 + 14 + 25, 107).u8(0).u64(16384).u32(8192), 0, 16384, 8192},
        {"v54_zero_data", Layout().p2p_head(54, 14, 107).u8(0).u64(0).u32(0), -1, 0, 0},
        {"v54_too_much", Layout().p2p_head(54, 14, 107).u8(0).u64(0).u32(65537), -1, 0, 65537},
        {"v54_max", Layout().p2p_head(54, 14, 107).u8(0).u64(0).u32(65536), 0, 0, 65536},
        {"v53_no_data", Layout().p2p_head(53, 2, 107).u8(0), -1, 0, 0},
        {"v53_too_much", Layout().p2p_head(53, 65539, 107).u8(0), -1, 0, 65537},
        {"result_not_0", Layout().p2p_head(62, 14, 107).u8(3), P2P_ERR_REQUEST_RESP_FAILED, 0, 0},
        {"v54_cut", Layout().p2p_head(54, 14, 107).u8(0).u64(0), P2P_ERR_CMD_MALFORMED, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        REQUEST_RESP_CMD cmd{};
        EXPECT_EQ(c.rc, extract_request_resp_cmd(c.fixed.data(), c.fixed.size(), &cmd));
        EXPECT_EQ(c.position, cmd.position);
        // Checked on refusals too: a length out of range is still reported, as with 65539 - 2 =
        // 65537, whereas a nonzero result leaves position and length at 0.
        EXPECT_EQ(c.data_len, cmd.data_len);
    }
    // These lengths leave out the type byte: version 53 has the result alone, and version 54 adds
    // an 8-byte position and a 4-byte data length.
    EXPECT_EQ(1u, p2p_request_resp_fixed_len(53));
    EXPECT_EQ(13u, p2p_request_resp_fixed_len(54));
}

TEST_F(P2pCmdTest, CancelAnswerReader)
{
    const Layout ok = Layout().p2p_head(62, 1, P2P_CMD_CANCEL_RESP);
    // Claims four bytes more than the 9 that are there. The last check below does the reverse: a
    // correct head, handed over without its type byte.
    const Layout cut = Layout().p2p_head(62, 5, P2P_CMD_CANCEL_RESP);
    EXPECT_EQ(0, extract_cancel_resp_cmd(ok.data(), ok.size()));
    EXPECT_EQ(P2P_ERR_CMD_MALFORMED, extract_cancel_resp_cmd(cut.data(), cut.size()));
    EXPECT_EQ(P2P_ERR_CMD_MALFORMED, extract_cancel_resp_cmd(ok.data(), 8));
}

}  // namespace

}  // namespace p2p_cmd_tests
