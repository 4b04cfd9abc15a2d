// The client of the cloud play-record service: it reports a member's online
// play record, fetches the member's list into the answer file, deletes
// records and clears the member's cloud history.
//
// Every request goes to the history server ("history server" setting, port
// 8080 by default) with the common query of the logged-in member and is
// answered on the run loop of the thread that asked (the main thread):
// blocks run there, never inline. Without a logged-in member nothing is
// sent and the block gets ("LM_Logic_Domain", 0) on the next turn of the
// loop. Query values are percent-encoded (letters, digits and "-._~" stay),
// so no value can add or change a parameter; the session id never appears
// in a log line ("sessionid=***").
//
// Errors handed to the blocks: ("LM_Logic_Domain", 0) for a missing record
// or list, no member, or a record of no known view type; ("playrecord",
// code) for a query answered with a code other than 0; ("LM_Logic_Domain",
// code) for a report, delete or clear answered so; code -1 of the same
// domains for an answer without a code (or a query answer without a list);
// the JSON reader's for an answer that is not JSON; the HTTP client's
// ("LMHTTPClientErrorDomain": the status outside 200-299, or -1 with the
// reason when no answer came).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/object.h"
#include "platform/net/url_connection.h"
#include "service/Base/LMSharedInstance.h"

class LMCDataRecordOnline;
namespace platform { class HttpRequest; }

inline constexpr const char *kLMLogicErrorDomain = "LM_Logic_Domain";
inline constexpr const char *kLMPlayRecordErrorDomain = "playrecord";
inline constexpr const char *kLMHTTPClientErrorDomain = "LMHTTPClientErrorDomain";
inline constexpr const char *kLMAnswerFileErrorDomain = "LMAnswerFileErrorDomain";

class LMInterfacePlayRecord : public platform::Object {
    PLATFORM_DECLARE_CLASS(LMInterfacePlayRecord)
    LM_DECLARE_SHARED_INSTANCE(LMInterfacePlayRecord)
public:
    using ConfigBlock = std::function<void(bool success, const platform::Value &redirect)>;
    using ErrorBlock = std::function<void(const platform::ErrorPtr &error)>;
    using ListBlock = std::function<void(const platform::ErrorPtr &error, uint32_t count,
                                         const std::optional<std::string> &answerFile)>;
    using RecordList = std::vector<platform::ObjectPtr>;

    // The service's configuration: true and the answer's "redirect" for
    // code 0, false and nil for another code; not called at all when the
    // answer is not JSON or no answer came.
    void getConfigBlock(ConfigBlock block);
    // Reports one online record ("/report", POST without a body).
    void uploadRecords(const std::shared_ptr<LMCDataRecordOnline> &record, const std::string &action,
                       int32_t charge, const std::optional<std::string> &type, ErrorBlock block);
    // Fetches at most size records into the answer file ("/query").
    void getPlayRecords(int32_t size, ListBlock block);
    // Deletes each online record of the list, one request per record; the
    // block runs once, when the last request has ended, with the first
    // error (in list order) or nil. A list without online records sends
    // nothing and gets nil; no list (nullopt) gets ("LM_Logic_Domain", 0).
    void deletePlayRecords(const std::optional<RecordList> &records, ErrorBlock block);
    // Clears the member's cloud history ("/clear"); the argument is unused.
    void deleteAllPlayRecords(const platform::Value &unused, ErrorBlock block);

    // The steps of the requests.
    // The common query of the logged-in member, or nothing without one.
    std::optional<std::string> baseURL() const;
    // A report's and a delete's record parameters; nothing for a view type
    // other than "long", "short" and "music".
    static std::optional<std::string> recordToUrlString(const LMCDataRecordOnline &record);
    static std::optional<std::string> recordToDeleteUrlString(const LMCDataRecordOnline &record);
    // Reads a query answer: the error or nil, with the count and the list.
    static platform::ErrorPtr resolvePlayRecordList(const platform::Value &answer, uint32_t &totalNum,
                                                    platform::Array &recordList);
    // The answer file's list: each record copied without its null values
    // (nested ones too; a null record becomes an empty one), with "index" =
    // the position of its first equal record.
    static platform::Array answerFileRecords(const platform::Array &records);
    // Reads a delete or clear answer: the error or nil.
    static platform::ErrorPtr resolvePlayRecordRecordAction(const platform::Value &answer);
    // Caches/JSONRecords, made with its parents when absent; nothing when it
    // cannot be made.
    static std::optional<std::string> JSONDataRecordsDirectory();
    // The answer file's path.
    static std::string answerFilePath();
    // The history server's address ("http://host:port").
    static std::string serviceAddress();

    // Seams for tests: every built request is shown to the observer before
    // it is sent, and the time-out of the requests (15 s) can be shortened.
    void setRequestObserver(std::function<void(const platform::URLRequest &)> observer) {
        observer_ = std::move(observer);
    }
    void setRequestTimeout(double seconds) { timeout_ = seconds; }
    // Requests sent whose handler has not run yet.
    size_t pendingRequestCount() const { return inflight_.size(); }
    static constexpr double kRequestTimeout = 15;

private:
    using Completion = std::function<void(const platform::ErrorPtr &transportError, int status,
                                          const std::string &body)>;
    platform::URLRequest makeRequest(const std::string &address, const std::string &method,
                                     bool textContentType) const;
    void send(const platform::URLRequest &request, Completion completion);
    static void later(std::function<void()> fn);
    platform::ErrorPtr writeAnswerFile(const platform::Array &records) const;
    void sendDelete(const std::shared_ptr<LMCDataRecordOnline> &record, const std::string &base,
                    std::function<void(const platform::ErrorPtr &)> done);

    std::function<void(const platform::URLRequest &)> observer_;
    double timeout_ = kRequestTimeout;
    std::set<std::shared_ptr<platform::HttpRequest>> inflight_;
};

// The address with "sessionid=<value>" shown as "sessionid=***", for logs.
std::string LMMaskSessionID(const std::string &address);
