// URL objects: addresses in, fields out (tables of HTTP, HTTPS, FTP, the
// wrapped and the domain forms, refused addresses), escaping, the encoding
// variants, local file names and the special address layouts. Buffers are
// followed by canary bytes wherever a function writes into a caller's
// buffer, so a write past its size fails the test.
#include <gtest/gtest.h>

#include "common/common/base64.h"
#include "common/common/url.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr char kCanaryChar = '\x5A';

int32_t parse(const std::string &text, URL_OBJECT *obj)
{
    return mw_url_to_object(text.c_str(), static_cast<uint32_t>(text.size()), obj);
}

std::string file_name_of(const URL_OBJECT &obj)
{
    return obj.file_name != nullptr ? std::string(obj.file_name, obj.file_name_len) : std::string("<null>");
}

std::string dir_of(const URL_OBJECT &obj)
{
    return obj.dir != nullptr ? std::string(obj.dir, obj.dir_len) : std::string("<null>");
}

// A caller buffer of size bytes followed by canaries.
struct GuardedBuffer {
    explicit GuardedBuffer(size_t size) : size(size), bytes(size + 16, kCanaryChar) {}
    char *data() { return bytes.data(); }
    uint32_t capacity() const { return static_cast<uint32_t>(size); }
    std::string str() const { return std::string(bytes.data(), strnlen(bytes.data(), size)); }
    bool intact() const
    {
        for (size_t i = size; i < bytes.size(); ++i) {
            if (bytes[i] != kCanaryChar)
                return false;
        }
        return true;
    }
    size_t size;
    std::vector<char> bytes;
};

std::string gale_link(const std::string &address)
{
    const std::string wrapped = "AA" + address + "ZZ";
    std::vector<char> text(wrapped.size() * 2 + 8);
    EXPECT_EQ(0, mw_base64_encode(reinterpret_cast<const uint8_t *>(wrapped.data()),
                                  static_cast<int32_t>(wrapped.size()), text.data(),
                                  static_cast<uint32_t>(text.size())));
    return "gale://" + std::string(text.data());
}

// ---- Parsing: accepted addresses ---------------------------------------------

struct ParseCase {
    const char *name;
    std::string url;
    int32_t type;
    std::string user;
    std::string password;
    std::string host;
    uint32_t port;
    std::string path;
    std::string dir;        // "<null>" when none
    std::string file_name;  // "<null>" when none
    std::string suffix;
    int32_t has_query;
    int32_t binary;
};

class UrlParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(UrlParse, FieldsOut)
{
    const ParseCase &c = GetParam();
    URL_OBJECT obj;
    ASSERT_EQ(0, parse(c.url, &obj)) << c.url;
    EXPECT_EQ(c.type, obj.type);
    EXPECT_EQ(c.user, obj.user);
    EXPECT_EQ(c.password, obj.password);
    EXPECT_EQ(c.host, obj.host);
    EXPECT_EQ(c.port, obj.port);
    EXPECT_EQ(c.path, obj.path);
    EXPECT_EQ(c.dir, dir_of(obj));
    EXPECT_EQ(c.file_name, file_name_of(obj));
    EXPECT_EQ(c.suffix, obj.suffix);
    EXPECT_EQ(c.has_query, obj.has_query);
    EXPECT_EQ(c.binary, obj.is_binary_file);
    EXPECT_EQ(0, obj.dir_convert_step);
    EXPECT_EQ(0, obj.file_name_convert_step);
}

const ParseCase kParseCases[] = {
    {"host_only", "http://www.example.com", 0, "", "", "www.example.com", 80, "/", "<null>", "<null>", ".html", 0, 0},
    {"host_slash", "http://www.example.com/", 0, "", "", "www.example.com", 80, "/", "/", "<null>", ".html", 0, 0},
    {"ftp_credentials_dir", "ftp://user:secret@ftp.example.com/pub/", 1, "user", "secret", "ftp.example.com", 21,
     "/pub/", "/pub/", "/pub/", "", 0, 0},
    {"ftp_host_only", "ftp://ftp.example.com", 1, "", "", "ftp.example.com", 21, "/", "/", "/", "", 0, 0},
    {"port_and_media", "http://www.example.com:8080/a/b.mp4", 0, "", "", "www.example.com", 8080, "/a/b.mp4", "/a/",
     "b.mp4", ".mp4", 0, 1},
    {"https_default_port", "https://secure.example.com/x/Doc.PDF", 3, "", "", "secure.example.com", 443,
     "/x/Doc.PDF", "/x/", "Doc.PDF", ".pdf", 0, 1},
    {"upper_case_scheme", "HTTP://www.example.com/a.txt", 0, "", "", "www.example.com", 80, "/a.txt", "/", "a.txt",
     ".txt", 0, 1},
    {"port_zero_is_default", "http://www.example.com:0/a.bin", 0, "", "", "www.example.com", 80, "/a.bin", "/",
     "a.bin", ".bin", 0, 1},
    {"highest_port", "http://www.example.com:65535/a", 0, "", "", "www.example.com", 65535, "/a", "/", "a", "", 0,
     0},
    {"empty_port_is_default", "http://www.example.com:/a.zip", 0, "", "", "www.example.com", 80, "/a.zip", "/",
     "a.zip", ".zip", 0, 1},
    {"domain_form", "http://10.0.0.1?domain=www.example.com/f.flv", 0, "", "", "10.0.0.1", 80, "/f.flv", "/",
     "f.flv", ".flv", 0, 1},
    {"domain_form_query", "http://10.0.0.1?domain=www.example.com/v/f.flv?start=10", 0, "", "", "10.0.0.1", 80,
     "/v/f.flv?start=10", "/v/", "f.flv", ".flv", 1, 1},
    {"query_name_after_equals", "http://www.example.com/dir/?name=movie.avi", 0, "", "", "www.example.com", 80,
     "/dir/?name=movie.avi", "/dir/", "movie.avi", ".avi", 1, 1},
    {"query_name_before_underscore", "http://www.example.com/dl/?clip.mkv_123", 0, "", "", "www.example.com", 80,
     "/dl/?clip.mkv_123", "/dl/", "clip.mkv", ".mkv", 1, 1},
    {"query_name_whole", "http://www.example.com/dl/?_clip", 0, "", "", "www.example.com", 80, "/dl/?_clip", "/dl/",
     "_clip", "", 1, 0},
    {"dynamic_page_names_file", "http://www.example.com/get.php?file=Movie.MP4&x=1", 0, "", "", "www.example.com",
     80, "/get.php?file=Movie.MP4&x=1", "/", "Movie.MP4", ".mp4", 1, 1},
    {"dynamic_page_without_media", "http://www.example.com/show.HTML?id=3", 0, "", "", "www.example.com", 80,
     "/show.HTML?id=3", "/", "show.HTML", ".HTML", 1, 0},
    {"static_page_keeps_name", "http://www.example.com/dl/a.bin?file=b.mp4", 0, "", "", "www.example.com", 80,
     "/dl/a.bin?file=b.mp4", "/dl/", "a.bin", ".mp4", 1, 1},
    {"leading_text_skipped", "abchttp://www.example.com/a.txt", 0, "", "", "www.example.com", 80, "/a.txt", "/",
     "a.txt", ".txt", 0, 1},
    {"embedded_http_cut", "http://www.example.com/go/http://other.example.com/f.mp4", 0, "", "", "www.example.com",
     80, "/go/", "/go/", "<null>", ".html", 0, 0},
    {"trailing_blanks", "http://www.example.com/f.mp4 \r\n", 0, "", "", "www.example.com", 80, "/f.mp4", "/",
     "f.mp4", ".mp4", 0, 1},
    {"ftp_question_mark_ordinary", "ftp://ftp.example.com/f?x.zip", 1, "", "", "ftp.example.com", 21, "/f?x.zip",
     "/", "f?x.zip", ".zip", 0, 1},
    {"escaped_credentials", "ftp://us%40er:p%3Ass@ftp.example.com/a", 1, "us@er", "p:ss", "ftp.example.com", 21,
     "/a", "/", "a", "", 0, 0},
    {"user_only", "http://guest@www.example.com/a.ogg", 0, "guest", "", "www.example.com", 80, "/a.ogg", "/", "a.ogg",
     ".ogg", 0, 1},
    {"user_without_at", "http://abc:www.example.com/a.wav", 0, "abc", "", "www.example.com", 80, "/a.wav", "/",
     "a.wav", ".wav", 0, 1},
    {"escaped_suffix", "http://www.example.com/a%2Emp3", 0, "", "", "www.example.com", 80, "/a%2Emp3", "/",
     "a%2Emp3", ".mp3", 0, 1},
    {"suffix_too_long", "http://www.example.com/a.abcdefghijklmnop", 0, "", "", "www.example.com", 80,
     "/a.abcdefghijklmnop", "/", "a.abcdefghijklmnop", "", 0, 0},
    {"one_label_host", "http://localhost/a.mp4", 0, "", "", "localhost", 80, "/a.mp4", "/", "a.mp4", ".mp4", 0, 1},
    {"one_label_host_and_port", "http://localhost:18080/f.bin", 0, "", "", "localhost", 18080, "/f.bin", "/",
     "f.bin", ".bin", 0, 1},
    {"one_label_host_with_login", "ftp://u:p@files-1:2121/a.zip", 1, "u", "p", "files-1", 2121, "/a.zip", "/",
     "a.zip", ".zip", 0, 1},
    {"first_table_entry_wins", "http://www.example.com/a.rar", 0, "", "", "www.example.com", 80, "/a.rar", "/",
     "a.rar", ".rar", 0, 1},
};

INSTANTIATE_TEST_SUITE_P(Addresses, UrlParse, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase> &info) { return std::string(info.param.name); });

// ---- Parsing: refused addresses ------------------------------------------------

struct RefusedCase {
    const char *name;
    std::string url;
};

class UrlRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(UrlRefused, GivesMinusOne)
{
    URL_OBJECT obj;
    EXPECT_EQ(-1, parse(GetParam().url, &obj)) << GetParam().url;
    EXPECT_EQ(nullptr, obj.file_name);
    EXPECT_STREQ("", obj.host);
}

const RefusedCase kRefusedCases[] = {
    {"one_label_host_with_bad_character", "http://local_host/a.mp4"},
    {"one_label_host_ending_in_hyphen", "http://local-/a.mp4"},
    {"host_starting_with_dot", "http://.example.com/a.mp4"},
    {"host_ending_at_first_dot", "http://example./a.mp4"},
    {"host_of_two_characters", "http://a./aaaaaaaa"},
    {"query_without_path", "http://www.example.com?x=1"},
    {"query_after_port_without_path", "http://www.example.com:80?x=1"},
    {"domain_form_query_before_slash", "http://10.0.0.1?domain=www.example.com?x=1/f"},
    {"domain_form_with_port", "http://10.0.0.1:80?domain=www.example.com/f.flv"},
    {"port_above_range", "http://www.example.com:65536/a"},
    {"port_far_above_range", "http://www.example.com:99999999999999999999/a"},
    {"port_not_numeric", "http://www.example.com:8x/a"},
    {"colon_without_dot", "http://user:pass/aaaaaaaa"},
    {"one_label_host_port_above_range", "http://localhost:65536/a"},
    {"unknown_scheme", "rtsp://www.example.com/a"},
    {"no_scheme", "www.example.com/a.mp4"},
    {"head_too_close_to_end", "xxxxhttp://ab"},
    {"user_too_long", "ftp://" + std::string(64, 'u') + ":p@ftp.example.com/a"},
    {"password_too_long", "ftp://u:" + std::string(64, 'p') + "@ftp.example.com/a"},
    {"host_too_long", "http://" + std::string(124, 'h') + ".com/a"},
    {"gale_bad_base64", "gale://!!!!not-base64!!!!"},
    {"gale_ed2k", gale_link("ed2k://|file|a.avi|1|0123|/")},
};

INSTANTIATE_TEST_SUITE_P(Addresses, UrlRefused, ::testing::ValuesIn(kRefusedCases),
                         [](const ::testing::TestParamInfo<RefusedCase> &info) { return std::string(info.param.name); });

TEST(UrlParseDetail, ArgumentLimits)
{
    URL_OBJECT obj;
    EXPECT_EQ(-1, mw_url_to_object(nullptr, 20, &obj));
    EXPECT_EQ(-1, mw_url_to_object("http://www.example.com/", 23, nullptr));
    EXPECT_EQ(-1, mw_url_to_object("http://a", 8, &obj));
    const std::string long_url = "http://www.example.com/" + std::string(1001, 'a');
    ASSERT_EQ(1024u, long_url.size());
    EXPECT_EQ(-1, parse(long_url, &obj));
    // len counts only the characters to parse; the rest is ignored.
    const std::string text = "http://www.example.com/a.mp4?ignored";
    ASSERT_EQ(0, mw_url_to_object(text.c_str(), 28, &obj));
    EXPECT_STREQ("/a.mp4", obj.path);
    EXPECT_EQ(0, obj.has_query);
}

TEST(UrlParseDetail, GaleLinkIsUnwrapped)
{
    URL_OBJECT obj;
    ASSERT_EQ(0, parse(gale_link("http://www.example.com/v/clip.flv"), &obj));
    EXPECT_STREQ("www.example.com", obj.host);
    EXPECT_STREQ("/v/clip.flv", obj.path);
    EXPECT_EQ("clip.flv", file_name_of(obj));
    EXPECT_EQ(1, obj.is_binary_file);
}

TEST(UrlParseDetail, EncodingCodesOfDirectoryAndName)
{
    URL_OBJECT obj;
    ASSERT_EQ(0, parse("http://www.example.com/%E4%B8%AD%E6%96%87/file.mp4", &obj));
    EXPECT_EQ(MW_URL_ENCODE_UTF8 + MW_URL_ENCODE_ESCAPED, obj.dir_encode_mode);
    EXPECT_EQ(MW_URL_ENCODE_ASCII, obj.file_name_encode_mode);
    ASSERT_EQ(0, parse("http://www.example.com/d/a%20b.mp4", &obj));
    EXPECT_EQ(MW_URL_ENCODE_ASCII, obj.dir_encode_mode);
    EXPECT_EQ(MW_URL_ENCODE_ASCII + MW_URL_ENCODE_ESCAPED, obj.file_name_encode_mode);
}

// dir and file_name point into the object's own path; a copy must point into
// the copy, not into the original (which may be gone).
TEST(UrlParseDetail, CopyRepointsIntoOwnPath)
{
    auto original = std::make_unique<URL_OBJECT>();
    ASSERT_EQ(0, parse("http://www.example.com/a/b.mp4", original.get()));
    URL_OBJECT copy(*original);
    URL_OBJECT assigned;
    assigned = *original;
    original.reset();
    for (const URL_OBJECT *o : {&copy, &assigned}) {
        EXPECT_EQ(o->path, o->dir);
        EXPECT_EQ(o->path + 3, o->file_name);
        EXPECT_EQ("b.mp4", file_name_of(*o));
    }
}

TEST(UrlParseDetail, SetPathRederivesParts)
{
    URL_OBJECT obj;
    ASSERT_EQ(0, parse("http://www.example.com/a/b.mp4", &obj));

    ASSERT_EQ(0, mw_url_object_set_path(&obj, "/new/file.flv?x=1", 17));
    EXPECT_STREQ("/new/file.flv?x=1", obj.path);
    EXPECT_EQ("/new/", dir_of(obj));
    EXPECT_EQ("file.flv", file_name_of(obj));
    EXPECT_EQ(1, obj.has_query);
    EXPECT_STREQ(".flv", obj.suffix);
    EXPECT_EQ(1, obj.is_binary_file);

    // No dynamic-page rule here: the name before the query stays.
    ASSERT_EQ(0, mw_url_object_set_path(&obj, "/a.php?f=b.mp4", 14));
    EXPECT_EQ("a.php", file_name_of(obj));
    EXPECT_STREQ(".mp4", obj.suffix);

    ASSERT_EQ(0, mw_url_object_set_path(&obj, "/", 1));
    EXPECT_EQ(nullptr, obj.file_name);
    EXPECT_STREQ(".html", obj.suffix);
    EXPECT_EQ(0, obj.is_binary_file);
    EXPECT_EQ(0, obj.has_query);
    EXPECT_STREQ("www.example.com", obj.host);

    // Whatever the scheme: an FTP directory gets no file name either.
    ASSERT_EQ(0, parse("ftp://ftp.example.com/a.zip", &obj));
    ASSERT_EQ(0, mw_url_object_set_path(&obj, "/pub/", 5));
    EXPECT_EQ(nullptr, obj.file_name);
    EXPECT_STREQ(".html", obj.suffix);

    const std::string too_long(1024, 'a');
    EXPECT_EQ(-1, mw_url_object_set_path(&obj, too_long.c_str(), 1024));
    EXPECT_EQ(-1, mw_url_object_set_path(&obj, "/", 0));
    EXPECT_EQ(-1, mw_url_object_set_path(nullptr, "/", 1));
    EXPECT_EQ(-1, mw_url_object_set_path(&obj, nullptr, 1));
}

TEST(UrlParseDetail, SetPathFromOwnField)
{
    URL_OBJECT obj;
    ASSERT_EQ(0, parse("http://www.example.com/a/b.mp4", &obj));
    ASSERT_EQ(0, mw_url_object_set_path(&obj, obj.path + 2, 6));
    EXPECT_STREQ("/b.mp4", obj.path);
    EXPECT_EQ("b.mp4", file_name_of(obj));
}

// ---- Small address helpers -----------------------------------------------------

TEST(UrlHelpers, TypeOfFirstNineCharacters)
{
    const struct {
        const char *text;
        uint32_t len;
        int32_t type;
    } cases[] = {
        {"http://www.a.com", 16, MW_URL_TYPE_HTTP},
        {"HtTp://www.a.com", 16, MW_URL_TYPE_HTTP},
        {"xxhttp://www.a.com", 18, MW_URL_TYPE_HTTP},
        {"ftp://www.a.com", 15, MW_URL_TYPE_FTP},
        {"https://www.a.com", 17, MW_URL_TYPE_HTTPS},
        {"xxxhttp://www.a.com", 19, MW_URL_TYPE_UNKNOWN},  // "http://" not within nine characters
        {"mms://www.a.com", 15, MW_URL_TYPE_UNKNOWN},
        {"http://ab", 8, MW_URL_TYPE_UNKNOWN},
        {nullptr, 20, MW_URL_TYPE_UNKNOWN},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.type, mw_get_url_type(c.text, c.len)) << (c.text ? c.text : "null");
}

TEST(UrlHelpers, FindHead)
{
    const char *text = "see: HTTP://www.example.com/a";
    EXPECT_EQ(text + 5, mw_find_url_head(text, static_cast<uint32_t>(std::strlen(text))));
    const char *ftp = "--ftp://ftp.example.com/";
    EXPECT_EQ(ftp + 2, mw_find_url_head(ftp, static_cast<uint32_t>(std::strlen(ftp))));
    // Exactly nine characters from the head: too short.
    EXPECT_EQ(nullptr, mw_find_url_head("xhttp://ab", 10));
    EXPECT_NE(nullptr, mw_find_url_head("http://abc", 10));
    EXPECT_EQ(nullptr, mw_find_url_head("no address here", 15));
    EXPECT_EQ(nullptr, mw_find_url_head(nullptr, 20));
    // A len beyond the text's end is not read past the terminator.
    EXPECT_EQ(nullptr, mw_find_url_head("http://a", 100));
}

TEST(UrlHelpers, CheckHost)
{
    EXPECT_EQ(0, mw_url_check_host("www.example.com"));
    EXPECT_EQ(0, mw_url_check_host("a.b"));
    EXPECT_EQ(0, mw_url_check_host("1.2.3.4"));
    EXPECT_EQ(0, mw_url_check_host("localhost"));
    EXPECT_EQ(0, mw_url_check_host("db-1"));
    EXPECT_EQ(-1, mw_url_check_host("-db"));
    EXPECT_EQ(-1, mw_url_check_host("a_b"));
    EXPECT_EQ(-1, mw_url_check_host(".example.com"));
    EXPECT_EQ(-1, mw_url_check_host("example."));
    EXPECT_EQ(-1, mw_url_check_host(""));
    EXPECT_EQ(-1, mw_url_check_host(nullptr));
}

TEST(UrlHelpers, BinaryFileSuffixes)
{
    const struct {
        const char *name;
        int32_t result;
        const char *suffix;
    } cases[] = {
        {"Movie.MP4", 1, ".mp4"},
        {"report.DOCX", 1, ".doc"},      // ".doc" comes first in the table
        {"archive.tar.gz", 1, ".tar"},   // ".tar" before ".gz"
        {"a.rar", 1, ".rar"},            // ".rar" before ".ra"
        {"clip.rmvb", 1, ".rmvb"},
        {"index.html", 0, ""},
        {"plain", 0, ""},
    };
    for (const auto &c : cases) {
        std::string name = c.name;
        char suffix[16] = {};
        EXPECT_EQ(c.result, mw_is_binary_file(name.data(), suffix, sizeof suffix)) << c.name;
        EXPECT_STREQ(c.suffix, suffix) << c.name;
    }
    std::string name = "UPPER.JPG";
    EXPECT_EQ(1, mw_is_binary_file(name.data(), nullptr, 0));
    EXPECT_EQ("upper.jpg", name);  // lower-cased in place
    // A short suffix buffer gets only what fits.
    GuardedBuffer small(3);
    name = "x.torrent";
    EXPECT_EQ(1, mw_is_binary_file(name.data(), small.data(), small.capacity()));
    EXPECT_TRUE(small.intact());
    EXPECT_EQ(0, mw_is_binary_file(nullptr, nullptr, 0));
}

TEST(UrlHelpers, LowerCaseAndUserName)
{
    char text[] = "AbC-Z_09";
    EXPECT_EQ(0, mw_string_to_low_case(text));
    EXPECT_STREQ("abc-z_09", text);
    EXPECT_NE(0, mw_string_to_low_case(nullptr));

    EXPECT_EQ(1, mw_is_url_has_user_name("ftp://anon:x@ftp.example.com/a"));
    EXPECT_EQ(0, mw_is_url_has_user_name("ftp://:x@ftp.example.com/a"));
    EXPECT_EQ(0, mw_is_url_has_user_name("ftp://ftp.example.com/a"));
    EXPECT_EQ(0, mw_is_url_has_user_name("not an address"));
    EXPECT_EQ(0, mw_is_url_has_user_name(nullptr));
}

// ---- Escaping ------------------------------------------------------------------

TEST(UrlEscaping, DecodeKeepsReservedEscapes)
{
    GuardedBuffer out(64);
    EXPECT_EQ(1, url_object_decode("%2Fa%20b", out.data(), out.capacity()));
    EXPECT_EQ("%2Fa b", out.str());
    EXPECT_EQ(2, url_object_decode_ex("%2Fa%20b", out.data(), out.capacity()));
    EXPECT_EQ("/a b", out.str());
    // Both cases of hexadecimal digits; broken escapes are copied.
    EXPECT_EQ(2, url_object_decode_ex("%4a%4B%4%zz%", out.data(), out.capacity()));
    EXPECT_EQ("JK%4%zz%", out.str());
    // Every reserved character stays escaped.
    EXPECT_EQ(0, url_object_decode("%24%26%2B%2C%2F%3A%3B%3D%3F%40", out.data(), out.capacity()));
    EXPECT_EQ("%24%26%2B%2C%2F%3A%3B%3D%3F%40", out.str());
    EXPECT_TRUE(out.intact());
}

TEST(UrlEscaping, DecodeNeverWritesPastOutput)
{
    // decode_ex: the result and its terminator must fit, else -1 and empty.
    GuardedBuffer exact(4);
    EXPECT_EQ(-1, url_object_decode_ex("a%20bc", exact.data(), exact.capacity()));
    EXPECT_EQ("", exact.str());
    EXPECT_TRUE(exact.intact());
    GuardedBuffer fits(5);
    EXPECT_EQ(1, url_object_decode_ex("a%20bc", fits.data(), fits.capacity()));
    EXPECT_EQ("a bc", fits.str());
    EXPECT_TRUE(fits.intact());

    // decode: size below the text's length is refused; a size equal to it
    // leaves no room for the terminator when nothing was decoded.
    GuardedBuffer small(5);
    EXPECT_EQ(-1, url_object_decode("abcdef", small.data(), small.capacity()));
    GuardedBuffer equal(6);
    EXPECT_EQ(-1, url_object_decode("abcdef", equal.data(), equal.capacity()));
    EXPECT_EQ("", equal.str());
    EXPECT_TRUE(equal.intact());
    GuardedBuffer shrunk(6);
    EXPECT_EQ(1, url_object_decode("ab%20f", shrunk.data(), shrunk.capacity()));
    EXPECT_EQ("ab f", shrunk.str());

    EXPECT_EQ(-1, url_object_decode(nullptr, small.data(), 5));
    EXPECT_EQ(-1, url_object_decode_ex("a", nullptr, 5));
}

TEST(UrlEscaping, Encode)
{
    GuardedBuffer out(128);
    EXPECT_EQ(2, url_object_encode("a b%zz", out.data(), out.capacity()));
    EXPECT_EQ("a%20b%25zz", out.str());
    EXPECT_EQ(0, url_object_encode("a%20b", out.data(), out.capacity()));
    EXPECT_EQ("a%20b", out.str());
    EXPECT_EQ(0, url_object_encode("AZaz09!$&'()*+,-./:;=?@_", out.data(), out.capacity()));
    EXPECT_EQ("AZaz09!$&'()*+,-./:;=?@_", out.str());
    EXPECT_EQ(15, url_object_encode("\"`#<>[\\]^{|}~\x7F\t", out.data(), out.capacity()));
    EXPECT_EQ("%22%60%23%3C%3E%5B%5C%5D%5E%7B%7C%7D%7E%7F%09", out.str());
    EXPECT_EQ(2, url_object_encode("\xE4\x80", out.data(), out.capacity()));
    EXPECT_EQ("%E4%80", out.str());
    // The query form escapes the reserved characters too.
    EXPECT_EQ(10, url_object_encode_ex("$&+,/:;=?@a", out.data(), out.capacity()));
    EXPECT_EQ("%24%26%2B%2C%2F%3A%3B%3D%3F%40a", out.str());
    EXPECT_TRUE(out.intact());
}

// A result that does not fit is refused, not cut short with success.
TEST(UrlEscaping, EncodeRefusesResultThatDoesNotFit)
{
    for (auto fn : {url_object_encode, url_object_encode_ex}) {
        GuardedBuffer tight(4);  // "a%20b" needs 6 bytes
        EXPECT_EQ(-1, fn("a b", tight.data(), tight.capacity()));
        EXPECT_EQ("", tight.str());
        EXPECT_TRUE(tight.intact());
        GuardedBuffer no_terminator(5);
        EXPECT_EQ(-1, fn("a b", no_terminator.data(), no_terminator.capacity()));
        EXPECT_TRUE(no_terminator.intact());
        GuardedBuffer fits(6);
        EXPECT_EQ(1, fn("a b", fits.data(), fits.capacity()));
        EXPECT_EQ("a%20b", fits.str());
        EXPECT_TRUE(fits.intact());
        GuardedBuffer below_text(2);
        EXPECT_EQ(-1, fn("abc", below_text.data(), below_text.capacity()));
        EXPECT_EQ(-1, fn(nullptr, fits.data(), fits.capacity()));
    }
}

TEST(UrlEscaping, EncodeModes)
{
    const struct {
        const char *text;
        int32_t mode;
    } cases[] = {
        {"/dir/file.mp4", MW_URL_ENCODE_ASCII},
        {"/dir/a%20b.mp4", MW_URL_ENCODE_ASCII + MW_URL_ENCODE_ESCAPED},
        {"/%E4%B8%AD%E6%96%87%E7%94%B5%E5%BD%B1/", MW_URL_ENCODE_UTF8 + MW_URL_ENCODE_ESCAPED},
        {"/\xE4\xB8\xAD\xE6\x96\x87\xE7\x94\xB5\xE5\xBD\xB1/", MW_URL_ENCODE_UTF8},
        // Escaped reserved characters are not decoded, so they do not count.
        {"/a%2Fb", MW_URL_ENCODE_ASCII},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.mode, url_get_encode_mode(c.text, static_cast<uint32_t>(std::strlen(c.text)))) << c.text;
    EXPECT_EQ(0, url_get_encode_mode(nullptr, 5));
    // Only len bytes are looked at.
    EXPECT_EQ(MW_URL_ENCODE_ASCII, url_get_encode_mode("/ab%20", 3));
}

// ---- Encoding variants ---------------------------------------------------------

std::vector<std::pair<int32_t, std::string>> all_variants(const std::string &address, uint32_t size = 1024)
{
    std::vector<std::pair<int32_t, std::string>> seen;
    int32_t step = MW_URL_STEP_AS_GIVEN;
    for (int i = 0; i < 12; ++i) {
        GuardedBuffer out(size);
        const int32_t rc = url_convert_format(address.c_str(), static_cast<uint32_t>(address.size()), out.data(),
                                              out.capacity(), &step);
        EXPECT_TRUE(out.intact());
        if (rc != 0) {
            EXPECT_EQ(-1, rc);
            EXPECT_EQ(MW_URL_STEP_NONE_LEFT, step);
            break;
        }
        seen.emplace_back(step, out.str());
    }
    return seen;
}

TEST(UrlVariants, EscapedUtf8Address)
{
    const std::string address = "http://www.example.com/%E4%B8%AD%E6%96%87%E7%94%B5%E5%BD%B1.mp4";
    const auto seen = all_variants(address);
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ(MW_URL_STEP_DECODED, seen[0].first);
    EXPECT_EQ("http://www.example.com/\xE4\xB8\xAD\xE6\x96\x87\xE7\x94\xB5\xE5\xBD\xB1.mp4", seen[0].second);
    // Encoding the decoded form gives the address back: skipped.
    EXPECT_EQ(MW_URL_STEP_UTF8_TO_GBK_ENCODED, seen[1].first);
    EXPECT_EQ("http://www.example.com/%D6%D0%CE%C4%B5%E7%D3%B0.mp4", seen[1].second);
    EXPECT_EQ(MW_URL_STEP_UTF8_TO_GBK, seen[2].first);
    EXPECT_EQ("http://www.example.com/\xD6\xD0\xCE\xC4\xB5\xE7\xD3\xB0.mp4", seen[2].second);
}

TEST(UrlVariants, PlainAsciiHasNoVariant)
{
    EXPECT_TRUE(all_variants("http://www.example.com/a/b.mp4").empty());
    // Only the encoded form differs for a raw space.
    const auto seen = all_variants("http://www.example.com/a b.mp4");
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(MW_URL_STEP_ENCODED, seen[0].first);
    EXPECT_EQ("http://www.example.com/a%20b.mp4", seen[0].second);
}

TEST(UrlVariants, RawGbkAddressStartsWithEncodedForm)
{
    const std::string address = "http://www.example.com/\xD6\xD0\xCE\xC4\xB5\xE7\xD3\xB0.mp4";
    const auto seen = all_variants(address);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(MW_URL_STEP_ENCODED, seen[0].first);
    EXPECT_EQ("http://www.example.com/%D6%D0%CE%C4%B5%E7%D3%B0.mp4", seen[0].second);
    EXPECT_EQ(MW_URL_STEP_GBK_TO_UTF8_ENCODED, seen[1].first);
    EXPECT_EQ("http://www.example.com/%E4%B8%AD%E6%96%87%E7%94%B5%E5%BD%B1.mp4", seen[1].second);
    EXPECT_EQ(MW_URL_STEP_GBK_TO_UTF8, seen[2].first);
}

TEST(UrlVariants, NextStepsFromEachStep)
{
    const std::string utf8 = "/%E4%B8%AD%E6%96%87%E7%94%B5%E5%BD%B1";
    GuardedBuffer out(256);
    int32_t step = MW_URL_STEP_UTF8_TO_GBK;
    EXPECT_EQ(-1, url_convert_format(utf8.c_str(), static_cast<uint32_t>(utf8.size()), out.data(), out.capacity(),
                                     &step));
    EXPECT_EQ(MW_URL_STEP_NONE_LEFT, step);
    step = 42;
    EXPECT_EQ(-1, url_convert_format(utf8.c_str(), static_cast<uint32_t>(utf8.size()), out.data(), out.capacity(),
                                     &step));
    EXPECT_EQ(MW_URL_STEP_NONE_LEFT, step);
    step = MW_URL_STEP_BIG5_TO_UTF8;  // step 8 gives step 5
    ASSERT_EQ(0, url_convert_format(utf8.c_str(), static_cast<uint32_t>(utf8.size()), out.data(), out.capacity(),
                                    &step));
    EXPECT_EQ(MW_URL_STEP_UTF8_TO_GBK_ENCODED, step);
    EXPECT_EQ("/%D6%D0%CE%C4%B5%E7%D3%B0", out.str());
    EXPECT_TRUE(out.intact());
}

// A variant that does not fit is not handed out truncated.
TEST(UrlVariants, TooSmallOutputEndsTheVariants)
{
    const std::string address = "/%E4%B8%AD%E6%96%87";
    GuardedBuffer out(8);
    int32_t step = MW_URL_STEP_DECODED;
    EXPECT_EQ(-1, url_convert_format(address.c_str(), static_cast<uint32_t>(address.size()), out.data(),
                                     out.capacity(), &step));
    EXPECT_EQ(MW_URL_STEP_NONE_LEFT, step);
    EXPECT_EQ("", out.str());
    EXPECT_TRUE(out.intact());
    EXPECT_EQ(-1, url_convert_format(address.c_str(), 5, out.data(), out.capacity(), nullptr));
}

TEST(UrlVariants, DirectSteps)
{
    const std::string address = "/%E4%B8%AD%E6%96%87";
    const uint32_t len = static_cast<uint32_t>(address.size());
    GuardedBuffer out(64);
    const struct {
        int32_t step;
        int32_t rc;
        std::string text;
    } cases[] = {
        {1, 0, "/\xE4\xB8\xAD\xE6\x96\x87"},
        {2, 0, "/%E4%B8%AD%E6%96%87"},
        {5, 0, "/%D6%D0%CE%C4"},
        {6, 0, "/\xD6\xD0\xCE\xC4"},
        {0, -1, ""},
        {9, -1, ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.rc, url_convert_format_to_step(address.c_str(), len, out.data(), out.capacity(), c.step))
            << c.step;
        if (c.rc == 0) {
            EXPECT_EQ(c.text, out.str()) << c.step;
        }
    }
    // GBK read of bytes that are not GBK text fails.
    const std::string not_gbk = "/%FF%FF";
    EXPECT_EQ(-1, url_convert_format_to_step(not_gbk.c_str(), 7, out.data(), out.capacity(), 3));
    GuardedBuffer tiny(4);
    EXPECT_EQ(-1, url_convert_format_to_step(address.c_str(), len, tiny.data(), tiny.capacity(), 2));
    EXPECT_TRUE(tiny.intact());
}

// ---- File names ----------------------------------------------------------------

struct FileNameCase {
    std::string url;
    std::string name;
};

TEST(UrlFileNames, FromAddress)
{
    const FileNameCase cases[] = {
        {"http://www.example.com/", "www.example.com.html"},
        {"http://www.example.com", "www.example.com.html"},
        {"http://www.example.com/dir/movie%20one.mp4", "movie one.mp4"},
        {"http://www.example.com/dir/a%3Ab.mp4", "a_b.mp4"},
        {"http://www.example.com/get.php?file=Movie.MP4&x=1", "Movie.MP4"},
        {"http://www.example.com/get.php?id=3", "get.php"},
        {"http://www.example.com/page.html?v=x.avi", "x.avi"},
        {"http://www.example.com/d/name;jsessionid=1.mp4", "name.mp4"},
        {"http://www.example.com/d/?name=a.flv", "a.flv"},
        {"http://www.example.com/d/%2Fetc%2Fpasswd", "_passwd"},
        {"http://www.example.com/d/a%00b.zip", "a"},
    };
    for (const auto &c : cases) {
        GuardedBuffer out(MW_URL_FILE_NAME_SIZE);
        ASSERT_EQ(0, mw_get_file_name_from_url(c.url.c_str(), static_cast<uint32_t>(c.url.size()), out.data(),
                                               out.capacity()))
            << c.url;
        EXPECT_EQ(c.name, out.str()) << c.url;
        EXPECT_TRUE(out.intact()) << c.url;
    }
}

TEST(UrlFileNames, FromAddressErrors)
{
    GuardedBuffer out(MW_URL_FILE_NAME_SIZE);
    const std::string url = "http://www.example.com/a.mp4";
    const auto len = static_cast<uint32_t>(url.size());
    EXPECT_EQ(-1, mw_get_file_name_from_url(nullptr, len, out.data(), out.capacity()));
    EXPECT_EQ(-1, mw_get_file_name_from_url(url.c_str(), 0, out.data(), out.capacity()));
    EXPECT_EQ(-1, mw_get_file_name_from_url(url.c_str(), 1025, out.data(), out.capacity()));
    EXPECT_EQ(-1, mw_get_file_name_from_url(url.c_str(), len + 1, out.data(), out.capacity()));
    EXPECT_EQ(-1, mw_get_file_name_from_url(url.c_str(), len, nullptr, out.capacity()));
    EXPECT_EQ(-1, mw_get_file_name_from_url(url.c_str(), len, out.data(), 0));
    EXPECT_EQ(-1, mw_get_file_name_from_url("http://no_host/a.mp4", 20, out.data(), out.capacity()));
}

// The longest names stay within 503 characters and keep their suffix.
TEST(UrlFileNames, LongNamesStayInsideTheBuffer)
{
    const std::string url = "http://www.example.com/" + std::string(600, 'n') + ".mp4?x=1";
    GuardedBuffer out(MW_URL_FILE_NAME_SIZE);
    ASSERT_EQ(0, mw_get_file_name_from_url(url.c_str(), static_cast<uint32_t>(url.size()), out.data(),
                                           out.capacity()));
    const std::string name = out.str();
    EXPECT_EQ(503u, name.size());
    EXPECT_EQ(".mp4", name.substr(name.size() - 4));
    EXPECT_TRUE(out.intact());

    // A smaller caller buffer is respected too.
    GuardedBuffer small(16);
    ASSERT_EQ(0, mw_get_file_name_from_url(url.c_str(), static_cast<uint32_t>(url.size()), small.data(),
                                           small.capacity()));
    EXPECT_EQ("nnnnnnnnnnn.mp4", small.str());
    EXPECT_TRUE(small.intact());
}

TEST(UrlFileNames, DecodeFileName)
{
    const struct {
        const char *name;
        const char *suffix;
        int32_t rc;
        const char *result;
    } cases[] = {
        {"a.php", ".mp4", 1, "a.php.mp4"},
        {"a.MP4", ".mp4", 1, "a.MP4"},
        {"a%20b.avi", nullptr, 1, "a b.avi"},
        {"noext", ".flv", 1, "noext.flv"},
        {"noext", nullptr, 1, "noext"},
        {".hidden", ".txt", 1, ".hidden.txt"},
        {"x.a", ".zip", 1, "x.a.zip"},
        {"dir%2Fclip.mkv", nullptr, 1, "/clip.mkv"},
        {"dir%2Fx", nullptr, 1, "dir/x"},
        {"movie.mp4;v=2", ".mp4", 1, "movie.mp4"},
        {"", ".mp4", 0, ""},
        {"%00abc", ".mp4", 0, "%00abc"},
    };
    for (const auto &c : cases) {
        GuardedBuffer buf(MW_URL_FILE_NAME_SIZE);
        std::strcpy(buf.data(), c.name);
        EXPECT_EQ(c.rc, mw_decode_file_name(buf.data(), buf.capacity(), c.suffix)) << c.name;
        EXPECT_EQ(c.result, buf.str()) << c.name;
        EXPECT_TRUE(buf.intact()) << c.name;
    }
    EXPECT_EQ(0, mw_decode_file_name(nullptr, 10, ".mp4"));
    // Appending the suffix never runs past the buffer.
    GuardedBuffer full(10);
    std::strcpy(full.data(), "abcdefghi");
    EXPECT_EQ(1, mw_decode_file_name(full.data(), full.capacity(), ".mp4"));
    EXPECT_EQ("abcde.mp4", full.str());
    EXPECT_TRUE(full.intact());
}

TEST(UrlFileNames, ValidName)
{
    const struct {
        const char *name;
        const char *suffix;
        const char *result;
    } cases[] = {
        {"", nullptr, "UNKNOWN_FILE_NAME"},
        {"", "", "UNKNOWN_FILE_NAME"},
        {"a:b", ".mp4", "a_b.mp4"},
        {"a<b>c|d*e?f\"g\\h/i\tj", nullptr, "a_b_c_d_e_f_g_h_i_j"},
        {"clip.MP4", ".mp4", "clip.MP4"},
        {"clip.avi", ".mp4", "clip.avi.mp4"},
        {"clip", ".", "clip"},
        {"clip", ".m:v", "clip.m_v"},
    };
    for (const auto &c : cases) {
        GuardedBuffer buf(64);
        std::strcpy(buf.data(), c.name);
        EXPECT_EQ(0, mw_get_valid_name(buf.data(), buf.capacity(), c.suffix)) << c.name;
        EXPECT_EQ(c.result, buf.str()) << c.name;
        EXPECT_TRUE(buf.intact()) << c.name;
    }
    GuardedBuffer tight(8);
    std::strcpy(tight.data(), "abcdefg");
    EXPECT_EQ(0, mw_get_valid_name(tight.data(), tight.capacity(), ".mp4"));
    EXPECT_EQ("abc.mp4", tight.str());
    EXPECT_TRUE(tight.intact());
    GuardedBuffer tiny(5);
    tiny.data()[0] = '\0';
    EXPECT_EQ(0, mw_get_valid_name(tiny.data(), tiny.capacity(), nullptr));
    EXPECT_EQ("UNKN", tiny.str());
    EXPECT_TRUE(tiny.intact());
    EXPECT_EQ(-1, mw_get_valid_name(nullptr, 10, nullptr));
}

TEST(UrlFileNames, AddressWithoutCredentials)
{
    const struct {
        const char *url;
        int32_t rc;
        const char *result;
    } cases[] = {
        {"http://www.example.com/x.mp4", 0, "http://www.example.com/x.mp4"},
        {"http://user:pw@www.example.com:8080/a%20b%2F.mp4", 1, "http://www.example.com:8080/a b%2F.mp4"},
        {"ftp://u:p@ftp.example.com/%E4%B8%AD/%41", 4, "ftp://ftp.example.com/\xE4\xB8\xAD/A"},
        {"http://www.example.com:80/x", 1, "http://www.example.com/x"},
        {"https://www.example.com:443/x", 1, "https://www.example.com/x"},
        {"http://www.example.com", 1, "http://www.example.com/"},
    };
    for (const auto &c : cases) {
        GuardedBuffer out(1024);
        EXPECT_EQ(c.rc, url_object_to_noauth_decode_string(c.url, out.data(), out.capacity())) << c.url;
        EXPECT_EQ(c.result, out.str()) << c.url;
        EXPECT_TRUE(out.intact());
    }
    GuardedBuffer out(1024);
    EXPECT_EQ(-1, url_object_to_noauth_decode_string("http://www.example.com/", out.data(), 1023));
    EXPECT_EQ(-1, url_object_to_noauth_decode_string("nothing", out.data(), out.capacity()));
    EXPECT_EQ(-1, url_object_to_noauth_decode_string(nullptr, out.data(), out.capacity()));
}

// ---- Special layouts -----------------------------------------------------------

const std::string kGcid = "0123456789ABCDEF0123456789ABCDEF01234567";
const std::string kCid = "FEDCBA9876543210FEDCBA9876543210FEDCBA98";

TEST(UrlLayouts, VodAddress)
{
    const std::string url = "http://vod.example.com/play/" + kGcid + "/" + kCid + "/1A2B/x/clip%20one.mp4";
    uint8_t gcid[20] = {}, cid[20] = {};
    uint64_t size = 0;
    GuardedBuffer name(MW_URL_FILE_NAME_SIZE);
    ASSERT_EQ(0, mw_parse_lumo_vod_url(url.c_str(), 0, gcid, cid, &size, name.data(), name.capacity()));
    EXPECT_EQ(0x01, gcid[0]);
    EXPECT_EQ(0x67, gcid[19]);
    EXPECT_EQ(0xFE, cid[0]);
    EXPECT_EQ(0x98, cid[19]);
    EXPECT_EQ(0x1A2Bu, size);
    EXPECT_EQ("clip%20one.mp4", name.str());
    EXPECT_TRUE(name.intact());

    // Only the leading hexadecimal digits of the size count; none: not stored.
    size = 7;
    const std::string no_size = "http://vod.example.com/play/" + kGcid + "/" + kCid + "/zz/x/a.mp4";
    ASSERT_EQ(0, mw_parse_lumo_vod_url(no_size.c_str(), 0, gcid, cid, &size, name.data(), name.capacity()));
    EXPECT_EQ(7u, size);
    const std::string partial = "http://vod.example.com/play/" + kGcid + "/" + kCid + "/ffq1/x/a.mp4";
    ASSERT_EQ(0, mw_parse_lumo_vod_url(partial.c_str(), 0, gcid, cid, &size, name.data(), name.capacity()));
    EXPECT_EQ(0xFFu, size);
    // Sixteen digits are the whole 64 bits.
    const std::string widest = "http://vod.example.com/play/" + kGcid + "/" + kCid + "/fedcba9876543210/x/a.mp4";
    ASSERT_EQ(0, mw_parse_lumo_vod_url(widest.c_str(), 0, gcid, cid, &size, name.data(), name.capacity()));
    EXPECT_EQ(0xFEDCBA9876543210u, size);
}

TEST(UrlLayouts, VodAddressRefused)
{
    const std::string zero(40, '0');
    const struct {
        const char *name;
        std::string url;
        int32_t rc;
    } cases[] = {
        {"not_http", "https://vod.example.com/p/" + kGcid + "/" + kCid + "/10/x/a.mp4", -1},
        {"no_slash_after_size_segment", "http://vod.example.com/p/" + kGcid + "/" + kCid + "/10/a.mp4", -1},
        {"empty_name", "http://vod.example.com/p/" + kGcid + "/" + kCid + "/10/x/", -1},
        {"host_too_long", "http://" + std::string(128, 'h') + "/p/" + kGcid + "/" + kCid + "/10/x/a", -1},
        {"dir_too_long", "http://v.example.com/" + std::string(256, 'd') + "/" + kGcid + "/" + kCid + "/10/x/a", -1},
        {"gcid_too_long", "http://v.example.com/p/" + kGcid + "0/" + kCid + "/10/x/a", -1},
        {"gcid_too_short", "http://v.example.com/p/" + kGcid.substr(1) + "/" + kCid + "/10/x/a", -1},
        {"cid_not_hex", "http://v.example.com/p/" + kGcid + "/" + std::string(40, 'g') + "/10/x/a", -1},
        {"size_too_long", "http://v.example.com/p/" + kGcid + "/" + kCid + "/" + std::string(41, '1') + "/x/a", -1},
        // A size of more than 16 hexadecimal digits does not fit 64 bits.
        {"size_of_17_digits", "http://v.example.com/p/" + kGcid + "/" + kCid + "/1" + std::string(16, '0') + "/x/a", -1},
        {"size_of_40_digits", "http://v.example.com/p/" + kGcid + "/" + kCid + "/" + std::string(40, 'f') + "/x/a", -1},
        {"size_of_17_digits_then_text",
         "http://v.example.com/p/" + kGcid + "/" + kCid + "/" + std::string(17, '1') + "zz/x/a", -1},
        {"name_too_long", "http://v.example.com/p/" + kGcid + "/" + kCid + "/10/x/" + std::string(504, 'n'), -1},
        {"zero_gcid", "http://v.example.com/p/" + zero + "/" + kCid + "/10/x/a", 1},
        {"zero_cid", "http://v.example.com/p/" + kGcid + "/" + zero + "/10/x/a", 1},
    };
    for (const auto &c : cases) {
        uint8_t gcid[20] = {}, cid[20] = {};
        uint64_t size = 0;
        GuardedBuffer name(MW_URL_FILE_NAME_SIZE);
        EXPECT_EQ(c.rc, mw_parse_lumo_vod_url(c.url.c_str(), 0, gcid, cid, &size, name.data(), name.capacity()))
            << c.name;
        EXPECT_EQ(0u, size) << c.name;
        EXPECT_EQ(std::string(20, '\0'), std::string(reinterpret_cast<char *>(gcid), 20)) << c.name;
        EXPECT_EQ(std::string(20, '\0'), std::string(reinterpret_cast<char *>(cid), 20)) << c.name;
        EXPECT_TRUE(name.intact()) << c.name;
    }
    // A name that does not fit the caller's buffer is refused.
    const std::string url = "http://v.example.com/p/" + kGcid + "/" + kCid + "/10/x/abcdefgh";
    uint8_t gcid[20], cid[20];
    uint64_t size = 0;
    GuardedBuffer name(8);
    EXPECT_EQ(-1, mw_parse_lumo_vod_url(url.c_str(), 0, gcid, cid, &size, name.data(), name.capacity()));
    EXPECT_TRUE(name.intact());
}

TEST(UrlLayouts, LanShareAddress)
{
    const struct {
        const char *name;
        std::string url;
        int32_t rc;
        uint64_t size;
    } cases[] = {
        {"media", "http://192.168.1.5:8080/share/" + kCid + "_1024.mp4", 0, 1024},
        {"largest_size", "http://h.example.com/" + kCid + "_18446744073709551615.mkv", 0, UINT64_MAX},
        {"png", "http://192.168.1.5/" + kCid + "_1024.png", -1, 0},
        {"png_upper", "http://192.168.1.5/" + kCid + "_1024.PNG", -1, 0},
        {"size_too_large", "http://h.example.com/" + kCid + "_18446744073709551616.mkv", -1, 0},
        {"zero_cid", "http://192.168.1.5/" + std::string(40, '0') + "_1024.mp4", -1, 0},
        {"short_cid", "http://192.168.1.5/" + kCid.substr(1) + "_1024.mp4", -1, 0},
        {"no_underscore", "http://192.168.1.5/" + kCid + "-1024.mp4", -1, 0},
        {"no_size", "http://192.168.1.5/" + kCid + "_.mp4", -1, 0},
        {"size_not_decimal", "http://192.168.1.5/" + kCid + "_1A.mp4", -1, 0},
        {"no_extension", "http://192.168.1.5/" + kCid + "_1024", -1, 0},
        {"no_slash", kCid + "_1024.mp4", -1, 0},
    };
    for (const auto &c : cases) {
        uint8_t cid[20] = {};
        uint64_t size = 0;
        EXPECT_EQ(c.rc, mw_get_cid_filesize_from_lan_url(c.url.c_str(), cid, &size)) << c.name;
        EXPECT_EQ(c.size, size) << c.name;
        if (c.rc == 0) {
            EXPECT_EQ(0xFE, cid[0]) << c.name;
        }
    }
    uint8_t cid[20];
    uint64_t size;
    EXPECT_EQ(-1, mw_get_cid_filesize_from_lan_url(nullptr, cid, &size));
}

TEST(UrlLayouts, PrivateHosts)
{
    EXPECT_EQ(1, mw_check_if_in_nat_url("http://127.0.0.1/a.mp4"));
    EXPECT_EQ(1, mw_check_if_in_nat_url("http://192.168.1.20:8080/a.mp4"));
    EXPECT_EQ(1, mw_check_if_in_nat_url("http://10.1.2.3/"));
    EXPECT_EQ(0, mw_check_if_in_nat_url("http://8.8.8.8/a.mp4"));
    EXPECT_EQ(0, mw_check_if_in_nat_url("http://www.example.com/a.mp4"));
    EXPECT_EQ(0, mw_check_if_in_nat_url("garbage"));
    EXPECT_EQ(0, mw_check_if_in_nat_url(nullptr));

    const struct {
        const char *host;
        int32_t result;
    } hosts[] = {
        {"127.0.0.1", 0}, {"10.0.0.1", 1},   {"172.16.0.1", 1},  {"172.31.255.255", 1}, {"172.32.0.1", 0},
        {"192.168.0.1", 1}, {"192.169.0.1", 0}, {"10.1.2", 0},     {"www.example.com", 0}, {"", 0},
        {nullptr, 0},
    };
    for (const auto &h : hosts)
        EXPECT_EQ(h.result, mw_check_if_in_nat_host(h.host)) << (h.host ? h.host : "null");
}

// ---- Hashes --------------------------------------------------------------------

TEST(UrlHashes, HashValue)
{
    uint32_t hash = 0;
    ASSERT_EQ(0, mw_get_url_hash_value("abc", 3, &hash));
    EXPECT_EQ(26499u, hash);
    // Bytes above 0x7F are taken as negative values.
    ASSERT_EQ(0, mw_get_url_hash_value("\x80", 1, &hash));
    EXPECT_EQ(0x0FFFFF70u, hash);
    // Long input exercises the folding of the high nibble (reference value
    // computed independently).
    const std::string url = "http://www.example.com/some/long/path/file.mp4";
    ASSERT_EQ(0, mw_get_url_hash_value(url.data(), static_cast<uint32_t>(url.size()), &hash));
    EXPECT_EQ(27456468u, hash);
    EXPECT_EQ(-1, mw_get_url_hash_value(nullptr, 3, &hash));
    EXPECT_EQ(-1, mw_get_url_hash_value("abc", 0, &hash));
    EXPECT_EQ(-1, mw_get_url_hash_value("abc", 3, nullptr));
}

TEST(UrlHashes, Sum)
{
    int32_t sum = 0;
    ASSERT_EQ(0, mw_get_url_sum("ab\x80", 3, &sum));
    EXPECT_EQ(97 + 98 - 128, sum);
    ASSERT_EQ(0, mw_get_url_sum("abcdef", 2, &sum));
    EXPECT_EQ(97 + 98, sum);
    EXPECT_EQ(-1, mw_get_url_sum("ab", 3, &sum));
    EXPECT_EQ(-1, mw_get_url_sum("ab", 0, &sum));
    EXPECT_EQ(-1, mw_get_url_sum(nullptr, 2, &sum));
}

}  // namespace
