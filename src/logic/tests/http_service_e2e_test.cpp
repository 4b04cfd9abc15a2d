// The Wi-Fi transfer web server as its clients see it: the host program runs
// the server in its own process on a test clock and prints every upload
// event; curl, a small Python client and raw sockets upload to it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "logic/tests/http_service_test_support.h"

using namespace http_test;

namespace {

// The tests give this script the port and one or two files holding the raw request bytes. It
// prints "sent" once they are out and "closed" when the server has closed the connection.
const std::string kClient = std::string(LUMO_TEST_DATA_DIR) + "/http_client.py";
// The server's clock moves only on the "advance" command, so until a test sends one, whole replies
// can be compared, date included.
const char kDate[] = "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n";

// The refusal reply of an upload.
std::string code_reply(const std::string &code)
{
    // Content-Length counts the code without the newline behind it: for "25604" it says 5 while
    // six bytes follow the head.
    return std::string("HTTP/1.0 400 Bad Request\r\n") + kDate + "Server: Boa/0.94.13\r\nConnection: close\r\n" +
           "Content-Length: " + std::to_string(code.size()) + "\r\nContent-Type: HTML \r\n\r\n" + code + "\n";
}

// The same as curl shows it: the newline after the code is not counted in
// the Content-Length, so curl stops before it.
std::string curl_code_reply(const std::string &code)
{
    const std::string r = code_reply(code);
    return r.substr(0, r.size() - 1);
}

// The reply to a finished upload.
std::string ok_reply(const char *type, const std::string &cookie = "")
{
    // A desktop upload gets its KEY cookie back in the reply, a form upload gets no Cookie line.
    return std::string("HTTP/1.0 200 OK\r\n") + kDate +
           "Server: Boa/0.94.13\r\nConnection: close\r\nContent-Length: 0\r\nLast-Modified: Sun, 06 Nov 1994 "
           "08:49:37 GMT\r\nContent-Type: " +
           type + "\r\n" + (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") + "\r\n";
}

// The length is given apart from any body, so a test can announce more than it sends and leave the
// upload unfinished. Text in extra must bring its own line end, because the blank line that closes
// the head follows it directly.
std::string desktop_head(const std::string &name, uint64_t length, const std::string &extra = "")
{
    return "POST /" + name + " HTTP/1.1\r\nHost: device\r\nCookie: KEY=transfer42\r\nContent-Length: " +
           std::to_string(length) + "\r\n" + extra + "\r\n";
}

const char kFormPartHead[] = "Content-Disposition: form-data; name=\"file\"; filename=\"";

// Ends with the blank line of the part's head, so the file's bytes can be appended directly.
std::string form_head(const std::string &boundary, const std::string &filename)
{
    return "--" + boundary + "\r\n" + kFormPartHead + filename + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
}

// The Content-Length covers the whole body passed in. Cutting the returned text short therefore
// gives a request that still announces the full length, which the stall and stop tests use.
std::string form_request(const std::string &content_type, const std::string &body)
{
    return "POST /upload HTTP/1.1\r\nHost: device\r\nContent-Type: " + content_type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Runs one host program per test on scratch folders. A test starts it with start(), sends uploads,
// and compares the replies, the files in the upload folder and the events the host printed. In the
// event list 0 begins a new file, 1 begins a resume, 2 is progress, 3 a finished upload and 4 a
// failed one.
class HttpUpload : public ::testing::Test {
protected:
    void start(const std::vector<std::string> &options = {}) { ASSERT_TRUE(host_.start(dir_, options)); }
    // The host must also end with status 0, so a crash after the last check of a test still fails
    // it.
    void TearDown() override { EXPECT_EQ(host_.finish(), 0); }

    // Writes what a client will send to a folder apart from the uploads, so it cannot be mistaken
    // for a stored file. A name used again replaces the earlier content.
    std::string source(const std::string &name, const std::string &content)
    {
        const std::string path = dir_.root() + "/src/" + name;
        Folders::write_file(path, content);
        return path;
    }
    std::string uploaded(const std::string &name) { return read_file(dir_.uploads() + "/" + name); }
    // Looks at the entry itself and does not follow a symbolic link, so a link whose target is
    // missing counts as existing too.
    bool exists(const std::string &path) { return fs::exists(fs::symlink_status(path)); }

    // curl posting a file as the whole body; headers and body of the reply.
    RunResult curl_post(const std::string &path, const std::string &file, const std::vector<std::string> &headers)
    {
        // The empty "Expect:" keeps curl from asking for a 100 Continue before a large body, and
        // "-D -" prints the reply's head to the same output as its body. The result can then be
        // compared with one complete reply text.
        std::vector<std::string> args = {"curl", "-sS", "-X", "POST", "--data-binary", "@" + file, "-H", "Expect:",
                                         "-D", "-"};
        for (const std::string &h : headers)
            args.insert(args.end(), {"-H", h});
        args.push_back(host_.url(path));
        return run(args);
    }

    // Waits for the end event (3, 4 or 5) of the upload whose events begin
    // at `from`; the index of that event.
    size_t wait_end(size_t from)
    {
        // Waits for one event more on each round, so events()[i] is there before it is read. If
        // the wait fails the answer is 0, which the callers catch by requiring an index greater
        // than from.
        for (size_t i = from;; ++i) {
            if (!host_.wait_events(i + 1))
                return 0;
            const int e = host_.events()[i].event;
            if (e >= 3)
                return i;
        }
    }

    Folders dir_;
    Host host_;
};

TEST_F(HttpUpload, DesktopClientUploadOfANewFile)
{
    start();
    // The size is 5,243,003 bytes. After the first write, progress is due beyond 2 MiB and again
    // beyond 4 MiB, and a third step past 6 MiB is not reached, which gives the three 2s expected
    // below.
    const std::string content = pattern(5 * 1024 * 1024 + 123, 7);
    const RunResult r = curl_post("/new.mp4", source("new.mp4", content), {"Cookie: KEY=transfer42"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, ok_reply("text/html", "KEY=transfer42"));
    ASSERT_TRUE(host_.wait_events(5)) << host_.kinds();
    // The clock stands: one progress at the first write, then one per 2 MiB.
    EXPECT_EQ(host_.kinds(), "0 2 2 2 3");
    const auto &e = host_.events();
    EXPECT_EQ(e[0].id, 0);
    EXPECT_EQ(e[0].name, "new.mp4");
    // Source 1 is the desktop client, which posts the file as the whole body; form uploads carry
    // 2.
    EXPECT_EQ(e[0].source, 1);
    EXPECT_EQ(e[0].total, content.size());
    EXPECT_EQ(e[0].received, 0u);
    for (size_t i = 1; i < e.size(); ++i) {
        EXPECT_EQ(e[i].id, 0);
        EXPECT_EQ(e[i].name, "new.mp4");
        EXPECT_EQ(e[i].total, content.size());
        EXPECT_GT(e[i].received, e[i - 1].received);
    }
    // The first progress comes with the first write, which holds no more than one read of 8192
    // bytes.
    EXPECT_LE(e[1].received, 8192u);
    EXPECT_GT(e[2].received, e[1].received + 2097152);
    EXPECT_EQ(e[4].received, content.size());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both multi-megabyte strings on a
    // mismatch.
    EXPECT_TRUE(uploaded("new.mp4") == content);

    // A second upload gets the next id; in the same second of the clock
    // and short of 2 MiB it has no progress event.
    const RunResult second = curl_post("/second.bin", source("second.bin", "tiny"), {"Cookie: KEY=transfer42"});
    EXPECT_EQ(second.out, ok_reply("text/html", "KEY=transfer42"));
    ASSERT_TRUE(host_.wait_events(7));
    EXPECT_EQ(host_.kinds(), "0 2 2 2 3 0 3");
    // The earlier upload took events 0 to 4, so this one's begin event has index 5 and its end
    // event index 6.
    EXPECT_EQ(host_.events()[5].id, 1);
    EXPECT_EQ(host_.events()[6].received, 4u);
    EXPECT_EQ(uploaded("second.bin"), "tiny");
}

TEST_F(HttpUpload, ShorterFileIsResumedWithContentRange)
{
    start();
    const std::string content = pattern(1000, 9);
    dir_.put_upload("new.mp4", content.substr(0, 300));
    const std::string whole = source("whole", content);

    // Without Content-Range: the size it has, and nothing is written.
    RunResult r = curl_post("/new.mp4", whole, {"Cookie: KEY=transfer42"});
    // The client learns from this reply where to go on: 300 bytes are there, so the next request
    // sends from offset 300.
    EXPECT_EQ(r.out, curl_code_reply("25607, received bytes=300"));
    // The text "25607, received bytes=300" has 25 characters, and the newline after it is not
    // counted.
    EXPECT_NE(r.out.find("\r\nContent-Length: 25\r\n"), std::string::npos);
    // Absence cannot be waited for, so the host gets a short while in which a wrong event could
    // still arrive.
    host_.settle(100);
    EXPECT_TRUE(host_.events().empty());
    EXPECT_EQ(uploaded("new.mp4"), content.substr(0, 300));

    // With it: the missing bytes are appended.
    r = curl_post("/new.mp4", source("rest", content.substr(300)),
                  {"Cookie: KEY=transfer42", "Content-Range: bytes 300-999/1000"});
    EXPECT_EQ(r.out, ok_reply("text/html", "KEY=transfer42"));
    ASSERT_TRUE(host_.wait_events(3));
    // The 700 missing bytes are far short of 2 MiB, so the only progress event is the one at the
    // first write.
    EXPECT_EQ(host_.kinds(), "1 2 3");
    // A resume counts from the start of the file: it begins at the 300 bytes already stored, and
    // its total is the 1000 from Content-Range, not the 700 of this request.
    EXPECT_EQ(host_.events()[0].received, 300u);
    EXPECT_EQ(host_.events()[0].total, 1000u);
    EXPECT_EQ(host_.events()[2].received, 1000u);
    EXPECT_TRUE(uploaded("new.mp4") == content);

    // As long or longer: refused, untouched.
    for (const std::string &body : {content, content.substr(0, 999)}) {
        r = curl_post("/new.mp4", source("again", body), {"Cookie: KEY=transfer42"});
        EXPECT_EQ(r.out, curl_code_reply("25604"));
    }
    EXPECT_TRUE(uploaded("new.mp4") == content);
}

TEST_F(HttpUpload, FreeSpaceEdgeAtOneGibibyteAndOneHundredMebibytes)
{
    const uint64_t gib = 1073741824;
    struct Case {
        const char *blocks;
        bool accepted;
    };
    // An upload must leave 100 MiB free. 4096 times 287744 is 1,178,599,424 bytes, exactly 1 GiB
    // plus 100 MiB, and is accepted. One block fewer is 4096 bytes short and is refused.
    for (const Case c : {Case{"4096:287744", true}, Case{"4096:287743", false}}) {
        // The figures are an option of the host's start, so each case needs its own folders and
        // host in place of the fixture's.
        Folders dir;
        Host host;
        ASSERT_TRUE(host.start(dir, {"--fs-figures", c.blocks}));
        RawClient client(host.port());
        // Announces 1 GiB but sends 1000 bytes: the decision is made from the announced length,
        // and this is enough for the begin event and the first progress.
        ASSERT_TRUE(client.send_all(desktop_head("big.bin", gib) + std::string(1000, 'x')));
        if (c.accepted) {
            ASSERT_TRUE(host.wait_events(2)) << c.blocks;
            EXPECT_EQ(host.kinds(), "0 2");
            EXPECT_EQ(host.events()[0].total, gib);
            // The client gives up: reported failed, the desktop client's file kept.
            shutdown(client.fd(), SHUT_WR);
            std::string reply;
            // Only the sending side was shut, so the client can still read until the server
            // closes.
            EXPECT_TRUE(client.read_to_end(&reply));
            ASSERT_TRUE(host.wait_events(3));
            EXPECT_EQ(host.events()[2].event, 4);
            EXPECT_EQ(host.events()[2].received, 1000u);
            EXPECT_EQ(read_file(dir.uploads() + "/big.bin"), std::string(1000, 'x'));
        } else {
            std::string reply;
            EXPECT_TRUE(client.read_to_end(&reply));
            EXPECT_EQ(reply, code_reply("25603"));
            host.settle(100);
            // The refusal comes before the upload begins, so there is neither an event nor an
            // empty file.
            EXPECT_TRUE(host.events().empty());
            EXPECT_FALSE(fs::exists(dir.uploads() + "/big.bin"));
        }
        // The fixture's TearDown looks only at host_, so this host's exit status is checked here.
        EXPECT_EQ(host.finish(), 0);
    }
}

TEST_F(HttpUpload, DesktopNamesStayInTheUploadFolder)
{
    start();
    dir_.put_upload("existing.mp4", "abc");
    Folders::write_file(dir_.root() + "/outside.txt", "outside");
    // A link inside the upload folder that leads out of it. Writing through it would change
    // outside.txt, which is read again at the end.
    fs::create_symlink(dir_.root() + "/outside.txt", dir_.uploads() + "/link.mp4");
    // 296 letters and the extension make 300 bytes. The stored name is cut to 255, the usual limit
    // for a file name on Linux: 251 letters and the four bytes of ".mp4".
    const std::string name300 = std::string(296, 'n') + ".mp4";
    struct Case {
        const char *what;
        std::string name;
        std::string extra;
        std::string reply;
        std::string created; // the file the upload made, or ""
    };
    // The outside file has 7 bytes, so "bytes 7-9/10" with the body "xyz" would be a perfectly
    // fitting resume if the link were followed. The refusal therefore comes from the link and not
    // from a wrong offset. The "%2F" case shows that names are not decoded, so it does not turn
    // into a slash.
    const Case cases[] = {
        {"long name keeps its extension", name300, "", ok_reply("text/html", "KEY=transfer42"),
         std::string(251, 'n') + ".mp4"},
        {"long name without a dot", std::string(300, 'n'), "", code_reply("25605"), ""},
        {"name of 505 bytes", std::string(505, 'm'), "", code_reply("25607, received bytes=0"), ""},
        {"climbing name", "../../escape.mp4", "", code_reply("25605"), ""},
        {"no name", "", "", code_reply("25605"), ""},
        {"symbolic link", "link.mp4", "", code_reply("25605"), ""},
        {"symbolic link resumed", "link.mp4", "Content-Range: bytes 7-9/10\r\n", code_reply("25605"), ""},
        {"escape kept as sent", "a%2Fb.mp4", "", ok_reply("text/html", "KEY=transfer42"), "a%2Fb.mp4"},
    };
    // Index of the first event the next accepted upload will produce. Refused cases leave it
    // alone, so an event from one of them would shift the following checks or the final count.
    size_t events = 0;
    for (const Case &c : cases) {
        const std::string reply = exchange(host_.port(), desktop_head(c.name, 3, c.extra) + "xyz");
        EXPECT_EQ(reply, c.reply) << c.what;
        if (!c.created.empty()) {
            EXPECT_EQ(uploaded(c.created), "xyz") << c.what;
            const size_t end = wait_end(events);
            ASSERT_GT(end, events) << c.what;
            // The event carries the name as stored, which for the long name is the shortened one.
            EXPECT_EQ(host_.events()[events].name, c.created);
            EXPECT_EQ(host_.events()[end].event, 3);
            events = end + 1;
        }
    }
    host_.settle(100);
    // The accepted uploads account for every event, so the refused names produced none.
    EXPECT_EQ(host_.events().size(), events);
    EXPECT_EQ(read_file(dir_.root() + "/outside.txt"), "outside");
    EXPECT_FALSE(exists(dir_.root() + "/escape.mp4"));
    EXPECT_FALSE(exists(dir_.home() + "escape.mp4"));
    EXPECT_EQ(uploaded("existing.mp4"), "abc");
}

TEST_F(HttpUpload, FormUploadsHoldExactlyTheSentFile)
{
    start();
    const std::string content = pattern(3 * 1024 * 1024 + 5, 11);
    const std::string src = source("film.mkv", content);

    // curl -F, with the folder field after and before the file.
    struct Order {
        std::vector<std::string> fields;
        const char *name;
    };
    const Order orders[] = {
        {{"-F", "file=@" + src + ";filename=after.mkv", "-F", "foldname=VERezu"}, "after.mkv"},
        {{"-F", "foldname=VERezu", "-F", "file=@" + src + ";filename=before.mkv"}, "before.mkv"},
        // Slowly, in many small reads: the closing delimiter may straddle two.
        {{"--limit-rate", "4M", "-F", "file=@" + src + ";filename=slow.mkv", "-F", "foldname=VERezu"}, "slow.mkv"},
    };
    size_t events = 0;
    for (const Order &o : orders) {
        std::vector<std::string> args = {"curl", "-sS", "-H", "Expect:", "-D", "-"};
        args.insert(args.end(), o.fields.begin(), o.fields.end());
        args.push_back(host_.url("/upload"));
        const RunResult r = run(args);
        EXPECT_EQ(r.out, ok_reply("text/html")) << o.name;
        EXPECT_TRUE(uploaded(o.name) == content) << o.name << ": " << uploaded(o.name).size();
        // 0, progress, 3, each with the file's own sizes rather than the
        // request's: the file's size from the start when it is the form's
        // last field (when one follows, the most it can be), and at the end.
        const size_t end = wait_end(events);
        // At least one progress event must lie between the begin and the end, so the end is two
        // places after the begin or later.
        ASSERT_GT(end, events + 1);
        const Event &first = host_.events()[events];
        const Event &last = host_.events()[end];
        EXPECT_EQ(last.event, 3);
        EXPECT_EQ(first.event, 0);
        EXPECT_EQ(first.source, 2);
        EXPECT_EQ(first.name, o.name);
        EXPECT_EQ(first.received, 0u);
        // With a field behind the file, its bytes cannot be told from the file's at the start, so
        // the first total is too large. The end event below has the exact size in either order.
        if (o.fields.back() == "foldname=VERezu")
            EXPECT_GT(first.total, content.size()) << o.name;
        else
            EXPECT_EQ(first.total, content.size()) << o.name;
        // The total may begin too large but not too small, or a client would be shown more than
        // the whole. The end event is left out because both its figures are checked exactly.
        for (size_t i = events; i < end; ++i)
            EXPECT_LE(host_.events()[i].received, host_.events()[i].total) << o.name << " event " << i;
        EXPECT_EQ(last.total, content.size()) << o.name;
        EXPECT_EQ(last.received, content.size()) << o.name;
        events = end + 1;
    }

    // Raw forms: the transfer page's 153-byte closing part without a
    // boundary; a boundary with fields after the file; names sent with a
    // client path; a name that names nothing.
    const std::string ten = "0123456789";
    // The pieces around the filler are 7 and 4 bytes long, so 142 letters bring the part to 153.
    // Without a boundary the server finds the file's end by taking that many bytes off the end of
    // the body.
    const std::string closing153 = "\r\n--B\r\n" + std::string(153 - 7 - 4, 'c') + "--\r\n";
    ASSERT_EQ(closing153.size(), 153u);
    struct Case {
        const char *what;
        std::string request;
        std::string reply;
        std::string name;
        std::string content;
    };
    // In the first case the 153 bytes come off and the ten digits remain. The short body has only
    // "ab" after its head, fewer than 153 bytes, so the file ends up empty and the upload still
    // succeeds. Client paths, with backslashes or slashes, are reduced to their last part. An
    // empty filename gets the short code reply, while a form without any filename gets the HTML
    // error page, which has no Content-Length.
    const Case cases[] = {
        {"ten bytes, no boundary, 153-byte closing part",
         form_request("multipart/form-data", form_head("B", "ten.txt") + ten + closing153), ok_reply("text/html"),
         "ten.txt", ten},
        {"ten bytes, boundary, fields after",
         form_request("multipart/form-data; boundary=Bnd",
                      form_head("Bnd", "ten2.txt") + ten +
                          "\r\n--Bnd\r\nContent-Disposition: form-data; name=\"foldname\"\r\n\r\nVERezu\r\n--Bnd--\r\n"),
         ok_reply("text/html"), "ten2.txt", ten},
        {"body shorter than head and closing part",
         form_request("multipart/form-data", form_head("B", "short.txt") + "ab"), ok_reply("text/html"), "short.txt",
         ""},
        {"client path", form_request("multipart/form-data; boundary=Z", form_head("Z", "C:\\Users\\me\\win.txt") + ten + "\r\n--Z--\r\n"),
         ok_reply("text/html"), "win.txt", ten},
        {"climbing path", form_request("multipart/form-data; boundary=Z", form_head("Z", "../../up.txt") + ten + "\r\n--Z--\r\n"),
         ok_reply("text/html"), "up.txt", ten},
        {"empty name", form_request("multipart/form-data; boundary=Z", form_head("Z", "") + ten + "\r\n--Z--\r\n"),
         code_reply("25605"), "", ""},
        {"no filename field",
         form_request("multipart/form-data; boundary=Z",
                      "--Z\r\nContent-Disposition: form-data; name=\"foldname\"\r\n\r\nx\r\n--Z--\r\n"),
         std::string("HTTP/1.0 400 Bad Request\r\n") + kDate +
             "Server: Boa/0.94.13\r\nConnection: close\r\nContent-Type: text/html; charset=ISO-8859-1\r\n\r\n"
             "<HTML><HEAD><TITLE>400 Bad Request</TITLE></HEAD>\n<BODY><H1>400 Bad Request</H1>\nYour client has "
             "issued a malformed or illegal request.\n</BODY></HTML>\n",
         "", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(exchange(host_.port(), c.request), c.reply) << c.what;
        // Cases without a name are refused and must add no event, which the count after the loop
        // confirms.
        if (!c.name.empty()) {
            EXPECT_EQ(uploaded(c.name), c.content) << c.what;
            const size_t end = wait_end(events);
            ASSERT_GT(end, events) << c.what;
            EXPECT_EQ(host_.events()[events].name, c.name) << c.what;
            EXPECT_EQ(host_.events()[end].event, 3) << c.what;
            // These forms end with the exact size as well, including 0 for the short body.
            EXPECT_EQ(host_.events()[end].total, c.content.size()) << c.what;
            EXPECT_EQ(host_.events()[end].received, c.content.size()) << c.what;
            events = end + 1;
        }
    }
    host_.settle(100);
    EXPECT_EQ(host_.events().size(), events);
    // The climbing filename was stored as "up.txt" in the upload folder, and nothing appeared
    // above it.
    EXPECT_FALSE(exists(dir_.root() + "/up.txt"));
    EXPECT_FALSE(exists(dir_.home() + "up.txt"));
}

TEST_F(HttpUpload, FormHeadSplitAcrossTwoSends)
{
    start();
    const std::string content = pattern(20000, 13);
    const std::string body = form_head("SplitB", "split.bin") + content + "\r\n--SplitB--\r\n";
    const std::string request = form_request("multipart/form-data; boundary=SplitB", body);
    // The first piece ends inside the name's line, the second brings the rest.
    const size_t cut = request.find("filename=\"") + 5;
    const std::string a = source("first_half", request.substr(0, cut));
    const std::string b = source("second_half", request.substr(cut));
    const std::string reply_path = dir_.root() + "/reply";
    Child client;
    // The pause of 300 ms between the pieces is there so that the server reads them separately.
    ASSERT_TRUE(client.start({"/usr/bin/python3", kClient, std::to_string(host_.port()), a, b, "--pause-ms", "300",
                              "--reply", reply_path}));
    std::string line;
    ASSERT_TRUE(client.read_line(&line));
    EXPECT_EQ(line, "sent");
    ASSERT_TRUE(client.read_line(&line));
    EXPECT_EQ(line, "closed");
    EXPECT_EQ(client.finish(), 0);
    EXPECT_EQ(read_file(reply_path), ok_reply("text/html"));
    EXPECT_TRUE(uploaded("split.bin") == content);
}

// Requests the server cannot store as sent are refused before anything is
// stored: a form whose boundary is longer than the server keeps (taken for
// no boundary, the file was cut at a guess and kept part of the closing
// delimiter, answered 200), and a Content-Length past 64 bits (it wrapped:
// 2^64 + 10 was read as 10 and a 10-byte file stored).
TEST_F(HttpUpload, UploadsThatCannotBeStoredAsSentAreRefusedWithNothingStored)
{
    start();
    // The general error page, not one of the numbered upload codes.
    const std::string bad_request = std::string("HTTP/1.0 400 Bad Request\r\n") + kDate +
                                    "Server: Boa/0.94.13\r\nConnection: close\r\nContent-Type: text/html; "
                                    "charset=ISO-8859-1\r\n\r\n<HTML><HEAD><TITLE>400 Bad Request</TITLE></HEAD>\n"
                                    "<BODY><H1>400 Bad Request</H1>\nYour client has issued a malformed or illegal "
                                    "request.\n</BODY></HTML>\n";
    // A complete and correct form, closing delimiter included, so that the boundary's length is
    // the one thing that differs between the refused cases and the accepted one at the end.
    auto form = [](const std::string &boundary, const std::string &data) {
        return form_request("multipart/form-data; boundary=" + boundary,
                            form_head(boundary, "long.bin") + data + "\r\n--" + boundary + "--\r\n");
    };
    const std::string data = pattern(1000, 17);
    const std::string ten = "0123456789";
    // The longest boundary kept is 200 bytes, so 201 is the first refused. The desktop case sends
    // exactly ten bytes, so with a wrapped length of 10 the upload would look complete.
    const struct {
        const char *what;
        std::string request;
    } cases[] = {
        {"a boundary of 7,000 bytes", form(std::string(7000, 'b'), data)},
        {"a boundary one byte longer than kept", form(std::string(201, 'b'), data)},
        {"a desktop Content-Length of 2^64 + 10",
         "POST /wrap.bin HTTP/1.1\r\nHost: device\r\nCookie: KEY=transfer42\r\n"
         "Content-Length: 18446744073709551626\r\n\r\n" + ten},
        {"a form Content-Length of 2^64 + 10",
         "POST /upload HTTP/1.1\r\nHost: device\r\nContent-Type: multipart/form-data; boundary=Z\r\n"
         "Content-Length: 18446744073709551626\r\n\r\n" + form_head("Z", "wrap.bin") + ten + "\r\n--Z--\r\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(exchange(host_.port(), c.request), bad_request) << c.what;
        // Checked after each request, so a leftover file is reported with the case that made it.
        EXPECT_TRUE(fs::is_empty(dir_.uploads())) << c.what;
    }
    host_.settle(100);
    // Nor did a refused request begin an upload: the list of events is empty.
    EXPECT_EQ(host_.kinds(), "");

    // The longest boundary kept still cuts the file exactly.
    EXPECT_EQ(exchange(host_.port(), form(std::string(200, 'b'), data)), ok_reply("text/html"));
    EXPECT_TRUE(uploaded("long.bin") == data);
}

TEST_F(HttpUpload, StalledUploadsTimeOutAfterSixtySeconds)
{
    start();
    // Announces 100,000 bytes and sends 5,000, then the client stays silent with the connection
    // open.
    const std::string desktop = desktop_head("stall.mp4", 100000) + pattern(5000, 1);
    // The first 5,300 bytes of a form of more than 70,000. That covers the head and the beginning
    // of the file, so the file has already been created when the silence begins.
    const std::string form =
        form_request("multipart/form-data; boundary=Q", form_head("Q", "stall.mkv") + pattern(70000, 2)).substr(0, 5300);
    Child desktop_client, form_client;
    ASSERT_TRUE(desktop_client.start({"/usr/bin/python3", kClient, std::to_string(host_.port()), source("d", desktop)}));
    // The form client starts only after the desktop upload's begin and first progress have
    // arrived, which fixes the order of the first three events.
    ASSERT_TRUE(host_.wait_events(2));
    ASSERT_TRUE(form_client.start({"/usr/bin/python3", kClient, std::to_string(host_.port()), source("f", form)}));
    // The second upload writes in the same second: no progress event yet.
    ASSERT_TRUE(host_.wait_events(3));
    EXPECT_TRUE(exists(dir_.uploads() + "/stall.mkv"));
    host_.settle(300);
    EXPECT_EQ(host_.kinds(), "0 2 0");

    // Sixty seconds of silence are not yet too long.
    EXPECT_EQ(host_.command("advance 60"), "advanced");
    host_.settle(300);
    EXPECT_EQ(host_.events().size(), 3u);
    EXPECT_EQ(host_.command("advance 1"), "advanced");
    ASSERT_TRUE(host_.wait_events(5));
    EXPECT_EQ(host_.kinds(), "0 2 0 4 4");
    // Both uploads end on the same advance and either may be reported first, so their sources are
    // compared as a set.
    std::set<int> sources = {host_.events()[3].source, host_.events()[4].source};
    EXPECT_EQ(sources, (std::set<int>{1, 2}));
    std::string line;
    for (Child *c : {&desktop_client, &form_client}) {
        ASSERT_TRUE(c->read_line(&line));
        EXPECT_EQ(line, "sent");
        ASSERT_TRUE(c->read_line(&line));
        EXPECT_EQ(line, "closed"); // no reply, an orderly close
    }
    // The desktop client's file waits for a resume; the browser's is gone.
    EXPECT_TRUE(uploaded("stall.mp4") == pattern(5000, 1));
    EXPECT_FALSE(exists(dir_.uploads() + "/stall.mkv"));
}

TEST_F(HttpUpload, OneUploadPerNameAtATime)
{
    start();
    Child stalled;
    // Announces 9,000 bytes and sends 3, which keeps the name in use until the clock is moved.
    ASSERT_TRUE(stalled.start(
        {"/usr/bin/python3", kClient, std::to_string(host_.port()), source("d", desktop_head("same.mp4", 9000) + "abc")}));
    ASSERT_TRUE(host_.wait_events(2));
    // A resume of the same name while it is being uploaded.
    const RunResult r = curl_post("/same.mp4", source("more", "more"),
                                  {"Cookie: KEY=transfer42", "Content-Range: bytes 3-6/7"});
    // The range fits the three bytes on disk, so the refusal comes from the name being in use.
    EXPECT_EQ(r.out, curl_code_reply("25604"));
    host_.settle(100);
    EXPECT_EQ(host_.events().size(), 2u);
    // One second past the limit, so the stalled upload fails and gives up the name.
    EXPECT_EQ(host_.command("advance 61"), "advanced");
    ASSERT_TRUE(host_.wait_events(3));
    EXPECT_EQ(uploaded("same.mp4"), "abc");
    // Once it has ended, the resume goes ahead.
    const RunResult again = curl_post("/same.mp4", source("more", "more"),
                                      {"Cookie: KEY=transfer42", "Content-Range: bytes 3-6/7"});
    // Only the status line is compared, because the clock has moved 61 seconds and the reply's
    // dates with it.
    EXPECT_EQ(again.out.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << again.out;
    EXPECT_EQ(uploaded("same.mp4"), "abcmore");
    ASSERT_TRUE(host_.wait_events(6));
    EXPECT_EQ(host_.kinds(), "0 2 4 1 2 3"); // a new second of the clock: progress at the first write
    // The resume begins at the 3 bytes of "abc", and with the 4 of "more" reaches the total of 7.
    EXPECT_EQ(host_.events()[3].received, 3u);
    EXPECT_EQ(host_.events()[3].total, 7u);
}

TEST_F(HttpUpload, StopReportsUploadsCutShort)
{
    start();
    Child desktop_client, form_client;
    // Five bytes of the 100,000 announced: the upload has begun and written, but cannot finish
    // before the stop.
    ASSERT_TRUE(desktop_client.start({"/usr/bin/python3", kClient, std::to_string(host_.port()),
                                      source("d", desktop_head("cut.mp4", 100000) + "12345")}));
    ASSERT_TRUE(host_.wait_events(2));
    // Cut to 300 bytes, this form has its head through and its file begun, with most of the
    // announced body still to come.
    ASSERT_TRUE(form_client.start(
        {"/usr/bin/python3", kClient, std::to_string(host_.port()),
         source("f", form_request("multipart/form-data; boundary=Q", form_head("Q", "cut.mkv") + "12345" +
                                                                       std::string(100000, 'p'))
                         .substr(0, 300))}));
    ASSERT_TRUE(host_.wait_events(3));
    host_.settle(300);
    // Stopping must end both open uploads and report them, each with a 4, before it answers.
    EXPECT_EQ(host_.command("stop"), "stopped 0");
    EXPECT_EQ(host_.kinds(), "0 2 0 4 4");
    std::set<int> sources = {host_.events()[3].source, host_.events()[4].source};
    EXPECT_EQ(sources, (std::set<int>{1, 2}));
    // A stop treats the files as a timeout does: the desktop client's part is kept for a resume,
    // the form's is removed.
    EXPECT_EQ(uploaded("cut.mp4"), "12345");
    EXPECT_FALSE(exists(dir_.uploads() + "/cut.mkv"));
    // The ids go on after a new start.
    EXPECT_EQ(host_.command("start").rfind("started 0 port " + std::to_string(host_.port()) + " ", 0), 0u);
    const RunResult r = curl_post("/after.bin", source("a", "a"), {"Cookie: KEY=transfer42"});
    EXPECT_EQ(r.out, ok_reply("text/html", "KEY=transfer42"));
    ASSERT_TRUE(host_.wait_events(7));
    EXPECT_EQ(host_.kinds(), "0 2 0 4 4 0 3");
    // The two uploads cut short had the ids 0 and 1, and the new start does not count from 0
    // again.
    EXPECT_EQ(host_.events()[5].id, 2);
}

TEST_F(HttpUpload, RefusedPostDrainsUpToThirtyTwoKibibytes)
{
    start();
    // No Content-Length: refused once the head is read (8192 bytes in one
    // read), then what waits is drained before the close.
    const std::string head = "POST /x HTTP/1.0\r\nCookie: KEY=transfer42\r\n\r\n";
    // The number of bytes still unread once the server has taken its first 8192, and whether the
    // client then sees a reset.
    struct Case {
        size_t after_head_buffer;
        bool reset;
    };
    // 32768 bytes are drained completely and the connection closes in order. With 36864 the last
    // 4096 stay unread, and closing a TCP socket with unread data resets the connection.
    for (const Case c : {Case{32768, false}, Case{32768 + 4096, true}}) {
        RawClient client(host_.port());
        // The filler brings head and body to exactly 8192 bytes for the first read, so the rest is
        // precisely what is left to drain.
        ASSERT_TRUE(client.send_all(head + std::string(8192 - head.size() + c.after_head_buffer, 'b')));
        std::string reply;
        EXPECT_TRUE(client.read_to_end(&reply));
        EXPECT_EQ(client.reset(), c.reset) << c.after_head_buffer;
        // The client gets the refusal in both cases, even when a reset follows it.
        EXPECT_EQ(reply.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << c.after_head_buffer;
    }
}

TEST_F(HttpUpload, LogLinesShowRequestTextEscaped)
{
    start();
    // The hex escapes in these strings must be followed by a character that is not a hex digit, or
    // the compiler would read it as part of the escape; here a bracket, a space and a backslash
    // follow.
    EXPECT_EQ(exchange(host_.port(), "GE\x1b[2JT /\x7f HTTP/1.0\r\n\r\n").rfind("HTTP/1.0 501 Not Implemented", 0), 0u);
    // With a version it does not know, the server answers with the bare page, without a status
    // line or headers.
    EXPECT_EQ(exchange(host_.port(), "GET / HTTP/9.9\x1b\r\n\r\n"),
              "<HTML><HEAD><TITLE>400 Bad Request</TITLE></HEAD>\n<BODY><H1>400 Bad Request</H1>\nYour client has "
              "issued a malformed or illegal request.\n</BODY></HTML>\n");
    EXPECT_EQ(host_.command("stop"), "stopped 0");
    const std::string log = host_.log();
    // Control characters appear in the log as a backslash, an x and two capital hex digits, so
    // request text cannot move the cursor or clear the screen of a terminal showing the log.
    EXPECT_NE(log.find("malformed request: \"GE\\x1B[2JT /\\x7F HTTP/1.0\""), std::string::npos) << log;
    EXPECT_NE(log.find("bogus HTTP version: \"HTTP/9.9\\x1B\""), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    // Every line begins with the time.
    std::istringstream lines(log);
    std::string line;
    // A line break let through from a request would also start a line without the bracket and be
    // caught here.
    while (std::getline(lines, line))
        EXPECT_EQ(line.rfind("[", 0), 0u) << line;
}

} // namespace
