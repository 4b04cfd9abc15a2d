/*
 * Keeps one record of device and peer identity for the whole process and answers queries from it.
 * Facts, screen size, peer id and capability byte are worked out when first asked for and then
 * kept, each with a flag telling whether the kept value still holds. Setters replace a value and
 * clear the flags of what is derived from it, so the next query computes it again. Public
 * functions check their arguments, take the lock and then call the helpers in the unnamed
 * namespace, which expect the lock to be held. The peer id depends on the interface lister, and
 * the screen size on the device facts.
 */
#include "common/interface/device_info.h"

#include <strings.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/common/errcode.h"
#include "common/interface/os_socket.h"

namespace {

// Everything the module keeps, under one lock.
struct DeviceState {
    // Not recursive: code that holds it has to use the helpers above the public section, because a
    // public function that locks again would be undefined behaviour.
    std::mutex lock;

    // False makes the next facts_locked call read the system again and overwrite whatever facts
    // holds.
    bool facts_read = false;
    MW_DEVICE_FACTS facts{};

    // Derived from facts, so whatever changes the facts has to clear this flag too.
    bool screen_computed = false;
    int32_t screen_width = 0;
    int32_t screen_height = 0;

    // The whole text, with the suffix already joined on once set_eg_version has run.
    std::string version = MW_BASE_VERSION;
    int32_t partner_id = 0;

    // Holds the fallback text after a failed lookup. peerid_valid then stays false, so the flag
    // and not the text tells whether the id is a real one.
    char peerid[MW_PEERID_LEN + 1] = {};
    bool peerid_valid = false;

    // Computed once: a later change of the local address does not show until mw_reset_device_info
    // clears the flag.
    bool capability_computed = false;
    uint8_t capability = 0;

    // Null stands for mw_get_hw_addresses, chosen at the time of the lookup.
    MW_HW_LISTER lister = nullptr;
};

// A function-local static is built on the first call, and the language makes that safe between
// threads, so the state is ready even for callers that run during static initialisation.
DeviceState &state()
{
    static DeviceState s;
    return s;
}

// Cuts the text to size - 1 characters and terminates it. Going through "%s" keeps a percent sign
// in src from being read as a format.
void device_info_copy_text(char *dst, size_t size, const char *src)
{
    std::snprintf(dst, size, "%s", src);
}

// Physical memory from the MemTotal line of /proc/meminfo (in kB), or from
// the page count when that file cannot be read.
uint64_t read_physical_memory()
{
    if (FILE *f = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        unsigned long long kb = 0;
        bool found = false;
        while (std::fgets(line, sizeof line, f)) {
            // The result is 1 as soon as the number is converted; the blank in the format matches
            // any run of spaces before it. Other lines fail on the label and are passed over.
            if (std::sscanf(line, "MemTotal: %llu kB", &kb) == 1) {
                found = true;
                break;
            }
        }
        std::fclose(f);
        if (found)
            return static_cast<uint64_t>(kb) * 1024;
    }
    // Also reached when the file opens but holds no MemTotal line.
    long pages = sysconf(_SC_PHYS_PAGES);
    long page_size = sysconf(_SC_PAGESIZE);
    // sysconf gives -1 for an unknown value; converted to unsigned that would become a huge size,
    // hence the sign test before the product.
    if (pages > 0 && page_size > 0)
        return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
    // Zero means unknown, and mw_get_hardware_version then picks 1.
    return 0;
}

// Starts from an all-zero record, so a failing uname or gethostname leaves its texts empty and
// terminated rather than stale.
void read_system_facts(MW_DEVICE_FACTS &f)
{
    f = MW_DEVICE_FACTS{};
    struct utsname u {};
    if (uname(&u) == 0) {
        device_info_copy_text(f.os_name, sizeof f.os_name, u.sysname);
        device_info_copy_text(f.os_release, sizeof f.os_release, u.release);
        device_info_copy_text(f.machine, sizeof f.machine, u.machine);
        // The device model is the kind of system it is; its version is the
        // system's release.
        device_info_copy_text(f.model, sizeof f.model, u.sysname);
        device_info_copy_text(f.system_version, sizeof f.system_version, u.release);
    }
    // One byte more than gethostname is told about, and zeroed: a name that fills the buffer may
    // come back without a terminator.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0)
        device_info_copy_text(f.device_name, sizeof f.device_name, host);
    f.physical_memory = read_physical_memory();
    f.frame_width = MW_DEFAULT_FRAME_WIDTH;
    f.frame_height = MW_DEFAULT_FRAME_HEIGHT;
    f.scale = MW_DEFAULT_SCALE;
    f.orientation = MW_ORIENTATION_PORTRAIT;
}

// The kept facts; the caller holds the lock.
const MW_DEVICE_FACTS &facts_locked(DeviceState &s)
{
    // Reads the system at most once until the flag is cleared. Facts given to mw_set_device_facts
    // set the flag as well and so are not overwritten here.
    if (!s.facts_read) {
        read_system_facts(s.facts);
        s.facts_read = true;
    }
    return s.facts;
}

// Tries the exact names first, then the "iPad3" prefix, then the two processor names. An unknown
// machine gives 0.
int32_t hardware_type_of(const char *machine)
{
    struct Entry {
        const char *name;
        int32_t type;
    };
    static constexpr Entry table[] = {
        {"iPhone1,1", 4}, {"iPhone1,2", 7}, {"iPhone2,1", 9}, {"iPhone3,1", 10},
        {"iPod1,1", 5},   {"iPod2,1", 6},   {"iPod3,1", 8},   {"iPod4,1", 11},
        {"iPad1,1", 2},   {"iPhone4,1", 12},
    };
    // The text is empty when uname failed or a caller supplied none.
    if (machine[0] == '\0')
        return 0;
    for (const Entry &e : table)
        if (std::strcmp(machine, e.name) == 0)
            return e.type;
    // Only the first five characters count, so "iPad3,1" and "iPad3,4" both give 3, the type for
    // which mw_get_screen_size forces the scale to 2.
    if (std::strncmp(machine, "iPad3", 5) == 0)
        return 3;
    if (std::strcmp(machine, "i386") == 0 || std::strcmp(machine, "x86_64") == 0)
        return 1;
    return 0;
}

// The caller holds the lock, and the lister runs under it, so a lister must not call back into
// functions here that lock.
int32_t hardware_address_locked(DeviceState &s, uint8_t mac[6])
{
    // Enough for any real machine; a listing cut short at the capacity
    // still offers the interfaces it holds.
    constexpr uint32_t capacity = 64;
    std::vector<MW_HW_ADDR> list(capacity);
    uint32_t count = 0;
    MW_HW_LISTER lister = s.lister ? s.lister : mw_get_hw_addresses;
    const int32_t rc = lister(list.data(), capacity, &count);
    if (rc != SUCCESS && rc != MW_ERR_BUFFER_TOO_SHORT)
        return MW_ERR_NO_HARDWARE_ADDRESS;
    // The count may come back larger than the capacity; the limit keeps the search inside the
    // vector.
    return mw_pick_hardware_address(list.data(), std::min(count, capacity), mac);
}

} // namespace

// ---- Device facts --------------------------------------------------------------

int32_t mw_get_device_facts(MW_DEVICE_FACTS *facts)
{
    if (facts == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    DeviceState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    *facts = facts_locked(s);
    return SUCCESS;
}

// The record is copied, so the caller's may go away afterwards. With null nothing is read here:
// the system is asked when the facts are next needed.
int32_t mw_set_device_facts(const MW_DEVICE_FACTS *facts)
{
    DeviceState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (facts != nullptr) {
        s.facts = *facts;
        // Keep every text terminated whatever the caller left in it.
        s.facts.os_name[sizeof s.facts.os_name - 1] = '\0';
        s.facts.os_release[sizeof s.facts.os_release - 1] = '\0';
        s.facts.machine[sizeof s.facts.machine - 1] = '\0';
        s.facts.model[sizeof s.facts.model - 1] = '\0';
        s.facts.system_version[sizeof s.facts.system_version - 1] = '\0';
        s.facts.device_name[sizeof s.facts.device_name - 1] = '\0';
        s.facts_read = true;
    } else {
        s.facts_read = false;
    }
    // The kept size came from the old facts in both cases.
    s.screen_computed = false;
    return SUCCESS;
}

// ---- Version -------------------------------------------------------------------

int32_t set_eg_version(const char *suffix)
{
    if (suffix == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    std::string text = MW_BASE_VERSION;
    text += '_';
    text.append(suffix, strnlen(suffix, MW_VERSION_SUFFIX_MAX));
    DeviceState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // The text was built before locking, so only the move happens under the lock.
    s.version = std::move(text);
    return SUCCESS;
}

int32_t get_version(char *buffer, int32_t size)
{
    if (buffer == nullptr || size < 0)
        return MW_ERR_INVALID_ARGUMENT;
    DeviceState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Like strncpy: the text and its terminator, at most size bytes.
    const size_t n = std::min<size_t>(s.version.size() + 1, static_cast<size_t>(size));
    std::memcpy(buffer, s.version.c_str(), n);
    return SUCCESS;
}

uint32_t get_product_flag(void)
{
    return MW_PRODUCT_FLAG;
}

uint32_t get_product_id(void)
{
    return MW_PRODUCT_ID;
}

void set_partner_id(int32_t id)
{
    DeviceState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.partner_id = id;
}

// The id 123456 in a buffer of 5 becomes "1234": the cut is not reported.
int32_t get_partner_id(char *buffer, int32_t size)
{
    if (buffer == nullptr || size <= 0)
        return MW_ERR_INVALID_ARGUMENT;
    DeviceState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    std::snprintf(buffer, static_cast<size_t>(size), "%d", s.partner_id);
    return SUCCESS;
}

// ---- Device ----------------------------------------------------------------------

int32_t mw_get_os(char *buffer, int32_t size)
{
    // Refuses with -1, not with the error code the other getters use. A size of 64 does not
    // guarantee the whole text, since model and version may each hold 127 characters; the rest is
    // cut.
    if (buffer == nullptr || size < 64)
        return -1;
    DeviceState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const MW_DEVICE_FACTS &f = facts_locked(s);
    std::snprintf(buffer, static_cast<size_t>(size), "%s_%s", f.model, f.system_version);
    return SUCCESS;
}

int32_t mw_get_device_name(char *buffer, int32_t size)
{
    if (buffer == nullptr || size <= 0)
        return MW_ERR_INVALID_ARGUMENT;
    DeviceState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    device_info_copy_text(buffer, static_cast<size_t>(size), facts_locked(s).device_name);
    return SUCCESS;
}

int32_t mw_get_hardware_version(char *buffer, int32_t size)
{
    if (buffer == nullptr || size <= 0)
        return MW_ERR_INVALID_ARGUMENT;
    DeviceState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const MW_DEVICE_FACTS &f = facts_locked(s);
    // Exactly 300,000,000 bytes still gives 1; 536,870,912 bytes gives 2.
    std::snprintf(buffer, static_cast<size_t>(size), "%s%d", f.model, f.physical_memory > 300000000ULL ? 2 : 1);
    return SUCCESS;
}

int32_t mw_get_screen_size(int32_t *width, int32_t *height)
{
    if (width == nullptr || height == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    DeviceState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // The default frame of 768 by 1004 at scale 1 gives 768 by 1004; with hardware type 3 it gives
    // 1536 by 2008, and in landscape 2008 by 1536.
    if (!s.screen_computed) {
        const MW_DEVICE_FACTS &f = facts_locked(s);
        int32_t w = 0;
        int32_t h = 0;
        if (f.scale > 0.0f) {
            // The third tablet generation reports its pixel density wrongly
            // on some system versions; it is always 2.
            const float scale = hardware_type_of(f.machine) == 3 ? 2.0f : f.scale;
            w = static_cast<int32_t>(f.frame_width * scale);
            h = static_cast<int32_t>(f.frame_height * scale);
            // Unknown, face up and face down are swapped just like the two landscape orientations.
            if (f.orientation != MW_ORIENTATION_PORTRAIT && f.orientation != MW_ORIENTATION_PORTRAIT_UPSIDE_DOWN)
                std::swap(w, h);
        }
        // A result of 0 by 0 is kept as well; only new facts or a reset lead to another
        // computation.
        s.screen_width = w;
        s.screen_height = h;
        s.screen_computed = true;
    }
    *width = s.screen_width;
    *height = s.screen_height;
    return SUCCESS;
}

// Looks at the system's name and release, not at the machine name, so the answer is independent of
// get_ios_hardware_type.
int32_t mw_is_ipad3(void)
{
    DeviceState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const MW_DEVICE_FACTS &f = facts_locked(s);
    return strcasecmp(f.os_name, "Darwin") == 0 && std::strncmp(f.os_release, "10.3", 4) == 0 ? 1 : 0;
}

int32_t get_ios_hardware_type(void)
{
    DeviceState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return hardware_type_of(facts_locked(s).machine);
}

// ---- Peer identity -----------------------------------------------------------------

int32_t get_peerid(char *buffer, int32_t length)
{
    if (buffer == nullptr || length < 1)
        return MW_ERR_INVALID_ARGUMENT;
    DeviceState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    int32_t result = SUCCESS;
    // An id given through set_peerid counts as valid too, and then no interface is looked up.
    if (!s.peerid_valid) {
        uint8_t mac[6];
        if (hardware_address_locked(s, mac) == SUCCESS) {
            // Twelve hex digits and "003V" make the 16 characters: 00:1A:2B:3C:4D:5E becomes
            // "001A2B3C4D5E003V".
            std::snprintf(s.peerid, sizeof s.peerid, "%02X%02X%02X%02X%02X%02X003V", mac[0], mac[1], mac[2],
                          mac[3], mac[4], mac[5]);
            s.peerid_valid = true;
        } else {
            // The flag stays false so that the next call searches again. The caller still receives
            // this text along with the error.
            device_info_copy_text(s.peerid, sizeof s.peerid, MW_PEERID_FALLBACK);
            result = MW_ERR_PEERID_NOT_AVAILABLE;
        }
    }
    std::memcpy(buffer, s.peerid, std::min<size_t>(static_cast<size_t>(length), sizeof s.peerid));
    return result;
}

int32_t set_peerid(const char *text, int32_t length)
{
    if (text == nullptr || length <= 0)
        return MW_ERR_INVALID_ARGUMENT;
    // Reads at most min(length, 16) characters, so the text needs no terminator if length is
    // right.
    const size_t take = strnlen(text, std::min<size_t>(static_cast<size_t>(length), MW_PEERID_LEN));
    // The 16th character is always replaced, so 15 characters make an id;
    // fewer would leave part of it undefined.
    if (take < MW_PEERID_LEN - 1)
        return MW_ERR_INVALID_ARGUMENT;
    DeviceState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Clearing first guarantees the terminator in the 17th byte. "ABCDEFGHIJKLMNO", 15 characters,
    // is kept as "ABCDEFGHIJKLMNOV".
    std::memset(s.peerid, 0, sizeof s.peerid);
    std::memcpy(s.peerid, text, take);
    s.peerid[MW_PEERID_LEN - 1] = 'V';
    s.peerid_valid = true;
    return SUCCESS;
}

uint8_t get_peer_capability(void)
{
    DeviceState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.capability_computed) {
        uint8_t byte = 0;
        // The constant arguments set 0x02, 0x08, 0x20 and 0x40, together 0x6A; a private local
        // address makes it 0x6B. The call is allowed under the lock because set_peer_capability
        // takes none.
        set_peer_capability(&byte, mw_is_in_nat(mw_get_local_ip()), 1, 0, 1, 0, 1, 1);
        s.capability = byte;
        s.capability_computed = true;
    }
    return s.capability;
}

int32_t set_peer_capability(uint8_t *capability, int32_t nated, int32_t bit1, int32_t same_nat, int32_t bit3,
                            int32_t cdn, int32_t bit5, int32_t support_new_udt)
{
    if (capability == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Built from zero, so bit 7 stays clear and the target's old value is lost. With only nated
    // and cdn set the result is 0x11.
    uint8_t byte = 0;
    if (nated)
        byte |= 0x01;
    if (bit1)
        byte |= 0x02;
    if (same_nat)
        byte |= 0x04;
    if (bit3)
        byte |= 0x08;
    if (cdn)
        byte |= 0x10;
    if (bit5)
        byte |= 0x20;
    if (support_new_udt)
        byte |= 0x40;
    *capability = byte;
    return SUCCESS;
}

// The four readers test the masks that set_peer_capability writes, so a bit has to be changed in
// both places.
int32_t is_nated(uint8_t capability)
{
    return (capability & 0x01) != 0 ? 1 : 0;
}

int32_t is_same_nat(uint8_t capability)
{
    return (capability & 0x04) != 0 ? 1 : 0;
}

int32_t is_cdn(uint8_t capability)
{
    return (capability & 0x10) != 0 ? 1 : 0;
}

int32_t is_support_new_udt(uint8_t capability)
{
    return (capability & 0x40) != 0 ? 1 : 0;
}

// ---- Hardware address ------------------------------------------------------------

int32_t mw_pick_hardware_address(const MW_HW_ADDR *list, uint32_t count, uint8_t mac[6])
{
    // A null list is fine with a count of 0 and ends as "no address".
    if (mac == nullptr || (list == nullptr && count != 0))
        return MW_ERR_INVALID_ARGUMENT;
    // A virtual-machine host adapter: the same address on every such host.
    static constexpr uint8_t vm_host_adapter[6] = {0x00, 0x50, 0x56, 0xC0, 0x00, 0x01};
    for (uint32_t i = 0; i < count; ++i) {
        const MW_HW_ADDR &hw = list[i];
        if (strncmp(hw.name, "en1", sizeof hw.name) == 0)
            continue;
        // This also drops interfaces without a hardware address, such as loopback, which report
        // all zeros.
        if (hw.addr[0] == 0 && hw.addr[1] == 0 && hw.addr[2] == 0)
            continue;
        if (std::memcmp(hw.addr, vm_host_adapter, 6) == 0)
            continue;
        // The first acceptable entry wins, so the order of the list decides the peer id. Without a
        // match mac is not written.
        std::memcpy(mac, hw.addr, 6);
        return SUCCESS;
    }
    return MW_ERR_NO_HARDWARE_ADDRESS;
}

void mw_set_hw_lister(MW_HW_LISTER lister)
{
    DeviceState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.lister = lister;
    // This drops an id set through set_peerid as well, not only a computed one.
    s.peerid_valid = false;
}

int32_t mw_get_hardware_address(uint8_t mac[6])
{
    if (mac == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    DeviceState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Nothing is kept here: the lister runs on each call.
    return hardware_address_locked(s, mac);
}

// All values go back under a single lock, so another thread sees either the old state or the fresh
// one, not a mixture.
void mw_reset_device_info(void)
{
    DeviceState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.facts_read = false;
    s.screen_computed = false;
    s.version = MW_BASE_VERSION;
    s.partner_id = 0;
    std::memset(s.peerid, 0, sizeof s.peerid);
    s.peerid_valid = false;
    s.capability_computed = false;
    s.capability = 0;
    s.lister = nullptr;
}
