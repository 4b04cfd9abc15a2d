// Links, torrents and task records, without the task-manager thread: the
// file names and kinds of links, the page sniffing on saved pages, the
// torrent parser on torrents made here by a small bencoder (info hashes
// checked with Python's hashlib), and the bytes of the task records and of
// the user-data blob.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/common/base64.h"
#include "common/interface/os_gzip.h"
#include "download_engine/build/eg_interface.h"
#include "egm/download_manager/task_records.h"
#include "egm/em_common/em_errcode.h"
#include "egm/em_common/link_utils.h"
#include "egm/em_torrent_parser/torrent_parser.h"
#include "egm/tests/egm_test_support.h"

namespace {

using egm_test::TempDir;

// Forty hex digits stand for the 20 bytes of an info hash. They are upper case because hex()
// writes upper case, so the decoded bytes can be compared with this text directly. Its first 32
// digits serve as the hash in ed2k links.
const std::string kHex40 = "0123456789ABCDEF0123456789ABCDEF01234567";
// The other way to write an info hash: 32 Base32 characters of 5 bits are 160 bits, again 20
// bytes. It decodes to the letters a to t, which makes the result easy to check.
const std::string kB32 = "MFRGGZDFMZTWQ2LKNNWG23TPOBYXE43U";

// Writes each byte as two upper-case digits, high half first, in memory order. The bytes of a
// number therefore show how it was stored: 0x0102 in little-endian order reads "0201".
std::string hex(const void *data, size_t n)
{
    static const char *d = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        const auto b = static_cast<const uint8_t *>(data)[i];
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s;
}

// Builds a gale link the way the parser expects it: the address between "AA" and "ZZ", in Base64,
// after the scheme. The parser has to take the two marks off again, or the name in the test would
// end in "ZZ".
std::string gale(const std::string &url)
{
    const std::string wrapped = "AA" + url + "ZZ";
    // Base64 turns 3 bytes into 4 characters, so the 31 wrapped bytes of the test's 27-character
    // address become 44. The encoder must end the text with a null, because it is appended as a C
    // string.
    char text[1024];
    mw_base64_encode(reinterpret_cast<const uint8_t *>(wrapped.data()), static_cast<int32_t>(wrapped.size()), text,
                     sizeof text);
    return std::string("gale://") + text;
}

// Copies the name into a string at once and turns a null result into "<null>", so that refused
// links can stand in the same table as names.
std::string name_of(const std::string &url)
{
    const char *n = em_get_file_name_from_url(url.c_str(), static_cast<uint32_t>(url.size()));
    return n == nullptr ? "<null>" : n;
}

// ---- Links -----------------------------------------------------------------------------

TEST(LinkTest, FileNamesOfEveryKindOfLink)
{
    // The same ed2k link twice, with plain bars and with the bars escaped as %7C. Both must be
    // split into the same fields, and the %20 in the name must become a space.
    const std::string ed2k_bar = "ed2k://|file|My%20Movie.avi|1234|" + kHex40.substr(0, 32) + "|/";
    const std::string ed2k_esc = "ed2k://%7Cfile%7CMy%20Movie.avi%7C1234%7C" + kHex40.substr(0, 32) + "%7C/";
    // The query is cut from an http name. A magnet link takes its name from dn when there is one
    // and otherwise falls back to the hash as it is written in the link, whether hex or Base32.
    const struct {
        std::string url;
        std::string name;
    } cases[] = {
        {"http://a.example/dir/movie.mp4", "movie.mp4"},
        {"http://a.example/dir/movie.mp4?x=1", "movie.mp4"},
        {"ftp://f.example/pub/file.tar.gz", "file.tar.gz"},
        {ed2k_bar, "My Movie.avi"},
        {ed2k_esc, "My Movie.avi"},
        {"magnet:?xt=urn:btih:" + kB32, kB32},
        {"magnet:?xt=urn:btih:" + kHex40, kHex40},
        {"magnet:?xt=urn:btih:" + kHex40 + "&dn=Big%20Film.mkv&xl=12345", "Big Film.mkv"},
        {gale("http://b.example/x/file.zip"), "file.zip"},
        {"gale://%%%%%%%%", "<null>"},  // not Base64
        {"http://a", "<null>"},                                   // shorter than 9
        {"magnet:?xt=urn:btih:SHORT", "<null>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(name_of(c.url), c.name) << c.url;
    // The pointer is checked even though the length claims 20 characters.
    EXPECT_EQ(em_get_file_name_from_url(nullptr, 20), nullptr);

    uint8_t hash[20];
    char name[EM_NAME_BUFFER];
    uint64_t size = 0;
    // One call gives the hash, the name and the size, with the size taken from the decimal xl
    // field.
    ASSERT_EQ(em_parse_magnet_url(("magnet:?xt=urn:btih:" + kHex40 + "&dn=a.mkv&xl=12345").c_str(), hash, name, &size),
              0);
    EXPECT_EQ(size, 12345u);
    EXPECT_EQ(hex(hash, 20), kHex40);
    // The size is optional: a null pointer for it is accepted.
    ASSERT_EQ(em_parse_magnet_url(("magnet:?xt=urn:btih:" + kB32).c_str(), hash, name, nullptr), 0);
    // The hash is raw bytes without a terminating null, so the string is built with an explicit
    // length of 20.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(hash), 20), "abcdefghijklmnopqrst");
    // Without an xt field there is no hash, and the link is refused even though it has a name.
    EXPECT_EQ(em_parse_magnet_url("magnet:?dn=x", hash, name, nullptr), EGM_ERR_INVALID_URL);
}

// The size is read from the path of the address without any request. The part after the two
// 40-digit parts is the size in hex, so 1F4 means 500 bytes.
TEST(LinkTest, NameAndSizeOfAnAddress)
{
    const std::string vod = "http://vod.example/d/" + kHex40 + "/" + kHex40 + "/1F4/x/movie.mp4";
    char name[64];
    // Goes in as the size of the buffer and comes back as the length of the name without its null,
    // here 9.
    uint32_t len = sizeof name;
    // Starts at a value that no case expects, so a size that was not written shows up.
    uint64_t size = 7;
    EXPECT_EQ(em_get_file_name_and_size_from_url(vod.c_str(), static_cast<uint32_t>(vod.size()), name, &len, &size), 0);
    EXPECT_EQ(std::string(name), "movie.mp4");
    EXPECT_EQ(len, 9u);
    EXPECT_EQ(size, 0x1F4u);
    // Too small a buffer, or none: the length needed.
    len = 9;
    // "movie.mp4" needs 10 bytes with its null, so 9 is one too few. The length handed back is
    // again 9, without the null: a caller that allocates for a second try must add one.
    EXPECT_EQ(em_get_file_name_and_size_from_url(vod.c_str(), static_cast<uint32_t>(vod.size()), name, &len, &size),
              EGM_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 9u);
    len = 100;
    // A null buffer is treated as too small whatever length is given, here 100.
    EXPECT_EQ(em_get_file_name_and_size_from_url(vod.c_str(), static_cast<uint32_t>(vod.size()), nullptr, &len, &size),
              EGM_ERR_BUFFER_TOO_SMALL);
    // No size in a plain address; no name at all.
    const std::string plain = "http://a.example/b.bin";
    // With both name and length null the caller asks for the size alone, so the only error left is
    // the unknown size.
    EXPECT_EQ(em_get_file_name_and_size_from_url(plain.c_str(), static_cast<uint32_t>(plain.size()), nullptr, nullptr,
                                                 &size),
              EGM_ERR_SIZE_UNKNOWN);
    // The output still held 500 from the calls above. It is set to 0 on this error, so a caller
    // cannot mistake an old size for an answer.
    EXPECT_EQ(size, 0u);
    len = sizeof name;
    EXPECT_EQ(em_get_file_name_and_size_from_url("ftp://", 6, name, &len, &size), EGM_ERR_NO_FILE_NAME);
}

TEST(LinkTest, LinkTypesAndDownloadableLinks)
{
    // Case does not matter. For http the extension decides: .html and .mkv.part are refused, yet
    // .mp3pro passes because it begins with a known extension. The dl address with its fid,
    // threshold and tid fields and the send.lumo.example address count as http downloads without
    // any extension. Ftp needs none either, and a link without a scheme gets one of the relative
    // types.
    const struct {
        const char *link;
        int32_t type;
    } types[] = {
        {"HTTP://A.EXAMPLE/X.MKV?A=B", EM_URL_HTTP},
        {"http://a.example/index.html", EM_URL_NOT_DOWNLOADABLE},
        {"http://a.example/song.mp3pro", EM_URL_HTTP},
        {"http://a.example/a.torrent", EM_URL_HTTP_TORRENT},
        {"files/a.torrent", EM_URL_RELATIVE_TORRENT},
        {"/files/a.mp3", EM_URL_RELATIVE_FILE},
        {"ftp://f.example/x", EM_URL_FTP},
        {"gale://QUFh", EM_URL_GALE},
        {"ed2k://|file|x|", EM_URL_ED2K},
        {"magnet:?xt=urn:btih:x", EM_URL_MAGNET},
        {"http://x.example/dl?a=1&fid=2&threshold=3&tid=4", EM_URL_HTTP},
        {"http://send.lumo.example/abc", EM_URL_HTTP},
        {"http://a.example/x.mkv.part", EM_URL_NOT_DOWNLOADABLE},
    };
    for (const auto &c : types)
        EXPECT_EQ(em_get_url_type(c.link), c.type) << c.link;

    // The extension is looked for in the path and not in the query, so page.htm?f=x.mp4 is not a
    // download. Ftp links pass without an extension.
    const struct {
        std::string link;
        int32_t scheme;
        int32_t downloadable;
    } links[] = {
        {"http://a.example/X.MP4", EM_SCHEME_HTTP, 1},
        {"http://a.example/page.html", EM_SCHEME_HTTP, 0},
        {"http://a.example/page.htm?f=x.mp4", EM_SCHEME_HTTP, 0},
        {"http://a.example/noext", EM_SCHEME_HTTP, 0},
        {"ftp://f.example/noext", EM_SCHEME_FTP, 1},
    };
    // Each case is copied on purpose: the function writes into the text it is given, and the table
    // is const.
    for (auto c : links)
        EXPECT_EQ(em_is_downloadable_url(c.link.data(), c.scheme), c.downloadable) << c.link;
    // Kept in a variable of its own so that the change made to the text can be looked at
    // afterwards. Callers must pass writable memory, not a literal.
    std::string upper = "http://a.example/X.MP4";
    em_is_downloadable_url(upper.data(), EM_SCHEME_HTTP);
    EXPECT_EQ(upper, "http://a.example/X.mp4");  // the extension is lower-cased in place

    EXPECT_EQ(em_is_legal_url("http://a.example/x.mp4", EM_SCHEME_HTTP), 1);
    EXPECT_EQ(em_is_legal_url("http://a.example/http://b/x.mp4", EM_SCHEME_HTTP), 0);
    EXPECT_EQ(em_is_legal_url("http://a", EM_SCHEME_HTTP), 0);
}

TEST(LinkTest, SmallHelpers)
{
    // A link with a leading slash replaces the whole path after the host. Without one it replaces
    // only what follows the last slash of the page's address.
    EXPECT_STREQ(em_joint_url("http://a.example/dir/page.html", "/x.mp4"), "http://a.example/x.mp4");
    EXPECT_STREQ(em_joint_url("http://a.example/dir/page.html", "x.mp4"), "http://a.example/dir/x.mp4");
    // A result that does not fit gives null and not a shortened address.
    EXPECT_EQ(em_joint_url("http://a.example/dir/page.html", std::string(1000, 'x').c_str()), nullptr);

    EXPECT_EQ(em_get_url_end_pos("http://a/b.mp4\" rest", EM_SCHEME_HTTP), 14);
    // The bracket at 16 is kept because an opening one came earlier, and the link ends at the
    // space at 17. Nothing counts pairs here: one opening bracket covers both closing ones.
    EXPECT_EQ(em_get_url_end_pos("http://a/(b).mp4) rest", EM_SCHEME_HTTP), 17);  // ")" after "(" belongs to it
    EXPECT_EQ(em_get_url_end_pos("http://a/b).mp4 rest", EM_SCHEME_HTTP), 10);
    // The "&" at 12 does not end the magnet link, but the one at 17, after the dn value, does.
    EXPECT_EQ(em_get_url_end_pos("magnet:?xt=a&dn=b&xl=1", EM_SCHEME_MAGNET), 17);
    // The end of the text is not reported as an end position. A caller that gets -1 has to take
    // the rest of the text itself.
    EXPECT_EQ(em_get_url_end_pos("http://a/b.mp4", EM_SCHEME_HTTP), -1);

    // Only the sign is meaningful. A plain text comparison would put ep10 before ep2, because '1'
    // sorts before '2'. Here the order follows the numbers.
    EXPECT_GT(em_filename_cmp("ep10.mp4", "ep2.mp4"), 0);
    EXPECT_LT(em_filename_cmp("ep2.mp4", "ep10.mp4"), 0);
    EXPECT_LT(em_filename_cmp("a", "b"), 0);
    EXPECT_EQ(em_filename_cmp("same", "same"), 0);

    // The dot is optional and case is ignored. Note that .dat counts as video, and that an
    // extension such as .iso falls into the group for everything else.
    const std::map<std::string, int32_t> types = {{".MKV", EM_FILE_VIDEO}, {".dat", EM_FILE_VIDEO},
                                                  {".ape", EM_FILE_AUDIO}, {".7z", EM_FILE_ARCHIVE},
                                                  {".pptx", EM_FILE_DOCUMENT}, {".apk", EM_FILE_PROGRAM},
                                                  {".iso", EM_FILE_OTHER}, {"mp4", EM_FILE_VIDEO}};
    for (const auto &t : types)
        EXPECT_EQ(em_get_file_type(t.first.c_str()), t.second) << t.first;

    // Accepts a name only if it can stand as one element of a path: not empty, not a dot entry,
    // and without either kind of slash.
    EXPECT_TRUE(em_is_plain_component("movie.mp4", 9));
    for (const char *bad : {"", ".", "..", "a/b", "a\\b"})
        EXPECT_FALSE(em_is_plain_component(bad, static_cast<uint32_t>(std::strlen(bad)))) << bad;
    // The length decides and not the first null, so a zero byte inside the name is seen and
    // refused. Otherwise the name checked and the name later used as a C string could differ.
    EXPECT_FALSE(em_is_plain_component("a\0b", 3));

    // The strings are kept by the module, not by the test, so they have to be freed here or they
    // would still be set for whatever runs next.
    em_set_detect_string({{"a", "b"}, {"c"}});
    EXPECT_EQ(em_get_detect_string().size(), 2u);
    em_free_detect_string();
    EXPECT_TRUE(em_get_detect_string().empty());
}

// ---- Page sniffing ------------------------------------------------------------------------

std::vector<EM_DOWNLOADABLE_URL> sniff(const TempDir &dir, const std::string &page, const std::string &url,
                                       int32_t *rc_out = nullptr)
{
    // The function reads a saved page, so the text goes through a file. The address is passed
    // separately, because relative links need it.
    dir.write("page.html", page);
    uint32_t count = 0;
    EM_DOWNLOADABLE_URL *array = nullptr;
    const int32_t rc = em_get_downloadable_url_from_webpage(dir.file("page.html").c_str(), url.c_str(), &count, &array);
    if (rc_out != nullptr)
        *rc_out = rc;
    // The records are copied before the array is released, so callers keep nothing that must be
    // freed. When the function fails with no records the count is 0 and the vector is empty.
    std::vector<EM_DOWNLOADABLE_URL> out(array, array + count);
    em_free_downloadable_urls(array);
    return out;
}

// The order is that of the service's list: first by kind of file, then within a kind by name,
// descending. ep10 comes before ep3 and ep2 because it is longer, and 3 comes before 2.
TEST(PageSniffTest, LinksAreFoundAndOrderedByGroupThenLargestName)
{
    TempDir dir;
    // Mixes what real pages contain: double and single quotes, absolute and relative links, and
    // addresses in plain text. ep2.mp4 appears both as a link and as text and must be listed once.
    const std::string page =
        "<html><body>"
        "<a href=\"http://s.example/ep2.mp4\">2</a> <a href=\"http://s.example/ep10.mp4\">10</a>"
        "<a href='ep3.mp4'>rel</a> <a href=\"/music/song.mp3\">s</a>"
        "<a href=\"http://s.example/page.html\">page</a>"
        "<a href=\"http://s.example/tool.exe\">exe</a> <a href=\"http://s.example/doc.pdf\">doc</a>"
        "<a href=\"http://s.example/pack.zip\">zip</a> <a href=\"http://s.example/seed.torrent\">t</a>"
        "see http://s.example/ep2.mp4 again; "
        "magnet:?xt=urn:btih:" + kHex40 + "&dn=film.mkv&xl=99 end"
        "</body></html>";
    const std::vector<EM_DOWNLOADABLE_URL> found = sniff(dir, page, "http://s.example/dir/index.html");
    std::vector<std::string> names;
    for (const auto &rec : found)
        names.push_back(rec.file_name);
    // Video (largest name first: longer, then by number), audio, magnet,
    // torrent, document, archive, program; the HTML page and the repeated
    // link are not there.
    const std::vector<std::string> want = {"ep10.mp4", "ep3.mp4", "ep2.mp4", "song.mp3", "film.mkv",
                                           "seed.torrent", "doc.pdf", "pack.zip", "tool.exe"};
    EXPECT_EQ(names, want);
    // The records are looked up by name and not by position, so these checks still say something
    // useful when the order above is wrong.
    for (const auto &rec : found) {
        if (std::string(rec.file_name) == "ep3.mp4") {
            // The relative link is joined to the folder of the page's address, /dir/, and not to
            // the root of the site.
            EXPECT_STREQ(rec.url, "http://s.example/dir/ep3.mp4");
        }
        if (std::string(rec.file_name) == "film.mkv") {
            EXPECT_EQ(rec.url_type, EM_URL_MAGNET);
            // The size comes from the xl field of the magnet link. The page itself gives no sizes
            // for the other links.
            EXPECT_EQ(rec.file_size, 99u);
        }
        if (std::string(rec.file_name) == "seed.torrent") {
            EXPECT_EQ(rec.url_type, EM_URL_HTTP_TORRENT);
        }
    }
}

TEST(PageSniffTest, PagesThatAreEmptyPackedOrNotMarkup)
{
    TempDir dir;
    int32_t rc = 0;
    // An empty file is an error of its own, reported before anything looks for markup.
    EXPECT_TRUE(sniff(dir, "", "http://s.example/", &rc).empty());
    EXPECT_EQ(rc, EGM_ERR_SIZE_UNKNOWN);
    // Text without any markup is refused, which keeps a file that is not a page from being
    // searched.
    EXPECT_TRUE(sniff(dir, "plain text, no markup", "http://s.example/", &rc).empty());
    EXPECT_EQ(rc, EGM_ERR_NO_EIGENVALUE);
    // A proper page without links is a success with an empty list. Callers must tell this apart
    // from the two errors above by the code, not by the count.
    EXPECT_TRUE(sniff(dir, "<html>nothing here</html>", "http://s.example/", &rc).empty());
    EXPECT_EQ(rc, 0);
    // A gzip page is unpacked once.
    const std::string html = "<a href=\"http://s.example/clip.flv\">x</a>";
    // Gzip adds a header and a trailer, so a page this short may come out longer than it went in.
    // The 64 extra bytes leave room for that.
    std::vector<char> gz(html.size() + 64);
    uint32_t gz_len = 0;
    ASSERT_EQ(mw_gz_encode_buffer(html.data(), static_cast<uint32_t>(html.size()), gz.data(),
                                  static_cast<uint32_t>(gz.size()), &gz_len),
              0);
    // The string is built with the packed length because the data may contain zero bytes. The file
    // is still called page.html, so the packing must be recognised from the content.
    const auto found = sniff(dir, std::string(gz.data(), gz_len), "http://s.example/", &rc);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_STREQ(found[0].file_name, "clip.flv");
}

TEST(PageSniffTest, NamesTheServiceSitesGiveTheirLinks)
{
    TempDir dir;
    // The collection site names a link in a value attribute by the nearest
    // name attribute, with the definition label of the tag's id.
    const std::string filler(600, ' ');
    // The first link has its title in a name attribute and its definition in the id. The second
    // has its title as the second argument of the script call. The titles in the page carry no
    // extension.
    const std::string page = "<html>" + filler +
                             "<input id=\"sel_720p\" name=\"Good%20Show\" value=\"http://c.example/v/abc.mp4\">"
                             "<a onclick=\"go('http://c.example/v/def.mp4', 'Other Show')\">x</a></html>";
    // The host of the page's address selects these naming rules. The links themselves point to
    // another host.
    const auto found = sniff(dir, page, "http://collection.lumo.example/page");
    std::vector<std::string> names;
    for (const auto &rec : found)
        names.push_back(rec.file_name);
    // "Good%20Show" is unescaped, 720p is taken from sel_720p, and .mp4 comes from the link, which
    // together give "Good Show720p.mp4". The second link has no definition, so only the extension
    // is added.
    EXPECT_EQ(names, (std::vector<std::string>{"Good Show720p.mp4", "Other Show.mp4"}));
    // The installer of the service's downloader is skipped.
    EXPECT_TRUE(sniff(dir, "<a href=\"http://collection.lumo.example/download/setup.exe\">x</a>",
                      "http://collection.lumo.example/page")
                    .empty());
}

// ---- Torrents -------------------------------------------------------------------------------

// A small bencoder for the test's torrents.
struct B {
    // The finished bencode text of a value. As each value is complete in itself, larger ones are
    // made by joining texts.
    std::string s;
    // i(5) gives "i5e". The argument is unsigned, so the test with a negative number has to write
    // its torrent by hand.
    static B i(uint64_t v) { return {"i" + std::to_string(v) + "e"}; }
    // str("abc") gives "3:abc". The length counts bytes, so names in any encoding and strings with
    // zero bytes can be written.
    static B str(const std::string &v) { return {std::to_string(v.size()) + ":" + v}; }
    static B list(const std::vector<B> &items)
    {
        B b{"l"};
        for (const B &x : items)
            b.s += x.s;
        b.s += "e";
        return b;
    }
    // Keys in the order given (a torrent writer sorts them; the tests need
    // other orders too).
    static B dict(const std::vector<std::pair<std::string, B>> &items)
    {
        // A key is written as a string directly before its value, so {"length", i(5)} becomes
        // d6:lengthi5ee. Duplicate keys are not checked.
        B b{"d"};
        for (const auto &kv : items)
            b.s += str(kv.first).s + kv.second.s;
        b.s += "e";
        return b;
    }
};

// One entry of a "files" list. The last path element is the file's name and those before it are
// folders: 20 and {"sub", "b.txt"} give d6:lengthi20e4:pathl3:sub5:b.txtee.
B file_entry(uint64_t length, const std::vector<std::string> &path)
{
    std::vector<B> parts;
    for (const std::string &p : path)
        parts.push_back(B::str(p));
    return B::dict({{"length", B::i(length)}, {"path", B::list(parts)}});
}

// Hashes the bytes with an implementation independent of the parser's, so a mistake in the
// parser's SHA-1 cannot confirm itself. The digits are upper case to match hex(). If Python cannot
// be run the result is empty, and the comparison fails instead of passing unnoticed.
std::string python_sha1(const TempDir &dir, const std::string &bytes)
{
    dir.write("info.bin", bytes);
    const std::string cmd = "/usr/bin/python3 -c \"import hashlib,sys; "
                            "print(hashlib.sha1(open(sys.argv[1],'rb').read()).hexdigest().upper())\" " +
                            dir.file("info.bin");
    FILE *p = popen(cmd.c_str(), "r");
    // Holds the 40 digits, the newline and the null.
    char out[64] = {};
    if (p != nullptr) {
        if (std::fgets(out, sizeof out, p) == nullptr)
            out[0] = '\0';
        pclose(p);
    }
    std::string s = out;
    // print ends its line with a newline, which would make the comparison fail.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// Owns the parsed torrent. The destructor releases it even when an ASSERT leaves the test early.
// It must not be copied, because both copies would release the same pointer, so helpers take it by
// address.
struct Seed {
    int32_t rc = -1;
    EM_TORRENT_SEED_INFO *info = nullptr;
    ~Seed() { em_tp_release_seed_info(info); }
};

// Hand it a fresh Seed for each torrent: the destructor releases only the pointer stored last. The
// file name is the same each time, so a later torrent overwrites the earlier one.
void parse_torrent(const TempDir &dir, const std::string &torrent, int32_t mode, Seed *seed)
{
    dir.write("t.torrent", torrent);
    seed->rc = em_tp_get_seed_info(dir.file("t.torrent").c_str(), mode, &seed->info);
}

TEST(TorrentTest, SingleAndMultiFileTorrents)
{
    TempDir dir;
    // Each torrent test calls this itself, since GoogleTest can run any one of them alone.
    em_init_tp_module();
    // Kept apart from the outer dictionary because the info hash covers exactly these bytes, from
    // the opening d to the closing e.
    const B single_info = B::dict({{"length", B::i(12345)}, {"name", B::str("one.bin")},
                                   {"piece length", B::i(16384)}, {"pieces", B::str(std::string(40, 'p'))}});
    Seed one;
    // "announce" stands before "info" here and must not enter the hash. The second torrent below
    // tests the same with a key after it.
    parse_torrent(dir, B::dict({{"announce", B::str("http://t.example/a")}, {"info", single_info}}).s, EM_TP_MODE_UTF8, &one);
    ASSERT_EQ(one.rc, 0);
    ASSERT_EQ(one.info->file_num, 1u);
    EXPECT_STREQ(one.info->title_name, "one.bin");
    EXPECT_EQ(one.info->file_total_size, 12345u);
    const EM_TORRENT_FILE_INFO &f0 = one.info->file_info_array[0];
    EXPECT_EQ(f0.file_index, 0u);
    EXPECT_STREQ(f0.file_name, "one.bin");
    // A single file lies directly in the download folder, so it has no path of its own.
    EXPECT_EQ(f0.file_path_len, 0u);
    EXPECT_EQ(f0.file_offset, 0u);
    EXPECT_EQ(hex(one.info->info_hash, 20), python_sha1(dir, single_info.s));

    // Files of 10, 20 and 30 bytes; keys after "info" change nothing of the hash.
    const B multi_info = B::dict({{"files", B::list({file_entry(10, {"a.txt"}), file_entry(20, {"sub", "b.txt"}),
                                                     file_entry(30, {"sub", "deep", "c.txt"})})},
                                  {"name", B::str("pack")},
                                  {"piece length", B::i(16384)},
                                  {"pieces", B::str(std::string(20, 'q'))}});
    Seed multi;
    parse_torrent(dir, B::dict({{"info", multi_info}, {"zzz", B::str("after")}}).s, EM_TP_MODE_UTF8, &multi);
    ASSERT_EQ(multi.rc, 0);
    ASSERT_EQ(multi.info->file_num, 3u);
    EXPECT_EQ(multi.info->file_total_size, 60u);
    // A path begins with the torrent's name and ends with a slash. An offset is the sum of the
    // sizes before it, counting the files as one run of bytes: 0, then 10, then 10 + 20 = 30.
    const struct {
        const char *name;
        const char *path;
        uint64_t offset;
    } want[] = {{"a.txt", "pack/", 0}, {"b.txt", "pack/sub/", 10}, {"c.txt", "pack/sub/deep/", 30}};
    for (uint32_t i = 0; i < 3; ++i) {
        const EM_TORRENT_FILE_INFO &f = multi.info->file_info_array[i];
        EXPECT_EQ(f.file_index, i);
        EXPECT_STREQ(f.file_name, want[i].name);
        EXPECT_STREQ(f.file_path, want[i].path);
        EXPECT_EQ(f.file_offset, want[i].offset);
    }
    EXPECT_EQ(hex(multi.info->info_hash, 20), python_sha1(dir, multi_info.s));

    // An "info" with a length of its own is a single file even when it also
    // lists files: the listed ones are dropped whole (the leak check sees
    // any that is not).
    Seed both;
    parse_torrent(dir,
          B::dict({{"info", B::dict({{"files", B::list({file_entry(10, {"a.txt"}), file_entry(20, {"d", "b.txt"})})},
                                     {"length", B::i(7)},
                                     {"name", B::str("solo")}})}})
              .s,
          EM_TP_MODE_UTF8, &both);
    ASSERT_EQ(both.rc, 0);
    ASSERT_EQ(both.info->file_num, 1u);
    EXPECT_STREQ(both.info->file_info_array[0].file_name, "solo");
    EXPECT_EQ(both.info->file_info_array[0].file_path_len, 0u);
    // The total is the length of its own, 7. It is neither the 30 bytes of the listed files nor
    // the sum of both.
    EXPECT_EQ(both.info->file_total_size, 7u);
}

// An "info" with both a "files" list and a "length" is a single-file
// torrent, whichever comes first; the entries the list had filled are
// freed (the sanitizer's leak check sees any that is not).
TEST(TorrentTest, ALengthBesideAFilesListMakesTheSingleFile)
{
    TempDir dir;
    em_init_tp_module();
    const B files = B::list({file_entry(10, {"a.txt"}), file_entry(20, {"sub", "b.txt"})});
    // The same keys in both orders. Vectors of pairs are used because a map would sort the keys
    // and make the two cases equal.
    const std::vector<std::vector<std::pair<std::string, B>>> infos = {
        {{"files", files}, {"length", B::i(555)}, {"name", B::str("both")}},
        {{"length", B::i(555)}, {"files", files}, {"name", B::str("both")}},
    };
    // The Seed is made inside the loop, so each result is released before the next torrent is
    // parsed.
    for (const auto &info : infos) {
        Seed seed;
        parse_torrent(dir, B::dict({{"info", B::dict(info)}}).s, EM_TP_MODE_UTF8, &seed);
        ASSERT_EQ(seed.rc, 0);
        ASSERT_EQ(seed.info->file_num, 1u);
        // 555 and not 585: what the listed files had added to the total must be taken back when
        // they come first, and must not be added when they come second.
        EXPECT_EQ(seed.info->file_total_size, 555u);
        const EM_TORRENT_FILE_INFO &f = seed.info->file_info_array[0];
        EXPECT_EQ(f.file_index, 0u);
        EXPECT_STREQ(f.file_name, "both");
        EXPECT_EQ(f.file_path_len, 0u);
        EXPECT_EQ(f.file_offset, 0u);
        EXPECT_EQ(f.file_size, 555u);
    }
}

TEST(TorrentTest, NamesInTheEncodingAskedFor)
{
    TempDir dir;
    em_init_tp_module();
    const std::string gbk = "\xD6\xD0\xCE\xC4";       // the same two characters in GBK
    const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87";  // and in UTF-8
    // Builds a single torrent with an optional "encoding" key before "info". A null encoding
    // leaves the key out, which is different from an empty one.
    auto torrent = [](const std::vector<std::pair<std::string, B>> &info, const char *encoding) {
        std::vector<std::pair<std::string, B>> top;
        if (encoding != nullptr)
            top.emplace_back("encoding", B::str(encoding));
        top.emplace_back("info", B::dict(info));
        return B::dict(top).s;
    };
    const B len = B::i(100);
    // With a name.utf-8 the conversion starts from it: the fourth case gives the GBK characters
    // although the plain name is "x". A torrent without an encoding key is reported as GBK, even
    // when its names are plain letters. The own mode returns the stored bytes unchanged. The mode
    // for UTF-8 only refuses a torrent without name.utf-8 and does not convert, and 6 is not a
    // mode.
    const struct {
        std::string torrent;
        int32_t mode;
        int32_t rc;
        std::string title;
        uint32_t encoding;
    } cases[] = {
        {torrent({{"length", len}, {"name", B::str("x.bin")}, {"name.utf-8", B::str(utf8)}}, nullptr), EM_TP_MODE_UTF8,
         0, utf8, EM_TP_ENCODING_GBK},
        {torrent({{"length", len}, {"name", B::str(gbk)}}, "GBK"), EM_TP_MODE_UTF8, 0, utf8, EM_TP_ENCODING_GBK},
        {torrent({{"length", len}, {"name", B::str(gbk)}}, nullptr), EM_TP_MODE_OWN, 0, gbk, EM_TP_ENCODING_GBK},
        {torrent({{"length", len}, {"name", B::str("x")}, {"name.utf-8", B::str(utf8)}}, "UTF-8"), EM_TP_MODE_GBK, 0,
         gbk, EM_TP_ENCODING_UTF8},
        {torrent({{"length", len}, {"name", B::str(gbk)}}, nullptr), EM_TP_MODE_UTF8_ONLY, EM_TP_ERR_NO_UTF8_NAME, "",
         0},
        {torrent({{"length", len}, {"name", B::str("x")}}, nullptr), 6, EM_TP_ERR_BAD_MODE, "", 0},
        {torrent({{"length", len}, {"name", B::str(gbk)}}, "GBK"), EM_TP_MODE_BIG5, EM_TP_ERR_GBK_TO_BIG5, "", 0},
    };
    for (const auto &c : cases) {
        Seed seed;
        parse_torrent(dir, c.torrent, c.mode, &seed);
        // Fatal, because the checks below read through the info pointer.
        ASSERT_EQ(seed.rc, c.rc) << c.torrent;
        // A refused torrent has no info to look at, so the title and encoding in those rows are
        // only placeholders.
        if (c.rc != 0)
            continue;
        EXPECT_EQ(std::string(seed.info->title_name), c.title);
        EXPECT_EQ(seed.info->encoding, c.encoding);
    }
    // Mode 5 is the default mode, set by the interface's setter.
    EXPECT_EQ(em_tp_set_default_switch_mode(6), EM_TP_ERR_BAD_MODE);
    // The default is kept by the module and not by a parsed torrent, so it stays set after this
    // test.
    ASSERT_EQ(em_tp_set_default_switch_mode(EM_TP_MODE_UTF8), 0);
    Seed seed;
    // The GBK name comes out as UTF-8, so the default set above was followed and the stored bytes
    // were not just passed on.
    parse_torrent(dir, torrent({{"length", len}, {"name", B::str(gbk)}}, nullptr), EM_TP_MODE_DEFAULT, &seed);
    ASSERT_EQ(seed.rc, 0);
    EXPECT_EQ(std::string(seed.info->title_name), utf8);
}

TEST(TorrentTest, MalformedAndHostileTorrentsAreRefused)
{
    TempDir dir;
    em_init_tp_module();
    // Takes the name as an encoded value, so only the name varies and the rest of the torrent is
    // well formed.
    auto single = [](const B &name) {
        return B::dict({{"info", B::dict({{"length", B::i(5)}, {"name", name}})}}).s;
    };
    // A torrent with one listed file of 5 bytes, whose path elements are the part under test.
    auto multi = [](const std::vector<std::string> &path) {
        return B::dict({{"info", B::dict({{"files", B::list({file_entry(5, path)})}, {"name", B::str("t")}})}}).s;
    };
    std::string deep;
    for (int i = 0; i < 70; ++i)
        deep += "l";
    // The cut torrent ends after 20 bytes, inside the length prefix of the "name" key. The
    // announced length 4294967290 is 6 below 2 to the 32nd, so adding a position to it in 32 bits
    // would wrap round to a small number. Names and path elements end up in file paths, so "..", a
    // slash or an empty element must be refused and not cleaned up.
    const struct {
        const char *what;
        std::string torrent;
        int32_t rc;
    } cases[] = {
        {"top level is a list", "l4:infoe", EM_TP_ERR_MALFORMED},
        {"no info", B::dict({{"x", B::i(1)}}).s, EM_TP_ERR_MALFORMED},
        {"cut short", single(B::str("name.bin")).substr(0, 20), EM_TP_ERR_MALFORMED},
        {"a string longer than the file", "d4:info4294967290:abce", EM_TP_ERR_MALFORMED},
        {"nested too deep", "d4:info" + deep, EM_TP_ERR_MALFORMED},
        {"a title of 504 bytes", single(B::str(std::string(504, 't'))), EM_TP_ERR_BUFFER_TOO_SHORT},
        {"a title of ..", single(B::str("..")), EM_TP_ERR_MALFORMED},
        {"a title with a slash", single(B::str("a/b")), EM_TP_ERR_MALFORMED},
        {"a path element ..", multi({"..", "x"}), EM_TP_ERR_MALFORMED},
        {"a path element with a slash", multi({"a/b"}), EM_TP_ERR_MALFORMED},
        {"an empty path element", multi({""}), EM_TP_ERR_MALFORMED},
        {"a file without path", B::dict({{"info", B::dict({{"files", B::list({B::dict({{"length", B::i(1)}})})},
                                                           {"name", B::str("t")}})}}).s,
         EM_TP_ERR_MALFORMED},
        {"not bencode at all", "hello", EM_TP_ERR_MALFORMED},
        {"a negative number", "d4:infod6:lengthi-5e4:name1:xee", EM_TP_ERR_MALFORMED},
    };
    for (const auto &c : cases) {
        Seed seed;
        parse_torrent(dir, c.torrent, EM_TP_MODE_UTF8, &seed);
        EXPECT_EQ(seed.rc, c.rc) << c.what;
        // A refusal hands out no partly filled result, so callers have nothing to release after an
        // error.
        EXPECT_EQ(seed.info, nullptr) << c.what;
    }
    Seed ok;
    // 503 bytes is the longest title accepted here. Together with the refused 504 above it fixes
    // the limit from both sides.
    parse_torrent(dir, single(B::str(std::string(503, 't'))), EM_TP_MODE_UTF8, &ok);
    EXPECT_EQ(ok.rc, 0);
    EM_TORRENT_SEED_INFO *none = nullptr;
    EXPECT_EQ(em_tp_get_seed_info(dir.file("missing.torrent").c_str(), 2, &none), EM_TP_ERR_NO_FILE);
    dir.write("empty.torrent", "");
    // A file that exists but is empty counts as malformed, which is kept apart from a file that is
    // not there.
    EXPECT_EQ(em_tp_get_seed_info(dir.file("empty.torrent").c_str(), 2, &none), EM_TP_ERR_MALFORMED);
}

TEST(TorrentTest, ALargeTorrentIsReadThroughTheSmallBuffer)
{
    TempDir dir;
    em_init_tp_module();
    std::vector<B> files;
    // The sizes, folders and names differ from file to file, so an entry that is lost or read
    // twice shifts the ones after it. The last file has 2999 % 7 = 3 and therefore lies in d3.
    for (int i = 0; i < 3000; ++i)
        files.push_back(file_entry(1000 + i, {"d" + std::to_string(i % 7), "file" + std::to_string(i) + ".bin"}));
    // The pieces string alone has 200000 bytes. It is not part of the result, but its bytes still
    // belong to the info hash.
    const B info = B::dict({{"files", B::list(files)}, {"name", B::str("big")},
                            {"pieces", B::str(std::string(200000, 'h'))}});
    Seed seed;
    parse_torrent(dir, B::dict({{"info", info}}).s, EM_TP_MODE_UTF8, &seed);
    ASSERT_EQ(seed.rc, 0);
    ASSERT_EQ(seed.info->file_num, 3000u);
    EXPECT_STREQ(seed.info->file_info_array[2999].file_name, "file2999.bin");
    EXPECT_STREQ(seed.info->file_info_array[2999].file_path, "big/d3/");
    // The hash is right only if each byte of "info" went into it exactly once, including those on
    // either side of a refill of the buffer.
    EXPECT_EQ(hex(seed.info->info_hash, 20), python_sha1(dir, info.s));
}

// ---- Task records ---------------------------------------------------------------------------------

TEST(TaskRecordTest, FixedRecordAndSubFileBytes)
{
    // Neighbouring fields get different byte values, so a swapped field or a wrong byte order is
    // visible in the hex text.
    TASK_INFO i;
    i.task_id = 0x01020304;
    i.flags = 0x2A31;  // URL (1 = BT here), state 3, settled name, tcid, user data
    i.path_len = 5;
    i.name_len = 6;
    i.url_len = 0x0708;
    i.ref_len = 0x090A;
    i.user_data_len = 0x0B0C0D0E;
    // A plain run of bytes, A0 to B3, which must keep its order while the numbers around it are
    // turned round.
    for (uint8_t k = 0; k < 20; ++k)
        i.eigenvalue[k] = static_cast<uint8_t>(0xA0 + k);
    i.file_size = 0x1112131415161718ull;
    i.downloaded_size = 0x2122232425262728ull;
    i.start_time = 0x31323334;
    i.finish_time = 0x41424344;
    i.failure_code = 0x51525354;
    i.bt_file_count = 0x61626364;
    i.name_eigenvalue = 0x71727374;
    uint8_t bytes[TASK_INFO_SIZE];
    encode_task_info(i, bytes);
    // Numbers are little-endian, so the task id 0x01020304 reads 04030201. The path and name
    // lengths take one byte each (05 06) and the URL length takes two (0807). There is no padding
    // between fields: the record has 72 bytes. Records in this form are stored, so a change here
    // makes existing ones unreadable.
    EXPECT_EQ(hex(bytes, TASK_INFO_SIZE),
              "04030201312A050608070A090E0D0C0B"
              "A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3"
              "1817161514131211"
              "2827262524232221"
              "34333231444342415453525164636261"
              "74737271");
    TASK_INFO back;
    decode_task_info(bytes, &back);
    uint8_t again[TASK_INFO_SIZE];
    // Decoding is checked by encoding the result again: a field that is not read back would change
    // the bytes.
    encode_task_info(back, again);
    EXPECT_EQ(std::memcmp(bytes, again, TASK_INFO_SIZE), 0);
    // Both values come from the flags 0x2A31: the lowest hex digit 1 is the type and the next one,
    // 3, is the state.
    EXPECT_EQ(back.type(), 1u);
    EXPECT_EQ(back.state(), 3u);
    // The deleted mark lies over the state and does not replace it. state() then answers 5, while
    // stored_state() still gives the 3 it had before.
    back.flags |= TF_DELETED;
    EXPECT_EQ(back.state(), 5u);
    EXPECT_EQ(back.stored_state(), 3u);

    BT_SUB_FILE sub;
    sub.file_index = 0x0102;
    sub.state = BT_FILE_FAILED;
    sub.file_size = 0x1112131415161718ull;
    sub.downloaded_size = 0x0000000000000100ull;
    sub.failure_code = 0x31323334;
    uint8_t sb[BT_SUB_FILE_SIZE];
    encode_bt_sub_file(sub, sb);
    // Two bytes of index, one of state (03) and one zero byte, then the two sizes of 8 bytes and
    // the failure code of 4, which makes 24 bytes. The downloaded size 0x100 reads
    // 0001000000000000.
    EXPECT_EQ(hex(sb, sizeof sb), "020103001817161514131211000100000000000034333231");
}

TEST(TaskRecordTest, UserDataBlob)
{
    const std::vector<uint8_t> blob = user_data_make("abc", 3);
    // The fixed start 0000FFFF0000 is followed by the number of items, 0100 for one. Then comes
    // the item: its type 0000, its length 0300 for three, and the bytes of "abc".
    EXPECT_EQ(hex(blob.data(), blob.size()), "0000FFFF00000100000003006162" "63");
    EXPECT_TRUE(user_data_is_valid(blob));
    // Each row breaks one rule. The 12-byte blob has a proper head and one item with no data, so a
    // valid blob needs at least one byte more than the two heads. The last row has data but an
    // item count of 0.
    const struct {
        const char *what;
        std::vector<uint8_t> bytes;
    } invalid[] = {
        {"12 bytes", {0, 0, 0xFF, 0xFF, 0, 0, 1, 0, 0, 0, 0, 0}},
        {"a wrong head", {1, 0, 0xFF, 0xFF, 0, 0, 1, 0, 0, 0, 1, 0, 7}},
        {"no items", {0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 1, 0, 7}},
    };
    for (const auto &c : invalid) {
        EXPECT_FALSE(user_data_is_valid(c.bytes)) << c.what;
        const uint8_t *item = nullptr;
        uint32_t len = 0;
        // The search checks the blob itself, so callers get an error and not a missing item when
        // they skip the validity check.
        EXPECT_EQ(user_data_find(c.bytes, UD_CALLER, &item, &len), EGM_ERR_USER_DATA_INVALID) << c.what;
    }
    // Item 4 is set in place; a second set replaces it.
    std::vector<uint8_t> b = blob;
    // Three 32-bit numbers, 12 bytes in all. The -1 is stored as FFFFFFFF.
    const std::vector<uint8_t> mode = vod_mode_item(1, 0x11223344, -1);
    user_data_set(&b, UD_VOD_MODE, mode.data(), 12);
    user_data_set(&b, UD_VOD_MODE, mode.data(), 12);
    // The item count is 2 and not 3 after two calls, and the caller's item in front is unchanged.
    // The new item follows with its type 0400 and its length 0C00.
    EXPECT_EQ(hex(b.data(), b.size()), "0000FFFF0000020000000300616263" "04000C00" "01000000" "44332211" "FFFFFFFF");
    // An item announcing more bytes than the blob has is not read.
    std::vector<uint8_t> cut = b;
    // The last item still announces 12 bytes but only 11 are left.
    cut.resize(cut.size() - 1);
    const uint8_t *item = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(user_data_find(cut, UD_VOD_MODE, &item, &len), EGM_ERR_USER_DATA_INVALID);
    // The damage at the end does not hide the items before it: the caller's three bytes are still
    // found.
    EXPECT_EQ(user_data_find(cut, UD_CALLER, &item, &len), 0);
    EXPECT_EQ(len, 3u);

    // The caller's item 0 is a cookie only when it reads as one.
    const struct {
        // A string and not a C text, because two of the cases contain zero bytes that must reach
        // the blob.
        std::string data;
        std::string cookie;
    } cookies[] = {{"Cookie: a=b", "Cookie: a=b"},
                   {std::string("Cookie: a=b\0junk", 16), "Cookie: a=b"},
                   {"a=b", ""},
                   {"Cookie: a\nb", ""},
                   {std::string(4120, '\0'), ""}};
    // The data must begin with "Cookie:" and have no line break, which would otherwise start a new
    // header line in a request. A zero byte ends the cookie, so "junk" is dropped. Data that does
    // not qualify gives an empty text and no error.
    for (const auto &c : cookies)
        EXPECT_EQ(user_data_cookie(user_data_make(c.data.data(), static_cast<uint32_t>(c.data.size()))), c.cookie);
}

TEST(TaskRecordTest, ServerResourceItem)
{
    EG_TASK_RESOURCE r{};
    r.kind = 0;
    // Deliberately different from the index passed to resource_item_make below. The argument wins:
    // the item stores FFFFFFFF, and -1 is read back.
    r.file_index = 7;
    r.server.word = 0x55;
    r.server.url = "http://m.example/f";
    r.server.url_len = 18;
    r.server.ref_url = "http://r";
    r.server.ref_len = 8;
    // Given without the header name. The item stores "Cookie:" in front of it, so its 5 characters
    // become 12.
    r.server.cookie = "sid=1";
    r.server.cookie_len = 5;
    const std::vector<uint8_t> item = resource_item_make(r, -1);
    ASSERT_EQ(item.size(), 40u + 18 + 8 + 12);
    // The head is ten little-endian 32-bit words: kind 0, index -1, the word 0x55, then the
    // lengths 0x12 = 18, 8 and 0x0C = 12 with zero words between them. The three texts follow
    // without separators, so only these lengths tell where each one ends.
    EXPECT_EQ(hex(item.data(), 40),
              "00000000" "FFFFFFFF" "55000000" "00000000" "12000000" "00000000" "08000000" "00000000" "0C000000"
              "00000000");
    EXPECT_EQ(std::string(item.begin() + 40, item.end()), "http://m.example/fhttp://rCookie:sid=1");
    EG_TASK_RESOURCE back{};
    // The texts read back are not null-terminated, which is why the checks below build strings
    // from pointer and length.
    ASSERT_TRUE(resource_item_read(item, &back));
    EXPECT_EQ(back.file_index, -1);
    EXPECT_EQ(std::string(back.server.url, back.server.url_len), "http://m.example/f");
    EXPECT_EQ(std::string(back.server.cookie, back.server.cookie_len), "Cookie:sid=1");
    // The engine's copy: each text ends where its length says.
    ENGINE_RESOURCE engine;
    // The plain string comparisons below are possible only with this copy. On the result of
    // resource_item_read they would run on into the next text.
    ASSERT_TRUE(resource_item_read_for_engine(item, &engine));
    EXPECT_STREQ(engine.resource.server.url, "http://m.example/f");
    EXPECT_STREQ(engine.resource.server.ref_url, "http://r");
    EXPECT_STREQ(engine.resource.server.cookie, "Cookie:sid=1");
    EXPECT_EQ(engine.resource.server.url_len, 18u);
    // A shallow copy that shares the text pointers, so shortening a length changes what the item
    // contains without touching r.
    EG_TASK_RESOURCE other = r;
    other.server.ref_len = 0;
    EXPECT_TRUE(resource_item_equal(item, resource_item_make(other, -1)));  // same kind, index and URL
    other.server.url_len = 17;
    // With 17 characters the URL loses its last letter, and the item counts as another resource.
    // This rule decides what is a duplicate.
    EXPECT_FALSE(resource_item_equal(item, resource_item_make(other, -1)));
    std::vector<uint8_t> lying = item;
    // Byte 16 is the low byte of the URL length. It goes from 18 to 240, while only 78 - 40 = 38
    // bytes of text follow the head, so the item must be refused before a pointer into it is
    // handed out.
    lying[16] = 0xF0;  // a URL length beyond the item
    EXPECT_FALSE(resource_item_read(lying, &back));
}

}  // namespace
