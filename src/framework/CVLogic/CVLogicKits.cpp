/*
 * Collects process-wide helpers for paths, sizes, threads, sockets, device identity and small text
 * work. The singleton owns the path texts: init_resource_path builds them and creates the folders,
 * the path getters lend out the raw pointers, and a second init or an uninit frees them, so a
 * borrowed pointer must not be kept across either. Device identity runs in a chain, from the
 * interface list through the address picked to the peer id, with two cached texts under one mutex.
 * The remaining functions keep no state here.
 */
#include "framework/CVLogic/CVLogicKits.h"

#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/common/url.h"
#include "common/interface/device_info.h"
#include "common/interface/os_fs.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "platform/foundation/environment.h"

namespace {
// A zero-filled block of the text's length plus one; nullptr when allocation fails.
char *copyText(const std::string &s) {
    char *p = static_cast<char *>(std::calloc(s.size() + 1, 1));
    if (p) std::memcpy(p, s.data(), s.size());
    return p;
}
void freeText(char *&p) {
    std::free(p);
    p = nullptr;
}
} // namespace

CCVLogicKits *CCVLogicKits::getOBJ() {
    static CCVLogicKits *kits = new CCVLogicKits; // lives for the whole process
    return kits;
}

CCVLogicKits::~CCVLogicKits() { uninit_resource_path(); }

int32_t CCVLogicKits::init_resource_path() {
    const std::string bundle = platform::Bundle::main().resourcePath();
    const platform::ScreenFacts s = platform::Device::current().screen();
    // Both orientations are tested, as width and height may be reported either way round. A
    // hardware type of 3 selects the retina folder whatever the screen size.
    const bool retina = get_ios_hardware_type() == 3 || (s.width == 2048 && s.height == 1536) ||
                        (s.width == 1536 && s.height == 2048);
    const bool r640 = (s.width == 960 && s.height == 640) || (s.width == 640 && s.height == 960);
    std::string res = bundle + (retina ? "/Resource/retina/" : r640 ? "/Resource/640/" : "/Resource/");

    uninit_resource_path();
    if (!(resourcePath = copyText(res))) return -1;
    const std::string docs = platform::AppFolders::documents();
    if (!(documentPath = copyText(docs))) return -1;
    const std::string home = docs + "/.config/";
    if (!(homePath = copyText(home))) return -1;
    if (mw_dir_exist(homePath) != 1) {
        // The documents folder may not exist yet on a fresh root.
        mw_mkdir(documentPath);
        mw_mkdir(homePath);
    }
    const std::string tmp = platform::AppFolders::library() + "/Caches/tmp/";
    if (!(temporaryPath = copyText(tmp))) return -1;
    if (mw_dir_exist(temporaryPath) != 1) {
        mw_mkdir(platform::AppFolders::library().c_str());
        mw_mkdir(platform::AppFolders::caches().c_str());
        mw_mkdir(temporaryPath);
    }
    if (!(fontCachePath = copyText("/System/Library/Fonts/Cache/"))) return -1;
    if (!(osVersion = copyText(platform::Device::current().systemVersion()))) return -1;
    // Null marks the .config folder, which therefore has to be created before this step. The
    // result is ignored, so a file system without such attributes does not stop the setup.
    addSkipBackupAttributeToItemAtURL(nullptr);
    if (!(boaResourcePath = copyText(bundle + "/Resource/"))) return -1;
    return 0;
}

int32_t CCVLogicKits::uninit_resource_path() {
    freeText(resourcePath);
    freeText(homePath);
    freeText(fontCachePath);
    freeText(temporaryPath);
    freeText(osVersion);
    freeText(boaResourcePath);
    freeText(documentPath);
    return 0;
}

bool CCVLogicKits::addSkipBackupAttributeToItemAtURL(const char *path) {
    const std::string p = path ? path : platform::AppFolders::documents() + "/.config";
    const char one = 1;
    // Linux has no device backup; the mark is kept as an extended attribute
    // so that a backup tool can honour it.
    const bool old = platform::Device::current().systemVersion() == "5.0.1";
    const char *attr = old ? "user.com.apple.MobileBackup" : "user.NSURLIsExcludedFromBackupKey";
    if (setxattr(p.c_str(), attr, &one, 1, 0) == 0) return true;
    if (!old) {
        const size_t slash = p.find_last_of('/');
        std::fprintf(stderr, "Error excluding %s from backup %s\n",
                     slash == std::string::npos ? p.c_str() : p.c_str() + slash + 1, std::strerror(errno));
    }
    return false;
}

int32_t cv_init_resource_path() { return CCVLogicKits::getOBJ()->init_resource_path(); }
int32_t cv_uninit_resource_path() { return CCVLogicKits::getOBJ()->uninit_resource_path(); }
const char *cv_get_resource_path() { return CCVLogicKits::getOBJ()->resourcePath; }
const char *cv_get_home_path() { return CCVLogicKits::getOBJ()->homePath; }
const char *cv_get_temporary_path() { return CCVLogicKits::getOBJ()->temporaryPath; }
const char *cv_get_os_version() { return CCVLogicKits::getOBJ()->osVersion; }
const char *cv_get_boa_resource_path() { return CCVLogicKits::getOBJ()->boaResourcePath; }
const char *cv_get_document_path() { return CCVLogicKits::getOBJ()->documentPath; }

bool cv_getFileSize(const char *path, uint64_t &size) {
    if (!path) return false;
    struct stat st;
    // size is left untouched on failure, so callers must test the result before reading it.
    if (stat(path, &st) != 0) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool cv_getFileSize1(const char *path, uint64_t &size) { return cv_getFileSize(path, size); }

uint64_t cv_getDirSize(const char *dir) {
    if (!dir || mw_dir_exist(dir) != 1) return 0;
    DIR *d = opendir(dir);
    if (!d) return 0;
    uint64_t total = 0;
    std::string base = dir;
    if (!base.empty() && base.back() != '/') base += '/';
    while (dirent *e = readdir(d)) {
        // Skipping these two entries keeps the recursion from re-entering the same folder or
        // climbing to its parent.
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        const std::string full = base + e->d_name;
        struct stat st;
        // lstat does not follow links, so a link to a folder is not descended into and cannot
        // cause a loop; it is counted below through stat, with its target's size.
        if (lstat(full.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // The test covers the whole path, not just the entry: under /data/v1.2 direct files
            // count, but no subfolder does.
            if (full.find('.') != std::string::npos) continue; // a dot anywhere in the path skips it
            total += cv_getDirSize(full.c_str());
        } else {
            uint64_t size;
            if (cv_getFileSize1(full.c_str(), size)) total += size;
        }
    }
    closedir(d);
    return total;
}

std::string cv_str_utf_encode(const char *text, int32_t n) {
    if (!text || n <= 0) return std::string();
    // n is the capacity of the work buffer, not the length of text; the result is later cut at the
    // first zero byte.
    std::string buf(static_cast<size_t>(n), '\0');
    if (url_object_encode(text, buf.data(), static_cast<uint32_t>(n)) < 0) return std::string();
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

namespace {
// The platform reads these sizes as single-precision floats: 24 significant bits.
uint64_t diskSpace(bool total) {
    struct statvfs st;
    const std::string docs = platform::AppFolders::documents();
    if (statvfs(docs.c_str(), &st) != 0) return 0;
    const double bytes = static_cast<double>(total ? st.f_blocks : st.f_bavail) * static_cast<double>(st.f_frsize);
    // Going through float rounds the size: 16777217 bytes become 16777216.
    return static_cast<uint64_t>(static_cast<float>(bytes));
}
} // namespace

uint64_t cv_getTotalDiskSpace() { return diskSpace(true); }
uint64_t cv_getFreeDiskSpace() { return diskSpace(false); }

namespace {
// Adapts a void function to the signature pthread_create wants. It lives on the heap because
// cv_create_thread may return before the new thread reads it.
struct ThreadStart {
    void (*fn)(void *);
    void *arg;
};
void *threadEntry(void *p) {
    ThreadStart s = *static_cast<ThreadStart *>(p);
    delete static_cast<ThreadStart *>(p);
    s.fn(s.arg);
    return nullptr;
}
} // namespace

int32_t cv_create_thread(void (*start)(void *), uint32_t stackSize, void *arg, pthread_t *handle) {
    if (!start) return EINVAL;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
    // A stackSize of 0 means 65536 bytes. A size the system rejects gives its error code, and no
    // thread is made.
    int r = pthread_attr_setstacksize(&attr, stackSize ? stackSize : 0x10000);
    if (r == 0) {
        auto *s = new ThreadStart{start, arg};
        pthread_t t;
        r = pthread_create(&t, &attr, threadEntry, s);
        // After success threadEntry owns s; only a failed start leaves it to be deleted here. The
        // thread may already be running before handle is written.
        if (r != 0) delete s;
        else if (handle) *handle = t;
    }
    pthread_attr_destroy(&attr);
    return r;
}

const char *CV_STD_SAVE_CHAR(const char *s) { return s ? s : ""; }

void cv_check_and_fix_path(char *path, size_t capacity) {
    if (!path) return;
    const size_t len = strnlen(path, capacity);
    if (len > 0 && path[len - 1] == '/') return;
    // With capacity 5, "abc" becomes "abc/" (3 + 2 = 5), while "abcd" would need 6 and stays
    // unchanged.
    if (len + 2 > capacity) return; // no room for the slash and the terminator
    path[len] = '/';
    path[len + 1] = '\0';
}

const char *cv_get_file_name_from_path(const char *path) {
    if (!path) return "";
    const char *slash = std::strrchr(path, '/');
    // Points into path, so it lives no longer than path does; a trailing slash gives an empty
    // name.
    return slash ? slash + 1 : path;
}

bool cv_is_valid_ip_addr(const char *text) { return text && CVCommonKits::isIpValid(text); }

int32_t cv_create_socket(int family, int type, int protocol, uint32_t &fd) {
    int s = socket(family, type, protocol);
    if (s < 0) return errno;
    // Descriptor 0 is not handed out. The second socket is opened while 0 is still taken, so the
    // system must pick another number, and errno is saved before close can change it.
    if (s == 0) {
        int again = socket(family, type, protocol);
        int err = errno;
        close(0);
        if (again < 0) return err;
        if (again == 0) return 1734;
        s = again;
    }
    int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) {
        int err = errno;
        close(s);
        fd = static_cast<uint32_t>(-1);
        return err;
    }
    fd = static_cast<uint32_t>(s);
    return 0;
}

int32_t cv_close_socket(uint32_t fd) {
    int r;
    do {
        r = close(static_cast<int>(fd));
    } while (r < 0 && errno == EINTR);
    return r;
}

std::string cv_pick_mac_address(const std::vector<CVLinkAddress> &candidates) {
    static const uint8_t kVirtual[6] = {0x00, 0x50, 0x56, 0xC0, 0x00, 0x01};
    // The first acceptable candidate wins, so list order matters. The result is six raw bytes,
    // possibly with zeros among them, not printable text.
    for (const CVLinkAddress &c : candidates) {
        if (c.loopback) continue;
        if (c.bytes[0] == 0 && c.bytes[1] == 0 && c.bytes[2] == 0) continue;
        if (std::memcmp(c.bytes, kVirtual, 6) == 0) continue;
        return std::string(reinterpret_cast<const char *>(c.bytes), 6);
    }
    return std::string();
}

std::string cv_peerid_from_mac(const std::string &mac) {
    std::string id;
    if (mac.size() != 6) {
        id = "XXXXXXXXXXXX";
    } else {
        char hex[12];
        // Exactly 12 digits fill hex without a terminator, hence the assign with a length. Bytes
        // 00 1A 2B 3C 4D 5E give "001A2B3C4D5E003V", 16 characters.
        cv_str2hex(reinterpret_cast<const uint8_t *>(mac.data()), 6, hex, sizeof hex);
        id.assign(hex, sizeof hex);
    }
    return id + "003V";
}

namespace {
std::mutex g_idMutex;
std::string g_mac, g_peerid;
} // namespace

std::string cv_get_mac_address() {
    std::lock_guard<std::mutex> lock(g_idMutex);
    // Only a found address is cached; an empty result leads to a new search on the next call.
    if (!g_mac.empty()) return g_mac;
    // Linux lists link-level addresses as packet-family entries of getifaddrs.
    std::vector<CVLinkAddress> found;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs *a = list; a; a = a->ifa_next) {
            if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET) continue;
            auto *ll = reinterpret_cast<const sockaddr_ll *>(a->ifa_addr);
            if (ll->sll_halen != 6) continue;
            CVLinkAddress c;
            c.interfaceName = a->ifa_name ? a->ifa_name : "";
            c.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
            std::memcpy(c.bytes, ll->sll_addr, 6);
            found.push_back(c);
        }
        freeifaddrs(list);
    }
    g_mac = cv_pick_mac_address(found);
    return g_mac;
}

std::string cv_get_peerid() {
    {
        // The lock is released before cv_get_mac_address, which takes the same non-recursive
        // mutex; holding it across that call would deadlock.
        std::lock_guard<std::mutex> lock(g_idMutex);
        if (!g_peerid.empty()) return g_peerid;
    }
    const std::string id = cv_peerid_from_mac(cv_get_mac_address());
    std::lock_guard<std::mutex> lock(g_idMutex);
    // Another thread may have stored an id meanwhile; the first one stays, so callers see the same
    // text.
    if (g_peerid.empty()) g_peerid = id;
    return g_peerid;
}

void cv_get_app_version(std::string &out) {
    out = platform::Bundle::main().infoValue("CFBundleVersion").stringValue();
}

std::string cv_get_app_bundle_path() { return platform::Bundle::main().bundlePath() + "/"; }
std::string cv_get_app_absolute_path() { return platform::AppFolders::root() + "/"; }

const char *cv_get_relative_path_name(const char *path) {
    if (!path) return "";
    const std::string sandbox = cv_get_app_absolute_path();
    // The match may lie anywhere in path, and the sandbox text ends in a slash: with root /app,
    // "/app/Documents/a.txt" gives "Documents/a.txt". Without a match the whole path is returned.
    const char *hit = std::strstr(path, sandbox.c_str());
    return hit ? hit + sandbox.size() : path;
}

bool cv_device_is_retina() { return platform::Device::current().screen().scale > 1.0; }

std::string cv_str_from_int(int32_t v) { return std::to_string(v); }

std::string getHashByUrl(const std::string &url) {
    if (url.empty()) return std::string();
    // A stable 32-bit hash of the text (FNV-1a) names the cached poster file.
    uint32_t h = 2166136261u;
    for (unsigned char c : url) {
        // Bytes are read as unsigned, so those above 127 are not sign-extended, and the
        // multiplication wraps modulo 2^32 as FNV-1a requires. Changing either step would give
        // already cached files other names.
        h ^= c;
        h *= 16777619u;
    }
    char buf[24];
    std::snprintf(buf, sizeof buf, "%u.jpg", h);
    return buf;
}

int32_t cv_data_cmp(const void *a, const void *b, size_t count) {
    // The sense is the reverse of memcmp: 1 means equal, and a count of 0 compares equal.
    return std::memcmp(a, b, count) == 0 ? 1 : 0;
}

int32_t cv_str2hex(const uint8_t *bytes, size_t count, char *out, size_t outSize) {
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < count && 2 * i < outSize; ++i) {
        out[2 * i] = kHex[bytes[i] >> 4];
        // When outSize is odd and runs out here, the last byte gives only its high digit: 5E with
        // one place left writes "5". No terminator is added.
        if (2 * i + 1 < outSize) out[2 * i + 1] = kHex[bytes[i] & 15];
    }
    return 0;
}

void cv_set_timer(uint32_t timerId, double interval, bool repeats, cv_timer_func func, void *userData) {
    CVCommonKits::setTimer(timerId, interval, repeats, func, userData);
}

void cv_kill_timer(uint32_t timerId) { CVCommonKits::killTimer(timerId); }
