/*
 * Builds a feedback form as text, sends it Base64-coded in a POST and turns the service's XML
 * reply into one number for the screen. reqSubmitFeedback registers a fresh reply record and hands
 * it to the data pump as the context of both the commit and the parse callbacks. A failed POST
 * ends in RCDoneProc; otherwise the XML callbacks fill the record and XmlDoneProc judges it. Both
 * ends meet in answer(), where the set of outstanding records, guarded by m_lock, lets a record be
 * answered once.
 */
#include "logic/CFeedback.h"

#include <strings.h>

#include <cstring>
#include <memory>

#include "common/common/base64.h"
#include "common/common/mw_string.h"
#include "common/interface/device_info.h"
#include "common/interface/os_socket.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVDataPump/CDataProxy.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "logic/CApp.h"
#include "logic/LMAnswer.h"
#include "platform/foundation/service_hosts.h"

namespace {

enum ReplyKind : int { K_OTHER = 0, K_MEMBER_REGISTER_RETURN_VALUE = 1, K_RESULT = 2, K_RESPNO = 3 };

constexpr int32_t kNoRoom = 1424;

// Writes text into out, every "+" as "%2B" and every "&" as "%26"; false
// when it does not fit.
bool escapeInto(const char *text, char *out, uint32_t size) {
    uint32_t n = 0;
    for (const char *p = text; *p; ++p) {
        const char *piece = *p == '+' ? "%2B" : *p == '&' ? "%26" : nullptr;
        const uint32_t len = piece ? 3 : 1;
        // Equality fails too, as one byte must stay for the terminator: a lone "+" needs size 4,
        // three bytes and the zero.
        if (n + len >= size) return false;
        if (piece) std::memcpy(out + n, piece, 3);
        else out[n] = *p;
        n += len;
    }
    out[n] = '\0';
    return true;
}

} // namespace

CFeedback::~CFeedback() {
    // The pump's requests go first, because their contexts point at the records freed below.
    if (CVWX::CDataProxy *pump = CVWX::CDataProxy::existingInstance()) pump->discardRequestsByCBTarget(this);
    std::lock_guard<std::mutex> lock(m_lock);
    for (tagRESP_CUSTOMER_INFO_RESULT *r : m_outstanding) delete r;
    m_outstanding.clear();
}

int32_t CFeedback::ui_insert_section_to_request(char *&pos, int32_t &room, const char *key, int32_t keyLen,
                                                const char *value, int32_t valueLen) {
    if (!value || valueLen <= 0) return 0;
    // The extra 1 is the "=": key "qq" with a five-character value takes 8 bytes. The check comes
    // before the first write, so a section is appended whole or not at all.
    if (room < keyLen + valueLen + 1) return kNoRoom;
    std::memcpy(pos, key, static_cast<size_t>(keyLen));
    pos += keyLen;
    *pos++ = '=';
    std::memcpy(pos, value, static_cast<size_t>(valueLen));
    pos += valueLen;
    room -= keyLen + valueLen + 1;
    return 0;
}

int32_t CFeedback::ui_insert_and_char_to_request(char *&pos, int32_t &room) {
    if (room < 1) return kNoRoom;
    *pos++ = '&';
    room -= 1;
    return 0;
}

int32_t CFeedback::create_customer_request_context(const tagREQ_SUBMIT_FEEDBACK_INFO *info, char *out,
                                                   uint32_t size) {
    // Each return gives 0; a caller can tell a failure by the empty text left in out.
    if (!out || size == 0) return 0;
    std::memset(out, 0, size);
    if (!info) return 0;
    char peer[64] = {};
    get_peerid(peer, sizeof peer);
    char ip[32] = {};
    mw_inet_ntoa(mw_get_local_ip(), ip, sizeof ip);
    char type[16] = {};
    mw_i32toa(info->type, type, sizeof type, 10);
    const char *os = cv_get_os_version();
    const std::pair<const char *, std::string> sections[] = {
        {"request", "userreport"}, {"qq", info->qq},       {"mail", info->mail},
        {"desc", info->description}, {"lumoversion", UI_VERSION ? UI_VERSION : ""},
        {"osversion", os ? os : ""}, {"peerid", peer},     {"ip", ip},
        {"type", type},
    };
    char form[kFormBuffer] = {};
    char *pos = form;
    int32_t room = kFormRoom;
    const size_t count = sizeof sections / sizeof sections[0];
    for (size_t i = 0; i < count; ++i) {
        const auto &[key, value] = sections[i];
        // A section or "&" that does not fit is left out; the rest goes on.
        ui_insert_section_to_request(pos, room, key, static_cast<int32_t>(std::strlen(key)), value.data(),
                                     static_cast<int32_t>(value.size()));
        if (i + 1 < count) ui_insert_and_char_to_request(pos, room);
    }
    // The form text followed by 100 zero bytes.
    const int32_t encoded = kFormBuffer - room;
    std::unique_ptr<char[]> base64(new char[static_cast<size_t>(encoded) / 3 * 4 + 8]);
    if (mw_base64_encode(reinterpret_cast<const uint8_t *>(form), encoded, base64.get(),
                         static_cast<uint32_t>(encoded) / 3 * 4 + 8) != 0)
        return 0;
    if (size < 3) return 0;
    // A full form of 1124 bytes gives 1500 Base64 characters, at most 4500 once escaped, so
    // kBodyBlock holds it; a smaller buffer that cannot is cleared rather than left with a cut
    // body.
    std::memcpy(out, "c=", 2);
    // Every "+" and "&" is escaped whatever the body's length.
    if (!escapeInto(base64.get(), out + 2, size - 2)) std::memset(out, 0, size);
    return 0;
}

void CFeedback::reqSubmitFeedback(const tagREQ_SUBMIT_FEEDBACK_INFO *info) {
    std::unique_ptr<char[]> block(new (std::nothrow) char[kBodyBlock]);
    if (!block) return;
    create_customer_request_context(info, block.get(), kBodyBlock);
    auto *reply = new tagRESP_CUSTOMER_INFO_RESULT;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Registered before the request goes out: answer() ignores a record that is not in the
        // set, so a callback arriving first would not reach the screen.
        m_outstanding.insert(reply);
    }
    CVWX::RCParams rc;
    rc.url = platform::serviceBaseAddress(platform::ServiceHostKind::Feedback) + "/accordServer";
    rc.body = block.get();
    rc.reqId = 0;
    rc.context = reply; // the failure answer frees it
    rc.rcTarget = this;
    rc.xmlParams = {0, this, reply};
    CVWX::CDataProxy::getInstance()->requestCommitData(rc);
}

void CFeedback::answer(tagRESP_CUSTOMER_INFO_RESULT *reply, int32_t result) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Erasing is the test and the claim in one step under the lock; a second call with the
        // same pointer finds nothing and leaves before the delete.
        if (m_outstanding.erase(reply) == 0) return; // answered already
    }
    delete reply;
    auto *value = new int32_t(result);
    // A return of 0 leaves the number with this method, which frees it; otherwise it is not freed
    // here.
    if (cv_protoCallRspRecord_C("rspEndRequestResult:", value) == 0) delete value;
}

void CFeedback::RCDoneProc(int, void *context, int result) {
    // A failed POST is answered here; its reply is not parsed.
    if (!answerSucceeded(result)) answer(static_cast<tagRESP_CUSTOMER_INFO_RESULT *>(context), -1);
}

int CFeedback::XmlNodeProc(int, void *, void *, int, int, const char *name, void **, int *tag) {
    if (!name) return 0;
    // Names match in any letter case. The tag set here is what XmlAttrProc later uses to choose
    // the field.
    if (strcasecmp(name, "MemberRegisterReturnValue") == 0) *tag = K_MEMBER_REGISTER_RETURN_VALUE;
    else if (strcasecmp(name, "Result") == 0) *tag = K_RESULT;
    else if (strcasecmp(name, "Respno") == 0) *tag = K_RESPNO;
    else *tag = K_OTHER;
    return 0;
}

int CFeedback::XmlAttrProc(int, void *param, void *, int tag, int, const char *, const char *value) {
    auto *reply = static_cast<tagRESP_CUSTOMER_INFO_RESULT *>(param);
    if (!reply || !value) return 0;
    // The attribute's name is not looked at: the last one wins.
    if (tag == K_RESULT) reply->userno = mw_atoi(value);
    else if (tag == K_RESPNO) reply->respno = value;
    return 0;
}

int CFeedback::XmlDoneProc(int, void *param, int) {
    auto *reply = static_cast<tagRESP_CUSTOMER_INFO_RESULT *>(param);
    if (!reply) return 0;
    // userno starts at 0, so a reply without a "Result" attribute answers -1 like a refusal.
    answer(reply, reply->userno != 0 ? 0 : -1);
    return 0;
}
