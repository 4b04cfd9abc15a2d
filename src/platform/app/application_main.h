// The application host: what starts the application. UIApplicationMain reads
// the host's options, makes the application's folders, finds the bundle,
// makes the application object and its delegate by class name, launches it
// with the options handed over (an address, a file, a push payload) and runs
// the main loop: in a window (SDL), or headless with a script of driver
// commands. A second instance hands its address, file or payload to the
// first through the control socket and ends.
#pragma once
#include <optional>
#include <string>

#include "platform/foundation/value.h"

namespace platform {

// Exit statuses of the host.
constexpr int kHostExitOk = 0;
constexpr int kHostExitFailed = 1; // a script failed, a wait-for ran out, no display, no such delegate class
constexpr int kHostExitUsage = 2;  // bad options

struct HostOptions {
    bool help = false;
    bool headless = false;
    std::string script;       // driver commands, one per line (headless only)
    std::string snapshotDir;  // where `snapshot NAME` writes NAME.png
    std::string service;      // "host:port" every service host points at for this run
    double scale = 1;         // points to pixels of the window (1 or 2)
    std::string url;          // the address handed over (a file argument becomes a file URL)
    std::string pushFile;     // a JSON push payload to deliver
    bool verbose = false;     // traces on standard error rather than in the log file
};

// The application's log file (in its home folder) and the most it holds
// before it is begun again (the previous one kept beside it as NAME.1).
constexpr const char *kHostLogFileName = "lumo.log";
constexpr size_t kHostLogFileCap = 8u << 20;

// Reads the host's options (argv[0] is the program). On a fault error says
// which option and why.
bool parseHostOptions(int argc, char **argv, HostOptions &out, std::string &error);

// The host's --help text.
std::string hostUsage(const std::string &program);

// "file://" and the absolute path, percent-escaped where a URL needs it.
std::string fileURLForPath(const std::string &absolutePath);

// A push payload: a JSON object read from path; nothing (with error) when
// the file cannot be read or holds no object.
std::optional<Dictionary> readPushPayload(const std::string &path, std::string &error);

// Starts the application and returns the process's exit status when it
// ends. principal names the application class (empty: "UIApplication");
// delegateClassName the delegate's ("AppDelegate").
int UIApplicationMain(int argc, char **argv, const std::string &principal, const std::string &delegateClassName);

} // namespace platform
