// The desktop player's wire side: the routines that take a command request
// apart, and the reply texts with their HTTP frame. None of them keeps state.
#include <cstdio>

#include "logic/CODVTrans.h"

namespace {

// The value that starts one character after the end of the key's first
// occurrence and ends before the first of the stop characters after it;
// empty when the key or every stop character is missing.
std::string valueAfter(const std::string &text, const std::string &key, const char *stops) {
    const size_t at = text.find(key);
    if (at == std::string::npos) return std::string();
    const size_t start = at + key.size() + 1;
    if (start > text.size()) return std::string();
    const size_t end = text.find_first_of(stops, start);
    if (end == std::string::npos) return std::string();
    return text.substr(start, end - start);
}

// The text after the label's first occurrence up to the next terminator;
// empty when either is missing.
std::string labelled(const std::string &text, const char *label, char terminator) {
    const size_t at = text.find(label);
    if (at == std::string::npos) return std::string();
    const size_t start = at + std::char_traits<char>::length(label);
    const size_t end = text.find(terminator, start);
    if (end == std::string::npos) return std::string();
    return text.substr(start, end - start);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::string CODVTrans::findCmdStr(std::string request) {
    static const std::string kKey = "?request=";
    const size_t at = request.find(kKey);
    if (at == std::string::npos) return std::string();
    const size_t start = at + kKey.size();
    // A command name holds neither: the first of them ends it.
    const size_t end = request.find_first_of("& ", start);
    if (end == std::string::npos) return std::string();
    return request.substr(start, end - start);
}

std::string CODVTrans::findURLStr(std::string request) {
    const size_t get = request.find("GET ");
    const size_t query = request.find("?request=");
    if (get == std::string::npos || query == std::string::npos || query < get + 4) return std::string();
    return request.substr(get + 4, query - get - 4);
}

std::string CODVTrans::findHttpInfoStr(std::string request, std::string key) {
    return valueAfter(request, key, " &");
}

std::string CODVTrans::findHttpInfoStrFilename(std::string request, std::string key) {
    return valueAfter(request, key, "&");
}

std::string CODVTrans::findHttpFileList(std::string request, std::string key) {
    return valueAfter(request, key, "]");
}

std::string CODVTrans::findKeyInfoStrWithDot(std::string text, std::string key) {
    const size_t at = text.find(key);
    if (at == std::string::npos) return std::string();
    const size_t start = at + key.size() + 1;
    if (start > text.size()) return std::string();
    const size_t close = text.find('}', start);
    if (close == std::string::npos || close < start + 1) return std::string();
    return text.substr(start, close - 1 - start);
}

ODVFIleInfo CODVTrans::findFirstFileInfo(std::string list) {
    ODVFIleInfo info;
    if (list.size() < 2) return info;
    info.fileId = labelled(list, "id:", ',');
    info.fileName = labelled(list, "name:", ',');
    info.fileSize = labelled(list, "filesize:", ',');
    const std::string cid = labelled(list, "cid:", '}');
    if (cid.size() >= 2) info.cid = cid.substr(1, cid.size() - 2);
    return info;
}

std::string CODVTrans::URLDecode(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(c == '+' ? ' ' : c);
    }
    return out;
}

std::string CODVTrans::jsString(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else if (c == '<' && i + 1 < text.size() && text[i + 1] == '/') {
            out += "<\\/";
            ++i;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

bool CODVTrans::isValidFileId(const std::string &id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-'))
            return false;
    return true;
}

std::vector<ODVFIleInfo> CODVTrans::parseFileList(std::string list) {
    std::vector<ODVFIleInfo> files;
    while (list.size() > 2) {
        ODVFIleInfo info = findFirstFileInfo(list);
        // The labels are looked for in the whole remaining text, so an item
        // without its own "name:" would take the next item's name: it is
        // left out, as is a name without its two quotes' worth of characters
        // (it arrives quoted and percent-encoded) and an id that the reply
        // could not echo safely.
        const bool named = list.substr(0, list.find('}')).find("name:") != std::string::npos;
        const std::string name = URLDecode(info.fileName);
        if (named && name.size() >= 2 && isValidFileId(info.fileId)) {
            info.fileName = name.substr(1, name.size() - 2);
            files.push_back(std::move(info));
        }
        const size_t next = list.find("},");
        if (next == std::string::npos) break;
        list.erase(0, next + 2);
    }
    return files;
}

std::string CODVTrans::readyDownloadBody(const std::vector<ODVFIleInfo> &files) {
    std::string body = "var ready_download = [";
    for (size_t i = 0; i < files.size(); ++i) {
        if (i) body += ",";
        body += "{id:" + files[i].fileId + ",name:\"" + jsString(files[i].fileName) + "\"}";
    }
    return body + "]";
}

std::string CODVTrans::uploadUrlBody(const std::string &fileId, const std::string &sessionId,
                                     const std::string &uploadUrl) {
    return "var uploadurl_" + fileId + " = {sessionid:\"" + jsString(sessionId) + "\",uploadurl:\"" +
           jsString(uploadUrl) + "\"}";
}

std::string CODVTrans::statusBody(const ODVFileDownloadStaues &s) {
    return "function GetSubData() { var speedInfo = {currentspeed:" + std::to_string(s.currentSpeed) +
           ",limitspeed:" + std::to_string(s.limitSpeed) + ",transferstatus:" + std::to_string(s.transferStatus) +
           ",downloadSize:" + std::to_string(s.downloadSize) + "}; return speedInfo; }";
}

std::string CODVTrans::spaceBody(uint64_t freeBytes, uint64_t totalBytes) {
    return "var ipadSpaceInfo = {free:" + std::to_string(freeBytes) + ",total:" + std::to_string(totalBytes) + "}";
}

std::string CODVTrans::httpFrame(const std::string &body) {
    return "HTTP/1.1 200 OK\r\nServer:ipadLumo \r\nContent-Length:" + std::to_string(body.size()) +
           "\r\nConnection:close\r\nCache-control:no-cache\r\nContent-Type:application/x-javascript\r\n\r\n" + body;
}

uint64_t CODVTrans::reportedFree(uint64_t freeBytes, uint64_t need) {
    // need comes from the task manager's sum; the addition cannot wrap for
    // any real disk, but a wrapped reserve must not report space.
    const uint64_t reserve = need + kSpaceReserve;
    if (reserve < need) return 0;
    return freeBytes > reserve ? freeBytes - reserve : 0;
}

std::string CODVTrans::formatOf(const std::string &fileName) {
    const size_t dot = fileName.rfind('.');
    return dot == std::string::npos ? std::string() : fileName.substr(dot);
}
