// The identity the download engine presents to servers and peers: the engine
// version text, product flag and id, partner id, the device's system text,
// name, hardware version and screen size, the 16-character peer id and the
// capability byte that describes a peer's network situation.
//
// Device facts are read once from the system (uname, gethostname,
// /proc/meminfo; the screen has the tablet's defaults) and kept; a caller may
// replace them with mw_set_device_facts. All state is guarded by one lock, so
// every function may be called from any thread.
#pragma once

#include <cstdint>

// Error codes of this module.
constexpr int32_t MW_ERR_NO_HARDWARE_ADDRESS = 1724;  // no usable network interface address
constexpr int32_t MW_ERR_PEERID_NOT_AVAILABLE = 1925; // peer id still the fallback one

// Engine version.
constexpr const char *MW_BASE_VERSION = "1.9.1.6";
constexpr uint32_t MW_VERSION_SUFFIX_MAX = 63;

constexpr uint32_t MW_PRODUCT_FLAG = 0x10000000;
constexpr uint32_t MW_PRODUCT_ID = 339967;

// Peer id: 16 characters; the kept text has a terminating zero (17 bytes).
constexpr uint32_t MW_PEERID_LEN = 16;
constexpr const char *MW_PEERID_FALLBACK = "XXXXXXXXXXXX003V";

// Capability bytes: this peer's own byte before the NAT bit, and the byte
// given to CDN peer resources.
constexpr uint8_t MW_OWN_CAPABILITY = 0x6A;
constexpr uint8_t MW_CDN_CAPABILITY = 0x1A;

// Device orientations as the platform reports them.
constexpr int32_t MW_ORIENTATION_UNKNOWN = 0;
constexpr int32_t MW_ORIENTATION_PORTRAIT = 1;
constexpr int32_t MW_ORIENTATION_PORTRAIT_UPSIDE_DOWN = 2;
constexpr int32_t MW_ORIENTATION_LANDSCAPE_LEFT = 3;
constexpr int32_t MW_ORIENTATION_LANDSCAPE_RIGHT = 4;
constexpr int32_t MW_ORIENTATION_FACE_UP = 5;
constexpr int32_t MW_ORIENTATION_FACE_DOWN = 6;

constexpr uint32_t MW_DEVICE_TEXT_LEN = 128;

// The facts the device reports. Texts are zero-terminated.
struct MW_DEVICE_FACTS {
    char os_name[MW_DEVICE_TEXT_LEN];        // operating system's name (uname sysname)
    char os_release[MW_DEVICE_TEXT_LEN];     // operating system's release (uname release)
    char machine[MW_DEVICE_TEXT_LEN];        // machine name (uname machine), for the hardware type
    char model[MW_DEVICE_TEXT_LEN];          // device model
    char system_version[MW_DEVICE_TEXT_LEN]; // system version
    char device_name[256];                   // the name the user gave the device (host name)
    uint64_t physical_memory;                // bytes
    float frame_width;                       // main screen's application frame, in points
    float frame_height;
    float scale;                             // points to pixels; 0 when the screen reports none
    int32_t orientation;                     // MW_ORIENTATION_*
};

// Default screen: the tablet's portrait application frame below the 20-point
// status bar, at scale 1.
constexpr float MW_DEFAULT_FRAME_WIDTH = 768.0f;
constexpr float MW_DEFAULT_FRAME_HEIGHT = 1004.0f;
constexpr float MW_DEFAULT_SCALE = 1.0f;

// ---- Device facts ------------------------------------------------------------
// Copies the kept facts (read from the system on first use).
int32_t mw_get_device_facts(MW_DEVICE_FACTS *facts);
// Replaces the kept facts; null reads them from the system again. The kept
// screen size is forgotten so that the next mw_get_screen_size recomputes it.
int32_t mw_set_device_facts(const MW_DEVICE_FACTS *facts);

// ---- Version -----------------------------------------------------------------
// The version text becomes "<base>_<suffix>"; a suffix longer than 63
// characters is cut to 63. Null suffix: 1624.
int32_t set_eg_version(const char *suffix);
// Copies the version text, at most size bytes; the terminator is written when
// it fits (a size larger than the text's length).
int32_t get_version(char *buffer, int32_t size);
uint32_t get_product_flag(void);
uint32_t get_product_id(void);
void set_partner_id(int32_t id);
// The partner id as decimal text, at most size - 1 characters, terminated.
int32_t get_partner_id(char *buffer, int32_t size);

// ---- Device --------------------------------------------------------------------
// "<model>_<system version>"; -1 when the buffer is null or smaller than 64.
int32_t mw_get_os(char *buffer, int32_t size);
// The device name, at most size - 1 characters, terminated.
int32_t mw_get_device_name(char *buffer, int32_t size);
// "<model><n>", n being 2 when the physical memory exceeds 300,000,000 bytes,
// else 1; at most size - 1 characters, terminated.
int32_t mw_get_hardware_version(char *buffer, int32_t size);
// Application frame times scale (2 for hardware type 3), truncated; width and
// height swapped outside the two portrait orientations; 0 and 0 when the
// screen reports no scale. Computed on the first call and kept.
int32_t mw_get_screen_size(int32_t *width, int32_t *height);
// 1 when the system's name is "Darwin" (any case) and its release starts
// with "10.3", else 0.
int32_t mw_is_ipad3(void);
// Hardware type from the machine name (4 "iPhone1,1", ..., 3 "iPad3*",
// 1 "i386"/"x86_64", 0 anything else).
int32_t get_ios_hardware_type(void);

// ---- Peer identity -------------------------------------------------------------
// Copies min(length, 17) bytes of the peer id (16 characters and the
// terminator): a length of 16 gives the 16 characters without terminator.
// The first successful call computes the id from the hardware address; while
// none is found the id is "XXXXXXXXXXXX003V", the result 1925, and the next
// call tries again. 1624 for a null buffer or a length below 1.
int32_t get_peerid(char *buffer, int32_t length);
// Takes the first min(length, 16) characters of text (stopping early at a
// terminating zero), makes the 16th a 'V' and marks the id valid. Fewer than
// 15 characters (the 16th is replaced anyway) are refused with 1624 and the
// kept id is unchanged.
int32_t set_peerid(const char *text, int32_t length);

// This peer's capability byte: 0x6A, plus bit 0 when the local address is
// private. Computed on the first call and kept.
uint8_t get_peer_capability(void);
// Packs the flags: each non-zero argument sets its bit (0 to 6 in order).
int32_t set_peer_capability(uint8_t *capability, int32_t is_nated, int32_t bit1, int32_t is_same_nat,
                            int32_t bit3, int32_t is_cdn, int32_t bit5, int32_t support_new_udt);
int32_t is_nated(uint8_t capability);
int32_t is_same_nat(uint8_t capability);
int32_t is_cdn(uint8_t capability);
int32_t is_support_new_udt(uint8_t capability);

// ---- Hardware address ----------------------------------------------------------
struct MW_HW_ADDR; // common/interface/os_socket.h

// Picks the hardware address the peer id is built from: the first entry
// whose interface is not "en1", whose address does not start with three zero
// bytes and is not 00:50:56:C0:00:01. 1724 when none.
int32_t mw_pick_hardware_address(const MW_HW_ADDR *list, uint32_t count, uint8_t mac[6]);

// Source of the interfaces' hardware addresses, in the form of
// mw_get_hw_addresses (the default).
using MW_HW_LISTER = int32_t (*)(MW_HW_ADDR *list, uint32_t capacity, uint32_t *count);
// Replaces the source (null: the system's), and forgets the kept peer id so
// the next get_peerid reads the new source.
void mw_set_hw_lister(MW_HW_LISTER lister);
// The hardware address from the current source, or 1724.
int32_t mw_get_hardware_address(uint8_t mac[6]);

// Forgets every kept value (facts, screen size, peer id, capability byte,
// version suffix, partner id) and restores the system's interface source.
void mw_reset_device_info(void);
