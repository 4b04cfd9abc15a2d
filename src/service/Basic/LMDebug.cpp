#include "service/Basic/LMDebug.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/foundation/strings.h"

void LMDebugLine(const char *file, int line, const char *function) {
    const char *slash = std::strrchr(file, '/');
    std::fprintf(stderr, "<%s : %d> %s\n", slash ? slash + 1 : file, line, function);
}

void LMLog(std::string_view format, std::initializer_list<platform::Value> args) {
    const std::string text = platform::format(format, args) + "\n";
    std::fputs(text.c_str(), stderr);
}
