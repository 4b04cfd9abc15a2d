// HTTP requests built byte for byte (GET ranges, Host and Authorization,
// POST content types, referrer, the device cookie with the resource cookie,
// the browser's gzip lines), the request buffer's reuse and growth, refused
// request texts; response heads in, header fields out, from buffers sized
// exactly to the held bytes so that any read past them is caught; the room
// making of an incomplete head, and the reset.
#include <gtest/gtest.h>

#include "common/common/errcode.h"
#include "common/common/settings.h"
#include "common/interface/device_info.h"
#include "common/interface/os_mem.h"
#include "download_engine/http_data_pipe/http_protocol.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace http_protocol_tests {

namespace {

// ---- Requests ------------------------------------------------------------------

constexpr const char *kAgentBlock =
    "User-Agent: Mozilla/4.0 (compatible; MSIE 5.5; Windows 98)\r\n"
    "Connection: Keep-Alive\r\n"
    "Accept: */*\r\n";
// The tests compare this line byte for byte, so it must match what HttpRequestTest::SetUp feeds
// in: the version 5.1, the 768 by 1004 frame, the settings text 2.3, the device name studio and
// the peer id. Change one side and the other must follow. It has no line end, because a resource
// cookie may be joined on with "&" before the CR LF.
constexpr const char *kDeviceCookie = "Cookie: TE=iPad_5.1,768x1004&2.3&studio&iPad2&peerid=00AABBCCDDEE003V";

// The inputs of one request, with the values of a plain GET of a whole file.
struct RequestInput {
    // Path and host are std::string, so a case can make them empty but not null; the null cases
    // call http_create_request directly.
    std::string path = "/f.bin";
    const char *referrer = nullptr;
    std::string host = "example.com";
    uint32_t port = 80;
    const char *user = nullptr;
    const char *password = nullptr;
    const char *cookie = nullptr;
    const char *extra_headers = nullptr;
    // The range is half open: the end is the first byte not wanted, so 10 and 20 go out as
    // "bytes=10-19". A start of HTTP_RANGE_NONE gives no Range line, while an end of
    // HTTP_RANGE_NONE or 0 leaves the range open, as in "bytes=100-".
    uint64_t range_start = HTTP_RANGE_NONE;
    uint64_t range_end = HTTP_RANGE_NONE;
    int32_t is_browser = 0;
    int32_t is_post = 0;
    // A std::string so that a body may hold zero bytes; its length is passed on separately, and an
    // empty body is passed as null with length 0.
    std::string body;
    int32_t accept_gzip = 0;
    int32_t send_gzip = 0;
    // This is the number written into Content-Length. It is independent of the size of body, which
    // may be just the first part of what is to be posted.
    uint64_t post_content_len = 0;
};

// A request buffer owned like a pipe owns it: kept between requests, freed
// at the end.
struct RequestBuffer {
    // http_create_request receives the addresses of data and size, so it can reuse the buffer on
    // the next build or put another one in its place. Null and 0 mean that there is no buffer yet.
    char *data = nullptr;
    uint32_t size = 0;
    uint32_t len = 0;
    // The destructor frees data, so one RequestBuffer must stay the sole holder of its pointer;
    // hand it on by reference, since a plain copy would free the same memory twice.
    ~RequestBuffer() { mw_free(data); }

    // Hands the inputs over in the parameter order of http_create_request and returns its result
    // unchanged. The pointers in the input are borrowed for the call, so strings behind referrer,
    // user, password, cookie and extra_headers must live until it returns.
    int32_t build(const RequestInput &in)
    {
        return http_create_request(&data, &size, in.path.c_str(), in.referrer, in.host.c_str(), in.port, in.user,
                                   in.password, in.cookie, in.range_start, in.range_end, in.is_browser,
                                   in.is_post, in.body.empty() ? nullptr : in.body.data(),
                                   static_cast<uint32_t>(in.body.size()), &len, in.accept_gzip, in.send_gzip,
                                   in.post_content_len, in.extra_headers);
    }
    // Takes len bytes instead of stopping at a terminator, so a body with zero bytes inside is
    // seen whole. Use it after a successful build, since in a fresh object data is still null.
    std::string text() const { return std::string(data, len); }
};

// The device facts behind the device cookie line are fixed, so that lines
// can be compared byte for byte.
class HttpRequestTest : public ::testing::Test {
protected:
    // Fixes each outside value that shows up in the device cookie line. A failed ASSERT here keeps
    // the test body from running, so a comparison is not made against a half prepared device.
    void SetUp() override
    {
        // Zeroing the record first leaves members that are not set below with a defined value and
        // the text arrays empty.
        MW_DEVICE_FACTS facts = {};
        std::strcpy(facts.os_name, "Linux");
        std::strcpy(facts.os_release, "6.1");
        std::strcpy(facts.machine, "x86_64");
        std::strcpy(facts.model, "iPad");
        std::strcpy(facts.system_version, "5.1");
        std::strcpy(facts.device_name, "studio");
        facts.physical_memory = 512ull * 1024 * 1024;
        facts.frame_width = 768.0f;
        facts.frame_height = 1004.0f;
        facts.scale = 1.0f;
        facts.orientation = MW_ORIENTATION_PORTRAIT;
        ASSERT_EQ(mw_set_device_facts(&facts), 0);
        // The length is given without a terminator: the peer id is exactly 16 characters.
        ASSERT_EQ(set_peerid("00AABBCCDDEE003V", 16), 0);
        // The settings have to be initialized before the version text is stored in them, and that
        // text becomes the "2.3" of the device cookie.
        ASSERT_EQ(settings_initialize(), 0);
        ASSERT_EQ(settings_set_str_item("system.ui_version", "2.3"), 0);
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even when an ASSERT in SetUp has failed, so the settings and
        // the device facts do not leak into the next test.
        settings_uninitialize();
        mw_reset_device_info();
    }
};

struct RequestCase {
    const char *name;
    // A plain function pointer, so the lambdas in the tables cannot capture; whatever they use
    // besides their argument has to be a literal or have static storage.
    void (*setup)(RequestInput &);
    std::string expected;
};

// Builds the expected GET head for /f.bin. The fixed agent block splits the variable lines in two:
// middle takes Host, Range, Authorization and Referer, tail takes Accept-Encoding, the cookie line
// and extra header lines. Both must bring their own line ends.
std::string get_head(const std::string &middle, const std::string &tail = "")
{
    // The last CR LF is the blank line that closes the head, so an empty tail leaves it directly
    // behind the Accept line.
    return "GET /f.bin HTTP/1.1\r\n" + middle + kAgentBlock + tail + "\r\n";
}

// Compares whole requests, so a changed order of lines, a lost blank or a doubled line end fails
// as surely as a wrong value.
TEST_F(HttpRequestTest, RequestsAreBuiltByteForByte)
{
    const std::string host = "Host: example.com\r\n";
    const std::string device = kDeviceCookie;
    // Port 80 is left out of the Host line, but 443 is written like other ports. Credentials need
    // both parts: "user:pass" becomes dXNlcjpwYXNz, while a missing or empty half drops the line.
    // The offsets around 5000000000 do not fit in 32 bits, and an end one past the start asks for
    // a single byte. Outside browser mode the device cookie appears only with a resource cookie,
    // whose "Cookie: " prefix is removed before it is joined with "&".
    const std::vector<RequestCase> cases = {
        {"whole file: no Range line", [](RequestInput &) {}, get_head(host)},
        {"bytes 0 to 99", [](RequestInput &in) { in.range_start = 0, in.range_end = 100; },
         get_head(host + "Range: bytes=0-99\r\n")},
        {"from 100, end all ones", [](RequestInput &in) { in.range_start = 100; },
         get_head(host + "Range: bytes=100-\r\n")},
        {"from 100, end 0", [](RequestInput &in) { in.range_start = 100, in.range_end = 0; },
         get_head(host + "Range: bytes=100-\r\n")},
        {"from 0 to the open end", [](RequestInput &in) { in.range_start = 0; },
         get_head(host + "Range: bytes=0-\r\n")},
        {"large offsets", [](RequestInput &in) { in.range_start = 5000000000ull, in.range_end = 5000000001ull; },
         get_head(host + "Range: bytes=5000000000-5000000000\r\n")},
        {"port 8080 written", [](RequestInput &in) { in.port = 8080; },
         get_head("Host: example.com:8080\r\n")},
        {"port 443 written", [](RequestInput &in) { in.port = 443; }, get_head("Host: example.com:443\r\n")},
        {"user and password", [](RequestInput &in) { in.user = "user", in.password = "pass"; },
         get_head(host + "Authorization: Basic dXNlcjpwYXNz\r\n")},
        {"user without password", [](RequestInput &in) { in.user = "user", in.password = ""; }, get_head(host)},
        {"password without user", [](RequestInput &in) { in.password = "pass"; }, get_head(host)},
        {"referrer", [](RequestInput &in) { in.referrer = "http://example.com/page.html"; },
         get_head(host + "Referer: http://example.com/page.html\r\n")},
        {"empty referrer", [](RequestInput &in) { in.referrer = ""; }, get_head(host)},
        {"range then referrer",
         [](RequestInput &in) { in.range_start = 10, in.range_end = 20, in.referrer = "http://r.com/"; },
         get_head(host + "Range: bytes=10-19\r\nReferer: http://r.com/\r\n")},
        {"resource cookie with its prefix", [](RequestInput &in) { in.cookie = "Cookie: sid=5\r\n"; },
         get_head(host, device + "&sid=5\r\n")},
        {"resource cookie without prefix", [](RequestInput &in) { in.cookie = "sid=5"; },
         get_head(host, device + "&sid=5\r\n")},
        {"cookie ending with a bare line feed", [](RequestInput &in) { in.cookie = "Cookie: a=1\n"; },
         get_head(host, device + "&a=1\n")},
        {"only one leading space dropped", [](RequestInput &in) { in.cookie = "Cookie:  a=1"; },
         get_head(host, device + "& a=1\r\n")},
        {"cookie prefix alone", [](RequestInput &in) { in.cookie = "Cookie: "; }, get_head(host, device + "\r\n")},
        {"gzip flags ignored outside browser mode", [](RequestInput &in) { in.accept_gzip = 1; }, get_head(host)},
        {"browser: device cookie always", [](RequestInput &in) { in.is_browser = 1; },
         get_head(host, device + "\r\n")},
        {"browser with accept gzip",
         [](RequestInput &in) { in.is_browser = 1, in.accept_gzip = 1, in.send_gzip = 1; },
         get_head(host, "Accept-Encoding: gzip,deflate\r\n" + device + "\r\n")},
        {"browser with cookie", [](RequestInput &in) { in.is_browser = 1, in.cookie = "Cookie: k=v\r\n"; },
         get_head(host, device + "&k=v\r\n")},
        // Further header lines follow the cookie line as they are given.
        {"browser with a conditional line",
         [](RequestInput &in) {
             // The commas are comma operators, which keep the assignments of one case in a single
             // statement.
             in.is_browser = 1, in.cookie = "Cookie: k=v\r\n",
             in.extra_headers = "If-Modified-Since: Mon, 02 Jan 2006 15:04:05 GMT\r\n";
         },
         get_head(host, device + "&k=v\r\nIf-Modified-Since: Mon, 02 Jan 2006 15:04:05 GMT\r\n")},
        {"last extra line without its end",
         [](RequestInput &in) { in.is_browser = 1, in.extra_headers = "A: 1\nB:\t2"; },
         get_head(host, device + "\r\nA: 1\nB:\t2\r\n")},
        {"extra lines without a cookie line", [](RequestInput &in) { in.extra_headers = "X-Kind: 3\r\n"; },
         get_head(host, "X-Kind: 3\r\n")},
        {"empty extra text", [](RequestInput &in) { in.extra_headers = ""; }, get_head(host)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Input and buffer are new for each case, so nothing set or allocated by one case can help
        // or spoil the next.
        RequestInput in;
        c.setup(in);
        RequestBuffer request;
        ASSERT_EQ(request.build(in), 0);
        EXPECT_EQ(request.text(), c.expected);
        // Equal lengths show two things at once: the terminator stands directly behind the
        // request, and no zero byte is inside it.
        EXPECT_EQ(std::strlen(request.data), request.len);
    }
}

// Here the head announces 3000 bytes while the bodies given are a few bytes long. The builder
// sends what it is given behind the blank line and leaves the rest of the content to later sends.
TEST_F(HttpRequestTest, PostCarriesLengthTypeAndFirstBodyPart)
{
    struct PostCase {
        const char *body;
        int32_t is_browser, send_gzip;
        const char *type;
    };
    // The form type needs an "=" that is not the first byte and an "&" somewhere behind it.
    // "a=1&b=2" has both. "a=1" lacks the "&", "abc&def" lacks the "=", and in "x&a=1" the "&"
    // comes too early, so these go out as octet-stream.
    const PostCase cases[] = {
        {"a=1&b=2", 0, 0, "application/x-www-form-urlencoded"},
        {"a=1", 0, 0, "application/octet-stream"},
        {"abc&def", 0, 0, "application/octet-stream"},
        // The "=" is looked for from the second byte on.
        {"=a&b", 0, 0, "application/octet-stream"},
        {"x&a=1", 0, 0, "application/octet-stream"},
        {"", 0, 0, "application/octet-stream"},
        {"q=1&r", 1, 1, "application/x-www-form-urlencoded"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        RequestInput in;
        in.path = "/report?x=1";
        in.is_post = 1;
        in.body = c.body;
        in.is_browser = c.is_browser;
        in.send_gzip = c.send_gzip;
        // Larger than each body in the table, so a Content-Length taken from the body size by
        // mistake would be noticed.
        in.post_content_len = 3000;
        in.range_start = 0;  // a POST never carries a Range line
        in.range_end = 100;
        RequestBuffer request;
        ASSERT_EQ(request.build(in), 0);
        // In a POST the length and type lines stand between Host and the agent block, the place
        // where a GET has its Range line.
        std::string expected = "POST /report?x=1 HTTP/1.1\r\nHost: example.com\r\nContent-Length: 3000\r\n"
                               "Content-Type: " +
                               std::string(c.type) + "\r\n" + kAgentBlock;
        // No resource cookie is given, so the cookie line shows up in browser mode only. In a POST
        // send_gzip yields Content-Encoding ahead of the cookie, while the browser GET with the
        // same flag set writes Accept-Encoding alone.
        if (c.is_browser)
            expected += std::string(c.send_gzip ? "Content-Encoding: gzip\r\n" : "") + kDeviceCookie + "\r\n";
        expected += "\r\n";
        expected += c.body;
        EXPECT_EQ(request.text(), expected);
        // The length reported to the caller covers the head and the body part together, so one
        // send of len bytes carries both.
        EXPECT_EQ(request.len, expected.size());
    }
}

TEST_F(HttpRequestTest, PostBodyWithZeroBytesIsCopiedWhole)
{
    RequestInput in;
    in.is_post = 1;
    // The explicit 5 is needed: without it the string would end at the zero byte and hold just
    // "k=".
    in.body = std::string("k=\0&x", 5);
    in.post_content_len = 5;
    RequestBuffer request;
    ASSERT_EQ(request.build(in), 0);
    const std::string text = request.text();
    EXPECT_EQ(text.substr(text.size() - 5), in.body);
    // The "&" stands behind the zero byte, so this type is chosen only if the body is searched by
    // its length. A search that stops at a terminator would see "k=" and pick octet-stream.
    EXPECT_NE(text.find("application/x-www-form-urlencoded"), std::string::npos);
}

// One buffer goes through five builds, small, longer, small again, too large, and larger still
// with a body, so both the reuse and the growth path run with old contents in place.
TEST_F(HttpRequestTest, BufferIsReusedOrGrownToExactSize)
{
    RequestBuffer request;
    RequestInput in;
    ASSERT_EQ(request.build(in), 0);
    // This request is 139 bytes long and is kept to be compared after the longer one has been
    // written over it.
    const std::string small = request.text();
    EXPECT_EQ(request.size, HTTP_REQUEST_MIN_BUFFER);  // a first buffer is at least 512 bytes

    // A request that fits reuses the buffer; the old request's bytes are gone.
    in.referrer = "http://example.com/a-referrer-that-is-long-enough-to-matter.html";
    // The address is remembered because an equal size alone would not show that the same
    // allocation was used again. With the 75 bytes of the Referer line the next request has 214
    // bytes and still fits in 512.
    char *first = request.data;
    ASSERT_EQ(request.build(in), 0);
    EXPECT_EQ(request.data, first);
    in.referrer = nullptr;
    ASSERT_EQ(request.build(in), 0);
    EXPECT_EQ(request.text(), small);
    // Going from 214 back to 139 bytes must leave nothing of the longer request behind; the whole
    // rest of the buffer is checked, not just the terminator.
    for (uint32_t i = request.len; i < request.size; ++i)
        ASSERT_EQ(request.data[i], '\0') << i;

    // One that does not fit gets a buffer of exactly its length plus one.
    in.path = "/" + std::string(900, 'p');
    ASSERT_EQ(request.build(in), 0);
    // The path of 901 characters makes a request of 1034 bytes, so the buffer becomes 1035: the
    // one byte more is for the terminator.
    EXPECT_EQ(request.size, request.len + 1);
    EXPECT_EQ(request.text(), "GET " + in.path + " HTTP/1.1\r\nHost: example.com\r\n" + kAgentBlock + "\r\n");

    in.is_post = 1;
    // The number of bytes copied follows the body length passed in; post_content_len is still 0
    // here and does not limit it.
    in.body = std::string(2000, 'b');
    ASSERT_EQ(request.build(in), 0);
    EXPECT_EQ(request.size, request.len + 1);
    EXPECT_EQ(request.text().substr(request.len - 2000), in.body);
}

// Tests both sides of each length limit where it can be reached exactly, so moving a limit by one
// byte makes a case fail.
TEST_F(HttpRequestTest, LimitsOfTheFields)
{
    struct LimitCase {
        const char *name;
        void (*setup)(RequestInput &);
        int32_t expected;
    };
    static const std::string referrer_1024 = "http://r.com/" + std::string(1024 - 13, 'r');
    static const std::string referrer_1025 = referrer_1024 + "r";
    // The limit counts the colon between the two parts: 94 + 1 + 94 is 189 and passes, while 95 +
    // 1 + 94 is 190 and is refused.
    static const std::string user_94 = std::string(94, 'u');
    static const std::string user_95 = std::string(95, 'u');
    static const std::string password_94 = std::string(94, 'p');
    // A cookie longer than the 512 bytes the agent-to-cookie lines were
    // once given still goes out whole.
    static const std::string long_cookie = "Cookie: sid=" + std::string(600, 'x') + "\r\n";
    // A host of 500 characters with ":8080", "Host: " and the line end comes to 513 bytes, over
    // the limit. A range end at or below the start is refused, with one exception proved in the
    // table of whole requests: an end of 0 counts as open and not as lying before 100.
    const LimitCase cases[] = {
        {"path of 1024", [](RequestInput &in) { in.path = "/" + std::string(1023, 'a'); }, 0},
        {"path of 1025", [](RequestInput &in) { in.path = "/" + std::string(1024, 'a'); },
         HTTP_ERR_REQUEST_PATH_TOO_LONG},
        {"referrer of 1024", [](RequestInput &in) { in.referrer = referrer_1024.c_str(); }, 0},
        {"referrer of 1025", [](RequestInput &in) { in.referrer = referrer_1025.c_str(); },
         HTTP_ERR_REQUEST_FIELD_TOO_LONG},
        {"credentials of 189", [](RequestInput &in) { in.user = user_94.c_str(), in.password = password_94.c_str(); },
         0},
        {"credentials of 190", [](RequestInput &in) { in.user = user_95.c_str(), in.password = password_94.c_str(); },
         HTTP_ERR_REQUEST_FIELD_TOO_LONG},
        {"host block above 511", [](RequestInput &in) { in.host = std::string(500, 'h'), in.port = 8080; },
         HTTP_ERR_REQUEST_FIELD_TOO_LONG},
        {"long cookie fits the request",
         [](RequestInput &in) { in.cookie = long_cookie.c_str(); },
         0},
        {"empty path", [](RequestInput &in) { in.path.clear(); }, MW_ERR_INVALID_ARGUMENT},
        {"empty host", [](RequestInput &in) { in.host.clear(); }, MW_ERR_INVALID_ARGUMENT},
        {"range end at its start", [](RequestInput &in) { in.range_start = 100, in.range_end = 100; },
         MW_ERR_INVALID_ARGUMENT},
        {"range end before its start", [](RequestInput &in) { in.range_start = 100, in.range_end = 50; },
         MW_ERR_INVALID_ARGUMENT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RequestInput in;
        c.setup(in);
        RequestBuffer request;
        EXPECT_EQ(request.build(in), c.expected);
        // After a refusal the caller's pointer and size are still null and 0, so there is nothing
        // to free and a corrected request can be built with the same variables.
        if (c.expected != 0) {
            EXPECT_EQ(request.data, nullptr);  // nothing written, nothing allocated
            EXPECT_EQ(request.size, 0u);
        }
    }
}

// Texts that reach a request from addresses, servers and callers cannot end
// a header line early: CR LF decoded from "%0D%0A" and the like are refused
// before anything is written.
TEST_F(HttpRequestTest, ControlBytesInRequestTextsAreRefused)
{
    struct UnsafeCase {
        const char *name;
        void (*setup)(RequestInput &);
    };
    // The same byte can be fine in one field and refused in another: a tab is refused in the host,
    // but allowed in an extra header value. A cookie may end with one line end, not two and not a
    // lone CR. A user name without a password writes no Authorization line and is checked all the
    // same.
    const UnsafeCase cases[] = {
        {"CR LF in path", [](RequestInput &in) { in.path = "/a\r\nX-Injected: 1"; }},
        {"line feed in path", [](RequestInput &in) { in.path = "/a\nb"; }},
        {"DEL in path", [](RequestInput &in) { in.path = "/a\x7f"; }},
        {"CR in host", [](RequestInput &in) { in.host = "example.com\rX: 1"; }},
        {"tab in host", [](RequestInput &in) { in.host = "exa\tmple.com"; }},
        {"CR LF in referrer", [](RequestInput &in) { in.referrer = "http://r.com/\r\nX: 1"; }},
        {"line feed in user", [](RequestInput &in) { in.user = "u\n", in.password = "p"; }},
        {"control byte in password", [](RequestInput &in) { in.user = "u", in.password = "p\x01"; }},
        {"control byte in an unused user", [](RequestInput &in) { in.user = "u\r\n"; }},
        {"CR LF inside cookie", [](RequestInput &in) { in.cookie = "Cookie: a=1\r\nX-Injected: 1\r\n"; }},
        {"folded cookie", [](RequestInput &in) { in.cookie = "Cookie: a=1\r\n\tb=2"; }},
        {"cookie ending in CR", [](RequestInput &in) { in.cookie = "Cookie: a=1\r"; }},
        {"cookie ending in two line ends", [](RequestInput &in) { in.cookie = "Cookie: a=1\r\n\r\n"; }},
        {"browser POST with CR LF in path",
         [](RequestInput &in) { in.is_browser = 1, in.is_post = 1, in.path = "/p\r\n\r\nGET /x"; }},
        // Extra header text must be whole "Name: value" lines.
        {"empty line inside extra lines", [](RequestInput &in) { in.extra_headers = "A: 1\r\n\r\nGET /x"; }},
        {"extra text ending in two line ends", [](RequestInput &in) { in.extra_headers = "A: 1\r\n\r\n"; }},
        {"extra line without a colon", [](RequestInput &in) { in.extra_headers = "sid=5"; }},
        {"extra line with an empty name", [](RequestInput &in) { in.extra_headers = ": 1\r\n"; }},
        {"blank in an extra line's name", [](RequestInput &in) { in.extra_headers = "If Modified: 1\r\n"; }},
        {"folded extra line", [](RequestInput &in) { in.extra_headers = "A: 1\r\n 2\r\n"; }},
        {"bare CR in an extra value", [](RequestInput &in) { in.extra_headers = "A: 1\rB: 2\r\n"; }},
        {"control byte in an extra value", [](RequestInput &in) { in.extra_headers = "A: \x01\r\n"; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RequestInput in;
        c.setup(in);
        RequestBuffer request;
        // One error code covers every kind of unsafe text, in whichever field it stands, so a
        // caller does not learn from the result which field was refused.
        EXPECT_EQ(request.build(in), HTTP_ERR_REQUEST_UNSAFE_TEXT);
        EXPECT_EQ(request.data, nullptr);
    }

    // A buffer the caller already holds is left as it was.
    RequestBuffer request;
    RequestInput in;
    ASSERT_EQ(request.build(in), 0);
    const std::string before = request.text();
    in.path = "/a\r\nX: 1";
    EXPECT_EQ(request.build(in), HTTP_ERR_REQUEST_UNSAFE_TEXT);
    // Reads up to the terminator and not by len, so the comparison rests on the buffer contents
    // alone and not on what a refused build does with len.
    EXPECT_EQ(std::string(request.data), before);

    // Bytes above 0x7F (raw non-ASCII paths) are sent as they are.
    in.path = "/\xE4\xB8\xAD.mp4";
    ASSERT_EQ(request.build(in), 0);
    // The 17 bytes are "GET /" with 5, the three raw bytes, ".mp4" with 4 and " HTTP" with 5.
    // Percent encoding would have turned the three bytes into nine.
    EXPECT_EQ(request.text().substr(0, 17), "GET /\xE4\xB8\xAD.mp4 HTTP");
}

// Calls the builder directly, since RequestInput cannot express a null path or host and
// RequestBuffer passes its own addresses. Each call spoils one thing, and the trailing extra
// headers are left to their default argument.
TEST_F(HttpRequestTest, NullArgumentsAreRefused)
{
    char *buffer = nullptr;
    uint32_t size = 0;
    uint32_t len = 0;
    EXPECT_EQ(http_create_request(nullptr, &size, "/", nullptr, "h.com", 80, nullptr, nullptr, nullptr,
                                  HTTP_RANGE_NONE, 0, 0, 0, nullptr, 0, &len, 0, 0, 0),
              MW_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(http_create_request(&buffer, &size, nullptr, nullptr, "h.com", 80, nullptr, nullptr, nullptr,
                                  HTTP_RANGE_NONE, 0, 0, 0, nullptr, 0, &len, 0, 0, 0),
              MW_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(http_create_request(&buffer, &size, "/", nullptr, nullptr, 80, nullptr, nullptr, nullptr,
                                  HTTP_RANGE_NONE, 0, 0, 0, nullptr, 0, &len, 0, 0, 0),
              MW_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(http_create_request(&buffer, &size, "/", nullptr, "h.com", 80, nullptr, nullptr, nullptr,
                                  HTTP_RANGE_NONE, 0, 0, 0, nullptr, 0, nullptr, 0, 0, 0),
              MW_ERR_INVALID_ARGUMENT);
    // A POST that claims body bytes without giving them.
    EXPECT_EQ(http_create_request(&buffer, &size, "/", nullptr, "h.com", 80, nullptr, nullptr, nullptr,
                                  HTTP_RANGE_NONE, 0, 0, 1, nullptr, 10, &len, 0, 0, 10),
              MW_ERR_INVALID_ARGUMENT);
    // Holds after all the refused calls, which is also why this test has nothing to free.
    EXPECT_EQ(buffer, nullptr);
}

// ---- Response header ---------------------------------------------------------------

// A header record over a buffer of exactly the held bytes (no terminator,
// no spare room), so that any read past the held bytes is caught.
struct HeldHeader {
    // Owns the bytes that header points into. Locations, names and cookies found by the parser are
    // pointers into this array, so they are valid only as long as the HeldHeader lives.
    std::unique_ptr<char[]> bytes;
    HTTP_RESPN_HEADER header;

    // The spare room counts as part of buffer_size but not of held. The tests of discarding use it
    // to check that freed and unused bytes are both zero.
    explicit HeldHeader(const std::string &text, uint32_t spare = 0)
        : bytes(new char[text.size() + spare + 1])
    {
        std::memcpy(bytes.get(), text.data(), text.size());
        // Spare bytes and one further byte are zeroed. That last byte lies outside buffer_size, so
        // the header record does not tell the parser about it.
        std::memset(bytes.get() + text.size(), 0, spare + 1);
        header.buffer = bytes.get();
        header.buffer_size = static_cast<uint32_t>(text.size() + spare);
        // Held is the number of bytes received so far, and the parser must treat it as the end of
        // the data even when buffer_size is larger.
        header.held = static_cast<uint32_t>(text.size());
    }
    int32_t parse() { return http_parse_header(&header); }
    static std::string text(const char *p, uint32_t len) { return p != nullptr ? std::string(p, len) : "<none>"; }
    std::string location() const { return text(header.location, header.location_len); }
    std::string file_name() const { return text(header.file_name, header.file_name_len); }
    std::string last_modified() const { return text(header.last_modified, header.last_modified_len); }
    // The text starts with "Cookie: " because that is how "Set-Cookie: sid=5" reads when its first
    // four characters are skipped, ready for use in a request.
    std::string cookie() const { return text(header.cookie, header.cookie_len); }
    std::string content_encoding() const { return text(header.content_encoding, header.content_encoding_len); }
    std::string held_text() const { return std::string(header.buffer, header.held); }
};

// Fields of a parsed head; -1 and "" entries are not checked.
struct Expect {
    // The defaults describe a bare 200 answer: not HTML, ranges accepted, connection kept, no
    // lengths and no texts. A case edits only what its head changes, and the loop compares all the
    // other fields too, so a side effect on an unrelated field is caught.
    int32_t status = 200;
    int32_t not_html = 1, chunked = 0, accept_ranges = 1, keep_alive = 1;
    // A separate flag is needed because a Content-Length of 0 is a real value and must not look
    // like a missing line.
    int32_t has_cl = 0;
    uint64_t cl = 0;
    int32_t has_entity = 0;
    uint64_t entity = 0;
    std::string location = "<none>", file_name = "<none>", last_modified = "<none>", cookie = "<none>",
                encoding = "<none>";
};

struct HeadCase {
    const char *name;
    std::string head;
    Expect expect;
};

// Lets a table entry name just the fields that differ from the defaults; the lambda edits a fresh
// Expect, which is returned by value.
Expect with(void (*edit)(Expect &))
{
    Expect e;
    edit(e);
    return e;
}

// Line names are matched whole and without regard to case, so "Content-Lengthy" and a name with a
// blank before the colon are ignored. Text values need more: they are located again in the buffer
// by a marker, which "Location" and "location" satisfy and "LOCATION" does not, so that head
// parses without a location.
TEST(HttpParseHeader, FieldsOfResponseHeads)
{
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::vector<HeadCase> cases = {
        {"plain 200", ok + "Server: x\r\n\r\n", Expect{}},
        {"content length", ok + "Content-Length: 5000\r\n\r\n",
         with([](Expect &e) { e.has_cl = 1, e.cl = 5000; })},
        {"content length in lower case", ok + "content-length: 42\r\n\r\n",
         with([](Expect &e) { e.has_cl = 1, e.cl = 42; })},
        {"content length trimmed", ok + "Content-Length: \t 12 \t\r\n\r\n",
         with([](Expect &e) { e.has_cl = 1, e.cl = 12; })},
        {"content length not a number", ok + "Content-Length: 12a\r\n\r\n", Expect{}},
        {"content length at 64 bits", ok + "Content-Length: 18446744073709551615\r\n\r\n",
         with([](Expect &e) { e.has_cl = 1, e.cl = UINT64_MAX; })},
        {"content length with leading zeros", ok + "Content-Length: 000000000000000000000000042\r\n\r\n",
         with([](Expect &e) { e.has_cl = 1, e.cl = 42; })},
        {"content range", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-99/1000\r\n\r\n",
         with([](Expect &e) { e.status = 206, e.has_entity = 1, e.entity = 1000; })},
        {"content range total at 64 bits", "HTTP/1.1 206 X\r\nContent-Range: bytes */18446744073709551615\r\n\r\n",
         with([](Expect &e) { e.status = 206, e.has_entity = 1, e.entity = UINT64_MAX; })},
        {"content range with unknown total", "HTTP/1.1 206 X\r\nContent-Range: bytes 0-99/*\r\n\r\n",
         with([](Expect &e) { e.status = 206; })},
        {"content range trailing blanks", "HTTP/1.1 206 X\r\nContent-Range: bytes 8192-16383/100000  \r\n\r\n",
         with([](Expect &e) { e.status = 206, e.has_entity = 1, e.entity = 100000; })},
        {"content range without slash", "HTTP/1.1 206 X\r\nContent-Range: bytes 0-99\r\n\r\n",
         with([](Expect &e) { e.status = 206; })},
        {"accept ranges none", ok + "Accept-Ranges: none\r\n\r\n", with([](Expect &e) { e.accept_ranges = 0; })},
        {"accept ranges bytes", ok + "Accept-Ranges:  bytes\r\n\r\n", Expect{}},
        {"html", ok + "Content-Type: text/html; charset=utf-8\r\n\r\n", with([](Expect &e) { e.not_html = 0; })},
        {"html in capitals", ok + "Content-Type: Text/HTML\r\n\r\n", with([](Expect &e) { e.not_html = 0; })},
        {"binary", ok + "Content-Type: application/octet-stream\r\n\r\n", Expect{}},
        {"chunked", ok + "Transfer-Encoding: chunked\r\n\r\n", with([](Expect &e) { e.chunked = 1; })},
        {"chunked in capitals", ok + "transfer-encoding: Chunked\r\n\r\n", with([](Expect &e) { e.chunked = 1; })},
        {"connection close", ok + "Connection: close\r\n\r\n", with([](Expect &e) { e.keep_alive = 0; })},
        {"connection keep-alive", ok + "Connection: Keep-Alive\r\n\r\n", Expect{}},
        {"location", "HTTP/1.1 302 Found\r\nLocation:  http://b.com/x.bin \r\n\r\n",
         with([](Expect &e) { e.status = 302, e.location = "http://b.com/x.bin"; })},
        {"location in lower case", "HTTP/1.1 301 Moved\r\nlocation: /a/b.bin\r\n\r\n",
         with([](Expect &e) { e.status = 301, e.location = "/a/b.bin"; })},
        {"LOCATION in capitals gives none", "HTTP/1.1 301 Moved\r\nLOCATION: /a/b.bin\r\n\r\n",
         with([](Expect &e) { e.status = 301; })},
        {"quoted file name", ok + "Content-Disposition: attachment; filename=\"a b.mp4\"\r\n\r\n",
         with([](Expect &e) { e.file_name = "a b.mp4"; })},
        {"unquoted file name", ok + "Content-Disposition: attachment; filename= x.mp4;size=3\r\n\r\n",
         with([](Expect &e) { e.file_name = "x.mp4"; })},
        {"quoted file name without closing quote", ok + "Content-Disposition: inline; filename=\"y.avi\r\n\r\n",
         with([](Expect &e) { e.file_name = "y.avi"; })},
        {"quoted file name cut to 504",
         ok + "Content-Disposition: attachment; filename=\"" + std::string(600, 'n') + "\"\r\n\r\n",
         with([](Expect &e) { e.file_name = std::string(504, 'n'); })},
        {"disposition without file name", ok + "Content-Disposition: inline\r\n\r\n", Expect{}},
        {"last modified", ok + "Last-Modified: Tue, 15 Nov 1994 12:45:26 GMT\r\n\r\n",
         with([](Expect &e) { e.last_modified = "Tue, 15 Nov 1994 12:45:26 GMT"; })},
        {"content encoding", ok + "Content-Encoding: gzip\r\n\r\n", with([](Expect &e) { e.encoding = "gzip"; })},
        {"set cookie", ok + "Set-Cookie: sid=5; path=/\r\n\r\n",
         with([](Expect &e) { e.cookie = "Cookie: sid=5; path=/"; })},
        {"first of two set cookies", ok + "Set-Cookie: a=1\r\nX-Mid: m\r\nSet-Cookie: b=2\r\n\r\n",
         with([](Expect &e) { e.cookie = "Cookie: a=1"; })},
        {"header ended by bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 7\nConnection: close\n\n",
         with([](Expect &e) { e.has_cl = 1, e.cl = 7, e.keep_alive = 0; })},
        {"bytes before HTTP/ skipped", "\r\n\r\ngarbageHTTP/1.0 404 Not Found\r\nContent-Length: 3\r\n\r\n",
         with([](Expect &e) { e.status = 404, e.has_cl = 1, e.cl = 3; })},
        {"continued line is one line", ok + "X-Long: a\r\n Content-Length: 9\r\nAccept-Ranges: none\r\n\r\n",
         with([](Expect &e) { e.accept_ranges = 0; })},
        {"tab continues a line", ok + "X-Long: a\r\n\tConnection: close\r\n\r\n", Expect{}},
        {"malformed lines skipped", ok + "NoColon\r\n: starts with colon\r\nContent-Length:\r\nConnection: close\r\n\r\n",
         with([](Expect &e) { e.keep_alive = 0; })},
        {"unknown names ignored", ok + "Content-Lengthy: 5\r\nX-Content-Length: 6\r\n\r\n", Expect{}},
        {"name with a space before the colon", ok + "Content-Length : 5\r\n\r\n", Expect{}},
        {"zero byte inside a line", ok + std::string("Content-Length: 5\0 9\r\n", 22) + "\r\n",
         with([](Expect &e) { e.has_cl = 1, e.cl = 5; })},
        {"long line cut at 1023",
         ok + "Content-Length: " + std::string(1003, '0') + "5999999\r\nConnection: close\r\n\r\n",
         with([](Expect &e) { e.keep_alive = 0, e.has_cl = 1, e.cl = 5999; })},
        {"status code of 10 digits read as 9", "HTTP/1.1 1234567890 X\r\n\r\n",
         with([](Expect &e) { e.status = 123456789; })},
        {"status line without reason", "HTTP/1.1 204\r\n\r\n", with([](Expect &e) { e.status = 204; })},
        {"everything", "HTTP/1.1 206 Partial\r\nContent-Type: video/mp4\r\nContent-Length: 100\r\n"
                       "Content-Range: bytes 100-199/5000\r\nAccept-Ranges: bytes\r\nConnection: keep-alive\r\n"
                       "Last-Modified: Mon\r\nContent-Encoding: identity\r\nSet-Cookie: k=v\r\n"
                       "Content-Disposition: attachment; filename=\"m.mp4\"\r\n\r\n",
         with([](Expect &e) {
             // The two lengths differ on purpose: 100 is the size of this part, 5000 the size of
             // the whole resource from behind the slash in Content-Range.
             e.status = 206, e.has_cl = 1, e.cl = 100, e.has_entity = 1, e.entity = 5000;
             e.last_modified = "Mon", e.encoding = "identity", e.cookie = "Cookie: k=v", e.file_name = "m.mp4";
         })},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HeldHeader h(c.head);
        // Odd or malformed lines in this table do not fail the parse; they are skipped, and the
        // lines behind them still count, as "Connection: close" after the malformed ones shows.
        ASSERT_EQ(h.parse(), 0);
        const auto &r = h.header;
        const Expect &e = c.expect;
        EXPECT_EQ(r.status_code, e.status);
        EXPECT_EQ(r.is_not_html, e.not_html);
        EXPECT_EQ(r.is_chunked, e.chunked);
        EXPECT_EQ(r.accept_ranges, e.accept_ranges);
        EXPECT_EQ(r.keep_alive, e.keep_alive);
        EXPECT_EQ(r.has_content_length, e.has_cl);
        EXPECT_EQ(r.content_length, e.cl);
        EXPECT_EQ(r.has_entity_length, e.has_entity);
        EXPECT_EQ(r.entity_length, e.entity);
        EXPECT_EQ(h.location(), e.location);
        EXPECT_EQ(h.file_name(), e.file_name);
        EXPECT_EQ(h.last_modified(), e.last_modified);
        EXPECT_EQ(h.cookie(), e.cookie);
        EXPECT_EQ(h.content_encoding(), e.encoding);
        // Each head here ends with its blank line and has no body, so the body starts one past the
        // last held byte. The pointer is set even then, and body_held has to be looked at before
        // reading through it.
        EXPECT_EQ(r.body_start, r.buffer + r.held);
        EXPECT_EQ(r.body_held, 0u);
    }
}

// Received bytes may hold the start of the body behind the head. The parser leaves them where they
// are and reports their place and number.
TEST(HttpParseHeader, BodyBytesBehindTheHeader)
{
    {
        HeldHeader h("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcde");
        ASSERT_EQ(h.parse(), 0);
        EXPECT_EQ(std::string(h.header.body_start, h.header.body_held), "abcde");
    }
    {
        // The body holds a blank line of its own; the first one ends the head.
        HeldHeader h("HTTP/1.1 200 OK\nContent-Length: 9\n\nab\r\n\r\ncd\n");
        ASSERT_EQ(h.parse(), 0);
        // The nine bytes are "ab", two CR LF pairs, "cd" and a line feed. The blank line inside
        // the body mixes with a head that uses bare line feeds, so whichever kind comes first has
        // to end the head.
        EXPECT_EQ(h.header.content_length, 9u);
        EXPECT_EQ(std::string(h.header.body_start, h.header.body_held), "ab\r\n\r\ncd\n");
    }
    {
        // A body that begins with a blank does not continue the last line.
        HeldHeader h("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n Content-Length: 4");
        ASSERT_EQ(h.parse(), 0);
        EXPECT_EQ(h.header.has_content_length, 0);
        EXPECT_EQ(h.header.keep_alive, 0);
        // All 18 bytes behind the blank line are body, the leading space included; had the line
        // been joined to the head, a Content-Length might have been read from it.
        EXPECT_EQ(h.header.body_held, 18u);
    }
}

// Separates heads that may still become valid with more bytes from heads that are complete and
// wrong. A caller can go on receiving after the first result, not after the others.
TEST(HttpParseHeader, IncompleteAndBadHeads)
{
    struct BadCase {
        std::string head;
        int32_t expected;
    };
    // A missing "HTTP/" counts as incomplete, since it may still arrive. The number
    // 18446744073709551616 is one past the largest 64-bit value, and the one ending in 626 would
    // wrap round to 10 if it were not refused. In the last case 8 characters and 30 underscores
    // fill the 31 that are read, so the blank before 200 is not seen.
    const BadCase cases[] = {
        {"", HTTP_ERR_HEADER_INCOMPLETE},
        {"<html>\r\n\r\n", HTTP_ERR_HEADER_INCOMPLETE},
        {"HTTP", HTTP_ERR_HEADER_INCOMPLETE},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", HTTP_ERR_HEADER_INCOMPLETE},
        {"HTTP/1.1 200 OK\r\n\r", HTTP_ERR_HEADER_INCOMPLETE},
        // A blank line before "HTTP/" does not end its header.
        {"\r\n\r\nHTTP/1.1 200 OK\r\n", HTTP_ERR_HEADER_INCOMPLETE},
        {"HTTP/1.1\r\n\r\n", HTTP_ERR_BAD_STATUS_LINE},
        {"HTTP/1.1 \r\n\r\n", HTTP_ERR_BAD_STATUS_LINE},
        {"HTTP/1.1  200 OK\r\n\r\n", HTTP_ERR_BAD_STATUS_LINE},
        {"HTTP/1.1 abc OK\r\n\r\n", HTTP_ERR_BAD_STATUS_CODE},
        {"HTTP/1.1 0 OK\r\n\r\n", HTTP_ERR_BAD_STATUS_CODE},
        {"HTTP/1.1 000 OK\r\n\r\n", HTTP_ERR_BAD_STATUS_CODE},
        {"HTTP/1.1 -1 OK\r\n\r\n", HTTP_ERR_BAD_STATUS_CODE},
        {"HTTP/1.1 20x OK\r\n\r\n", HTTP_ERR_BAD_STATUS_CODE},
        // A length past 64 bits is neither wrapped nor clipped: the head is
        // refused, wherever the line stands.
        {"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n", HTTP_ERR_BAD_HEADER_NUMBER},
        {"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551626\r\nConnection: close\r\n\r\n",
         HTTP_ERR_BAD_HEADER_NUMBER},
        {"HTTP/1.1 200 OK\r\nContent-Length: 123456789012345678901234567890\r\n\r\n", HTTP_ERR_BAD_HEADER_NUMBER},
        {"HTTP/1.1 200 OK\r\nContent-Length: " + std::string(1010, '1') + "\r\n\r\n", HTTP_ERR_BAD_HEADER_NUMBER},
        {"HTTP/1.1 206 X\r\nContent-Length: 10\r\nContent-Range: bytes 0-9/18446744073709551616\r\n\r\n",
         HTTP_ERR_BAD_HEADER_NUMBER},
        {"HTTP/1.1 416 X\r\nContent-Range: bytes */123456789012345678901234567890\r\n\r\n",
         HTTP_ERR_BAD_HEADER_NUMBER},
        // Only the first 31 characters of the status line are read.
        {"HTTP/1.1" + std::string(30, '_') + " 200 OK\r\n\r\n", HTTP_ERR_BAD_STATUS_LINE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.head);
        HeldHeader h(c.head);
        EXPECT_EQ(h.parse(), c.expected);
        // Also holds where the status line was good and a later number was refused, so a caller
        // cannot take a usable status from a rejected head.
        EXPECT_EQ(h.header.status_code, 0);
    }

    // Bytes beyond the held count are not looked at.
    HeldHeader h("HTTP/1.1 200 OK\r\n\r\n");
    // Of the 19 bytes, 17 cover the status line with its own line end. The closing blank line is
    // in memory but not counted, so the head has to be reported as incomplete.
    h.header.held = 17;
    EXPECT_EQ(h.parse(), HTTP_ERR_HEADER_INCOMPLETE);
    // The same record is parsed again with two more bytes counted, the way a caller goes on after
    // another receive.
    h.header.held = 19;
    EXPECT_EQ(h.parse(), 0);

    HTTP_RESPN_HEADER empty;
    EXPECT_EQ(http_parse_header(&empty), MW_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(http_parse_header(nullptr), MW_ERR_INVALID_ARGUMENT);
    // A held count above the buffer size is refused as an argument error before the bytes are
    // read, since it would lead the parser past the buffer.
    h.header.held = h.header.buffer_size + 1;
    EXPECT_EQ(http_parse_header(&h.header), MW_ERR_INVALID_ARGUMENT);
}

TEST(HttpParseHeader, StatusLines)
{
    struct StatusCase {
        const char *line;
        int32_t result, code;
    };
    // The helper takes a line with or without its CR and skips text before "HTTP/". Nine digits
    // are the most that are read, which keeps the result within 32 bits. A missing code is a bad
    // line, while a code that is zero or not a number is a bad code.
    const StatusCase cases[] = {
        {"HTTP/1.1 404 Not Found", 0, 404},
        {"HTTP/1.0 200\r", 0, 200},
        {"HTTP/1.1 302", 0, 302},
        {"xx HTTP/1.1 416 Range", 0, 416},
        {"HTTP/1.1 999999999 X", 0, 999999999},
        {"ICY 200 OK", HTTP_ERR_BAD_STATUS_LINE, 0},
        {"HTTP/1.1", HTTP_ERR_BAD_STATUS_LINE, 0},
        {"HTTP/1.1 \r", HTTP_ERR_BAD_STATUS_LINE, 0},
        {"HTTP/1.1 0", HTTP_ERR_BAD_STATUS_CODE, 0},
        {"HTTP/1.1 OK 200", HTTP_ERR_BAD_STATUS_CODE, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // Set to 0 for each case, so the check below would notice a refused line that still stored
        // a number.
        int32_t code = 0;
        EXPECT_EQ(http_parse_header_get_status_code(c.line, &code), c.result);
        EXPECT_EQ(code, c.code);
    }
    int32_t code = 0;
    EXPECT_EQ(http_parse_header_get_status_code(nullptr, &code), MW_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(http_parse_header_get_status_code("HTTP/1.1 200", nullptr), MW_ERR_INVALID_ARGUMENT);
}

// Calls the two inner steps by themselves: one splits a line at its colon, the other stores the
// value of a known field in the record.
TEST(HttpParseHeader, OneLineAndFieldValue)
{
    HeldHeader h("HTTP/1.1 200 OK\r\nLocation: /x\r\n\r\n");
    struct LineCase {
        const char *line;
        int32_t expected;
    };
    // An unknown name is not an error and returns 0 like a known one. An error is given only if
    // the colon, the name or the value is missing.
    const LineCase cases[] = {
        {"NoColon", HTTP_ERR_BAD_HEADER_LINE},
        {":value", HTTP_ERR_BAD_HEADER_LINE},
        {"Name:", HTTP_ERR_BAD_HEADER_LINE},
        {"X-Other: 1", 0},
        {"Content-Length: 77", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // A copy in a std::string gives the parser writable bytes, which a string literal must not
        // be used for.
        std::string line = c.line;
        EXPECT_EQ(http_parse_header_one_line(&h.header, line.data()), c.expected);
    }
    EXPECT_EQ(h.header.content_length, 77u);

    // Text values are located in the buffer, not in the value given.
    EXPECT_EQ(http_parse_header_field_value(&h.header, HTTP_FIELD_LOCATION, " /x "), 0);
    // The value passed was " /x " with blanks on both sides, while the recorded one is the trimmed
    // text found in the buffer.
    EXPECT_EQ(h.location(), "/x");
    EXPECT_GE(h.header.location, h.header.buffer);
    EXPECT_EQ(http_parse_header_field_value(&h.header, HTTP_FIELD_LAST_MODIFIED, "Mon"), 0);
    // The call above still returned 0: a text field without its line in the buffer stays null
    // instead of pointing at the caller's value, which may not live long enough.
    EXPECT_EQ(h.header.last_modified, nullptr);  // no such line in the buffer

    // A value that is longer than what the buffer holds behind its marker
    // is recorded only up to the end of the held bytes.
    HeldHeader cut("HTTP/1.1 302 X\r\nLocation: /ab");
    // The value given has 9 characters, but just 3 are held behind the marker, so the recorded
    // length is 3.
    EXPECT_EQ(http_parse_header_field_value(&cut.header, HTTP_FIELD_LOCATION, "/abcdefgh"), 0);
    EXPECT_EQ(cut.location(), "/ab");

    EXPECT_EQ(http_parse_header_field_value(&h.header, -1, "x"), MW_ERR_INVALID_ARGUMENT);
    // The count is one past the last valid field number, so this and -1 test both ends of the
    // range.
    EXPECT_EQ(http_parse_header_field_value(&h.header, HTTP_HEAD_FIELD_COUNT, "x"), MW_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(http_parse_header_field_value(nullptr, 0, "x"), MW_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(http_parse_header_one_line(&h.header, nullptr), MW_ERR_INVALID_ARGUMENT);

    // Without a buffer the flags and numbers are still taken.
    HTTP_RESPN_HEADER bare;
    // Numbers are converted from the value itself and need no buffer. A text field does need one,
    // so the location below stays null although the call succeeds.
    EXPECT_EQ(http_parse_header_field_value(&bare, HTTP_FIELD_CONTENT_LENGTH, "12"), 0);
    EXPECT_EQ(http_parse_header_field_value(&bare, HTTP_FIELD_LOCATION, "/y"), 0);
    EXPECT_EQ(bare.content_length, 12u);
    EXPECT_EQ(bare.location, nullptr);
}

// A cookie a server sets goes back to it in the next request's cookie line.
TEST_F(HttpRequestTest, ParsedCookieGoesBackInTheNextRequest)
{
    // Runs the parser and the request builder together; the text the parser yields has to fit what
    // the builder accepts as a cookie.
    HeldHeader h("HTTP/1.1 302 Found\r\nSet-Cookie: sid=5; path=/\r\nLocation: /b\r\n\r\n");
    ASSERT_EQ(h.parse(), 0);
    const std::string cookie = h.cookie() + "\r\n";  // stored by the pipe with its line end
    RequestInput in;
    // The input keeps only the pointer, so the string must outlive the build.
    in.cookie = cookie.c_str();
    RequestBuffer request;
    ASSERT_EQ(request.build(in), 0);
    // The whole value goes back, attributes such as "path=/" included; nothing is cut at the
    // semicolon.
    EXPECT_EQ(request.text(), get_head("Host: example.com\r\n", std::string(kDeviceCookie) + "&sid=5; path=/\r\n"));

    // A folded Set-Cookie value carries a line end; it is not sent back.
    HeldHeader folded("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\n\tX-Injected: 1\r\n\r\n");
    ASSERT_EQ(folded.parse(), 0);
    const std::string folded_cookie = folded.cookie() + "\r\n";
    // Makes sure that the parsed cookie really contains the fold, so the refusal below comes from
    // that and not from some other cause.
    EXPECT_NE(folded_cookie.find("\r\n\t"), std::string::npos);
    in.cookie = folded_cookie.c_str();
    EXPECT_EQ(request.build(in), HTTP_ERR_REQUEST_UNSAFE_TEXT);
}

// The parser must not damage the bytes it reads, since a second pass over the same buffer has to
// find the same fields.
TEST(HttpParseHeader, ParsingAgainStartsFromDefaults)
{
    HeldHeader h("HTTP/1.1 200 OK\r\nConnection: close\r\nSet-Cookie: a=1\r\n\r\n");
    ASSERT_EQ(h.parse(), 0);
    ASSERT_EQ(h.header.keep_alive, 0);
    const char *cookie = h.header.cookie;
    ASSERT_EQ(h.parse(), 0);
    EXPECT_EQ(h.header.keep_alive, 0);
    // The same address, not just the same text: the cookie is found again at its place in the
    // buffer and is not copied.
    EXPECT_EQ(h.header.cookie, cookie);
    EXPECT_EQ(h.cookie(), "Cookie: a=1");
}

TEST(HttpHeaderRoom, DiscardExcrescent)
{
    struct RoomCase {
        std::string held, after;
    };
    // Everything before "HTTP/" is dropped. Without the full marker, the longest end that could be
    // its beginning is kept, because the rest may come with the next receive: "junk HTT" leaves
    // "HTT". "HTTPX" leaves nothing, since the X rules the marker out.
    const RoomCase cases[] = {
        {"junk\r\nHTTP/1.1 200 OK\r\n", "HTTP/1.1 200 OK\r\n"},
        {"HTTP/1.1 200", "HTTP/1.1 200"},
        {"no status line here", ""},
        {"", ""},
        {"junk HTT", "HTT"},
        {"junkH", "H"},
        {"HTTP", "HTTP"},
        {"HTTPX", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.held);
        HeldHeader h(c.held, 8);
        ASSERT_EQ(http_header_discard_excrescent(&h.header), 0);
        EXPECT_EQ(h.held_text(), c.after);
        // With 8 spare bytes the check runs past the old data too: for "junk HTT" the positions 3
        // to 15 have to be zero.
        for (uint32_t i = h.header.held; i < h.header.buffer_size; ++i)
            ASSERT_EQ(h.header.buffer[i], '\0') << i;
    }
}

TEST(HttpHeaderRoom, DiscardCookies)
{
    struct RoomCase {
        std::string held, after;
    };
    // Only finished lines that start with "Set-Cookie: " go. The cut off "Set-Cookie: par" stays,
    // since its other half would otherwise arrive as a line without a name. The marker inside the
    // X-Note value stays because it is not at the start of a line, and the lower case form is not
    // matched.
    const RoomCase cases[] = {
        {"HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nContent-Length: 5\r\nSet-Cookie: b=2\r\nSet-Cookie: c=3\r\nX",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX"},
        {"HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie: par", "HTTP/1.1 200 OK\r\nSet-Cookie: par"},
        {"HTTP/1.1 200 OK\nSet-Cookie: a=1\nB: 2\n", "HTTP/1.1 200 OK\nB: 2\n"},
        {"Set-Cookie: a=1\r\nHTTP", "HTTP"},
        {"HTTP/1.1 200 OK\r\nX-Note: Set-Cookie: no\r\n", "HTTP/1.1 200 OK\r\nX-Note: Set-Cookie: no\r\n"},
        {"HTTP/1.1 200 OK\r\nset-cookie: a=1\r\n", "HTTP/1.1 200 OK\r\nset-cookie: a=1\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.held);
        HeldHeader h(c.held);
        ASSERT_EQ(http_header_discard_cookies(&h.header), 0);
        EXPECT_EQ(h.held_text(), c.after);
        // Where lines were removed, the bytes set free at the end must be zero. Where nothing was
        // removed the buffer is exactly full and the loop has nothing to check.
        for (uint32_t i = h.header.held; i < h.header.buffer_size; ++i)
            ASSERT_EQ(h.header.buffer[i], '\0') << i;
    }
    HTTP_RESPN_HEADER empty;
    EXPECT_EQ(http_header_discard_cookies(&empty), MW_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(http_header_discard_excrescent(nullptr), MW_ERR_INVALID_ARGUMENT);
}

// A head that needs several receives: room is made before each, and the
// head parses once its end has arrived (its cookies are lost on the way).
TEST(HttpHeaderRoom, HeadArrivingInPieces)
{
    // The cuts fall inside the "HTTP/" marker and inside a field name. "xxHTT" shrinks to "HTT"
    // before "P/1.1" is added, and "Content-Le" is kept while the cookie line before it goes, so
    // that "ngth: 10" completes it.
    const std::string pieces[] = {"xxHTT", "P/1.1 200 OK\r\nSet-Cookie: s=1\r\nContent-Le", "ngth: 10\r\n\r\nbody"};
    std::vector<char> buffer(HTTP_HEADER_BUFFER_SIZE, '\0');
    HTTP_RESPN_HEADER h;
    h.buffer = buffer.data();
    h.buffer_size = HTTP_HEADER_BUFFER_SIZE;
    // Starts as incomplete so that the check at the top of the loop also holds for the first
    // piece; later it makes sure that no piece follows a finished head.
    int32_t ret = HTTP_ERR_HEADER_INCOMPLETE;
    for (const auto &piece : pieces) {
        ASSERT_EQ(ret, HTTP_ERR_HEADER_INCOMPLETE);
        // Both calls also run with nothing held yet and have to return 0 then.
        ASSERT_EQ(http_header_discard_excrescent(&h), 0);
        ASSERT_EQ(http_header_discard_cookies(&h), 0);
        // Nothing here checks the room left; the pieces are far shorter than the buffer. The held
        // count has to be raised right after the copy, because the parser goes by it.
        std::memcpy(h.buffer + h.held, piece.data(), piece.size());
        h.held += static_cast<uint32_t>(piece.size());
        ret = http_parse_header(&h);
    }
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(h.status_code, 200);
    EXPECT_EQ(h.content_length, 10u);
    // The cookie line was complete after the second piece and was removed before the third, so the
    // finished head no longer has it.
    EXPECT_EQ(h.cookie, nullptr);
    EXPECT_EQ(std::string(h.body_start, h.body_held), "body");
}

// Written by count_release and shared by the checks of the test below, which sets it to 0 before
// each reset it counts.
int g_released = 0;
char *g_released_buffer = nullptr;

// Stands in for a pipe's releaser. It only records the call and must not free the buffer, which
// still belongs to the HeldHeader.
int32_t count_release(char *buffer)
{
    ++g_released;
    g_released_buffer = buffer;
    return 0;
}

TEST(HttpHeaderReset, GivesTheBufferBackAndRestoresDefaults)
{
    // Each line moves a field away from its default, so the checks after the reset show that the
    // values were restored and not merely untouched.
    HeldHeader h("HTTP/1.1 206 X\r\nConnection: close\r\nAccept-Ranges: none\r\nContent-Type: text/html\r\n"
                 "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n");
    ASSERT_EQ(h.parse(), 0);
    h.header.release_buffer = count_release;
    g_released = 0;
    // Saved beforehand because the reset sets the pointer in the record to null.
    char *buffer = h.header.buffer;
    ASSERT_EQ(http_reset_respn_header(&h.header), 0);
    EXPECT_EQ(g_released, 1);
    EXPECT_EQ(g_released_buffer, buffer);
    const HTTP_RESPN_HEADER &r = h.header;
    EXPECT_EQ(r.buffer, nullptr);
    EXPECT_EQ(r.buffer_size, 0u);
    EXPECT_EQ(r.held, 0u);
    EXPECT_EQ(r.status_code, 0);
    EXPECT_EQ(r.is_not_html, 1);
    EXPECT_EQ(r.is_chunked, 0);
    EXPECT_EQ(r.accept_ranges, 1);
    EXPECT_EQ(r.keep_alive, 1);
    EXPECT_EQ(r.has_content_length, 0);
    EXPECT_EQ(r.content_length, 0u);
    EXPECT_EQ(r.body_start, nullptr);
    // The releaser itself is cleared too, so a further reset cannot give the same buffer back
    // twice.
    EXPECT_EQ(r.release_buffer, nullptr);

    // Without a releaser the caller keeps its buffer; a second reset is harmless.
    HeldHeader kept("HTTP/1.1 200 OK\r\n\r\n");
    g_released = 0;
    // The first call clears the record, and the second finds no buffer at all and still has to
    // return 0.
    ASSERT_EQ(http_reset_respn_header(&kept.header), 0);
    ASSERT_EQ(http_reset_respn_header(&kept.header), 0);
    EXPECT_EQ(g_released, 0);
    EXPECT_EQ(http_reset_respn_header(nullptr), MW_ERR_INVALID_ARGUMENT);
}

}  // namespace

}  // namespace http_protocol_tests
