// XML property lists: written files read back equal, Python's plistlib
// accepts them, and damaged input is refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "platform/foundation/plist.h"

namespace {

// A file of this process's own in the working folder, removed afterwards:
// copies of the suite running side by side do not meet over one file, and
// none is left behind.
struct ScratchFile {
    // Only the name is built here and nothing is created on disk. With pid 4711,
    // "plist_damaged.xml" becomes "<cwd>/4711_plist_damaged.xml". Tests within one process share
    // the pid, so each must pass a name of its own.
    explicit ScratchFile(const std::string &name)
        : path(std::filesystem::current_path().string() + "/" + std::to_string(getpid()) + "_" + name)
    {
    }
    ~ScratchFile()
    {
        // The error_code overload of remove reports failure through ec instead of throwing. A
        // destructor that threw would end the process, and a test that stopped before writing has
        // no file to remove.
        std::error_code ec;
        std::filesystem::remove(path, ec);
        // DamagedInputIsRefused reads from this second name without ever writing it, so normally
        // there is nothing here to delete.
        std::filesystem::remove(path + ".missing", ec);
    }
    const std::string path;
};

// Runs cmd through the shell and returns what it wrote to standard output. Standard error is not
// captured and the exit status is dropped, so a caller that must know of success has the command
// print something. If the pipe cannot be opened the result is empty, which then fails the caller's
// comparison.
std::string run(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    size_t n;
    // A short read is not the end; only a count of 0 stops the loop. The buffer has no terminating
    // zero, so the count is passed to append.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

TEST(PropertyList, RoundTripAndPythonReadsIt)
{
    using namespace platform;
    // Covers the kinds of value side by side, with the awkward ones among them: a number past 32
    // bits, markup characters next to a three-byte character, bytes 0 and 0xff, and empty
    // containers. The cast comes before the shift because shifting a plain int by 40 is undefined.
    const Dictionary d{
        {"int", Value(-42)},
        {"big", Value(static_cast<long long>(1) << 40)},
        {"real", Value(2.5)},
        {"yes", Value(true)},
        {"no", Value(false)},
        {"text", Value("a <b> & \xe4\xb8\xad")},
        {"empty", Value("")},
        {"data", Value(Bytes{0, 1, 2, 0xff, 0x10})},
        {"list", Value(Array{Value(1), Value("two"), Value(Array{}), Value(Dictionary{})})},
        {"when", DateObject::make(Date::fromTimeIntervalSince1970(1700000000))},
        {"nested", Value(Dictionary{{"k", Value(3)}})},
    };
    std::string xml;
    ASSERT_TRUE(serializePropertyList(Value(d), xml));
    Value back;
    ASSERT_TRUE(parsePropertyList(xml, back));
    ASSERT_TRUE(back.isDictionary());
    for (const auto &[k, v] : d) {
        // The date is left out of the general comparison and checked below through its DateObject,
        // by its seconds.
        if (k == "when")
            continue;
        EXPECT_EQ(back[k], v) << k;
    }
    auto when = back["when"].objectAs<DateObject>();
    ASSERT_TRUE(when);
    // Exact comparison of doubles works because the date was chosen on a whole second, so no
    // fraction can be lost in the text form.
    EXPECT_EQ(when->date.timeIntervalSince1970(), 1700000000.0);

    const ScratchFile scratch("plist_roundtrip.xml");
    const std::string &path = scratch.path;
    ASSERT_TRUE(writeFileAtomically(path, xml));
    // The script sits inside the shell's double quotes, so its Python strings use single quotes.
    const std::string py = run("/usr/bin/python3 -c \"import plistlib,sys; d=plistlib.load(open('" + path +
                               "','rb')); print(d['int'], d['big'], d['real'], d['yes'], d['text'], d['data'].hex(), "
                               "d['list'], d['when'].isoformat(), d['nested'])\"");
    // print puts one space between its arguments and a newline at the end. 1 << 40 shows as
    // 1099511627776, the five data bytes as 000102ff10, and 1700000000 seconds as 22:13:20 UTC on
    // 14 November 2023.
    EXPECT_EQ(py, "-42 1099511627776 2.5 True a <b> & \xe4\xb8\xad 000102ff10 [1, 'two', [], {}] "
                  "2023-11-14T22:13:20 {'k': 3}\n");
    EXPECT_EQ(readPropertyListDictionary(path).size(), d.size());

    // A nil inside cannot be written, and says why.
    std::string err;
    EXPECT_FALSE(serializePropertyList(Value(Dictionary{{"k", Value()}}), xml, &err));
    EXPECT_FALSE(err.empty());
}

// Python's plistlib as an independent writer: every kind it writes, with its
// header and document type, reads back as the values it wrote.
// Texts (values and keys) that are not UTF-8, or hold characters XML
// cannot carry, are written so that the document reads back: each such byte
// or character becomes U+FFFD, a carriage return stays one. Without that
// the whole list would be refused at the next read.
TEST(PropertyList, EveryTextIsWrittenSoThatTheListReadsBack)
{
    using namespace platform;
    // U+FFFD in UTF-8: three bytes, but a single character in the expected texts.
    const std::string r = "\xEF\xBF\xBD";
    // Here text is what gets written and read is what must come back. Broken UTF-8 is replaced
    // byte by byte, so the surrogate's three bytes give three marks. U+FFFE is well-formed UTF-8
    // that XML forbids, so its three bytes give one. The control characters need an explicit
    // length, as the zero byte would otherwise end the string.
    const struct {
        const char *what;
        std::string text, read;
    } cases[] = {
        {"a byte no character begins with", "a\xff", "a" + r},
        {"a cut sequence", "\xe4\xb8", r + r},
        {"an overlong form", "\xc0\xaf", r + r},
        {"a surrogate", "\xed\xa0\x80z", r + r + r + "z"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", r + r + r + r},
        {"control characters", std::string("\x01\x00\x1f", 3), r + r + r},
        {"U+FFFE", "\xef\xbf\xbe", r},
        {"line ends and tabs", "a\r\nb\rc\td", "a\r\nb\rc\td"},
        {"UTF-8 of every length", "\x41\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", "\x41\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string xml;
        // Puts the same text in a key and in a value, so both writing paths are tested. For the
        // first case the key is "ka\xff" and must read back as "ka" followed by U+FFFD.
        ASSERT_TRUE(serializePropertyList(Value(Array{Value(Dictionary{{"k" + c.text, Value(c.text)}})}), xml));
        Value back;
        ASSERT_TRUE(parsePropertyList(xml, back)) << xml;
        ASSERT_EQ(back.count(), 1u);
        // Checks key and value at once: if the key were repaired differently from the value, the
        // lookup would miss and the comparison fail.
        EXPECT_EQ(back.at(0)["k" + c.read], Value(c.read));
    }
}

TEST(PropertyList, ReadsWhatPythonWrites)
{
    using namespace platform;
    const ScratchFile scratch("plist_from_python.xml");
    const std::string &path = scratch.path;
    const std::string script =
        "import plistlib,datetime; plistlib.dump({'int': -7, 'big': 1 << 40, 'real': 0.25, 'yes': True, "
        "'no': False, 'text': 'a <b> & \u4e2d', 'data': bytes([0, 1, 254, 255]), "
        "'when': datetime.datetime(2023, 11, 14, 22, 13, 20), 'list': [1, 'two', [], {}], "
        "'PreferenceSpecifiers': [{'Key': 'enable_finger', 'DefaultValue': True}]}, open('" + path + "', 'wb'))";
    // The script prints nothing itself, and echo runs only if Python exits with 0. An output of
    // exactly "done\n" therefore stands in for the exit status that run() drops.
    ASSERT_EQ(run("/usr/bin/python3 -c \"" + script + "\" && echo done"), "done\n");
    const Dictionary d = readPropertyListDictionary(path);
    ASSERT_EQ(d.size(), 10u);
    EXPECT_EQ(d.at("int"), Value(-7));
    EXPECT_EQ(d.at("big"), Value(static_cast<long long>(1) << 40));
    EXPECT_EQ(d.at("real"), Value(0.25));
    EXPECT_EQ(d.at("yes"), Value(true));
    EXPECT_EQ(d.at("no"), Value(false));
    EXPECT_EQ(d.at("text"), Value("a <b> & \xe4\xb8\xad"));
    EXPECT_EQ(d.at("data"), Value(Bytes{0, 1, 254, 255}));
    auto when = d.at("when").objectAs<DateObject>();
    ASSERT_TRUE(when);
    EXPECT_EQ(when->date.timeIntervalSince1970(), 1700000000.0);
    EXPECT_EQ(d.at("list"), Value(Array{Value(1), Value("two"), Value(Array{}), Value(Dictionary{})}));
    EXPECT_EQ(d.at("PreferenceSpecifiers").at(0)["DefaultValue"], Value(true));
}

TEST(PropertyList, DamagedInputIsRefused)
{
    // Each entry breaks one rule: a key with no value, a value with no key, digits mixed with
    // letters, a missing end tag, an unknown element, a root that is not plist, two values in one
    // plist, a date that is not a timestamp.
    const char *bad[] = {
        "",
        "<plist version=\"1.0\"><dict><key>a</key></dict></plist>",
        "<plist version=\"1.0\"><dict><integer>1</integer></dict></plist>",
        "<plist version=\"1.0\"><dict><key>a</key><integer>x1</integer></dict></plist>",
        "<plist version=\"1.0\"><dict><key>a</key><string>b</string>",
        "<plist version=\"1.0\"><blob/></plist>",
        "<dict/>",
        "<plist version=\"1.0\"><dict/><dict/></plist>",
        "<plist version=\"1.0\"><date>yesterday</date></plist>",
    };
    for (const char *x : bad) {
        platform::Value v;
        EXPECT_FALSE(platform::parsePropertyList(x, v)) << x;
    }
    const ScratchFile scratch("plist_damaged.xml");
    const std::string &path = scratch.path;
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the next line reads it.
    std::ofstream(path) << "<plist version=\"1.0\"><dict><key>a</key>";
    EXPECT_TRUE(platform::readPropertyListDictionary(path).empty());
    // Opening again truncates the earlier text. This list is well formed but its root is an array,
    // and the dictionary reader answers that with an empty dictionary, just as it does for damage.
    std::ofstream(path) << "<plist version=\"1.0\"><array><integer>1</integer></array></plist>";
    EXPECT_TRUE(platform::readPropertyListDictionary(path).empty());
    EXPECT_TRUE(platform::readPropertyListDictionary(path + ".missing").empty());
}

} // namespace
