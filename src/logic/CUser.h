// CUser, logic module 9: the member's login (by account and password
// digest, or by session id), the member record, the movie VIP information
// of the VIP service, registration at the account service, logout, the
// remembered account that lets the next start log in by itself, and the
// member handed to the cloud service with its cloud space.
//
// Threads: the operations and member_login_result run on the main thread,
// the only thread that changes the account, the digest and the logged-in
// flag; the member callback and the cloud-space callback run on the task
// manager's thread, the VIP and registration callbacks on the data pump's
// worker. What a worker decides to do to the login (the new account's login
// after a registration, the logout after a refused automatic login) is
// posted to the main thread.
//
// The password digest is what the login sends, so it is as good as the
// password: the remembered digest is kept out of the shared settings file,
// in a file of its own readable only by the user, and is never logged.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "egm/member/member.h"
#include "framework/CVDataPump/CVDataPumpDef.h"
#include "framework/CVLogic/CVModuleManager.h"

struct t_enb_task_list;

struct _user_movie_vip_info {
    int64_t userId;
    int32_t type;
    int32_t vipLevel;
    int32_t isVipYear;
    int32_t isVipMobile;
    int32_t growth;
    int32_t vipLevelGrowth;
    int32_t vipLevelUpgrade;
    int32_t vipDailyGrowth;
    int32_t isCvVip;
    int32_t cvVipLevel;
    int32_t isCvVipYear;
    int32_t extraType;
    char startDate[512];
    char expireDate[512];
    char currentTime[512];
    char growthLevel[512];
    char uiToken[512];
    char extraMsg[512];
};

// "rspMovieVipResult:" (copied whole).
struct _user_movie_vip_answer {
    int32_t rtn;
    _user_movie_vip_info info;
};

// "rspMemberLoginEvent:" (by pointer; the receiver frees it).
struct tagMEMBER_EVENT_RECORD {
    int32_t event;
    int32_t code;
};

// "rspLoginResult:" (by pointer; the receiver frees it).
struct tagLOGIN_RESULT_RECORD {
    uint64_t user_id;
    int32_t result; // 0 logged in, 1 failed, 2 avatar ready
    char text[512];
};

// "rspRegisterResult:" (copied whole).
struct tagREGISTER_RESULT_RECORD {
    int32_t result;
    char text[512];
};

// "rspNimboSpaceInfo:" (by pointer; the receiver frees it).
struct tagNIMBO_SPACE_RECORD {
    int32_t reserved;
    int32_t status; // 0 success, -1 failure
    int32_t size;   // 12
};

struct UserInfo {
    std::string account;
    std::string nickname;
    int32_t vip_level = 0;
};

enum {
    USER_KIND_VIP_INFO = 2,   // the VIP document's request and parse
    USER_KIND_REGISTER = 0,   // the registration post and its answer
};

class CUser : public CVWX::IXmlCBTarget,
              public CVWX::IJSONCBTarget,
              public CVWX::IRDCBTarget,
              public CVWX::ICVModule,
              public CVWX::IRCCBTarget {
public:
    // Account names must be shorter than this (the field's size).
    static constexpr size_t kNameField = 64;
    // The member text of an account name of the wrong length.
    static constexpr int32_t kBadAccountLength = 20010;

    CUser();
    ~CUser() override;

    int XmlNodeProc(int kind, void *param, void *parentContext, int parentTag, int depth, const char *name,
                    void **context, int *tag) override;
    int XmlAttrProc(int kind, void *param, void *context, int tag, int depth, const char *name,
                    const char *value) override;
    int XmlValueProc(int kind, void *param, void *context, int tag, int depth, const char *text) override;
    int XmlDoneProc(int kind, void *param, int result) override;
    int32_t initModule() override;
    int32_t uninitModule() override;
    void RDDoneProc(int kind, void *context, int result) override;
    void RCDoneProc(int kind, void *context, int result) override;
    int JSONParseDone(int kind, bool parsed, const Json::Value &value) override;

    int32_t login(const char *account, const char *password, bool remember, bool autoLogin, bool third);
    int32_t loginByMD5(const char *account, const char *digest, bool remember, bool autoLogin);
    int32_t session_login(const char *sessionId, uint64_t userId);
    int32_t member_login_result(const tagMEMBER_EVENT_RECORD *event);
    int32_t logout();
    void requestMovieVipInfo();
    int32_t registerAccount(const char *account, const char *password);
    int32_t getPresetAccountInfo(char *account, char *digest);
    int32_t getPresetAccountInfo(char *account, char *digest, bool *remember, bool *autoLogin);
    void isLogined(int32_t *state, std::string *account) const;
    int32_t getMemberInfo(tagEGM_MEMBER_INFO *out) const;
    int32_t getUserMovieVipInfo(_user_movie_vip_info *out) const;
    int32_t getUserInfo(UserInfo *out) const;
    int32_t getNimboCapacity(uint64_t *total, uint64_t *used);

    // The member callback (task manager's thread).
    static void member_login_callback(int32_t event, int32_t code);
    static void ipad_cloud_callback_EGM_THEAD_get_task_list(const t_enb_task_list *result);

    // The file that keeps the remembered digest (home folder).
    static std::string digestFilePath();
    // The extra header line of the VIP document's request.
    std::string vipRequestHeader() const;

private:
    void clearUserInfo();
    int32_t update_member_info();
    void login_result(int32_t result, int32_t code);
    void postLoginResult(uint64_t userId, int32_t result, const char *text);
    static bool storeDigest(const char *digest);
    static bool readDigest(char *digest, size_t size);

    char m_registerAccount[64] = {};
    char m_registerDigest[64] = {};
    bool m_logined = false;
    char m_account[64] = {};
    char m_digest[64] = {};
    int32_t m_remember = 0;
    uint64_t m_userId = 0;
    char m_sessionId[64] = {};
    char m_jumpKey[512] = {};
    int32_t m_vipLevel = 0;
    std::atomic<int32_t> m_autoLogin{0};
    tagEGM_MEMBER_INFO m_member{};
    // The movie VIP information and the record its document is parsed into
    // (worker) are read by the main thread under m_vipLock.
    mutable std::mutex m_vipLock;
    _user_movie_vip_info m_vipInfo{};
    _user_movie_vip_answer m_vipAnswer{};
    // Cloud space, written by the task manager's thread.
    mutable std::mutex m_spaceLock;
    uint64_t m_spaceTotal = 0;
    uint64_t m_spaceUsed = 0;
    bool m_spaceStale = true;
};
