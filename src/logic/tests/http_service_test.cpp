// The Wi-Fi transfer web server in this process: its rules as functions,
// the four calls, and every reply byte for byte against a server started
// here on a test clock.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "framework/CVLogic/CVLogicKits.h"
#include "logic/http_service/http_server.h"
#include "platform/foundation/environment.h"
#include "logic/tests/http_service_test_support.h"

using namespace http_test;
namespace hs = http_service;

namespace {

// Sun, 06 Nov 1994 08:49:37 GMT
constexpr time_t kNow = 784111777;
// The text the server has to print for kNow. common() puts it into the Date header of the expected
// replies, so the two constants have to change together.
const char kNowText[] = "Sun, 06 Nov 1994 08:49:37 GMT";
// Thu, 01 Jan 2009 00:00:00 GMT, the files' modification time
constexpr time_t kFileTime = 1230768000;
// kFileTime as a Last-Modified header shows it. ok_head() writes it into the expected replies, so
// a file checked that way must have gone through set_mtime() first.
const char kFileTimeText[] = "Thu, 01 Jan 2009 00:00:00 GMT";

// Has to run after the file is written, since a write gives the file a new modification time and
// the expected Last-Modified header would no longer match.
void set_mtime(const std::string &path)
{
    // utimes() takes the access time first and the modification time second; both get the same
    // value.
    timeval times[2] = {{kFileTime, 0}, {kFileTime, 0}};
    utimes(path.c_str(), times);
}

// ---- rules as functions ----

TEST(HttpServiceRules, UnescapeDecodesEitherCaseAndStopsAtQueryOrFragment)
{
    struct Case {
        std::string in;
        bool ok;
        std::string out;
    };
    // Decoding ends at a bare "?" or "#", so the unfinished escape in "/x?y=%4" is never looked at
    // and the call succeeds, while the same "%4" inside the path fails. "%00" is refused because a
    // zero byte would end the C string early.
    const Case cases[] = {
        {"/a%20b", true, "/a b"},
        {"/%e4%B8%ad", true, "/\xe4\xb8\xad"},
        {"/x?y=%4", true, "/x"},
        {"/x#frag%", true, "/x"},
        {"/%3Fq", true, "/?q"},  // an escaped "?" is part of the path
        {"/x%4", false, ""},
        {"/x%", false, ""},
        {"/x%zz", false, ""},
        {"/x%00y", false, ""},
        {"", true, ""},
    };
    for (const Case &c : cases) {
        // The function decodes inside the buffer it is given, so it works on a copy. The string
        // object keeps its old size: "/a%20b" stays 6 long while the decoded text "/a b" has 4
        // characters, which is why the comparison goes through c_str().
        std::string buf = c.in;
        const bool ok = hs::unescape_uri(buf.data());
        EXPECT_EQ(ok, c.ok) << c.in;
        // After a failure the buffer's content is left unchecked; callers can rely on it only when
        // the call returned true.
        if (c.ok) {
            EXPECT_EQ(std::string(buf.c_str()), c.out) << c.in;
        }
    }
}

TEST(HttpServiceRules, CleanPathNeverClimbsAboveTheRoot)
{
    // A ".." is dropped without taking the component before it along: "/a/../../x" becomes "/a/x",
    // not "/x". Only the exact components "." and ".." count, so "..b", "..." and ".hidden" stay.
    // A final "." or ".." leaves the slash before it, as in "/a/..", which gives "/a/".
    const std::pair<const char *, const char *> cases[] = {
        {"/a/../../x", "/a/x"}, {"//a///b", "/a/b"}, {"/./a/./b", "/a/b"}, {"/a/..", "/a/"},
        {"/..", "/"},           {"/a/.", "/a/"},     {"/a/..b", "/a/..b"}, {"/.hidden", "/.hidden"},
        {"/a/...", "/a/..."},   {"/../../../etc/passwd", "/etc/passwd"},   {"/a/b/", "/a/b/"},
    };
    for (const auto &c : cases) {
        // The path is shortened in place, so the result is read up to its zero byte and not by the
        // string's size.
        std::string buf = c.first;
        hs::clean_pathname(buf.data());
        EXPECT_EQ(std::string(buf.c_str()), c.second) << c.first;
    }
}

TEST(HttpServiceRules, ContentTypeByTheUrisLastDot)
{
    // The text after the last dot is compared as it stands. "JS" is not "js", and in "/x.js/y"
    // that text is "js/y", so both fall back to text/html, as do a name without a dot and one that
    // ends in a dot.
    const std::pair<const char *, const char *> cases[] = {
        {"/a.js", "application/x-javascript"},
        {"/a.swf", "application/x-shockwave-flash"},
        {"/style.css", "text/css"},
        {"/p.png", "image/png"},
        {"/p.gif", "image/gif"},
        {"/d.xml", "text/xml"},
        {"/index.html", "text/html"},
        {"/noext", "text/html"},
        {"/dot.", "text/html"},
        {"/a.JS", "text/html"},
        {"/x.js/y", "text/html"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(hs::content_type_of(c.first), c.second) << c.first;
}

TEST(HttpServiceRules, UrlAndHtmlEscaping)
{
    // No server is started in this test, so it makes this call itself ahead of the escape_uri()
    // calls.
    hs::build_needs_escape();
    // The blank, the byte E9 and ";" are escaped with upper-case digits, while the marks that
    // divide a URL (":", "/", "?", "=", "&") stay, so a whole address can be passed in one go.
    EXPECT_EQ(hs::escape_uri("http://h:1/a b/\xe9?x=1&y=$,;"), "http://h:1/a%20b/%E9?x=1&y=$,%3B");
    // A percent sign is escaped too, becoming "%25". Text that is already escaped would therefore
    // change again if it were passed a second time.
    EXPECT_EQ(hs::escape_uri("-_.!~*'()@+%"), "-_.!~*'()@+%25");
    // The single quote is left alone, so the result suits attributes in double quotes but not ones
    // in single quotes.
    EXPECT_EQ(hs::escape_html("<a href=\"x\">&</a>'"), "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;'");
}

TEST(HttpServiceRules, DatesInUtc)
{
    EXPECT_EQ(hs::rfc822_time(kNow), kNowText);
    // The result ends in a blank, which belongs to the format; whatever follows it in a line can
    // be appended directly.
    EXPECT_EQ(hs::clf_time(kNow), "[06/Nov/1994:08:49:37 +0000] ");
    EXPECT_EQ(hs::rfc822_time(0), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(HttpServiceRules, LogTextEscapesControlAndHighBytes)
{
    // CR and LF come out as visible text, so a request cannot break one log line into two. The
    // bytes are shown as a backslash, an x and two upper-case digits.
    EXPECT_EQ(hs::log_escape("GET /\x1b[31m\r\nX\x7f\xc3"), "GET /\\x1B[31m\\x0D\\x0AX\\x7F\\xC3");
}

TEST(HttpServiceRules, FreeSpaceInKibWithWholeDivisions)
{
    struct Case {
        uint64_t bsize, avail, kb;
    };
    // The order of division decides what is lost. For 512 and 2047 the avail figure is divided
    // first, 2047 / 1024 = 1, giving 512, though the full product would give 1023. For 1536 and 10
    // the block size is divided first and gives 10 instead of 15.
    const Case cases[] = {
        {512, 1000, 500},           // both below 1024: bsize * avail / 1024
        {512, 1023, 511},           // 523776 / 1024 = 511.5, the remainder dropped
        {512, 2047, 512},           // avail of 1024 or more: bsize * (avail / 1024)
        {100, 5000, 400},           // 100 * 4
        {4096, 10, 40},             // (bsize / 1024) * avail
        {1536, 10, 10},             // 1536 / 1024 = 1
        {1024, 7, 7},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hs::free_space_kb(c.bsize, c.avail), c.kb) << c.bsize << " " << c.avail;

    // 1 GiB needs 1048576 + 102400 KiB: 287744 blocks of 4096 bytes.
    const uint64_t gib = 1073741824;
    // 287744 * 4 = 1150976 KiB is exactly 1048576 + 102400, so having just enough counts as
    // enough. One block less gives 1150972 and is refused.
    EXPECT_TRUE(hs::free_space_allows(hs::free_space_kb(4096, 287744), gib));
    EXPECT_FALSE(hs::free_space_allows(hs::free_space_kb(4096, 287743), gib));
    // 1023 / 1024 is 0, so only the reserve of 102400 KiB is needed and it is just there. With
    // 1024 bytes the need rises to 102401 and the same free space no longer does.
    EXPECT_TRUE(hs::free_space_allows(102400, 1023));  // size / 1024 drops the remainder
    EXPECT_FALSE(hs::free_space_allows(102400, 1024));
}

TEST(HttpServiceRules, FormHeadNameAndLength)
{
    const std::string head = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a b.mp4\"\r\n"
                             "Content-Type: video/mp4\r\n\r\n";
    size_t off = 0, len = 0, head_len = 0;
    // Four bytes of file data follow the head in the buffer. The head length must leave them out,
    // because it is also the offset at which the file's content begins.
    ASSERT_EQ(hs::find_form_head((head + "DATA").data(), head.size() + 4, &off, &len, &head_len),
              hs::form_head_result::found);
    EXPECT_EQ(head.substr(off, len), "a b.mp4");
    EXPECT_EQ(head_len, head.size());

    // Every cut of the head short of its blank line is incomplete.
    for (size_t cut = 0; cut < head.size(); ++cut)
        EXPECT_EQ(hs::find_form_head(head.data(), cut, &off, &len, &head_len), hs::form_head_result::incomplete)
            << cut;

    struct Case {
        std::string body;
        hs::form_head_result result;
        std::string name;
    };
    // The first case shows that a part without a file name is passed over and the search goes on
    // to the next part. An empty quoted name still counts as found, with length 0; refusing it is
    // left to the check of upload names.
    const Case cases[] = {
        // A text field before the file field.
        {"--B\r\nContent-Disposition: form-data; name=\"foldname\"\r\n\r\nx\r\n--B\r\n"
         "Content-Disposition: form-data; name=\"file\"; filename=\"f.txt\"\r\n\r\nD",
         hs::form_head_result::found, "f.txt"},
        {"--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"\"\r\n\r\n", hs::form_head_result::found,
         ""},
        // No closing quote on the name's line.
        {"--B\r\nContent-Disposition: form-data; filename=\"abc\r\n\r\nD", hs::form_head_result::unusable, ""},
        // "filename" without its quote is not the name's start.
        {"--B\r\nContent-Disposition: form-data; filename=abc\r\n\r\nD", hs::form_head_result::incomplete, ""},
        {"no line end at all", hs::form_head_result::incomplete, ""},
    };
    for (const Case &c : cases) {
        // off, len and head_len still hold the values of the case before, so they are read only
        // after a result of found.
        const auto r = hs::find_form_head(c.body.data(), c.body.size(), &off, &len, &head_len);
        EXPECT_EQ(r, c.result) << c.body;
        if (r == hs::form_head_result::found) {
            EXPECT_EQ(c.body.substr(off, len), c.name);
        }
    }
}

TEST(HttpServiceRules, BoundaryOfTheContentType)
{
    using br = hs::boundary_result;
    // The three results are kept apart on purpose: none means that there is no usable boundary,
    // too_long that there is one the server will not keep. The limit lies between 200 and 201
    // bytes, and the quoted form is held to it as well.
    const struct {
        std::string type;
        br result;
        std::string boundary;
    } cases[] = {
        {"multipart/form-data; boundary=----WebKitFormBoundaryAbc", br::found, "----WebKitFormBoundaryAbc"},
        {"multipart/form-data; charset=utf-8; BOUNDARY=\"a b\"", br::found, "a b"},
        {"multipart/form-data;boundary=x;foo=y", br::found, "x"},
        {"multipart/form-data", br::none, ""},
        {"multipart/form-data; boundary=", br::none, ""},
        {"multipart/form-data; boundary=\"unterminated", br::none, ""},
        {"multipart/form-data; boundary=" + std::string(200, 'b'), br::found, std::string(200, 'b')},
        // Longer than the server keeps: never taken for "no boundary".
        {"multipart/form-data; boundary=" + std::string(201, 'b'), br::too_long, ""},
        {"multipart/form-data; boundary=\"" + std::string(7000, 'q') + "\"", br::too_long, ""},
    };
    for (const auto &c : cases) {
        // Starting from a leftover value shows that the call also empties the output when it finds
        // nothing or refuses the boundary.
        std::string boundary = "stale";
        EXPECT_EQ(hs::form_boundary(c.type.c_str(), &boundary), c.result) << c.type.substr(0, 60);
        EXPECT_EQ(boundary, c.boundary) << c.type.substr(0, 60);
    }
    // A null type, as with a request that names no content type, counts as none and must not be
    // read.
    std::string boundary;
    EXPECT_EQ(hs::form_boundary(nullptr, &boundary), br::none);
}

TEST(HttpServiceRules, DelimiterFoundAcrossPieces)
{
    const std::string data = pattern(5000, 3) + "\r\n--BOUND\r\nContent-Disposition: form-data; name=\"x\"\r\n";
    // The offset is that of the CR in front of the dashes, so it is also the file's length once
    // the delimiter is cut away: 100 old bytes plus 5000 new ones.
    const uint64_t expected = 100 + 5000; // the file had 100 bytes before
    // Every split into two pieces, and byte by byte.
    for (size_t cut = 4990; cut <= 5011; ++cut) {
        // The delimiter is 9 bytes long and lies at 5000 to 5008, so the cuts from 4990 to 5011
        // fall before it, at each place inside it and after it. A new scan is needed for each cut,
        // as it carries a partial match from one piece to the next.
        hs::delimiter_scan scan;
        scan.delimiter = "\r\n--BOUND";
        hs::scan_delimiter(&scan, data.data(), cut, 100);
        // The last argument is the file offset of the piece's first byte and has to move on with
        // the pieces. Passing 100 again would put the delimiter too early by the length of the
        // first piece.
        hs::scan_delimiter(&scan, data.data() + cut, data.size() - cut, 100 + cut);
        ASSERT_TRUE(scan.found) << cut;
        EXPECT_EQ(scan.found_offset, expected) << cut;
    }
    hs::delimiter_scan scan;
    scan.delimiter = "\r\n--BOUND";
    // The loop runs on past the delimiter to the end of the data, so the calls after the match
    // must leave the found offset as it is.
    for (size_t i = 0; i < data.size(); ++i)
        hs::scan_delimiter(&scan, data.data() + i, 1, 100 + i);
    ASSERT_TRUE(scan.found);
    EXPECT_EQ(scan.found_offset, expected);

    // A near miss is no delimiter.
    hs::delimiter_scan miss;
    miss.delimiter = "\r\n--BOUND";
    // The first try agrees for eight bytes and fails at the "c"; the second agrees for three and
    // fails where the second dash is due. Neither may leave a partial match that later bytes
    // complete by mistake.
    const std::string near = "\r\n--BOUNcD\r\n-BOUND";
    hs::scan_delimiter(&miss, near.data(), near.size(), 0);
    EXPECT_FALSE(miss.found);
}

TEST(HttpServiceRules, Utf8CutStepsByTheLeadBytesLeadingOnes)
{
    // Both max and len count bytes, not characters. The result is the longest start of the text
    // that fits without splitting a character.
    struct Case {
        std::string text;
        size_t max;
        size_t len;
    };
    // In the second case "a" takes 1 byte and the next character needs 3 more; 1 + 3 = 4 passes
    // the limit of 3, so the result is 1. With a limit of 4 it fits, and only the "b" is left off.
    const Case cases[] = {
        {"abcdef", 4, 4},
        {"a\xe4\xb8\xad" "b", 3, 1},      // the three-byte character does not fit
        {"a\xe4\xb8\xad" "b", 4, 4},
        {"\xf0\x9f\x98\x80", 3, 0},
        {"\x80\x80", 1, 1},                // a continuation byte alone counts as one
        {"\xf8" "abcd", 5, 5},              // five leading ones: five bytes
        {"\xf8" "abcd", 4, 0},
        {"\xe4\xb8", 10, 0},               // a character cut by the text's end
    };
    for (const Case &c : cases)
        EXPECT_EQ(hs::get_sub_utf8_str_len(c.text.data(), c.text.size(), c.max), c.len) << c.text << " " << c.max;
}

TEST(HttpServiceRules, UploadNamesArePlainComponents)
{
    // With form set, the name comes from a form's filename field, where a client may send a whole
    // path, and only the part after the last slash or backslash is kept. Without it, a name
    // holding either separator is refused outright.
    struct Case {
        std::string in;
        bool form;
        hs::name_check result;
        std::string out;
    };
    const std::string long_mp4 = std::string(296, 'a') + ".mp4";         // 300 bytes
    const std::string long_cjk = std::string(3, 'a') + [] {              // 3 + 99 * 3 + 4 = 304 bytes
        std::string s;
        for (int i = 0; i < 99; ++i)
            s += "\xe4\xb8\xad";
        return s;
    }() + ".mkv";
    // A name over 255 bytes is shortened in its stem and keeps its ending: ".mp4" takes 4 bytes,
    // which leaves 251 for the rest. A long name without a dot has no ending to keep and gets a
    // result of its own. Percent escapes are not decoded here, so "my%20file.mp4" comes back
    // unchanged.
    const Case cases[] = {
        {"new.mp4", false, hs::name_check::ok, "new.mp4"},
        {"my%20file.mp4", false, hs::name_check::ok, "my%20file.mp4"},
        {"C:\\Users\\me\\film.mp4", true, hs::name_check::ok, "film.mp4"},
        {"../../x", true, hs::name_check::ok, "x"},
        {"../../x", false, hs::name_check::unusable, ""},
        {"a\\b", false, hs::name_check::unusable, ""},
        {"", false, hs::name_check::unusable, ""},
        {"dir/", true, hs::name_check::unusable, ""},
        {".", false, hs::name_check::unusable, ""},
        {"..", true, hs::name_check::unusable, ""},
        {"a\nb", false, hs::name_check::unusable, ""},
        {"a\x7f", false, hs::name_check::unusable, ""},
        {long_mp4, false, hs::name_check::ok, std::string(251, 'a') + ".mp4"},
        {std::string(300, 'a'), false, hs::name_check::too_long_without_dot, ""},
        // Cut before a whole three-byte character: 3 + 82 * 3 = 249 bytes fit in 251.
        {long_cjk, true, hs::name_check::ok, long_cjk.substr(0, 3 + 82 * 3) + ".mkv"},
        {std::string(255, 'b'), false, hs::name_check::ok, std::string(255, 'b')},
    };
    for (const Case &c : cases) {
        std::string name = c.in;
        const hs::name_check r = hs::prepare_upload_name(&name, c.form);
        EXPECT_EQ(r, c.result) << c.in;
        if (r == hs::name_check::ok) {
            EXPECT_EQ(name, c.out) << c.in;
            // 255 bytes is the longest file name that common Linux file systems take, so a longer
            // result would fail when the file is created.
            EXPECT_LE(name.size(), 255u);
        }
    }
}

// ---- the server in this process ----

class HttpServer : public ::testing::Test {
protected:
    // The port range, the clock and the callback are set before the test calls start(), so even
    // the first reply carries kNow and no event goes unrecorded. The index page gets its fixed
    // time right after it is written.
    void SetUp() override
    {
        first_port_ = free_port_block(4);
        ASSERT_NE(first_port_, 0);
        hs::set_port_range(first_port_, 4);
        hs::set_test_clock(true, kNow);
        http_set_server_callback(&HttpServer::on_event, this);
        dir_.put("index.html", "<html>hello</html>");
        set_mtime(dir_.www() + "/index.html");
    }
    // The server is stopped first, because on_event() writes into this object through the receiver
    // pointer. The clock and the file-system figures are settings of the whole process and would
    // otherwise reach into the next test. Stopping a server that was never started only returns
    // -1, which is ignored.
    void TearDown() override
    {
        http_stop_server();
        http_set_server_callback(nullptr, nullptr);
        hs::set_test_clock(false);
        hs::set_fs_figures(nullptr);
    }

    // Called by the tests themselves and not by SetUp(), so that they can lay out their files
    // first. The port is asked for afterwards, as the search may settle on any of the four in the
    // range.
    void start()
    {
        ASSERT_EQ(http_start_server(dir_.home().c_str(), dir_.resources().c_str(), dir_.home().c_str()), 0);
        port_ = http_get_server_port();
    }

    // The callback is a plain function, so the fixture comes back through the receiver pointer
    // that was registered with it. It runs while the test's own thread is busy as a client, hence
    // the lock around the list.
    static int on_event(t_hnf *r)
    {
        auto *self = static_cast<HttpServer *>(r->receiver);
        std::lock_guard<std::mutex> guard(self->lock_);
        self->events_.push_back(*r);
        self->changed_.notify_all();
        return 0;
    }
    // Waits for at least count events, counting those that came before the call, and returns false
    // when the time runs out.
    bool wait_events(size_t count, int timeout_ms = 30000)
    {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                                 [&] { return events_.size() >= count; });
    }
    // Hands out a copy made under the lock, so the caller can walk through it while further events
    // arrive.
    std::vector<t_hnf> events()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }

    // The common headers of a reply at kNow.
    static std::string common(bool keep_alive = false)
    {
        // Replies are compared as whole strings, so the order of these headers matters as much as
        // their text. The blank line that ends the head is left to the callers, which add headers
        // of their own.
        return std::string("Date: ") + kNowText + "\r\nServer: Boa/0.94.13\r\n" +
               (keep_alive ? "Connection: Keep-Alive\r\nKeep-Alive: timeout=1, max=1000\r\n" : "Connection: close\r\n");
    }
    // Gives the complete head including its blank line; a test appends the body, or nothing for
    // HEAD. The length is the file's size in both cases, such as 18 for the index page.
    static std::string ok_head(size_t length, const char *type, bool keep_alive = false)
    {
        return "HTTP/1.0 200 OK\r\n" + common(keep_alive) + "Content-Length: " + std::to_string(length) +
               "\r\nLast-Modified: " + kFileTimeText + "\r\nContent-Type: " + type + "\r\n\r\n";
    }
    // Pages made by the server carry no Content-Length and no Last-Modified; the client knows the
    // end by the closed connection. The status line passed in has to bring its own line end.
    static std::string page(int status, const char *line, const std::string &body)
    {
        (void)status;
        return std::string(line) + common() + "Content-Type: text/html; charset=ISO-8859-1\r\n\r\n" + body;
    }
    // Also used without a head, for requests that count as simple because their version is absent
    // or not accepted.
    static std::string bad_request_body()
    {
        return "<HTML><HEAD><TITLE>400 Bad Request</TITLE></HEAD>\n<BODY><H1>400 Bad Request</H1>\nYour client has "
               "issued a malformed or illegal request.\n</BODY></HTML>\n";
    }
    // The address goes in as given, so a test has to pass it already escaped for HTML.
    static std::string not_found_body(const std::string &uri)
    {
        return "<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD>\n<BODY><H1>404 Not Found</H1>\nThe requested URL " +
               uri + " was not found on this server.\n</BODY></HTML>\n";
    }
    static std::string forbidden_body(const std::string &uri)
    {
        return "<HTML><HEAD><TITLE>403 Forbidden</TITLE></HEAD>\n<BODY><H1>403 Forbidden</H1>\nYour client does not "
               "have permission to get URL " +
               uri + " from this server.\n</BODY></HTML>\n";
    }

    Folders dir_;
    int first_port_ = 0;
    int port_ = 0;
    // Guards events_, which the server's callback fills and the test reads; changed_ is signalled
    // after each added event.
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<t_hnf> events_;
};

TEST_F(HttpServer, RepliesByteForByte)
{
    dir_.put("a/x", "inner x");
    set_mtime(dir_.www() + "/a/x");
    dir_.put("my file.js", "var a;");
    set_mtime(dir_.www() + "/my file.js");
    dir_.put("dir/index.html", "dir index");
    set_mtime(dir_.www() + "/dir/index.html");
    // A folder with no index page in it, which must answer 403 and not list its content.
    fs::create_directories(dir_.www() + "/empty");
    fs::create_directories(dir_.www() + "/d\xc3\xa9r");
    dir_.put("zero.css", "");
    set_mtime(dir_.www() + "/zero.css");
    start();
    // Built after the start, because the redirect's address names the port that was really bound.
    const std::string host = "http://" + hs::settings().server_name + ":" + std::to_string(port_);
    const std::string moved_body_start =
        "<HTML><HEAD><TITLE>301 Moved Permanently</TITLE></HEAD>\n<BODY>\n<H1>301 Moved</H1>The document has "
        "moved\n<A HREF=\"";

    struct Case {
        const char *name;
        std::string request;
        std::string reply;
    };
    const std::string index = "<html>hello</html>";
    // An empty expected reply means that the connection ends without a single byte, not even an
    // error page. Where only a body is expected, the request was taken as a simple one, which gets
    // no headers. In the redirect of the folder with high bytes, the Location header is escaped
    // while the link in the page keeps the raw bytes.
    const Case cases[] = {
        {"GET / with HTTP/1.1", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", ok_head(18, "text/html") + index},
        {"keep-alive asked", "GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", ok_head(18, "text/html", true) + index},
        {"keep-alive then close", "GET / HTTP/1.1\r\nConnection: Keep-Alive\r\nConnection: close\r\n\r\n",
         ok_head(18, "text/html") + index},
        {"HEAD gives headers only", "HEAD /index.html HTTP/1.0\r\n\r\n", ok_head(18, "text/html")},
        {"empty file", "GET /zero.css HTTP/1.0\r\n\r\n", ok_head(0, "text/css")},
        {"simple GET has no headers", "GET /index.html\r\n", index},
        {"LF-only line ends", "GET /index.html HTTP/1.0\n\n", ok_head(18, "text/html") + index},
        {"query and fragment", "GET /index.html?a=%4#x HTTP/1.0\r\n\r\n", ok_head(18, "text/html") + index},
        {"dot dot never climbs", "GET /a/../../x HTTP/1.0\r\n\r\n", ok_head(7, "text/html") + "inner x"},
        {"final dot dot stays in the root", "GET /.. HTTP/1.0\r\n\r\n", ok_head(18, "text/html") + index},
        {"URI to the last blank", "GET /my file.js HTTP/1.1\r\n\r\n", ok_head(6, "application/x-javascript") + "var a;"},
        {"escaped name", "GET /my%20file.js HTTP/1.0\r\n\r\n", ok_head(6, "application/x-javascript") + "var a;"},
        {"folder index", "GET /dir/ HTTP/1.0\r\n\r\n", ok_head(9, "text/html") + "dir index"},
        {"folder redirect", "GET /dir HTTP/1.0\r\n\r\n",
         "HTTP/1.0 301 Moved Permanently\r\n" + common() + "Content-Type: text/html; charset=ISO-8859-1\r\nLocation: " +
             host + "/dir/\r\n\r\n" + moved_body_start + host + "/dir/\">here</A>.\n</BODY></HTML>\n"},
        {"redirect escapes high bytes", "GET /d%C3%A9r HTTP/1.0\r\n\r\n",
         "HTTP/1.0 301 Moved Permanently\r\n" + common() + "Content-Type: text/html; charset=ISO-8859-1\r\nLocation: " +
             host + "/d%C3%A9r/\r\n\r\n" + moved_body_start + host + "/d\xc3\xa9r/\">here</A>.\n</BODY></HTML>\n"},
        {"folder without index", "GET /empty/ HTTP/1.0\r\n\r\n",
         page(403, "HTTP/1.0 403 Forbidden\r\n", forbidden_body("/empty/"))},
        {"missing file", "GET /no<such>&\"file HTTP/1.0\r\n\r\n",
         page(404, "HTTP/1.0 404 Not Found\r\n", not_found_body("/no&lt;such&gt;&amp;&quot;file"))},
        {"HEAD of a missing file", "HEAD /nothing HTTP/1.0\r\n\r\n",
         std::string("HTTP/1.0 404 Not Found\r\n") + common() + "Content-Type: text/html; charset=ISO-8859-1\r\n\r\n"},
        {"a file is no folder", "GET /index.html/x HTTP/1.0\r\n\r\n",
         page(400, "HTTP/1.0 400 Bad Request\r\n", bad_request_body())},
        {"unfinished escape", "GET /x%4 HTTP/1.0\r\n\r\n", page(400, "HTTP/1.0 400 Bad Request\r\n", bad_request_body())},
        {"PUT", "PUT / HTTP/1.1\r\n\r\n",
         page(501, "HTTP/1.0 501 Not Implemented\r\n",
              "<HTML><HEAD><TITLE>501 Not Implemented</TITLE></HEAD>\n<BODY><H1>501 Not Implemented</H1>\nPOST to "
              "non-script is not supported in Boa.\n</BODY></HTML>\n")},
        // Without a version the request is simple: a page body, no headers.
        {"HEAD without version", "HEAD /\r\n\r\n", bad_request_body()},
        {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", bad_request_body()},
        {"version of another form", "GET / HTTP/1.0x\r\n\r\n", bad_request_body()},
        {"no leading slash", "GET index.html HTTP/1.0\r\n\r\n", page(400, "HTTP/1.0 400 Bad Request\r\n", bad_request_body())},
        {"URI of 1025 bytes", "GET /" + std::string(1024, 'u') + " HTTP/1.0\r\n\r\n", bad_request_body()},
        // Taken by the request line, but its mapped path passes 1023 bytes.
        {"URI of 1024 bytes", "GET /" + std::string(1023, 'u') + " HTTP/1.0\r\n\r\n",
         page(400, "HTTP/1.0 400 Bad Request\r\n", bad_request_body())},
        {"HTTP/0.9 is simple", "GET /index.html HTTP/0.9\r\n", index},
        {"44 extra header lines", [] {
             std::string r = "GET / HTTP/1.0\r\n";
             // 44 extra lines are the most that are still served; the next case sends one more and
             // gets nothing.
             for (int i = 0; i < 44; ++i)
                 r += "X-Extra-" + std::to_string(i) + ": v\r\n";
             return r + "\r\n";
         }(), ok_head(18, "text/html") + index},
        {"45 extra header lines", [] {
             std::string r = "GET / HTTP/1.0\r\n";
             for (int i = 0; i < 45; ++i)
                 r += "X-Extra-" + std::to_string(i) + ": v\r\n";
             return r + "\r\n";
         }(), ""},
        {"header line without colon", "GET / HTTP/1.0\r\nNo colon here\r\n\r\n", ""},
        {"head over 8192 bytes", "GET / HTTP/1.0\r\nX-Long: " + std::string(8200, 'h') + "\r\n\r\n", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(exchange(port_, c.request), c.reply) << c.name;
    // The replies above were read to their end, so no file may still be held in a shared mapping.
    EXPECT_EQ(hs::mmap_entries_in_use(), 0);
}

TEST_F(HttpServer, DateFollowsTheClock)
{
    start();
    // One day, one hour, one minute and one second: 08:49:37 on Sunday the 6th becomes 09:50:38 on
    // Monday the 7th.
    hs::advance_test_clock(86400 + 3600 + 61);
    const std::string reply = exchange(port_, "GET / HTTP/1.0\r\n\r\n");
    EXPECT_NE(reply.find("\r\nDate: Mon, 07 Nov 1994 09:50:38 GMT\r\n"), std::string::npos) << reply;
}

TEST_F(HttpServer, SmallFilesFromSharedMappingsLargerOnesStreamed)
{
    // 102400 bytes is the largest size still sent from a mapping; one byte more is streamed. The
    // third file is 7 bytes longer than a round 3 MiB, so its last piece is a short one.
    const std::string at_limit = pattern(102400, 1);
    const std::string above = pattern(102401, 2);
    const std::string big = pattern(3 * 1024 * 1024 + 7, 3);
    dir_.put("limit.bin", at_limit);
    dir_.put("above.bin", above);
    dir_.put("big.bin", big);
    for (const char *name : {"/limit.bin", "/above.bin", "/big.bin"})
        set_mtime(dir_.www() + name);

    // Where the head leaves a GET: sending from a mapping, or streaming.
    hs::settings().document_root = dir_.www();
    // No server runs at this point, which is why the document root was set by hand. 27 is the
    // length of the request text, 23 for the request line and 4 for the two line ends; both names
    // are equally long.
    EXPECT_EQ(hs::feed_request_without_socket("GET /limit.bin HTTP/1.0\r\n\r\n", 27, nullptr), hs::WRITE);
    EXPECT_EQ(hs::feed_request_without_socket("GET /above.bin HTTP/1.0\r\n\r\n", 27, nullptr), hs::PIPE_READ);
    EXPECT_EQ(hs::mmap_entries_in_use(), 0);

    start();
    // Three clients at once for each file, each read whole.
    for (const auto &[path, content] : {std::pair<std::string, const std::string &>{"/limit.bin", at_limit},
                                        {"/above.bin", above}, {"/big.bin", big}}) {
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < 3; ++i) {
            clients.push_back(std::make_unique<RawClient>(port_));
            ASSERT_TRUE(clients.back()->send_all("GET " + path + " HTTP/1.0\r\n\r\n"));
        }
        // Reading starts only after all three requests are out, so the transfers of one file can
        // overlap and share its mapping.
        for (auto &client : clients) {
            std::string reply;
            ASSERT_TRUE(client->read_to_end(&reply)) << path;
            // Compared inside EXPECT_TRUE so that a failure prints the size and not megabytes of
            // content.
            EXPECT_TRUE(reply == ok_head(content.size(), "text/html") + content) << path << ": " << reply.size();
        }
    }
    // A client can see the end of its reply a moment before the server lets go of the mapping, so
    // the count is polled and not checked once.
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (hs::mmap_entries_in_use() != 0 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(hs::mmap_entries_in_use(), 0);
}

TEST_F(HttpServer, IdleConnectionClosedAfterMoreThanSixtySecondsWithoutEvent)
{
    start();
    RawClient idle(port_);
    RawClient half(port_);
    // The blank line that would end the head is left out, so the server keeps waiting for the rest
    // of this request.
    ASSERT_TRUE(half.send_all("GET / HTTP/1.0\r\nHost: x\r\n"));
    // Let the server take both connections and block them on the clock as it stands.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    hs::advance_test_clock(60);
    // The limit is more than 60 seconds, so a connection idle for exactly 60 has to stay open; the
    // next second closes it.
    EXPECT_TRUE(idle.quiet_for(300)) << "closed after exactly 60 s";
    hs::advance_test_clock(1);
    std::string got;
    EXPECT_TRUE(idle.read_to_end(&got, 10000));
    // Both clients are closed without a reply; a half-sent request gets no error page either.
    EXPECT_EQ(got, "");
    EXPECT_TRUE(half.read_to_end(&got, 10000));
    EXPECT_EQ(got, "");
    EXPECT_TRUE(events().empty());
    // The server goes on serving.
    EXPECT_NE(exchange(port_, "GET / HTTP/1.0\r\n\r\n").find("200 OK"), std::string::npos);
}

// ---- the four calls ----

TEST(HttpServerCalls, StopBeforeStartAndMissingArguments)
{
    EXPECT_EQ(http_stop_server(), -1);
    Folders dir;
    hs::set_port_range(free_port_block(2), 2);
    EXPECT_EQ(http_start_server(nullptr, dir.resources().c_str(), dir.home().c_str()), -1);
    EXPECT_EQ(http_start_server(dir.home().c_str(), nullptr, dir.home().c_str()), -1);
    EXPECT_EQ(http_start_server(dir.home().c_str(), dir.resources().c_str(), nullptr), -1);
    // Still -1 after the three refused starts, which shows that none of them left a server
    // running.
    EXPECT_EQ(http_stop_server(), -1);
}

// The port search of a start: from the port the last start bound to the end
// of the range, then from the range's start.
void check_port_search(int first, int count)
{
    Folders dir;
    auto start = [&] { return http_start_server(dir.home().c_str(), dir.resources().c_str(), dir.home().c_str()); };
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(http_get_server_port(), first);
    EXPECT_EQ(http_stop_server(), 0);

    // The first port busy: the next one; a later start begins there.
    int busy_first = occupy_port(first);
    ASSERT_GE(busy_first, 0);
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(http_get_server_port(), first + 1);
    EXPECT_EQ(http_stop_server(), 0);
    close(busy_first);
    // The first port is free again here, yet the search begins at the port of the last good start
    // and so takes first + 1 once more.
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(http_get_server_port(), first + 1);
    EXPECT_EQ(http_stop_server(), 0);

    // All busy: -1 and one past the range, again at the next start.
    std::vector<int> busy;
    for (int p = first; p < first + count; ++p) {
        busy.push_back(occupy_port(p));
        ASSERT_GE(busy.back(), 0) << p;
    }
    EXPECT_EQ(start(), -1);
    // One past the range stands for "no port found": with a range of 5 from port 20000 it would be
    // 20005.
    EXPECT_EQ(http_get_server_port(), first + count);
    EXPECT_EQ(http_stop_server(), -1);
    EXPECT_EQ(start(), -1);
    EXPECT_EQ(http_get_server_port(), first + count);

    // A port freed at the range's start: a start after failed ones searches
    // again, from where the last good start bound, around to the start.
    close(busy[0]);
    // The last good start bound first + 1. From there to the end of the range all ports are still
    // held, so the search goes around and finds the first one.
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(http_get_server_port(), first);
    // The test folder holds no index page, so 403 is the right answer; what counts is that the
    // server replies on this port.
    EXPECT_NE(exchange(first, "GET / HTTP/1.0\r\n\r\n").find("HTTP/1.0 403 Forbidden"), std::string::npos);
    EXPECT_EQ(http_stop_server(), 0);
    // Begins at 1 because busy[0] was closed above. Closing it twice could hit a descriptor that
    // has since been given out under the same number.
    for (size_t i = 1; i < busy.size(); ++i)
        close(busy[i]);
}

TEST(HttpServerCalls, PortSearchInATestRange)
{
    const int first = free_port_block(5);
    ASSERT_NE(first, 0);
    hs::set_port_range(first, 5);
    check_port_search(first, 5);
}

// Runs inside a private network namespace, started by the test below, with
// the production range (nothing else there can hold its ports).
TEST(HttpServerCalls, DISABLED_InNamespaceProductionPortRange)
{
    // The variable is set by the test that starts this one in its own namespace. Without it the
    // test would go on to change the loopback interface and take the production ports of the
    // machine itself.
    ASSERT_NE(std::getenv("LUMO_HTTP_SERVICE_NETNS"), nullptr);
    // The socket sends nothing; the interface calls below merely need a descriptor to work on.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    // Loopback is down in a new network namespace. Its flags are read first and only the "up" bit
    // is added, so the others keep their values.
    ASSERT_EQ(ioctl(fd, SIOCGIFFLAGS, &ifr), 0);
    ifr.ifr_flags |= IFF_UP;
    ASSERT_EQ(ioctl(fd, SIOCSIFFLAGS, &ifr), 0);
    close(fd);
    check_port_search(15642, 35);
    // The port of the last good start can still be read after the stop.
    EXPECT_EQ(http_get_server_port(), 15642);
}

TEST(HttpServerCalls, ProductionPortRangeInAPrivateNetwork)
{
    // Tries the same tool on a command that does nothing, so a machine that forbids namespaces
    // skips the test and does not fail it.
    if (std::system("unshare -n true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "creating a network namespace is not permitted here";
    // readlink() writes no zero byte at the end, so the buffer starts zeroed and its last byte is
    // held back.
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // Runs this same program again with a filter for the one test above. That test is disabled, so
    // the extra flag is needed as well; without it the child would run nothing and still report
    // success.
    const std::string command = std::string("LUMO_HTTP_SERVICE_NETNS=1 unshare -n '") + self +
                                "' --gtest_also_run_disabled_tests"
                                " --gtest_filter=HttpServerCalls.DISABLED_InNamespaceProductionPortRange"
                                " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "run it by hand to see the failure: " << command;
}

TEST(HttpServerCalls, TransferPagesServedFromWhereTheBoaResourcePathPoints)
{
    // The build installs the pages into its bundle's Resource/www; the path
    // kit gives the server that bundle's resource folder.
    Folders dir;
    platform::AppFolders::setRoot(dir.root() + "/app");
    platform::Bundle::main().setBundlePath(LUMO_BUNDLE_DIR);
    ASSERT_EQ(cv_init_resource_path(), 0);
    const int first = free_port_block(2);
    hs::set_port_range(first, 2);
    ASSERT_EQ(http_start_server(cv_get_home_path(), cv_get_boa_resource_path(), cv_get_home_path()), 0);
    // holds is a piece of text taken from the page, so the page can be edited elsewhere without
    // breaking the test.
    struct Page {
        const char *path;
        const char *type;
        const char *holds;
    };
    const Page pages[] = {
        {"/", "text/html", "enctype=\"multipart/form-data\""},
        {"/index.html", "text/html", "name=\"foldname\""},
        {"/style.css", "text/css", "#files"},
        {"/upload.js", "application/x-javascript", "upload.onprogress"},
    };
    for (const Page &p : pages) {
        const std::string reply = exchange(http_get_server_port(), std::string("GET ") + p.path + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << p.path;
        EXPECT_NE(reply.find(std::string("\r\nContent-Type: ") + p.type + "\r\n"), std::string::npos) << p.path;
        EXPECT_NE(reply.find(p.holds), std::string::npos) << p.path;
    }
    EXPECT_EQ(http_stop_server(), 0);
    // Comes after the stop, so the paths handed to the server stay valid for as long as it runs.
    cv_uninit_resource_path();
}

} // namespace
