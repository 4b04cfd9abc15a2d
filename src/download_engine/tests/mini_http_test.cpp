// The mini HTTP client on the running engine, against nginx and small fake
// servers on 127.0.0.1: GET into memory and into a file, POST bodies in
// parts, redirects, error statuses, refused and silent servers, closing a
// running request, unsafe request texts, and hostile answers. Retries and
// time-outs run on the frame's virtual clock.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/common/range.h"
#include "common/tests/frame_test_support.h"
#include "download_engine/http_data_pipe/mini_http.h"
#include "download_engine/tests/eg_test_support.h"
#include "test_support/closed_port.h"
#include "test_support/test_nginx.h"

namespace mini_http_tests {

namespace {

using eg_test::advance_clock;
using eg_test::EngineTest;

// ---- Servers on 127.0.0.1 ----------------------------------------------------

int listen_on_free_port(uint16_t *port)
{
    // The socket listens when this returns, so a client can connect before the server thread has
    // reached accept. On failure the result is -1 and *port is left as it was.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // The port stays zero, which makes bind choose a free one; getsockname then writes the chosen
    // port back into addr.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    // The backlog of 16 matters because FakeServer serves one connection at a time: further
    // clients still connect and wait in the queue meanwhile.
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

// Reads the request head (to the blank line) and, for a POST, its body.
struct ReadRequest {
    // Ends with the blank line, so a search for a header line including its CR LF also finds the
    // last one.
    std::string head;
    // Exactly as many bytes as Content-Length says; empty when the head has no such line.
    std::string body;
};

// Collects bytes until the head and the announced body are complete, then splits them. Returns
// false when the peer closes, recv fails or 5 s of real time pass; *out is written only on
// success.
bool read_request(int fd, ReadRequest *out)
{
    std::string data;
    char buf[4096];
    // npos means the blank line has not come yet. Once found, its position is kept and the search
    // is not repeated.
    size_t head_end = std::string::npos;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (head_end == std::string::npos) {
            head_end = data.find("\r\n\r\n");
        }
        // Example: "POST / HTTP/1.1", "Content-Length: 7" and the blank line put head_end at 34,
        // so the request is complete at 34 + 4 + 7 = 45 bytes. Until then the loop goes on
        // reading.
        if (head_end != std::string::npos) {
            size_t content_length = 0;
            // The match is exact in case and spacing, and 16 is the length of the searched text. A
            // hit behind head_end belongs to the body and does not count; stoul stops at the CR
            // after the digits.
            const auto pos = data.find("Content-Length: ");
            if (pos != std::string::npos && pos < head_end)
                content_length = std::stoul(data.substr(pos + 16));
            if (data.size() >= head_end + 4 + content_length) {
                out->head = data.substr(0, head_end + 4);
                out->body = data.substr(head_end + 4, content_length);
                return true;
            }
        }
        // The short poll brings the loop back to its deadline check; a bare recv would block for
        // as long as the peer stays quiet.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0)
            return false;
        data.append(buf, static_cast<size_t>(n));
    }
    return false;
}

// Loops because send may take just part of the text. An error ends it silently, since a client
// that has already closed the connection is an expected case here.
void send_all(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE
        // and end the whole test program.
        const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// A server played by the test: each accepted connection goes to `serve` on
// the server thread; the connection is closed when serve returns.
class FakeServer {
public:
    explicit FakeServer(std::function<void(int fd, FakeServer &self)> serve) : serve_(std::move(serve))
    {
        // The port is known before the thread starts, so port() and url() can be used as soon as
        // the constructor returns.
        fd_ = listen_on_free_port(&port_);
        thread_ = std::thread([this] { run(); });
    }
    ~FakeServer()
    {
        // The order matters: the flag lets run() and handlers that watch stopping() return, join
        // waits for them, and only then is the socket closed that run() polls. A handler that
        // ignores stopping() delays the destructor until it returns.
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    uint16_t port() const { return port_; }
    int connections() const { return connections_.load(); }
    bool stopping() const { return stop_.load(); }
    std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    // Guards requests, which handlers fill on the server thread while the test reads it. Handlers
    // and tests take it themselves.
    std::mutex lock;
    std::vector<ReadRequest> requests;  // what the handlers recorded

private:
    // Serves connections strictly one after another. While a handler such as stay_silent holds
    // one, the next waits in the listen queue and is not counted in connections().
    void run()
    {
        while (!stop_) {
            // Polling for 20 ms at a time lets the loop notice stop_; a blocking accept would
            // leave the destructor waiting in join.
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            const int conn = accept(fd_, nullptr, nullptr);
            if (conn < 0)
                continue;
            // Counted before the handler runs, so a test can see a connection whose handler is
            // still busy with it.
            ++connections_;
            serve_(conn, *this);
            close(conn);
        }
    }

    std::function<void(int, FakeServer &)> serve_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// Holds a connection open without answering until the server stops.
void stay_silent(int fd, FakeServer &self)
{
    // The request is recorded before the silence begins, so a test can wait for its arrival
    // through requests.
    ReadRequest req;
    if (read_request(fd, &req)) {
        std::lock_guard guard(self.lock);
        self.requests.push_back(req);
    }
    while (!self.stopping()) {
        pollfd p{fd, POLLIN, 0};
        // Reads and drops whatever still comes, one byte at a time, in order to notice the client
        // closing: recv then gives 0 and the server thread is free for the next connection.
        if (poll(&p, 1, 20) > 0) {
            char c;
            if (recv(fd, &c, 1, 0) <= 0)
                return;
        }
    }
}

// Makes repeatable test data. With i * 31 + seed alone the bytes would repeat every 256, and a
// lost or doubled block of that size could go unnoticed; the i / 251 term shifts the sequence.
// With seed 7, byte 0 is 7 and byte 251 is (7781 + 7 + 1) & 0xFF = 109.
std::string pattern(size_t size, unsigned seed = 7)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 31 + seed + i / 251) & 0xFF);
    return s;
}

// Compares long binary texts without printing them.
::testing::AssertionResult same_bytes(const std::string &got, const std::string &want)
{
    if (got == want)
        return ::testing::AssertionSuccess();
    // When one text is the beginning of the other, i ends at the shorter length, which is then
    // reported as the first difference.
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                         << ", first difference at " << i;
}

// ---- The caller: records the events of its requests ---------------------------

struct Event {
    // One of the MINI_HTTP_EVENT_ values; the numbers in the comments below are these types.
    // Fields that do not belong to the type keep their defaults.
    uint32_t type = 0;
    // The request id the event carried, to be compared with the id the start call gave out.
    uint32_t id = 0;
    int32_t status = 0;       // 0: header status
    uint64_t content_length = 0;
    std::string cookie;
    std::string last_modified;
    uint32_t wanted = 0;      // 3: bytes wanted
    uint32_t len = 0;         // 2, 4: bytes
    // Set for events 2 and 4 and null otherwise. It serves to compare addresses, showing that the
    // very buffer lent is the one that came back.
    const void *buffer = nullptr;
    int32_t result = 0;       // 5
};

// Plays the application's side of one request. The callback records events, supplies body parts
// and lends buffers, while the test thread looks on through accessors that take the lock. The
// request points at this object and at its url_, so the Caller must stay in place until the
// request has ended.
class Caller {
public:
    // Buffers given at event 3 are of this size (exactly, so that the
    // sanitizer sees any write beyond them).
    uint32_t buffer_size = 8192;
    // Atomic because a test switches it while its request is running. The other public settings
    // have no such protection and are to be set before the request starts.
    std::atomic<bool> refuse_buffers{false};
    // Body parts given at event 1, in turn.
    std::vector<std::string> parts;
    // Data is appended, so the file must not hold anything from before.
    std::string file_path;  // when set, data is written to this file

    // Leads from the plain function pointer back to the object; request() stores this in user_data
    // for it.
    static int32_t callback(MINI_HTTP_EVENT *event) { return static_cast<Caller *>(event->user_data)->on(event); }

    // Gives a copy, so a test can walk through the events while the callback adds more.
    std::vector<Event> events()
    {
        std::lock_guard<std::mutex> g(lock_);
        return events_;
    }
    std::string data()
    {
        std::lock_guard<std::mutex> g(lock_);
        return data_;
    }
    bool finished()
    {
        std::lock_guard<std::mutex> g(lock_);
        for (const Event &e : events_)
            if (e.type == MINI_HTTP_EVENT_FINISHED)
                return true;
        return false;
    }
    // Counts instead of stopping at the first, which shows a finished event that was sent twice.
    int finished_count()
    {
        std::lock_guard<std::mutex> g(lock_);
        int n = 0;
        for (const Event &e : events_)
            n += e.type == MINI_HTTP_EVENT_FINISHED;
        return n;
    }
    // The result of the first finished event, or 12345 while there is none. As 12345 also differs
    // from 0, wait for finished() before expecting a failure.
    int32_t result()
    {
        std::lock_guard<std::mutex> g(lock_);
        for (const Event &e : events_)
            if (e.type == MINI_HTTP_EVENT_FINISHED)
                return e.result;
        return 12345;
    }
    // Buffers the caller lent and has not got back.
    size_t buffers_out()
    {
        std::lock_guard<std::mutex> g(lock_);
        return lent_.size();
    }
    std::vector<uint32_t> types()
    {
        // Takes its copy through events() and must not hold lock_ itself: the mutex is not
        // recursive, so locking it twice would hang.
        std::vector<uint32_t> t;
        for (const Event &e : events())
            t.push_back(e.type);
        return t;
    }

    MINI_HTTP_REQUEST request(const std::string &url)
    {
        // The address is kept in the Caller because r.url points into it. A second call to
        // request() replaces the text, so records made earlier must not be used after it.
        url_ = url;
        MINI_HTTP_REQUEST r{};
        r.url = url_.c_str();
        r.url_len = static_cast<uint32_t>(url_.size());
        r.callback = &Caller::callback;
        r.user_data = this;
        r.pause = -1;
        return r;
    }
    // A receive buffer of the request, tracked as lent.
    char *own_buffer(uint32_t size)
    {
        // Only one such buffer exists per Caller: another call frees the one before, so it must
        // not be made while a request still holds that buffer.
        own_.reset(new char[size]);
        std::lock_guard<std::mutex> g(lock_);
        // Counts as lent from here on, even before the request is started; a data event with this
        // address takes it off the list again.
        lent_.push_back(own_.get());
        return own_.get();
    }

private:
    // The callback proper. Returning 0 accepts the event and 1 refuses what was asked for. It
    // holds lock_ throughout, so nothing in here may call the accessors above. Refusals record
    // their event themselves, as they leave before the common push at the end.
    int32_t on(MINI_HTTP_EVENT *e)
    {
        std::lock_guard<std::mutex> g(lock_);
        Event rec;
        rec.type = e->type;
        rec.id = e->request_id;
        switch (e->type) {
        case MINI_HTTP_EVENT_HEADER:
            rec.status = e->header->status;
            rec.content_length = e->header->content_length;
            rec.cookie = e->header->cookie;
            rec.last_modified = e->header->last_modified;
            break;
        case MINI_HTTP_EVENT_BODY_WANTED:
            // With no part left the request is refused its body data. Otherwise it gets a pointer
            // straight into parts, which must therefore not change while the request runs.
            if (next_part_ >= parts.size()) {
                events_.push_back(rec);
                return 1;
            }
            *e->next_body = parts[next_part_].data();
            *e->next_body_len = static_cast<uint32_t>(parts[next_part_].size());
            ++next_part_;
            break;
        case MINI_HTTP_EVENT_BODY_SENT:
            rec.buffer = e->sent_body;
            rec.len = e->sent_len;
            break;
        case MINI_HTTP_EVENT_BUFFER_WANTED: {
            // Must be read before the length is overwritten below: on entry the field holds the
            // bytes wanted, on return the size of the buffer given.
            rec.wanted = *e->recv_buffer_len;
            if (refuse_buffers) {
                events_.push_back(rec);
                return 1;
            }
            // Buffers are kept until the Caller goes, not freed when they come back. Their
            // addresses therefore stay distinct, and a recorded pointer cannot match a later
            // buffer by chance.
            buffers_.emplace_back(new char[buffer_size]);
            *e->recv_buffer = buffers_.back().get();
            *e->recv_buffer_len = buffer_size;
            lent_.push_back(buffers_.back().get());
            break;
        }
        case MINI_HTTP_EVENT_DATA: {
            // A data event is also how a buffer is given back: with length 0 it returns unused,
            // and then nothing is added to data_ or the file.
            rec.buffer = e->data;
            rec.len = e->data_len;
            auto it = std::find(lent_.begin(), lent_.end(), e->data);
            EXPECT_NE(it, lent_.end()) << "a buffer the caller did not lend";
            // Taking the address off the list means that a buffer handed back twice fails the
            // check above the second time.
            if (it != lent_.end())
                lent_.erase(it);
            data_.append(e->data, e->data_len);
            // The stream is opened and closed for each event, so everything received so far is in
            // the file when the callback returns.
            if (!file_path.empty() && e->data_len != 0)
                std::ofstream(file_path, std::ios::binary | std::ios::app).write(e->data, e->data_len);
            break;
        }
        case MINI_HTTP_EVENT_FINISHED:
            rec.result = e->result;
            break;
        default:
            // Fails the test without ending the callback; the event is still recorded below.
            ADD_FAILURE() << "unknown event " << e->type;
        }
        events_.push_back(rec);
        return 0;
    }

    // Guards what the callback changes while the test looks: events_, data_, next_part_, buffers_
    // and lent_.
    std::mutex lock_;
    std::vector<Event> events_;
    std::string data_;
    std::string url_;
    // Index of the part to give at the next event 1; it moves on only when a part was really
    // given.
    size_t next_part_ = 0;
    std::vector<std::unique_ptr<char[]>> buffers_;
    std::unique_ptr<char[]> own_;
    // Addresses out on loan, from own_buffer() or event 3 until the data event that returns them.
    std::vector<const void *> lent_;
};

// ---- Running code on the engine thread ----------------------------------------

uint32_t request_count()
{
    // The count is read on the engine thread, where the requests are handled, and carried back
    // through n.
    uint32_t n = 0;
    frame_test::on_frame([&] { n = mw_http_request_count(); });
    return n;
}

// Waits (at most 5 s of real time) while the virtual clock moves `step` ms
// per poll, so that the pipe's timers and the scheduler run.
template <typename Pred>
bool run_until(Pred pred, uint32_t step = 10)
{
    // The limit is real time while the waiting is virtual. Each poll sleeps at least 1 ms, so
    // there are at most about 5000 polls: the default step covers some 50 s of virtual time, a
    // step of 50 some 250 s. Choose the step by the longest timer to be reached.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The condition is tested first, so one that already holds leaves the clock untouched.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        advance_clock(step);
        // The engine handles what the step made due before the next one, so
        // a loaded machine does not let the clock run ahead of it.
        frame_test::on_frame([] {});
        // Real time for what the virtual clock does not drive: the sockets and the server threads.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs each test with the engine started. get() takes a request through to its end, whereas
// get_held_body() returns with one stopped in the middle of its body.
class MiniHttpTest : public EngineTest {
protected:
    // Closed pipes finish closing (their cancelled socket operations come
    // back) before the engine stops.
    void TearDown() override
    {
        // Gives 200 ms of virtual time in small steps, each followed by a pass through the frame
        // so that due work really runs. This has to come before the base class stops the engine.
        for (int i = 0; i < 20; ++i) {
            advance_clock(10);
            frame_test::on_frame([] {});
        }
        EngineTest::TearDown();
    }

    // A GET into the caller's own 8192-byte buffer from a server that sent
    // the head and the first 1000 bytes of a 16384-byte body and holds the
    // rest: once it returns, the pipe's receive into the buffer is pending.
    uint32_t get_held_body(Caller &caller, const std::string &url, char **buffer)
    {
        // Failures in here are recorded without ending the caller's test, so the caller checks the
        // state it needs afterwards.
        MINI_HTTP_REQUEST request = caller.request(url);
        *buffer = caller.own_buffer(8192);
        request.recv_buffer = *buffer;
        request.recv_buffer_len = 8192;
        uint32_t id = 0;
        EXPECT_EQ(eg_http_get(&request, &id), 0);
        EXPECT_TRUE(run_until([&] { return !caller.events().empty(); }));
        // The first event is the header. These extra rounds let the 1000 body bytes arrive and the
        // next receive start; 1000 bytes do not fill the buffer, so it is still lent out.
        for (int i = 0; i < 20; ++i) {
            advance_clock(10);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return id;
    }

    // Runs a GET through the engine interface until it is finished and gone.
    uint32_t get(Caller &caller, const MINI_HTTP_REQUEST &request)
    {
        uint32_t id = 0;
        EXPECT_EQ(eg_http_get(&request, &id), 0);
        EXPECT_TRUE(run_until([&] { return caller.finished(); })) << request.url;
        // The finished event alone does not show that the request has left the engine, so its
        // removal is waited for as well. Tests can then check ids and buffers in a settled state.
        EXPECT_TRUE(run_until([&] { return request_count() == 0; }));
        return id;
    }
};

class MiniHttpNginxTest : public MiniHttpTest {
protected:
    void SetUp() override
    {
        MiniHttpTest::SetUp();
        // nginx serving a folder of files, with a redirect and error locations.
        nginx_ = std::make_unique<test_nginx::Server>();
        // The port must be settled before the configuration is written, because the absolute
        // redirect below contains it.
        ASSERT_TRUE(nginx_->prepare("mini_http_nginx_"));
        nginx_->put("small.txt", "hello mini http\n");
        // More than one of the Caller's default 8192-byte buffers can hold, so delivery needs at
        // least two data events.
        nginx_->put("data10000.bin", pattern(10000));
        // Made with seed 3; a test comparing this file has to build its pattern with the same
        // seed.
        nginx_->put("big.bin", pattern(150000, 3));
        const std::string port = std::to_string(nginx_->port());
        ASSERT_TRUE(nginx_->start(
            "  location = /moved { return 302 http://127.0.0.1:" + port + "/small.txt; }\n"
            "  location = /moved-relative { return 301 /data10000.bin; }\n"
            "  location = /busy { return 503; }\n"
            "  location = /cookie { add_header Set-Cookie \"sid=42; path=/\"; "
            "add_header Last-Modified \"Mon, 01 Jan 2024 00:00:00 GMT\"; return 200 \"cookie-body\"; }\n",
            {"127.0.0.1"}, ""));
    }
    void TearDown() override
    {
        nginx_.reset();
        MiniHttpTest::TearDown();
    }
    std::unique_ptr<test_nginx::Server> nginx_;
};

// ---- GET -----------------------------------------------------------------------

TEST_F(MiniHttpNginxTest, GetIntoMemoryDeliversUnitsAndFinishesOnce)
{
    Caller caller;
    const uint32_t id = get(caller, caller.request(nginx_->url("/data10000.bin")));
    EXPECT_EQ(id, 1u);  // the first request after start
    EXPECT_TRUE(same_bytes(caller.data(), pattern(10000)));
    EXPECT_EQ(caller.result(), 0);
    EXPECT_EQ(caller.finished_count(), 1);
    EXPECT_EQ(caller.buffers_out(), 0u);

    // The header must come first and the finished event last. What lies between may vary in
    // number, so it is checked event by event against the size of a data unit.
    const std::vector<Event> events = caller.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().type, MINI_HTTP_EVENT_HEADER);
    EXPECT_EQ(events.front().status, 200);
    EXPECT_EQ(events.front().content_length, 10000u);
    EXPECT_EQ(events.back().type, MINI_HTTP_EVENT_FINISHED);
    for (const Event &e : events) {
        EXPECT_EQ(e.id, id);
        if (e.type == MINI_HTTP_EVENT_DATA) {
            EXPECT_LE(e.len, get_data_unit_size());
        }
        if (e.type == MINI_HTTP_EVENT_BUFFER_WANTED) {
            EXPECT_LE(e.wanted, get_data_unit_size());
        }
    }
}

TEST_F(MiniHttpNginxTest, GetIntoFileMatchesTheServedFile)
{
    Caller caller;
    caller.file_path = dir_.file("received.bin");
    get(caller, caller.request(nginx_->url("/big.bin")));
    EXPECT_EQ(caller.result(), 0);
    // Reading back is possible here because get() returned after the finished event and each data
    // event had closed its stream.
    std::ifstream in(caller.file_path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_TRUE(same_bytes(content.str(), pattern(150000, 3)));
}

TEST_F(MiniHttpNginxTest, CallerReceiveBufferTakesTheFirstDataWithoutAsking)
{
    Caller caller;
    MINI_HTTP_REQUEST request = caller.request(nginx_->url("/data10000.bin"));
    request.recv_buffer = caller.own_buffer(8192);
    request.recv_buffer_len = 8192;
    get(caller, request);
    EXPECT_TRUE(same_bytes(caller.data(), pattern(10000)));
    const std::vector<Event> events = caller.events();
    // The loop runs backwards, so the last assignment is the lowest index, that is the first event
    // of each kind. If no buffer was ever asked for, first_ask stays at events.size() and the
    // comparison below still holds.
    size_t first_data = 0, first_ask = events.size();
    for (size_t i = events.size(); i-- > 0;) {
        if (events[i].type == MINI_HTTP_EVENT_DATA)
            first_data = i;
        if (events[i].type == MINI_HTTP_EVENT_BUFFER_WANTED)
            first_ask = i;
    }
    EXPECT_EQ(events[first_data].buffer, request.recv_buffer);
    EXPECT_GT(first_ask, first_data);
    EXPECT_EQ(caller.buffers_out(), 0u);
}

// A buffer larger than the bytes wanted is filled no further than asked.
TEST_F(MiniHttpNginxTest, LargerCallerBuffersAreFilledOnlyAsFarAsWanted)
{
    Caller caller;
    // Large enough for the whole body, so a client that went by the buffer's size instead of the
    // wanted length could deliver everything in one event.
    caller.buffer_size = 65536;
    get(caller, caller.request(nginx_->url("/data10000.bin")));
    EXPECT_TRUE(same_bytes(caller.data(), pattern(10000)));
    EXPECT_EQ(caller.result(), 0);
    for (const Event &e : caller.events()) {
        if (e.type == MINI_HTTP_EVENT_DATA) {
            EXPECT_LE(e.len, get_data_unit_size());
        }
    }
}

// An answer larger than the buffers the caller gives ends with a clear
// error; every buffer comes back and nothing is written beyond one (the
// sanitizer sees the exact-size buffers).
TEST_F(MiniHttpNginxTest, AnswerLargerThanTheCallersBufferEndsWithAnError)
{
    {
        Caller caller;
        caller.buffer_size = 100;
        get(caller, caller.request(nginx_->url("/data10000.bin")));
        EXPECT_EQ(caller.result(), MINI_HTTP_ERR_BUFFER_TOO_SMALL);
        // No partial data is passed on: the buffer returns empty and the error alone tells the
        // outcome.
        EXPECT_EQ(caller.data(), "");
        EXPECT_EQ(caller.buffers_out(), 0u);
    }
    {
        Caller caller;
        MINI_HTTP_REQUEST request = caller.request(nginx_->url("/data10000.bin"));
        // The same with the request's own receive buffer, which is smaller than the body but was
        // never asked for through an event.
        request.recv_buffer = caller.own_buffer(4096);
        request.recv_buffer_len = 4096;
        get(caller, request);
        EXPECT_EQ(caller.result(), MINI_HTTP_ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(caller.buffers_out(), 0u);
    }
    // A small answer fits a small receive buffer.
    Caller caller;
    MINI_HTTP_REQUEST request = caller.request(nginx_->url("/small.txt"));
    // The answer has 16 bytes, so 64 are enough although the buffer is far smaller than the two
    // refused sizes would suggest.
    request.recv_buffer = caller.own_buffer(64);
    request.recv_buffer_len = 64;
    get(caller, request);
    EXPECT_EQ(caller.result(), 0);
    EXPECT_EQ(caller.data(), "hello mini http\n");
    // Event 0 is the header, so the data follows directly in the request's own buffer without a
    // buffer being asked for in between.
    EXPECT_EQ(caller.events()[1].buffer, request.recv_buffer);
}

TEST_F(MiniHttpNginxTest, RedirectsAreFollowed)
{
    // One redirect names a full address and the other just a path, which has to be resolved
    // against the server first asked.
    for (const char *path : {"/moved", "/moved-relative"}) {
        Caller caller;
        get(caller, caller.request(nginx_->url(path)));
        EXPECT_EQ(caller.result(), 0) << path;
        EXPECT_TRUE(same_bytes(caller.data(), std::string(path) == "/moved" ? "hello mini http\n" : pattern(10000)))
            << path;
    }
}

TEST_F(MiniHttpNginxTest, ErrorStatusesReachHeaderAndResult)
{
    struct Case {
        const char *path;
        int32_t status;
    } cases[] = {{"/missing.txt", 404}, {"/busy", 9262}};
    for (const Case &c : cases) {
        Caller caller;
        get(caller, caller.request(nginx_->url(c.path)));
        const std::vector<Event> events = caller.events();
        ASSERT_FALSE(events.empty()) << c.path;
        EXPECT_EQ(events.front().type, MINI_HTTP_EVENT_HEADER) << c.path;
        EXPECT_EQ(events.front().status, c.status) << c.path;
        // The result repeats the header's status, and the body of nginx's error page is not
        // delivered as data.
        EXPECT_EQ(caller.result(), c.status) << c.path;
        EXPECT_EQ(caller.data(), "") << c.path;
        EXPECT_EQ(caller.buffers_out(), 0u) << c.path;
    }
}

TEST_F(MiniHttpNginxTest, HeaderValuesAreHandedOver)
{
    Caller caller;
    get(caller, caller.request(nginx_->url("/cookie")));
    const std::vector<Event> events = caller.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().status, 200);
    // The server's Set-Cookie arrives rewritten to begin with "Cookie:". Searching backwards from
    // position 0 finds the text only at the very start.
    EXPECT_EQ(events.front().cookie.rfind("Cookie:", 0), 0u) << events.front().cookie;
    EXPECT_NE(events.front().cookie.find("sid=42"), std::string::npos);
    EXPECT_EQ(events.front().last_modified, "Mon, 01 Jan 2024 00:00:00 GMT");
    EXPECT_EQ(caller.data(), "cookie-body");
}

TEST_F(MiniHttpNginxTest, IdAfterMinusTwoIsOne)
{
    // Ids count upwards from the last one: after 0xFFFFFFFD comes 0xFFFFFFFE, and the next is 1,
    // so neither 0xFFFFFFFF nor 0 is given out.
    ASSERT_TRUE(frame_test::on_frame([] { mini_http_set_last_id(0xFFFFFFFDu); }));
    Caller a, b;
    EXPECT_EQ(get(a, a.request(nginx_->url("/small.txt"))), 0xFFFFFFFEu);
    EXPECT_EQ(get(b, b.request(nginx_->url("/small.txt"))), 1u);
}

// ---- POST ------------------------------------------------------------------------

// Answers a POST with the number of body bytes it read.
void answer_post(int fd, FakeServer &self)
{
    ReadRequest req;
    // An incomplete request gets no answer; returning closes its connection.
    if (!read_request(fd, &req))
        return;
    {
        // Recorded before the answer goes out, so a test that has seen its request finish with
        // this answer finds the entry here.
        std::lock_guard<std::mutex> g(self.lock);
        self.requests.push_back(req);
    }
    const std::string body = "got " + std::to_string(req.body.size());
    // The length is that of the answer text, not of the upload: for 3000 bytes the text is "got
    // 3000" and the length 8.
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n\r\n" + body);
}

TEST_F(MiniHttpTest, PostSendsRequestBodyThenAsksForTheRest)
{
    FakeServer server(answer_post);
    Caller caller;
    // Different seeds make the three parts differ, so parts sent in the wrong order or twice would
    // show in the comparison.
    const std::string first = pattern(1000, 1), second = pattern(1000, 2), third = pattern(1000, 3);
    caller.parts = {second, third};
    MINI_HTTP_REQUEST request = caller.request(server.url("/upload?x=1"));
    // The total of all parts: 1000 bytes in the request itself and two parts of 1000 from the
    // Caller.
    request.content_len = 3000;
    request.body = first.data();
    request.body_len = 1000;
    const std::string cookie = "session=abc";
    request.cookie = cookie.data();
    request.cookie_len = static_cast<uint32_t>(cookie.size());
    uint32_t id = 0;
    ASSERT_EQ(eg_http_post(&request, &id), 0);
    ASSERT_TRUE(run_until([&] { return caller.finished(); }));

    EXPECT_EQ(caller.result(), 0);
    EXPECT_EQ(caller.data(), "got 3000");
    std::lock_guard<std::mutex> g(server.lock);
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(server.requests[0].head.rfind("POST /upload?x=1 HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(server.requests[0].head.find("Content-Length: 3000\r\n"), std::string::npos);
    EXPECT_NE(server.requests[0].head.find("session=abc"), std::string::npos);
    EXPECT_TRUE(same_bytes(server.requests[0].body, first + second + third));

    // 2 (1000 of the request's own body), then 1/2 pairs, then the answer.
    const std::vector<uint32_t> types = caller.types();
    const std::vector<uint32_t> expected_start = {2, 1, 2, 1, 2, 0};
    ASSERT_GE(types.size(), expected_start.size());
    // Only the start is compared, up to the header, since the number of buffer and data events
    // after it is not fixed. The size check above keeps begin() + 6 within the list.
    EXPECT_EQ(std::vector<uint32_t>(types.begin(), types.begin() + 6), expected_start);
    for (const Event &e : caller.events())
        if (e.type == MINI_HTTP_EVENT_BODY_SENT) {
            EXPECT_EQ(e.len, 1000u);
        }
    // The first body handed back is the very memory passed in the request, not a copy.
    EXPECT_EQ(caller.events()[0].buffer, static_cast<const void *>(first.data()));
}

TEST_F(MiniHttpTest, PostWithoutBodyDataAsksForTheFirstPart)
{
    FakeServer server(answer_post);
    Caller caller;
    caller.parts = {"abc", "defg"};
    MINI_HTTP_REQUEST request = caller.request(server.url("/form"));
    // The sum of both parts, 3 + 4. With no body in the request itself, asking for a part is the
    // first thing that happens.
    request.content_len = 7;
    uint32_t id = 0;
    ASSERT_EQ(eg_http_post(&request, &id), 0);
    ASSERT_TRUE(run_until([&] { return caller.finished(); }));
    EXPECT_EQ(caller.result(), 0);
    EXPECT_EQ(caller.types().front(), MINI_HTTP_EVENT_BODY_WANTED);
    std::lock_guard<std::mutex> g(server.lock);
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(server.requests[0].body, "abcdefg");
}

// A part longer than what is left of the Content-Length would run into the
// next request on the connection: it is handed back and the request fails.
TEST_F(MiniHttpTest, PostPartBeyondContentLengthIsRefused)
{
    FakeServer server(answer_post);
    Caller caller;
    caller.parts = {"0123456789"};
    MINI_HTTP_REQUEST request = caller.request(server.url("/form"));
    // The one part offered has ten bytes where four are allowed.
    request.content_len = 4;
    uint32_t id = 0;
    ASSERT_EQ(eg_http_post(&request, &id), 0);
    ASSERT_TRUE(run_until([&] { return caller.finished() && request_count() == 0; }));
    EXPECT_NE(caller.result(), 0);
    std::lock_guard<std::mutex> g(server.lock);
    for (const ReadRequest &r : server.requests)
        EXPECT_EQ(r.body.find("0123456789"), std::string::npos);
}

// ---- Connecting, time-outs, closing ----------------------------------------------

TEST_F(MiniHttpTest, RefusedConnectionIsRetriedFiftyTimesThenFails)
{
    Caller caller;
    // Kept for the whole test so that connecting to its port goes on being refused.
    const ClosedPort closed;
    const std::string url = "http://127.0.0.1:" + std::to_string(closed.port()) + "/x";
    MINI_HTTP_REQUEST request = caller.request(url);
    uint32_t id = 0;
    const uint32_t start = eg_test::g_virtual_ms.load();
    ASSERT_EQ(eg_http_get(&request, &id), 0);
    // 50 retries of 300 ms need 15000 ms of virtual time, which are 750 polls at this step and fit
    // well into the real 5 s.
    ASSERT_TRUE(run_until([&] { return caller.finished(); }, 20));
    const uint32_t elapsed = eg_test::g_virtual_ms.load() - start;
    // 50 retries 300 ms apart.
    EXPECT_GE(elapsed, 50u * 300u);
    EXPECT_LT(elapsed, 60u * 1000u);  // long before the 180 s time-out
    EXPECT_NE(caller.result(), 0);
    // The failure must be told apart from a request that was closed: the reason the connection
    // failed is passed on.
    EXPECT_NE(caller.result(), MINI_HTTP_RESULT_ENDED_EARLY);  // the connect error
    EXPECT_TRUE(run_until([&] { return request_count() == 0; }));
}

TEST_F(MiniHttpTest, NoConnectionWithinTheTimeOutEndsTheRequest)
{
    Caller caller;
    const ClosedPort closed;
    const std::string url = "http://127.0.0.1:" + std::to_string(closed.port()) + "/x";
    MINI_HTTP_REQUEST request = caller.request(url);
    // In seconds. The retries alone would go on for 15 s of virtual time, so it is this limit that
    // ends the request.
    request.timeout = 5;
    uint32_t id = 0;
    const uint32_t start = eg_test::g_virtual_ms.load();
    ASSERT_EQ(eg_http_get(&request, &id), 0);
    ASSERT_TRUE(run_until([&] { return caller.finished(); }));
    const uint32_t elapsed = eg_test::g_virtual_ms.load() - start;
    EXPECT_GE(elapsed, 5000u);
    // One second of slack for the steps of the clock and the handling after the limit.
    EXPECT_LT(elapsed, 6000u);
    EXPECT_NE(caller.result(), 0);
    EXPECT_EQ(caller.finished_count(), 1);
    EXPECT_TRUE(run_until([&] { return request_count() == 0; }));
}

// Once connected the request's own time-out no longer applies; the socket
// proxy's receive time-out ends a server that never answers.
TEST_F(MiniHttpTest, SilentServerEndsWithTheReceiveTimeOut)
{
    FakeServer server(stay_silent);
    Caller caller;
    MINI_HTTP_REQUEST request = caller.request(server.url("/never"));
    // Shorter than the 5 s of virtual time passed below, so a limit still in force after
    // connecting would show.
    request.timeout = 1;
    uint32_t id = 0;
    ASSERT_EQ(eg_http_get(&request, &id), 0);
    // The request came, so the client handled its connection; the clock
    // stands still meanwhile, so the request's time-out cannot end it first.
    ASSERT_TRUE(run_until(
        [&] {
            // Looks for the recorded request rather than the connection count, which rises before
            // anything has been read.
            std::lock_guard guard(server.lock);
            return server.requests.size() == 1;
        },
        0));
    // Well past the request's time-out but inside the receive time-out.
    // Each step lets the frame run what fell due at the new clock.
    for (int i = 0; i < 50; ++i) {
        advance_clock(100);
        frame_test::on_frame([] {});
    }
    EXPECT_FALSE(caller.finished());
    // The larger step reaches the receive time-out in fewer polls and leaves room for up to some
    // 250 s of virtual time.
    ASSERT_TRUE(run_until([&] { return caller.finished(); }, 50));
    EXPECT_NE(caller.result(), 0);
    EXPECT_TRUE(run_until([&] { return request_count() == 0; }));
}

TEST_F(MiniHttpTest, CloseWhileRunningHandsBackTheBufferAndEndsEarly)
{
    FakeServer server(stay_silent);
    Caller caller;
    MINI_HTTP_REQUEST request = caller.request(server.url("/never"));
    request.recv_buffer = caller.own_buffer(4096);
    request.recv_buffer_len = 4096;
    uint32_t id = 0;
    ASSERT_EQ(eg_http_get(&request, &id), 0);
    ASSERT_TRUE(run_until([&] { return server.connections() == 1; }));
    EXPECT_EQ(eg_http_close(id), 0);
    // Nothing is waited for: no header has come, so no body is being received into the buffer, and
    // both events must have been sent by the time the close call returns.
    const std::vector<Event> events = caller.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, MINI_HTTP_EVENT_DATA);
    EXPECT_EQ(events[0].len, 0u);
    EXPECT_EQ(events[0].buffer, request.recv_buffer);
    EXPECT_EQ(events[1].type, MINI_HTTP_EVENT_FINISHED);
    EXPECT_EQ(events[1].result, MINI_HTTP_RESULT_ENDED_EARLY);
    EXPECT_EQ(caller.buffers_out(), 0u);
    EXPECT_EQ(request_count(), 0u);
    EXPECT_EQ(eg_http_close(id), -1);  // gone
}

// Closed in the middle of a body, while a receive into the caller's buffer is
// still pending in the socket layer: the buffer comes back (with event 5
// after it) only once that receive has reported, and nothing writes into it
// afterwards, even when the server sends the rest of the body.
TEST_F(MiniHttpTest, ClosingMidBodyHandsTheBufferBackAfterThePendingReceive)
{
    // The body and the two flags are declared before the server, so they outlive its thread, which
    // uses them by reference.
    const std::string body = pattern(16384);
    std::atomic<bool> release{false};
    std::atomic<bool> rest_sent{false};
    FakeServer server([&](int fd, FakeServer &self) {
        ReadRequest req;
        if (!read_request(fd, &req))
            return;
        send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 16384\r\nConnection: close\r\n\r\n" +
                         body.substr(0, 1000));
        // Watching stopping() as well lets the server's destructor finish when the test fails
        // before setting release.
        while (!release && !self.stopping())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        send_all(fd, body.substr(1000));
        // Set even if the client's side is closed and send_all gave up; it says that the attempt
        // has been made.
        rest_sent = true;
    });
    Caller caller;
    char *buffer = nullptr;
    const uint32_t id = get_held_body(caller, server.url("/slow"), &buffer);
    // Confirms the state the test depends on: the header has come, while the 1000 bytes received
    // so far have not been reported.
    ASSERT_EQ(caller.types(), std::vector<uint32_t>{MINI_HTTP_EVENT_HEADER});
    ASSERT_EQ(caller.buffers_out(), 1u);

    size_t lent_after_close = 0;
    bool finished_after_close = true;
    // Closing and looking happen in one piece of work on the engine thread, so the cancelled
    // receive cannot report between the two.
    ASSERT_TRUE(frame_test::on_frame([&] {
        EXPECT_EQ(mw_http_close(id), 0);
        lent_after_close = caller.buffers_out();
        finished_after_close = caller.finished();
    }));
    EXPECT_EQ(lent_after_close, 1u) << "the buffer came back while a receive into it was pending";
    EXPECT_FALSE(finished_after_close);
    // The request is no longer counted although its buffer is still out: being gone for the caller
    // and being finished are separate steps.
    EXPECT_EQ(request_count(), 0u);
    EXPECT_EQ(eg_http_close(id), -1);  // gone for the caller at once

    // The cancelled receive reports; the buffer comes back, then event 5.
    ASSERT_TRUE(run_until([&] { return caller.buffers_out() == 0 && caller.finished(); }));
    const std::vector<Event> events = caller.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].type, MINI_HTTP_EVENT_DATA);
    EXPECT_EQ(events[1].buffer, static_cast<const void *>(buffer));
    EXPECT_EQ(events[1].len, 0u);
    EXPECT_EQ(events[2].type, MINI_HTTP_EVENT_FINISHED);
    EXPECT_EQ(events[2].result, MINI_HTTP_RESULT_ENDED_EARLY);

    // The buffer is the caller's again: it stays as the caller leaves it.
    std::memset(buffer, 'M', 8192);
    // Released only after the buffer is filled, so that a late write would replace some of the
    // marks.
    release = true;
    ASSERT_TRUE(eg_test::wait_until([&] { return rest_sent.load(); }));
    // Time for a stray receive to do its damage before the marks are counted.
    for (int i = 0; i < 20; ++i) {
        advance_clock(10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(std::count(buffer, buffer + 8192, 'M'), 8192);
    // The rest of the body must not cause a further event either.
    EXPECT_EQ(caller.events().size(), 3u);
}

// The engine stopping while a request's pipe still holds the caller's buffer
// (its cancelled receive can no longer report once the engine's threads have
// ended): the stop hands the buffer back, then event 5.
TEST_F(MiniHttpTest, AnEngineStopHandsBackTheBufferAPendingReceiveHeld)
{
    const std::string body = pattern(16384);
    FakeServer server([&](int fd, FakeServer &self) {
        ReadRequest req;
        if (!read_request(fd, &req))
            return;
        send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 16384\r\nConnection: close\r\n\r\n" +
                         body.substr(0, 1000));
        // Never sends the rest, so the receive is still pending when the engine stops; the
        // server's destructor ends the wait.
        while (!self.stopping())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    Caller caller;
    char *buffer = nullptr;
    get_held_body(caller, server.url("/slow"), &buffer);
    // The helper's own checks do not stop this test, so they are looked at here before the engine
    // is taken down.
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(caller.buffers_out(), 1u);

    eg_uninit();
    // Checked without waiting, as no engine thread is left that could deliver anything later.
    EXPECT_EQ(caller.buffers_out(), 0u) << "the caller's buffer never came back";
    const std::vector<Event> events = caller.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].type, MINI_HTTP_EVENT_DATA);
    EXPECT_EQ(events[1].buffer, static_cast<const void *>(buffer));
    EXPECT_EQ(events[1].len, 0u);
    EXPECT_EQ(events[2].type, MINI_HTTP_EVENT_FINISHED);
    EXPECT_EQ(events[2].result, MINI_HTTP_RESULT_ENDED_EARLY);
}

// A POST closed before its body went out gets the request's body back.
TEST_F(MiniHttpTest, ClosingAPostHandsBackTheUnsentBody)
{
    Caller caller;
    const std::string body = "payload";
    const ClosedPort closed;
    const std::string url = "http://127.0.0.1:" + std::to_string(closed.port()) + "/x";
    MINI_HTTP_REQUEST request = caller.request(url);
    // The whole body lies in the request, so the single buffer to be handed back is this one.
    request.content_len = body.size();
    request.body = body.data();
    request.body_len = static_cast<uint32_t>(body.size());
    uint32_t id = 0;
    ASSERT_EQ(eg_http_post(&request, &id), 0);
    // The clock has not moved since the start, so the retries cannot have run out and the request
    // is still trying to connect.
    EXPECT_EQ(eg_http_close(id), 0);
    const std::vector<Event> events = caller.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, MINI_HTTP_EVENT_BODY_SENT);
    EXPECT_EQ(events[0].buffer, static_cast<const void *>(body.data()));
    // Length 0 tells the caller that nothing of the body was sent.
    EXPECT_EQ(events[0].len, 0u);
    EXPECT_EQ(events[1].result, MINI_HTTP_RESULT_ENDED_EARLY);
}

// Clearing (as the engine stop does) ends every running request.
TEST_F(MiniHttpTest, ClearEndsEveryRunningRequest)
{
    FakeServer server(stay_silent);
    Caller a, b;
    MINI_HTTP_REQUEST ra = a.request(server.url("/never")), rb = b.request(server.url("/never"));
    uint32_t id_a = 0, id_b = 0;
    ASSERT_EQ(eg_http_get(&ra, &id_a), 0);
    ASSERT_EQ(eg_http_get(&rb, &id_b), 0);
    EXPECT_NE(id_a, id_b);
    // At least one, not two: the server stays with its first connection, and the second waits in
    // the listen queue uncounted.
    ASSERT_TRUE(run_until([&] { return server.connections() >= 1; }));
    EXPECT_EQ(request_count(), 2u);
    ASSERT_TRUE(frame_test::on_frame([] { mw_http_clear(); }));
    EXPECT_EQ(request_count(), 0u);
    for (Caller *c : {&a, &b}) {
        // Each request is told exactly once, and by the time the clear call has returned.
        EXPECT_EQ(c->finished_count(), 1);
        EXPECT_EQ(c->result(), MINI_HTTP_RESULT_ENDED_EARLY);
    }
}

// ---- Refused requests and hostile answers -----------------------------------------

TEST_F(MiniHttpTest, UnsafeTextsAreRefusedBeforeAnythingIsSent)
{
    FakeServer server(answer_post);
    const std::string good = server.url("/a");
    struct Case {
        const char *name;
        std::string url, ref, cookie;
    } cases[] = {
        {"CR LF in the path", server.url("/a\r\nX-Injected: 1"), "", ""},
        {"NUL in the address", std::string(server.url("/a")) + std::string(1, '\0') + "b", "", ""},
        {"DEL in the address", server.url("/a\x7f"), "", ""},
        {"LF in the referrer", good, "http://r/\nX: 1", ""},
        {"CR LF inside the cookie", good, "", "a=1\r\nX-Injected: 1"},
        {"TAB in the cookie", good, "", "a=\t1"},
    };
    for (const Case &c : cases) {
        Caller caller;
        MINI_HTTP_REQUEST request = caller.request(c.url);
        // Texts are passed with their lengths, so a zero byte inside one is part of what is
        // checked and does not cut it short.
        request.ref_url = c.ref.data();
        request.ref_len = static_cast<uint32_t>(c.ref.size());
        request.cookie = c.cookie.data();
        request.cookie_len = static_cast<uint32_t>(c.cookie.size());
        int32_t get_rc = 0, post_rc = 0;
        uint32_t id = 0;
        // Called directly on the engine thread, so the codes are those of the request functions
        // themselves. One record is tried both as GET and as POST.
        ASSERT_TRUE(frame_test::on_frame([&] {
            get_rc = mw_http_get(&request, &id);
            post_rc = mw_http_post(&request, &id);
        }));
        EXPECT_EQ(get_rc, MINI_HTTP_ERR_UNSAFE_TEXT) << c.name;
        EXPECT_EQ(post_rc, MINI_HTTP_ERR_UNSAFE_TEXT) << c.name;
        // A refused request makes no callback at all, not even a finished event; the return code
        // is the sole answer.
        EXPECT_TRUE(caller.events().empty()) << c.name;
    }
    // A cookie may end with its line end.
    Caller caller;
    MINI_HTTP_REQUEST request = caller.request(good);
    const std::string cookie = "a=1\r\n";
    request.cookie = cookie.data();
    request.cookie_len = static_cast<uint32_t>(cookie.size());
    request.content_len = 0;
    uint32_t id = 0;
    // A start value other than 0, so that the check below also shows that the call was made.
    int32_t rc = -5;
    ASSERT_TRUE(frame_test::on_frame([&] { rc = mw_http_post(&request, &id); }));
    EXPECT_EQ(rc, 0);
    ASSERT_TRUE(run_until([&] { return caller.finished(); }));
    EXPECT_EQ(server.connections(), 1);  // only the clean request reached the server
}

TEST_F(MiniHttpTest, MalformedRequestRecordsAreRefused)
{
    Caller caller;
    const std::string url = "http://127.0.0.1:1/x";
    // A valid record. Each case changes its own copy of it, so an error comes from that one
    // change.
    MINI_HTTP_REQUEST base = caller.request(url);
    // 17 characters of address and 1100 of path, 1117 in all.
    const std::string long_url = "http://127.0.0.1/" + std::string(1100, 'a');
    struct Case {
        const char *name;
        std::function<void(MINI_HTTP_REQUEST &)> change;
        bool post;
    } cases[] = {
        {"no callback", [](MINI_HTTP_REQUEST &r) { r.callback = nullptr; }, false},
        {"no address", [](MINI_HTTP_REQUEST &r) { r.url = nullptr; }, false},
        {"address too long",
         [&](MINI_HTTP_REQUEST &r) {
             r.url = long_url.c_str();
             r.url_len = static_cast<uint32_t>(long_url.size());
         },
         false},
        {"receive buffer length without buffer", [](MINI_HTTP_REQUEST &r) { r.recv_buffer_len = 10; }, false},
        {"body longer than the content length",
         [](MINI_HTTP_REQUEST &r) {
             // Six bytes of body against an announced length of three.
             r.body = "abcdef";
             r.body_len = 6;
             r.content_len = 3;
         },
         true},
    };
    for (const Case &c : cases) {
        MINI_HTTP_REQUEST request = base;
        c.change(request);
        uint32_t id = 0;
        int32_t rc = 0;
        ASSERT_TRUE(frame_test::on_frame([&] { rc = c.post ? mw_http_post(&request, &id) : mw_http_get(&request, &id); }));
        EXPECT_EQ(rc, MINI_HTTP_ERR_INVALID_REQUEST) << c.name;
    }
    // An address the HTTP pipe cannot use: the start fails, nothing remains
    // and the id is taken back.
    MINI_HTTP_REQUEST ftp = caller.request("ftp://127.0.0.1/x");
    uint32_t id = 0;
    int32_t rc = 0;
    ASSERT_TRUE(frame_test::on_frame([&] { rc = mw_http_get(&ftp, &id); }));
    EXPECT_NE(rc, 0);
    EXPECT_EQ(request_count(), 0u);
    // A start that fails shows in the return value; the callback hears nothing of it.
    EXPECT_TRUE(caller.events().empty());
}

// Uses no fixture, so no engine is running and the functions are called directly on the test's
// thread.
TEST(MiniHttpModule, CallsBeforeStartAreRefused)
{
    MINI_HTTP_REQUEST request{};
    uint32_t id = 0;
    EXPECT_EQ(mw_http_get(&request, &id), -1);
    EXPECT_EQ(mw_http_post(&request, &id), -1);
    EXPECT_EQ(mw_http_close(1), -1);
    EXPECT_EQ(mw_http_request_count(), 0u);
}

TEST_F(MiniHttpTest, HostileAnswersEndWithAnError)
{
    struct Case {
        const char *name;
        std::string answer;
    } cases[] = {
        {"header above 1023 bytes", "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(3000, 'p') + "\r\n\r\nbody"},
        {"garbage", std::string(2000, '\x01')},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nZZZZZZZZZZZZZZZZZZZZ\r\n"},
        {"endless chunk-size line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(5000, 'f')},
        {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + pattern(500)},
    };
    for (const Case &c : cases) {
        // The answer is sent whatever was read, and returning closes the connection, which is what
        // cuts the last case short. The server lives within one turn of the loop, so the reference
        // to c stays valid.
        FakeServer server([&](int fd, FakeServer &) {
            ReadRequest req;
            read_request(fd, &req);
            send_all(fd, c.answer);
        });
        Caller caller;
        MINI_HTTP_REQUEST request = caller.request(server.url("/hostile"));
        uint32_t id = 0;
        ASSERT_EQ(eg_http_get(&request, &id), 0) << c.name;
        ASSERT_TRUE(run_until([&] { return caller.finished(); }, 50)) << c.name;
        // The exact code is left open; what counts is an ending with an error, with the request
        // gone and every buffer returned.
        EXPECT_NE(caller.result(), 0) << c.name;
        EXPECT_TRUE(run_until([&] { return request_count() == 0; })) << c.name;
        EXPECT_EQ(caller.buffers_out(), 0u) << c.name;
        // Stays below the length the last case announced but did not deliver.
        EXPECT_LT(caller.data().size(), 100000u) << c.name;
    }
}

TEST_F(MiniHttpTest, ChunkedAnswerIsDeliveredWhole)
{
    FakeServer server([](int fd, FakeServer &) {
        ReadRequest req;
        read_request(fd, &req);
        // Two chunks of 5 and 3 bytes, ended by the one of size 0. There is no Content-Length, so
        // the end has to be taken from the chunks, and none of their size lines may reach the
        // data.
        send_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n");
    });
    Caller caller;
    MINI_HTTP_REQUEST request = caller.request(server.url("/chunked"));
    uint32_t id = 0;
    ASSERT_EQ(eg_http_get(&request, &id), 0);
    ASSERT_TRUE(run_until([&] { return caller.finished(); }));
    EXPECT_EQ(caller.data(), "helloabc");
    EXPECT_EQ(caller.result(), 0);
}

TEST_F(MiniHttpTest, RefusedBuffersAreAskedForAgain)
{
    FakeServer server([](int fd, FakeServer &) {
        ReadRequest req;
        read_request(fd, &req);
        send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcde");
    });
    Caller caller;
    caller.refuse_buffers = true;
    MINI_HTTP_REQUEST request = caller.request(server.url("/x"));
    uint32_t id = 0;
    ASSERT_EQ(eg_http_get(&request, &id), 0);
    // Three requests for a buffer show that asking is repeated after each refusal and not just
    // tried once more.
    ASSERT_TRUE(run_until([&] {
        int asks = 0;
        for (const Event &e : caller.events())
            asks += e.type == MINI_HTTP_EVENT_BUFFER_WANTED;
        return asks >= 3;
    }));
    EXPECT_FALSE(caller.finished());
    // Switched while the request is running; the next time it asks, it gets a buffer and can
    // deliver the held-up body.
    caller.refuse_buffers = false;
    ASSERT_TRUE(run_until([&] { return caller.finished(); }));
    EXPECT_EQ(caller.data(), "abcde");
    EXPECT_EQ(caller.result(), 0);
}

}  // namespace

}  // namespace mini_http_tests
