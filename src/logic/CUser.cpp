/*
 * Logs a member in and out of the engine's member service, remembers the login for the next start,
 * and fetches the VIP record, registers accounts and reads the cloud space. A login starts in
 * loginByMD5 or session_login; the engine answers through member_login_callback, whose record
 * reaches member_login_result, and login_result then stores the credentials or logs out and posts
 * "rspLoginResult:". Each such login or picture answer also requests the VIP record, which the Xml
 * callbacks assemble in m_vipAnswer and XmlDoneProc publishes to m_vipInfo, both under m_vipLock.
 * The cloud figures have their own lock, m_spaceLock, and a stale flag that a new login sets.
 */
#include "logic/CUser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "common/common/mw_string.h"
#include "egm/build_em/egm_interface.h"
#include "egm/member/member_encode.h"
#include "egm/nimbo/nimbo.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVDataPump/CDataProxy.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "logic/LMAnswer.h"
#include "logic/LMUrlKit.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/ErrorCode.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/service_hosts.h"

namespace {

// Holds the automatic-login choice. initModule accepts "yes" or "1" as on and writes the choice
// back as a bool item.
constexpr const char *kSaveKey = "cloud_20111219_save";
constexpr const char *kRememberKey = "ui.user.is_remember";
constexpr const char *kAccountKey = "cloud_20111219_account";
constexpr const char *kDigestKey = "cloud_20111219_md5";
constexpr const char *kUserIdKey = "ui.member.userid";
constexpr const char *kVipRankKey = "ui.member.viprank";

// Copies text into a field of size bytes, cut at a UTF-8 character
// boundary so that it always ends with a zero byte.
void copyField(char *field, size_t size, const char *text, size_t len) {
    // The field is cleared before the copy, so text must not point into the field itself: it would
    // be read back as zeros.
    std::memset(field, 0, size);
    if (!text || size == 0) return;
    // One byte is kept for the terminator: a 70-byte text for a 64-byte field is cut to at most 63
    // bytes, fewer when byte 63 falls inside a character.
    if (len > size - 1) len = mw_get_sub_utf8_str_len(text, static_cast<uint32_t>(size - 1));
    std::memcpy(field, text, len);
}

void copyField(char *field, size_t size, const char *text) { copyField(field, size, text, text ? std::strlen(text) : 0); }

// Which VIP field an element or attribute name fills.
enum VipField : int {
    // Zero doubles as the tag of an element the table does not know, and XmlValueProc skips the
    // text of such an element.
    V_NONE = 0,
    V_RTN,
    V_USER_ID,
    V_TYPE,
    V_VIP_LEVEL,
    V_IS_VIP_YEAR,
    V_IS_VIP_MOBILE,
    V_GROWTH,
    V_VIP_LEVEL_GROWTH,
    V_VIP_LEVEL_UPGRADE,
    V_VIP_DAILY_GROWTH,
    V_IS_CV_VIP,
    V_CV_VIP_LEVEL,
    V_IS_CV_VIP_YEAR,
    V_EXTRA_TYPE,
    V_START_DATE,
    V_EXPIRE_DATE,
    V_CURRENT_TIME,
    V_GROWTH_LEVEL,
    V_UI_TOKEN,
    V_EXTRA_MSG,
};

int vipField(const char *name) {
    // Element and attribute names share this one table. Its keys view string literals, which live
    // as long as the program, so a lookup copies no text.
    static const std::unordered_map<std::string_view, int> t = {
        {"rtn", V_RTN},
        {"userId", V_USER_ID},
        {"type", V_TYPE},
        {"vipLevel", V_VIP_LEVEL},
        {"isVipYear", V_IS_VIP_YEAR},
        {"isVipMobile", V_IS_VIP_MOBILE},
        {"growth", V_GROWTH},
        {"vipLevelGrowth", V_VIP_LEVEL_GROWTH},
        {"vipLevelUpgrade", V_VIP_LEVEL_UPGRADE},
        {"vipDailyGrowth", V_VIP_DAILY_GROWTH},
        {"isCvVip", V_IS_CV_VIP},
        {"cvVipLevel", V_CV_VIP_LEVEL},
        {"isCvVipYear", V_IS_CV_VIP_YEAR},
        {"extraType", V_EXTRA_TYPE},
        {"startDate", V_START_DATE},
        {"expireDate", V_EXPIRE_DATE},
        {"currentTime", V_CURRENT_TIME},
        {"growthLevel", V_GROWTH_LEVEL},
        {"uiToken", V_UI_TOKEN},
        {"extraMsg", V_EXTRA_MSG},
    };
    // A null name is looked up as an empty view, which is not in the table, and so gives V_NONE.
    auto it = t.find(name ? std::string_view(name) : std::string_view());
    return it == t.end() ? V_NONE : it->second;
}

// The attributes that carry VIP fields.
bool isVipAttribute(int field) {
    return field == V_RTN || field == V_USER_ID || field == V_TYPE || field == V_VIP_LEVEL ||
           field == V_IS_VIP_YEAR || field == V_CV_VIP_LEVEL;
}

// Writes one field of the VIP answer record from a text.
void setVipField(_user_movie_vip_answer &a, int field, const char *text) {
    // The caller holds m_vipLock and passes a text that is not null. The number is worked out for
    // every field, and the text fields simply ignore it: "12abc" gives 12 and "abc" gives 0.
    _user_movie_vip_info &v = a.info;
    // The C library's decimal conversion, kept to 32 bits.
    const int32_t n = static_cast<int32_t>(std::strtol(text, nullptr, 10));
    switch (field) {
    case V_RTN: a.rtn = n; break;
    case V_USER_ID: v.userId = static_cast<int64_t>(n); break; // read as 32-bit signed, widened
    case V_TYPE: v.type = n; break;
    case V_VIP_LEVEL: v.vipLevel = n; break;
    case V_IS_VIP_YEAR: v.isVipYear = n; break;
    case V_IS_VIP_MOBILE: v.isVipMobile = n; break;
    case V_GROWTH: v.growth = n; break;
    case V_VIP_LEVEL_GROWTH: v.vipLevelGrowth = n; break;
    case V_VIP_LEVEL_UPGRADE: v.vipLevelUpgrade = n; break;
    case V_VIP_DAILY_GROWTH: v.vipDailyGrowth = n; break;
    case V_IS_CV_VIP: v.isCvVip = n; break;
    case V_CV_VIP_LEVEL: v.cvVipLevel = n; break;
    case V_IS_CV_VIP_YEAR: v.isCvVipYear = n; break;
    case V_EXTRA_TYPE: v.extraType = n; break;
    case V_START_DATE: copyField(v.startDate, sizeof v.startDate, text); break;
    case V_EXPIRE_DATE: copyField(v.expireDate, sizeof v.expireDate, text); break;
    case V_CURRENT_TIME: copyField(v.currentTime, sizeof v.currentTime, text); break;
    case V_GROWTH_LEVEL: copyField(v.growthLevel, sizeof v.growthLevel, text); break;
    case V_UI_TOKEN: {
        // The token goes back into a header line: a text with a control
        // byte is not kept.
        bool clean = true;
        for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
            if (*p < 0x20 || *p == 0x7f) clean = false;
        if (clean) copyField(v.uiToken, sizeof v.uiToken, text);
        break;
    }
    case V_EXTRA_MSG: copyField(v.extraMsg, sizeof v.extraMsg, text); break;
    default: break;
    }
}

// Runs fn on the main thread while module 9 is still this module.
template <class Fn> void onMainThread(CUser *self, Fn fn) {
    // The block may run after the module has gone, so self is first only compared with the
    // registered module 9 and is used as an object only when the two match.
    platform::RunLoop::main().post([self, fn = std::move(fn)] {
        if (CVWX::cv_getModule<CUser>(9) == self) fn(self);
    });
}

} // namespace

CUser::CUser() { clearUserInfo(); }

// Requests made here carry this object as their download and parse target, so the pump has to drop
// them before the object's memory goes.
CUser::~CUser() {
    if (CVWX::CDataProxy *pump = CVWX::CDataProxy::existingInstance()) pump->discardRequestsByCBTarget(this);
}

// m_remember drops to 0 here too, and logout relies on that when it writes the flag to the
// settings afterwards. The VIP records are cleared under their lock because the parse callbacks
// write them on another thread.
void CUser::clearUserInfo() {
    m_logined = false;
    m_remember = 0;
    std::memset(m_account, 0, sizeof m_account);
    std::memset(m_digest, 0, sizeof m_digest);
    m_userId = 0;
    std::memset(m_sessionId, 0, sizeof m_sessionId);
    std::memset(m_jumpKey, 0, sizeof m_jumpKey);
    std::memset(&m_member, 0, sizeof m_member);
    std::lock_guard<std::mutex> lock(m_vipLock);
    std::memset(&m_vipInfo, 0, sizeof m_vipInfo);
    std::memset(&m_vipAnswer, 0, sizeof m_vipAnswer);
}

// ---- the remembered digest ----

std::string CUser::digestFilePath() {
    // The name is appended without a separator, so the home path must bring its own trailing
    // slash. Without a home path the result is empty, which storeDigest and readDigest both treat
    // as failure.
    const char *home = cv_get_home_path();
    return home ? std::string(home) + "member_digest" : std::string();
}

// Writes a temporary file, flushes it and renames it over the real one, so that a write that
// breaks off leaves the previous digest file whole. True means the new digest is in place.
bool CUser::storeDigest(const char *digest) {
    const std::string path = digestFilePath();
    if (path.empty()) return false;
    const std::string temp = path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The mode given to open counts only when the file is created; a temporary file left from
    // before would keep its old mode without this call.
    fchmod(fd, 0600);
    const size_t len = std::strlen(digest);
    // A short write counts as a failure: 20 of 32 bytes written must not be renamed into place.
    const bool written = ::write(fd, digest, len) == static_cast<ssize_t>(len) && fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// When the file cannot be opened or read, digest keeps what the caller had in it. An empty file
// succeeds and gives an empty digest, with which initModule starts no login.
bool CUser::readDigest(char *digest, size_t size) {
    const std::string path = digestFilePath();
    if (path.empty()) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[64] = {};
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n < 0) return false;
    copyField(digest, size, buf, static_cast<size_t>(n));
    return true;
}

// ---- start and stop ----

int32_t CUser::initModule() {
    char save[256] = "yes";
    egm_settings_get_str_item(kSaveKey, save);
    const bool autoLogin = std::strcmp(save, "yes") == 0 || std::strcmp(save, "1") == 0;
    int32_t result = egm_settings_set_bool_item(kSaveKey, autoLogin ? 1 : 0);

    // This is the value getPresetAccountInfo hands to the settings as the starting point for the
    // remember flag.
    m_remember = 1;
    getPresetAccountInfo(m_account, m_digest);

    // The settings keep only the low 32 bits of the user id, as a signed number.
    int32_t low = static_cast<int32_t>(m_userId & 0xffffffffu);
    result += egm_settings_get_int_item(kUserIdKey, &low);
    // The step through uint32_t prevents sign extension: a stored -2 becomes 4294967294, not a
    // 64-bit value with its upper half set.
    m_userId = static_cast<uint32_t>(low);
    result += egm_settings_get_int_item(kVipRankKey, &m_vipLevel);
    // The callback is registered before the automatic login below, so that the event of that login
    // has a receiver.
    result += egm_member_set_callback_func(&CUser::member_login_callback);

    // The results of the settings calls and the registration are added up, and a sum other than 0
    // keeps the automatic login from starting.
    if (result == 0 && autoLogin && m_account[0] && m_digest[0]) {
        m_autoLogin = 1;
        char account[64], digest[64];
        // loginByMD5 gets copies because it fills m_account and m_digest through copyField, which
        // clears the target first; passing the members themselves would log in with empty texts.
        std::memcpy(account, m_account, sizeof account);
        std::memcpy(digest, m_digest, sizeof digest);
        loginByMD5(account, digest, m_remember != 0, autoLogin);
    }
    std::lock_guard<std::mutex> lock(m_vipLock);
    std::memset(&m_vipInfo, 0, sizeof m_vipInfo);
    return result;
}

int32_t CUser::uninitModule() {
    logout();
    return 0;
}

// account must hold kNameField bytes and digest 64. The digest is touched only when both settings
// reads succeed and the remember flag is 1; the flag itself is left in m_remember. The return
// value is the sum of the two read results.
int32_t CUser::getPresetAccountInfo(char *account, char *digest) {
    if (!account || !digest) return -1;
    int32_t remember = m_remember;
    const int32_t r1 = egm_settings_get_bool_item(kRememberKey, &remember);
    m_remember = remember;
    char buf[256] = {};
    std::memcpy(buf, account, strnlen(account, kNameField - 1));
    const int32_t r2 = egm_settings_get_str_item(kAccountKey, buf);
    copyField(account, kNameField, buf);
    if (r1 == 0 && r2 == 0 && m_remember == 1) {
        // The settings key stays empty; a digest an earlier version left
        // there moves into the private file.
        char stored[256] = {};
        // The settings key is emptied only after the file was written, so a failed write leaves
        // the digest there for the next call to move.
        if (egm_settings_get_str_item(kDigestKey, stored) == 0 && stored[0] && storeDigest(stored))
            egm_settings_set_str_item(kDigestKey, "");
        readDigest(digest, 64);
    }
    return r1 + r2;
}

// Only the result of reading the automatic-login key is returned; the result of the account lookup
// is dropped. remember and autoLogin may each be null.
int32_t CUser::getPresetAccountInfo(char *account, char *digest, bool *remember, bool *autoLogin) {
    getPresetAccountInfo(account, digest);
    // The caller's automatic-login value is what a missing key stores.
    int32_t save = autoLogin && *autoLogin ? 1 : 0;
    const int32_t r = egm_settings_get_bool_item(kSaveKey, &save);
    if (remember) *remember = m_remember != 0;
    if (autoLogin) *autoLogin = save != 0;
    return r;
}

// ---- login ----

int32_t CUser::login(const char *account, const char *password, bool remember, bool autoLogin, bool) {
    // The password is turned into its digest at once, and only the digest travels on; a null
    // password is digested like an empty one.
    char digest[64] = {};
    encode_password_by_md5(password ? password : "", password ? static_cast<uint32_t>(std::strlen(password)) : 0,
                           digest);
    // Marks a login made by hand, so that XmlDoneProc does not end it over the VIP answer's
    // extraType as it does with an automatic one.
    m_autoLogin = 0;
    return loginByMD5(account, digest, remember, autoLogin);
}

// Returns 0 in every case; the outcome arrives as "rspLoginResult:". account and digest must not
// point at m_account or m_digest, since both the logout and the copies below clear those. The
// unnamed flag has no effect.
int32_t CUser::loginByMD5(const char *account, const char *digest, bool, bool autoLogin) {
    egm_settings_set_bool_item(kSaveKey, autoLogin ? 1 : 0);
    {
        std::lock_guard<std::mutex> lock(m_spaceLock);
        // The cached cloud figures may belong to the previous member, so the next getNimboCapacity
        // asks the service again.
        m_spaceStale = true;
    }
    // This has to come before the copies below, because logout clears m_account and m_digest.
    if (m_logined) logout();
    if (!account || !digest || std::strlen(account) >= kNameField) {
        // An account name that does not fit its field is refused at once.
        login_result(1, kBadAccountLength);
        return 0;
    }
    copyField(m_account, sizeof m_account, account);
    copyField(m_digest, sizeof m_digest, digest);
    const int32_t r = egm_member_encode_login(m_account, m_digest);
    // A login that does not start is answered now: no member event follows.
    if (r != 0) login_result(1, r);
    return 0;
}

// Unlike loginByMD5 this also returns the start error, besides answering it through login_result.
int32_t CUser::session_login(const char *sessionId, uint64_t userId) {
    const int32_t r = egm_member_login_sessionid(sessionId, userId);
    if (r != 0) login_result(1, r);
    return r;
}

// Copies the engine's event into a heap record that member_login_result handles later. When the
// call returns 0 the record was not taken over and is freed here.
void CUser::member_login_callback(int32_t event, int32_t code) {
    auto *record = new tagMEMBER_EVENT_RECORD{event, code};
    if (cv_protoCallRspRecord_C("rspMemberLoginEvent:", record) == 0) delete record;
}

int32_t CUser::member_login_result(const tagMEMBER_EVENT_RECORD *event) {
    if (!event) return 0;
    switch (event->event) {
    case 0: {
        // Set before login_result runs, which stops early without it. It also matters when the
        // member information cannot be read: login_result then calls logout, and logout only ends
        // the engine's session while this flag is set.
        m_logined = true;
        const int32_t r = update_member_info();
        login_result(r != 0 ? 1 : 0, r);
        return r;
    }
    case 1:
        // With the flag cleared first, the logout inside login_result returns at once and leaves
        // the remembered settings alone.
        m_logined = false;
        login_result(1, event->code);
        return 0;
    case 2: {
        // The picture of a member who is no longer logged in: the event was
        // on its way to this thread when a logout, or the logout before
        // another login, ran here. No answer: it is no failed login.
        if (!m_logined) return 0;
        // Reads the member information again, because the answer for event 2 sends the avatar path
        // from m_member.
        const int32_t r = update_member_info();
        login_result(r != 0 ? 1 : 2, r != 0 ? r : event->code);
        return r;
    }
    default: return 0; // the member service's session errors change nothing here
    }
}

// On an error nothing in the module or the settings changes. On success the rank and the low half
// of the user id are also stored for initModule to read at the next start.
int32_t CUser::update_member_info() {
    tagEGM_MEMBER_INFO info;
    std::memset(&info, 0, sizeof info);
    const int32_t r = egm_member_get_info(&info);
    if (r != 0) return r;
    m_vipLevel = info.vip_level;
    egm_settings_set_int_item(kVipRankKey, m_vipLevel);
    egm_settings_set_int_item(kUserIdKey, static_cast<int32_t>(info.user_id & 0xffffffffu));
    m_userId = info.user_id;
    // The copy stops at the shorter of the reported length and the first zero byte: a reported 40
    // with a zero at position 32 copies 32 bytes.
    copyField(m_sessionId, sizeof m_sessionId, info.session_id,
              std::min<size_t>(info.session_id_len, strnlen(info.session_id, sizeof info.session_id)));
    copyField(m_jumpKey, sizeof m_jumpKey, info.jump_key,
              std::min<size_t>(info.jump_key_len, strnlen(info.jump_key, sizeof info.jump_key)));
    m_member = info;
    return 0;
}

void CUser::postLoginResult(uint64_t userId, int32_t result, const char *text) {
    auto *record = new tagLOGIN_RESULT_RECORD;
    std::memset(record, 0, sizeof *record);
    record->user_id = userId;
    record->result = result;
    copyField(record->text, sizeof record->text, text);
    if (cv_protoCallRspRecord_C("rspLoginResult:", record) == 0) delete record;
}

// result is 0 for a completed login, 1 for a failure and 2 for a picture that arrived. code is
// used for the failure text only.
void CUser::login_result(int32_t result, int32_t code) {
    // Read now because the logout in the failure branch sets m_userId to 0.
    const uint64_t userId = m_userId; // the record carries the user id held when the result came
    if (result == 1) {
        logout();
        postLoginResult(userId, 1, get_member_errcode_description(code));
        return;
    }
    requestMovieVipInfo();
    if (!m_logined) return;
    if (result == 2) {
        postLoginResult(userId, 2, m_member.avatar_path);
        return;
    }
    // A completed login is remembered whatever flag the caller passed to login. Account, flag and
    // digest are stored only from here on, so a refused password does not replace the remembered
    // one.
    m_remember = 1;
    postLoginResult(userId, 0, "");
    egm_settings_set_str_item(kAccountKey, m_account);
    egm_settings_set_bool_item(kRememberKey, m_remember);
    egm_settings_set_str_item(kDigestKey, ""); // the digest lives in its own file
    if (m_remember) storeDigest(m_digest);
    // The account name goes into one of two arguments depending on name_kind, and the other one is
    // null.
    const bool byName = m_member.name_kind != 0;
    egm_nimbo_set_user_info(m_userId, byName ? nullptr : m_member.account_name,
                            byName ? m_member.account_name : nullptr, m_member.vip_level, m_member.session_id);
    egm_nimbo_set_jumpkey(m_jumpKey, static_cast<uint32_t>(std::strlen(m_jumpKey)));
}

// Does nothing unless a member is logged in, so repeated calls are harmless to the stored
// settings.
int32_t CUser::logout() {
    if (!m_logined) return 0;
    egm_member_logout();
    egm_nimbo_logout();
    clearUserInfo();
    // clearUserInfo has just set m_remember to 0, so this stores 0. The digest file stays on disk,
    // but getPresetAccountInfo does not read it while the flag is 0.
    egm_settings_set_bool_item(kRememberKey, m_remember);
    egm_settings_set_int_item(kVipRankKey, 0);
    egm_settings_set_int_item(kUserIdKey, 0);
    return 0;
}

// Without a login, account keeps what the caller had in it; a null state leaves both untouched.
void CUser::isLogined(int32_t *state, std::string *account) const {
    if (!state) return;
    if (m_logined) {
        *state = 1;
        if (account) *account = m_account;
    } else {
        *state = 0;
    }
}

int32_t CUser::getMemberInfo(tagEGM_MEMBER_INFO *out) const {
    if (!out) return -1;
    *out = m_member;
    return 0;
}

int32_t CUser::getUserMovieVipInfo(_user_movie_vip_info *out) const {
    if (!out) return -1;
    // The parse callbacks replace this record on the pump's worker, so the copy is taken under the
    // lock.
    std::lock_guard<std::mutex> lock(m_vipLock);
    *out = m_vipInfo;
    return 0;
}

int32_t CUser::getUserInfo(UserInfo *out) const {
    if (!out) return -1;
    out->account = m_account;
    out->nickname = std::string(m_member.nickname, strnlen(m_member.nickname, sizeof m_member.nickname));
    out->vip_level = m_vipLevel;
    return 0;
}

// ---- movie VIP information ----

std::string CUser::vipRequestHeader() const {
    // The session comes fresh from the engine and the token from the last accepted VIP answer. If
    // the engine gives nothing, the zeroed record yields an empty sessionid and "userid=0". The
    // caller adds the line end.
    tagEGM_MEMBER_INFO info;
    std::memset(&info, 0, sizeof info);
    egm_member_get_info(&info);
    std::string token;
    {
        std::lock_guard<std::mutex> lock(m_vipLock);
        token = m_vipInfo.uiToken;
    }
    return std::string("Cookie:;clientoperationid=") + "9" + ";sessionid=" +
           std::string(info.session_id, strnlen(info.session_id, sizeof info.session_id)) +
           ";userid=" + std::to_string(info.user_id) + ";uiToken=" + token + ";";
}

// Without a temporary folder no request is made and no answer follows. Otherwise the pump hands
// the answer to the Xml callbacks below, which recognise it by USER_KIND_VIP_INFO.
void CUser::requestMovieVipInfo() {
    const char *tmp = cv_get_temporary_path();
    if (!tmp) return;
    CVWX::RFParams rf;
    rf.url = platform::serviceBaseAddress(platform::ServiceHostKind::VipService) + "/mobile/getUserInfo?respType=xml";
    rf.folder = tmp;
    rf.fileName = "movie_vip_info.xml";
    rf.extraHeaders = vipRequestHeader() + "\r\n";
    // The member's own answer, under one file name for every member: never
    // a conditional request, whose stored date would also take the place of
    // the cookie that names the member.
    rf.useLastModified = false;
    rf.reqId = USER_KIND_VIP_INFO;
    rf.rdTarget = this;
    rf.xmlParams = {USER_KIND_VIP_INFO, this, nullptr};
    CVWX::CDataProxy::getInstance()->requestFileData(rf);
}

int CUser::XmlNodeProc(int kind, void *, void *, int, int, const char *name, void **, int *tag) {
    // The field number travels in tag and comes back to XmlValueProc with the element's text.
    if (kind == USER_KIND_VIP_INFO) *tag = vipField(name);
    return 0;
}

int CUser::XmlAttrProc(int kind, void *, void *, int, int, const char *name, const char *value) {
    if (kind != USER_KIND_VIP_INFO || !value) return 0;
    const int field = vipField(name);
    if (!isVipAttribute(field)) return 0;
    std::lock_guard<std::mutex> lock(m_vipLock);
    setVipField(m_vipAnswer, field, value);
    return 0;
}

int CUser::XmlValueProc(int kind, void *, void *, int tag, int, const char *text) {
    if (kind != USER_KIND_VIP_INFO || !text || tag == V_NONE) return 0;
    // Values gather in m_vipAnswer while m_vipInfo keeps the previous accepted record, so
    // getUserMovieVipInfo does not return a half-read answer.
    std::lock_guard<std::mutex> lock(m_vipLock);
    setVipField(m_vipAnswer, tag, text);
    return 0;
}

int CUser::XmlDoneProc(int kind, void *, int result) {
    if (kind != USER_KIND_VIP_INFO || result != 0) return 0;
    _user_movie_vip_answer answer;
    int32_t extraType = 0;
    {
        std::lock_guard<std::mutex> lock(m_vipLock);
        // Only an answer with rtn 0 replaces the published record. With rtn 3, for example,
        // m_vipInfo stays as it was, yet the answer with its 3 is still sent below.
        if (m_vipAnswer.rtn == 0) m_vipInfo = m_vipAnswer.info;
        // The local copy lets the lock go before the response call.
        answer = m_vipAnswer;
        extraType = m_vipInfo.extraType;
    }
    // Values 0 and 1 let the login stand. With 2 an automatic login is undone and no
    // "rspMovieVipResult:" is sent, while a login made by hand goes on to the response.
    if (m_autoLogin == 1 && extraType != 0 && extraType != 1) {
        // An automatic login the VIP service turns away ends here, and the
        // next start does not log in by itself.
        egm_settings_set_bool_item(kSaveKey, 0);
        // Parsing runs on the pump's worker, while logout changes login state that belongs to the
        // main thread, so it is posted there.
        onMainThread(this, [](CUser *u) { u->logout(); });
        return 0;
    }
    cv_protoCallRsp_C("rspMovieVipResult:", &answer, static_cast<int32_t>(sizeof answer));
    return 0;
}

// The end of the download needs no step of its own, as XmlDoneProc handles the parsed answer.
void CUser::RDDoneProc(int, void *, int) {}

// ---- registration ----

int32_t CUser::registerAccount(const char *account, const char *password) {
    // A null or overlong name is answered at once with the same response a service error gets, and
    // no request is sent.
    if (!account || std::strlen(account) >= kNameField) {
        tagREGISTER_RESULT_RECORD r{};
        r.result = kBadAccountLength;
        copyField(r.text, sizeof r.text, get_member_errcode_description(kBadAccountLength));
        cv_protoCallRsp_C("rspRegisterResult:", &r, static_cast<int32_t>(sizeof r));
        return 0;
    }
    char digest1[64] = {}, digest2[64] = {};
    encode_password_by_md5(password ? password : "", password ? static_cast<uint32_t>(std::strlen(password)) : 0,
                           digest1);
    // The service gets the digest of the 32-character digest, while the single digest is kept for
    // the login that follows, because loginByMD5 expects that form.
    encode_password_by_md5(digest1, 32, digest2);
    copyField(m_registerAccount, sizeof m_registerAccount, account);
    copyField(m_registerDigest, sizeof m_registerDigest, digest1);
    CVWX::RCParams rc;
    rc.url = platform::serviceBaseAddress(platform::ServiceHostKind::Account) + "/register";
    // The account is percent-encoded so that a character such as "&" in it cannot start another
    // form field.
    rc.body = "m=new2&type=1&account=" + lm_percent_encode(account) + "&psw=" + digest2 +
              "&psw2=10&nickname=corvane&verifycode=&verifytype=&f=1056&ip=*";
    rc.reqId = USER_KIND_REGISTER;
    rc.rcTarget = this;
    rc.isJson = true;
    rc.jsonParams = {USER_KIND_REGISTER, this, nullptr};
    CVWX::CDataProxy::getInstance()->requestCommitData(rc);
    return 0;
}

// Answers only a failed request; after a success JSONParseDone sends the response, so the two do
// not both report it.
void CUser::RCDoneProc(int, void *, int result) {
    if (answerSucceeded(result)) return;
    tagREGISTER_RESULT_RECORD r{};
    r.result = result;
    copyField(r.text, sizeof r.text, get_member_errcode_description(result));
    cv_protoCallRsp_C("rspRegisterResult:", &r, static_cast<int32_t>(sizeof r));
}

int CUser::JSONParseDone(int kind, bool parsed, const Json::Value &value) {
    if (kind != USER_KIND_REGISTER || !parsed) return 0;
    tagREGISTER_RESULT_RECORD r{};
    // Looking up a key is only valid on a JSON object, so any other kind of value is replaced by a
    // null one.
    const Json::Value result = value.isObject() ? value["result"] : Json::Value();
    // The result may come as a number or as text: 5 and "5" both give 5.
    r.result = result.isInt() ? result.asInt() : (result.isString() ? std::atoi(result.asCString()) : 0);
    if (r.result == 0) {
        // The block runs later on the main thread, so it carries its own copies of the texts.
        std::string account(m_registerAccount), digest(m_registerDigest);
        onMainThread(this, [account, digest](CUser *u) {
            u->loginByMD5(account.c_str(), digest.c_str(), false, false);
        });
    }
    // Sent without waiting for the login posted above, whose outcome comes separately as
    // "rspLoginResult:".
    cv_protoCallRsp_C("rspRegisterResult:", &r, static_cast<int32_t>(sizeof r));
    return 0;
}

// ---- cloud space ----

int32_t CUser::getNimboCapacity(uint64_t *total, uint64_t *used) {
    {
        // Fresh figures are returned directly. Otherwise total and used stay untouched, a request
        // starts, and "rspNimboSpaceInfo:" tells when to call again. The lock is released before
        // that request because its callback takes the same lock.
        std::lock_guard<std::mutex> lock(m_spaceLock);
        if (!m_spaceStale) {
            if (total) *total = m_spaceTotal;
            if (used) *used = m_spaceUsed;
            return 0;
        }
    }
    // The task list is requested for the space totals that come with it; the callback reads
    // nothing else from it but the result.
    t_enb_task_list_req req{};
    req.fileattribute = 1;
    req.type = 2;
    req.offset = 0;
    req.num = 1500;
    req.user_data = this;
    req.callback = &CUser::ipad_cloud_callback_EGM_THEAD_get_task_list;
    uint32_t action = 0;
    return egm_nimbo_get_task_list(&req, &action);
}

void CUser::ipad_cloud_callback_EGM_THEAD_get_task_list(const t_enb_task_list *result) {
    if (!result) return;
    auto *self = static_cast<CUser *>(result->user_data);
    auto *record = new tagNIMBO_SPACE_RECORD{0, -1, 12};
    // The pointer that came back with the answer is compared with the registered module 9 before
    // its members are touched, as the module may have been replaced meanwhile.
    if (self && CVWX::cv_getModule<CUser>(9) == self) {
        std::lock_guard<std::mutex> lock(self->m_spaceLock);
        if (result->result == 0) {
            self->m_spaceTotal = result->total_space;
            // The service reports free space, so the used part is the difference: a total of 100
            // with 30 available gives 70.
            self->m_spaceUsed = result->total_space - result->available_space;
            self->m_spaceStale = false;
            record->status = 0;
        } else {
            // The figures stay marked as stale, so the next getNimboCapacity sends a new request.
            self->m_spaceStale = true;
        }
    }
    if (cv_protoCallRspRecord_C("rspNimboSpaceInfo:", record) == 0) delete record;
}
