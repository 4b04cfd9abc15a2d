// Transfer-layer commands byte for byte: every builder against bytes laid out
// by hand field by field, every reader against hand-made commands (version
// tails, optional tails, peer-id lengths, truncation), and the connect-type
// matrix.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/interface/device_info.h"
#include "common/interface/os_mem.h"
#include "common/interface/os_socket.h"
#include "download_engine/p2p_transfer_layer/ptl_cmd_builder.h"
#include "download_engine/p2p_transfer_layer/ptl_cmd_extractor.h"
#include "download_engine/p2p_transfer_layer/ptl_interface.h"
#include "download_engine/tests/byte_layout.h"

namespace ptl_cmd_tests {

namespace {

using Bytes = std::vector<uint8_t>;

// Lays out a command field by field, little-endian.
using byte_layout::Layout;

// Network-order address as the records keep it.
uint32_t ip_of(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    const uint8_t raw[4] = {a, b, c, d};
    uint32_t v = 0;
    std::memcpy(&v, raw, 4);
    return v;
}

// The three ids are exactly 16 characters long, so they fill the fixed id field with no padding or
// cut. They differ from each other, so a builder or reader that swaps two ids fails the
// comparison.
const std::string kOwn = "OWNPEERID0000001";
const std::string kTarget = "TARGETPEER00002V";
const std::string kSn = "SNIDENTITY000003";

// One row of the builder table: a call with its arguments already bound, and the whole command it
// must produce.
struct GoldenCase {
    const char *name;
    // Takes only the two out parameters that the builders share; the lambda supplies the rest. The
    // return value is the builder's own code, where 0 means success.
    std::function<int32_t(char **, uint32_t *)> build;
    Bytes expected;
};

// Runs each builder through one loop and compares length and content at once, since two vectors of
// different size are never equal. The sizes are then checked on the hand-made layouts, so a wrong
// layout that happens to match a wrong builder still fails.
TEST(PtlCmdBuilders, WriteEveryCommandByteForByte)
{
    // Already in network order, so the builders must write it unchanged, while ports and sequence
    // numbers go out little-endian. The lambdas capture this variable by reference, so it has to
    // live as long as the table.
    const uint32_t local_ip = ip_of(192, 168, 1, 20);
    const std::vector<GoldenCase> cases = {
        {"get peer SN", [&](char **b, uint32_t *l) { return ptl_build_get_peersn_cmd(b, l, kTarget.c_str()); },
         Layout().head(0).id(kTarget).bytes()},
        {"get my SN, first registration",
         [&](char **b, uint32_t *l) { return ptl_build_get_mysn_cmd(b, l, kOwn.c_str(), nullptr); },
         Layout().head(1).id(kOwn).u32(0).bytes()},
        {"get my SN, registering again",
         [&](char **b, uint32_t *l) { return ptl_build_get_mysn_cmd(b, l, kOwn.c_str(), kSn.c_str()); },
         Layout().head(1).id(kOwn).u32(1).id(kSn).bytes()},
        {"ping SN", [&](char **b, uint32_t *l) { return ptl_build_ping_sn_cmd(b, l, kOwn.c_str()); },
         Layout().head(2).id(kOwn).u32(0).u16(0).u32(0).u32(0).bytes()},
        {"I call someone",
         [&](char **b, uint32_t *l) { return ptl_build_icallsomeone_cmd(b, l, kOwn.c_str(), kTarget.c_str(), 0x1234); },
         Layout().head(3).id(kOwn).id(kTarget).u16(0x1234).u32(0).u16(0).u32(0).u32(0).bytes()},
        {"punch hole", [&](char **b, uint32_t *l) { return ptl_build_punch_hole_cmd(b, l, kOwn.c_str(), 0, 40001); },
         Layout().head(5).id(kOwn).u16(0).u16(40001).bytes()},
        {"broker request",
         [&](char **b, uint32_t *l) {
             // The four bytes of 0xA1B2C3D4 all differ, so a wrong byte order shows: the command
             // must hold D4 C3 B2 A1. Port 1080 is 0x0438 and becomes 38 04.
             return ptl_build_broker2_req_cmd(b, l, 0xA1B2C3D4, local_ip, 1080, kTarget.c_str());
         },
         Layout().head(130).u32(0xA1B2C3D4).ip(192, 168, 1, 20).u16(1080).id(kTarget).bytes()},
        {"UDP broker request",
         [&](char **b, uint32_t *l) {
             // The UDP request carries two ids, the target's first and then our own; the broker
             // request above has only the target's. That makes it 20 bytes longer, 55 against 35.
             return ptl_build_udp_broker_req_cmd(b, l, 77, local_ip, 3027, kTarget.c_str(), kOwn.c_str());
         },
         Layout().head(134).u32(77).ip(192, 168, 1, 20).u16(3027).id(kTarget).id(kOwn).bytes()},
        {"transfer-layer control answer",
         [&](char **b, uint32_t *l) { return ptl_build_transfer_layer_control_resp_cmd(b, l, 1); },
         Layout().u32(59).u32(5).u8(133).u32(1).bytes()},
    };
    // The ASSERT checks leave the whole test at the first failing builder, because the comparison
    // below needs a valid buffer.
    for (const GoldenCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Reset on each pass, so the null check below proves that this builder set the pointer and
        // not an earlier one.
        char *buffer = nullptr;
        uint32_t len = 0;
        ASSERT_EQ(c.build(&buffer, &len), 0);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(Bytes(buffer, buffer + len), c.expected);
        // The builder allocates the buffer and the caller owns it. It has to go back through
        // mw_free, not free or delete.
        mw_free(buffer);
    }
    // The sizes the protocol fixes.
    EXPECT_EQ(cases[0].expected.size(), 25u);
    // These sums use a head of 5 bytes and 20 bytes for an id, a 4-byte length and 16 characters.
    // Here that is 5 + 20 + 4 for the zero that says no earlier SN; the next one adds the SN's id
    // and reaches 49.
    EXPECT_EQ(cases[1].expected.size(), 29u);
    EXPECT_EQ(cases[2].expected.size(), 49u);
    EXPECT_EQ(cases[3].expected.size(), 39u);
    // Two ids and the fixed fields: 5 + 20 + 20 + 2 + 4 + 2 + 4 + 4 = 61.
    EXPECT_EQ(cases[4].expected.size(), 61u);
    EXPECT_EQ(cases[5].expected.size(), 29u);
    EXPECT_EQ(cases[6].expected.size(), 35u);
    EXPECT_EQ(cases[7].expected.size(), 55u);
    // The control answer has a length field that the commands above lack: 4 for the version, 4 for
    // the length, 1 for the type and 4 for the result.
    EXPECT_EQ(cases[8].expected.size(), 13u);
}

// The check value is not written out as a constant. The test recomputes it with
// ptl_control_check_value over the built bytes, so it pins where the value sits and what it
// covers, but not the algorithm itself.
TEST(PtlCmdBuilders, ControlCommandCarriesItsCheckValueAndReadsBack)
{
    char *buffer = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(ptl_build_transfer_layer_control_cmd(&buffer, &len, 0x01020304), 0);
    // 13 bytes of fields followed by an 8-byte check value.
    ASSERT_EQ(len, 21u);
    // The length field counts what follows it: type 1, sequence number 4 and check value 8 make
    // 13. In the answer further down it is 1 + 4 = 5.
    const Bytes head = Layout().u32(59).u32(13).u8(132).u32(0x01020304).bytes();
    EXPECT_EQ(Bytes(buffer, buffer + 13), head);
    // The 13 here is the number of bytes covered, from the version to the sequence number. It
    // equals the length field only by coincidence, as that one skips the first 8 bytes and
    // includes the check value.
    const uint64_t check = ptl_control_check_value(buffer, 13);
    // The 64-bit value is stored little-endian, so its low half comes first.
    EXPECT_EQ(Bytes(buffer + 13, buffer + 21),
              Layout().u32(static_cast<uint32_t>(check)).u32(static_cast<uint32_t>(check >> 32)).bytes());

    TRANSFER_LAYER_CONTROL_CMD cmd{};
    ASSERT_EQ(ptl_extract_transfer_layer_control_cmd(buffer, len, &cmd), 0);
    EXPECT_EQ(cmd.version, 59u);
    EXPECT_EQ(cmd.length, 13u);
    EXPECT_EQ(cmd.type, 132);
    EXPECT_EQ(cmd.seq_num, 0x01020304u);
    // One byte short cuts into the check value and must be refused, even though the fields before
    // it are all present.
    EXPECT_EQ(ptl_extract_transfer_layer_control_cmd(buffer, len - 1, &cmd), -1);
    mw_free(buffer);

    // Another sequence number gives another check value.
    char *other = nullptr;
    // len is reused here, but the first command's buffer is already freed; only check is still
    // needed from it.
    ASSERT_EQ(ptl_build_transfer_layer_control_cmd(&other, &len, 0x01020305), 0);
    // Compares just the low half of the two check values. Offset 13 is where the check value
    // starts.
    EXPECT_NE(std::memcmp(other + 13, Layout().u32(static_cast<uint32_t>(check)).bytes().data(), 4), 0);
    mw_free(other);

    TRANSFER_LAYER_CONTROL_RESP_CMD resp{};
    const Bytes answer = Layout().u32(59).u32(5).u8(133).u32(1).bytes();
    ASSERT_EQ(ptl_extract_transfer_layer_control_resp_cmd(reinterpret_cast<const char *>(answer.data()), 13, &resp), 0);
    EXPECT_EQ(resp.type, 133);
    EXPECT_EQ(resp.result, 1);
}

// The id length on the wire is 16 whatever the caller passes, so a short id is padded and a long
// one is cut. The out pointers are tested for null one at a time.
TEST(PtlCmdBuilders, PeerIdsAreAlwaysSixteenBytesAndNullArgumentsAreRefused)
{
    char *buffer = nullptr;
    uint32_t len = 0;
    // "SHORT" has 5 characters, so 11 zero bytes follow, and the length in front still says 16.
    ASSERT_EQ(ptl_build_get_peersn_cmd(&buffer, &len, "SHORT"), 0);
    EXPECT_EQ(Bytes(buffer, buffer + len),
              Layout().head(0).u32(16).text("SHORT").text(std::string(11, '\0')).bytes());
    mw_free(buffer);
    // 20 characters go in and the last four, GHIJ, are dropped without an error.
    ASSERT_EQ(ptl_build_get_peersn_cmd(&buffer, &len, "0123456789ABCDEFGHIJ"), 0);
    EXPECT_EQ(Bytes(buffer, buffer + len), Layout().head(0).id("0123456789ABCDEF").bytes());
    mw_free(buffer);
    EXPECT_NE(ptl_build_ping_sn_cmd(nullptr, &len, kOwn.c_str()), 0);
    EXPECT_NE(ptl_build_ping_sn_cmd(&buffer, nullptr, kOwn.c_str()), 0);
}

// ---- Readers ----

const char *data_of(const Bytes &b) { return reinterpret_cast<const char *>(b.data()); }
// The readers take a 32-bit length, hence the cast; the commands built here are far below that
// limit.
uint32_t size_of(const Bytes &b) { return static_cast<uint32_t>(b.size()); }

// The reader tells the tails apart by the bytes left after the fixed part, as the version is the
// same in each case. The fixed part is 41 bytes: 43 adds the 16-bit value, 44 adds the 8-bit one
// too, and 42 is malformed.
TEST(PtlCmdReaders, SomeoneCallsYouWithAndWithoutItsOptionalTail)
{
    const Layout base = Layout()
                            .head(4)
                            .id(kTarget)
                            .ip(10, 0, 0, 7)
                            .u16(4001)
                            .u16(555)
                            .u32(0xDEADBEEF)
                            .u16(4002)
                            .u16(4003);
    SOMEONECALLYOU_CMD cmd{};
    Bytes b = base.bytes();
    ASSERT_EQ(ptl_extract_someonecallyou_cmd(data_of(b), size_of(b), &cmd), 0);
    EXPECT_STREQ(cmd.caller_peerid, kTarget.c_str());
    EXPECT_EQ(cmd.caller_ip, ip_of(10, 0, 0, 7));
    EXPECT_EQ(cmd.caller_port_a, 4001);
    EXPECT_EQ(cmd.caller_udt_src_port, 555);
    EXPECT_EQ(cmd.unknown_value, 0xDEADBEEFu);
    EXPECT_EQ(cmd.caller_port_b, 4002);
    EXPECT_EQ(cmd.caller_port_c, 4003);
    EXPECT_EQ(cmd.has_tail16, 0);
    EXPECT_EQ(cmd.has_tail8, 0);

    // Extends a copy, so base keeps its 41 bytes for the cases that follow.
    b = Layout(base).u16(0x0102).bytes();
    ASSERT_EQ(ptl_extract_someonecallyou_cmd(data_of(b), size_of(b), &cmd), 0);
    EXPECT_EQ(cmd.has_tail16, 1);
    EXPECT_EQ(cmd.tail16, 0x0102);
    EXPECT_EQ(cmd.has_tail8, 0);

    b = Layout(base).u16(0x0102).u8(9).bytes();
    ASSERT_EQ(ptl_extract_someonecallyou_cmd(data_of(b), size_of(b), &cmd), 0);
    EXPECT_EQ(cmd.has_tail8, 1);
    EXPECT_EQ(cmd.tail8, 9);

    // One stray byte cannot be the 16-bit value.
    b = Layout(base).u8(1).bytes();
    EXPECT_EQ(ptl_extract_someonecallyou_cmd(data_of(b), size_of(b), &cmd), -1);
}

TEST(PtlCmdReaders, ICallSomeoneAnswerHasPortCFromVersion59On)
{
    // Returns the Layout and not its bytes, so a case can still append port C. Without it the
    // answer is 60 bytes in either version.
    const auto answer = [](uint32_t version) {
        return Layout()
            .head(252, version)
            .id(kSn)
            .id(kTarget)
            .u8(1)
            .ip(1, 2, 3, 4)
            .u16(6001)
            .u16(777)
            .u32(5)
            .u16(6002);
    };
    ICALLSOMEONE_RESP_CMD cmd{};
    Bytes b = answer(58).bytes();
    ASSERT_EQ(ptl_extract_icallsomeone_resp_cmd(data_of(b), size_of(b), &cmd), 0);
    EXPECT_EQ(cmd.found, 1);
    EXPECT_STREQ(cmd.peerid, kTarget.c_str());
    EXPECT_EQ(cmd.peer_ip, ip_of(1, 2, 3, 4));
    EXPECT_EQ(cmd.peer_port_a, 6001);
    EXPECT_EQ(cmd.local_src_port, 777);
    EXPECT_EQ(cmd.peer_port_b, 6002);
    // cmd started zeroed, so 0 here means that no port C was picked up from a version 58 answer.
    EXPECT_EQ(cmd.peer_port_c, 0);

    // The same answer from version 59 needs port C.
    EXPECT_EQ(ptl_extract_icallsomeone_resp_cmd(data_of(b), size_of(b), &cmd), 0);
    // Only the version differs from the answer accepted before. The same 60 bytes are now too
    // short, because version 59 makes port C mandatory and not an optional tail.
    b = answer(59).bytes();
    EXPECT_EQ(ptl_extract_icallsomeone_resp_cmd(data_of(b), size_of(b), &cmd), -1);
    b = answer(59).u16(6003).bytes();
    ASSERT_EQ(ptl_extract_icallsomeone_resp_cmd(data_of(b), size_of(b), &cmd), 0);
    EXPECT_EQ(cmd.peer_port_c, 6003);

    // Not found: the answer ends with the flag.
    b = Layout().head(252).id(kSn).id(kTarget).u8(0).bytes();
    // With the flag at 0 the address and ports are absent, and the reader must not ask for them
    // even though this version would need port C after a hit.
    ASSERT_EQ(ptl_extract_icallsomeone_resp_cmd(data_of(b), size_of(b), &cmd), 0);
    EXPECT_EQ(cmd.found, 0);
}

// The tail grows with the version: 50 has none, 51 adds the peer id and 52 adds a 32-bit value
// after it. A tail that is missing or broken gives its own error code, so a caller can tell it
// from other failures.
TEST(PtlCmdReaders, GetPeerSnAnswerTailsByVersion)
{
    const auto answer = [](uint32_t version) {
        return Layout().head(255, version).u8(1).u32(0).id(kSn).ip(9, 8, 7, 6).u16(8001);
    };
    GET_PEERSN_RESP_CMD cmd{};
    // Version 50 ends after the SN's port and is complete.
    Bytes b = answer(50).bytes();
    ASSERT_EQ(ptl_extract_get_peersn_resp_cmd(data_of(b), size_of(b), &cmd), 0);
    EXPECT_EQ(cmd.result, 1);
    EXPECT_EQ(cmd.sn_ip, ip_of(9, 8, 7, 6));
    EXPECT_EQ(cmd.sn_port, 8001);
    EXPECT_STREQ(cmd.peerid, "");

    struct Case {
        uint32_t version;
        Bytes bytes;
        int32_t rc;
    };
    // Each version is tried with its tail incomplete and, for 51 and 52, complete. Version 52 with
    // only the peer id fails although the same bytes would satisfy 51. The last row declares an id
    // length of 15, and that is reported as a short tail as well.
    const std::vector<Case> cases = {
        {51, answer(51).bytes(), PTL_ERR_GET_PEERSN_SHORT_TAIL},
        {51, answer(51).id(kTarget).bytes(), 0},
        {52, answer(52).id(kTarget).bytes(), PTL_ERR_GET_PEERSN_SHORT_TAIL},
        {52, answer(52).id(kTarget).u32(42).bytes(), 0},
        {59, answer(59).id(kTarget, 15).bytes(), PTL_ERR_GET_PEERSN_SHORT_TAIL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(ptl_extract_get_peersn_resp_cmd(data_of(c.bytes), size_of(c.bytes), &cmd), c.rc);
        // cmd is shared by all rows, so after a refusal its fields say nothing about the current
        // row and are not looked at.
        if (c.rc == 0) {
            EXPECT_STREQ(cmd.peerid, kTarget.c_str());
        }
    }
    b = answer(52).id(kTarget).u32(42).bytes();
    ASSERT_EQ(ptl_extract_get_peersn_resp_cmd(data_of(b), size_of(b), &cmd), 0);
    EXPECT_EQ(cmd.tail_value, 42u);
}

TEST(PtlCmdReaders, ServerAnswersAndBrokerCommands)
{
    GET_MYSN_RESP_CMD mysn{};
    // The 32-bit 1 before the id says that an SN follows. It decides whether the reader expects
    // the id, address and port at all.
    Bytes b = Layout().head(254).u8(1).u16(3).u32(1).id(kSn).ip(5, 6, 7, 8).u16(8002).bytes();
    ASSERT_EQ(ptl_extract_get_mysn_resp_cmd(data_of(b), size_of(b), &mysn), 0);
    EXPECT_EQ(mysn.result, 1);
    EXPECT_EQ(mysn.sn_present, 1u);
    EXPECT_STREQ(mysn.sn_id, kSn.c_str());
    EXPECT_EQ(mysn.sn_ip, ip_of(5, 6, 7, 8));
    EXPECT_EQ(mysn.sn_port, 8002);
    b = Layout().head(254).u8(0).u16(0).u32(0).bytes();  // no SN: nothing follows
    ASSERT_EQ(ptl_extract_get_mysn_resp_cmd(data_of(b), size_of(b), &mysn), 0);
    // mysn is reused from the answer above and only sn_present is checked, so this does not pin
    // what the SN fields hold when there is none.
    EXPECT_EQ(mysn.sn_present, 0u);

    PING_SN_RESP_CMD ping{};
    b = Layout().head(253).id(kSn).bytes();
    ASSERT_EQ(ptl_extract_ping_sn_resp_cmd(data_of(b), size_of(b), &ping), 0);
    EXPECT_STREQ(ping.sn_id, kSn.c_str());

    SN2NN_LOGOUT_CMD logout{};
    b = Layout().head(11).id(kSn).bytes();
    ASSERT_EQ(ptl_extract_sn2nn_logout_cmd(data_of(b), size_of(b), &logout), 0);
    EXPECT_STREQ(logout.id, kSn.c_str());

    PUNCH_HOLE_CMD punch{};
    // The same 29-byte layout that the punch hole builder writes: id, then two ports, of which the
    // second is the one checked here.
    b = Layout().head(5).id(kTarget).u16(0).u16(4444).bytes();
    ASSERT_EQ(ptl_extract_punch_hole_cmd(data_of(b), size_of(b), &punch), 0);
    EXPECT_STREQ(punch.peerid, kTarget.c_str());
    EXPECT_EQ(punch.second_port, 4444);

    BROKER2_CMD broker{};
    // Type 131 carries no peer id, so the sequence number is the only thing in it that can tie it
    // to a request. The UDP form, type 135, adds the peer id at the end.
    b = Layout().head(131).u32(99).ip(11, 12, 13, 14).u16(1081).bytes();
    ASSERT_EQ(ptl_extract_broker2_cmd(data_of(b), size_of(b), &broker), 0);
    EXPECT_EQ(broker.seq_num, 99u);
    EXPECT_EQ(broker.peer_ip, ip_of(11, 12, 13, 14));
    EXPECT_EQ(broker.peer_tcp_port, 1081);

    UDP_BROKER_CMD udp_broker{};
    b = Layout().head(135).u32(100).ip(15, 16, 17, 18).u16(3028).id(kTarget).bytes();
    ASSERT_EQ(ptl_extract_udp_broker_cmd(data_of(b), size_of(b), &udp_broker), 0);
    EXPECT_EQ(udp_broker.seq_num, 100u);
    EXPECT_EQ(udp_broker.peer_udp_port, 3028);
    EXPECT_STREQ(udp_broker.peerid, kTarget.c_str());
}

// Every complete command, cut short by any number of bytes or given a
// peer-id length other than 16, is refused; nothing is read past the end.
TEST(PtlCmdReaders, TruncatedCommandsAndBadPeerIdLengthsAreMalformed)
{
    // The reader calls are wrapped to hide their differing struct types, so one loop can cut and
    // corrupt every command in the same way.
    struct Reader {
        const char *name;
        std::function<int32_t(const char *, uint32_t)> read;
        Bytes whole;
        Bytes bad_id;  // the same command with a peer-id length of 17
    };
    // Each whole command must have no shorter valid form, or the cutting loop would hit an
    // accepted length. That is why the first entry leaves out its optional tails: cut back to 41
    // bytes, it would be complete again.
    const std::vector<Reader> readers = {
        {"someone calls you",
         [](const char *b, uint32_t l) {
             // Left uninitialised on purpose of the loop's needs: only the return code is used,
             // never the fields.
             SOMEONECALLYOU_CMD c;
             return ptl_extract_someonecallyou_cmd(b, l, &c);
         },
         Layout().head(4).id(kTarget).ip(1, 1, 1, 1).u16(1).u16(2).u32(3).u16(4).u16(5).bytes(),
         Layout().head(4).id(kTarget + "X", 17).ip(1, 1, 1, 1).u16(1).u16(2).u32(3).u16(4).u16(5).bytes()},
        {"punch hole",
         [](const char *b, uint32_t l) {
             PUNCH_HOLE_CMD c;
             return ptl_extract_punch_hole_cmd(b, l, &c);
         },
         Layout().head(5).id(kTarget).u16(1).u16(2).bytes(), Layout().head(5).id(kTarget + "X", 17).u16(1).u16(2).bytes()},
        {"SN logout",
         [](const char *b, uint32_t l) {
             SN2NN_LOGOUT_CMD c;
             return ptl_extract_sn2nn_logout_cmd(b, l, &c);
         },
         Layout().head(11).id(kSn).bytes(), Layout().head(11).id(kSn + "X", 17).bytes()},
        {"broker",
         [](const char *b, uint32_t l) {
             BROKER2_CMD c;
             return ptl_extract_broker2_cmd(b, l, &c);
         },
         Layout().head(131).u32(1).ip(1, 1, 1, 1).u16(2).bytes(), {}},
        {"UDP broker",
         [](const char *b, uint32_t l) {
             UDP_BROKER_CMD c;
             return ptl_extract_udp_broker_cmd(b, l, &c);
         },
         Layout().head(135).u32(1).ip(1, 1, 1, 1).u16(2).id(kTarget).bytes(),
         Layout().head(135).u32(1).ip(1, 1, 1, 1).u16(2).id(kTarget + "X", 17).bytes()},
        {"I call someone answer",
         [](const char *b, uint32_t l) {
             // No version is named in this head, yet losing port C must be refused, so the default
             // version of Layout has to be one that requires it.
             ICALLSOMEONE_RESP_CMD c;
             return ptl_extract_icallsomeone_resp_cmd(b, l, &c);
         },
         Layout().head(252).id(kSn).id(kTarget).u8(1).ip(1, 1, 1, 1).u16(1).u16(2).u32(3).u16(4).u16(5).bytes(),
         Layout().head(252).id(kSn).id(kTarget + "X", 17).u8(0).bytes()},
        {"ping SN answer",
         [](const char *b, uint32_t l) {
             PING_SN_RESP_CMD c;
             return ptl_extract_ping_sn_resp_cmd(b, l, &c);
         },
         Layout().head(253).id(kSn).bytes(), Layout().head(253).id(kSn + "X", 17).bytes()},
        {"get my SN answer",
         [](const char *b, uint32_t l) {
             GET_MYSN_RESP_CMD c;
             return ptl_extract_get_mysn_resp_cmd(b, l, &c);
         },
         Layout().head(254).u8(1).u16(0).u32(1).id(kSn).ip(1, 1, 1, 1).u16(2).bytes(),
         Layout().head(254).u8(1).u16(0).u32(1).id(kSn + "X", 17).ip(1, 1, 1, 1).u16(2).bytes()},
        {"get peer SN answer",
         [](const char *b, uint32_t l) {
             // Version 50 is named because it is complete right after the SN's port, with no tail
             // to supply.
             GET_PEERSN_RESP_CMD c;
             return ptl_extract_get_peersn_resp_cmd(b, l, &c);
         },
         Layout().head(255, 50).u8(1).u32(0).id(kSn).ip(1, 1, 1, 1).u16(2).bytes(),
         Layout().head(255, 50).u8(1).u32(0).id(kSn + "X", 17).ip(1, 1, 1, 1).u16(2).bytes()},
        {"control answer",
         [](const char *b, uint32_t l) {
             TRANSFER_LAYER_CONTROL_RESP_CMD c;
             return ptl_extract_transfer_layer_control_resp_cmd(b, l, &c);
         },
         Layout().u32(59).u32(5).u8(133).u32(1).bytes(), {}},
    };
    for (const Reader &r : readers) {
        SCOPED_TRACE(r.name);
        // The uncut command has to be accepted first; otherwise the refusals below would prove
        // nothing about the cut.
        ASSERT_EQ(r.read(data_of(r.whole), size_of(r.whole)), 0);
        // Stops one short of the full size: the 29-byte punch hole command is tried at lengths 0
        // to 28.
        for (uint32_t len = 0; len < r.whole.size(); ++len) {
            // A copy of exactly len bytes, so the sanitizer sees any read beyond.
            const Bytes cut(r.whole.begin(), r.whole.begin() + len);
            // data() of an empty vector may be null, so length 0 gets a real pointer. This keeps
            // the empty command apart from the null pointer case below.
            EXPECT_NE(r.read(len == 0 ? "" : data_of(cut), len), 0) << "length " << len;
        }
        // Empty for the commands that carry no peer id. Elsewhere the id text also grows to 17
        // characters, so the declared length is the reason for the refusal, not missing bytes.
        if (!r.bad_id.empty()) {
            EXPECT_NE(r.read(data_of(r.bad_id), size_of(r.bad_id)), 0);
        }
        EXPECT_EQ(r.read(nullptr, 10), -1);
    }
}

// ---- Connect types ----

TEST(PtlConnectType, ChosenFromCapabilityBitsAndLocalAddress)
{
    // The rows follow the order of precedence: same NAT gives 1, then CDN gives 3, and only then
    // do the NAT state of both sides and the new UDT bit count. So a NAT-ed CDN peer without new
    // UDT gives 3 from the private side, where an ordinary peer gives 0.
    struct Case {
        const char *name;
        int32_t nated, same_nat, cdn, new_udt;
        // Passed in as an argument, so this matrix does not depend on the address of the machine
        // running the test.
        int32_t local_private;
        int32_t expected;
    };
    const std::vector<Case> cases = {
        {"same NAT wins over everything", 1, 1, 1, 1, 1, 1},
        {"same NAT, public side", 0, 1, 0, 0, 0, 1},
        {"CDN only, private side", 0, 0, 1, 0, 1, 3},
        {"CDN with NAT bit, private side", 1, 0, 1, 0, 1, 3},
        {"private, NAT-ed peer with new UDT", 1, 0, 0, 1, 1, 7},
        {"private, NAT-ed peer without new UDT", 1, 0, 0, 0, 1, 0},
        {"private, public peer", 0, 0, 0, 0, 1, 3},
        {"private, public peer with new UDT", 0, 0, 0, 1, 1, 3},
        {"public, NAT-ed peer with new UDT", 1, 0, 0, 1, 0, 9},
        {"public, NAT-ed peer without new UDT", 1, 0, 0, 0, 0, 11},
        {"public, public peer with new UDT", 0, 0, 0, 1, 0, 5},
        {"public, public peer without new UDT", 0, 0, 0, 0, 0, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t capability = 0;
        // The literal zeros are capability flags that the matrix does not vary.
        set_peer_capability(&capability, c.nated, 0, c.same_nat, 0, c.cdn, 0, c.new_udt);
        EXPECT_EQ(ptl_choose_connect_type(capability, c.local_private), c.expected);
    }
}

TEST(PtlConnectType, NoWayToConnectFailsAtOnceAndCommandBuffersKeepRoomForTheUdtHeader)
{
    PTL_DEVICE *device = nullptr;
    ASSERT_EQ(ptl_create_device(&device, nullptr, nullptr), 0);
    EXPECT_EQ(device->kind, PTL_DEVICE_KIND_NONE);
    // Behind address translation, a NAT-ed peer without the new reliable UDP
    // cannot be reached.
    mw_set_local_ip(ip_of(192, 168, 1, 20));
    // Only the NAT bit is set. Together with the private address above this is the matrix row that
    // gives 0, so ptl_connect must fail in the call itself, without waiting for a callback.
    uint8_t capability = 0;
    set_peer_capability(&capability, 1, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(ptl_connect(device, capability, nullptr, 0, kTarget.c_str(), ip_of(1, 2, 3, 4), 1080, 3027), -1);
    EXPECT_EQ(device->connect_type, PTL_CONNECT_TYPE_NONE);
    EXPECT_EQ(device->kind, PTL_DEVICE_KIND_NONE);
    // Kind 0 carries nothing yet.
    char scratch[8];
    EXPECT_EQ(ptl_send(device, scratch, 8), -1);
    EXPECT_EQ(ptl_recv_cmd(device, scratch, 8), -1);
    EXPECT_EQ(ptl_recv_data(device, scratch, 8), -1);
    EXPECT_EQ(ptl_recv_discard_data(device, scratch, 8), -1);

    struct Case {
        int32_t kind;
        uint32_t size, offset;
    };
    // The caller asks for 100 bytes. TCP gives exactly that at offset 0, while UDT gives 133 with
    // the command starting at 33. A device with no kind yet gets the same room as UDT.
    for (const Case &c : {Case{PTL_DEVICE_KIND_TCP, 100, 0}, Case{PTL_DEVICE_KIND_UDT, 133, 33},
                          Case{PTL_DEVICE_KIND_NONE, 133, 33}}) {
        SCOPED_TRACE(c.kind);
        device->kind = c.kind;
        char *buffer = nullptr;
        // Both an input and an output: it goes in as the wanted size and comes back as the
        // allocated one, so it is set again on each pass.
        uint32_t size = 100;
        // Starts at a value that no row expects, so the TCP row proves that 0 was really written.
        uint32_t offset = 99;
        ASSERT_EQ(ptl_malloc_cmd_buffer(&buffer, &size, &offset, device), 0);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(offset, c.offset);
        std::memset(buffer, 0xAB, size);  // the whole size is usable
        ptl_free_cmd_buffer(buffer);
    }
    // The kinds above were set by hand with no connection behind them. Setting none here keeps the
    // destroy call independent of the order of the list.
    device->kind = PTL_DEVICE_KIND_NONE;
    uint32_t zero = 0;
    uint32_t offset = 0;
    char *buffer = nullptr;
    // A request for zero bytes is an error, not an empty buffer, so there is nothing to free
    // afterwards.
    EXPECT_NE(ptl_malloc_cmd_buffer(&buffer, &zero, &offset, device), 0);
    ptl_destroy_device(device);
}

}  // namespace

}  // namespace ptl_cmd_tests
