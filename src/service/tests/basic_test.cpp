// The foundation and device helpers, diagnostic lines, movie types and service addresses.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <optional>

#include "platform/foundation/environment.h"
#include "platform/foundation/service_hosts.h"
#include "service/Basic/LMDebug.h"
#include "service/Basic/LMDefinePublicDataDefModule.h"
#include "service/Basic/LMURLKit.h"
#include "service/Basic/NSArray+Utilities.h"
#include "service/Basic/NSDictionary+Utilities.h"
#include "service/Basic/NSNotificationCenter+LM.h"
#include "service/Basic/NSString+Utilities.h"
#include "service/Basic/NSString+Validator.h"
#include "service/Basic/UIDevice+Utilities.h"
#include "service_fixture.h"

using namespace platform;

namespace {
// An empty object type, enough to give a notification a sender whose identity can be compared.
class Poster : public Object {};

// Sets the screen scale for one test.
class ScopedScale {
public:
    // Copies all the screen facts but changes only the scale, so the destructor can put the former
    // screen back even when a fatal assertion leaves the test early.
    explicit ScopedScale(double scale) : saved_(Device::current().screen()) {
        ScreenFacts s = saved_;
        s.scale = scale;
        Device::current().setScreen(s);
    }
    ~ScopedScale() { Device::current().setScreen(saved_); }

private:
    ScreenFacts saved_;
};
} // namespace

TEST(ArrayUtilities, SafeIndexAndAppend) {
    const Array a{Value(1), Value("b")};
    EXPECT_EQ(objectInSafetyAtIndex(a, 1), Value("b"));
    EXPECT_TRUE(objectInSafetyAtIndex(a, 2).isNil()); // the count itself
    EXPECT_TRUE(objectInSafetyAtIndex(Array{}, 0).isNil());
    EXPECT_TRUE(isArrayWithObject(Value(a)));
    // The check wants an array with at least one element, so an empty array fails just as a text
    // does.
    EXPECT_FALSE(isArrayWithObject(Value(Array{})));
    EXPECT_FALSE(isArrayWithObject(Value("a")));

    Array m;
    // The nil value is dropped and 3 is kept, so the array ends with one element. Both appends run
    // inside the capture because a diagnostic line is expected from them.
    testing::internal::CaptureStderr();
    addSafetyObject(m, Value());
    addSafetyObject(m, Value(3));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(m, (Array{Value(3)}));
    // The line is searched in two pieces because the number between them changes whenever the
    // source file it names is edited.
    EXPECT_NE(log.find("<NSArray+Utilities.cpp : "), std::string::npos) << log;
    EXPECT_NE(log.find("> addSafetyObject\n"), std::string::npos) << log;
}

TEST(DictionaryUtilities, GettersOnAbsentNullAndMistypedValues) {
    // The entries cover null, text, integer, flag, real, array, dictionary and bytes. "null" is a
    // present key with a nil value, which is not the same as a key that was never put in.
    const Dictionary d{{"null", Value()},         {"text1", Value("1")},           {"num", Value(7)},
                       {"yes", Value(true)},      {"real", Value(2.5)},            {"list", Value(Array{Value(1)})},
                       {"dict", Value(Dictionary{{"k", Value(1)}})}, {"data", Value::bytes("ab", 2)}};
    EXPECT_TRUE(isDictionaryWithObject(Value(d)));
    EXPECT_FALSE(isDictionaryWithObject(Value(Dictionary{})));

    // Absent and null read alike; contains tells them apart.
    for (const char *key : {"absent", "null"}) {
        // Both passes run the same lines, so the trace adds the key to a failure message.
        SCOPED_TRACE(key);
        EXPECT_TRUE(objectNotNullForKey(d, key).isNil());
        EXPECT_EQ(objectForKey(d, key, Value("dflt")), Value("dflt"));
        EXPECT_TRUE(stringForKey(d, key).isNil());
        EXPECT_TRUE(arrayForKey(d, key).isNil());
        EXPECT_TRUE(numberForKey(d, key).isNil());
        // The scalar getters cannot return nil, so the result alone does not tell a missing key
        // from a stored 0 or false.
        EXPECT_EQ(integerForKey(d, key), 0);
        EXPECT_FALSE(boolForKey(d, key));
    }
    EXPECT_TRUE(contains(d, "null"));
    EXPECT_FALSE(contains(d, "absent"));

    // A digit stored as text is not a number.
    EXPECT_EQ(integerForKey(d, "text1"), 0);
    // The text "1" is a likely spelling of true, yet it reads as false because only the stored
    // type counts.
    EXPECT_FALSE(boolForKey(d, "text1"));
    EXPECT_EQ(stringForKey(d, "text1"), Value("1"));
    // Text conversion works in the other direction: 7 reads as "7", true as "1" and 2.5 as "2.5",
    // while an array has no text form and gives nil.
    EXPECT_EQ(stringForKey(d, "num"), Value("7"));
    EXPECT_EQ(stringForKey(d, "yes"), Value("1"));
    EXPECT_EQ(stringForKey(d, "real"), Value("2.5"));
    EXPECT_TRUE(stringForKey(d, "list").isNil());
    EXPECT_EQ(integerForKey(d, "num"), 7);
    // Reading 2.5 as an integer gives 2, so the fraction is lost without any sign to the caller.
    EXPECT_EQ(integerForKey(d, "real"), 2);
    EXPECT_FLOAT_EQ(floatForKey(d, "real"), 2.5f);
    EXPECT_DOUBLE_EQ(doubleForKey(d, "num"), 7.0);
    EXPECT_TRUE(boolForKey(d, "yes"));
    EXPECT_TRUE(arrayForKey(d, "list").isArray());
    EXPECT_TRUE(arrayForKey(d, "dict").isNil());
    EXPECT_TRUE(dictionaryForKey(d, "dict").isDictionary());
    EXPECT_TRUE(dataForKey(d, "data").isBytes());
    EXPECT_TRUE(dataForKey(d, "text1").isNil());
    EXPECT_TRUE(numberForKey(d, "text1").isNil());

    // The setters take the value before the key. Each write is read back through the getter of the
    // same type.
    Dictionary m;
    setInteger(m, -3, "i");
    setBool(m, true, "b");
    // 0.25 and 1.5 are exact in binary, so the round trip cannot bring in a rounding error of its
    // own.
    setDouble(m, 0.25, "d");
    setFloat(m, 1.5f, "f");
    EXPECT_EQ(integerForKey(m, "i"), -3);
    EXPECT_TRUE(boolForKey(m, "b"));
    EXPECT_DOUBLE_EQ(doubleForKey(m, "d"), 0.25);
    EXPECT_FLOAT_EQ(floatForKey(m, "f"), 1.5f);
}

// An integer is also a pure float, so "42" passes both, while "4.2", "-.5" and "1e3" pass only as
// floats. White space around a number is accepted, but not inside it: " 42 \n" passes and "4 2"
// fails. An exponent needs its digits, so "1e" fails.
TEST(StringValidator, NumbersAndDates) {
    struct Case {
        const char *text;
        bool pureInt, pureFloat, date;
    };
    // A date has a four-digit year from 1800 to 9999 and a month and day of one or two digits. The
    // separators seen here are '-', '/', '.' and '_', and they may be mixed, as in "2012_1-05";
    // '+' is refused. Unlike numbers, dates allow no white space in front. The day must exist:
    // 2012 divides by 4 and 2000 by 400, so both have a 29 February, but 1900 divides by 100 and
    // not by 400, so it has none.
    const Case cases[] = {
        {"42", true, true, false},
        {"-7", true, true, false},
        {"+7", true, true, false},
        {" 42 \n", true, true, false},
        {"\t42\r\n", true, true, false},
        {"4.2", false, true, false},
        {"-.5", false, true, false},
        {"1e3", false, true, false},
        {"1e", false, false, false},
        {"42a", false, false, false},
        {"4 2", false, false, false},
        {"", false, false, false},
        {"  ", false, false, false},
        {"-", false, false, false},
        {"2012-2-29", false, false, true},
        {"2000/02/29", false, false, true},
        {"1999.12.31", false, false, true},
        {"2012_1-05", false, false, true},
        {"1800-01-01", false, false, true},
        {"9999-12-31", false, false, true},
        {"2012-04-30", false, false, true},
        {"1900-02-29", false, false, false},
        {"2013-02-29", false, false, false},
        {"2012-04-31", false, false, false},
        {"1799-01-01", false, false, false},
        {"2012-13-01", false, false, false},
        {"2012-00-10", false, false, false},
        {"2012-01-00", false, false, false},
        {"2012-01-32", false, false, false},
        {"2012-001-01", false, false, false},
        {"12-01-01", false, false, false},
        {"2012-01-01 10:00", false, false, false},
        {" 2012-01-01", false, false, false},
        {"2012+01+01", false, false, false},
    };
    for (const Case &c : cases) {
        // The quotes in the message make cases of blanks and line ends visible when one fails.
        EXPECT_EQ(isPureInt(c.text), c.pureInt) << '"' << c.text << '"';
        EXPECT_EQ(isPureFloat(c.text), c.pureFloat) << '"' << c.text << '"';
        EXPECT_EQ(isDate(c.text), c.date) << '"' << c.text << '"';
    }
}

TEST(StringUtilities, BlankTextsAndTrimming) {
    EXPECT_TRUE(isStringWithObject(Value("a")));
    EXPECT_FALSE(isStringWithObject(Value("")));
    // A number is not converted here, unlike in stringForKey, where 7 reads as "7".
    EXPECT_FALSE(isStringWithObject(Value(5)));
    EXPECT_FALSE(isStringWithObject(Value()));
    EXPECT_EQ(returnNotBlankString(Value("x")), Value("x"));
    EXPECT_EQ(returnNotBlankString(Value()), Value(""));
    EXPECT_EQ(returnNotBlankString(Value(5)), Value(""));
    // The second argument takes the place of the default replacement text.
    EXPECT_EQ(returnNotBlankString(Value(""), Value("-")), Value("-"));
    // The inner characters take several bytes each in UTF-8 and must come through whole.
    EXPECT_EQ(trim(" \t 第12集 \r\n"), "第12集");
    // U+3000 is the ideographic space, three bytes in UTF-8, so a trim that knew only ASCII blanks
    // would leave it in place.
    EXPECT_EQ(trim("\u3000x\u3000"), "x");
}

// A batch writes the same lines in the same order as unbatched logging,
// across its large blocks and an inner batch, and nothing stays behind.
TEST(DiagnosticLines, ABatchWritesEveryLineInOrder) {
    // Runs the same logging with or without a batch and returns all that reached stderr, so that
    // two runs can be compared as whole texts. The inner scope ends the batch before "after" is
    // logged and the capture is read; lines still held back by then would be missing or out of
    // order.
    auto lines = [](bool batched) {
        testing::internal::CaptureStderr();
        {
            // The optional gives both runs the same scope: it stays empty in the plain run and
            // otherwise holds the batch until the closing brace.
            std::optional<LMLogBatch> batch;
            if (batched) batch.emplace();
            for (int i = 0; i < 3000; ++i) { // several 64 KiB blocks
                LMLog("detailType:%@", {Value("row " + std::to_string(i))});
                LMDebugLine("/src/a/NSString+Validator.cpp", i, "isPureInt");
                // The inner batch opens and ends while the outer one is still open. Its line must
                // land between rows 1500 and 1501, neither ahead of the lines the outer batch
                // holds nor after them.
                if (i == 1500) {
                    LMLogBatch inner;
                    LMLog("inner %@", {Value(i)});
                }
            }
            LMLog("last");
        }
        LMLog("after");
        return testing::internal::GetCapturedStderr();
    };
    // The plain run is the reference. The two searches check its form first, so the final
    // comparison cannot pass on two logs that are equally empty or wrong.
    const std::string plain = lines(false);
    // The loop index is passed as the line number, so 2999 marks the last turn.
    EXPECT_NE(plain.find("<NSString+Validator.cpp : 2999> isPureInt\nlast\nafter\n"), std::string::npos);
    EXPECT_NE(plain.find("isPureInt\ninner 1500\ndetailType:row 1501\n"), std::string::npos);
    EXPECT_EQ(lines(true), plain);
}

TEST(NotificationParameters, TheTwoPostingForms) {
    auto poster = std::make_shared<Poster>();
    std::vector<Notification> seen;
    // The null object leaves the sender open, so posts from poster and posts without a sender both
    // arrive.
    const int token = NotificationCenter::defaultCenter().addObserver(
        "lmTestNote", nullptr, [&](const Notification &n) { seen.push_back(n); });
    testing::internal::CaptureStderr();
    postNotificationName("lmTestNote", Value(), poster);
    postNotificationName("lmTestNote", Value(42), nullptr);
    const std::string log = testing::internal::GetCapturedStderr();
    // A second capture keeps the output of the other form apart from the two lines expected of the
    // first.
    testing::internal::CaptureStderr();
    postNotificationName("lmTestNote", Value(), Value(), poster);
    postNotificationName("lmTestNote", Value("p"), Value(Dictionary{{"k", Value("v")}}), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ""); // the second form does not log
    // The observer writes into the local vector, so it has to go before the test returns. It is
    // removed ahead of the ASSERT below because that can leave the function early.
    NotificationCenter::defaultCenter().removeObserver(token);

    ASSERT_EQ(seen.size(), 4u); // delivered before each post returned
    EXPECT_EQ(log, "postNotificationName , postName:lmTestNote\npostNotificationName , postName:lmTestNote\n");
    // First form: no user information without a parameter.
    EXPECT_EQ(seen[0].object, poster);
    EXPECT_TRUE(seen[0].userInfo.isNil());
    EXPECT_TRUE(parameter(seen[0]).isNil());
    // The parameter travels inside the user information under its own key, and parameter() takes
    // it out again.
    EXPECT_EQ(seen[1].userInfo, Value(Dictionary{{"lmParameterKey", Value(42)}}));
    EXPECT_EQ(parameter(seen[1]), Value(42));
    // Second form: always a user information, also empty.
    EXPECT_EQ(seen[2].userInfo, Value(Dictionary{}));
    EXPECT_TRUE(customDictionary(seen[2]).isNil());
    // A parameter and a custom dictionary share one user information but are read back separately.
    EXPECT_EQ(parameter(seen[3]), Value("p"));
    EXPECT_EQ(objectInCustomDictionaryForKey(seen[3], "k"), Value("v"));
    EXPECT_TRUE(objectInCustomDictionaryForKey(seen[3], "x").isNil());
}

TEST(DeviceUtilities, RetinaIsExactlyScaleTwo) {
    // 2.5 and 3.0 would pass a check for "2 or more", so they pin the comparison to exactly 2.
    const std::pair<double, bool> cases[] = {{1.0, false}, {2.0, true}, {3.0, false}, {2.5, false}};
    for (auto [scale, retina] : cases) {
        ScopedScale s(scale);
        EXPECT_EQ(isRetina(), retina) << scale;
    }
    // The expected model is asked of uname at run time, so the test holds on whatever machine runs
    // it.
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    EXPECT_EQ(deviceModelDescription(), u.machine);
}

TEST(MovieTypes, ConvertBothWays) {
    struct Row {
        uint32_t type;
        const char *module;
        const char *kind;
    };
    // The types form two runs, 1 to 7 and 101 to 103. Three conversions are checked for each row,
    // and the module name must lead back to the type it came from.
    const Row rows[] = {{1, "movie", "long"},      {2, "teleplay", "long"},       {3, "tv", "long"},
                        {4, "anime", "long"},      {5, "documentary", "long"},   {6, "lesson", "long"},
                        {7, "vmovie", "long"},     {101, "yule", "short"},       {102, "videoExpress", "short"},
                        {103, "music", "music"}};
    for (const Row &r : rows) {
        EXPECT_EQ(LMDefinePublicDataDefModule::convertToModuleNameWithMovieType(r.type), r.module);
        EXPECT_EQ(LMDefinePublicDataDefModule::convertToVideoTypeWithMovieType(r.type), r.kind);
        EXPECT_EQ(LMDefinePublicDataDefModule::convertToMovieTypeWithModuleName(r.module), r.type);
    }
    // "ph" is a second name for type 1 in this direction only; type 1 converts back to "movie".
    EXPECT_EQ(LMDefinePublicDataDefModule::convertToMovieTypeWithModuleName("ph"), 1u);
    // These are the neighbours of both runs, with 0 and the largest 32-bit value. An unknown type
    // gives nil rather than some default name.
    for (uint32_t t : {0u, 8u, 100u, 104u, 0xFFFFFFFFu}) {
        EXPECT_EQ(LMDefinePublicDataDefModule::convertToModuleNameWithMovieType(t), std::nullopt) << t;
        EXPECT_EQ(LMDefinePublicDataDefModule::convertToVideoTypeWithMovieType(t), std::nullopt) << t;
    }
    // An unknown name gives 0, which is itself no valid type. Matching is exact, so a capital
    // letter or a trailing blank is enough to fail.
    for (const char *name : {"Music", "MOVIE", "", "music ", "cartoon"})
        EXPECT_EQ(LMDefinePublicDataDefModule::convertToMovieTypeWithModuleName(name), 0u) << name;
}

TEST(URLKit, DetailAddresses) {
    setServiceHost(ServiceHostKind::DataServer, "data.test:8080");
    const std::string base = "http://data.test:8080";
    // The folder is the id divided by 1000 and cut to a whole number: 1234567 goes to 1234, and
    // 999 goes to 0.
    EXPECT_EQ(LMURLKit::detailURLWithMovieID(1234567, 2), base + "/ipad/detail/1234/1234567.xml");
    EXPECT_EQ(LMURLKit::detailURLWithMovieID(999, 1), base + "/ipad/detail/0/999.xml");
    EXPECT_EQ(LMURLKit::detailURLWithMovieID(5000, 101), base + "/ipad/video_detail/5/5000.xml");
    EXPECT_EQ(LMURLKit::detailURLWithMovieID(5000, 102), base + "/ipad/video_detail/5/5000.xml");
    EXPECT_EQ(LMURLKit::detailURLWithMovieID(5000, 103), base + "/ipad/music_detail/5/5000.xml");
    // The unknown type 55 falls back to the plain detail folder, although the type conversions
    // above give nil for unknown types.
    EXPECT_EQ(LMURLKit::detailURLWithMovieID(5000, 55), base + "/ipad/detail/5/5000.xml");
    // Id 0 gives no address, and the overload by kind below refuses it as well.
    EXPECT_EQ(LMURLKit::detailURLWithMovieID(0, 1), std::nullopt);

    struct Case {
        // The kind is a Value rather than a text so that nil and a number can be tried too.
        Value kind;
        int32_t charge;
        const char *detail; // nullptr: no address
    };
    // The charge matters only for "long" in these rows: 1 selects vip_detail, while 0 and -1
    // select detail. "short" and "other" keep their folder even with charge 1. An unknown text
    // falls back to detail, but a kind that is not a text gives no address.
    const Case cases[] = {
        {Value("long"), 0, "detail"},        {Value("long"), -1, "detail"},       {Value("long"), 1, "vip_detail"},
        {Value("short"), 1, "video_detail"}, {Value("music"), 0, "music_detail"}, {Value("other"), 1, "detail"},
        {Value(""), 0, nullptr},             {Value(), 0, nullptr},               {Value(3), 0, nullptr},
    };
    for (const Case &c : cases) {
        // A Value with a charge picks the overload by kind. The id 2001 lands in folder 2.
        auto url = LMURLKit::detailURLWithMovieID(2001, c.kind, c.charge);
        if (c.detail) {
            EXPECT_EQ(url, base + "/ipad/" + c.detail + "/2/2001.xml") << c.kind.description() << c.charge;
        } else {
            EXPECT_EQ(url, std::nullopt) << c.kind.description();
        }
    }
    EXPECT_EQ(LMURLKit::detailURLWithMovieID(0, Value("long"), 0), std::nullopt);
    setServiceHost(ServiceHostKind::DataServer, "");
    EXPECT_EQ(LMURLKit::detailURLWithMovieID(999, 1), "http://127.0.0.1/ipad/detail/0/999.xml");
}

TEST(URLKit, PosterAddressesByFamilyTypeAndScreen) {
    // Three distinct hosts let each expected address show which server was chosen.
    setServiceHost(ServiceHostKind::DataServer, "data.test");
    setServiceHost(ServiceHostKind::LongVideoImageServer, "long.test");
    setServiceHost(ServiceHostKind::ShortVideoImageServer, "short.test");
    struct Case {
        uint32_t movieType;
        int32_t posterType;
        const char *plain, *retina; // nullptr: no address
    };
    // Poster type 0 depends on the screen: on retina, 120x168 becomes gallery for the long kinds,
    // and 125x94 doubles to 250x188 for short videos and music. Type 1 comes from the data server
    // and is the same on both screens. Type 2 has an address for a long kind but none for 101 or
    // 103.
    const Case cases[] = {
        {1, 0, "http://long.test/120x168/a.jpg", "http://long.test/gallery/a.jpg"},
        {7, 1, "http://data.test/mobile/detail/a.jpg", "http://data.test/mobile/detail/a.jpg"},
        {4, 2, "http://long.test/115x70/a.jpg", "http://long.test/115x70/a.jpg"},
        {101, 0, "http://short.test/video/125x94/a.jpg", "http://short.test/video/250x188/a.jpg"},
        {102, 1, "http://data.test/mobile/video_detail/a.jpg", "http://data.test/mobile/video_detail/a.jpg"},
        {103, 0, "http://short.test/music/125x94/a.jpg", "http://short.test/music/250x188/a.jpg"},
        {103, 1, "http://data.test/mobile/music_detail/a.jpg", "http://data.test/mobile/music_detail/a.jpg"},
        {101, 2, nullptr, nullptr},
        {103, 2, nullptr, nullptr},
        {1, 3, nullptr, nullptr},
        {0, 0, nullptr, nullptr},
        {8, 0, nullptr, nullptr},
        {104, 0, nullptr, nullptr},
    };
    for (double scale : {1.0, 2.0}) {
        ScopedScale s(scale);
        for (const Case &c : cases) {
            // The scale is one of two literals that are exact in binary, so comparing with == is
            // reliable.
            const char *want = scale == 2.0 ? c.retina : c.plain;
            // A suffix with or without a leading slash must give the same address, with a single
            // slash before the name.
            for (const char *suffix : {"a.jpg", "/a.jpg"}) {
                auto url = LMURLKit::posterURLWithSuffix(Value(suffix), c.movieType, c.posterType);
                if (want) {
                    EXPECT_EQ(url, want) << c.movieType << "/" << c.posterType << " " << suffix << " @" << scale;
                } else {
                    EXPECT_EQ(url, std::nullopt) << c.movieType << "/" << c.posterType;
                }
            }
        }
    }
    EXPECT_EQ(LMURLKit::posterURLWithSuffix(Value(""), 1, 0), std::nullopt);
    EXPECT_EQ(LMURLKit::posterURLWithSuffix(Value(), 1, 0), std::nullopt);
    // The prefix function is also asked directly, so the refusal of music type 2 is checked below
    // the address builder.
    EXPECT_EQ(LMURLKit::posterPrefixForMusicByPosterType(2), std::nullopt);
    // The host settings outlast the test, so the three made at the top are cleared for the tests
    // that follow.
    for (auto kind : {ServiceHostKind::DataServer, ServiceHostKind::LongVideoImageServer,
                      ServiceHostKind::ShortVideoImageServer})
        setServiceHost(kind, "");
}
