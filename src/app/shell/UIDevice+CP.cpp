/*
 * Answers questions about the device afresh from the platform on each call, with no state kept in
 * between. The two disk-space methods share one file-system query and turn its failure into 0. The
 * model code comes from matching the machine name against a fixed table, and the AirPlay answer is
 * derived from that code, so a new table row also needs a decision there.
 */
#include "app/shell/UIDevice+CP.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/foundation/environment.h"
#include "platform/foundation/log.h"
#include "platform/foundation/strings.h"
#include "platform/media/os_services.h"
#include "platform/ui/screen.h"

namespace {

// The documents folder's file system; false (and the console line) when it
// cannot be read.
bool uiDeviceCPFileSystem(platform::FileSystemSizes &sizes) {
    const std::string path = platform::AppFolders::documents();
    // Cleared first, so that the message below does not report an error left by an earlier call;
    // when the query fails without setting errno, the text is "unreadable".
    errno = 0;
    if (platform::fileSystemSizes(path, sizes)) return true;
    const std::string error = path + ": " + (errno ? std::strerror(errno) : "unreadable");
    platform::appLog("Error Obtaining File System Info:%s", error.c_str());
    return false;
}

bool uiDeviceCPIsOneOf(const std::string &name, std::initializer_list<const char *> names) {
    for (const char *n : names)
        if (name == n) return true;
    return false;
}

bool uiDeviceCPBeginsWith(const std::string &name, const char *prefix) {
    return name.rfind(prefix, 0) == 0;
}

// The model table, walked in its order; -1 when no row matches.
int32_t uiDeviceCPModelOf(const std::string &m) {
    if (uiDeviceCPIsOneOf(m, {"i386", "x86_64"})) return 0;
    if (uiDeviceCPBeginsWith(m, "iPod")) {
        if (m == "iPod1,1") return 10;
        if (m == "iPod2,1") return 11;
        if (m == "iPod3,1") return 12;
        if (m == "iPod4,1") return 13;
        if (m == "iPod5,1") return 14;
    } else if (uiDeviceCPBeginsWith(m, "iPhone")) {
        if (m == "iPhone1,1") return 30;
        if (m == "iPhone1,2") return 31;
        if (m == "iPhone2,1") return 32;
        // From here on the prefix decides: "iPhone3,1" and "iPhone3,3" both give 33, while the
        // rows above need the full name.
        if (uiDeviceCPBeginsWith(m, "iPhone3")) return 33;
        if (uiDeviceCPBeginsWith(m, "iPhone4")) return 34;
        if (uiDeviceCPBeginsWith(m, "iPhone5")) return 35;
        if (uiDeviceCPBeginsWith(m, "iPhone6")) return 36;
    } else if (uiDeviceCPBeginsWith(m, "iPad")) {
        if (uiDeviceCPBeginsWith(m, "iPad1")) return 50;
        if (uiDeviceCPIsOneOf(m, {"iPad2,1", "iPad2,2", "iPad2,3", "iPad2,4"})) return 51;
        if (uiDeviceCPIsOneOf(m, {"iPad2,5", "iPad2,6", "iPad2,7"})) return 53;
        if (uiDeviceCPIsOneOf(m, {"iPad3,1", "iPad3,2", "iPad3,3"})) return 52;
        if (uiDeviceCPIsOneOf(m, {"iPad3,4", "iPad3,5", "iPad3,6", "iPad4,1"})) return 54;
    }
    // Keeps "no row" apart from the simulator's 0, so that enumDeviceModel can log the miss before
    // it answers 0 for both.
    return -1;
}

} // namespace

uint64_t UIDeviceCP::getTotalDiskSpace() {
    platform::FileSystemSizes sizes;
    return uiDeviceCPFileSystem(sizes) ? sizes.total : 0;
}

uint64_t UIDeviceCP::getFreeDiskSpace() {
    platform::FileSystemSizes sizes;
    return uiDeviceCPFileSystem(sizes) ? sizes.free : 0;
}

int32_t UIDeviceCP::enumDeviceModel() {
    // A name that cannot be read becomes the empty string, matches no row and ends as 0 after the
    // second console line.
    const std::string machine = platform::sysctlString("hw.machine").value_or(std::string());
    platform::appLog("%s,model:%s", "+[UIDevice(CP) enumDeviceModel]", machine.c_str());
    const int32_t code = uiDeviceCPModelOf(machine);
    if (code >= 0) return code;
    platform::appLog("没有找到对应的型号！补充！");
    return 0;
}

bool UIDeviceCP::airPlayMirroringEnable() {
    platform::appLog("%s", "+[UIDevice(CP) airPlayMirroringEnable]");
    switch (enumDeviceModel()) {
    // The codes without mirroring are listed, so a model added to the table counts as able to
    // mirror unless its code is put here too; "iPhone4,1" gives 34 and answers true.
    case 0: case 10: case 11: case 12: case 13: case 30: case 31: case 32: case 33: case 50: return false;
    default: return true;
    }
}

bool UIDeviceCP::systemVersionBeyondSeven() {
    return platform::floatValue(platform::Device::current().systemVersion()) >= 7.0f;
}

bool UIDeviceCP::fourInchScreen() {
    const auto height = static_cast<int64_t>(platform::Screen::mainScreen()->bounds().size.height);
    return height % 568 == 0;
}

bool UIDeviceCP::isRetina() { return platform::Screen::mainScreen()->scale() == 2.0f; }
