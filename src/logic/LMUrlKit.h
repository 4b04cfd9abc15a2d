// The URL kit of the logic: the client query every catalogue request
// carries, the version segment of channel addresses, the picture folders of
// titles and recommendations, and the addresses of the service's hosts.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/service_hosts.h"

// The address with "?" or "&", "ver=" + UI_VERSION + "&" (unless it holds
// "ver=") and "ipad=" + the device model appended; "" stays "".
std::string get_fullfilled_URL(const std::string &address);
// The address ending in "/" followed by "ver," + UI_VERSION + "/"; "" stays "".
std::string getChannelFullURL(const std::string &address);
// temporary folder + "movie/" + id + "/pic", and + "rcmmd/" + id + "/pic".
std::string getPosterSavedPath(uint64_t movieId);
std::string getRcmmdSavedPath(uint64_t itemId);
// The device model of the client query: the machine name with its first
// "," made "_".
std::string lm_device_model();
// The HTTP address of a path on the service host of a kind.
std::string lm_service_url(platform::ServiceHostKind kind, const std::string &path);
// The documents shipped with the application name the kind's default host
// ("http://127.0.0.1/..."): when this run's host of the kind is set
// elsewhere, such an address names that host instead. Any other address is
// returned as given.
std::string lm_on_service_host(platform::ServiceHostKind kind, const std::string &address);
// The text with every byte but the unreserved ones (letters, digits, "-",
// "_", ".", "~") percent-encoded: a form value or the user information of
// an address that cannot add keys or change the host.
std::string lm_percent_encode(const std::string &text);
