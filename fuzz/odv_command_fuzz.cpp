// The desktop player's command requests as the transfer module takes them
// apart: the decoded request's command, path and keys, the raw request's
// file list, host name and upload item, and the replies built from them.
// Every reply stays within its quotes: an echoed name or id cannot end the
// string it is written into.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "logic/CODVTrans.h"

namespace {

// True when every '"' of a quoted text is escaped (the text is written
// between two quotes and must not end early).
bool quotedSafely(const std::string &s)
{
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\') {
            ++i;
            continue;
        }
        if (s[i] == '"' || static_cast<unsigned char>(s[i]) < 0x20)
            return false;
        if (s[i] == '<' && i + 1 < s.size() && s[i + 1] == '/')
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string raw(reinterpret_cast<const char *>(data), size);
    const std::string decoded = CODVTrans::URLDecode(raw);
    if (decoded.size() > raw.size())
        std::abort();
    CODVTrans::findCmdStr(decoded);
    CODVTrans::findURLStr(decoded);
    CODVTrans::findHttpInfoStr(decoded, "sessionid");
    CODVTrans::findHttpInfoStr(decoded, "nowtime");
    const std::string host = CODVTrans::URLDecode(CODVTrans::findHttpInfoStrFilename(raw, "hostname"));
    (void)host;
    CODVTrans::findKeyInfoStrWithDot(CODVTrans::findHttpInfoStr(raw, "file1="), "cid:");
    const auto files = CODVTrans::parseFileList(CODVTrans::findHttpFileList(raw, "filelist"));
    for (const ODVFIleInfo &f : files) {
        if (!CODVTrans::isValidFileId(f.fileId) || !quotedSafely(CODVTrans::jsString(f.fileName)))
            std::abort();
    }
    CODVTrans::readyDownloadBody(files);
    if (!quotedSafely(CODVTrans::jsString(decoded)))
        std::abort();
    return 0;
}
