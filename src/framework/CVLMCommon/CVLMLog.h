// The application log: entries naming a page module and a level, written
// according to the output flags to one log file, the standard output and the
// standard error stream. Off until CVLM_enbleLog(1).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "platform/foundation/value.h"

enum {
    CVLM_LOG_FILE = 1,
    CVLM_LOG_STDOUT = 2,
    CVLM_LOG_ERR_TO_STDERR = 4,
    CVLM_LOG_ERROR = 16,
    CVLM_LOG_INFO = 32,
    CVLM_LOG_DEBUG = 64,
    CVLM_LOG_TRACE = 128,
};

int CVLM_enbleLog(int flag);
int CVLM_logInit(const char *path);
int CVLM_logSetFlags(int flags);
int CVLM_logSetModule(int mask);
int CVLM_logClose();
void CVLM_logError(int module, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void CVLM_logInfo(int module, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void CVLM_logDebug(int module, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void CVLM_logTrace(int module, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Platform-format entries: "%@" takes the next argument's description, the
// other conversions (%d %i %u %ld %lld %f %g %s %x %c %%) take the next
// argument's value. The formatted text is logged as it stands.
std::string CVLM_formatPlatform(const char *fmt, const platform::Array &args);
template <class... A> void CVLM_logUIInfo(int module, const char *fmt, const A &...args);
template <class... A> void CVLM_logUIDebug(int module, const char *fmt, const A &...args);
void CVLM_logUIText(int module, int level, const std::string &text);

// An info entry "object info = %s" with the object's description.
void cvlm_printObjInfo(const platform::Value &obj, int module);

// "MODULE: " and the module's name, or the empty text for an id naming no module.
std::string CVLM_logGetModuleName(int module);
int getFileSize(const char *path); // -1 when it cannot be read
std::string currentTimeString();   // the local time in the "%c" format

template <class... A> void CVLM_logUIInfo(int module, const char *fmt, const A &...args) {
    CVLM_logUIText(module, CVLM_LOG_INFO, CVLM_formatPlatform(fmt, platform::Array{platform::Value(args)...}));
}
template <class... A> void CVLM_logUIDebug(int module, const char *fmt, const A &...args) {
    CVLM_logUIText(module, CVLM_LOG_DEBUG, CVLM_formatPlatform(fmt, platform::Array{platform::Value(args)...}));
}
