/*
 * Builds addresses and folder paths by joining text; no state is kept between calls. Apart from
 * lm_percent_encode nothing here escapes its input, so callers pass parts that are already fit for
 * an address. The two host functions put the base address of a service kind in front of a path.
 */
#include "logic/LMUrlKit.h"

#include <cctype>

#include "framework/CVLogic/CVLogicKits.h"
#include "logic/CApp.h"
#include "common/interface/device_info.h"

std::string lm_device_model() {
    MW_DEVICE_FACTS facts{};
    mw_get_device_facts(&facts);
    // The field has a fixed size, so the last byte is forced to end the text before it is read as
    // a C string.
    facts.machine[sizeof facts.machine - 1] = '\0';
    std::string model = facts.machine;
    const size_t comma = model.find(',');
    if (comma != std::string::npos) model[comma] = '_';
    return model;
}

std::string get_fullfilled_URL(const std::string &address) {
    if (address.empty()) return address;
    std::string url = address;
    // "/a" becomes "/a?", "/a?x=1" becomes "/a?x=1&", and "/a?x=1&" stays, so the next key can
    // follow directly.
    if (url.find('?') == std::string::npos) url += '?';
    else if (url.back() != '&') url += '&';
    if (url.find("ver=") == std::string::npos) url += std::string("ver=") + UI_VERSION + "&";
    url += "ipad=" + lm_device_model();
    return url;
}

std::string getChannelFullURL(const std::string &address) {
    if (address.empty()) return address;
    std::string url = address;
    if (url.back() != '/') url += '/';
    url += std::string("ver,") + UI_VERSION + "/";
    return url;
}

namespace {
std::string savedPath(const char *kind, uint64_t id) {
    const char *tmp = cv_get_temporary_path();
    return std::string(tmp ? tmp : "") + kind + std::to_string(id) + "/pic";
}
} // namespace

std::string getPosterSavedPath(uint64_t movieId) { return savedPath("movie/", movieId); }
std::string getRcmmdSavedPath(uint64_t itemId) { return savedPath("rcmmd/", itemId); }

std::string lm_service_url(platform::ServiceHostKind kind, const std::string &path) {
    return platform::serviceBaseAddress(kind) + path;
}

std::string lm_on_service_host(platform::ServiceHostKind kind, const std::string &address) {
    const std::string shipped = std::string("http://") + platform::kDefaultServiceHost + "/";
    // The closing "/" in the prefix keeps a longer host or one with a port from matching.
    if (address.compare(0, shipped.size(), shipped) != 0 || !platform::serviceHostIsSet(kind)) return address;
    // The cut starts one character early to keep that "/" as the start of the path.
    return platform::serviceBaseAddress(kind) + address.substr(shipped.size() - 1);
}

std::string lm_percent_encode(const std::string &text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned bytes keep isalnum and the table index in range: 0xE4 gives "%E4".
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}
