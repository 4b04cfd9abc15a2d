// The PC share requests: the share page's road to the PCs on the local
// network that share video folders. The requests drive the share module
// (id 4): search, add a host by its address, open a host with a password,
// refresh its file list, fetch a file's picture; the getters read the
// module's hosts and files; getDownloadShareHostFile: adds a download of a
// host file to the PC-share list of the local module (id 6). The answers
// read and free the records the share module posts.
//
// Texts of the module's records that are not UTF-8 reach the page as one
// blank, with an error line in the application log naming the field.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "egm/build_em/egm_interface.h"
#include "egm/download_manager/download_manager.h"
#include "download_engine/build/eg_interface.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVLMCommon/CVLMLog.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CLocal.h"
#include "logic/CShare.h"
#include "logic/ErrorCode.h"
#include "logic/LMProtoCenter.h"
#include "platform/foundation/strings.h"

using platform::Array;
using platform::Value;

namespace {

constexpr int kShareLogModule = 8;
constexpr const char *kSource = "LMProtoCenter+Share.cpp";
constexpr int32_t kFileExists = 102416;
constexpr int32_t kTaskExists = 102409;
constexpr int kMaxNumberedName = 99;

CShare *shareModule() { return CVWX::cv_getModule<CShare>(4); }

// Where a check failed: the calling method's name and line, taken at the
// call as default arguments.
struct Where {
    const char *method;
    int line;
};
#define LM_WHERE_ARGS const char *method = __builtin_FUNCTION(), int line = __builtin_LINE()
#define LM_WHERE (Where{method, line})

// A record's text for the page: one blank when it is not UTF-8, logged
// with the name of the field.
Value shareTextAt(const std::string &text, const char *field, Where where) {
    if (platform::isValidUtf8(text)) return Value(text);
    CVLM_logError(kShareLogModule, "error:the %s is nil,File:%s,fuction:%s,line:%d", field, kSource, where.method,
                  where.line);
    return Value(" ");
}
Value shareText(const std::string &text, const char *field, LM_WHERE_ARGS) {
    return shareTextAt(text, field, LM_WHERE);
}
Value shareText(const char *text, size_t size, const char *field, LM_WHERE_ARGS) {
    return shareTextAt(std::string(text, strnlen(text, size)), field, LM_WHERE);
}

// A missing or malformed argument: the line, and the method stops.
void logBadParamsAt(Where where) {
    CVLM_logError(kShareLogModule, "error:the nsParams is nil,File:%s,fuction:%s,line:%d", kSource, where.method,
                  where.line);
}

// The argument as a text, or as the first `count` texts of an array; false
// (and the line logged) when it is neither.
bool textArg(const Value &param, std::string *out, LM_WHERE_ARGS) {
    if (!param.isString()) {
        logBadParamsAt(LM_WHERE);
        return false;
    }
    *out = param.stringValue();
    return true;
}
bool textArgs(const Value &param, size_t count, std::vector<std::string> *out, LM_WHERE_ARGS) {
    bool ok = param.isArray() && param.count() >= count;
    for (size_t i = 0; ok && i < count; ++i) ok = param.at(i).isString();
    if (!ok) {
        logBadParamsAt(LM_WHERE);
        return false;
    }
    out->clear();
    for (size_t i = 0; i < count; ++i) out->push_back(param.at(i).stringValue());
    return true;
}

Value errorText(int32_t code, LM_WHERE_ARGS) {
    return shareTextAt(getDescriptionFromErrorCode(code), "errorDetail", LM_WHERE);
}

template <typename T> std::unique_ptr<T> takeRecord(const Value &data) {
    return std::unique_ptr<T>(static_cast<T *>(const_cast<void *>(cv_recordAddressOf(data))));
}

// ---- requests ----

Value reqSearchShareHost(platform::Object &, const Value &) {
    if (CShare *m = shareModule()) m->reqSearchShareHosts();
    return Value();
}

Value stopSearchShareHost(platform::Object &, const Value &) {
    if (CShare *m = shareModule()) {
        std::fputs("stopSearchShareHost \n", stdout);
        std::fflush(stdout);
        m->stopSearchShareHosts();
    }
    return Value();
}

Value clearShareHost(platform::Object &, const Value &) {
    if (CShare *m = shareModule()) m->clearShareHost();
    return Value();
}

Value reqAddShareHost(platform::Object &, const Value &param) {
    std::string address;
    if (!textArg(param, &address)) return Value();
    if (CShare *m = shareModule()) m->reqAddShareHost(address);
    return Value();
}

Value reqConnectToShareHost(platform::Object &, const Value &param) {
    std::vector<std::string> args;
    if (!textArgs(param, 2, &args)) return Value();
    if (CShare *m = shareModule()) m->reqShareHostFileList(args[0], args[1], 1);
    return Value();
}

Value reqShareHostFileList(platform::Object &, const Value &param) {
    std::vector<std::string> args;
    if (!textArgs(param, 2, &args)) return Value();
    if (CShare *m = shareModule()) m->reqShareHostFileList(args[0], args[1], 2);
    return Value();
}

Value reqDownloadShareHostFilePicture(platform::Object &, const Value &param) {
    std::vector<std::string> args;
    if (!textArgs(param, 2, &args)) return Value();
    if (CShare *m = shareModule()) m->reqDownloadShareHostFilePicture(args[0], args[1]);
    return Value();
}

// ---- getters ----

Value getShareHostInfo(platform::Object &, const Value &param) {
    std::string address;
    if (!textArg(param, &address)) return Value();
    CShare *m = shareModule();
    _ShareHostType host;
    if (!m || !m->getShareHostInfo(address, &host)) return Value(Array{});
    return Value(Array{shareText(host.name, "host_Name"), shareText(host.password, "hostPass"),
                       Value(host.password_state), Value(host.file_num)});
}

Value getShareHostFileListCID(platform::Object &, const Value &param) {
    std::string address;
    if (!textArg(param, &address)) return Value();
    CShare *m = shareModule();
    std::vector<_FileListItemType> files;
    Array out;
    if (m && m->getShareHostFileList(address, &files))
        for (const _FileListItemType &f : files) out.push_back(shareText(f.cid, "fileCID"));
    return Value(std::move(out));
}

Value getShareHostFileListNameAndCID(platform::Object &, const Value &param) {
    std::string address;
    if (!textArg(param, &address)) return Value();
    CShare *m = shareModule();
    std::vector<_FileListItemType> files;
    Array out;
    if (m && m->getShareHostFileList(address, &files))
        for (const _FileListItemType &f : files)
            out.push_back(Value(Array{shareText(f.cid, "fileCID"), shareText(f.name, "fileName")}));
    return Value(std::move(out));
}

Value getShareHostFileInfo(platform::Object &, const Value &param) {
    std::vector<std::string> args;
    if (!textArgs(param, 2, &args)) return Value();
    CShare *m = shareModule();
    _FileListItemType file;
    if (!m || !m->getShareHostFileByIpAndCID(args[0], args[1], &file)) return Value();
    const auto plain = [](const std::string &t) { return Value(platform::isValidUtf8(t) ? t : std::string()); };
    return Value(Array{plain(file.poster_path), plain(file.name), Value(static_cast<unsigned long long>(file.size)),
                       Value(file.status)});
}

// Answers also without the share module: it asks the task manager only.
Value getFileStatusByFileCID(platform::Object &, const Value &param) {
    std::string cid;
    if (!textArg(param, &cid)) return Value();
    return Value(CShare::getFileStatusByFileCID(cid));
}

Value playShareHostFile(platform::Object &, const Value &param) {
    std::vector<std::string> args;
    if (!textArgs(param, 2, &args)) return Value();
    CShare *m = shareModule();
    if (!m) return Value();
    return Value(m->getSharePlayUrl(args[0], args[1]));
}

// ---- the download of a host file ----

// The name with its number: before the last dot that is not the first
// character ("a.b.mkv" → "a.b(5).mkv"), else at the end ("movie(1)",
// ".x(1)").
std::string pcShareNumberedName(const std::string &name, int n) {
    const std::string mark = "(" + std::to_string(n) + ")";
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name + mark;
    return name.substr(0, dot) + mark + name.substr(dot);
}

// The task of a content id gets the address as a further source.
void addSourceToTaskOfCid(const std::string &cid, const std::string &address) {
    t_egm_eigenvalue key{};
    key.type = 6;
    std::memcpy(key.id, cid.data(), std::min(cid.size(), sizeof key.id));
    uint32_t task = 0;
    if (egm_get_task_id_by_eigenvalue(&key, &task) != 0 || task == 0) return;
    EG_TASK_RESOURCE resource{};
    resource.kind = 0;
    resource.file_index = -1;
    resource.server.url = address.c_str();
    resource.server.url_len = static_cast<uint32_t>(address.size());
    egm_add_server_resource(task, &resource);
}

// [address, cid, result, ""]: the file (matched by cid and name) becomes a
// download of the PC-share list. A name already on the device is numbered
// (1) to (99); a task that already exists for the content id gets this
// host's address as a further source. nil when the host or file is missing.
Value getDownloadShareHostFile(platform::Object &, const Value &param) {
    std::vector<std::string> args;
    if (!textArgs(param, 3, &args)) return Value();
    CShare *m = shareModule();
    _ShareHostType host;
    if (!m || !m->getShareHostInfo(args[0], &host)) return Value();
    const _FileListItemType *found = CShare::getHostFileByCIDandFileName(&host, args[1], args[2]);
    if (!found) return Value();
    const _FileListItemType file = *found;

    // The password is percent-encoded as the address's user information, so
    // no character of it can move the request to another host or path.
    std::string rest = file.url;
    if (rest.rfind("http://", 0) == 0) rest = rest.substr(7);
    const std::string address = CShare::authorityPrefix(host.password) + rest;

    int32_t result = -1;
    if (CLocal *local = CVWX::cv_getModule<CLocal>(6)) {
        _ADD_DOWNLOAD_TASK_INFO add;
        add.fileName = file.name;
        add.fileSize = file.size;
        add.cid = file.cid;
        add.url = address;
        add.posterPath = file.poster_path;
        result = local->AddLocalTask(6, &add);
        for (int n = 1; result == kFileExists && n <= kMaxNumberedName; ++n) {
            add.fileName = pcShareNumberedName(file.name, n);
            result = local->AddLocalTask(6, &add);
        }
        if (result == kTaskExists) {
            std::fputs("任务已经存在\n", stdout);
            std::fflush(stdout);
            addSourceToTaskOfCid(file.cid, address);
        }
    }
    return Value(Array{Value(args[0]), Value(args[1]), Value(result), Value("")});
}

// ---- answers ----

// [address] for a host to show; nil when a remembered password opens it at
// once (it reaches the page later through rspCheckSharePass:).
Value rspSearchShareHosts(platform::Object &, const Value &data) {
    auto host = takeRecord<_ShareHostType>(data);
    if (!host) return Value();
    if (host->password_state == 1)
        if (CShare *m = shareModule(); m && m->getRecordPassword(host->ip) == 0) {
            _ShareHostType kept;
            if (m->getShareHostInfo(host->ip, &kept)) {
                m->reqShareHostFileList(host->ip, kept.password, 0);
                return Value();
            }
        }
    return Value(Array{shareText(host->ip, "hostIp")});
}

Value rspSearchShareFinished(platform::Object &, const Value &) { return Value(); }

Value rspCheckSharePass(platform::Object &, const Value &data) {
    auto req = takeRecord<_RequestFileList>(data);
    if (!req) return Value(Array{});
    switch (req->kind) {
    case 1:
        return Value(Array{shareText(req->ip, sizeof req->ip, "hostIp"),
                           shareText(req->password, sizeof req->password, "hostPass"), Value(req->result),
                           errorText(req->error)});
    case 0: return Value(Array{shareText(req->ip, sizeof req->ip, "hostIp")});
    default: return Value(Array{});
    }
}

Value rspShareHostFileList(platform::Object &, const Value &data) {
    auto req = takeRecord<_RequestFileList>(data);
    if (!req) return Value();
    const std::string address(req->ip, strnlen(req->ip, sizeof req->ip));
    Array files;
    std::vector<_FileListItemType> list;
    if (req->result == 0)
        if (CShare *m = shareModule(); m && m->getShareHostFileList(address, &list))
            for (const _FileListItemType &f : list) {
                files.push_back(shareText(f.cid, "fileCID"));
                files.push_back(shareText(f.name, "fileName"));
            }
    return Value(Array{shareText(address, "hostIp"), Value(std::move(files)), Value(req->result),
                       errorText(req->error)});
}

Value rspGotShareFilePoster(platform::Object &, const Value &data) {
    auto req = takeRecord<_RequestPosterType>(data);
    if (!req) return Value();
    return Value(Array{shareText(req->ip, sizeof req->ip, "hostIp"), shareText(req->cid, sizeof req->cid, "fileCID"),
                       shareText(req->path, sizeof req->path, "fileName"), Value(req->result), errorText(req->error)});
}

Value rspDownloadShareHostFile(platform::Object &, const Value &data) {
    auto answer = takeRecord<_ShareDownloadAnswer>(data);
    if (!answer) return Value();
    return Value(Array{shareText(answer->ip, sizeof answer->ip, "hostIp"),
                       shareText(answer->fileId, sizeof answer->fileId, "fileId"), Value(answer->result),
                       errorText(answer->error)});
}

} // namespace

void LMProtoCenter_registerShare(platform::Class &c) {
    struct Entry {
        const char *sel;
        Value (*fn)(platform::Object &, const Value &);
        bool returnsValue;
    };
    static const Entry entries[] = {
        {"reqSearchShareHost:", &reqSearchShareHost, false},
        {"stopSearchShareHost:", &stopSearchShareHost, false},
        {"clearShareHost:", &clearShareHost, false},
        {"reqAddShareHost:", &reqAddShareHost, false},
        {"reqConnectToShareHost:", &reqConnectToShareHost, false},
        {"reqShareHostFileList:", &reqShareHostFileList, false},
        {"reqDownloadShareHostFilePicture:", &reqDownloadShareHostFilePicture, false},
        {"getShareHostInfo:", &getShareHostInfo, true},
        {"getShareHostFileListCID:", &getShareHostFileListCID, true},
        {"getShareHostFileListNameAndCID:", &getShareHostFileListNameAndCID, true},
        {"getShareHostFileInfo:", &getShareHostFileInfo, true},
        {"getFileStatusByFileCID:", &getFileStatusByFileCID, true},
        {"getDownloadShareHostFile:", &getDownloadShareHostFile, true},
        {"playShareHostFile:", &playShareHostFile, true},
        {"rspSearchShareHosts:", &rspSearchShareHosts, true},
        {"rspSearchShareFinished:", &rspSearchShareFinished, true},
        {"rspCheckSharePass:", &rspCheckSharePass, true},
        {"rspShareHostFileList:", &rspShareHostFileList, true},
        {"rspGotShareFilePoster:", &rspGotShareFilePoster, true},
        {"rspDownloadShareHostFile:", &rspDownloadShareHostFile, true},
    };
    for (const Entry &e : entries) c.addMethod(platform::Selector(e.sel), {e.fn, e.returnsValue});
}

#undef LM_WHERE
#undef LM_WHERE_ARGS
