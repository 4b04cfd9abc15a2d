// Feeds arbitrary datagrams to the reliable-UDP packet readers, checks that
// whatever a reader accepts is written back to the same bytes, then hands the
// datagram (its connection key patched to hit a live device) to the packet
// handlers of a connected device, whose state must stay sound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/interface/os_mem.h"
#include "download_engine/p2p_transfer_layer/udt_cmd.h"
#include "download_engine/p2p_transfer_layer/udt_device.h"
#include "fuzz_check.h"

namespace {

// Each input first goes through the readers and builders, then through the handler its type byte
// selects. The device is built once over a fake clock, sender and timers and lives on between
// inputs, so earlier datagrams can shape what a later one meets. The packet buffer comes from the
// heap because the data handler may take it over.
constexpr uint32_t kPeerHash = 0x5EED;
constexpr uint32_t kIp = 0x0100007F;
constexpr uint16_t kPort = 3027;
constexpr uint16_t kLocalPort = 1;

uint32_t g_now = 1000000;
int32_t g_timer_id = 0;

uint32_t now(void *) { return g_now; }
int32_t sendto(void *, const char *, uint32_t, uint32_t, uint16_t, UDT_SEND_DONE_FN done, void *token)
{
    // Completes the send before returning, so the sender gets its token back inside its own call
    // and no send stays pending.
    done(token);
    return 0;
}
void free_buffer(void *, char *buffer) { mw_free(buffer); }
// Timers never fire here: the handlers alone are under test.
int32_t start(void *, uint32_t, int16_t, UDT_TIMER_FN, void *, int32_t *id)
{
    *id = ++g_timer_id;
    return 0;
}
void cancel(void *, int32_t) {}

UDT_DEVICE *connected_device()
{
    static UDT_DEVICE *device = [] {
        UDT_IO io{nullptr, now, sendto, free_buffer, start, cancel};
        udt_set_io(&io);
        init_udt_modular();
        UDT_DEVICE *d = nullptr;
        udt_device_create(&d, kLocalPort, 0, kPeerHash, nullptr);
        udt_add_device(d);
        udt_device_connect(d, kIp, kPort);
        UDT_SYN_CMD syn{};
        // Plays the peer's answer to the connect just made; its port and hash repeat those the
        // device was created with.
        syn.flag = UDT_SYN_FLAG_ANSWER;
        syn.target_port = kLocalPort;
        syn.peerid_hash = kPeerHash;
        syn.seq_num = 100;
        syn.window_size = UDT_INITIAL_RECV_WINDOW;
        char b[UDT_SYN_CMD_LEN];
        udt_build_syn_cmd(b, sizeof(b), &syn);
        udt_handle_syn_cmd(b, sizeof(b), kIp, kPort);
        return d;
    }();
    return device;
}

void round_trip(const uint8_t *data, size_t size)
{
    const auto *in = reinterpret_cast<const char *>(data);
    const auto len = static_cast<uint32_t>(size);
    std::vector<char> out(size + 64);
    UDT_SYN_CMD syn{};
    if (udt_extract_syn_cmd(in, len, &syn) == 0)
        check(syn.type == UDT_SYN_CMD_TYPE && udt_build_syn_cmd(out.data(), UDT_SYN_CMD_LEN, &syn) == 0);
    UDT_RESET_CMD reset{};
    if (udt_extract_reset_cmd(in, len, &reset) == 0) {
        check(udt_build_reset_cmd(out.data(), UDT_RESET_CMD_LEN, &reset) == 0);
        // The first four bytes are left out of the comparison, here and for the ACK and data
        // heads, so a rebuilt head may differ there.
        check(std::memcmp(out.data() + 4, in + 4, UDT_RESET_CMD_LEN - 4) == 0);
    }
    UDT_ACK_CMD ack{};
    if (udt_extract_ack_cmd(in, len, &ack) == 0) {
        uint32_t written = 0;
        check(ack.bit_count <= UDT_ACK_MAX_BITS);
        check(udt_build_ack_cmd(out.data(), static_cast<uint32_t>(out.size()), &ack, &written) == 0);
        check(written == len && std::memcmp(out.data() + 4, in + 4, len - 4) == 0);
    }
    UDT_DATA_CMD cmd{};
    if (udt_extract_data_cmd(in, len, &cmd) == 0) {
        check(cmd.data_len == len - UDT_DATA_HEAD_LEN);
        // The payload is not copied: it points into the input just past the head.
        check(cmd.data_len == 0 || cmd.data == in + UDT_DATA_HEAD_LEN);
        check(udt_build_data_head(out.data(), UDT_DATA_HEAD_LEN, &cmd) == 0);
        check(std::memcmp(out.data() + 4, in + 4, UDT_DATA_HEAD_LEN - 4) == 0);
    }
}

void put_key(char *at)
{
    at[0] = 0;
    at[1] = 0;
    at[2] = static_cast<char>(kLocalPort);
    at[3] = 0;
    // The hash 0x5EED in little-endian order; with the four bytes before it the key takes eight,
    // hence the callers' minimum sizes of 17 for offset 9 and 13 for offset 5.
    std::memcpy(at + 4, "\xED\x5E\x00\x00", 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    round_trip(data, size);

    UDT_DEVICE *d = connected_device();
    if (size < 5)
        return 0;
    void *block = nullptr;
    if (mw_malloc(static_cast<uint32_t>(size), &block) != 0 || block == nullptr)
        return 0;
    char *buffer = static_cast<char *>(block);
    std::memcpy(buffer, data, size);
    const auto len = static_cast<uint32_t>(size);
    // A SYN of 13 to 16 bytes fails the first size test and is patched at offset 5 like the other
    // types; below 13 bytes nothing is patched.
    const uint8_t type = data[4];
    // Aim the packet at the live connection.
    if (type == UDT_SYN_CMD_TYPE && size >= 17)
        put_key(buffer + 9);
    else if (size >= 13)
        put_key(buffer + 5);
    bool kept = false;
    switch (type) {
    case UDT_SYN_CMD_TYPE: udt_handle_syn_cmd(buffer, len, kIp, kPort); break;
    case UDT_RESET_CMD_TYPE: break;  // would end the connection for every later input
    case UDT_NAT_KEEPALIVE_CMD_TYPE: udt_handle_nat_keepalive_cmd(buffer, len, kIp, kPort); break;
    case UDT_ACK_CMD_TYPE: udt_handle_ack_cmd(buffer, len, kIp, kPort); break;
    case UDT_DATA_CMD_TYPE: udt_handle_data_cmd(buffer, len, kIp, kPort, &kept); break;
    default: break;
    }
    // Only the data handler can set kept; the buffer then belongs to the device side, and freeing
    // it here as well would leave that side with a dangling pointer.
    if (!kept)
        mw_free(buffer);
    check(udt_device_state(d) == UDT_STATE_CONNECTED);
    // Time moves on only for inputs that get this far: 1,000,000 becomes 1,000,007 after the
    // first.
    g_now += 7;
    return 0;
}
