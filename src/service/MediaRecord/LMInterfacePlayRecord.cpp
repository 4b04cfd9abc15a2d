/*
 * Talks to the history service for the logged-in user: configuration, upload, query, deletion of
 * some records and clearing of all. Each operation takes the common query from baseURL(), adds its
 * own path and parameters, and passes the request to send(), which turns the outcome into one
 * transport error or a body. The operation then parses the JSON and reports through its block.
 * Refusals found before sending are posted with later(), so a block does not run inside the call
 * that was given it. Query results also go to a property-list file, whose path the block receives.
 * The local store is not changed here.
 */
#include "service/MediaRecord/LMInterfacePlayRecord.h"

#include <cerrno>
#include <cstring>

#include "platform/foundation/environment.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/service_hosts.h"
#include "platform/foundation/strings.h"
#include "platform/net/http_request.h"
#include "service/Basic/LMDebug.h"
#include "service/Basic/LMJSON.h"
#include "service/MediaRecord/LMCDataRecord.h"
#include "service/MediaRecord/LMCoreDataHelper.h"
#include "service/UserManagement/LMDataUser.h"

using namespace platform;

PLATFORM_DEFINE_CLASS(LMInterfacePlayRecord, Object)
LM_DEFINE_SHARED_INSTANCE_SLOT(LMInterfacePlayRecord)

namespace {

constexpr const char *kTextContentType = "text/plain;charset=UTF-8";

// Query values: everything but letters, digits and "-._~" as %XX of its
// UTF-8 bytes (a space is "%20").
std::string encodeQueryValue(std::string_view text) {
    // The bytes are taken as unsigned so that the shift gives an index from 0 to 15. Example: "é"
    // is C3 A9, and C3 splits into 12 and 3, giving "%C3%A9".
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// A stored value as the text the query carries: a text as it is, a number
// in decimal, "(null)" for nil.
std::string recordTextOf(const Value &v) {
    // The "(null)" for nil is encoded later like any other text, so an unset value travels as
    // "%28null%29".
    if (v.isString()) return v.stringValue();
    if (v.isNumber()) return numberText(v);
    if (v.isNil()) return "(null)";
    return v.description();
}

std::string param(const Value &v) { return encodeQueryValue(recordTextOf(v)); }

// Bytes read as ISO-8859-1 and written again as UTF-8.
std::string latin1ToUtf8(const std::string &bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            // A byte from 80 up becomes two: E9 gives C0|3 = C3 and 80|29 = A9, the UTF-8 form of
            // "é". A body that was UTF-8 already comes out with each such byte widened: C3 A9
            // becomes C3 83 C2 A9. LMCDataRecordOnline undoes this for its re-decoded texts.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

ErrorPtr logicError(int64_t code) { return Error::make(kLMLogicErrorDomain, code); }

// The answer's "code" as an integer; nothing when it is absent or not a
// number (or a text of one), or a number beyond the integers.
std::optional<int64_t> answerCode(const Value &answer) {
    // Accepts 0 and "0" alike. Callers must keep an absent code apart from 0, because 0 means
    // success.
    const Value code = answer["code"];
    if (code.isNumber()) return code.integerValue();
    if (code.isString() && !code.stringValue().empty()) return longLongValue(code.stringValue());
    return std::nullopt;
}

// The value without null entries (in nested dictionaries and arrays too):
// a property list holds no null.
Value withoutNulls(const Value &v) {
    if (v.isDictionary()) {
        Dictionary d;
        for (const auto &[key, value] : v.dictionaryValue())
            if (!value.isNil()) d.emplace(key, withoutNulls(value));
        return Value(std::move(d));
    }
    if (v.isArray()) {
        Array a;
        for (const Value &e : v.arrayValue())
            if (!e.isNil()) a.push_back(withoutNulls(e));
        return Value(std::move(a));
    }
    return v;
}

// Besides naming the parameter, this decides which records can be sent at all: any other view
// type, or none, gives null and the callers refuse the record.
const char *idKeyOf(const std::string &viewType) {
    if (viewType == "long") return "&movieid=";
    if (viewType == "short") return "&videoid=";
    if (viewType == "music") return "&albumid=";
    return nullptr;
}

} // namespace

std::string LMMaskSessionID(const std::string &address) {
    std::string out = address;
    size_t at = 0;
    while ((at = out.find("sessionid=", at)) != std::string::npos) {
        // Only a whole parameter name counts, so "usersessionid=" is passed over. A match at the
        // very start is masked too, which covers a bare query without an address.
        if (at > 0 && out[at - 1] != '?' && out[at - 1] != '&') {
            at += 10;
            continue;
        }
        // 10 is the length of "sessionid=". In "?sessionid=abc&x=1" the match is at 1, the value
        // runs from 11 to 14, and the search goes on at 14, behind the three asterisks. A value at
        // the end of the text is cut at its size.
        const size_t start = at + 10;
        const size_t end = out.find('&', start);
        out.replace(start, (end == std::string::npos ? out.size() : end) - start, "***");
        at = start + 3;
    }
    return out;
}

std::string LMInterfacePlayRecord::serviceAddress() { return serviceBaseAddress(ServiceHostKind::HistoryServer); }

// Gives nothing unless a user is logged in, and the callers take that as a refusal. The result has
// no leading "?" or "&": callers put it straight after "?" and begin each further piece with "&".
std::optional<std::string> LMInterfacePlayRecord::baseURL() const {
    const auto user = LMDataUser::sharedInstance();
    if (!user || !user->isLogined()) return std::nullopt;
    // Keeps the low 32 bits and reads them as signed, so 4294967297 is sent as 1 and 4294967295 as
    // -1.
    const int32_t userid = static_cast<int32_t>(static_cast<uint32_t>(user->userID() & 0xFFFFFFFFu));
    const Value bundleVersion = Bundle::main().infoValue("CFBundleVersion");
    std::string q = "userid=" + std::to_string(userid);
    q += "&sessionid=" + encodeQueryValue(user->userSessionID().value_or(""));
    q += "&bussinessid=9&logintype=Client";
    q += "&devicetype=" + encodeQueryValue(Device::current().model());
    q += "&deviceversion=" + encodeQueryValue(Device::current().systemVersion());
    q += "&product=ipadlumo";
    // A bundle without a version sends an empty value. The explicit test is needed because
    // recordTextOf would turn nil into "(null)".
    q += "&productversion=" + encodeQueryValue(bundleVersion.isNil() ? std::string() : recordTextOf(bundleVersion));
    q += "&format=json&protocolver=2";
    return q;
}

// A "long" record with id 12, sub id 3, timing 40 and play time 1000 gives
// "&movieid=12&subid=3&movietiming=40&playtime=1000". The other view types have no "subid".
std::optional<std::string> LMInterfacePlayRecord::recordToUrlString(const LMCDataRecordOnline &record) {
    const Value viewType = record.viewType();
    const char *idKey = idKeyOf(viewType.isString() ? viewType.stringValue() : std::string());
    if (!idKey) return std::nullopt;
    std::string s = idKey + param(record.movieID());
    if (viewType.stringValue() == "long") s += "&subid=" + param(record.subMovieID());
    s += "&movietiming=" + param(record.movieTiming()) + "&playtime=" + param(record.playTime());
    return s;
}

std::optional<std::string> LMInterfacePlayRecord::recordToDeleteUrlString(const LMCDataRecordOnline &record) {
    const Value viewType = record.viewType();
    const char *idKey = idKeyOf(viewType.isString() ? viewType.stringValue() : std::string());
    if (!idKey) return std::nullopt;
    // Unlike the upload text, this carries the view type and charge instead of the sub id and
    // times.
    return idKey + param(record.movieID()) + "&viewtype=" + param(viewType) +
           "&charge=" + std::to_string(static_cast<int32_t>(record.charge().intValue()));
}

ErrorPtr LMInterfacePlayRecord::resolvePlayRecordList(const Value &answer, uint32_t &totalNum, Array &recordList) {
    // Both results are reset first, so after any error the caller holds 0 and an empty list and
    // not values from an earlier call.
    totalNum = 0;
    recordList.clear();
    const std::optional<int64_t> code = answerCode(answer);
    // -1 stands for an answer of the wrong shape: no usable code here, or no array of records
    // below. A refusal by the service keeps its own code.
    if (!code) return Error::make(kLMPlayRecordErrorDomain, -1);
    if (*code != 0) return Error::make(kLMPlayRecordErrorDomain, *code);
    const Value records = answer["records"];
    if (!records.isArray()) return Error::make(kLMPlayRecordErrorDomain, -1);
    recordList = records.arrayValue();
    totalNum = static_cast<uint32_t>(recordList.size());
    return nullptr;
}

// Prepares the records for the property list and gives each dictionary an "index": the position of
// the first record equal to it. The records A, B, A get 0, 1, 0, so a repeated record points back
// to its first copy. Order and number stay as received, and each record is compared with those
// before it, so the work grows with the square of the list.
Array LMInterfacePlayRecord::answerFileRecords(const Array &records) {
    Array list;
    list.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        size_t first = i;
        // Compares the records as received, before null entries are dropped and "index" is added;
        // comparing the finished copies would let the added index make equal records differ.
        for (size_t j = 0; j < i; ++j)
            if (records[j] == records[i]) {
                first = j;
                break;
            }
        // A null record is kept as an empty one (a property list holds no null).
        Value copy = records[i].isNil() ? Value(Dictionary()) : withoutNulls(records[i]);
        // A record that is not a dictionary has no place for an index and is kept without one.
        if (copy.isDictionary()) {
            Dictionary d = copy.dictionaryValue();
            d["index"] = Value(static_cast<long long>(first));
            copy = Value(std::move(d));
        }
        list.push_back(std::move(copy));
    }
    return list;
}

ErrorPtr LMInterfacePlayRecord::resolvePlayRecordRecordAction(const Value &answer) {
    const std::optional<int64_t> code = answerCode(answer);
    if (!code) return logicError(-1);
    if (*code != 0) return logicError(*code);
    return nullptr;
}

std::optional<std::string> LMInterfacePlayRecord::JSONDataRecordsDirectory() {
    return LMCoreDataHelper::sharedInstance()->createSubDirectory("JSONRecords", AppFolders::caches());
}

// Only builds the path and creates nothing. Folder and file name must stay the same as those
// writeAnswerFile uses, since getPlayRecords hands this path to its block.
std::string LMInterfacePlayRecord::answerFilePath() { return AppFolders::caches() + "/JSONRecords/tmp.json"; }

URLRequest LMInterfacePlayRecord::makeRequest(const std::string &address, const std::string &method,
                                              bool textContentType) const {
    URLRequest request(address, URLRequestCachePolicy::UseProtocolCachePolicy, timeout_);
    request.setHTTPMethod(method);
    // The service is sent no type the client did not choose (the HTTP
    // client would otherwise label a POST as a form; an empty value drops it).
    if (textContentType)
        request.setValue_forHTTPHeaderField(kTextContentType, "Content-Type");
    else if (method == "POST")
        request.setValue_forHTTPHeaderField("", "Content-Type");
    return request;
}

// The function runs on a later turn of the calling thread's run loop, so a caller can finish its
// own setup before its block is called.
void LMInterfacePlayRecord::later(std::function<void()> fn) { RunLoop::current().post(std::move(fn)); }

// Starts the request and reports its end to completion. A status from 200 to 299 gives a null
// error and the body; another status gives an error with that status as its code, and the body as
// well; a request that gets no answer gives code -1 and an empty body.
void LMInterfacePlayRecord::send(const URLRequest &request, Completion completion) {
    if (observer_) observer_(request);
    std::shared_ptr<HttpRequest> http = request.makeHttpRequest();
    // The handlers are stored in the request, so a strong reference to it in them would form a
    // cycle and keep it alive for good. inflight_ holds the owning reference while the request
    // runs.
    std::weak_ptr<HttpRequest> weak = http;
    auto self = std::static_pointer_cast<LMInterfacePlayRecord>(shared_from_this());
    auto finish = [self, weak](std::function<void(HttpRequest &)> fn) {
        // The completion runs first and the request is released after it, so the response is still
        // there while it is read. Holding self keeps the interface alive until then.
        return [self, weak, fn](HttpRequest &r) {
            fn(r);
            if (auto strong = weak.lock()) self->inflight_.erase(strong);
        };
    };
    http->onCompletion(finish([completion](HttpRequest &r) {
        const int status = r.statusCode();
        // Copied out of the request, so that the text does not depend on the request's lifetime.
        const std::string body(r.responseData().begin(), r.responseData().end());
        if (status < 200 || status > 299) {
            LMLog("request failed, status code: %d", {Value(status)});
            completion(Error::make(kLMHTTPClientErrorDomain, status,
                                   {{kLocalizedDescriptionKey,
                                     Value("Request failed: status " + std::to_string(status))}}),
                       status, body);
            return;
        }
        completion(nullptr, status, body);
    }));
    http->onFailure(finish([completion](HttpRequest &r) {
        LMLog("request failed, status code: %d", {Value(r.statusCode())});
        completion(Error::make(kLMHTTPClientErrorDomain, -1, {{kLocalizedDescriptionKey, Value(r.errorText())}}),
                   r.statusCode(), std::string());
    }));
    // Must be set before start(). Completions then arrive on the run loop of the thread that
    // called send().
    http->setDeliveryLoop(RunLoop::currentHandle());
    inflight_.insert(http);
    http->start();
}

void LMInterfacePlayRecord::getConfigBlock(ConfigBlock block) {
    const std::optional<std::string> base = baseURL();
    if (!base) {
        if (block) later([block] { block(false, Value()); });
        return;
    }
    // The answer goes through latin1ToUtf8 before parsing, so its bytes form valid UTF-8 whatever
    // encoding the service used.
    send(makeRequest(serviceAddress() + "/conf?" + *base, "GET", true),
         [block](const ErrorPtr &transport, int status, const std::string &body) {
             if (transport) return;
             LMLog("status code: %d, body: %@", {Value(status), Value(latin1ToUtf8(body))});
             ErrorPtr jsonError;
             const Value answer = LMJSONObjectWithData(latin1ToUtf8(body), &jsonError);
             if (jsonError) {
                 LMLog("get config failed!");
                 return;
             }
             LMLog("config:%@", {answer});
             const std::optional<int64_t> code = answerCode(answer);
             if (!block) return;
             // Only an explicit code 0 counts as success; a missing code is treated like a
             // refusal. The "redirect" value is passed on as it is, and is nil when the answer has
             // none.
             if (code && *code == 0) block(true, answer["redirect"]);
             else block(false, Value());
         });
}

void LMInterfacePlayRecord::uploadRecords(const std::shared_ptr<LMCDataRecordOnline> &record,
                                          const std::string &action, int32_t charge,
                                          const std::optional<std::string> &type, ErrorBlock block) {
    auto fail = [this, block](ErrorPtr error) {
        (void)this;
        if (block) later([block, error] { block(error); });
    };
    // A missing record, no login and an unsupported view type all give logic error 0, and no
    // request is sent.
    if (!record) return fail(logicError(0));
    const std::optional<std::string> base = baseURL();
    if (!base) return fail(logicError(0));
    const std::optional<std::string> params = recordToUrlString(*record);
    if (!params) return fail(logicError(0));
    // The action and type are encoded because they are free texts. The charge is a plain number,
    // and the record's part is already encoded and begins with "&". A missing type is sent as
    // "(null)".
    const std::string address = serviceAddress() + "/report?" + *base + "&action=" + encodeQueryValue(action) +
                                "&charge=" + std::to_string(charge) + "&type=" +
                                encodeQueryValue(type.value_or("(null)")) + *params;
    // The address contains the session id, so it must pass through the mask before it is logged.
    LMLog("URLString:%@", {Value(LMMaskSessionID(address))});
    send(makeRequest(address, "POST", false), [block](const ErrorPtr &transport, int status, const std::string &body) {
        if (transport) {
            if (block) block(transport);
            return;
        }
        LMLog("status code: %d, body: %@", {Value(status), Value(latin1ToUtf8(body))});
        ErrorPtr error;
        const Value answer = LMJSONObjectWithData(latin1ToUtf8(body), &error);
        if (error) {
            LMLog("upload record failed!");
        } else {
            LMLog("result:%@", {answer});
            const std::optional<int64_t> code = answerCode(answer);
            if (!code || *code != 0) {
                LMLog("upload failed!");
                // An answer without a usable code is reported as -1, so it cannot be mistaken for
                // success. On code 0 the error stays null, and that is what the block receives.
                error = logicError(code ? *code : -1);
            } else {
                LMLog("upload succeed!");
            }
        }
        if (block) block(error);
    });
}

ErrorPtr LMInterfacePlayRecord::writeAnswerFile(const Array &records) const {
    const std::optional<std::string> folder = JSONDataRecordsDirectory();
    std::string xml, reason;
    if (!folder) return Error::make(kLMAnswerFileErrorDomain, ENOENT, {{kLocalizedDescriptionKey, Value("no folder")}});
    if (!serializePropertyList(Value(records), xml, &reason))
        return Error::make(kLMAnswerFileErrorDomain, EINVAL, {{kLocalizedDescriptionKey, Value(reason)}});
    // Cleared so that a value left by an earlier call is not reported as the reason. If the write
    // fails without setting it, EIO is used instead.
    errno = 0;
    if (!writeFileAtomically(*folder + "/tmp.json", xml)) {
        const int err = errno ? errno : EIO;
        return Error::make(kLMAnswerFileErrorDomain, err, {{kLocalizedDescriptionKey, Value(std::strerror(err))}});
    }
    return nullptr;
}

void LMInterfacePlayRecord::getPlayRecords(int32_t size, ListBlock block) {
    const std::optional<std::string> base = baseURL();
    if (!base) {
        if (block) later([block] { block(logicError(0), 0, std::nullopt); });
        return;
    }
    auto self = std::static_pointer_cast<LMInterfacePlayRecord>(shared_from_this());
    send(makeRequest(serviceAddress() + "/query?" + *base + "&size=" + std::to_string(size), "GET", true),
         [self, block](const ErrorPtr &transport, int status, const std::string &body) {
             if (transport) {
                 if (block) block(transport, 0, std::nullopt);
                 return;
             }
             const std::string text = latin1ToUtf8(body);
             LMLog("status code: %d, body: %@", {Value(status), Value(text)});
             uint32_t count = 0;
             Array records;
             ErrorPtr error;
             const Value answer = LMJSONObjectWithData(text, &error);
             // The list is read only when the JSON could be parsed. Otherwise count and records
             // keep their empty start values.
             if (!error) error = resolvePlayRecordList(answer, count, records);
             if (error) count = 0;

             // Reached after a parse error or a refusal too. The records are empty then, so the
             // file is replaced by an empty list and does not keep the previous answer. A
             // transport failure has returned earlier and leaves the old file in place.
             const Array list = answerFileRecords(records);
             if (const ErrorPtr writeError = self->writeAnswerFile(list)) {
                 LMLog("Error: %@", {Value(writeError)});
                 // A failed write takes precedence over an error in the answer, and no path is
                 // given, because the file does not hold this answer.
                 if (block) block(writeError, 0, std::nullopt);
                 return;
             }
             LMLog("success");
             // The path is passed even with an error, since the file was written in that case as
             // well.
             if (block) block(error, count, answerFilePath());
         });
}

// The record must not be null. The base query comes from the caller, so all the deletions of one
// list carry the same user and session. A record of unsupported view type still reports through
// done, which the caller's count of open requests depends on.
void LMInterfacePlayRecord::sendDelete(const std::shared_ptr<LMCDataRecordOnline> &record, const std::string &base,
                                       std::function<void(const ErrorPtr &)> done) {
    const std::optional<std::string> params = recordToDeleteUrlString(*record);
    if (!params) {
        later([done] { done(logicError(0)); });
        return;
    }
    const std::string address = serviceAddress() + "/delete?" + base + *params;
    send(makeRequest(address, "POST", false), [done](const ErrorPtr &transport, int, const std::string &body) {
        if (transport) {
            LMLog("Error: %@", {Value(transport)});
            done(transport);
            return;
        }
        LMLog("JSON: %@", {Value(body)});
        ErrorPtr error;
        const Value answer = LMJSONObjectWithData(body, &error);
        // A JSON error goes first; otherwise the answer's own code decides. The body is parsed as
        // received, without the Latin-1 step used for queries.
        done(error ? error : resolvePlayRecordRecordAction(answer));
    });
}

void LMInterfacePlayRecord::deletePlayRecords(const std::optional<RecordList> &records, ErrorBlock block) {
    auto fail = [block](ErrorPtr error) {
        if (block) later([block, error] { block(error); });
    };
    // No list at all is an error, while a list without online records is a success with nothing to
    // do. That case is settled before the login test, so it succeeds without a user too.
    if (!records) return fail(logicError(0));
    std::vector<std::shared_ptr<LMCDataRecordOnline>> online;
    for (const ObjectPtr &o : *records)
        if (auto r = std::dynamic_pointer_cast<LMCDataRecordOnline>(o)) online.push_back(r);
    if (online.empty()) return fail(nullptr);
    const std::optional<std::string> base = baseURL();
    if (!base) return fail(logicError(0));

    // One block for the whole list: it runs when the last request has ended,
    // with the first error in list order.
    struct Pending {
        std::vector<ErrorPtr> errors;
        size_t left = 0;
    };
    auto pending = std::make_shared<Pending>();
    // The slots and the count are complete before the first request goes out, so an early answer
    // finds its place and cannot bring the count to 0 too soon.
    pending->errors.resize(online.size());
    pending->left = online.size();
    for (size_t i = 0; i < online.size(); ++i) {
        // Each request fills its own slot, and a failure does not stop the others. The plain
        // counter relies on send() and later() delivering to the run loop of this one thread.
        sendDelete(online[i], *base, [pending, i, block](const ErrorPtr &error) {
            pending->errors[i] = error;
            if (--pending->left > 0) return;
            ErrorPtr first;
            // Slots are searched in list order and not in order of arrival: if the second and
            // third of three records fail, the second's error is reported even when the third's
            // came first.
            for (const ErrorPtr &e : pending->errors)
                if (e) {
                    first = e;
                    break;
                }
            if (block) block(first);
        });
    }
}

// The first argument is ignored: the service is told whose history to clear by the user and
// session in the base query alone.
void LMInterfacePlayRecord::deleteAllPlayRecords(const Value &, ErrorBlock block) {
    const std::optional<std::string> base = baseURL();
    if (!base) {
        if (block) later([block] { block(logicError(0)); });
        return;
    }
    // Sent with the text content type, unlike the deletion of single records, which sends an empty
    // one.
    send(makeRequest(serviceAddress() + "/clear?" + *base, "POST", true),
         [block](const ErrorPtr &transport, int, const std::string &body) {
             if (transport) {
                 LMLog("Error: %@", {Value(transport)});
                 if (block) block(transport);
                 return;
             }
             LMLog("JSON: %@", {Value(body)});
             ErrorPtr error;
             const Value answer = LMJSONObjectWithData(body, &error);
             // The block gets a null error only when the answer parses and its code is 0.
             if (block) block(error ? error : resolvePlayRecordRecordAction(answer));
         });
}
