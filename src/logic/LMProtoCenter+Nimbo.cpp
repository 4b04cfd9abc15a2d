// The cloud requests: the member's cloud task list, the files of a
// BitTorrent cloud task, a file's screenshot and play addresses, one item's
// fields, and the download of a cloud file into the local module's list of
// off-line downloads. The requests find the cloud module (id 14) and do
// nothing without it; the answers read the records the cloud module posts
// (and free them) and the copies of its lists.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "egm/build_em/egm_interface.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVLMCommon/CVLMLog.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CLocal.h"
#include "logic/CNimbo.h"
#include "logic/LMProtoCenter.h"
#include "logic/LMProtoCenterValues.h"
#include "platform/foundation/strings.h"

using platform::Array;
using platform::Value;

namespace {

// The application log's module of the cloud category.
constexpr int kPcNimboLogModule = 16;
// The local list of off-line downloads.
constexpr int32_t kOffLineList = 7;
constexpr int32_t kNameTaken = 102416;
constexpr int32_t kBadName = 1624;
constexpr int kMaxNameAttempts = 99;

CNimbo *nimboModule() { return CVWX::cv_getModule<CNimbo>(14); }

// An argument read as an unsigned 64-bit number: a number, or a decimal text.
uint64_t pcNimboU64Of(const Value &v) {
    if (v.isString()) return std::strtoull(v.stringValue().c_str(), nullptr, 10);
    return static_cast<uint64_t>(v.intValue());
}

std::string hexOf(const uint8_t *bytes) {
    char hex[41] = {};
    cv_str2hex(bytes, 20, hex, 40);
    return hex;
}

// A NUL-terminated text of a fixed field, "" when it is not UTF-8.
std::string textOf(const char *field, size_t size) {
    std::string s(field, strnlen(field, size));
    return platform::isValidUtf8(s) ? s : std::string();
}

// The member's cookie for the cloud service's downloads: the low 32 bits of
// the user id as a signed number.
std::string memberCookie() {
    tagEGM_MEMBER_INFO info;
    std::memset(&info, 0, sizeof info);
    egm_member_get_info(&info);
    char line[64];
    std::snprintf(line, sizeof line, "%s%d\r\n", "Cookie: userid=", static_cast<int32_t>(info.user_id & 0xffffffffu));
    return line;
}

// The cloud item's name as a local file name: its last path component;
// empty when that cannot name a file (empty, ".", "..", a control byte).
std::string localFileName(const char *name) {
    std::string s(name);
    const size_t slash = s.rfind('/');
    if (slash != std::string::npos) s.erase(0, slash + 1);
    if (s.empty() || s == "." || s == "..") return {};
    for (unsigned char c : s)
        if (c < 0x20) return {};
    return s;
}

// name(n).ext: the extension starts at the last "." that is not the first
// character; a name without one gets the number at its end.
std::string pcNimboNumberedName(const std::string &name, int n) {
    const size_t dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot != 0;
    const std::string base = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    return base + "(" + std::to_string(n) + ")" + extension;
}

void postDownloadResult(int32_t result) {
    auto *record = new int32_t(result);
    if (cv_protoCallRspRecord_C("rspReqNimboDownloadFile:", record) == 0) delete record;
}

// ---- requests ----

Value reqNimboTaskList(platform::Object &, const Value &) {
    if (CNimbo *m = nimboModule()) m->reqNimboTaskList();
    return Value();
}

Value reqNimboFileList(platform::Object &, const Value &taskId) {
    if (CNimbo *m = nimboModule()) m->reqNimboFileList(pcNimboU64Of(taskId));
    return Value();
}

Value reqNimboFilePicture(platform::Object &, const Value &param) {
    CNimbo *m = nimboModule();
    if (!m || !param.isArray() || param.count() < 2) return Value();
    m->reqNimboDownloadFilePicture(pcNimboU64Of(param.at(0)), static_cast<int32_t>(param.at(1).intValue()));
    return Value();
}

Value getNimboTaskInfo(platform::Object &, const Value &id) {
    if (!nimboModule()) return Value();
    _NimboFileListItemType item;
    if (!CNimbo::getNimboTaskInfo(pcNimboU64Of(id), &item)) return Value();
    std::string name(item.name, strnlen(item.name, sizeof item.name));
    if (!platform::isValidUtf8(name)) {
        name = " ";
        CVLM_logError(kPcNimboLogModule, "error:the fileName obj is nil,File:%s,fuction:%s,line:%d", __FILE__, __func__,
                      __LINE__);
    }
    return Value(Array{Value(name), Value(item.type), pcU64(item.size), Value(hexOf(item.cid)),
                       Value(hexOf(item.gcid))});
}

Value reqNimboUrl(platform::Object &, const Value &id) {
    if (CNimbo *m = nimboModule()) m->reqNimboUrl(pcNimboU64Of(id));
    return Value();
}

Value reqNimboDownloadFile(platform::Object &, const Value &param) {
    if (!nimboModule()) return Value();
    if (!param.isArray() || param.count() < 3) {
        CVLM_logError(kPcNimboLogModule, "error:the nsParams is wrong,File:%s,fuction:%s,line:%d", __FILE__, __func__,
                      __LINE__);
        return Value();
    }
    _NimboFileListItemType item;
    if (!CNimbo::getNimboTaskInfo(pcNimboU64Of(param.at(0)), &item)) return Value();

    // The cloud's name becomes a file in the download folder: a name that
    // names no file there is refused before any task is made.
    const std::string name = localFileName(item.name);
    if (name.empty()) {
        postDownloadResult(kBadName);
        return Value();
    }
    CLocal *local = CVWX::cv_getModule<CLocal>(6);
    if (!local) {
        postDownloadResult(-1);
        return Value();
    }
    _ADD_DOWNLOAD_TASK_INFO add;
    add.fileName = name;
    add.fileSize = pcNimboU64Of(param.at(2));
    add.cid = hexOf(item.cid);
    add.url = param.at(1).stringValue();
    // The task manager writes the header line itself and refuses a cookie
    // holding a control byte: the line goes without its line end.
    add.userData = memberCookie();
    add.userData.resize(add.userData.size() - 2);
    add.posterPath = CNimbo::picturePath(item.gcid);
    int32_t result = local->AddLocalTask(kOffLineList, &add);
    for (int n = 1; result == kNameTaken && n <= kMaxNameAttempts; ++n) {
        add.fileName = pcNimboNumberedName(name, n);
        result = local->AddLocalTask(kOffLineList, &add);
    }
    postDownloadResult(result);
    return Value();
}

// ---- answers ----

template <class T> std::unique_ptr<T> pcNimboRecordOf(const Value &data) {
    return std::unique_ptr<T>(static_cast<T *>(const_cast<void *>(cv_recordAddressOf(data))));
}

Value listAnswer(const _RequestNimboListType &r, const NimboFileInfoType &items) {
    Array out{Value(r.result), Value(r.word)};
    if (r.result == 0) {
        Array ids;
        ids.reserve(items.size());
        for (const _NimboFileListItemType &item : items) ids.push_back(pcU64(item.id));
        out.push_back(Value(std::move(ids)));
    }
    return Value(std::move(out));
}

Value rspRequestNimboTaskList(platform::Object &, const Value &data) {
    auto r = pcNimboRecordOf<_RequestNimboListType>(data);
    if (!r) return Value();
    return listAnswer(*r, r->result == 0 ? CNimbo::getNimboTaskList() : NimboFileInfoType());
}

Value rspRequestNimboFileList(platform::Object &, const Value &data) {
    auto r = pcNimboRecordOf<_RequestNimboListType>(data);
    if (!r) return Value();
    return listAnswer(*r, r->result == 0 ? CNimbo::getNimboFileList(r->taskId) : NimboFileInfoType());
}

Value rspGetNimboFilePoster(platform::Object &, const Value &data) {
    auto r = pcNimboRecordOf<_RequestNimboScreenshotType>(data);
    if (!r) return Value();
    return Value(Array{Value(r->result), Value(r->word), Value(r->tag), pcU64(r->id), Value(hexOf(r->gcid)),
                       Value(textOf(r->path, sizeof r->path))});
}

Value rspReqNimboUrl(platform::Object &, const Value &data) {
    auto r = pcNimboRecordOf<_RequestNimboUrlType>(data);
    if (!r) return Value();
    Array out{Value(r->result), Value(r->word), pcU64(r->id)};
    if (r->result == 0) {
        out.push_back(Value(hexOf(r->cid)));
        out.push_back(Value(textOf(r->fileName, sizeof r->fileName)));
        out.push_back(Value(textOf(r->normalUrl, sizeof r->normalUrl)));
        out.push_back(Value(textOf(r->highUrl, sizeof r->highUrl)));
        out.push_back(pcU64(r->normalSize));
        out.push_back(pcU64(r->highSize));
        out.push_back(Value(memberCookie()));
    }
    return Value(std::move(out));
}

Value rspReqNimboDownloadFile(platform::Object &, const Value &data) {
    auto r = pcNimboRecordOf<int32_t>(data);
    if (!r) return Value();
    return Value(Array{Value(*r)});
}

} // namespace

void LMProtoCenter_registerNimbo(platform::Class &c) {
    c.addMethod(platform::Selector("reqNimboTaskList:"), {&reqNimboTaskList, true});
    c.addMethod(platform::Selector("reqNimboFileList:"), {&reqNimboFileList, true});
    c.addMethod(platform::Selector("reqNimboFilePicture:"), {&reqNimboFilePicture, true});
    c.addMethod(platform::Selector("getNimboTaskInfo:"), {&getNimboTaskInfo, true});
    c.addMethod(platform::Selector("reqNimboUrl:"), {&reqNimboUrl, true});
    c.addMethod(platform::Selector("reqNimboDownloadFile:"), {&reqNimboDownloadFile, true});
    c.addMethod(platform::Selector("rspRequestNimboTaskList:"), {&rspRequestNimboTaskList, true});
    c.addMethod(platform::Selector("rspRequestNimboFileList:"), {&rspRequestNimboFileList, true});
    c.addMethod(platform::Selector("rspGetNimboFilePoster:"), {&rspGetNimboFilePoster, true});
    c.addMethod(platform::Selector("rspReqNimboUrl:"), {&rspReqNimboUrl, true});
    c.addMethod(platform::Selector("rspReqNimboDownloadFile:"), {&rspReqNimboDownloadFile, true});
}
