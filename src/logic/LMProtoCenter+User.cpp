// The account requests: password and session login, registration, logout,
// the member's record, the movie VIP record, the remembered account and the
// member's cloud space, through the user module (id 9). Requests and getters
// answer nil without the module; the answers turn the user module's records
// into arrays and free a record handed over by address, also when the module
// is gone. A login result of code 0 fills the shared user object and posts
// the login notification; a logout clears it and posts the logout one.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "egm/build_em/egm_interface.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVLMCommon/CVLMLog.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CUser.h"
#include "logic/LMProtoCenter.h"
#include "logic/LMProtoCenterValues.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/strings.h"
#include "service/UserManagement/LMDataUser.h"

using platform::Array;
using platform::Value;

namespace {

// The channel number for the debug log in getNimboSpaceInfo; it is unrelated to the module id 9
// used by userModule.
constexpr int kPcUserLogModule = 16;
// The notification texts are a contract with their observers: rspLoginResult posts the first two
// and logout the third, so a changed text here has to change at the observers as well.
constexpr const char *kLoginSuccess = "LMUserManagementDidLoginSuccessNotification";
constexpr const char *kLoginFailed = "LMUserManagementDidLoginFailedNotification";
constexpr const char *kLogoutSuccess = "LMUserManagementDidLogoutSuccessNotification";

// The module is looked up anew on each call and never cached, since it may be gone by the time an
// answer arrives. Callers must test the result for null.
CUser *userModule() { return CVWX::cv_getModule<CUser>(9); }

// intValue is signed, so the cast brings back the full unsigned range by wrapping modulo 2^64: a
// stored -1 reads as UINT64_MAX.
uint64_t pcUserU64Of(const Value &v) { return static_cast<uint64_t>(v.intValue()); }

// A text of a fixed field, "" when it is not UTF-8.
std::string utf8Of(const char *field, size_t size) {
    // strnlen stops at the field's end, so a text that fills the whole field without a terminating
    // zero is still read within bounds.
    std::string s(field, strnlen(field, size));
    return platform::isValidUtf8(s) ? s : std::string();
}
// A text of a fixed field, "" when it is not ASCII.
std::string asciiOf(const char *field, size_t size) {
    std::string s(field, strnlen(field, size));
    // The loop variable is unsigned on purpose: with a signed char, bytes above 0x7f would be
    // negative and pass the test.
    for (unsigned char c : s)
        if (c > 0x7f) return std::string();
    return s;
}

// Takes ownership of the record whose address the data holds, so the record is deleted on every
// return path of the caller. Call it once per answer, because a second call on the same data would
// free the record twice. The result is null when there is no address, and T must be the type the
// record was allocated as.
template <class T> std::unique_ptr<T> pcUserRecordOf(const Value &data) {
    return std::unique_ptr<T>(static_cast<T *>(const_cast<void *>(cv_recordAddressOf(data))));
}

// An inline record: copied out of the data object; false when the data is
// shorter than the record.
template <class T> bool inlineRecord(const Value &data, T *out) {
    // The record is zeroed before the size test, so a false result still leaves the caller with
    // defined contents.
    std::memset(out, 0, sizeof *out);
    // Data longer than the record is accepted and its tail ignored; only shorter data is refused.
    if (!data.isBytes() || data.bytesValue().size() < sizeof *out) return false;
    // Copying the bytes avoids reading the record in place, where the data's buffer need not be
    // aligned for T. T must therefore be a plain, trivially copyable struct.
    std::memcpy(out, data.bytesValue().data(), sizeof *out);
    return true;
}

// The member's cloud space: total and used (total minus available).
void cloudSpace(uint64_t *total, uint64_t *used) {
    uint64_t available = 0;
    *total = 0;
    // Both figures start at 0, so if the call fills in nothing, total and used are both 0. With a
    // total of 100 and 30 available, used becomes 70.
    egm_nimbo_get_space(total, &available);
    *used = *total - available;
}

// ---- requests ----

Value reqLogin(platform::Object &, const Value &param) {
    CUser *user = userModule();
    // Account and password are the least a login needs; anything shorter, or not an array, answers
    // nil and never reaches the module.
    if (!user || !param.isArray() || param.count() < 2) return Value();
    const std::string account = param.at(0).stringValue();
    const std::string password = param.at(1).stringValue();
    // The optional third and fourth elements become the login's first two flags, false when left
    // out; the last flag is false in each form.
    switch (param.count()) {
    case 2: user->login(account.c_str(), password.c_str(), false, false, false); break;
    case 3: user->login(account.c_str(), password.c_str(), param.at(2).boolValue(), false, false); break;
    case 4:
        user->login(account.c_str(), password.c_str(), param.at(2).boolValue(), param.at(3).boolValue(), false);
        break;
    default: break; // more than four elements: no login
    }
    // True says only that the request was accepted here. The outcome of a login comes later
    // through rspLoginResult.
    return Value(true);
}

// A user id given as a number or as its decimal text (the partner login
// hands the account site's text on); 0 for anything else.
uint64_t userIdOf(const Value &v) {
    if (!v.isString()) return static_cast<uint64_t>(v.intValue());
    const std::string &text = v.stringValue();
    // UINT64_MAX has 20 decimal digits, so a longer text is refused before any digit is read.
    if (text.empty() || text.size() > 20) return 0;
    uint64_t id = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests for overflow before multiplying. With id 1844674407370955161, the digit 5 still
        // fits and gives UINT64_MAX, while for the digit 6 the limit drops to 1844674407370955160
        // and the text yields 0.
        if (id > (UINT64_MAX - digit) / 10) return 0;
        id = id * 10 + digit;
    }
    return id;
}

Value reqSessionLogin(platform::Object &, const Value &param) {
    CUser *user = userModule();
    if (!user || !param.isArray() || param.count() < 2) return Value();
    // Only the form with exactly two elements, the session text and the user id, starts a login;
    // the id may be a number or decimal text, as userIdOf reads both.
    if (param.count() == 2)
        user->session_login(param.at(0).stringValue().c_str(), userIdOf(param.at(1)));
    return Value(true);
}

Value reqRegister(platform::Object &, const Value &param) {
    CUser *user = userModule();
    if (!user || !param.isArray() || param.count() < 2) return Value();
    // Passes on the first two elements only; further ones are ignored. The result is delivered
    // separately through rspRegisterResult.
    user->registerAccount(param.at(0).stringValue().c_str(), param.at(1).stringValue().c_str());
    return Value(true);
}

Value requestMovieVipInfo(platform::Object &, const Value &) {
    CUser *user = userModule();
    if (!user) return Value();
    user->requestMovieVipInfo();
    return Value(true);
}

Value logout(platform::Object &, const Value &) {
    CUser *user = userModule();
    if (!user) return Value();
    user->logout();
    // The shared user object is cleared before the notification is posted, so observers that read
    // it on the notification find no data of the member who left.
    LMDataUser::sharedInstance()->clearData();
    platform::NotificationCenter::defaultCenter().post(kLogoutSuccess);
    return Value();
}

// ---- getters ----

Value getPresetAccountInfo(platform::Object &, const Value &) {
    CUser *user = userModule();
    if (!user) return Value();
    // Zeroed buffers keep both texts terminated and empty if the module writes nothing into them.
    char account[64] = {}, digest[64] = {};
    bool remember = false;
    bool autoLogin = true; // stored when the setting is missing
    // Any code but 0 answers nil, so a page can tell a missing account from one stored with empty
    // texts.
    if (user->getPresetAccountInfo(account, digest, &remember, &autoLogin) != 0) return Value();
    return Value(Array{Value(utf8Of(account, sizeof account)), Value(utf8Of(digest, sizeof digest)), Value(remember),
                       Value(autoLogin)});
}

// The order is fixed, as setUserDataObject reads these 16 elements by index, for example 9 for
// isCvVip and 13 for the expiry date. A new or moved element needs the same change there,
// including its count test.
Array vipArray(const _user_movie_vip_info &v) {
    return Array{pcU64(static_cast<uint64_t>(v.userId)),
                 Value(v.type),
                 Value(v.vipLevel),
                 Value(v.isVipYear),
                 Value(v.isVipMobile),
                 Value(v.growth),
                 Value(v.vipLevelGrowth),
                 Value(v.vipLevelUpgrade),
                 Value(v.vipDailyGrowth),
                 Value(v.isCvVip),
                 Value(v.cvVipLevel),
                 Value(v.isCvVipYear),
                 Value(utf8Of(v.startDate, sizeof v.startDate)),
                 Value(utf8Of(v.expireDate, sizeof v.expireDate)),
                 Value(utf8Of(v.currentTime, sizeof v.currentTime)),
                 Value(utf8Of(v.growthLevel, sizeof v.growthLevel))};
}

Value getUserMovieVipInfo(platform::Object &, const Value &) {
    CUser *user = userModule();
    if (!user) return Value();
    _user_movie_vip_info info;
    std::memset(&info, 0, sizeof info);
    if (user->getUserMovieVipInfo(&info) != 0) return Value();
    return Value(vipArray(info));
}

// Builds the 13 elements that setUserDataObject reads by index. Used space stands at 5, before the
// total at 6, and the session id at 10, where getNimboSpaceInfo masks it; keep all three in step.
Value getMemberInfo(platform::Object &, const Value &) {
    CUser *user = userModule();
    if (!user) return Value();
    tagEGM_MEMBER_INFO m;
    // The call's result is not looked at, so the zeroed record is what makes unfilled fields read
    // as 0 or "".
    std::memset(&m, 0, sizeof m);
    user->getMemberInfo(&m);
    uint64_t total = 0, used = 0;
    cloudSpace(&total, &used);
    return Value(Array{Value(utf8Of(m.avatar_path, sizeof m.avatar_path)),
                       Value(utf8Of(m.account_name, sizeof m.account_name)),
                       Value(utf8Of(m.nickname, sizeof m.nickname)),
                       Value(static_cast<int>(m.vip_level)),
                       Value(utf8Of(m.vip_expire, sizeof m.vip_expire)),
                       pcU64(used),
                       pcU64(total),
                       Value(static_cast<int>(m.is_vip)),
                       Value(utf8Of(m.rank_title, sizeof m.rank_title)),
                       Value(static_cast<int>(m.is_platinum_vip)),
                       Value(utf8Of(m.session_id, sizeof m.session_id)),
                       Value(static_cast<long long>(m.user_id)),
                       Value(static_cast<int>(m.paid_movie_type))});
}

Value isLogined(platform::Object &, const Value &) {
    CUser *user = userModule();
    if (!user) return Value();
    int32_t state = 0;
    std::string account;
    user->isLogined(&state, &account);
    // The account is given only in state 1, and is "" in other states. The size plus one takes in
    // the string's own terminator, which strnlen then finds.
    return Value(Array{Value(state), Value(state == 1 ? utf8Of(account.c_str(), account.size() + 1) : std::string())});
}

// One sign out of two records is enough: the member's VIP flag, a nonzero paid movie type or a
// movie VIP type of 1. Both records are zeroed first, so one left unfilled counts as no.
Value isVip(platform::Object &, const Value &) {
    CUser *user = userModule();
    if (!user) return Value();
    tagEGM_MEMBER_INFO m;
    std::memset(&m, 0, sizeof m);
    user->getMemberInfo(&m);
    _user_movie_vip_info v;
    std::memset(&v, 0, sizeof v);
    user->getUserMovieVipInfo(&v);
    return Value(m.is_vip != 0 || m.paid_movie_type != 0 || v.type == 1);
}

Value getNimboSpaceInfo(platform::Object &, const Value &) {
    uint64_t total = 0, used = 0;
    cloudSpace(&total, &used);
    // A total of 0 means that no space figures were obtained, and the page gets nil instead of [0,
    // 0].
    if (total == 0) return Value();
    const Value logined = cv_protoCallGet(platform::Selector("isLogined:"));
    if (logined.at(0).intValue() == 1) {
        // The member array goes to the debug log without its session id.
        Array info = cv_protoCallGet(platform::Selector("getMemberInfo:")).arrayValue();
        // Index 10 is the session id in getMemberInfo's array; the size test guards a shorter or
        // empty answer. The masking works on a local copy and must come before the log call.
        if (info.size() > 10) info[10] = Value("***");
        CVLM_logUIDebug(kPcUserLogModule, "info = %@", Value(std::move(info)));
    }
    // The total comes first here, the other way round from getMemberInfo's array.
    return Value(Array{pcU64(total), pcU64(used)});
}

Value userId(platform::Object &, const Value &) {
    CUser *user = userModule();
    if (!user) return Value();
    tagEGM_MEMBER_INFO m;
    std::memset(&m, 0, sizeof m);
    user->getMemberInfo(&m);
    // The longest 64-bit value, -9223372036854775808, takes 20 characters and the terminator, so
    // 32 bytes are enough.
    char text[32];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(m.user_id));
    return Value(text);
}

// Fills the shared user object from the member record and the VIP record;
// the VIP record's account-service flag, level and expiry date replace the
// member record's.
void setUserDataObject(platform::Object &centre) {
    const auto user = LMDataUser::sharedInstance();
    const Value member = getMemberInfo(centre, Value());
    // The exact count guards the indexes below. Without a member record these fields keep the
    // values they had, unlike the VIP fields further down, which are always set.
    if (member.isArray() && member.count() == 13) {
        user->setUserFacePath(member.at(0).stringValue());
        user->setUserName(member.at(1).stringValue());
        user->setUserNickName(member.at(2).stringValue());
        user->setCvVIPLevel(static_cast<int32_t>(member.at(3).intValue()));
        user->setCvVIPExpireDate(member.at(4).stringValue());
        user->setUserNimboUsedSpace(pcUserU64Of(member.at(5)));
        user->setUserNimboTotalSpace(pcUserU64Of(member.at(6)));
        user->setCvVIP(member.at(7).boolValue());
        user->setUserMilitaryName(member.at(8).stringValue());
        user->setCvPlatinumVIP(member.at(9).boolValue());
        user->setUserSessionID(member.at(10).stringValue());
        user->setUserID(pcUserU64Of(member.at(11)));
        user->setDidorType(static_cast<int32_t>(member.at(12).intValue()));
    }
    const Value vip = getUserMovieVipInfo(centre, Value());
    // Without a VIP record the values below go back to 0, false or no date. A level of 3 taken
    // from the member record thus ends as 0, so this part has to run after the member part.
    const bool haveVip = vip.isArray() && vip.count() == 16;
    user->setType(haveVip ? static_cast<int32_t>(vip.at(1).intValue()) : 0);
    user->setMovieVIPLevel(haveVip ? static_cast<int32_t>(vip.at(2).intValue()) : 0);
    user->setMovieVIPYearly(haveVip && vip.at(3).boolValue());
    user->setMobileVIP(haveVip && vip.at(4).boolValue());
    user->setCvVIP(haveVip && vip.at(9).boolValue());
    user->setCvVIPLevel(haveVip ? static_cast<int32_t>(vip.at(10).intValue()) : 0);
    user->setCvVIPYearly(haveVip && vip.at(11).boolValue());
    if (haveVip)
        user->setCvVIPExpireDate(vip.at(13).stringValue());
    else
        user->setCvVIPExpireDate(std::nullopt);
}

// ---- answers ----

Value rspMemberLoginEvent(platform::Object &, const Value &data) {
    auto event = pcUserRecordOf<tagMEMBER_EVENT_RECORD>(data);
    if (event)
        if (CUser *user = userModule()) user->member_login_result(event.get());
    return Value();
}

Value rspLoginResult(platform::Object &centre, const Value &data) {
    auto r = pcUserRecordOf<tagLOGIN_RESULT_RECORD>(data);
    // The record is already owned at this point, so it is freed even when the module is gone.
    if (!r || !userModule()) return Value();
    const Value answer(Array{pcU64(r->user_id), Value(r->result), Value(utf8Of(r->text, sizeof r->text))});
    if (r->result == 0) {
        // The user object is filled before the notification goes out, so that observers find the
        // new member's data in it. A failed login leaves the object as it was.
        setUserDataObject(centre);
        platform::NotificationCenter::defaultCenter().post(kLoginSuccess);
    } else {
        platform::NotificationCenter::defaultCenter().post(kLoginFailed);
    }
    return answer;
}

Value rspRegisterResult(platform::Object &, const Value &data) {
    tagREGISTER_RESULT_RECORD r;
    // The record is copied from the data object, so nothing is freed here; data that is too short
    // answers nil.
    if (!userModule() || !inlineRecord(data, &r)) return Value();
    return Value(Array{Value(r.result), Value(utf8Of(r.text, sizeof r.text))});
}

Value rspMovieVipResult(platform::Object &, const Value &data) {
    _user_movie_vip_answer a;
    if (!userModule() || !inlineRecord(data, &a)) return Value();
    const _user_movie_vip_info &v = a.info;
    // This order differs from vipArray: the result code leads, vipLevelUpgrade comes before
    // vipLevelGrowth, and the mobile flag is last. Indexes for one array must not be used on the
    // other.
    return Value(Array{Value(a.rtn),
                       pcU64(static_cast<uint64_t>(v.userId)),
                       Value(v.type),
                       Value(v.vipLevel),
                       Value(v.isVipYear),
                       Value(v.growth),
                       Value(v.vipLevelUpgrade),
                       Value(v.vipLevelGrowth),
                       Value(asciiOf(v.expireDate, sizeof v.expireDate)),
                       Value(asciiOf(v.currentTime, sizeof v.currentTime)),
                       Value(v.extraType),
                       Value(utf8Of(v.uiToken, sizeof v.uiToken)),
                       Value(utf8Of(v.extraMsg, sizeof v.extraMsg)),
                       Value(v.isVipMobile)});
}

Value rspNimboSpaceInfo(platform::Object &, const Value &data) {
    auto r = pcUserRecordOf<tagNIMBO_SPACE_RECORD>(data);
    CUser *user = userModule();
    // The record serves only for its status: any value but 0 answers nil.
    if (!r || !user || r->status != 0) return Value();
    uint64_t total = 0, used = 0;
    // The figures come from the user module and not from the record, which only signals that they
    // can be read.
    user->getNimboCapacity(&total, &used);
    return Value(Array{pcU64(total), pcU64(used)});
}

} // namespace

void LMProtoCenter_registerUser(platform::Class &c) {
    // The flag beside each function tells whether it returns a value; it is false for logout
    // alone. getNimboSpaceInfo calls "isLogined:" and "getMemberInfo:" by these texts, so renaming
    // either here breaks it without a compile error.
    c.addMethod(platform::Selector("reqLogin:"), {&reqLogin, true});
    c.addMethod(platform::Selector("reqSessionLogin:"), {&reqSessionLogin, true});
    c.addMethod(platform::Selector("reqRegister:"), {&reqRegister, true});
    c.addMethod(platform::Selector("requestMovieVipInfo:"), {&requestMovieVipInfo, true});
    c.addMethod(platform::Selector("logout:"), {&logout, false});
    c.addMethod(platform::Selector("getPresetAccountInfo:"), {&getPresetAccountInfo, true});
    c.addMethod(platform::Selector("getUserMovieVipInfo"), {&getUserMovieVipInfo, true});
    c.addMethod(platform::Selector("getMemberInfo:"), {&getMemberInfo, true});
    c.addMethod(platform::Selector("isLogined:"), {&isLogined, true});
    c.addMethod(platform::Selector("isVip:"), {&isVip, true});
    c.addMethod(platform::Selector("getNimboSpaceInfo:"), {&getNimboSpaceInfo, true});
    c.addMethod(platform::Selector("userId:"), {&userId, true});
    c.addMethod(platform::Selector("rspMemberLoginEvent:"), {&rspMemberLoginEvent, true});
    c.addMethod(platform::Selector("rspLoginResult:"), {&rspLoginResult, true});
    c.addMethod(platform::Selector("rspRegisterResult:"), {&rspRegisterResult, true});
    c.addMethod(platform::Selector("rspMovieVipResult:"), {&rspMovieVipResult, true});
    c.addMethod(platform::Selector("rspNimboSpaceInfo:"), {&rspNimboSpaceInfo, true});
}
