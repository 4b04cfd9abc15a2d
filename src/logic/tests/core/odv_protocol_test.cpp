// The desktop player's wire side: the routines that take a command request
// apart, the file list, the percent decoding, and the replies byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/CODVTrans.h"

namespace {

const std::string kCid = "0123456789ABCDEF0123456789ABCDEF01234567";

// The four finders share one signature, so one table can drive them. In these rows a value counts
// only when its terminator is found; text that merely runs out gives an empty string, not the
// rest.
TEST(ODVProtocol, RequestFields)
{
    using F = std::string (*)(std::string, std::string);
    struct Case {
        const char *what;
        F fn;
        std::string text;
        std::string key;
        std::string value;
    };
    const std::string stat = "GET /odv.cmd.js?request=uploadstat&sessionid=" + kCid + "&nowtime=17 HTTP/1.1";
    // One character after the key is left out whatever it is: "=" after sessionid, but "{" after
    // "file1=", so that row begins at id:1. The Filename variant ends at "&" and not at a space,
    // which keeps "My PC" whole and makes a last name empty. The list loses its "]", and the
    // quoted variant drops the quotes but needs a "}".
    const Case cases[] = {
        {"value before &", &CODVTrans::findHttpInfoStr, stat, "sessionid", kCid},
        {"value before the space", &CODVTrans::findHttpInfoStr, stat, "nowtime", "17"},
        {"missing key", &CODVTrans::findHttpInfoStr, stat, "cid", ""},
        {"value at the very end", &CODVTrans::findHttpInfoStr, "a?request=x&sessionid=" + kCid, "sessionid", ""},
        {"key with its =", &CODVTrans::findHttpInfoStr, "x&file1={id:1,cid:\"C\"} HTTP", "file1=", "id:1,cid:\"C\"}"},
        {"name runs over spaces", &CODVTrans::findHttpInfoStrFilename, "x&hostname=My PC&y=1", "hostname", "My PC"},
        {"name last in the request", &CODVTrans::findHttpInfoStrFilename, "x&hostname=My PC HTTP/1.1", "hostname",
         ""},
        {"list up to ]", &CODVTrans::findHttpFileList, "x&filelist=[{id:1},{id:2}]&hostname=a", "filelist",
         "[{id:1},{id:2}"},
        {"list without ]", &CODVTrans::findHttpFileList, "x&filelist=[{id:1}", "filelist", ""},
        {"quoted value", &CODVTrans::findKeyInfoStrWithDot, "{id:1,cid:\"" + kCid + "\"}", "cid:", kCid},
        {"no }", &CODVTrans::findKeyInfoStrWithDot, "{cid:\"" + kCid + "\"", "cid:", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(c.fn(c.text, c.key), c.value) << c.what;
}

// Command and path end independently. With no space after "stop" the command is empty while the
// "?" still closes the path; with no "?" at all both are empty.
TEST(ODVProtocol, CommandAndPath)
{
    struct Case {
        std::string request;
        std::string cmd;
        std::string path;
    };
    const Case cases[] = {
        {"GET /odv.cmd.js?request=stop HTTP/1.1\r\nHost: a\r\n\r\n", "stop", "/odv.cmd.js"},
        {"GET /a/b/odv.cmd.js?request=cancel&sessionid=" + kCid + " HTTP/1.1", "cancel", "/a/b/odv.cmd.js"},
        // A header line holding "&" after the request line does not stretch the name.
        {"GET /odv.cmd.js?request=freespace HTTP/1.1\r\nReferer: /x?a=1&b=2\r\n\r\n", "freespace", "/odv.cmd.js"},
        {"GET /odv.cmd.js HTTP/1.1", "", ""},
        {"GET /odv.cmd.js?request=stop", "", "/odv.cmd.js"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(CODVTrans::findCmdStr(c.request), c.cmd) << c.request;
        EXPECT_EQ(CODVTrans::findURLStr(c.request), c.path) << c.request;
    }
    EXPECT_EQ(CODVTrans::findHttpInfoStr("GET /odv.cmd.js?request=stop HTTP/1.1", "sessionid"), "");
}

TEST(ODVProtocol, PercentDecoding)
{
    struct Case {
        std::string in;
        std::string out;
    };
    // Escapes are decoded byte by byte, so %E4%BD%A0 becomes the three bytes of one UTF-8
    // character. Anything but two hex digits after "%" stays as text, %4g included. The %00 row
    // builds its result by length, since a literal "\0" would turn into an empty std::string.
    const Case cases[] = {
        {"a%2Fb%2fc", "a/b/c"},          // either case
        {"1%2b1+2", "1+1 2"},            // an encoded plus stays, a bare one is a space
        {"%E4%BD%A0.mp4", "\xE4\xBD\xA0.mp4"},
        {"100%", "100%"},                // fewer than two digits: as it stands
        {"x%4", "x%4"},
        {"%zz%4g", "%zz%4g"},
        {"%00", std::string(1, '\0')},
        {"", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(CODVTrans::URLDecode(c.in), c.out) << c.in;
}

TEST(ODVProtocol, FirstFileOfAList)
{
    const ODVFIleInfo info =
        CODVTrans::findFirstFileInfo("[{id:7,name:\"a%20b.mp4\",filesize:1234,cid:\"" + kCid + "\"},{id:8}");
    EXPECT_EQ(info.fileId, "7");
    // This routine gives the name raw, with its quotes and %20, while the cid comes without
    // quotes. parseFileList is the one that strips and decodes names.
    EXPECT_EQ(info.fileName, "\"a%20b.mp4\"");
    EXPECT_EQ(info.fileSize, "1234");
    EXPECT_EQ(info.cid, kCid);
    const ODVFIleInfo none = CODVTrans::findFirstFileInfo("[");
    EXPECT_TRUE(none.fileId.empty() && none.fileName.empty() && none.fileSize.empty() && none.cid.empty());
}

// Writes the id bare and the name and cid in quotes. The name goes in as given, so a blank has to
// be passed as %20.
std::string item(const std::string &id, const std::string &name, const std::string &cid = kCid)
{
    return "{id:" + id + ",name:\"" + name + "\",filesize:10,cid:\"" + cid + "\"}";
}

TEST(ODVProtocol, FileLists)
{
    // Differs from kCid so that the check on files[1] shows the second cid was read from its own
    // entry.
    const std::string cid2 = std::string(40, 'B');
    struct Case {
        const char *what;
        std::string list;
        std::vector<std::string> names;
    };
    // A rejected entry is skipped and the ones after it still count. An id such as ok_1-2 passes,
    // one with ";" or brackets does not, and 64 characters pass where 65 do not. The limit matters
    // because the replies write the id unquoted into script, as in {id:1 and uploadurl_7.
    const Case cases[] = {
        {"two items", "[" + item("1", "a.mp4") + "," + item("2", "my%20clip.mkv", cid2), {"a.mp4", "my clip.mkv"}},
        {"trailing comma", "[" + item("1", "a.mp4") + "," + item("2", "my%20clip.mkv", cid2) + ",",
         {"a.mp4", "my clip.mkv"}},
        {"empty", "[", {}},
        {"missing", "", {}},
        {"no name label", "[{id:1,filesize:10,cid:\"" + kCid + "\"}," + item("2", "b"), {"b"}},
        {"name too short", "[{id:1,name:\",filesize:10,cid:\"" + kCid + "\"}," + item("2", "b"), {"b"}},
        {"id that cannot be echoed", "[" + item("x;alert(1)", "a") + "," + item("ok_1-2", "b"), {"b"}},
        {"id too long", "[" + item(std::string(65, '1'), "a") + "," + item(std::string(64, '1'), "b"), {"b"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> names;
        for (const ODVFIleInfo &f : CODVTrans::parseFileList(c.list)) names.push_back(f.fileName);
        EXPECT_EQ(names, c.names) << c.what;
    }
    const auto files = CODVTrans::parseFileList("[" + item("1", "a.mp4") + "," + item("2", "b", cid2));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].cid, cid2);
    EXPECT_EQ(files[1].fileId, "2");
    EXPECT_EQ(files[1].fileSize, "10");
}

TEST(ODVProtocol, RepliesByteForByte)
{
    std::vector<ODVFIleInfo> files(2);
    files[0].fileId = "1";
    files[0].fileName = "a.mp4";
    files[1].fileId = "2";
    files[1].fileName = "x\"</script>\\\n.mp4";
    EXPECT_EQ(CODVTrans::readyDownloadBody(files),
              "var ready_download = [{id:1,name:\"a.mp4\"},{id:2,name:\"x\\\"<\\/script>\\\\\\u000a.mp4\"}]");
    EXPECT_EQ(CODVTrans::readyDownloadBody({}), "var ready_download = []");
    EXPECT_EQ(CODVTrans::uploadUrlBody("7", kCid, "http://10.0.0.2:20011/odv.cmd.js?request=start&sessionid=x"),
              "var uploadurl_7 = {sessionid:\"" + kCid +
                  "\",uploadurl:\"http://10.0.0.2:20011/odv.cmd.js?request=start&sessionid=x\"}");
    ODVFileDownloadStaues s;
    s.currentSpeed = 1000;
    s.limitSpeed = 5;
    s.transferStatus = 1;
    // Above 4294967295, so a size cut to 32 bits would print another number.
    s.downloadSize = 5000000000;
    EXPECT_EQ(CODVTrans::statusBody(s), "function GetSubData() { var speedInfo = {currentspeed:1000,limitspeed:5,"
                                        "transferstatus:1,downloadSize:5000000000}; return speedInfo; }");
    EXPECT_EQ(CODVTrans::spaceBody(18446744073709551615ull, 7),
              "var ipadSpaceInfo = {free:18446744073709551615,total:7}");
    EXPECT_EQ(CODVTrans::httpFrame(""), "HTTP/1.1 200 OK\r\nServer:ipadLumo \r\nContent-Length:0\r\n"
                                        "Connection:close\r\nCache-control:no-cache\r\n"
                                        "Content-Type:application/x-javascript\r\n\r\n");
    EXPECT_EQ(CODVTrans::httpFrame("var a"), "HTTP/1.1 200 OK\r\nServer:ipadLumo \r\nContent-Length:5\r\n"
                                             "Connection:close\r\nCache-control:no-cache\r\n"
                                             "Content-Type:application/x-javascript\r\n\r\nvar a");
}

TEST(ODVProtocol, FreeSpaceKeepsTheReserve)
{
    // The free figure is what remains after the need and the reserve, with zero as its floor:
    // exactly need + reserve gives 0, one byte more gives 1. With 10 bytes against 3000, a plain
    // unsigned subtraction would wrap to a huge number.
    const uint64_t need = 3000;
    EXPECT_EQ(CODVTrans::reportedFree(need + CODVTrans::kSpaceReserve, need), 0u);
    EXPECT_EQ(CODVTrans::reportedFree(need + CODVTrans::kSpaceReserve + 1, need), 1u);
    EXPECT_EQ(CODVTrans::reportedFree(10, need), 0u);
    EXPECT_EQ(CODVTrans::reportedFree(UINT64_MAX, UINT64_MAX - 5), 0u);  // a wrapped reserve reports nothing
    // The format runs from the last dot and includes it; a name without a dot has none.
    EXPECT_EQ(CODVTrans::formatOf("a.b.mp4"), ".mp4");
    EXPECT_EQ(CODVTrans::formatOf("movie"), "");
}

} // namespace
