// The framework's text, array, device and file helpers, and the module base
// with its observer list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/interface/device_info.h"
#include "framework/CV/CVCategories.h"
#include "framework/CVLogic/CVModuleBase.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/service_hosts.h"

namespace fs = std::filesystem;
using platform::Value;

namespace {

// The unit changes at 1000 but the divisor is 1024, which is why each new unit begins at 0.98:
// 1000 / 1024 is 0.977. Just below a change, 1023999 / 1024 rounds up to 1000.00. The largest
// value shows that TB is the last unit: 2^64 / 2^40 is 16777216.
TEST(CVCategories, FileSizeText)
{
    struct Case {
        uint64_t n;
        const char *text;
    } cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "0.98KB"},
        {1023999, "1000.00KB"},
        {1024000, "0.98M"},
        {1048575999, "1000.00M"},
        {1048576000, "0.98G"},
        {1073741823999ull, "1000.00G"},
        {1073741824000ull, "0.98TB"},
        {UINT64_MAX, "16777216.00TB"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cv_stringWithFileSize(c.n), c.text) << c.n;
}

// Only space, tab, carriage return and line feed are shown to count as blank; a vertical tab or a
// non-breaking space makes the text non-empty. A nil value is treated like an empty one.
TEST(CVCategories, EmptyText)
{
    EXPECT_TRUE(cv_isEmptyString(Value()));
    EXPECT_TRUE(cv_isEmptyString(Value("")));
    EXPECT_TRUE(cv_isEmptyString(Value(" \t\r\n ")));
    EXPECT_FALSE(cv_isEmptyString(Value(" a ")));
    EXPECT_FALSE(cv_isEmptyString(Value("\xC2\xA0"))); // a non-breaking space
    EXPECT_FALSE(cv_isEmptyString(Value("\v")));
}

// The result is group 1 when the pattern has a group and the whole match otherwise. No match, a
// group that took no part and an invalid pattern all give nullopt, so a caller cannot tell them
// apart. In the last case the digit 1 is passed over because no b stands before it.
TEST(CVCategories, RegexCapture)
{
    struct Case {
        const char *text, *pattern;
        std::optional<std::string> want;
    } cases[] = {
        {"movie_id=123&x=1", "movie_id=(\\d+)", "123"},
        {"abc 42 def 77", "\\d+", "42"},                       // no group: the whole match
        {"标题《功夫》上映", "《(.+?)》", "功夫"},
        {"ab", "(x)?b", std::nullopt},                         // group 1 took no part
        {"nothing here", "(\\d+)", std::nullopt},
        {"text", "(unclosed", std::nullopt},                   // invalid pattern
        {"A1b2", "(?i)b(\\d)", "2"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cv_stringFromWithRegex(c.text, c.pattern), c.want) << c.text << " ~ " << c.pattern;
}

// Two digits after "%" make one byte, and a character that is not hexadecimal counts as 0 in its
// place. So "%1g" is 1 * 16 + 0 = 0x10, while "%zz" is 0 and ends the text. The bytes must form
// valid UTF-8 as a whole: "%C3" alone is the start of an unfinished sequence and gives nullopt.
TEST(CVCategories, UrlDecoding)
{
    struct Case {
        const char *text;
        std::optional<std::string> want;
    } cases[] = {
        {"a%20b", "a b"},
        {"%E4%B8%AD%e6%96%87", "中文"},
        {"a%zzb", "a"},           // not hexadecimal: a zero byte ends the text
        {"x%0", "x%0"},           // fewer than two units after "%": kept
        {"100%", "100%"},
        {"%C3", std::nullopt},    // not UTF-8
        {"%FF%FE", std::nullopt},
        {"plus+stays", "plus+stays"},
        {"中", "-"},              // U+4E2D gives its low byte
        {"%1g", "\x10"},          // the letter g counts 0 but keeps its place
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cv_urlDecodedString(c.text), c.want) << c.text;
}

// A letter that is not hexadecimal holds its place as a zero digit, so "1g" is 16 and not 1.
// Values too large for int32_t stop at INT32_MAX instead of wrapping; "7fffffff" is the largest
// that fits exactly.
TEST(CVCategories, HexValue)
{
    struct Case {
        const char *text;
        int32_t want;
    } cases[] = {
        {"ff", 255},      {"FF", 255},        {"0x1A", 26},          {"0X1a", 26},
        {"1g", 16},       {"", 0},            {"zz", 0},             {"ffffff", 16777215},
        {"123456", 0x123456},                 {"7fffffff", INT32_MAX},
        {"ffffffffffffffffffffffffffffffffffffffffffff", INT32_MAX},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cv_intValueFromHexString(c.text), c.want) << c.text;
}

TEST(CVCategories, JoiningAndEncoding)
{
    EXPECT_EQ(cv_stringFromArrayWithDelimiter({}, ","), "");
    EXPECT_EQ(cv_stringFromArrayWithDelimiter({"a"}, ","), "a");
    EXPECT_EQ(cv_stringFromArrayWithDelimiter({"a", "b", "c"}, ", "), "a, b, c");

    // A space becomes %20, never "+", and a real "+" becomes %2B, so the two stay distinct.
    EXPECT_EQ(cv_urlEncodedString("a b/c?d=e&f+g"), "a%20b%2Fc%3Fd%3De%26f%2Bg");
    EXPECT_EQ(cv_urlEncodedString("!*'();:@&=+$,/?%#[]"),
              "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D");
    // Text is encoded by its UTF-8 bytes, three for this character, and the marks - _ . ~ stay as
    // they are.
    EXPECT_EQ(cv_urlEncodedString("中-_.~"), "%E4%B8%AD-_.~");

    // Keys and values are encoded before they are joined, so the "&" inside a value turns into %26
    // and cannot pass for a separator. The pair of "a" comes out first although it is listed
    // second here.
    platform::Dictionary d{{"k 1", Value("v&1")}, {"a", Value("x")}};
    EXPECT_EQ(cv_urlEncodedWtihDictionary(d), "a=x&k%201=v%261");
    EXPECT_EQ(cv_urlEncodedWtihDictionary({}), "");
}

// The key is searched for as plain text, not as a whole parameter name, and the value runs to the
// next "&". A key with nothing after its "=" gives an empty text, which differs from the nullopt
// of a missing key.
TEST(CVCategories, QueryValue)
{
    struct Case {
        const char *text, *key;
        std::optional<std::string> want;
    } cases[] = {
        {"http://h/p?vid=5&id=7", "id", "5"},     // matched inside vid=5 first
        {"http://h/p?a=1&id=7", "id", "7"},
        {"http://h/p?id=7", "id", "7"},
        {"http://h/p?id=&x=1", "id", ""},
        {"http://h/p?ID=7", "id", std::nullopt},  // the key's case counts
        {"http://h/p?x=1", "id", std::nullopt},
        {"a&b=3&c=4", "a&b", "3"},                // a key holding "&"
    };
    for (const Case &c : cases)
        EXPECT_EQ(cv_getUrlValueOfName(c.text, c.key), c.want) << c.text << " / " << c.key;
}

// The folder in the path is the id divided by 1000, truncated toward zero: 123456 gives 123, 999
// gives 0 and -1500 gives -1. The detail and episode prefixes are chosen separately, so type 101
// has the plain "detail" but "sub_video_detail".
TEST(CVCategories, DetailAndEpisodeAddresses)
{
    platform::setServiceHost(platform::ServiceHostKind::DataServer, "data.test:8080");
    const std::string base = "http://data.test:8080/ipad/";
    struct Case {
        int32_t id, type;
        const char *detail, *episode;
    } cases[] = {
        {123456, 103, "music_detail/123/123456.xml", "sub_music_detail/123/123456.xml"},
        {5, 101, "detail/0/5.xml", "sub_video_detail/0/5.xml"},
        {2001, 102, "video_detail/2/2001.xml", "sub_video_detail/2/2001.xml"},
        {1000, 104, "vip_detail/1/1000.xml", "vip_sub_detail/1/1000.xml"},
        {999, 7, "detail/0/999.xml", "sub_detail/0/999.xml"},
        {-1500, 7, "detail/-1/-1500.xml", "sub_detail/-1/-1500.xml"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(cv_constructDetailUrl(c.id, c.type), base + c.detail) << c.id;
        EXPECT_EQ(cv_constructEpisodeUrl(c.id, c.type), base + c.episode) << c.id;
    }
    // The service host is shared by the whole process, so the test host is taken away before other
    // tests run.
    platform::setServiceHost(platform::ServiceHostKind::DataServer, "");
    EXPECT_EQ(cv_dataServerBase(), "http://127.0.0.1/ipad/");
}

TEST(CVCategories, ArrayAccess)
{
    platform::Array a{Value(1), Value("b")};
    EXPECT_EQ(objectAtIndexIfNotBeyond(a, 1).stringValue(), "b");
    EXPECT_TRUE(objectAtIndexIfNotBeyond(a, 2).isNil());
    // The largest index would wrap to 0 if the bounds check added 1 to it.
    EXPECT_TRUE(objectAtIndexIfNotBeyond(a, SIZE_MAX).isNil());
    // Adding nil leaves the array as it was; the size stays 2.
    addObjectIfNotNil(a, Value());
    EXPECT_EQ(a.size(), 2u);
    addObjectIfNotNil(a, Value(3));
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[2].intValue(), 3);
}

// 13 is the answer for names that are not recognised, the empty one included. "x86_64x" shows that
// a known name with something behind it does not match, and iPad3,4 and iPad4,1 share one code.
TEST(CVCategories, DeviceModel)
{
    struct Case {
        const char *machine;
        int32_t code;
    } cases[] = {
        {"iPod1,1", 0},   {"iPod2,1", 1},   {"iPod3,1", 2},   {"iPod4,1", 3},   {"iPhone1,1", 4},
        {"iPhone1,2", 5}, {"iPhone2,1", 6}, {"iPhone2,2", 13}, {"iPhone3,1", 7}, {"iPhone4,1", 8},
        {"iPad1,1", 9},   {"iPad2,5", 10},  {"iPad3,4", 11},  {"iPad4,1", 11},  {"i386", 12},
        {"x86_64", 12},   {"x86_64x", 13},  {"aarch64", 13},  {"", 13},
    };
    for (const Case &c : cases)
        EXPECT_EQ(deviceModelOf(c.machine), c.code) << c.machine;

    // The device facts belong to the whole process, so they are saved here and put back at the end
    // of the test.
    MW_DEVICE_FACTS saved{};
    ASSERT_EQ(mw_get_device_facts(&saved), 0);
    MW_DEVICE_FACTS facts = saved;
    std::snprintf(facts.machine, sizeof facts.machine, "iPad3,4");
    ASSERT_EQ(mw_set_device_facts(&facts), 0);
    EXPECT_EQ(deviceModel(), 11);
    // The comma of the machine name becomes an underscore; a name without one comes back
    // unchanged.
    EXPECT_EQ(deviceModelStr(), "iPad3_4");
    std::snprintf(facts.machine, sizeof facts.machine, "x86_64");
    ASSERT_EQ(mw_set_device_facts(&facts), 0);
    EXPECT_EQ(deviceModelStr(), "x86_64");
    mw_set_device_facts(&saved);
}

class CVCategoriesFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id in the name keeps test processes running side by side out of each other's
        // folders. Anything left under that name by an earlier run is removed first.
        root = fs::temp_directory_path() / ("lumo_categories_" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        // Sends the application's folder lookups into the temporary folder, so the tests do not
        // touch real ones.
        platform::AppFolders::setRoot(root.string());
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

TEST_F(CVCategoriesFiles, FolderPaths)
{
    const std::string r = root.string();
    // Called without a name, the functions return the folder itself with no slash at the end.
    EXPECT_EQ(pathInDocuments(), r + "/Documents");
    EXPECT_EQ(pathInDocuments("a/b.txt"), r + "/Documents/a/b.txt");
    EXPECT_EQ(pathInLibrary("x"), r + "/Library/x");
    EXPECT_EQ(pathInLibraryCaches(), r + "/Library/Caches");
    EXPECT_EQ(pathInLibraryCaches("c"), r + "/Library/Caches/c");
}

TEST_F(CVCategoriesFiles, FileCreationWithAndWithoutFolders)
{
    const std::string deep = (root / "one/two/file.dat").string();
    const platform::Bytes data{'h', 'i', 0, 'x'};
    // With the last argument false, missing parent folders make the call fail, and it must not
    // leave even the first of them behind.
    EXPECT_FALSE(createFileAtPath(deep, data, {}, false));
    EXPECT_FALSE(fs::exists(root / "one"));
    ASSERT_TRUE(createFileAtPath(deep, data, {{"NSFilePosixPermissions", Value(0600)}}, true));
    std::ifstream in(deep, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), {});
    // The explicit length of 4 is needed because the data holds a zero byte, at which a plain
    // literal would end after "hi".
    EXPECT_EQ(got, std::string("hi\0x", 4));
    struct stat st;
    ASSERT_EQ(::stat(deep.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions to compare with octal 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Replacing an existing file, folder already there.
    ASSERT_TRUE(createFileAtPath(deep, {'z'}, {}, true));
    // A size of 1 proves that the earlier 4 bytes were replaced and not just overwritten at the
    // front.
    EXPECT_EQ(fs::file_size(deep), 1u);
    // A folder in the way of the file: no file.
    fs::create_directories(root / "dir");
    EXPECT_FALSE(createFileAtPath((root / "dir").string(), data, {}, true));
}

TEST_F(CVCategoriesFiles, ResourceBundleIsLookedUpOnce)
{
    const fs::path bundle = root / "Lumo.app/CVResources.bundle";
    fs::create_directories(bundle);
    platform::Bundle::main().setBundlePath((root / "Lumo.app").string());
    const auto first = cv_getResBundle();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(fs::path(*first), bundle);
    // With the folder gone from the disk, the second call must still give the path found by the
    // first.
    fs::remove_all(bundle);
    EXPECT_EQ(cv_getResBundle(), first);
    platform::Bundle::main().setBundlePath("");
}

// ---- module base ----

class Listener : public platform::Object {
    PLATFORM_DECLARE_CLASS(Listener)
public:
    static void registerMethods()
    {
        // Several tests call this, so the flag keeps the selector from being added to the class
        // more than once per process.
        static bool done = false;
        if (done)
            return;
        done = true;
        staticClass().add("moduleChanged:", &Listener::moduleChanged);
    }
    void moduleChanged(const Value &arg)
    {
        // The argument is stored before onCall runs, so a callback that changes the observer list
        // does not affect what was recorded.
        args.push_back(arg);
        if (onCall)
            onCall();
    }
    std::vector<Value> args;
    std::function<void()> onCall;
};
PLATFORM_DEFINE_CLASS(Listener, platform::Object)

class Mute : public platform::Object {}; // responds to nothing

// Adds nothing to its base; it exists so that isEqual can be given a wrapper of another class that
// holds the same object.
class ObserverSubclass : public CVModuleObserver {
    PLATFORM_DECLARE_CLASS(ObserverSubclass)
};
PLATFORM_DEFINE_CLASS(ObserverSubclass, CVModuleObserver)

TEST(CVModuleBase, AddRemoveAndEquality)
{
    Listener::registerMethods();
    auto module = std::make_shared<CVModuleBase>();
    auto a = std::make_shared<Listener>();
    auto b = std::make_shared<Listener>();
    module->addObserver(a);
    // The second addition of the same object is ignored, so the list holds 2 entries, in the order
    // they were added.
    module->addObserver(a);
    module->addObserver(b);
    ASSERT_EQ(module->observers().size(), 2u);
    EXPECT_EQ(module->observers()[0], a);
    EXPECT_EQ(module->observers()[1], b);

    // Removal goes by address, and an object that is not in the list leaves it unchanged.
    module->removeObserver(std::make_shared<Mute>().get()); // never added
    EXPECT_EQ(module->observers().size(), 2u);
    module->removeObserver(a.get());
    ASSERT_EQ(module->observers().size(), 1u);
    EXPECT_EQ(module->observers()[0], b);
    module->removeObserver(b.get());
    EXPECT_TRUE(module->observers().empty());

    // Wrappers are equal only for the exact class and the same address.
    CVModuleObserver w1, w2;
    ObserverSubclass sub;
    w1.setObj(a);
    w2.setObj(a);
    sub.setObj(a);
    EXPECT_TRUE(w1.isEqual(w2));
    EXPECT_FALSE(w1.isEqual(sub));
    w2.setObj(b);
    EXPECT_FALSE(w1.isEqual(w2));
}

TEST(CVModuleBase, NotifyPassesTheModuleAndSkipsWhatCannotAnswer)
{
    Listener::registerMethods();
    auto module = std::make_shared<CVModuleBase>();
    auto a = std::make_shared<Listener>();
    auto mute = std::make_shared<Mute>();
    auto gone = std::make_shared<Listener>();
    module->addObserver(a);
    module->addObserver(mute);
    module->addObserver(gone);
    Listener *goneAddress = gone.get();
    // The list does not keep its observers alive: with this last owner gone, the object is
    // destroyed, and the module must pass over it when it notifies.
    gone.reset(); // went away without removing itself
    (void)goneAddress;

    // Without an argument of its own, the notification carries the module itself.
    module->notifyObservers(platform::Selector("moduleChanged:"));
    ASSERT_EQ(a->args.size(), 1u);
    EXPECT_EQ(a->args[0].objectValue(), module);

    // An argument given here takes the module's place. The two entries left afterwards are a and
    // mute: an observer that cannot answer is skipped but stays listed.
    module->notifyObservers(platform::Selector("moduleChanged:"), Value(5));
    ASSERT_EQ(a->args.size(), 2u);
    EXPECT_EQ(a->args[1].intValue(), 5);
    EXPECT_EQ(module->observers().size(), 2u); // the gone one is not listed
}

TEST(CVModuleBase, ObserverMayChangeTheListWhileNotified)
{
    Listener::registerMethods();
    auto module = std::make_shared<CVModuleBase>();
    auto a = std::make_shared<Listener>();
    auto b = std::make_shared<Listener>();
    auto late = std::make_shared<Listener>();
    // Runs in the middle of a notification and changes the list being walked, which would upset a
    // walk over the live list.
    a->onCall = [&] {
        module->removeObserver(b.get());
        module->addObserver(late);
    };
    module->addObserver(a);
    module->addObserver(b);
    module->notifyObservers(platform::Selector("moduleChanged:"), Value(1));
    // This round walked the list as it was: b heard it, late did not.
    EXPECT_EQ(b->args.size(), 1u);
    EXPECT_EQ(late->args.size(), 0u);
    // The second round uses the changed list: b stays at 1 call and late gets its first. The
    // callback runs again too, but removing b and adding late once more changes nothing.
    module->notifyObservers(platform::Selector("moduleChanged:"), Value(2));
    EXPECT_EQ(b->args.size(), 1u);
    EXPECT_EQ(late->args.size(), 1u);
}

} // namespace
