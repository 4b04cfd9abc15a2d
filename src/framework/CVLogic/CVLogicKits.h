// The logic kits: the facts of the device and the application that every
// logic module, the data pump and player control read: folders and paths,
// disk space, file and folder sizes, the MAC address and the peer id derived
// from it, the application version, small string helpers, a thread starter,
// two socket helpers and the C timers.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- path kit ----

class CCVLogicKits {
public:
    static CCVLogicKits *getOBJ();
    virtual ~CCVLogicKits();
    int32_t init_resource_path();   // 0, or -1 when allocating a text failed
    int32_t uninit_resource_path(); // frees the seven texts
    // Marks the path (nullptr: the documents folder + "/.config") as excluded
    // from device backup; false on failure.
    static bool addSkipBackupAttributeToItemAtURL(const char *path);

    char *resourcePath = nullptr;
    char *homePath = nullptr;
    char *fontCachePath = nullptr;
    char *temporaryPath = nullptr;
    char *osVersion = nullptr;
    char *boaResourcePath = nullptr;
    char *documentPath = nullptr;
};

int32_t cv_init_resource_path();
int32_t cv_uninit_resource_path();
const char *cv_get_resource_path();
const char *cv_get_home_path();
const char *cv_get_temporary_path();
const char *cv_get_os_version();
const char *cv_get_boa_resource_path();
const char *cv_get_document_path();
bool cv_getFileSize1(const char *path, uint64_t &size);
uint64_t cv_getDirSize(const char *dir);
// Percent-encodes text into a work buffer of n bytes; empty when it does not fit.
std::string cv_str_utf_encode(const char *text, int32_t n);

// ---- general kit ----

uint64_t cv_getTotalDiskSpace();
uint64_t cv_getFreeDiskSpace();
// Starts a joinable thread; stack size 0 means 65536 bytes. 0 or the error number.
int32_t cv_create_thread(void (*start)(void *), uint32_t stackSize, void *arg, pthread_t *handle);
const char *CV_STD_SAVE_CHAR(const char *s);
// Appends "/" unless the path already ends with one ("" becomes "/"); the
// path stays unchanged when its buffer of capacity bytes has no room.
void cv_check_and_fix_path(char *path, size_t capacity);
const char *cv_get_file_name_from_path(const char *path);
bool cv_is_valid_ip_addr(const char *text);
int32_t cv_create_socket(int family, int type, int protocol, uint32_t &fd);
int32_t cv_close_socket(uint32_t fd);
std::string cv_get_mac_address(); // six raw bytes, or empty
std::string cv_get_peerid();      // 16 characters
void cv_get_app_version(std::string &out);
std::string cv_get_app_bundle_path();   // ends with "/"
std::string cv_get_app_absolute_path(); // ends with "/"
const char *cv_get_relative_path_name(const char *path);
bool cv_getFileSize(const char *path, uint64_t &size);
bool cv_device_is_retina();
std::string cv_str_from_int(int32_t v);
std::string getHashByUrl(const std::string &url);
int32_t cv_data_cmp(const void *a, const void *b, size_t count);
int32_t cv_str2hex(const uint8_t *bytes, size_t count, char *out, size_t outSize);

typedef void (*cv_timer_func)(uint32_t timerId, void *userData);
void cv_set_timer(uint32_t timerId, double interval, bool repeats, cv_timer_func func, void *userData);
void cv_kill_timer(uint32_t timerId);

// The MAC selection rules, apart from the system's interface list.
struct CVLinkAddress {
    std::string interfaceName;
    bool loopback = false;
    uint8_t bytes[6] = {};
};
std::string cv_pick_mac_address(const std::vector<CVLinkAddress> &candidates);
std::string cv_peerid_from_mac(const std::string &mac);
