// The cloud play-record client against the fake service: the common query
// byte for byte, each request's method, path, header fields and (absent)
// body, the answer file, and every way a request fails.
#include <gtest/gtest.h>

#include "cloud_fixture.h"
#include "platform/foundation/plist.h"

using namespace platform;
using namespace service_test;

namespace {

// Runs the play-record client against a scripted service and compares what was sent, what the
// block got and what was written to disk with exact values. A test usually logs a member in, sets
// the answers by path, starts a request and turns the main loop until its block has run. The
// fixture's helpers turn these block calls into plain return values. Tests share the client, the
// logged-in user and the answer file between their steps, so the order of login, scenario and
// request matters.
std::shared_ptr<LMCDataRecordOnline> newRecord(int64_t movieID, const std::string &viewType) {
    auto r = LMCDataRecordOnline::newEntityWith(Value(movieID));
    r->setMovieID(Value(movieID));
    // The offset keeps the two ids apart: record 5 has sub id 1005, so a swapped field shows in
    // the expected texts.
    r->setSubMovieID(Value(movieID + 1000));
    r->setViewType(viewType.empty() ? Value() : Value(viewType));
    r->setMovieTiming(Value(61));
    r->setPlayTime(Value(1700000000));
    r->setCharge(Value(1));
    return r;
}

Array readAnswerFile() {
    std::ifstream in(LMInterfacePlayRecord::answerFilePath());
    std::stringstream text;
    text << in.rdbuf();
    Value v;
    // ASSERT can't be used in a function that returns a value, so a parse failure is recorded and
    // the test goes on with whatever array the value gives.
    EXPECT_TRUE(parsePropertyList(text.str(), v)) << text.str();
    return v.arrayValue();
}

// Blocks arrive through the main loop, so a helper has to turn the loop before it can return an
// answer. The result is copied out of the block for the test to check.
class PlayRecordClient : public PlayRecordWorld {
protected:
    // Runs a request whose block gets an error, and waits for the block.
    ErrorPtr await(const std::function<void(LMInterfacePlayRecord::ErrorBlock)> &start) {
        // A null result means success, but it is also what remains when the block never came. The
        // check on turnUntil tells the two apart.
        bool done = false;
        ErrorPtr result;
        start([&](const ErrorPtr &e) {
            EXPECT_FALSE(done) << "block called twice";
            done = true;
            result = e;
        });
        EXPECT_TRUE(turnUntil([&] { return done; }));
        return result;
    }
    struct ListAnswer {
        ErrorPtr error;
        // No test expects 99, so a count of 0 in a result must have come from the block.
        uint32_t count = 99;
        std::optional<std::string> file;
    };
    ListAnswer query(int32_t size = 150) {
        bool done = false;
        ListAnswer answer;
        client->getPlayRecords(size, [&](const ErrorPtr &e, uint32_t n, const std::optional<std::string> &f) {
            done = true;
            answer = {e, n, f};
        });
        EXPECT_TRUE(turnUntil([&] { return done; }));
        return answer;
    }
};

} // namespace

// The user id is written as a signed 32-bit number: 4294967295 becomes -1, 2147483648 becomes
// -2147483648, and 2 to the power 32 plus 5 becomes 5. The session id is percent-encoded, so its
// space, & and = turn into %20, %26 and %3D and can't add a second userid field.
TEST_F(PlayRecordClient, CommonQueryByteForByte) {
    // This has to run before the first login, because the query depends on the current member.
    EXPECT_FALSE(client->baseURL()) << "no query without a member";
    struct Case {
        uint64_t userID;
        std::string session;
        std::string expected;
    } cases[] = {
        {4294967295ull, "S",
         "userid=-1&sessionid=S&bussinessid=9&logintype=Client&devicetype=iPad&deviceversion=12%200&product=ipadlumo"
         "&productversion=3.1.0&format=json&protocolver=2"},
        {2147483648ull, "S",
         "userid=-2147483648&sessionid=S&bussinessid=9&logintype=Client&devicetype=iPad&deviceversion=12%200"
         "&product=ipadlumo&productversion=3.1.0&format=json&protocolver=2"},
        {(1ull << 32) + 5, "a b&userid=1",
         "userid=5&sessionid=a%20b%26userid%3D1&bussinessid=9&logintype=Client&devicetype=iPad&deviceversion=12%200"
         "&product=ipadlumo&productversion=3.1.0&format=json&protocolver=2"},
    };
    for (const Case &c : cases) {
        login(c.userID, c.session);
        EXPECT_EQ(client->baseURL().value_or("<none>"), c.expected) << c.userID;
    }
}

// The view type picks the name of the id field: movieid for long, videoid for short, albumid for
// music. Just the long report carries a subid. The delete text leaves out the times but adds the
// view type and the charge.
TEST_F(PlayRecordClient, RecordParametersByViewType) {
    struct Case {
        const char *viewType;
        const char *report;
        const char *remove;
    } cases[] = {
        {"long", "&movieid=5&subid=1005&movietiming=61&playtime=1700000000", "&movieid=5&viewtype=long&charge=1"},
        {"short", "&videoid=5&movietiming=61&playtime=1700000000", "&videoid=5&viewtype=short&charge=1"},
        {"music", "&albumid=5&movietiming=61&playtime=1700000000", "&albumid=5&viewtype=music&charge=1"},
    };
    for (const Case &c : cases) {
        auto r = newRecord(5, c.viewType);
        EXPECT_EQ(LMInterfacePlayRecord::recordToUrlString(*r).value_or(""), c.report);
        EXPECT_EQ(LMInterfacePlayRecord::recordToDeleteUrlString(*r).value_or(""), c.remove);
    }
    // An unknown view type gives no text at all, so the extra &x=1 in it can't reach a query.
    auto odd = newRecord(6, "clip&x=1");
    EXPECT_FALSE(LMInterfacePlayRecord::recordToUrlString(*odd));
    EXPECT_FALSE(LMInterfacePlayRecord::recordToDeleteUrlString(*odd));
}

TEST_F(PlayRecordClient, EachRequestAsTheServiceReceivesIt) {
    login(4294967295ull, "S");
    std::vector<URLRequest> built;
    // The observer sees the requests as the client builds them. The time-out is checked there,
    // since it is not part of what the service receives.
    client->setRequestObserver([&](const URLRequest &r) { built.push_back(r); });
    cloud.setScenario(R"({"/conf": {"status": 200, "body": "{\"code\": 0, \"redirect\": \"http://r.example/\"}"},
                          "/query": {"status": 200, "body": "{\"code\": 0, \"records\": []}"}})");

    bool configDone = false;
    client->getConfigBlock([&](bool ok, const Value &redirect) {
        configDone = true;
        EXPECT_TRUE(ok);
        EXPECT_EQ(redirect, Value("http://r.example/"));
    });
    // Each request is finished before the next one starts, so the service's list has the same
    // order as the table of expected requests.
    ASSERT_TRUE(turnUntil([&] { return configDone; }));
    auto record = newRecord(5, "long");
    EXPECT_EQ(await([&](auto b) { client->uploadRecords(record, "report", 1, std::string("long"), b); }), nullptr);
    EXPECT_EQ(query(150).error, nullptr);
    EXPECT_EQ(await([&](auto b) { client->deletePlayRecords(LMInterfacePlayRecord::RecordList{record}, b); }),
              nullptr);
    EXPECT_EQ(await([&](auto b) { client->deleteAllPlayRecords(Value(), b); }), nullptr);

    // The expected targets are built from the client's own common query, whose exact text is
    // checked in a test of its own.
    const std::string base = *client->baseURL();
    struct Expect {
        const char *method;
        std::string target;
        // Report and delete are sent without a Content-Type, the other three requests with one.
        bool textType;
    } expected[] = {
        {"GET", "/conf?" + base, true},
        {"POST", "/report?" + base + "&action=report&charge=1&type=long&movieid=5&subid=1005&movietiming=61&playtime=1700000000", false},
        {"GET", "/query?" + base + "&size=150", true},
        {"POST", "/delete?" + base + "&movieid=5&viewtype=long&charge=1", false},
        {"POST", "/clear?" + base, true},
    };
    const auto got = cloud.requests();
    // The loop uses the same index for both lists, so a differing length has to stop the test
    // first.
    ASSERT_EQ(got.size(), std::size(expected));
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(got[i].line);
        EXPECT_EQ(got[i].method(), expected[i].method);
        EXPECT_EQ(got[i].target(), expected[i].target);
        EXPECT_EQ(got[i].hasHeader("Content-Type"), expected[i].textType);
        if (expected[i].textType) {
            EXPECT_EQ(got[i].header("Content-Type"), "text/plain;charset=UTF-8");
        }
        EXPECT_EQ(got[i].body, "");
        // A POST without a body still states a length of 0, while for a GET the field reads as
        // empty.
        EXPECT_EQ(got[i].header("Content-Length"), got[i].method() == "POST" ? "0" : "");
    }
    ASSERT_EQ(built.size(), 5u);
    for (const URLRequest &r : built) EXPECT_EQ(r.timeoutInterval(), 15);
}

TEST_F(PlayRecordClient, TheSessionIdNeverReachesTheLog) {
    login(7, "SECRET-SESSION");
    // The capture starts before the request and ends after its block, so it covers log lines from
    // sending as well as from the answer.
    testing::internal::CaptureStderr();
    await([&](auto b) { client->uploadRecords(newRecord(5, "short"), "report", 0, std::string("short"), b); });
    const std::string log = testing::internal::GetCapturedStderr();
    // These two checks prove that the address was logged in masked form. Without them an empty log
    // would pass the search for the secret.
    EXPECT_NE(log.find("URLString:"), std::string::npos);
    EXPECT_NE(log.find("sessionid=***"), std::string::npos);
    EXPECT_EQ(log.find("SECRET-SESSION"), std::string::npos) << log;
    // The mask ends at the next &, so the fields around the session id stay readable.
    EXPECT_EQ(LMMaskSessionID("http://h/q?userid=1&sessionid=abc&x=1"), "http://h/q?userid=1&sessionid=***&x=1");
}

TEST_F(PlayRecordClient, TheAnswerFileHoldsTheRecordsWithoutNulls) {
    login();
    // The third record repeats the second, and the fourth repeats the first. The title is six
    // bytes in UTF-8, E5 A4 A9 E4 B8 8B. Read as Latin-1 they are six characters, each written as
    // two bytes, which gives the twelve bytes expected below.
    const std::string body =
        R"({"code": 0, "records": [{"viewtype": "long", "movieid": 1, "movietitle": "天下", "version": null},
                                   {"viewtype": "short", "videoid": 2, "movietitle": "x"},
                                   {"viewtype": "short", "videoid": 2, "movietitle": "x"},
                                   {"viewtype": "long", "movieid": 1, "movietitle": "天下", "version": null}]})";
    // The answer is itself JSON inside the scenario's JSON, so jsonString has to quote and escape
    // it once more.
    cloud.setScenario("{\"/query\": {\"status\": 200, \"body\": " + jsonString(body) + "}}");
    const ListAnswer answer = query();
    EXPECT_EQ(answer.error, nullptr);
    EXPECT_EQ(answer.count, 4u);
    ASSERT_EQ(answer.file.value_or(""), LMInterfacePlayRecord::answerFilePath());
    const Array records = readAnswerFile();
    ASSERT_EQ(records.size(), 4u);
    // Repeated records are kept, but they carry the index of their first equal: the third gets 1
    // like the second, the fourth gets 0 like the first.
    const int64_t indexes[] = {0, 1, 1, 0};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(records[i]["index"].intValue(), indexes[i]) << i;
    EXPECT_EQ(records[0].dictionaryValue().count("version"), 0u) << "a null value is left out";
    // The body's bytes were read as Latin-1 and written again as UTF-8:
    // the record store re-decodes them.
    EXPECT_EQ(records[0]["movietitle"], Value(std::string("\xC3\xA5\xC2\xA4\xC2\xA9\xC3\xA4\xC2\xB8\xC2\x8B")));
    EXPECT_EQ(records[1]["videoid"], Value(2));
}

// Texts of the answer that are not UTF-8 (an escaped lone surrogate) or
// that XML cannot carry (control characters) are written so that the file
// reads back: the records are never lost with the next read.
TEST_F(PlayRecordClient, TheAnswerFileReadsBackWhateverTheTextsHold) {
    login();
    // The raw string keeps the backslashes, so the client's JSON reader is what decodes the lone
    // surrogate, the control character and the carriage return. The surrogate stands in a key as
    // well as in a title.
    const std::string body =
        R"({"code": 0, "records": [{"viewtype": "long", "movieid": 1, "movietitle": "a\udc00b\u0001c\rd",
                                    "k\udc00": "v"}, {"viewtype": "short", "videoid": 2}]})";
    cloud.setScenario("{\"/query\": {\"status\": 200, \"body\": " + jsonString(body) + "}}");
    const ListAnswer answer = query();
    // Unusual characters are no reason to fail: both records are counted and no error is given.
    EXPECT_EQ(answer.error, nullptr);
    EXPECT_EQ(answer.count, 2u);
    const Array records = readAnswerFile();
    ASSERT_EQ(records.size(), 2u);
    // Each byte of the three that no UTF-8 character begins becomes U+FFFD.
    const std::string bad = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";
    // The lone surrogate DC00 takes three bytes, ED B0 80, and so gives three replacement
    // characters. The control character 1 gives one, and the carriage return survives. The literal
    // is split before the c because C++ would otherwise read it as another digit of the hex
    // escape.
    EXPECT_EQ(records[0]["movietitle"], Value("a" + bad + "b\xEF\xBF\xBD" "c\rd"));
    // Keys are repaired by the same rule as values, so the entry can still be found.
    EXPECT_EQ(records[0]["k" + bad], Value("v"));
    EXPECT_EQ(records[1]["videoid"], Value(2));
}

TEST_F(PlayRecordClient, QueryFailures) {
    login();
    // A good answer first leaves one record in the file. An untouched file can then be told from
    // one rewritten empty.
    cloud.setScenario(R"({"/query": {"status": 200, "body": "{\"code\": 0, \"records\": [{\"viewtype\": \"long\", \"movieid\": 1}]}"}})");
    ASSERT_EQ(query().error, nullptr);
    ASSERT_EQ(readAnswerFile().size(), 1u);

    // A transport failure or a refused status leaves the file and hands no address.
    cloud.setScenario(R"({"/query": {"status": 500, "body": "oops"}})");
    ListAnswer a = query();
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->domain(), kLMHTTPClientErrorDomain);
    // A refused status is passed on as the error code.
    EXPECT_EQ(a.error->code(), 500);
    EXPECT_EQ(a.count, 0u);
    EXPECT_FALSE(a.file);
    EXPECT_EQ(readAnswerFile().size(), 1u);

    // A held answer fails through the client's time-out (shortened here).
    client->setRequestTimeout(1);
    // The answer is held for 20, far beyond the time-out of 1, so the client gives up first and
    // reports code -1.
    cloud.setScenario(R"({"/query": {"status": 200, "hold": 20, "body": "{\"code\": 0, \"records\": []}"}})");
    a = query();
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->domain(), kLMHTTPClientErrorDomain);
    EXPECT_EQ(a.error->code(), -1);
    EXPECT_FALSE(a.file);
    EXPECT_EQ(readAnswerFile().size(), 1u);
    // The normal time-out is put back, so the cases below don't run with the shortened one.
    client->setRequestTimeout(LMInterfacePlayRecord::kRequestTimeout);

    // Answers that were read: the file is rewritten empty, the address handed on.
    const std::string nested(1100, '[');
    // The table keeps bare pointers, so the nested text has to outlive it. A code other than 0
    // from the service is passed on as it is, while a missing code, or code 0 without records,
    // becomes -1. Text that the JSON reader can't take gives the reader's own domain and code.
    struct Case {
        const char *body;
        const char *domain;
        int64_t code;
    } cases[] = {
        {"{\"code\": 17}", "playrecord", 17},
        {"{\"records\": []}", "playrecord", -1},
        {"{\"code\": 0}", "playrecord", -1},
        // A code beyond the integers is no code.
        {"{\"code\": 222222222222222222222222222220, \"records\": []}", "playrecord", -1},
        {"{\"code\": -1e300, \"records\": []}", "playrecord", -1},
        {"<html>", kLMJSONReaderErrorDomain, kLMJSONReaderErrorCode},
        {nested.c_str(), kLMJSONReaderErrorDomain, kLMJSONReaderErrorCode}, // deeper than the reader goes
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        // Every case first fills the file with one record. Otherwise the empty file left by the
        // case before would satisfy the last check.
        cloud.setScenario(R"({"/query": {"status": 200, "body": "{\"code\": 0, \"records\": [{\"movieid\": 1}]}"}})");
        ASSERT_EQ(query().error, nullptr);
        cloud.setScenario("{\"/query\": {\"status\": 200, \"body\": " + jsonString(c.body) + "}}");
        a = query();
        ASSERT_TRUE(a.error);
        EXPECT_EQ(a.error->domain(), c.domain);
        EXPECT_EQ(a.error->code(), c.code);
        EXPECT_EQ(a.count, 0u);
        // Unlike after a transport failure, the address comes along with the error here, and it
        // leads to an empty list.
        EXPECT_EQ(a.file.value_or(""), LMInterfacePlayRecord::answerFilePath());
        EXPECT_TRUE(readAnswerFile().empty());
    }
}

TEST_F(PlayRecordClient, AnAnswerFileThatCannotBeWrittenIsAnError) {
    login();
    // A plain file takes the folder's name, so the client can neither create the folder nor write
    // into it. The service's answer itself is good, so the error comes from the writing.
    std::filesystem::remove_all(AppFolders::caches() + "/JSONRecords");
    std::ofstream(AppFolders::caches() + "/JSONRecords") << "a file where the folder belongs";
    cloud.setScenario(R"({"/query": {"status": 200, "body": "{\"code\": 0, \"records\": [{\"movieid\": 1}]}"}})");
    const ListAnswer a = query();
    // The blocking file is removed before the checks, because a failed ASSERT returns at once and
    // would leave it behind for later tests.
    std::filesystem::remove(AppFolders::caches() + "/JSONRecords");
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.count, 0u);
    EXPECT_FALSE(a.file);
}

TEST_F(PlayRecordClient, RefusedRequestsSendNothing) {
    // The flag logged separates the two causes of refusal. Where it is true a member is present
    // and the argument alone is at fault; where it is false the argument is fine and the member is
    // missing.
    struct Case {
        const char *what;
        bool logged;
        std::function<void(LMInterfacePlayRecord &, LMInterfacePlayRecord::ErrorBlock)> start;
    } cases[] = {
        {"report without a member", false,
         [](LMInterfacePlayRecord &c, auto b) { c.uploadRecords(newRecord(1, "long"), "report", 0, std::string("long"), b); }},
        {"report of no record", true,
         [](LMInterfacePlayRecord &c, auto b) { c.uploadRecords(nullptr, "report", 0, std::string("long"), b); }},
        {"report of an unknown view type", true,
         [](LMInterfacePlayRecord &c, auto b) { c.uploadRecords(newRecord(1, "clip"), "report", 0, std::string("clip"), b); }},
        {"delete of no list", true, [](LMInterfacePlayRecord &c, auto b) { c.deletePlayRecords(std::nullopt, b); }},
        {"delete without a member", false,
         [](LMInterfacePlayRecord &c, auto b) { c.deletePlayRecords(LMInterfacePlayRecord::RecordList{newRecord(1, "long")}, b); }},
        {"clear without a member", false, [](LMInterfacePlayRecord &c, auto b) { c.deleteAllPlayRecords(Value(), b); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The user is shared by the process, so the login of one case has to be cleared before the
        // next.
        LMDataUser::sharedInstance()->clearData();
        if (c.logged) login();
        // The flag stays true while start is running and is cleared once it returns. A block
        // called directly from within start would find it still true and fail the check.
        bool inline_ = true;
        bool done = false;
        ErrorPtr error;
        c.start(*client, [&](const ErrorPtr &e) {
            EXPECT_FALSE(inline_) << "the block runs on a later turn of the loop";
            done = true;
            error = e;
        });
        inline_ = false;
        ASSERT_TRUE(turnUntil([&] { return done; }));
        ASSERT_TRUE(error);
        // A request refused before sending has code 0 in the logic domain, unlike an answer
        // without a code, which gives -1.
        EXPECT_EQ(error->domain(), kLMLogicErrorDomain);
        EXPECT_EQ(error->code(), 0);
    }
    // The list query hands its block a count and a file as well, so it doesn't fit the table and
    // is tried separately.
    LMDataUser::sharedInstance()->clearData();
    const ListAnswer a = query();
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->domain(), kLMLogicErrorDomain);
    EXPECT_FALSE(a.file);
    EXPECT_TRUE(cloud.requests().empty());

    // A list without online records sends nothing and has nothing to fail.
    login();
    // An empty list differs from no list: it succeeds with a null error, where std::nullopt above
    // was refused.
    EXPECT_EQ(await([&](auto b) { client->deletePlayRecords(LMInterfacePlayRecord::RecordList{}, b); }), nullptr);
    EXPECT_TRUE(cloud.requests().empty());
}

// The three changing requests judge their answers alike. The HTTP status comes before the body, so
// code 0 with status 500 still fails with 500. A body that is read but holds no code gives -1.
TEST_F(PlayRecordClient, ReportDeleteAndClearAnswers) {
    login();
    struct Case {
        const char *body;
        int status;
        const char *domain; // nullptr: success
        int64_t code;
    } cases[] = {
        {"{\"code\": 0}", 200, nullptr, 0},
        {"0", 200, kLMLogicErrorDomain, -1}, // a bare value is read, but holds no code
        {"{\"code\": 3}", 200, kLMLogicErrorDomain, 3},
        {"{\"result\": 1}", 200, kLMLogicErrorDomain, -1},
        {"not json", 200, kLMJSONReaderErrorDomain, kLMJSONReaderErrorCode},
        {"{\"code\": 0}", 500, kLMHTTPClientErrorDomain, 500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        const std::string entry = "{\"status\": " + std::to_string(c.status) + ", \"body\": " + jsonString(c.body) + "}";
        cloud.setScenario("{\"/report\": " + entry + ", \"/delete\": " + entry + ", \"/clear\": " + entry + "}");
        // Elements in braces are evaluated from left to right, so the requests run one after the
        // other, each waiting for its block.
        const ErrorPtr errors[] = {
            await([&](auto b) { client->uploadRecords(newRecord(1, "long"), "report", 0, std::string("long"), b); }),
            await([&](auto b) { client->deletePlayRecords(LMInterfacePlayRecord::RecordList{newRecord(1, "long")}, b); }),
            await([&](auto b) { client->deleteAllPlayRecords(Value(), b); }),
        };
        for (const ErrorPtr &e : errors) {
            if (!c.domain) {
                EXPECT_EQ(e, nullptr);
                continue;
            }
            ASSERT_TRUE(e);
            EXPECT_EQ(e->domain(), c.domain);
            EXPECT_EQ(e->code(), c.code);
        }
    }
}

// The delayed answer for record 2 makes code 5 arrive before code 4. The block must still get 4,
// because record 2 stands before record 3 in the list, which shows that the order of arrival
// doesn't decide.
TEST_F(PlayRecordClient, ADeleteOfSeveralAnswersOnceWithTheFirstError) {
    login();
    // The second and third records are refused, the third answered first.
    cloud.setScenario(R"({"/delete": {"status": 200, "body": "{\"code\": 0}",
                                      "when": [{"contains": "videoid=2", "body": "{\"code\": 4}", "hold": 0.3},
                                               {"contains": "albumid=3", "body": "{\"code\": 5}"}]}})");
    int calls = 0;
    ErrorPtr error;
    // The list has four entries, but the Error object among them is not an online record and is
    // passed over, which leaves three requests.
    client->deletePlayRecords(
        LMInterfacePlayRecord::RecordList{newRecord(1, "long"), newRecord(2, "short"), Error::make("not a record", 1),
                                          newRecord(3, "music")},
        [&](const ErrorPtr &e) {
            ++calls;
            error = e;
        });
    ASSERT_TRUE(turnUntil([&] { return calls > 0; }));
    EXPECT_EQ(cloud.requestsTo("/delete").size(), 3u) << "one request per online record, all ended";
    // Letting the loop run dry gives a wrongly repeated call the chance to arrive before the count
    // is checked.
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), kLMLogicErrorDomain);
    EXPECT_EQ(error->code(), 4) << "the first error in list order";
}

// The block gets true for code 0 and false for another code. For a body that can't be read it is
// not called at all, so a caller can't rely on getting an answer.
TEST_F(PlayRecordClient, ConfigByCode) {
    login();
    struct Case {
        const char *body;
        int calls;
        bool ok;
    } cases[] = {
        {"{\"code\": 0, \"redirect\": 1}", 1, true},
        {"{\"code\": 2, \"redirect\": 1}", 1, false},
        {"garbage", 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        cloud.setScenario("{\"/conf\": {\"status\": 200, \"body\": " + jsonString(c.body) + "}}");
        // The service's list keeps growing over the cases, so a new request is recognised by
        // comparing with the count before it.
        const size_t before = cloud.requests().size();
        int calls = 0;
        bool ok = false;
        Value redirect;
        client->getConfigBlock([&](bool s, const Value &r) {
            ++calls;
            ok = s;
            redirect = r;
        });
        // Waiting for the block would not end in the unreadable case. The test waits instead until
        // the request has arrived and the client has none pending.
        ASSERT_TRUE(turnUntil([&] { return cloud.requests().size() > before && client->pendingRequestCount() == 0; }));
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(ok, c.ok);
        // The redirect is withheld when the code is not 0, even though the second body contains
        // one.
        EXPECT_EQ(redirect, c.ok ? Value(1) : Value());
    }
}
