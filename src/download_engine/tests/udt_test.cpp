// Reliable-UDP transport: packet bytes, the RTT and congestion records, the
// connection state machine against a scripted peer, and whole streams
// through a lossy in-process relay on a virtual clock.
#include <gtest/gtest.h>

#include <climits>
#include <mutex>
#include <cstring>
#include <string>
#include <vector>

#include "common/interface/os_mem.h"
#include "download_engine/p2p_transfer_layer/udt_cmd.h"
#include "download_engine/p2p_transfer_layer/udt_device.h"
#include "download_engine/p2p_transfer_layer/udt_rtt.h"
#include "common/tests/frame_test_support.h"
#include "download_engine/tests/udt_sim.h"

namespace udt_tests {

namespace {

// Turns expected packet bytes written as text into bytes. Spaces are only separators, and digits
// are taken two at a time, so "3412 7856" gives 34 12 78 56. A group must hold an even number of
// digits: a lone last digit is dropped by the loop condition, and a character that is no hex digit
// makes std::stoi throw when it starts a pair.
std::vector<uint8_t> hex(const std::string &text)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

std::vector<uint8_t> bytes_of(const char *buffer, uint32_t len)
{
    return std::vector<uint8_t>(buffer, buffer + len);
}

// ---- Packet bytes ----------------------------------------------------------------

TEST(UdtCmd, WritesEveryPacketFieldByField)
{
    // Zero-filled and larger than any packet built here. The comparisons below use the exact
    // packet length, so a field written at a wrong place shows as a mismatch.
    char buf[64] = {};
    // The version and type stay 0 in the struct, yet 3B 00 00 00 and 06 are expected on the wire:
    // the builder supplies both. Numbers are little-endian, so port 0x1234 becomes 34 12 and the
    // window 327680, which is 0x50000, becomes 00 00 05 00.
    UDT_SYN_CMD syn{};
    syn.flag = 1;
    syn.source_port = 0x1234;
    syn.target_port = 0x5678;
    syn.peerid_hash = 0xA1B2C3D4;
    syn.seq_num = 0x01020304;
    syn.ack_num = 0x05060708;
    syn.window_size = 327680;
    ASSERT_EQ(udt_build_syn_cmd(buf, UDT_SYN_CMD_LEN, &syn), 0);
    EXPECT_EQ(bytes_of(buf, 33), hex("3B000000 06 01000000 3412 7856 D4C3B2A1 04030201 08070605 00000500 00000000"));

    // Unlike the syn, this packet takes its type from the struct. A reset and a keepalive share
    // one 13-byte layout and one builder, and differ only in the type byte, 07 or 08.
    UDT_RESET_CMD reset{0, UDT_RESET_CMD_TYPE, 0x1234, 0x5678, 0xA1B2C3D4};
    ASSERT_EQ(udt_build_reset_cmd(buf, UDT_RESET_CMD_LEN, &reset), 0);
    EXPECT_EQ(bytes_of(buf, 13), hex("3B000000 07 3412 7856 D4C3B2A1"));
    reset.type = UDT_NAT_KEEPALIVE_CMD_TYPE;
    ASSERT_EQ(udt_build_reset_cmd(buf, UDT_RESET_CMD_LEN, &reset), 0);
    EXPECT_EQ(bytes_of(buf, 13), hex("3B000000 08 3412 7856 D4C3B2A1"));

    UDT_ACK_CMD ack{};
    ack.source_port = 1;
    ack.target_port = 2;
    ack.peerid_hash = 0x11223344;
    ack.window_size = 0x1000;
    ack.seq_num = 0x10;
    ack.ack_num = 0x20;
    ack.max_seq_seen = 0x30;
    ack.bitmap_base = 5;
    // Bits are numbered from the high end of each byte: bit 0 is 0x80 and bit 7 is 0x01 of the
    // first byte, together 0x81, and bit 8 is 0x80 of the second. Nine bits round up to 2 bytes,
    // so the packet is 37 + 2 = 39 bytes long.
    ack.bit_count = 9;  // bits 0, 7 and 8
    ack.bitmap[0] = 0x81;
    ack.bitmap[1] = 0x80;
    uint32_t written = 0;
    ASSERT_EQ(udt_build_ack_cmd(buf, sizeof(buf), &ack, &written), 0);
    ASSERT_EQ(written, 39u);
    EXPECT_EQ(bytes_of(buf, 39),
              hex("3B000000 11 0100 0200 44332211 00100000 10000000 20000000 30000000 05000000 09000000 81 80"));

    UDT_DATA_CMD data{};
    data.source_port = 1;
    data.target_port = 2;
    data.peerid_hash = 0x11223344;
    data.seq_num = 0xFFFFFFF0;
    data.ack_num = 7;
    data.window_size = 327680;
    data.data_len = 3;
    data.packet_number = 9;
    // The payload is put behind the 33-byte head before the head is built, because the builder
    // fills in only the head. It is still given the whole length, 33 + 3 = 36, which has to agree
    // with data_len.
    std::memcpy(buf + 33, "abc", 3);
    ASSERT_EQ(udt_build_data_head(buf, 36, &data), 0);
    EXPECT_EQ(bytes_of(buf, 36),
              hex("3B000000 12 0100 0200 44332211 F0FFFFFF 07000000 00000500 03000000 09000000 616263"));
}

TEST(UdtCmd, ReadersTakeWhatWritersWrite)
{
    char buf[64] = {};
    // The values follow the member order: version, type, flag, both ports, hash, sequence,
    // acknowledgement, window and the last field. Different numbers in neighbouring fields make a
    // swapped pair show up when they are read back.
    UDT_SYN_CMD syn{0, 0, 1, 7, 8, 9, 10, 11, 12, 0};
    ASSERT_EQ(udt_build_syn_cmd(buf, 33, &syn), 0);
    UDT_SYN_CMD syn_in{};
    ASSERT_EQ(udt_extract_syn_cmd(buf, 33, &syn_in), 0);
    EXPECT_EQ(syn_in.version, 59u);
    EXPECT_EQ(syn_in.flag, 1u);
    EXPECT_EQ(syn_in.source_port, 7);
    EXPECT_EQ(syn_in.target_port, 8);
    EXPECT_EQ(syn_in.peerid_hash, 9u);
    EXPECT_EQ(syn_in.seq_num, 10u);
    EXPECT_EQ(syn_in.ack_num, 11u);
    EXPECT_EQ(syn_in.window_size, 12u);
    // The last field is optional on reading.
    EXPECT_EQ(udt_extract_syn_cmd(buf, 29, &syn_in), 0);
    // 29 bytes is the 33-byte packet without its last 4-byte field, so the window is the last
    // value still inside the buffer.
    EXPECT_EQ(syn_in.window_size, 12u);

    UDT_DATA_CMD data{0, 0, 1, 2, 3, 4, 5, 6, 2, 8, nullptr};
    std::memcpy(buf + 33, "xy", 2);
    ASSERT_EQ(udt_build_data_head(buf, 35, &data), 0);
    UDT_DATA_CMD data_in{};
    ASSERT_EQ(udt_extract_data_cmd(buf, 35, &data_in), 0);
    EXPECT_EQ(data_in.seq_num, 4u);
    EXPECT_EQ(data_in.packet_number, 8u);
    ASSERT_EQ(data_in.data_len, 2u);
    EXPECT_EQ(std::string(data_in.data, 2), "xy");
}

// Starts from one valid packet of each kind and changes one property at a time, so that a refusal
// can be traced to that property. The valid form is read first, to prove that the starting point
// is accepted.
TEST(UdtCmd, ReadersRefuseMalformedPackets)
{
    char buf[256] = {};
    UDT_ACK_CMD ack{};
    ack.bit_count = 9;
    uint32_t written = 0;
    ASSERT_EQ(udt_build_ack_cmd(buf, sizeof(buf), &ack, &written), 0);
    UDT_ACK_CMD in{};
    EXPECT_EQ(udt_extract_ack_cmd(buf, 39, &in), 0);
    EXPECT_EQ(in.bit_count, 9u);

    struct Case {
        const char *name;
        uint32_t len;        // bytes offered from buf
        uint32_t bit_count;  // patched into the ack's bit count
    };
    // The length offered must be exactly 37 plus the bit count rounded up to bytes. The 801-bit
    // row keeps to that (37 + 101), so only the limit of 800 bits can refuse it. The rows with 9
    // bits are one byte short and one byte long of the right 39.
    const Case acks[] = {
        {"9 bits with 1 bitmap byte", 38, 9},
        {"9 bits with 3 bitmap bytes", 40, 9},
        {"no bits with a trailing byte", 38, 0},
        {"801 bits", 37 + 101, 801},
        {"a bit count near 2^32", 37 + 1, 0xFFFFFFF9u},
        {"cut inside the head", 30, 0},
    };
    for (const Case &c : acks) {
        char copy[256];
        std::memcpy(copy, buf, sizeof(copy));
        // The bit count is the last head field, at bytes 33 to 36, and is stored low byte first.
        // Patching it here gets around the builder, which itself refuses a count that is too high.
        copy[33] = static_cast<char>(c.bit_count & 0xFF);
        copy[34] = static_cast<char>((c.bit_count >> 8) & 0xFF);
        copy[35] = static_cast<char>((c.bit_count >> 16) & 0xFF);
        copy[36] = static_cast<char>((c.bit_count >> 24) & 0xFF);
        EXPECT_EQ(udt_extract_ack_cmd(copy, c.len, &in), -1) << c.name;
    }
    // An acknowledgement naming more bits than a receiver decodes is never written.
    ack.bit_count = UDT_ACK_MAX_BITS + 1;
    EXPECT_EQ(udt_build_ack_cmd(buf, sizeof(buf), &ack, &written), -1);

    // A data length of 10 makes 43 the only accepted size, and the reads below try one byte less
    // and one more. The buffer then holds a data packet, which the syn and reset readers must turn
    // away by its type.
    UDT_DATA_CMD data{0, 0, 1, 2, 3, 4, 5, 6, 10, 8, nullptr};
    ASSERT_EQ(udt_build_data_head(buf, 43, &data), 0);
    UDT_DATA_CMD data_in{};
    EXPECT_EQ(udt_extract_data_cmd(buf, 43, &data_in), 0);
    EXPECT_EQ(udt_extract_data_cmd(buf, 42, &data_in), -1) << "fewer bytes than the data length";
    EXPECT_EQ(udt_extract_data_cmd(buf, 44, &data_in), -1) << "more bytes than the data length";
    EXPECT_EQ(udt_extract_data_cmd(buf, 32, &data_in), -1) << "short head";

    UDT_SYN_CMD syn_in{};
    UDT_RESET_CMD reset_in{};
    EXPECT_EQ(udt_extract_syn_cmd(buf, 33, &syn_in), -1) << "a data packet is no syn";
    EXPECT_EQ(udt_extract_reset_cmd(buf, 33, &reset_in), -1) << "a data packet is no reset";
    EXPECT_EQ(udt_extract_syn_cmd(buf, 28, &syn_in), -1);
    EXPECT_EQ(udt_extract_reset_cmd(nullptr, 13, &reset_in), -1);
}

TEST(UdtCmd, PeeridHashIsPjwOverSixteenSignedCharacters)
{
    // The hash starts at 0 and for each character shifts left by 4 bits and adds it. An empty name
    // therefore keeps the starting value.
    EXPECT_EQ(udt_hash_peerid(""), 0u);
    EXPECT_EQ(udt_hash_peerid("ABC"), 17763u);  // (65 * 16 + 66) * 16 + 67
    // A high byte counts as negative: 0 + (-1), then the top nibble folds in.
    EXPECT_EQ(udt_hash_peerid("\xff"), 0x0FFFFF0Fu);
    // The step before left 0x0FFFFF0F. Shifted by 4 and with 1 added it is 0xFFFFF0F1; its top
    // nibble is folded in as 0xF0, giving 0xFFFFF001, and then cleared.
    EXPECT_EQ(udt_hash_peerid("\xff\x01"), 0x0FFFF001u);  // 0xFFFFF0F1 folded
    // Only the first 16 characters count, so the "xyz" behind them changes nothing. The next check
    // shows that the sixteenth itself still counts.
    EXPECT_EQ(udt_hash_peerid("0123456789ABCDEFxyz"), udt_hash_peerid("0123456789ABCDEF"));
    EXPECT_NE(udt_hash_peerid("0123456789ABCDE"), udt_hash_peerid("0123456789ABCDEF"));
}

// ---- RTT and congestion records --------------------------------------------------

TEST(UdtRtt, SmoothsSamplesAndBacksOff)
{
    // Before any sample the timeout is 3000. The retransmit timeout is that value times the
    // backoff, which starts at 2, hence 6000.
    RTT_RECORD rtt{};
    rtt_init(&rtt);
    EXPECT_EQ(rtt_get(&rtt), 3000);
    EXPECT_EQ(rtt_get_retransmit_timeout(&rtt), 6000u);
    rtt_update(&rtt, 100);
    EXPECT_EQ(rtt_get(&rtt), 100);
    // The first sample became the timeout as it was. From the second on the record is smoothed:
    // srtt moves by an eighth of the difference, 100 / 8 = 12, and the timeout is srtt + 4 *
    // rttvar = 12 + 400 = 412.
    rtt_update(&rtt, 100);
    EXPECT_EQ(rtt.srtt, 12);
    EXPECT_EQ(rtt.rttvar, 100);
    EXPECT_EQ(rtt_get(&rtt), 412);
    // The sample is now 88 above srtt, so srtt becomes 12 + 88 / 8 = 23. The deviation moves by a
    // quarter of its own difference, which lets the timeout fall only slowly, from 412 to 411.
    rtt_update(&rtt, 100);
    EXPECT_EQ(rtt.srtt, 23);
    EXPECT_EQ(rtt.rttvar, 97);  // 100 + (88 - 100) / 4
    EXPECT_EQ(rtt_get(&rtt), 23 + 4 * 97);

    RTT_RECORD first{};
    rtt_init(&first);
    rtt_update(&first, 0);
    EXPECT_EQ(rtt_get(&first), 30) << "a zero sample counts as 1 and the first rto is at least 30";
    rtt_update(&first, 1000000);
    EXPECT_EQ(rtt_get(&first), 15000) << "capped";

    for (int i = 0; i < 10; ++i)
        rtt_handle_retransmit(&rtt);
    EXPECT_EQ(rtt.backoff, 2u) << "ten retransmissions in a row leave the backoff";
    // From the eleventh retransmission in a row each one doubles the backoff. Eight more doublings
    // take 4 to the limit of 1024, so the twenty below run well past it and show that it holds.
    rtt_handle_retransmit(&rtt);
    EXPECT_EQ(rtt.backoff, 4u);
    for (int i = 0; i < 20; ++i)
        rtt_handle_retransmit(&rtt);
    EXPECT_EQ(rtt.backoff, 1024u);
    // Puts back both the backoff and the counter. If the counter stayed, the next retransmission
    // would double at once and not have the ten free ones.
    rtt_reset_retransmit(&rtt);
    EXPECT_EQ(rtt.backoff, 2u);
    EXPECT_EQ(rtt.retransmit_count, 0u);
}

TEST(UdtCca, SlowStartThenAvoidanceAndLossReactions)
{
    // The payload of a full packet: the 1440-byte MTU less the 33-byte data head. The window is
    // counted in bytes but starts, grows and is capped in units of this size.
    constexpr uint32_t M = 1407;
    SLOW_START_CCA cca{};
    udt_init_slow_start_cca(&cca, M);
    EXPECT_EQ(cca.cwnd, M);
    udt_handle_package_acked(&cca);
    EXPECT_EQ(cca.cwnd, 2 * M);
    // In slow start each acknowledged packet adds one whole segment, so about 320 would reach the
    // cap; 1000 makes sure that the cap is what stops it.
    for (int i = 0; i < 1000; ++i)
        udt_handle_package_acked(&cca);
    EXPECT_EQ(cca.cwnd, 320 * M) << "never above the highest window";

    // Seven eighths of 320 segments is 280 segments, 393960 bytes. The window and the threshold
    // are then equal, which is the point where growth changes from slow start to avoidance.
    udt_handle_package_lost(&cca, false);
    EXPECT_EQ(cca.ssthresh, 320 * M * 7 / 8);
    EXPECT_EQ(cca.cwnd, cca.ssthresh) << "a loss found by acknowledgements falls to the threshold";
    const uint32_t before = cca.cwnd;
    // The growth is 1407 * 1407 / 393960, which is 5 bytes after integer division. The window is
    // then no multiple of the segment, so the getter checked below has to round it to whole
    // segments.
    udt_handle_package_acked(&cca);
    EXPECT_EQ(cca.cwnd, before + M * M / before) << "above the threshold the window grows by M*M/window";
    EXPECT_EQ(udt_get_cur_congestion_window(&cca) % M, 0u);

    // Starts again from one segment, where seven eighths would be less than a segment. That makes
    // both lower bounds visible: 16 segments for the threshold and one for the window. With true
    // the window drops to its minimum, not to the threshold.
    udt_init_slow_start_cca(&cca, M);
    udt_handle_package_lost(&cca, true);
    EXPECT_EQ(cca.ssthresh, 16 * M) << "the lowest threshold";
    EXPECT_EQ(cca.cwnd, M) << "the lowest window";
}

// ---- Connection against a scripted peer -------------------------------------------

constexpr uint32_t kIp = 0x0100007F;  // 127.0.0.1 in network order
constexpr uint16_t kPortA = 4001;
constexpr uint16_t kPortB = 4002;
constexpr uint32_t kPeerHash = 0x01234567;
// The sequence number of the peer's syn. A syn takes one number, so the peer's first data byte is
// kPeerSeq + 1, the value the data tests count from.
constexpr uint32_t kPeerSeq = 0x7000;

// Stands for the user of a device and notes what the transport reports to it. It does not close
// its device when destroyed: the tests close it, or leave it to the teardown of the transport.
struct Owner {
    UDT_DEVICE *dev = nullptr;
    // INT_MIN means that nothing was reported yet. Zero would not do, since it is the result of a
    // successful connect.
    int32_t connect_result = INT_MIN;
    int connects = 0;
    std::vector<std::pair<int, int32_t>> done;  // (0 cmd, 1 data, 2 discard, 3 send), result
    // Follow-up work of a test, run after the result is noted. Its second argument is the kind
    // listed above, or -1 for a finished connect, which has no entry in `done`.
    std::function<void(Owner *, int, int32_t, uint32_t)> on_done;
    bool close_in_callback = false;
};

// Shared by the four kinds of completion. With close_in_callback set the device is closed while
// the transport is still inside its own callback, and dev is cleared so that nothing uses or
// closes it again.
void record(void *owner, int kind, int32_t result, uint32_t bytes)
{
    auto *o = static_cast<Owner *>(owner);
    o->done.push_back({kind, result});
    if (o->close_in_callback) {
        udt_device_close(o->dev);
        o->dev = nullptr;
        return;
    }
    if (o->on_done)
        o->on_done(o, kind, result, bytes);
}

// A connect result goes to its own fields and not into `done`, so tests can count receive and send
// completions without allowing for the connect.
void owner_connect_done(void *owner, int32_t result)
{
    auto *o = static_cast<Owner *>(owner);
    o->connect_result = result;
    ++o->connects;
    if (o->on_done)
        o->on_done(o, -1, result, 0);
}

// The table's order is connect, send, command, data, discard, while the kind numbers put send last
// as 3. The lambdas capture nothing, which is what lets them convert to plain function pointers.
const UDT_OWNER_FUNCS kOwnerFuncs = {
    owner_connect_done,
    [](void *o, int32_t r, uint32_t n) { record(o, 3, r, n); },
    [](void *o, int32_t r, uint32_t n) { record(o, 0, r, n); },
    [](void *o, int32_t r, uint32_t n) { record(o, 1, r, n); },
    [](void *o, int32_t r, uint32_t n) { record(o, 2, r, n); },
};

// Allocates with mw_malloc because an accepted send hands the buffer over to the transport. The
// size includes 33 bytes at the front for the packet head, so command(133) carries 100 bytes of
// payload.
char *command(uint32_t size, char fill = 'c')
{
    void *block = nullptr;
    mw_malloc(size, &block);
    std::memset(block, fill, size);
    return static_cast<char *>(block);
}

// Picks out the data packets in the order they were sent. One that the reader refuses is left out,
// so a badly formed packet shows up as a wrong count in the test.
std::vector<UDT_DATA_CMD> data_of(const std::vector<udt_sim::Datagram> &list)
{
    std::vector<UDT_DATA_CMD> out;
    for (const auto &d : list) {
        UDT_DATA_CMD c{};
        if (d.type() == UDT_DATA_CMD_TYPE &&
            udt_extract_data_cmd(d.bytes.data(), static_cast<uint32_t>(d.bytes.size()), &c) == 0)
            out.push_back(c);
    }
    return out;
}

std::vector<UDT_ACK_CMD> acks_of(const std::vector<udt_sim::Datagram> &list)
{
    std::vector<UDT_ACK_CMD> out;
    for (const auto &d : list) {
        UDT_ACK_CMD c{};
        if (d.type() == UDT_ACK_CMD_TYPE &&
            udt_extract_ack_cmd(d.bytes.data(), static_cast<uint32_t>(d.bytes.size()), &c) == 0)
            out.push_back(c);
    }
    return out;
}

size_t count_type(const std::vector<udt_sim::Datagram> &list, uint8_t type)
{
    size_t n = 0;
    for (const auto &d : list)
        n += d.type() == type ? 1 : 0;
    return n;
}

// One device A talking to a peer that the test plays by hand: A's packets
// land in sim.captured, the peer's are written here and delivered.
class UdtScriptedPeer : public ::testing::Test {
protected:
    // The simulator's constructor cannot use ASSERT, so its result is checked here. The device's
    // key is (local_port, 0, kPeerHash); the packets built below carry the same three values,
    // otherwise the transport would not find the device.
    void SetUp() override
    {
        ASSERT_EQ(sim.set_io_rc, 0);
        udt_set_owner_funcs(&kOwnerFuncs);
        local_port = udt_generate_source_port();
        ASSERT_EQ(udt_device_create(&owner.dev, local_port, 0, kPeerHash, &owner), 0);
        ASSERT_EQ(udt_add_device(owner.dev), 0);
    }
    // Members are destroyed in reverse order, so `owner` goes before `sim`, whose destructor still
    // shuts the transport down. The callback table is taken away first so that nothing is reported
    // to an owner that is gone.
    void TearDown() override { udt_set_owner_funcs(nullptr); }

    // Closes the device under test and starts over with a new one.
    void fresh_device()
    {
        udt_device_close(owner.dev);
        owner.dev = nullptr;
        owner.connect_result = INT_MIN;
        owner.connects = 0;
        owner.done.clear();
        // A new port gives the device a new key, so it cannot be confused with the one just
        // closed.
        local_port = udt_generate_source_port();
        ASSERT_EQ(udt_device_create(&owner.dev, local_port, 0, kPeerHash, &owner), 0);
        ASSERT_EQ(udt_add_device(owner.dev), 0);
    }

    // The `to` fields are only for completeness: deliver() passes on the sender's address, and the
    // transport finds the device from the port and hash inside the packet. Another `port` makes
    // the same packet come from a stranger.
    udt_sim::Datagram from_peer(std::vector<char> bytes, uint16_t port = kPortB) const
    {
        udt_sim::Datagram d;
        d.from_ip = kIp;
        d.from_port = port;
        d.to_ip = kIp;
        d.to_port = kPortA;
        d.bytes = std::move(bytes);
        return d;
    }
    int32_t peer_syn(uint32_t flag, uint16_t port = kPortB)
    {
        UDT_SYN_CMD syn{};
        syn.flag = flag;
        syn.source_port = 0;
        syn.target_port = local_port;
        syn.peerid_hash = kPeerHash;
        syn.seq_num = kPeerSeq;
        syn.window_size = UDT_INITIAL_RECV_WINDOW;
        std::vector<char> b(UDT_SYN_CMD_LEN);
        udt_build_syn_cmd(b.data(), UDT_SYN_CMD_LEN, &syn);
        return sim.deliver(from_peer(b, port));
    }
    // Builds an acknowledgement from a list of packet numbers. With held {3} and base 2, packet 3
    // is bit 1: bit_count becomes 2 and the first bitmap byte 0x40, and the clear bit 0 says that
    // packet 2 is missing. No number in `held` may be below `base`, because the unsigned
    // difference would wrap to a huge index.
    int32_t peer_ack(uint32_t ack_num, uint32_t max_seen, std::vector<uint32_t> held = {}, uint32_t base = 1,
                     uint16_t port = kPortB)
    {
        UDT_ACK_CMD ack{};
        ack.source_port = 0;
        ack.target_port = local_port;
        ack.peerid_hash = kPeerHash;
        ack.window_size = UDT_INITIAL_RECV_WINDOW;
        ack.seq_num = kPeerSeq + 1;
        ack.ack_num = ack_num;
        ack.max_seq_seen = max_seen;
        ack.bitmap_base = base;
        for (uint32_t pn : held) {
            const uint32_t i = pn - base;
            ack.bit_count = std::max(ack.bit_count, i + 1);
            ack.bitmap[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
        }
        std::vector<char> b(UDT_ACK_CMD_HEAD_LEN + UDT_ACK_MAX_BITMAP_LEN);
        uint32_t written = 0;
        udt_build_ack_cmd(b.data(), static_cast<uint32_t>(b.size()), &ack, &written);
        // The buffer was sized for the largest bitmap. It is cut to what was written because the
        // reader refuses trailing bytes.
        b.resize(written);
        return sim.deliver(from_peer(b, port));
    }
    int32_t peer_data(uint32_t seq, uint32_t len, uint32_t pn, uint16_t port = kPortB)
    {
        UDT_DATA_CMD h{};
        h.source_port = 0;
        h.target_port = local_port;
        h.peerid_hash = kPeerHash;
        h.seq_num = seq;
        // Takes the device's own send sequence, so the acknowledgement carried here covers what
        // the device has sent so far and is inside the accepted span.
        h.ack_num = udt_device_send_seq(owner.dev);
        h.window_size = UDT_INITIAL_RECV_WINDOW;
        h.data_len = len;
        h.packet_number = pn;
        std::vector<char> b(UDT_DATA_HEAD_LEN + len, 'd');
        udt_build_data_head(b.data(), static_cast<uint32_t>(b.size()), &h);
        return sim.deliver(from_peer(b, port));
    }
    // Leaves the device connected, with its receive sequence at kPeerSeq + 1 and no packets in
    // `captured`, so that tests count only what they cause. The settle() is needed because the
    // connect result is a posted message and has not arrived when peer_syn() returns.
    void connect()
    {
        ASSERT_EQ(udt_device_connect(owner.dev, kIp, kPortB), 0);
        ASSERT_EQ(peer_syn(UDT_SYN_FLAG_ANSWER), 0);
        sim.settle();
        ASSERT_EQ(owner.connect_result, 0);
        ASSERT_EQ(udt_device_state(owner.dev), UDT_STATE_CONNECTED);
        sim.captured.clear();
    }

    udt_sim::Sim sim;
    Owner owner;
    uint16_t local_port = 0;
};

TEST_F(UdtScriptedPeer, ActiveConnectSendsSynAndAcknowledgesTheAnswer)
{
    ASSERT_EQ(udt_device_connect(owner.dev, kIp, kPortB), 0);
    ASSERT_EQ(sim.captured.size(), 1u);
    UDT_SYN_CMD syn{};
    ASSERT_EQ(udt_extract_syn_cmd(sim.captured[0].bytes.data(), 33, &syn), 0);
    EXPECT_EQ(syn.flag, UDT_SYN_FLAG_CONNECT);
    EXPECT_EQ(syn.source_port, local_port);
    EXPECT_EQ(syn.target_port, 0);
    EXPECT_EQ(syn.peerid_hash, udt_local_peerid_hashcode());
    EXPECT_EQ(syn.window_size, UDT_INITIAL_RECV_WINDOW);
    const uint32_t isn = syn.seq_num;

    ASSERT_EQ(peer_syn(UDT_SYN_FLAG_ANSWER), 0);
    EXPECT_EQ(owner.connects, 0) << "connect done comes as a posted message";
    sim.settle();
    EXPECT_EQ(owner.connect_result, 0);
    auto acks = acks_of(sim.captured);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].ack_num, kPeerSeq + 1);
    EXPECT_EQ(acks[0].seq_num, isn + 1) << "the syn takes one sequence number";
}

TEST_F(UdtScriptedPeer, SynAttemptsEndAtTheEleventhExpiry)
{
    ASSERT_EQ(udt_device_connect(owner.dev, kIp, kPortB), 0);
    // The extra 100 ms puts the clock safely past the tenth expiry but well before the eleventh.
    // The next expiry then reports failure where another syn would have gone out, and the longer
    // wait after it shows that the timer has stopped.
    sim.advance(10 * UDT_SYN_TIMER_MS + 100);
    EXPECT_EQ(count_type(sim.captured, UDT_SYN_CMD_TYPE), 11u) << "the first syn and ten resends";
    EXPECT_EQ(owner.connects, 0);
    sim.advance(UDT_SYN_TIMER_MS);
    EXPECT_EQ(owner.connects, 1);
    EXPECT_EQ(owner.connect_result, -1);
    EXPECT_EQ(udt_device_state(owner.dev), UDT_STATE_CLOSED);
    sim.advance(5 * UDT_SYN_TIMER_MS);
    EXPECT_EQ(count_type(sim.captured, UDT_SYN_CMD_TYPE), 11u);
    udt_device_close(owner.dev);
}

TEST_F(UdtScriptedPeer, LargeCommandIsCutIntoPacketsAndTheWindowOpensWithAcks)
{
    connect();
    const uint32_t base = udt_device_send_seq(owner.dev);
    // 1500 bytes less the 33 of the head leave 1467 of payload, cut into 1407 and 60. Sequence
    // numbers count payload bytes, and packet numbers count packets from 1.
    ASSERT_EQ(udt_device_send(owner.dev, command(1500), 1500), 0);
    auto data = data_of(sim.captured);
    ASSERT_EQ(data.size(), 1u) << "the first window is one segment";
    EXPECT_EQ(data[0].data_len, 1407u);
    EXPECT_EQ(data[0].seq_num, base);
    EXPECT_EQ(data[0].packet_number, 1u);
    EXPECT_EQ(data[0].ack_num, kPeerSeq + 1);

    // Acknowledges the whole first packet; the second argument is the sequence of the newest
    // packet the peer saw. The remaining 60 bytes have left by the next tick, and the send done is
    // expected once the last piece is out.
    ASSERT_EQ(peer_ack(base + 1407, base), 0);
    sim.advance(UDT_TICK_MS);
    data = data_of(sim.captured);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[1].data_len, 60u);
    EXPECT_EQ(data[1].seq_num, base + 1407);
    EXPECT_EQ(data[1].packet_number, 2u);
    ASSERT_EQ(owner.done.size(), 1u);
    EXPECT_EQ(owner.done[0], (std::pair<int, int32_t>{3, 0})) << "send done";
    char *small = command(20);
    EXPECT_EQ(udt_device_send(owner.dev, small, 20), UDT_ERR_INVALID_ARGUMENT) << "no room for the header";
    mw_free(small);  // a refused buffer stays the caller's
    udt_device_close(owner.dev);
}

TEST_F(UdtScriptedPeer, ThreeAcksLeavingTheSameFirstPacketResendItOnce)
{
    connect();
    const uint32_t base = udt_device_send_seq(owner.dev);
    // Four full packets. The first fills the starting window; its acknowledgement adds a segment,
    // so packets 2 and 3 leave together and packet 4 has to wait.
    ASSERT_EQ(udt_device_send(owner.dev, command(33 + 4 * 1407), 33 + 4 * 1407), 0);
    ASSERT_EQ(peer_ack(base + 1407, base), 0);  // window now two segments
    sim.advance(UDT_TICK_MS);
    auto data = data_of(sim.captured);
    ASSERT_EQ(data.size(), 3u);
    ASSERT_EQ(data[2].packet_number, 3u);
    sim.captured.clear();
    // Packet 2 is missing at the peer; packet 3 is held.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(peer_ack(base + 1407, base + 2 * 1407, {3}, 2), 0);
    EXPECT_TRUE(data_of(sim.captured).empty());
    // The third acknowledgement that still leaves packet 2 missing triggers the resend, without
    // waiting for a timeout. It keeps packet number and sequence. The fourth adds nothing:
    // `captured` was not cleared, so the count stays at one.
    ASSERT_EQ(peer_ack(base + 1407, base + 2 * 1407, {3}, 2), 0);
    data = data_of(sim.captured);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].packet_number, 2u);
    EXPECT_EQ(data[0].seq_num, base + 1407);
    ASSERT_EQ(peer_ack(base + 1407, base + 2 * 1407, {3}, 2), 0);
    EXPECT_EQ(data_of(sim.captured).size(), 1u);
    udt_device_close(owner.dev);
}

TEST_F(UdtScriptedPeer, AcknowledgementsOutsideTheSentSpanAreRefused)
{
    connect();
    const uint32_t base = udt_device_send_seq(owner.dev);
    // The 100 payload bytes make base to base + 100 the accepted span, and the first two tries
    // miss it by one on either side. Once base + 100 is acknowledged the lower end has moved
    // there, so base itself is refused too.
    ASSERT_EQ(udt_device_send(owner.dev, command(133), 133), 0);
    EXPECT_EQ(peer_ack(base + 101, base), -1) << "beyond our send sequence";
    EXPECT_EQ(peer_ack(base - 1, base), -1) << "before the acknowledged sequence";
    EXPECT_EQ(peer_ack(base + 100, base), 0);
    EXPECT_EQ(peer_ack(base, base), -1) << "moving back";
    udt_device_close(owner.dev);
}

TEST_F(UdtScriptedPeer, DataOutsideTheWindowIsRefusedAndAnswered)
{
    connect();
    const uint32_t next = kPeerSeq + 1;
    struct Case {
        const char *name;
        uint32_t seq;
        uint32_t len;
        uint32_t pn;
        bool kept;
    };
    // The order matters: the first missing packet stays number 1 throughout, and the last row
    // needs the packet kept by the row before it. The first row starts 5 bytes before the window's
    // end and is 10 long, so it ends 5 beyond. With 800 bits starting at packet 1, 800 is the last
    // number that can be named.
    const Case cases[] = {
        {"ends beyond the receive window", next + UDT_INITIAL_RECV_WINDOW - 5, 10, 3, false},
        {"starts 327680 ahead", next + UDT_INITIAL_RECV_WINDOW, 10, 3, false},
        {"starts before the receive sequence", next - 10, 10, 1, false},
        {"packet number 800 beyond the first missing", next + 100, 10, 801, false},
        {"packet number behind the first missing", next + 100, 10, 0, false},
        {"last packet number an acknowledgement can name", next + 200, 10, 800, true},
        {"same sequence again", next + 200, 10, 800, false},
    };
    for (const Case &c : cases) {
        sim.captured.clear();
        // A refused packet is no error for the handler, which returns 0. Whether the transport
        // took over the buffer is told by `kept` alone, and the simulator frees the buffer when it
        // did not.
        EXPECT_EQ(peer_data(c.seq, c.len, c.pn), 0) << c.name;
        EXPECT_EQ(sim.last_kept, c.kept) << c.name;
        auto acks = acks_of(sim.captured);
        ASSERT_EQ(acks.size(), 1u) << c.name << ": answered at once";
        EXPECT_EQ(acks[0].ack_num, next) << c.name;
    }
    // The held packet shows in the bitmap, whose size stays what a receiver decodes.
    auto acks = acks_of(sim.captured);
    EXPECT_EQ(acks[0].bitmap_base, 1u);
    EXPECT_EQ(acks[0].bit_count, UDT_ACK_MAX_BITS);
    // Packet 800 is bit 799 counted from base 1: byte 99, lowest bit. The 99 bytes before it stand
    // for packets that are still missing.
    EXPECT_EQ(acks[0].bitmap[99], 0x01);
    udt_device_close(owner.dev);
}

TEST_F(UdtScriptedPeer, AfterSetUpOnlyTheRemoteAddressIsHeard)
{
    connect();
    const uint32_t base = udt_device_send_seq(owner.dev);
    // With 100 bytes outstanding, the acknowledgement and the data packet below would both be
    // accepted from the right address, so the sender's port is the only reason left to refuse
    // them.
    ASSERT_EQ(udt_device_send(owner.dev, command(133), 133), 0);
    const uint16_t other = kPortB + 1;
    EXPECT_EQ(peer_ack(base + 100, base, {}, 1, other), UDT_ERR_WRONG_SOURCE);
    EXPECT_EQ(peer_data(kPeerSeq + 1, 10, 1, other), UDT_ERR_WRONG_SOURCE);
    EXPECT_FALSE(sim.last_kept);
    UDT_RESET_CMD reset{0, UDT_RESET_CMD_TYPE, 0, local_port, kPeerHash};
    std::vector<char> b(UDT_RESET_CMD_LEN);
    udt_build_reset_cmd(b.data(), UDT_RESET_CMD_LEN, &reset);
    EXPECT_EQ(sim.deliver(from_peer(b, other)), UDT_ERR_WRONG_SOURCE);
    EXPECT_EQ(udt_device_state(owner.dev), UDT_STATE_CONNECTED);
    EXPECT_EQ(peer_ack(base + 100, base), 0) << "the real peer is still heard";
    udt_device_close(owner.dev);
}

TEST_F(UdtScriptedPeer, DelayedAcknowledgementFollowsTheRto)
{
    struct Case {
        uint32_t rtt_sample;
        uint32_t delay;
    };
    // The two delays are not in proportion to the timeouts: 300 gives 100, but 900 gives 200 and
    // not 300.
    for (const Case c : {Case{900, 200}, Case{300, 100}}) {
        SCOPED_TRACE(c.rtt_sample);
        // Each case needs a device without samples. Only the first sample becomes the timeout
        // unchanged; a second would be smoothed into another value.
        fresh_device();
        connect();
        const uint32_t base = udt_device_send_seq(owner.dev);
        ASSERT_EQ(udt_device_send(owner.dev, command(133), 133), 0);
        sim.advance(c.rtt_sample);
        ASSERT_EQ(peer_ack(base + 100, base), 0);  // one RTT sample: rto = the sample
        sim.captured.clear();
        ASSERT_EQ(peer_data(kPeerSeq + 1, 10, 1), 0);
        ASSERT_TRUE(sim.last_kept);
        // One millisecond before the delay ends nothing may be sent. The next step passes the due
        // time by a whole tick, as the acknowledgement goes out only when a tick finds it due.
        sim.advance(c.delay - 1);
        EXPECT_TRUE(acks_of(sim.captured).empty());
        sim.advance(UDT_TICK_MS + 1);  // sent by the first tick once due
        EXPECT_EQ(acks_of(sim.captured).size(), 1u);
    }
    udt_device_close(owner.dev);
}

TEST_F(UdtScriptedPeer, SecondInOrderPacketIsAcknowledgedAtOnce)
{
    connect();
    ASSERT_EQ(peer_data(kPeerSeq + 1, 10, 1), 0);
    EXPECT_TRUE(acks_of(sim.captured).empty());
    ASSERT_EQ(peer_data(kPeerSeq + 11, 10, 2), 0);
    auto acks = acks_of(sim.captured);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].ack_num, kPeerSeq + 21);
    EXPECT_EQ(acks[0].bit_count, 0u);
    // The 20 bytes are received but not read by the owner, and unread data is taken off the window
    // offered to the peer.
    EXPECT_EQ(acks[0].window_size, UDT_INITIAL_RECV_WINDOW - 20);

    // The owner reads across packet borders; the window comes back.
    char buf[15] = {};
    // Fifteen bytes take the first packet of 10 and half of the second, leaving 5 for a later
    // receive.
    ASSERT_EQ(udt_device_recv(owner.dev, UDT_RECV_DATA, buf, 15), 0);
    EXPECT_TRUE(owner.done.empty()) << "the completion is posted";
    sim.settle();
    ASSERT_EQ(owner.done.size(), 1u);
    EXPECT_EQ(owner.done[0], (std::pair<int, int32_t>{1, 0}));
    EXPECT_EQ(std::string(buf, 15), std::string(15, 'd'));
    udt_device_close(owner.dev);
}

TEST_F(UdtScriptedPeer, OutOfOrderDataIsRefusedWhileUdpBuffersAreLow)
{
    connect();
    // This setting belongs to the transport as a whole and not to the device, so it has to be
    // switched back before the test ends.
    udt_set_udp_buffer_low(true);
    ASSERT_EQ(peer_data(kPeerSeq + 11, 10, 2), 0);
    EXPECT_FALSE(sim.last_kept);
    EXPECT_EQ(acks_of(sim.captured).size(), 1u);
    ASSERT_EQ(peer_data(kPeerSeq + 1, 10, 1), 0);
    EXPECT_TRUE(sim.last_kept) << "the next expected packet is still taken";
    udt_set_udp_buffer_low(false);
    ASSERT_EQ(peer_data(kPeerSeq + 21, 10, 3), 0);
    // Packet 2 was refused earlier and not sent again, so packets 3 and 5 are both out of order.
    // That they are now kept shows that the low setting was the cause.
    ASSERT_EQ(peer_data(kPeerSeq + 41, 10, 5), 0);
    EXPECT_TRUE(sim.last_kept);
    udt_device_close(owner.dev);
}

TEST_F(UdtScriptedPeer, ResetReachesTheOwnerByState)
{
    // Connected with a data receive pending: the data callback gets 17408.
    connect();
    char buf[4];
    ASSERT_EQ(udt_device_recv(owner.dev, UDT_RECV_DATA, buf, 4), 0);
    UDT_RESET_CMD reset{0, UDT_RESET_CMD_TYPE, 0, local_port, kPeerHash};
    std::vector<char> b(UDT_RESET_CMD_LEN);
    udt_build_reset_cmd(b.data(), UDT_RESET_CMD_LEN, &reset);
    ASSERT_EQ(sim.deliver(from_peer(b)), 0);
    sim.settle();
    ASSERT_EQ(owner.done.size(), 1u);
    EXPECT_EQ(owner.done[0], (std::pair<int, int32_t>{1, UDT_ERR_PEER_RESET}));
    EXPECT_EQ(udt_device_state(owner.dev), UDT_STATE_CLOSED);
    // After the reset the device still exists but takes no sends. The refused buffer remains with
    // the test and is freed here, and the device still has to be closed by its owner.
    char *late = command(40);
    EXPECT_EQ(udt_device_send(owner.dev, late, 40), UDT_ERR_NOT_CONNECTED);
    mw_free(late);
    udt_device_close(owner.dev);

    // Connecting: connect done gets 17408.
    Owner second;
    const uint16_t port = udt_generate_source_port();
    ASSERT_EQ(udt_device_create(&second.dev, port, 0, kPeerHash, &second), 0);
    ASSERT_EQ(udt_add_device(second.dev), 0);
    ASSERT_EQ(udt_device_connect(second.dev, kIp, kPortB), 0);
    // The same reset is pointed at the second device by its port alone, as both devices share the
    // remote port 0 and the hash.
    reset.target_port = port;
    udt_build_reset_cmd(b.data(), UDT_RESET_CMD_LEN, &reset);
    ASSERT_EQ(sim.deliver(from_peer(b)), 0);
    sim.settle();
    EXPECT_EQ(second.connect_result, UDT_ERR_PEER_RESET);
    udt_device_close(second.dev);
}

TEST_F(UdtScriptedPeer, SilenceSendsKeepalivesThenTimesOut)
{
    connect();
    // Two ticks of slack, because keepalives are sent from the periodic tick and may be up to a
    // tick late. For the same reason one or two are accepted below.
    sim.advance(UDT_KEEPALIVE_MS + 2 * UDT_TICK_MS);
    EXPECT_GE(count_type(sim.captured, UDT_NAT_KEEPALIVE_CMD_TYPE), 1u);
    EXPECT_LE(count_type(sim.captured, UDT_NAT_KEEPALIVE_CMD_TYPE), 2u);

    // A keepalive from the peer counts as hearing from it.
    UDT_RESET_CMD alive{0, UDT_NAT_KEEPALIVE_CMD_TYPE, 0, local_port, kPeerHash};
    std::vector<char> b(UDT_RESET_CMD_LEN);
    udt_build_reset_cmd(b.data(), UDT_RESET_CMD_LEN, &alive);
    // Counted from the connect, the waits add up to more than the connection timeout. That nothing
    // is reported after the next one proves that the keepalive delivered in between restarted the
    // count.
    sim.advance(UDT_CONNECTION_TIMEOUT_MS - 20000);
    ASSERT_EQ(sim.deliver(from_peer(b)), 0);
    sim.advance(20000 + UDT_TICK_MS);
    EXPECT_TRUE(owner.done.empty());
    sim.advance(UDT_CONNECTION_TIMEOUT_MS);
    ASSERT_FALSE(owner.done.empty());
    // The timeout arrives as a command completion (kind 0) although no receive was started, so an
    // idle owner hears of it too.
    EXPECT_EQ(owner.done[0], (std::pair<int, int32_t>{0, UDT_ERR_CONNECTION_TIMEOUT}));
    const size_t reports = owner.done.size();
    sim.advance(10 * UDT_TICK_MS);
    EXPECT_GT(owner.done.size(), reports) << "reported again until the owner closes";
    udt_device_close(owner.dev);
}

TEST_F(UdtScriptedPeer, CloseSendsResetAndMayRunInsideACallback)
{
    connect();
    ASSERT_EQ(udt_device_send(owner.dev, command(2000), 2000), 0);
    ASSERT_EQ(peer_data(kPeerSeq + 1, 10, 1), 0);
    char buf[10];
    owner.close_in_callback = true;
    // The peer's 10 bytes are already there, so this receive completes at once and its report is
    // queued. The close in the first callback must then also stop the reports queued behind it.
    ASSERT_EQ(udt_device_recv(owner.dev, UDT_RECV_CMD, buf, 10), 0);
    sim.settle();  // the send done and the receive done were both posted; the first closes
    EXPECT_EQ(owner.dev, nullptr);
    EXPECT_EQ(owner.done.size(), 1u);
    EXPECT_EQ(count_type(sim.captured, UDT_RESET_CMD_TYPE), 1u);
    EXPECT_EQ(udt_find_device(local_port, 0, kPeerHash), nullptr);
    sim.advance(1000);
    EXPECT_EQ(owner.done.size(), 1u) << "nothing reaches a closed device's owner";
}

TEST(UdtUtilities, EachDeviceStartsItsSequence64000AboveThePrevious)
{
    udt_sim::Sim sim;
    UDT_DEVICE *a = nullptr;
    UDT_DEVICE *b = nullptr;
    const uint16_t pa = udt_generate_source_port();
    const uint16_t pb = udt_generate_source_port();
    // The cast keeps the difference in 16 bits, so it is 1 even when the port counter wraps from
    // 65535 to 0.
    EXPECT_EQ(static_cast<uint16_t>(pb - pa), 1);
    ASSERT_EQ(udt_device_create(&a, pa, 0, 1, nullptr), 0);
    ASSERT_EQ(udt_device_create(&b, pb, 0, 1, nullptr), 0);
    EXPECT_EQ(udt_device_send_seq(b) - udt_device_send_seq(a), 64000u);
    EXPECT_EQ(udt_add_device(a), 0);
    UDT_DEVICE *same_key = nullptr;
    // A second device with the same key can be created; it is adding it that fails, and the first
    // stays the one found. A device that was not added, like this one and `b`, must still be
    // closed.
    ASSERT_EQ(udt_device_create(&same_key, pa, 0, 1, nullptr), 0);
    EXPECT_EQ(udt_add_device(same_key), UDT_ERR_DEVICE_EXISTS);
    EXPECT_EQ(udt_find_device(pa, 0, 1), a);
    EXPECT_EQ(udt_get_mtu_size(), 1440u);
    udt_device_close(same_key);
    udt_device_close(b);
    udt_device_close(a);
}

// ---- Whole streams through the relay ----------------------------------------------

uint8_t pattern(uint64_t i) { return static_cast<uint8_t>((i * 2654435761u) >> 11); }

// A stream from A to B: A sends commands of `chunk` bytes on every send
// done; B receives in pieces of `piece` bytes and checks every byte.
struct Stream {
    uint64_t total = 0;
    uint32_t chunk = 16 * 1024;
    uint32_t piece = 60 * 1024;
    // Payload bytes handed to the transport, not bytes delivered. The 33-byte head room of each
    // command is not counted.
    uint64_t sent = 0;
    uint64_t received = 0;
    uint64_t bad_bytes = 0;
    bool reading = true;
    // The transport is given a pointer into this buffer, so it must not be resized while a receive
    // is pending. recv_next() is therefore called only when the last receive is finished.
    std::vector<char> buf;
    Owner a;
    Owner b;

    void send_next()
    {
        if (sent >= total)
            return;
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(chunk, total - sent));
        char *cmd = command(33 + n);
        // The byte depends on its position in the whole stream, so data that is lost, repeated or
        // put in the wrong place is found as bad bytes on the other side.
        for (uint32_t i = 0; i < n; ++i)
            cmd[33 + i] = static_cast<char>(pattern(sent + i));
        ASSERT_EQ(udt_device_send(a.dev, cmd, 33 + n), 0);
        sent += n;
    }
    void recv_next()
    {
        // When reading is off the chain of receives ends here, and no completion will start it
        // again. A test that turns reading back on has to call this once itself.
        if (received >= total || !reading)
            return;
        // The last piece is shortened so that it can be filled. For 16 MiB, 273 pieces of 61440
        // bytes leave 4096; asking for a full piece would wait for bytes that are not sent.
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(piece, total - received));
        buf.resize(n);
        ASSERT_EQ(udt_device_recv(b.dev, UDT_RECV_DATA, buf.data(), n), 0);
    }
    void take(uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i)
            bad_bytes += static_cast<uint8_t>(buf[i]) != pattern(received + i) ? 1 : 0;
        received += n;
    }
};

// The accept function gets no context argument, so it finds its stream here. Only one RelayRun can
// therefore exist at a time.
Stream *g_stream = nullptr;

// Builds B's device when A's syn arrives. The ports are the mirror of the syn: its target port is
// the local one here and its source port the remote one. If adding or connecting fails, the device
// is closed here, because nobody else knows of it yet.
int32_t accept_into_stream(const UDT_SYN_CMD *syn, uint32_t ip, uint16_t port)
{
    UDT_DEVICE *d = nullptr;
    int32_t rc = udt_device_create(&d, syn->target_port, syn->source_port, syn->peerid_hash, &g_stream->b);
    if (rc != 0)
        return rc;
    if ((rc = udt_add_device(d)) != 0 || (rc = udt_passive_connect(d, syn, ip, port)) != 0) {
        udt_device_close(d);
        return rc;
    }
    // recv_next() uses this pointer as soon as B's connect is reported, so it has to be set by
    // then.
    g_stream->b.dev = d;
    return 0;
}

// Two endpoints on the relay: A connects to B (accepted through the accept
// path) and streams `total` bytes to it.
class RelayRun {
public:
    RelayRun(uint32_t seed, udt_sim::Relay relay) : sim(seed)
    {
        sim.relay = relay;
        g_stream = &stream;
        udt_set_owner_funcs(&kOwnerFuncs);
        udt_set_accept_func(accept_into_stream);
        sim.add_endpoint(kIp, kPortA);
        sim.add_endpoint(kIp, kPortB);
        // A's chain: the connect starts the first command and each send done starts the next. A
        // failed result breaks the chain, which a test sees as finish() returning false.
        stream.a.on_done = [this](Owner *, int kind, int32_t result, uint32_t) {
            if ((kind == -1 || kind == 3) && result == 0)
                stream.send_next();
        };
        // The bytes are checked before the next receive is started, as that resizes and hands out
        // the same buffer.
        stream.b.on_done = [this](Owner *, int kind, int32_t result, uint32_t bytes) {
            if (kind == 1 && result == 0)
                stream.take(bytes);
            if ((kind == -1 || kind == 1) && result == 0)
                stream.recv_next();
        };
    }
    ~RelayRun()
    {
        // Closing comes first, while the simulator and the stream still exist, because a close
        // sends a reset through the relay. Only then are the global hooks removed.
        if (stream.a.dev != nullptr)
            udt_device_close(stream.a.dev);
        if (stream.b.dev != nullptr)
            udt_device_close(stream.b.dev);
        udt_set_accept_func(nullptr);
        udt_set_owner_funcs(nullptr);
        g_stream = nullptr;
    }
    // The callbacks hold `this`, and the transport and g_stream hold addresses inside the object,
    // so a copy would leave them pointing at the wrong run.
    RelayRun(const RelayRun &) = delete;
    RelayRun &operator=(const RelayRun &) = delete;

    void start(uint64_t total)
    {
        stream.total = total;
        // Both ends live in one process, so B's packets carry this process's own hash. A's device
        // must be keyed with it to recognise them.
        ASSERT_EQ(udt_device_create(&stream.a.dev, udt_generate_source_port(), 0, udt_local_peerid_hashcode(),
                                    &stream.a),
                  0);
        ASSERT_EQ(udt_add_device(stream.a.dev), 0);
        ASSERT_EQ(udt_device_connect(stream.a.dev, kIp, kPortB), 0);
    }
    // Bounded by virtual time only; how long it takes is for the benchmark.
    bool finish(uint32_t virtual_limit_ms)
    {
        // The limit becomes a point on the virtual clock. The run also ends early, with false,
        // when no event is left that could move the stream on.
        return sim.run_until([this] { return stream.received >= stream.total; }, sim.now + virtual_limit_ms);
    }

    udt_sim::Sim sim;
    Stream stream;
};

TEST(UdtRelay, SixteenMebibytesArriveIntactThroughLossReorderAndDelay)
{
    struct Case {
        double loss;
        uint32_t seed;
    };
    for (const Case c : {Case{0.0, 1}, Case{0.02, 2}, Case{0.10, 3}}) {
        SCOPED_TRACE(testing::Message() << "loss " << c.loss);
        // Made anew for each case, so that the transport is shut down between cases and the fixed
        // seed repeats the same losses and delays.
        RelayRun run(c.seed, udt_sim::Relay{c.loss, 5, 4});  // 5 to 9 ms one way: reorders
        run.start(16ull << 20);
        const uint32_t started = run.sim.now;
        EXPECT_TRUE(run.finish(3600u * 1000u)) << "received " << run.stream.received;
        RecordProperty("virtual_ms_at_loss_" + std::to_string(static_cast<int>(c.loss * 100)),
                       std::to_string(run.sim.now - started));
        EXPECT_EQ(run.stream.received, run.stream.total);
        EXPECT_EQ(run.stream.bad_bytes, 0u);
        EXPECT_EQ(udt_device_state(run.stream.a.dev), UDT_STATE_CONNECTED);
        EXPECT_EQ(udt_device_state(run.stream.b.dev), UDT_STATE_CONNECTED);
        // Guards the test itself: a pass means little if the relay dropped nothing.
        if (c.loss > 0) {
            EXPECT_GT(run.sim.dropped, 0u);
        }
    }
}

TEST(UdtRelay, StreamCrossingTheEndOfTheSequenceSpaceKeepsGoing)
{
    RelayRun run(5, udt_sim::Relay{0.02, 5, 4});
    // Move the sequence base so that the stream's bytes cross 2^32.
    constexpr uint32_t kStart = 0xFFFFFFFFu - (1u << 20);
    while (true) {
        // Each call moves the shared sequence base by one step, so this is the value that the next
        // device will get. The range accepted below is exactly one step wide and lies before the
        // wrap, so the walk cannot jump over it.
        const uint32_t next = udt_get_seq_num() + UDT_SEQ_NUM_STEP;
        if (next >= kStart && next - kStart < UDT_SEQ_NUM_STEP)
            break;
    }
    run.start(4u << 20);
    EXPECT_GE(udt_device_send_seq(run.stream.a.dev), kStart);
    EXPECT_TRUE(run.finish(3600u * 1000u)) << "received " << run.stream.received;
    EXPECT_EQ(run.stream.bad_bytes, 0u);
    // The stream starts about 1 MiB before 2^32 and is 4 MiB long, so it ends near 3 MiB. Without
    // the wrap the number would be far above this bound.
    EXPECT_LT(udt_device_send_seq(run.stream.a.dev), 4u << 20) << "the sequence wrapped";
}

TEST(UdtRelay, LostSetUpAcknowledgementIsRecoveredFromTheRepeatedAnswer)
{
    // Declared first: the run's teardown still passes datagrams through the
    // filter.
    bool dropped_one = false;
    RelayRun run(6, udt_sim::Relay{0.0, 5, 0});
    // The relay has no loss of its own, so this filter makes the only one: the first
    // acknowledgement towards B, which is A's reply to the answer. Later ones pass, so a repeated
    // answer can be acknowledged.
    run.sim.drop_filter = [&](const udt_sim::Datagram &d) {
        if (!dropped_one && d.type() == UDT_ACK_CMD_TYPE && d.to_port == kPortB) {
            dropped_one = true;
            return true;
        }
        return false;
    };
    run.start(100000);
    EXPECT_TRUE(run.finish(600u * 1000u)) << "received " << run.stream.received;
    EXPECT_TRUE(dropped_one);
    EXPECT_EQ(run.stream.bad_bytes, 0u);
}

TEST(UdtRelay, SenderResumesWhenASlowReaderFreesAFullWindow)
{
    RelayRun run(8, udt_sim::Relay{0.0, 5, 0});
    // Set before the start, so that B's connect leaves no receive pending and its data piles up
    // unread. The 2 MiB are far more than the window of 327680 bytes.
    run.stream.reading = false;
    run.start(2u << 20);
    run.sim.advance(20000);
    EXPECT_LT(run.stream.sent, 2u << 20) << "the full receive window holds the sender back";
    EXPECT_EQ(run.stream.received, 0u);
    run.stream.reading = true;
    // No receive is pending, so no completion would start the reading. This call restarts the
    // chain, and each receive frees window for the sender.
    run.stream.recv_next();
    EXPECT_TRUE(run.finish(600u * 1000u)) << "received " << run.stream.received;
    EXPECT_EQ(run.stream.bad_bytes, 0u);
}

// ---- On the asynchronous frame ------------------------------------------------------

std::mutex g_frame_sent_lock;
// Filled by sends made on the frame and counted by the test body, hence the lock above.
std::vector<udt_sim::Datagram> g_frame_sent;

// Keeps each packet and delivers nothing, so the peer's answers have to be made by hand. The bytes
// are copied before done() is called, since the buffer belongs to the transport again from then
// on. The lock is released first, so that the transport's callback does not run under it.
int32_t capture_sendto(void *, const char *buffer, uint32_t len, uint32_t ip, uint16_t port, UDT_SEND_DONE_FN done,
                       void *token)
{
    udt_sim::Datagram d;
    d.to_ip = ip;
    d.to_port = port;
    d.bytes.assign(buffer, buffer + len);
    {
        std::lock_guard guard(g_frame_sent_lock);
        g_frame_sent.push_back(std::move(d));
    }
    done(token);
    return 0;
}

size_t frame_sent_of_type(uint8_t type)
{
    std::lock_guard guard(g_frame_sent_lock);
    return count_type(g_frame_sent, type);
}

// The default surroundings: the frame's clock, timers and immediate messages.
class UdtOnFrame : public frame_test::FrameFixture {
protected:
    void SetUp() override
    {
        FrameFixture::SetUp();
        g_frame_sent.clear();
        // Only the send function is replaced, and this is done before the transport starts, so
        // that even its first packet goes to the capture.
        ASSERT_TRUE(frame_test::on_frame([] {
            UDT_IO io = udt_default_io();
            io.sendto = capture_sendto;
            udt_set_io(&io);
            init_udt_modular();
            udt_set_owner_funcs(&kOwnerFuncs);
        }));
    }
    void TearDown() override
    {
        // The transport is shut down on the frame before its surroundings are put back. The pass
        // after it lets messages that are still queued run while the frame exists.
        frame_test::on_frame([] {
            uninit_udt_modular();
            UDT_IO io = udt_default_io();
            udt_set_io(&io);
            udt_set_owner_funcs(nullptr);
        });
        frame_test::sync_frame();
        FrameFixture::TearDown();
    }
};

TEST_F(UdtOnFrame, SynTimerTickAndCompletionsRunOnTheFrame)
{
    Owner owner;
    uint16_t port = 0;
    // An ASSERT inside the lambda leaves only the lambda. The outer one checks that the frame ran
    // it, which has to be finished before `port` is used below.
    ASSERT_TRUE(frame_test::on_frame([&] {
        port = udt_generate_source_port();
        ASSERT_EQ(udt_device_create(&owner.dev, port, 0, kPeerHash, &owner), 0);
        ASSERT_EQ(udt_add_device(owner.dev), 0);
        ASSERT_EQ(udt_device_connect(owner.dev, kIp, kPortB), 0);
    }));
    EXPECT_EQ(frame_sent_of_type(UDT_SYN_CMD_TYPE), 1u);
    frame_test::advance_clock(UDT_SYN_TIMER_MS + 10);
    ASSERT_TRUE(frame_test::sync_frame());
    ASSERT_TRUE(frame_test::sync_frame());
    EXPECT_EQ(frame_sent_of_type(UDT_SYN_CMD_TYPE), 2u) << "the syn timer resent it";

    ASSERT_TRUE(frame_test::on_frame([&] {
        UDT_SYN_CMD syn{};
        syn.flag = UDT_SYN_FLAG_ANSWER;
        syn.target_port = port;
        syn.peerid_hash = kPeerHash;
        syn.seq_num = kPeerSeq;
        syn.window_size = UDT_INITIAL_RECV_WINDOW;
        // A buffer on the stack will do, because the syn handler does not take buffers over; only
        // the data handler can keep one.
        char b[UDT_SYN_CMD_LEN];
        udt_build_syn_cmd(b, sizeof(b), &syn);
        EXPECT_EQ(udt_handle_syn_cmd(b, sizeof(b), kIp, kPortB), 0);
        EXPECT_EQ(owner.connects, 0) << "reported through an immediate message";
    }));
    ASSERT_TRUE(frame_test::sync_frame());
    EXPECT_EQ(owner.connect_result, 0);
    EXPECT_EQ(frame_sent_of_type(UDT_ACK_CMD_TYPE), 1u);

    frame_test::advance_clock(UDT_KEEPALIVE_MS + 100);
    ASSERT_TRUE(frame_test::sync_frame());
    ASSERT_TRUE(frame_test::sync_frame());
    EXPECT_GE(frame_sent_of_type(UDT_NAT_KEEPALIVE_CMD_TYPE), 1u) << "the 30 ms tick runs on the frame";

    ASSERT_TRUE(frame_test::on_frame([&] {
        // The receive points at a buffer that ends with this lambda, so the device is closed
        // before returning. The empty `done` at the end shows that a close drops a pending receive
        // without a report.
        char buf[4];
        ASSERT_EQ(udt_device_recv(owner.dev, UDT_RECV_CMD, buf, 4), 0);
        EXPECT_EQ(udt_device_close(owner.dev), 0);
    }));
    ASSERT_TRUE(frame_test::sync_frame());
    EXPECT_EQ(frame_sent_of_type(UDT_RESET_CMD_TYPE), 1u);
    EXPECT_TRUE(owner.done.empty());
}

}  // namespace

}  // namespace udt_tests
