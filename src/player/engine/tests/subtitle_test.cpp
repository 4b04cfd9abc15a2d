// Subtitle module: streams, character sets (fixtures made with iconv and
// read by the real detector), the text readers over one small file per
// format, the lookup and the accumulator, and the manager's search, loading
// and queries.
#include <gtest/gtest.h>

#include <ass/ass.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "player/engine/elm_base/elm_base.h"
#include "player/engine/elm_player/elm_obj.h"
#include "player/engine/elm_sub/charset.h"
#include "player/engine/elm_sub/elm_subtitle.h"
#include "player/engine/elm_sub/sub_stream.h"
#include "player/engine/elm_sub/subreader.h"
#include "player/engine/tests/engine_media.h"
#include "platform/foundation/environment.h"

namespace {

namespace fs = std::filesystem;

// A temporary folder that lives as long as one test and is removed with everything in it by the
// destructor. If it cannot be made, path_ stays empty and file() would name entries in the root
// folder, which is why SubManagerTest checks the path before using it.
class Scratch {
public:
    Scratch()
    {
        std::string pattern = (fs::temp_directory_path() / "lumo_sub_XXXXXX").string();
        // mkdtemp replaces the X's in the string it is given, so it needs a writable buffer;
        // pattern holds the real folder name only after the call succeeds.
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~Scratch()
    {
        // The overload with an error code does not throw when a file cannot be removed, which
        // matters because this runs in a destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    std::string write(const std::string &name, const std::string &content) const
    {
        // Names may contain folders, such as "x/Movie.srt", so the parents are created first; an
        // ofstream does not create them.
        fs::create_directories(fs::path(file(name)).parent_path());
        // The stream is a temporary that is closed at the end of this statement, so the content is
        // on file before the path is returned to a reader.
        std::ofstream(file(name), std::ios::binary) << content;
        return file(name);
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Returns the bytes without newline conversion. A file that cannot be opened gives an empty
// string, so a missing file shows up as a failed comparison.
std::string read_all(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lets a unique_ptr release a table through sub_free. The pointer does not call its deleter when
// it is null, so a failed read needs no special case.
struct SubDeleter {
    void operator()(sub_data *d) const { sub_free(d); }
};
using SubPtr = std::unique_ptr<sub_data, SubDeleter>;

// Copies an entry's lines so that they can be compared as a whole. A null line becomes "(null)",
// because building a std::string from a null pointer is undefined.
std::vector<std::string> lines_of(const subtitle &s)
{
    std::vector<std::string> out;
    for (int i = 0; i < s.lines; ++i)
        out.emplace_back(s.text[i] != nullptr ? s.text[i] : "(null)");
    return out;
}

// ---- streams ---------------------------------------------------------------------------------

TEST(SubStream, FilePathsUrlsSeeksAndUtf16Lines)
{
    Scratch dir;
    // The 500 lines make 4,390 bytes (10 of 7, 90 of 8 and 400 of 9), so the seek to 3000 below
    // lands inside the file.
    std::string body;
    for (int i = 0; i < 500; ++i)
        body += "line " + std::to_string(i) + "\n";
    const std::string path = dir.write("a b.txt", body);

    // A plain path and a "file://" address with an escaped name both open.
    // "file://host/name": the name is what follows the first "/" after the
    // scheme, so it is taken relative to the working folder.
    const std::string rel = fs::relative(dir.path(), fs::current_path()).string();
    for (const std::string &addr : {path, "file://x/" + rel + "/a%20b.txt"}) {
        stream_t *s = open_stream(addr.c_str(), nullptr, nullptr);
        ASSERT_NE(s, nullptr) << addr;
        unsigned char buf[64];
        ASSERT_NE(stream_read_until(s, buf, sizeof buf, '\n', 0), nullptr);
        EXPECT_STREQ(reinterpret_cast<char *>(buf), "line 0\n");
        // The file's size is known once the stream is open; it does not depend on how much has
        // been read.
        EXPECT_EQ(s->end_pos, static_cast<int64_t>(body.size()));
        // Back to the start while it is still buffered: the file is not read.
        const int64_t file_pos = s->pos;
        EXPECT_EQ(stream_seek(s, 0), 1);
        EXPECT_EQ(s->pos, file_pos);
        // Far away: sector-aligned re-read.
        EXPECT_EQ(stream_seek(s, 3000), 1);
        EXPECT_EQ(stream_tell(s), 3000);
        EXPECT_EQ(stream_read_char(s), static_cast<unsigned char>(body[3000]));
        free_stream(s);
    }
    EXPECT_EQ(open_stream(dir.file("missing").c_str(), nullptr, nullptr), nullptr);
    EXPECT_EQ(open_stream("ftp://x/y", nullptr, nullptr), nullptr);

    // UTF-16 in both byte orders, with a surrogate pair, comes out as UTF-8.
    const std::string le = std::string("h\0\xe9\0=\xd8\x00\xde\n\0z\0", 12);
    const std::string be = std::string("\0h\0\xe9\xd8=\xde\x00\0\n\0z", 12);
    // The last argument of stream_read_until chooses the byte order: 1 for little-endian, 2 for
    // big-endian, and 0, used above, for plain bytes.
    for (int mode : {1, 2}) {
        stream_t *s = open_stream(dir.write("u16", mode == 1 ? le : be).c_str(), nullptr, nullptr);
        ASSERT_NE(s, nullptr);
        unsigned char buf[64];
        ASSERT_NE(stream_read_until(s, buf, sizeof buf, '\n', mode), nullptr);
        EXPECT_STREQ(reinterpret_cast<char *>(buf), "h\xc3\xa9\xf0\x9f\x98\x80\n") << mode;
        // The last line has no line end: it is still returned, without one, and only the read
        // after it gives null.
        ASSERT_NE(stream_read_until(s, buf, sizeof buf, '\n', mode), nullptr);
        EXPECT_STREQ(reinterpret_cast<char *>(buf), "z");
        EXPECT_EQ(stream_read_until(s, buf, sizeof buf, '\n', mode), nullptr);
        free_stream(s);
    }
}

// The record that parse_custom_url fills. The option table in the test ties each member to a field
// name by its offset, so a member added here needs an entry there too.
struct url_opts {
    char *protocol;
    char *username;
    char *password;
    char *hostname;
    char *port;
    char *filename;
};

TEST(SubStream, CustomUrlFieldsAndUnescape)
{
    static const url_opts defaults{};
    // The second slot holds the field's offset within url_opts, not an address, so one table
    // serves every record. The entry of nulls ends the table.
    static const m_option_t fields[] = {
        {"protocol", reinterpret_cast<void *>(offsetof(url_opts, protocol)), &m_option_type_string, nullptr},
        {"username", reinterpret_cast<void *>(offsetof(url_opts, username)), &m_option_type_string, nullptr},
        {"password", reinterpret_cast<void *>(offsetof(url_opts, password)), &m_option_type_string, nullptr},
        {"hostname", reinterpret_cast<void *>(offsetof(url_opts, hostname)), &m_option_type_string, nullptr},
        {"port", reinterpret_cast<void *>(offsetof(url_opts, port)), &m_option_type_string, nullptr},
        {"filename", reinterpret_cast<void *>(offsetof(url_opts, filename)), &m_option_type_string, nullptr},
        {nullptr, nullptr, nullptr, nullptr}};
    static const m_struct_t desc{"t", sizeof(url_opts), &defaults, fields};
    // The option's last slot is a pointer to non-const, hence the cast; it leads the parser to the
    // table of fields.
    m_option_t opt{"stream url", nullptr, &m_option_type_custom_url, const_cast<m_struct_t *>(&desc)};

    struct Case {
        const char *url;
        const char *protocol, *user, *pass, *host, *port, *file;
    } cases[] = {
        {"http://u:p@host:8080/a%2Fb%41", "http", "u", "p", "host", "8080", "a/bA"},
        {"ftp://[::1]:21/x", "ftp", nullptr, nullptr, "::1", "21", "x"},
        {"file:///tmp/f.srt", "file", nullptr, nullptr, "", nullptr, "tmp/f.srt"},
        {"/plain/path.srt", nullptr, nullptr, nullptr, nullptr, nullptr, "/plain/path.srt"},
    };
    // Compares with null taken as a value of its own; strcmp must not be called with a null
    // pointer.
    auto eq = [](const char *got, const char *want) {
        return want == nullptr ? got == nullptr : (got != nullptr && std::strcmp(got, want) == 0);
    };
    for (const Case &c : cases) {
        auto *o = static_cast<url_opts *>(m_struct_alloc(&desc));
        // Checks escapes ("a%2Fb%41" becomes "a/bA"), the brackets dropped from an IPv6 host, and
        // the name without its leading slash when there is a scheme. A plain path keeps its slash
        // and goes whole into the file name.
        ASSERT_GT(parse_custom_url(&opt, "stream url", c.url, o), 0) << c.url;
        EXPECT_TRUE(eq(o->protocol, c.protocol)) << c.url;
        EXPECT_TRUE(eq(o->username, c.user)) << c.url;
        EXPECT_TRUE(eq(o->password, c.pass)) << c.url;
        EXPECT_TRUE(eq(o->hostname, c.host)) << c.url;
        EXPECT_TRUE(eq(o->port, c.port)) << c.url;
        EXPECT_TRUE(eq(o->filename, c.file)) << c.url << " " << (o->filename ? o->filename : "null");
        m_struct_free(&desc, o);
    }
    // A record without a file name field cannot take a plain path.
    static const m_option_t no_file[] = {fields[0], {nullptr, nullptr, nullptr, nullptr}};
    static const m_struct_t desc2{"t2", sizeof(url_opts), &defaults, no_file};
    m_option_t opt2{"stream url", nullptr, &m_option_type_custom_url, const_cast<m_struct_t *>(&desc2)};
    EXPECT_EQ(parse_custom_url(&opt2, "stream url", "/x", nullptr), -3);

    char out[32];
    // "%20" gives a space and "%4a" gives "J". "%zz" is not hexadecimal and "%4" is cut short, so
    // both are copied as they are.
    url_unescape_string(out, "a%20b%zz%4a%4");
    EXPECT_STREQ(out, "a b%zzJ%4");
}

TEST(SubStream, LibassStartsAndClears)
{
    ASS_Library *lib = ass_init();
    ASSERT_NE(lib, nullptr);
    // Clearing is done with no font added, so the calls must work on a library that has just been
    // started.
    ass_clear_fonts(lib);
    ass_library_done(lib);
}

// ---- character sets --------------------------------------------------------------------------

const char *kHanText =
    "1\n00:00:01,000 --> 00:00:02,500\n這是一個測試字幕檔案，我們在這裡寫一些中文。\n\n"
    "2\n00:00:03,000 --> 00:00:04,000\n第二行字幕，繼續測試編碼檢測是否正確。電影很好看。\n";

TEST(SubCharset, DetectorTypesAndConversions)
{
    Scratch dir;
    const std::string utf8 = dir.write("utf8.srt", kHanText);
    // Each case names a file, the command that makes it, the type number the detector must lead
    // to, and whether a UTF-8 copy is expected. A null command means the file is already there.
    struct Case {
        const char *name;
        const char *make;  // shell producing the file from utf8.srt
        int type;
        bool converted;
    } cases[] = {
        {"utf8.srt", nullptr, 1, false},
        {"bom8.srt", "(printf '\\357\\273\\277'; cat utf8.srt)", 1, false},
        {"gbk.srt", "iconv -f UTF-8 -t GBK utf8.srt", 3, true},
        {"big5.srt", "iconv -f UTF-8 -t BIG5 utf8.srt", 2, true},
        {"le.srt", "(printf '\\377\\376'; iconv -f UTF-8 -t UTF-16LE utf8.srt)", 5, true},
        {"be.srt", "(printf '\\376\\377'; iconv -f UTF-8 -t UTF-16BE utf8.srt)", 5, true},
        {"empty.srt", "true", 0, false},
    };
    for (const Case &c : cases) {
        if (c.make != nullptr) {
            // The command runs inside the folder, so it can use bare names. The redirection is
            // added after it; where a case prints a byte order mark first, its parentheses make
            // both outputs go into the file.
            ASSERT_EQ(engine_media::run("cd '" + dir.path() + "' && " + c.make + " > " + c.name), 0) << c.name;
        }
        const std::string path = dir.file(c.name);
        // A detector is used for one file: data in, then the end of data, then the question for
        // the name. The name is read before the detector is deleted.
        void *det = charcheck_new();
        const std::string content = read_all(path);
        EXPECT_EQ(charcheck_handle_data(det, content.data(), content.size()), 0);
        charcheck_data_end(det);
        EXPECT_EQ(charcheck_get_charsettype(charcheck_get_charset(det)), c.type)
            << c.name << ": " << charcheck_get_charset(det);
        charcheck_delete(det);

        char out[1024];
        // The buffer works both ways: it goes in with the path proposed for a converted copy and
        // comes back with the path to read, which is the source itself when no conversion was
        // needed.
        std::snprintf(out, sizeof out, "%s", dir.file(std::string("out_") + c.name).c_str());
        ASSERT_EQ(file_any_format_to_utf8(path.c_str(), out), 1) << c.name;
        if (c.converted) {
            EXPECT_EQ(std::string(out), dir.file(std::string("out_") + c.name));
            std::string got = read_all(out);
            // kHanText has no byte order mark, so for the two UTF-16 files this also shows that
            // the mark does not end up in the copy.
            EXPECT_EQ(got, kHanText) << c.name;
        } else {
            EXPECT_EQ(std::string(out), path) << c.name;  // read in place, no copy
            EXPECT_FALSE(fs::exists(dir.file(std::string("out_") + c.name)));
        }
    }
    // The table of names, including the spellings of this detector.
    struct Name {
        const char *name;
        int type;
    } names[] = {{"UTF-8", 1},       {"BIG5", 2},         {"Big5", 2},          {"GB18030", 3},  {"HZ-GB-2312", 3},
                 {"ISO-2022-JP", 4}, {"UTF-16", 5},       {"EUC-JP", 6},        {"EUC-KR", 7},   {"EUC-TW", 8},
                 {"x-euc-tw", 8},    {"WINDOWS-1255", 9}, {"ISO-8859-8", 10},   {"WINDOWS-1252", 11},
                 {"SHIFT_JIS", 12},  {"Shift_JIS", 12},   {"ASCII", 0},         {"", 0},         {"utf-8", 0}};
    for (const Name &n : names)
        EXPECT_EQ(charcheck_get_charsettype(n.name), n.type) << n.name;
}

TEST(SubCharset, SizeLimitAndConversionFailures)
{
    Scratch dir;
    const std::string at = dir.file("at.srt");
    const std::string over = dir.file("over.srt");
    // The limit is 5 x 1024 x 1024 = 5,242,880 bytes and includes that size; one byte more is
    // refused. truncate sets the sizes without any content having to be written.
    ASSERT_EQ(engine_media::run("truncate -s 5242880 '" + at + "' && truncate -s 5242881 '" + over + "'"), 0);
    char out[1024] = "keep";
    EXPECT_EQ(file_any_format_to_utf8(at.c_str(), out), 1);
    EXPECT_EQ(std::string(out), at);
    // The buffer is filled again so that the next check can tell which bytes the failing call
    // touches.
    std::snprintf(out, sizeof out, "%s", "keep-me");
    EXPECT_EQ(file_any_format_to_utf8(over.c_str(), out), 0);
    // memcmp over 7 bytes is needed here: a string comparison would stop at the first zero and
    // miss that "-me" is still there.
    EXPECT_EQ(std::memcmp(out, "\0\0\0\0-me", 7), 0);  // first four bytes cleared
    EXPECT_EQ(file_any_format_to_utf8(dir.file("none").c_str(), out), 0);

    // iconv_string: an unknown byte is skipped and the rest converted; a cut
    // sequence at the end fails; the capacity bounds the output.
    char buf[64];
    // len goes in as the capacity of buf and comes back as the number of bytes written, so it has
    // to be set again before each call. The result is not taken to end in a zero.
    size_t len = sizeof buf;
    // C4 E3 and BA C3 are two whole characters, and FF between them is no valid byte. The two
    // characters around it must come out with nothing in its place.
    const std::string gbk_bad = std::string("\xc4\xe3\xff\xba\xc3", 5);  // 你 ? 好
    ASSERT_EQ(iconv_string("GB18030", "UTF-8", gbk_bad.data(), gbk_bad.size(), buf, &len), 0);
    EXPECT_EQ(std::string(buf, len), "你好");
    len = sizeof buf;
    // C4 alone is the first half of a character. iconv reports an incomplete sequence at the end
    // of its input as EINVAL, and the helper must leave errno as it was for the next line.
    EXPECT_EQ(iconv_string("GB18030", "UTF-8", "\xc4", 1, buf, &len), -1);
    EXPECT_EQ(errno, EINVAL);
    len = 4;
    // Running out of room is not a failure: the call returns 0 and len tells that only 4 of the 8
    // bytes fit.
    ASSERT_EQ(iconv_string("UTF-8", "UTF-8", "abcdefgh", 8, buf, &len), 0);
    EXPECT_EQ(std::string(buf, len), "abcd");
    len = sizeof buf;
    EXPECT_EQ(iconv_string("NO-SUCH-SET", "UTF-8", "a", 1, buf, &len), -1);
    // More than one work round (32,767 bytes) converts whole.
    std::string big(100000, 'x');
    std::vector<char> bigout(200000);
    len = bigout.size();
    ASSERT_EQ(iconv_string("UTF-8", "UTF-8", big.data(), big.size(), bigout.data(), &len), 0);
    EXPECT_EQ(len, big.size());
}

// ---- text readers ----------------------------------------------------------------------------

struct FormatCase {
    const char *name;
    const char *text;
    int format;
    int count;
    unsigned long start, end;  // of the first entry
    std::vector<std::string> lines;
};

TEST(SubReader, EveryFormat)
{
    Scratch dir;
    // Units differ by format: MPL2 and PJS count tenths, so 10 becomes 100; the last part in
    // SubViewer 2 is milliseconds, so 1 s and 50 becomes 105; SAMI gives milliseconds. The lyrics
    // offset of 500 ms moves 1.00 s to 150, and MPSub waits 1 s and then shows for 1.5 s, giving
    // 100 to 250.
    const FormatCase cases[] = {
        {"srt", "1\n00:00:01,000 --> 00:00:02,500\nHello\n\n2\n00:00:03,000 --> 00:00:04,000\nBye\n", SUB_SUBVIEWER,
         2, 100, 250, {"Hello"}},
        {"microdvd", "{25}{50}Top|Bottom\n{75}{}Open\n", SUB_MICRODVD, 2, 25, 50, {"Top", "Bottom"}},
        {"mpl2", "[10][25]A|B\n", SUB_MPL2, 1, 100, 250, {"A", "B"}},
        {"subrip", "00:00:01.00,00:00:02.50\nOne[br]Two|Three\n", SUB_SUBRIP, 1, 100, 250, {"One", "Two", "Three"}},
        {"subviewer2", "[INFORMATION]\n{T 00:00:01:50\nLine\n}\n", SUB_SUBVIEWER2, 1, 105, 705, {"Line"}},
        {"sami",
         "<SAMI><BODY>\n<SYNC Start=1000><P Class=X>Hi&nbsp;there<br>Two\n<SYNC Start=3000><P>&nbsp;\n</BODY></SAMI>\n",
         SUB_SAMI, 1, 100, 299, {"Hi there", "Two"}},
        {"jacosub", "#TIMERES 100\n0:00:01.00 0:00:02.00 D Hello~world\\nnext\n", SUB_JACOSUB, 1, 100, 200,
         {"Hello world", "next"}},
        {"vplayer", "00:00:01:First|Second\n00:00:03:Third\n", SUB_VPLAYER, 2, 100, 299, {"First", "Second"}},
        {"lyrics", "[offset:500]\n[00:01.00]Sing\n", SUB_LYRICS, 1, 150, 750, {"Sing"}},
        {"rt", "<window>\n<Time begin=\"0:01.500\" end=\"0:02.000\"/><clear/>Real\n", SUB_RT, 1, 150, 200, {"Real"}},
        {"ssa", "[Events]\nDialogue: Marked=0,0:00:01.00,0:00:02.00,Default,,0000,0000,0000,,Hi, you\\Nthere\n",
         SUB_SSA, 1, 100, 200, {"Hi, you", "there"}},
        {"pjs", "10,25,\"Quoted\"\n", SUB_PJS, 1, 100, 250, {"Quoted"}},
        {"mpsub", "FORMAT=TIME\n\n1 1.5\nM1\n\n0.5 1\nM2\n\n", SUB_MPSUB, 2, 100, 250, {"M1"}},
        {"aqt", "-->> 10\nAq\n\n-->> 40\nB\n\n", SUB_AQTITLE, 2, 10, 39, {"Aq"}},
        {"subrip09", "[00:00:01]\nNine|Ten\n[00:00:03]\nX\n", SUB_SUBRIP09, 2, 100, 299, {"Nine", "Ten"}},
        {"google",
         "<?xml version=\"1.0\" encoding=\"utf-8\" ?><transcript><text start=\"1.5\" dur=\"2\">Goo|gle</text>"
         "</transcript>\n",
         SUB_GOOGLE, 1, 150, 350, {"Goo", "gle"}},
        {"psb", "{0:00:01}{0:00:02}Psb|Two\n", SUB_PSB, 1, 100, 200, {"Psb", "Two"}},
    };
    for (const FormatCase &c : cases) {
        // The names carry no extension. The frame rate is passed to every reader, yet
        // frame-counted entries keep their frame numbers: {25}{50} stays 25 to 50.
        SubPtr d(sub_read_file(dir.write(c.name, c.text).c_str(), 25.f));
        ASSERT_NE(d, nullptr) << c.name;
        EXPECT_EQ(d->sub_format, c.format) << c.name;
        // This has to stop the case when it fails, because the checks below read entry 0.
        ASSERT_EQ(d->sub_num, c.count) << c.name;
        EXPECT_EQ(d->subtitles[0].start, c.start) << c.name;
        // Where the format has no end, it is one unit before the next start (VPlayer: 300 - 1 =
        // 299) or, with nothing following, six seconds on (SubViewer 2: 105 + 600 = 705). The SAMI
        // cue holding only "&nbsp;" is not counted, but it ends the one before it at 299.
        EXPECT_EQ(d->subtitles[0].end, c.end) << c.name;
        EXPECT_EQ(lines_of(d->subtitles[0]), c.lines) << c.name;
    }
}

TEST(SubReader, EdgeCases)
{
    Scratch dir;
    // Writes the text and reads it back as a table; the result is null when the reader refuses the
    // file, which some cases below expect.
    auto read = [&](const char *name, const std::string &text) {
        return SubPtr(sub_read_file(dir.write(name, text).c_str(), 25.f));
    };
    // An empty line inside SRT text that no counter and timing follow.
    {
        // After the first empty line comes "B", which is no counter, so it still belongs to entry
        // 1. The second empty line is followed by "2" and a timing and so ends the entry. The
        // empty line itself is not kept.
        SubPtr d = read("inner.srt", "1\n00:00:01,000 --> 00:00:02,000\nA\n\nB\n\n2\n00:00:05,000 --> 00:00:06,000\nC\n");
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->sub_num, 2);
        EXPECT_EQ(lines_of(d->subtitles[0]), (std::vector<std::string>{"A", "B"}));
        EXPECT_EQ(lines_of(d->subtitles[1]), (std::vector<std::string>{"C"}));
    }
    // Tags and override blocks go.
    {
        // The space between "</i>" and the override block is text and stays; without it the words
        // would run together.
        SubPtr d = read("tags.srt", "1\n00:00:01,000 --> 00:00:02,000\n<i>Hi</i> {\\pos(1,2)}there\n");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(lines_of(d->subtitles[0]), (std::vector<std::string>{"Hi there"}));
    }
    // SSA: a comma no space follows is a field separator, also in the text.
    {
        // A dialogue line that stops after its times has no text: skipped.
        SubPtr d = read("comma.ssa", "Dialogue: 0,0:00:00.50,0:00:00.90\n"
                                     "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,one,two\n");
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->sub_num, 1);
        // "one,two" splits at its comma, leaving "two". The SSA case in EveryFormat shows the
        // other side: "Hi, you" has a space after the comma and stays whole.
        EXPECT_EQ(lines_of(d->subtitles[0]), (std::vector<std::string>{"two"}));
    }
    // Out of order and missing ends: sorted; no end = 6 s or up to the next.
    {
        SubPtr d = read("order.vpl", "00:00:20:Late\n00:00:01:Early\n00:00:03:Mid\n");
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->sub_num, 3);
        EXPECT_EQ(d->subtitles[0].start, 100u);
        EXPECT_EQ(d->subtitles[0].end, 299u);  // one unit before the next
        // Mid starts at 300 and the next entry only at 2000, so the six seconds apply: 300 + 600.
        // Early has its neighbour at 300, closer than six seconds, and is cut to 299.
        EXPECT_EQ(d->subtitles[1].end, 900u);  // six seconds
        EXPECT_EQ(d->subtitles[2].start, 2000u);
        EXPECT_EQ(d->subtitles[2].end, 2600u);
    }
    // Equal starts keep file order.
    {
        SubPtr d = read("equal.mpl", "[10][20]first\n[10][20]second\n");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(lines_of(d->subtitles[0]).at(0), "first");
    }
    // Two overlapping SSA lines become three stacked entries.
    {
        // A runs from 100 to 300 and B from 200 to 400. Ends are inclusive, so the pieces must not
        // share a unit: 100 to 199, 200 to 300 and 301 to 400. A single space holds the row of the
        // line that is not shown, so the other line does not jump.
        SubPtr d = read("overlap.ssa", "Dialogue: 0,0:00:01.00,0:00:03.00,D,,0,0,0,,A\n"
                                       "Dialogue: 0,0:00:02.00,0:00:04.00,D,,0,0,0,,B\n");
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->sub_num, 3);
        EXPECT_EQ(d->subtitles[0].start, 100u);
        EXPECT_EQ(d->subtitles[0].end, 199u);
        EXPECT_EQ(lines_of(d->subtitles[0]), (std::vector<std::string>{"A", " "}));
        EXPECT_EQ(d->subtitles[1].start, 200u);
        EXPECT_EQ(d->subtitles[1].end, 300u);
        EXPECT_EQ(lines_of(d->subtitles[1]), (std::vector<std::string>{"A", "B"}));
        EXPECT_EQ(d->subtitles[2].start, 301u);
        EXPECT_EQ(d->subtitles[2].end, 400u);
        EXPECT_EQ(lines_of(d->subtitles[2]), (std::vector<std::string>{" ", "B"}));
    }
    // A lyrics line with two time tags gives two entries with one text.
    {
        // One line of the file makes two entries, one for each time tag, and each must carry the
        // text.
        SubPtr d = read("two.lrc", "[00:12.00][00:45.00]Hello\n");
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->sub_num, 2);
        EXPECT_EQ(d->subtitles[0].start, 1200u);
        EXPECT_EQ(d->subtitles[1].start, 4500u);
        EXPECT_EQ(lines_of(d->subtitles[0]), lines_of(d->subtitles[1]));
        EXPECT_EQ(lines_of(d->subtitles[1]), (std::vector<std::string>{"Hello"}));
    }
    // Five unreadable (invalid UTF-8) lines are skipped; six fail the file.
    for (int bad : {5, 6}) {
        std::string text = "[10][20]ok\n";
        for (int i = 0; i < bad; ++i)
            text += "[30][40]\xff\xfe bad\n";
        text += "[50][60]end\n";
        // The temporary name lives until the end of this full expression, which is long enough for
        // the read.
        SubPtr d = read(("bad" + std::to_string(bad)).c_str(), text);
        if (bad == 5) {
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->sub_num, 2);
            EXPECT_EQ(d->sub_errs, 5);
        } else {
            EXPECT_EQ(d, nullptr);
        }
    }
    // No format in the first lines, and an empty file.
    EXPECT_EQ(read("none.txt", "just words\nmore words\n"), nullptr);
    EXPECT_EQ(read("empty.srt", ""), nullptr);
}

// A cue whose time would be negative, or is no number an entry's time can
// hold, is dropped with its text, as other unreadable cues are; the cues
// around it stay.
TEST(SubReader, CuesWhoseTimeAnEntryCannotHoldAreDropped)
{
    Scratch dir;
    // starts lists the start of each cue that must survive, in order. An empty list also accepts a
    // file that gives no table.
    struct Case {
        const char *name, *text;
        std::vector<unsigned long> starts;
    } cases[] = {
        {"negative.sub", "FORMAT=TIME\n\n-1 1\nA\n", {}},
        {"negative_then.sub", "FORMAT=TIME\n\n-1 1\nA\n\n1 1\nB\n\n2 1\nC\n", {100, 400}},
        {"huge.sub", "FORMAT=TIME\n\n1 1\nA\n\n1e30 1\nB\n", {100}},
        {"nan.sub", "FORMAT=TIME\n\n1 1\nA\n\nnan 1\nB\n", {100}},
        {"google.xml",
         "<?xml version=\"1.0\" encoding=\"utf-8\" ?><transcript>"
         "<text start=\"-2\" dur=\"1\">A</text><text start=\"1\" dur=\"1e30\">B</text>"
         "<text start=\"3\" dur=\"1\">C</text></transcript>",
         {300}},
    };
    // In negative_then.sub, B starts 1 s after position 0 and ends at 2 s, and C waits 2 s more,
    // giving 100 and 400. In google.xml, B has a start that fits but an end that does not, so it
    // goes too and only C at 3 s stays.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SubPtr d(sub_read_file(dir.write(c.name, c.text).c_str(), 25.f));
        std::vector<unsigned long> starts;
        // A file whose cues are all dropped may come back as null, so null counts as no entries
        // here.
        if (d)
            for (int i = 0; i < d->sub_num; ++i)
                starts.push_back(d->subtitles[i].start);
        EXPECT_EQ(starts, c.starts);
    }
}

// Entries out of order take the places that inserting each one after every
// entry starting no later would give them: equal starts keep the file's
// order, and an end a reader sets from the next entry (AQTitle, SubRip 0.9)
// goes to the entry that preceded it in time when it was read.
TEST(SubReader, EntriesOutOfOrderTakeTheirInsertedPlaces)
{
    Scratch dir;
    struct Entry {
        unsigned long start, end;
        std::string text;
    };
    // The text is in file order and want is in the order of the finished table, with times in the
    // units the table uses.
    struct Case {
        const char *name;
        std::string text;
        std::vector<Entry> want;
    };
    // In the MPL2 case an end that reaches the next start is cut to one unit before it: b2 goes
    // from 600 to 499 because c starts at 500. With equal starts this leaves the first entry an
    // end before its start, as in a1 with 100 and 99.
    const Case cases[] = {
        {"shuffled.mpl",
         "[50][60]c\n[10][20]a1\n[30][40]b\n[10][15]a2\n[30][60]b2\n[5][8]z\n",
         {{50, 80, "z"}, {100, 99, "a1"}, {100, 150, "a2"}, {300, 299, "b"}, {300, 499, "b2"}, {500, 600, "c"}}},
        {"shuffled.aqt", "-->> 40\nB\n\n-->> 10\nA\n\n-->> 70\nC\n\n-->> 20\nD\n\n",
         {{10, 19, "A"}, {20, 39, "D"}, {40, 69, "B"}, {70, 220, "C"}}},
        {"shuffled.txt", "[00:00:40]\nB\n[00:00:10]\nA\n[00:00:70]\nC\n[00:00:20]\nD\n",
         {{1000, 1999, "A"}, {2000, 2600, "D"}, {4000, 6999, "B"}, {7000, 7600, "C"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // In the AQTitle case C is read after B and gives it the end 69, and D is read after A and
        // gives it 19. D gets no end while reading, so it runs up to B, at 39. C is last and gets
        // six seconds at 25 frames: 70 + 150 = 220. In the SubRip 0.9 case, B keeps 6999, well
        // past six seconds, because its reader set that end.
        SubPtr d(sub_read_file(dir.write(c.name, c.text).c_str(), 25.f));
        ASSERT_NE(d, nullptr);
        // Guards the loop, which uses the table's count to index the expected list.
        ASSERT_EQ(d->sub_num, static_cast<int>(c.want.size()));
        for (int i = 0; i < d->sub_num; ++i) {
            EXPECT_EQ(d->subtitles[i].start, c.want[i].start) << i;
            EXPECT_EQ(d->subtitles[i].end, c.want[i].end) << i;
            EXPECT_EQ(lines_of(d->subtitles[i]), std::vector<std::string>{c.want[i].text}) << i;
        }
    }
}

// A long file, and the same file in descending order, load in time that
// grows with their length (the table grows geometrically and is put in
// order once) and give the same table: entry i from i x 2 s for 1.5 s.
TEST(SubReader, LongAndDescendingFilesGiveTheSameTable)
{
    constexpr int kCues = 100000;
    // Makes cue i with its own counter, so the descending file also has falling counters. For i =
    // 1 the times are 00:00:02,000 and 00:00:03,500; the last cue starts at 55:33:18, so two
    // digits are enough for the hours.
    auto cue = [](int i) {
        const long start = i * 2000L, end = start + 1500;
        char head[96];
        std::snprintf(head, sizeof head, "%d\n%02ld:%02ld:%02ld,%03ld --> %02ld:%02ld:%02ld,%03ld\n", i + 1,
                      start / 3600000, start / 60000 % 60, start / 1000 % 60, start % 1000, end / 3600000,
                      end / 60000 % 60, end / 1000 % 60, end % 1000);
        // The parentheses make a std::string first; without them two character pointers would be
        // added, which does not compile.
        return head + ("cue " + std::to_string(i)) + "\n\n";
    };
    std::string forward, descending;
    for (int i = 0; i < kCues; ++i) {
        forward += cue(i);
        descending += cue(kCues - 1 - i);
    }
    Scratch dir;
    // The texts are passed by pointer, so the two large strings are not copied into the list.
    for (const auto &[name, text] : {std::pair{"forward.srt", &forward}, std::pair{"descending.srt", &descending}}) {
        SCOPED_TRACE(name);
        SubPtr d(sub_read_file(dir.write(name, *text).c_str(), 25.f));
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->sub_num, kCues);
        for (int i = 0; i < kCues; ++i) {
            const subtitle &s = d->subtitles[i];
            // The table counts hundredths: 2 s per entry is 200, and the 1.5 s that each one lasts
            // is 150.
            const unsigned long start = static_cast<unsigned long>(i) * 200;
            // The line count is tested before the text is touched, so an entry without lines never
            // reaches strcmp. One combined test and a break keep a broken table from printing
            // 100,000 failures.
            if (s.start != start || s.end != start + 150 || s.lines != 1 ||
                std::strcmp(s.text[0], ("cue " + std::to_string(i)).c_str()) != 0) {
                ADD_FAILURE() << "entry " << i << ": " << s.start << " to " << s.end << ", "
                              << (s.lines > 0 ? s.text[0] : "(no text)");
                break;
            }
        }
    }
}

TEST(SubReader, ReaderStateDoesNotLeakBetweenFiles)
{
    Scratch dir;
    // "#TIMERES 0" would divide by zero: ignored.
    SubPtr zero(sub_read_file(dir.write("z.jss", "#TIMERES 0\n@30 @60 D zero\n").c_str(), 25.f));
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->subtitles[0].start, 100u);  // the default 30 units a second
    // One file's resolution and shift do not move the next file's times.
    SubPtr a(sub_read_file(dir.write("a.jss", "#TIMERES 10\n#SHIFT 0.5\n@10 @20 D a\n").c_str(), 25.f));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->subtitles[0].start, 150u);
    // This file sets neither value, so @30 is 1 s at the default resolution. With the values of
    // the file before, it would be 3 s plus 0.5 s, or 350.
    SubPtr b(sub_read_file(dir.write("b.jss", "@30 @60 D b\n").c_str(), 25.f));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->subtitles[0].start, 100u);
    // The MPSub position starts again at 0 for every file.
    for (int i = 0; i < 2; ++i) {
        SubPtr m(sub_read_file(dir.write("m.sub", "FORMAT=TIME\n\n2 1\nX\n\n").c_str(), 25.f));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->subtitles[0].start, 200u) << i;
    }
}

TEST(SubReader, LookupFollowsPlayWithFewSearches)
{
    Scratch dir;
    std::string text;
    // Entry i covers i x 300 to i x 300 + 200 in table units, which leaves a gap of 99 units
    // before the next one.
    for (int i = 0; i < 200; ++i)
        text += "[" + std::to_string(i * 30) + "][" + std::to_string(i * 30 + 20) + "]entry " + std::to_string(i) + "\n";
    SubPtr d(sub_read_file(dir.write("many.mpl", text).c_str(), 25.f));
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->sub_num, 200);
    // The entry on display is shared state that outlives a table, and the lookup works from it, so
    // the test starts with none.
    set_osd_subtitle(nullptr);
    // Play at 10 ticks a second: entries show inside their ranges, gaps show
    // nothing, and a search runs only when something changes.
    const uint64_t before = find_sub_search_count();
    int changes = 0;
    subtitle *last = nullptr;
    for (unsigned long key = 1; key < 200 * 300; key += 10) {
        find_sub(d.get(), key);
        subtitle *now = get_osd_subtitle();
        if (now != last)
            ++changes;
        last = now;
        // The place within the 300-unit pattern: up to 200 an entry must show, above that it must
        // not. Both ends of an entry's range are inclusive.
        const unsigned long in = key % 300;
        if (in <= 200) {
            ASSERT_NE(now, nullptr) << key;
        }
        if (now != nullptr) {
            EXPECT_GE(key, now->start);
            EXPECT_LE(key, now->end);
        } else {
            EXPECT_GT(in, 200u) << key;
        }
    }
    // About 6,000 lookups pass over 400 changes (200 entries and 200 gaps). The bound therefore
    // fails if the lookup searches on every tick instead of testing the current entry or gap
    // first.
    EXPECT_LE(find_sub_search_count() - before, static_cast<uint64_t>(changes) + 2);
    // A jump back finds its entry through the search.
    find_sub(d.get(), 3005);
    ASSERT_NE(get_osd_subtitle(), nullptr);
    EXPECT_EQ(get_osd_subtitle()->start, 3000u);
    // Key 0 shows nothing, even though the first entry starts at 0.
    find_sub(d.get(), 0);
    EXPECT_EQ(get_osd_subtitle(), nullptr);
    // The displayed entry points into d's table, and d is freed when the test ends, so nothing may
    // be left pointing there.
    set_osd_subtitle(nullptr);
}

TEST(SubReader, Accumulator)
{
    subtitle acc{};
    // Tags and the override block are dropped, "\N" starts a new line, an unknown escape loses
    // only its backslash ("\x" gives "x"), and a backslash at the very end stays.
    const char *text = "<b>Bold</b>{\\an8} one\\Ntwo\\xthree\\";
    sub_add_text(&acc, text, static_cast<int>(std::strlen(text)), 5.0, 1);
    EXPECT_EQ(lines_of(acc), (std::vector<std::string>{"Bold one", "twoxthree\\"}));
    sub_add_text(&acc, "twoxthree\\", 10, 9.0, 1);  // equal to the last: merged, later end kept
    EXPECT_EQ(acc.lines, 2);
    EXPECT_EQ(acc.endpts[1], 9.0);
    // A line goes once the time reaches its end: at 4.0 nothing has ended and the result is 0; at
    // 5.0 the first line goes, while the second stays because merging moved its end to 9.0.
    // SUB_NOPTS clears whatever is left.
    EXPECT_EQ(sub_clear_text(&acc, 4.0), 0);
    EXPECT_EQ(sub_clear_text(&acc, 5.0), 1);
    EXPECT_EQ(lines_of(acc), (std::vector<std::string>{"twoxthree\\"}));
    EXPECT_EQ(sub_clear_text(&acc, SUB_NOPTS), 1);
    EXPECT_EQ(acc.lines, 0);
    // A long line stops at 511 characters.
    const std::string longline(2000, 'q');
    sub_add_text(&acc, longline.c_str(), static_cast<int>(longline.size()), 1.0, 1);
    ASSERT_EQ(acc.lines, 1);
    EXPECT_EQ(std::strlen(acc.text[0]), 511u);
    // acc is a plain local struct, so the line it still holds is dropped here by hand.
    sub_clear_text(&acc, SUB_NOPTS);
}

// ---- subtitle manager ------------------------------------------------------------------------

class SubManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(home_.path().empty());
        // The root has to be in place, and the cached device data dropped, before the module
        // starts, so that the folders it looks up lie inside the scratch folder.
        platform::AppFolders::setRoot(home_.path());
        elm_base_reset_device_cache();
        obj_ = std::make_unique<elm_obj>();
        std::memset(obj_.get(), 0, sizeof(elm_obj));
        // Queries depend on this state: playing and paused give text, while seeking, stopped and
        // flush do not.
        obj_->subtitle_msg = ELM_STATE_PLAYING;
        elm_subtitle_init();
        elm_subtitle_open();
    }
    void TearDown() override
    {
        // Runs before the members are destroyed, so the module closes while the object and the
        // folder still exist. The cache is dropped so that the next test does not see this folder.
        elm_subtitle_close();
        elm_base_reset_device_cache();
    }

    std::vector<std::string> names(const subtitle_match_context_tag *list) const
    {
        std::vector<std::string> out;
        for (int i = 0; i < list->name_count; ++i)
            out.emplace_back(list->names[i]);
        return out;
    }

    // Runs a search on the calling thread and returns the manager's list for it, or null when the
    // address is not searched. The tests do not free the list. A non-zero second argument leaves
    // out files that do not match the medium's name.
    subtitle_match_context_tag *search(const std::string &media, int only_matching = 0)
    {
        subtitle_search_request req{};
        req.obj = obj_.get();
        std::snprintf(req.media_path, sizeof req.media_path, "%s", media.c_str());
        req.word = only_matching;
        return elm_subtitle_find_match_file(&req);
    }

    // Asks for the text at a time in microseconds. The answer depends on the query before it as
    // well, so the order of calls in a test matters.
    subtitle_info_tag query(int64_t us)
    {
        subtitle_info_tag info{};
        elm_subtitle_get_text_at_time(obj_.get(), us, &info);
        return info;
    }

    Scratch home_;
    std::unique_ptr<elm_obj> obj_;
};

TEST_F(SubManagerTest, SearchListsMatchingFilesFirst)
{
    const std::string x = home_.path() + "/x/";
    // Just the first two may be listed: an extension in mixed case, a second extension, a hidden
    // file and ".txt" are all passed over.
    for (const char *n : {"Movie.srt", "Other.ass", "Movie.Srt", "Movie.srt.bak", ".Movie.srt", "Movie.txt"})
        home_.write(std::string("x/") + n, "1\n");
    home_.write("x/Movie.mkv", "");
    subtitle_match_context_tag *list = search(x + "Movie.mkv");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(names(list), (std::vector<std::string>{x + "Movie.srt", x + "Other.ass"}));
    EXPECT_STREQ(list->media_dir, x.c_str());
    EXPECT_STREQ(list->media_stem, "Movie");
    EXPECT_EQ(list->flags, 3);
    // Only matching: the other file is left out, bit 1 still set.
    list = search(x + "Movie.mkv", 1);
    EXPECT_EQ(names(list), (std::vector<std::string>{x + "Movie.srt"}));
    EXPECT_EQ(list->flags, 3);
    // The application folders are searched after the medium's folder.
    const std::string docs = home_.path() + "/Documents/";
    // The home path already ends in a slash, so the folder name is added directly.
    const std::string verezu = std::string(elm_get_home_path()) + "VERezu/";
    home_.write("Documents/Movie.ass", "1\n");
    fs::create_directories(verezu);
    std::ofstream(verezu + "zzz.ssa") << "1\n";
    list = search(x + "Movie.mkv");
    // Matching files of all folders come before the others of any folder, so Movie.ass from the
    // second folder stands ahead of Other.ass from the first.
    EXPECT_EQ(names(list), (std::vector<std::string>{x + "Movie.srt", docs + "Movie.ass", x + "Other.ass",
                                                     verezu + "zzz.ssa"}));
    // A medium in "Documents/": four folders, each listed once.
    list = search(docs + "Movie.mp4");
    EXPECT_EQ(names(list), (std::vector<std::string>{docs + "Movie.ass", verezu + "zzz.ssa"}));
    // Network addresses other than a desktop share are not searched.
    EXPECT_EQ(search("http://example.test/Movie.mkv"), nullptr);
    // A refused address does not leave the previous result standing: the list that is read
    // afterwards is empty.
    EXPECT_EQ(elm_subtitle_get_subtitles()->name_count, 0);
    EXPECT_NE(search("http://ipadlumo:1562/abc/Movie.mkv"), nullptr);
}

TEST_F(SubManagerTest, SearchStopsAtAHundredAndSkipsPathsThatDoNotFit)
{
    for (int i = 0; i < 130; ++i)
        home_.write("m/Film" + std::to_string(i) + ".srt", "1\n");
    subtitle_match_context_tag *list = search(home_.path() + "/m/Film.mkv");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->name_count, 100);
    // A folder and name of more than 1,023 characters is skipped, not cut.
    const std::string deep = home_.path() + "/" + std::string(200, 'd') + "/" + std::string(200, 'e') + "/" +
                             std::string(200, 'f') + "/" + std::string(200, 'g') + "/";
    fs::create_directories(deep);
    const std::string longname = std::string(250, 'L') + ".srt";
    std::ofstream(deep + longname) << "1\n";
    std::ofstream(deep + "L.srt") << "1\n";
    list = search(deep + "L.mkv");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(names(list), (std::vector<std::string>{deep + "L.srt"}));
}

TEST_F(SubManagerTest, FoundListIsHandedOutAsCopies)
{
    const std::string a = home_.path() + "/a/";
    const std::string b = home_.path() + "/b/";
    home_.write("a/Movie.srt", "1\n");
    home_.write("a/Movie.ass", "1\n");
    home_.write("b/Show.srt", "1\n");
    subtitle_match_context_tag *mine = search(a + "Movie.mkv");
    ASSERT_NE(mine, nullptr);
    ASSERT_EQ(mine->name_count, 2);
    // This copy belongs to the test, unlike mine, which the manager handed out; comparing the two
    // later shows whether the handed-out list was changed.
    subtitle_match_context_tag copy{};
    ASSERT_EQ(elm_subtitle_copy_subtitles(&copy), 0);
    EXPECT_EQ(std::memcmp(&copy, mine, sizeof copy), 0);
    EXPECT_EQ(elm_subtitle_copy_subtitles(nullptr), -1);

    // A search on another thread publishes a new list; what this thread was
    // handed does not change under it, and a new read sees the new list.
    std::vector<std::string> theirs;
    std::thread other([&] {
        subtitle_match_context_tag *list = search(b + "Show.mkv");
        if (list != nullptr)
            theirs = names(list);
    });
    // After the join, theirs can be read without a lock. The two checks that follow need the other
    // search to have finished, too.
    other.join();
    EXPECT_EQ(theirs, (std::vector<std::string>{b + "Show.srt"}));
    EXPECT_EQ(std::memcmp(&copy, mine, sizeof copy), 0);
    EXPECT_EQ(names(elm_subtitle_get_subtitles()), theirs);
}

TEST_F(SubManagerTest, LoadsTextFilesAndAnswersQueries)
{
    const std::string srt = home_.write("v/Film.srt", "1\n00:00:01,000 --> 00:00:02,500\nOne\nTwo\n\n"
                                                      "2\n00:00:04,000 --> 00:00:05,000\nThree\n");
    // The second argument tells how to take the name: 0 for a path, 1 for the id of an online
    // item, as a later test uses.
    ASSERT_EQ(elm_subtitle_load_by_path(obj_.get(), 0, srt.c_str(), 0), 0);
    EXPECT_EQ(obj_->subtitle_kind, ELM_SUBTITLE_FILE_TEXT);
    EXPECT_STREQ(g_report_subtitle_info.source, "srt");
    // The states in these steps: 2 when a text is new, 3 while the same one goes on, 1 when a text
    // has just ended, and 0 when there was nothing before either. Text comes only with 2 and 3,
    // and each step relies on the one before.
    struct Step {
        int64_t us;
        int state;
        const char *text;
    } steps[] = {
        {500000, 0, nullptr},       {1200000, 2, "One\nTwo"}, {1400000, 3, "One\nTwo"}, {3000000, 1, nullptr},
        {3200000, 0, nullptr},      {4100000, 2, "Three"},    {4300000, 3, "Three"},
        {1100000, 2, "One\nTwo"},  // back more than a second: looked up again
    };
    for (const Step &s : steps) {
        subtitle_info_tag info = query(s.us);
        EXPECT_EQ(info.state, s.state) << s.us;
        EXPECT_EQ(info.kind, 0);
        if (s.text != nullptr) {
            ASSERT_NE(info.data, nullptr) << s.us;
            EXPECT_STREQ(static_cast<const char *>(info.data), s.text) << s.us;
        } else {
            EXPECT_EQ(info.data, nullptr) << s.us;
        }
    }
    // Paused answers as playing; seeking and stopped answer 1.
    obj_->subtitle_msg = ELM_STATE_PAUSED;
    // The last step showed the same text at 1.1 s, so this one continues it and answers 3, not 2.
    EXPECT_EQ(query(1150000).state, 3);
    for (int msg : {ELM_STATE_SEEKING, ELM_STATE_STOPPED, ELM_STATE_FLUSH}) {
        obj_->subtitle_msg = msg;
        EXPECT_EQ(query(1150000).state, 1) << msg;
    }
    obj_->subtitle_msg = ELM_STATE_PLAYING;
    // Display switched off: 1.
    elm_st(g_decoder_subtitle, 0);
    EXPECT_EQ(query(1150000).state, 1);
    elm_st(g_decoder_subtitle, 1);

    // Failures: no "." or "/", a four-letter extension, no format found, a
    // missing file.
    for (const std::string &bad : {std::string("nodot"), std::string("noslash.srt"), home_.path() + "/a.text",
                                   home_.write("v/words.srt", "no subtitle here\n"), home_.path() + "/missing.srt"})
        EXPECT_EQ(elm_subtitle_load_by_path(obj_.get(), 0, bad.c_str(), 0), -1) << bad;
}

TEST_F(SubManagerTest, SubFileThatIsTextAndFrameCountedLookup)
{
    // A ".sub" that is MicroDVD text; frames are timed with the frame rate
    // (25 without a video stream), so later entries show too.
    const std::string sub = home_.write("v/Film.sub", "{25}{50}first\n{100}{150}second\n");
    ASSERT_EQ(elm_subtitle_load_by_path(obj_.get(), 0, sub.c_str(), 0), 0);
    EXPECT_EQ(obj_->subtitle_kind, ELM_SUBTITLE_FILE_TEXT);
    // At 25 frames a second 1.1 s is frame 27, inside 25 to 50, and 4.5 s is frame 112, inside 100
    // to 150. Taken as hundredths, 110 would find the second entry and 450 none at all.
    subtitle_info_tag info = query(1100000);
    EXPECT_EQ(info.state, 2);
    EXPECT_STREQ(static_cast<const char *>(info.data), "first");
    info = query(4500000);
    EXPECT_EQ(info.state, 2);
    EXPECT_STREQ(static_cast<const char *>(info.data), "second");
    // GBK text is converted into the home folder's "tmp/".
    const std::string gbk = home_.file("v/Gbk.srt");
    home_.write("v/utf.srt", kHanText);
    ASSERT_EQ(engine_media::run("iconv -f UTF-8 -t GBK '" + home_.file("v/utf.srt") + "' > '" + gbk + "'"), 0);
    ASSERT_EQ(elm_subtitle_load_by_path(obj_.get(), 0, gbk.c_str(), 0), 0);
    EXPECT_EQ(read_all(home_.path() + "/tmp/Gbk.srt"), kHanText);
    // The first cue runs from 1 s to 2.5 s. State 2 shows that the new file's text counts as new,
    // and the text itself shows that the converted copy was read.
    info = query(1200000);
    EXPECT_EQ(info.state, 2);
    EXPECT_STREQ(static_cast<const char *>(info.data), "這是一個測試字幕檔案，我們在這裡寫一些中文。");
}

TEST_F(SubManagerTest, OnlineItemsAreCheckedAndTheLocalFileIsUsed)
{
    const std::string folder = home_.path() + "/OnlineSubtitle/";
    subtitle_match_context_tag given{};
    // Fills one slot of the list by hand. Both id fields get the same value, and the folder is
    // where the item's file is looked for.
    auto item = [&](int i, const char *id, const char *url, const char *ext) {
        subtitle_online_item &it = given.online[i];
        std::snprintf(it.id, sizeof it.id, "%s", id);
        std::snprintf(it.id_copy, sizeof it.id_copy, "%s", id);
        std::snprintf(it.url, sizeof it.url, "%s", url);
        std::snprintf(it.ext, sizeof it.ext, "%s", ext);
        std::snprintf(it.folder, sizeof it.folder, "%s", folder.c_str());
    };
    item(0, "ABC123", "http://127.0.0.1:1/a.srt", "srt");
    item(1, "../x", "http://127.0.0.1:1/b.srt", "srt");      // not letters and digits
    item(2, "DEF", "http://127.0.0.1:1/c.exe", "exe");       // not a subtitle extension
    item(3, "GHI", "file:///etc/passwd", "srt");              // not an HTTP address
    item(4, "JKL", "http://127.0.0.1:1/d.ASS", "ASS");       // case ignored
    given.online_count = 5;
    ASSERT_EQ(elm_subtitle_set_online_subtitle(&given), 0);
    subtitle_match_context_tag *list = elm_subtitle_get_subtitles();
    // Kept items move up and stay in order: JKL was given in slot 4 and is now in slot 1.
    ASSERT_EQ(list->online_count, 2);
    EXPECT_STREQ(list->online[0].id_copy, "ABC123");
    EXPECT_STREQ(list->online[1].id_copy, "JKL");
    // The file is already there: loaded without a download.
    home_.write("OnlineSubtitle/ABC123.srt", "1\n00:00:01,000 --> 00:00:02,000\nonline\n");
    EXPECT_EQ(elm_subtitle_fetch_online("ABC123"), 0);
    ASSERT_EQ(elm_subtitle_load_by_path(obj_.get(), 1, "ABC123", 0), 0);
    subtitle_info_tag info = query(1500000);
    EXPECT_EQ(info.state, 2);
    EXPECT_STREQ(static_cast<const char *>(info.data), "online");
    // A refused item is only a path, and fails as one.
    EXPECT_EQ(elm_subtitle_load_by_path(obj_.get(), 1, "../x", 0), -1);
    // A new search clears the online part.
    search(home_.path() + "/none/Film.mkv");
    EXPECT_EQ(elm_subtitle_get_subtitles()->online_count, 0);
}

TEST_F(SubManagerTest, TextAttributesAreKeptWithoutASurface)
{
    subtitle_text_attribute a{};
    a.bitmap_width = 480 * 2048;  // as large as the player's figures get
    a.bitmap_height = 100 * 1536;
    a.color = 0xFF8000FFu;
    // 600 characters go in and 256 come back: a font name that is too long is cut, and the call
    // still succeeds.
    std::snprintf(a.font_name, sizeof a.font_name, "%s", std::string(600, 'F').c_str());
    a.font_size = 24;
    EXPECT_EQ(elm_subtitle_set_text_attribute(obj_.get(), &a), 0);
    const subtitle_text_attribute got = elm_subtitle_get_text_attribute();
    EXPECT_EQ(got.bitmap_width, a.bitmap_width);
    EXPECT_EQ(got.color, a.color);
    EXPECT_EQ(std::strlen(got.font_name), 256u);
    EXPECT_EQ(elm_subtitle_set_text_attribute(obj_.get(), nullptr), -1);
}

} // namespace
