// CFeedback, logic module 11: sends the user's feedback (a kind, a
// description, a QQ number and a mail address) to the feedback service as
// one POST to "/accordServer" and answers "rspEndRequestResult:" with 0 when
// the service's reply accepted it (its "Result" value is not 0), -1 when it
// did not or the POST failed.
//
// Threads: submissions run on the main thread, the commit and parse
// callbacks on the data pump's worker. Each submission owns its reply
// record; the module keeps only the set of records not yet answered, freed
// with it when their answer never comes.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "framework/CVDataPump/CVDataPumpDef.h"
#include "framework/CVLogic/CVModuleManager.h"

struct tagREQ_SUBMIT_FEEDBACK_INFO {
    int32_t type = 0;
    std::string description;
    std::string qq;
    std::string mail;
};

struct tagRESP_CUSTOMER_INFO_RESULT {
    int32_t userno = 0;
    std::string respno;
};

class CFeedback : public CVWX::IXmlCBTarget, public CVWX::IRCCBTarget, public CVWX::ICVModule {
public:
    // The form's room and the buffer it is built in.
    static constexpr int32_t kFormRoom = 1024;
    static constexpr int32_t kFormBuffer = 1124;
    static constexpr uint32_t kBodyBlock = 16384;

    CFeedback() = default;
    ~CFeedback() override;

    int XmlNodeProc(int kind, void *param, void *parentContext, int parentTag, int depth, const char *name,
                    void **context, int *tag) override;
    int XmlAttrProc(int kind, void *param, void *context, int tag, int depth, const char *name,
                    const char *value) override;
    int XmlDoneProc(int kind, void *param, int result) override;
    int32_t initModule() override { return 0; }
    int32_t uninitModule() override { return 0; }
    void RCDoneProc(int kind, void *context, int result) override;

    void reqSubmitFeedback(const tagREQ_SUBMIT_FEEDBACK_INFO *info);

    // Writes the POST body ("c=" and the escaped Base64 of the form) into
    // out, which it clears first; 0.
    static int32_t create_customer_request_context(const tagREQ_SUBMIT_FEEDBACK_INFO *info, char *out,
                                                   uint32_t size);
    // Appends key "=" value; an empty value appends nothing (0); 1424 when
    // the room is too small.
    static int32_t ui_insert_section_to_request(char *&pos, int32_t &room, const char *key, int32_t keyLen,
                                                const char *value, int32_t valueLen);
    // Appends "&"; 1424 when no room is left.
    static int32_t ui_insert_and_char_to_request(char *&pos, int32_t &room);

private:
    void answer(tagRESP_CUSTOMER_INFO_RESULT *reply, int32_t result);

    std::mutex m_lock;
    std::set<tagRESP_CUSTOMER_INFO_RESULT *> m_outstanding;
};
