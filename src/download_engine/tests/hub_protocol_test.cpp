// The index-server byte formats: commands compared byte for byte with those
// built by an independent implementation (tests/fake_hub.py: its own packing,
// AES from python3-cryptography and MD5 from hashlib), answers built there and
// read here, padding and plain answers, and the CDN manager script answers
// with the signed URL.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "download_engine/res_query/hub_protocol.h"

namespace hub_protocol_tests {

namespace {

// Commands are checked by feeding the same inputs to the C++ builders and, as JSON, to a Python
// script and comparing whole packets; answers go the other way, with the script writing packets
// that the C++ readers parse. python_golden serves both directions and returns one result per
// output line, so tests pair results with their cases by index. A sealed answer has to pass
// through open() before a reader sees it, and the reader gets the length open() returned, because
// the padding stays in the buffer. The CDN manager answers are text written out in the tests and
// need no decryption.
const std::string kFakeHub = std::string(LUMO_SOURCE_DIR) + "/src/download_engine/tests/fake_hub.py";

// Runs the independent builder on a JSON list and returns its lines of hex
// as bytes.
std::vector<std::vector<uint8_t>> python_golden(const std::string &json)
{
    // mkstemp replaces the six X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/hub_golden_XXXXXX";
    const int fd = mkstemp(path);
    // ASSERT macros can return from void functions only, so this helper uses EXPECT and carries on
    // after a failure. Callers have to check how many results they got before they index them.
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, json.data(), json.size()), static_cast<ssize_t>(json.size()));
    close(fd);
    // The JSON goes in through a file on standard input: popen in "r" mode gives access to the
    // output alone, and the quotes in the JSON would need escaping on a command line.
    const std::string cmd = "/usr/bin/python3 " + kFakeHub + " golden < " + path;
    std::vector<std::vector<uint8_t>> out;
    FILE *p = popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr);
    if (p != nullptr) {
        // fgets takes at most 65535 characters here, newline included. That is room for a packet
        // of 32767 bytes; a longer line would be split and would shift the index of the results
        // after it.
        char line[1 << 16];
        while (std::fgets(line, sizeof(line), p) != nullptr) {
            std::vector<uint8_t> bytes;
            // Takes two digits per byte, so "0aff" gives 0x0a and 0xff. The tests for zero run
            // from left to right and stop the loop before it can read behind the terminator. An
            // empty line still adds an empty result and so keeps the numbering.
            for (size_t i = 0; line[i] != '\0' && line[i + 1] != '\0' && line[i] != '\n'; i += 2)
                bytes.push_back(static_cast<uint8_t>(std::strtoul(std::string(line + i, 2).c_str(), nullptr, 16)));
            out.push_back(bytes);
        }
        // pclose waits for the script and returns its exit status, so a script that fails after
        // printing some lines still fails the test.
        EXPECT_EQ(pclose(p), 0);
    }
    // The shell opens the file by its path, so it is removed after pclose has seen the command
    // end.
    unlink(path);
    return out;
}

// Gives lower-case digits with the leading zero kept, so two strings are equal exactly when the
// bytes are. The buffer holds two digits and the terminator.
std::string hex(const uint8_t *data, size_t len)
{
    std::string s;
    char b[3];
    for (size_t i = 0; i < len; ++i) {
        std::snprintf(b, sizeof(b), "%02x", data[i]);
        s += b;
    }
    return s;
}

// EVP_Digest sets len to the 16 bytes of an MD5, so the text is 32 digits long although the buffer
// has room for the largest digest.
std::string md5_hex(const std::string &text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
    return hex(digest, len);
}

// Fills an id with a fixed pattern: seed 1 gives 01, 08, 0f and so on. Two seeds in one test give
// ids that differ at each position, so a swapped tcid and gcid cannot go unnoticed.
std::vector<uint8_t> cid(uint8_t seed)
{
    std::vector<uint8_t> v(HUB_CID_SIZE);
    for (uint32_t i = 0; i < HUB_CID_SIZE; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

// These values have to stay equal to kIdJson: 0x6B is 107 and 0x10000000 is 268435456 there. The
// braces zero whatever is not set below, and inet_addr already yields network byte order.
HUB_IDENTITY identity()
{
    HUB_IDENTITY id{};
    std::memcpy(id.peer_id, "0123456789ABCDEV", HUB_PEERID_SIZE);
    id.local_ip = inet_addr("192.168.1.7");
    id.peer_capability = 0x6B;
    std::memcpy(id.partner_id, "1234", 4);
    id.product_flag = 0x10000000;
    return id;
}

// The identity fields in the JSON form of fake_hub.py.
const char *kIdJson = R"("peer_id":"0123456789ABCDEV","ip":"192.168.1.7","cap":107,"partner":"1234","product":268435456)";

// Two overloads, because packets are built as char and the script's results are held as uint8_t.
// Zero bytes are kept, as the string is made from the iterator range.
std::string str(const std::vector<char> &v) { return std::string(v.begin(), v.end()); }
std::string str(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

// ---- Commands -----------------------------------------------------------------------------

TEST(HubCommand, BinaryCommandsMatchIndependentBuilder)
{
    // The prefix has 21 characters, and 79 more make 100. The queries below pass 100 as a literal
    // length and the size check at the end counts on it, so the length is asserted first.
    const std::string url100 = "http://files.example/" + std::string(79, 'a');
    ASSERT_EQ(url100.size(), 100u);
    const auto tcid = cid(1), gcid = cid(50);
    const HUB_IDENTITY id = identity();
    const std::string host = "hub.example";

    // Holds one command in both forms: the plain body from the C++ builder and the JSON from which
    // the script builds its own. Version and sequence are kept apart because they enter when the
    // body is packed.
    struct Case {
        const char *name;
        uint32_t version;
        uint32_t seq;
        std::vector<uint8_t> body;
        std::string json;
    };
    std::vector<Case> cases;
    // The query holds plain pointers into the caller's strings. The body is built before the
    // lambda returns, so those strings need not outlive the call.
    auto add_shub = [&](const char *name, HUB_SHUB_QUERY q, uint32_t seq, const std::string &json) {
        Case c{name, HUB_SHUB_VERSION, seq, {}, json};
        EXPECT_EQ(hub_build_shub_body(&q, &id, &c.body), 0) << name;
        cases.push_back(c);
    };
    // The last number, 0, is the sequence of the packet head; the 3 inside the query is query_seq
    // and belongs to the body. They differ so that a mix-up shows.
    add_shub("by url",
             HUB_SHUB_QUERY{0, url100.data(), 100, nullptr, 0, url100.data(), 100, 20, 20, 3, "", 0}, 0,
             R"({"item":"shub_query","flags":0,"first":")" + url100 + R"(","size":0,"origin":")" + url100 +
                 R"(","wanted":20,"bonus":20,"query_seq":3,"ref":"",)" + kIdJson + "");
    // Wanted is 20 and bonus 7 here, which tells the two neighbouring fields apart; in the other
    // resource hub cases both are 20.
    add_shub("by url with referrer",
             HUB_SHUB_QUERY{0, url100.data(), 100, nullptr, 0, url100.data(), 100, 20, 7, 9, "http://r/", 9}, 1,
             R"({"item":"shub_query","flags":0,"first":")" + url100 + R"(","size":0,"origin":")" + url100 +
                 R"(","wanted":20,"bonus":7,"query_seq":9,"ref":"http://r/",)" + kIdJson);
    // With flags 1 the query carries a tcid and a size, and the first text is a placeholder URL.
    // The size needs more than 32 bits (its upper word is 28), so a builder that cut it to one
    // word would be caught.
    add_shub("by tcid", HUB_SHUB_QUERY{1, "http://127.0.0.1", 16, tcid.data(), 123456789012ull, "http://127.0.0.1", 16,
                                       20, 20, 4, "http://127.0.0.1", 16},
             2,
             R"({"item":"shub_query","flags":1,"first":"http://127.0.0.1","tcid":")" + hex(tcid.data(), 20) +
                 R"(","size":123456789012,"origin":"http://127.0.0.1","wanted":20,"bonus":20,"query_seq":4,"ref":"http://127.0.0.1",)" +
                 kIdJson);
    // With flags 5 the first slot holds the 20 raw bytes of the gcid instead of a URL. The cast
    // merely fits the pointer type; the length is passed because the bytes are not a terminated
    // string. JSON cannot hold them as text, hence first_hex.
    add_shub("by tcid and gcid",
             HUB_SHUB_QUERY{5, reinterpret_cast<const char *>(gcid.data()), 20, tcid.data(), 77, "http://127.0.0.1",
                            16, 20, 20, 5, "http://127.0.0.1", 16},
             3,
             R"({"item":"shub_query","flags":5,"first_hex":")" + hex(gcid.data(), 20) + R"(","tcid":")" +
                 hex(tcid.data(), 20) +
                 R"(","size":77,"origin":"http://127.0.0.1","wanted":20,"bonus":20,"query_seq":5,"ref":"http://127.0.0.1",)" +
                 kIdJson);
    {
        // The four bytes of the sequence all differ, so a wrong byte order in the packet head
        // shows up. The size 0x1122334455, which is 73588229205 in the JSON, does the same for a
        // 64-bit field.
        Case c{"peer hub", HUB_PHUB_VERSION, 0x01020304, {}, {}};
        HUB_PHUB_QUERY q{tcid.data(), 0x1122334455ull, gcid.data(), 20, 4, 105};
        EXPECT_EQ(hub_build_phub_body(&q, &id, &c.body), 0);
        c.json = R"({"item":"phub_query","tcid":")" + hex(tcid.data(), 20) + R"(","gcid":")" + hex(gcid.data(), 20) +
                 R"(","size":73588229205,"bonus":20,"peer_type":4,"p2p_cap":105,)" + kIdJson;
        cases.push_back(c);
    }
    {
        // The tracker command is packed with the version of the peer hub. The value 0xCAFE is
        // 51966 in the JSON.
        Case c{"tracker", HUB_PHUB_VERSION, 6, {}, {}};
        HUB_TRACKER_QUERY q{0xCAFE, gcid.data(), 999, 1080, 20, 105, 3027};
        EXPECT_EQ(hub_build_tracker_body(&q, &id, &c.body), 0);
        c.json = R"({"item":"tracker_query","tracker_value":51966,"gcid":")" + hex(gcid.data(), 20) +
                 R"(","size":999,"tcp_port":1080,"wanted":20,"p2p_cap":105,"udp_port":3027,)" + kIdJson;
        cases.push_back(c);
    }
    // The JSON of a case is still open at its end: this loop adds the sequence, host and port and
    // then the closing brace. A new case must therefore not close its own object. One script run
    // builds them all.
    std::string json = "[";
    for (size_t i = 0; i < cases.size(); ++i)
        json += (i ? "," : "") + cases[i].json + R"(,"seq":)" + std::to_string(cases[i].seq) + R"(,"host":")" + host +
                R"(","port":3076})";
    json += "]";
    const auto golden = python_golden(json);
    // Asserted, since the loop below indexes golden by case and a missing line would read past its
    // end.
    ASSERT_EQ(golden.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        std::vector<char> packet;
        ASSERT_EQ(hub_make_post_packet(cases[i].version, cases[i].seq, cases[i].body, host.c_str(), 3076, &packet),
                  0);
        // Covers the HTTP head and the sealed body together. In hex a mismatch prints readably,
        // which binary data would not.
        EXPECT_EQ(hex(reinterpret_cast<const uint8_t *>(packet.data()), packet.size()),
                  hex(golden[i].data(), golden[i].size()))
            << cases[i].name;
    }
    // A URL of 100 bytes with an empty referrer: 284 plain bytes, 288 sealed,
    // Content-Length 300.
    EXPECT_EQ(cases[0].body.size(), 284u);
    std::vector<char> packet;
    ASSERT_EQ(hub_make_post_packet(HUB_SHUB_VERSION, 0, cases[0].body, "hub.example", 3076, &packet), 0);
    const std::string text = str(packet);
    EXPECT_NE(text.find("Content-Length: 300\r\n"), std::string::npos);
    // The 300 bytes are the 12-byte packet head and 288 sealed bytes. Counting from behind the
    // blank line shows that the announced length is the length really sent.
    EXPECT_EQ(packet.size() - (text.find("\r\n\r\n") + 4), 300u);
}

TEST(HubCommand, WholeBlockBodyGainsAFullPaddingBlock)
{
    // 60 + 100 + 100 + 16 + 4 + 8 = 288 plain bytes, a multiple of 16.
    const std::string url(100, 'u');
    const HUB_IDENTITY id = identity();
    // The four-byte referrer is what lifts the body from 284 bytes, as in the case with an empty
    // one, to 288.
    HUB_SHUB_QUERY q{0, url.data(), 100, nullptr, 0, url.data(), 100, 20, 20, 0, "refr", 4};
    std::vector<uint8_t> body;
    ASSERT_EQ(hub_build_shub_body(&q, &id, &body), 0);
    ASSERT_EQ(body.size(), 288u);
    std::vector<char> out;
    ASSERT_EQ(hub_make_post_packet(HUB_SHUB_VERSION, 42, body, "h.example", 1, &out), 0);
    // The packet follows the HTTP head, whose end is the first blank line. It is copied into bytes
    // of its own because decryption works in place.
    const size_t start = str(out).find("\r\n\r\n") + 4;
    std::vector<uint8_t> packet(out.begin() + static_cast<long>(start), out.end());
    // Padding is added even when the body already ends on a block boundary: 288 becomes 304. A
    // reader can then take the last byte as the padding count without having to ask whether there
    // is any.
    ASSERT_EQ(packet.size(), 12u + 304u);
    HUB_PACKET_HEAD head{};
    // The packet head is not encrypted, so it can be read before the body is opened. Its body_len
    // counts the padded body without the 12 bytes of the head.
    ASSERT_EQ(hub_read_packet_head(packet.data(), static_cast<uint32_t>(packet.size()), &head), 0);
    EXPECT_EQ(head.body_len, 304u);
    // The plain length, unlike body_len, includes the head and leaves out the padding: 12 + 288 =
    // 300 of the 316 bytes.
    uint32_t plain = 0;
    ASSERT_EQ(hub_decrypt_packet(packet.data(), static_cast<uint32_t>(packet.size()), &plain), 0);
    EXPECT_EQ(plain, 12u + 288u);
    // The padding stays in the buffer behind the plain length, and each of its 16 bytes holds the
    // count 16.
    for (size_t i = 12 + 288; i < packet.size(); ++i)
        EXPECT_EQ(packet[i], 16) << i;
    EXPECT_EQ(std::memcmp(packet.data() + 12, body.data(), body.size()), 0);
}

TEST(HubCommand, RefusedInputs)
{
    const HUB_IDENTITY id = identity();
    const std::string long_url(1024, 'x');
    std::vector<uint8_t> body;
    // A URL of 1024 bytes is refused when it is passed as both the first text and the origin.
    HUB_SHUB_QUERY too_long{0, long_url.data(), 1024, nullptr, 0, long_url.data(), 1024, 20, 20, 0, "", 0};
    EXPECT_EQ(hub_build_shub_body(&too_long, &id, &body), -1);
    // Flags 1 promises a tcid, so a null one is refused; the URL cases above pass null with flags
    // 0.
    HUB_SHUB_QUERY no_tcid{1, "x", 1, nullptr, 0, "x", 1, 20, 20, 0, "", 0};
    EXPECT_EQ(hub_build_shub_body(&no_tcid, &id, &body), HUB_ERR_INVALID_ARG);
    const std::vector<uint8_t> tcid = cid(1);
    HUB_PHUB_QUERY no_gcid{tcid.data(), 0, nullptr, 0, 4, 0};
    EXPECT_EQ(hub_build_phub_body(&no_gcid, &id, &body), HUB_ERR_INVALID_ARG);
    std::vector<char> out;
    // The host is copied into the Host line of the request. A line break in it would start a
    // header of its own, and a space, "@" or "/" would no longer be part of a plain host name.
    for (const char *host : {"", "a b", "a\r\nX: y", "user@host", "a/b"})
        EXPECT_EQ(hub_make_post_packet(54, 0, {1, 2, 3}, host, 80, &out), HUB_ERR_INVALID_ARG) << host;
}

TEST(HubCommand, CdnRequests)
{
    std::vector<uint8_t> gcid(20);
    // The bytes A0 to B3 have letters in their digits, so the test shows that the gcid is written
    // in upper case, unlike the output of hex().
    for (int i = 0; i < 20; ++i)
        gcid[i] = static_cast<uint8_t>(0xA0 + i);
    std::vector<char> out;
    ASSERT_EQ(hub_make_cdn_request(HUB_CDN_MANAGER_PATH, gcid.data(), "cdn.example", 8080, &out), 0);
    EXPECT_EQ(str(out), "GET /getCdnresource_common?ver=2000&gcid=A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3 "
                        "HTTP/1.1\r\nHost: cdn.example:8080\r\nUser-Agent: Mozilla/4.0\r\nConnection: "
                        "Keep-Alive\r\nAccept: */*\r\n\r\n");
    ASSERT_EQ(hub_make_cdn_request(HUB_LUMO_CDN_MANAGER_PATH, gcid.data(), "v.example", 80, &out), 0);
    // rfind with position 0 can match at the very start alone, which makes this a prefix test. The
    // Host line names the port even when it is 80.
    EXPECT_EQ(str(out).rfind("GET /getCdnresource_flv?&gcid=A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3 HTTP/1.1\r\n"
                             "Host: v.example:80\r\n",
                             0),
              0u);
    EXPECT_EQ(hub_make_cdn_request(HUB_CDN_MANAGER_PATH, gcid.data(), "a\nb", 80, &out), HUB_ERR_INVALID_ARG);
}

// ---- Answers ----------------------------------------------------------------------------------

class HubAnswer : public ::testing::Test {
protected:
    // Builds the answers of a JSON list with the independent builder.
    void build(const std::string &json) { packets_ = python_golden(json); }
    // Returns a reference so that decryption changes the stored packet. at() throws when the
    // script gave fewer packets than expected, which fails the test instead of reading out of
    // range.
    std::vector<uint8_t> &packet(size_t i) { return packets_.at(i); }
    // Decrypts answer i in place; its plain length or -1 on error.
    int64_t open(size_t i)
    {
        // The wider signed result of open() keeps -1 apart from any 32-bit length.
        uint32_t plain = 0;
        auto &p = packet(i);
        // The plain bytes overwrite the sealed ones, so a sealed packet may be opened once; after
        // that packet(i) gives the plain text followed by the old padding.
        if (hub_decrypt_packet(p.data(), static_cast<uint32_t>(p.size()), &plain) != 0)
            return -1;
        return plain;
    }
    // Each build() replaces the whole list, so references taken from packet() before it must not
    // be used afterwards.
    std::vector<std::vector<uint8_t>> packets_;
};

TEST_F(HubAnswer, ResourceHubAnswerFields)
{
    // The vectors from cid() are temporaries; hex() has copied them into text before they go.
    const std::string tcid = hex(cid(3).data(), 20), gcid = hex(cid(9).data(), 20);
    build(R"([{"item":"shub_answer","seq":7,"size":5000000,"tcid":")" + tcid + R"(","gcid":")" + gcid +
          R"(","block_size":262144,"level":3,"hashes":")" + std::string(80, 'e') +
          R"(","suffix":"mp4","servers":[{"url":"http://a.example/f","ref":"http://r/","type":0,"extra":"0102"},)"
          R"({"url":"http://cdn.example/f","type":106}]}])");
    // 5000000 bytes in blocks of 262144 make 20 blocks, while the answer carries 40 bytes of
    // hashes. It must still read without error, so whoever uses the hashes cannot rely on the
    // reader to match them to the file size.
    const int64_t len = open(0);
    ASSERT_GT(len, 0);
    HUB_PACKET_HEAD head{};
    ASSERT_EQ(hub_read_packet_head(packet(0).data(), static_cast<uint32_t>(len), &head), 0);
    EXPECT_EQ(head.version, HUB_SHUB_VERSION);
    EXPECT_EQ(head.sequence, 7u);
    uint32_t type = 0;
    // The third argument is 1 for an answer of the resource hub and 0 for one of the peer hub, as
    // in PeerHubAnswers.
    ASSERT_EQ(hub_answer_type(packet(0).data(), static_cast<uint32_t>(len), 1, &type), 0);
    EXPECT_EQ(type, HUB_CMD_SHUB_ANSWER);
    HUB_SHUB_ANSWER a;
    ASSERT_EQ(hub_read_shub_answer(packet(0).data(), static_cast<uint32_t>(len), &a), 0);
    EXPECT_EQ(a.no_result, 0);
    EXPECT_EQ(a.file_size, 5000000u);
    EXPECT_EQ(hex(a.tcid, a.tcid_len), tcid);
    EXPECT_EQ(hex(a.gcid, a.gcid_len), gcid);
    EXPECT_EQ(a.block_size, 262144u);
    EXPECT_EQ(a.hub_level, 3u);
    EXPECT_EQ(hex(a.block_hashes.data(), a.block_hashes.size()), std::string(80, 'e'));
    EXPECT_STREQ(a.suffix, "mp4");
    EXPECT_EQ(a.bad_entry, 0);
    ASSERT_EQ(a.servers.size(), 2u);
    EXPECT_EQ(a.servers[0].url, "http://a.example/f");
    EXPECT_EQ(a.servers[0].ref_url, "http://r/");
    EXPECT_EQ(a.servers[1].resource_type, 106);
}

TEST_F(HubAnswer, ResourceHubAnswerFramingTable)
{
    const std::string c20 = hex(cid(1).data(), 20);
    struct Case {
        const char *name;
        std::string json;
        int32_t rc;
        // Compared when rc is 0 and ignored otherwise, so the 0 in the refused rows carries no
        // meaning.
        int32_t no_result;
    };
    // After result 0 the tail may be a single 32-bit word, or the word 1 and exactly one more:
    // 01000000 05000000 passes, while one byte more, a first word of 2 with more behind it, or
    // three bytes alone do not. A suffix may have 15 characters but not 16. A broken server entry,
    // in contrast to these, does not spoil the whole answer.
    const std::vector<Case> cases = {
        {"no result, one word", R"({"item":"shub_answer","result":0,"tail":"00000000"})", 0, 1},
        {"no result, word 1 and one more", R"({"item":"shub_answer","result":0,"tail":"0100000005000000"})", 0, 1},
        {"no result, bytes after", R"({"item":"shub_answer","result":0,"tail":"010000000500000000"})",
         HUB_ERR_MALFORMED, 0},
        {"no result, word 2 then more", R"({"item":"shub_answer","result":0,"tail":"0200000005000000"})",
         HUB_ERR_MALFORMED, 0},
        {"no result, word cut", R"({"item":"shub_answer","result":0,"tail":"010000"})", HUB_ERR_MALFORMED, 0},
        {"tcid of 5 bytes", R"({"item":"shub_answer","tcid":"0102030405"})", HUB_ERR_MALFORMED, 0},
        {"gcid of 21 bytes", R"({"item":"shub_answer","gcid":")" + c20 + R"(ff"})", HUB_ERR_MALFORMED, 0},
        {"suffix of 15", R"({"item":"shub_answer","suffix":"abcdefghijklmno"})", 0, 0},
        {"suffix of 16", R"({"item":"shub_answer","suffix":"abcdefghijklmnop"})", HUB_ERR_MALFORMED, 0},
        {"wrong command", R"({"item":"shub_answer","cmd":2001})", HUB_ERR_MALFORMED, 0},
        {"entry shorter than its fields", R"({"item":"shub_answer","servers":[{"raw":"ffff"}]})", 0, 0},
    };
    std::string json = "[";
    for (size_t i = 0; i < cases.size(); ++i)
        json += (i ? "," : "") + cases[i].json;
    build(json + "]");
    for (size_t i = 0; i < cases.size(); ++i) {
        const int64_t len = open(i);
        // Malformed answers are sealed correctly too and must open, so an error below comes from
        // the content and not from decryption.
        ASSERT_GT(len, 0) << cases[i].name;
        HUB_SHUB_ANSWER a;
        EXPECT_EQ(hub_read_shub_answer(packet(i).data(), static_cast<uint32_t>(len), &a), cases[i].rc)
            << cases[i].name;
        if (cases[i].rc == 0) {
            EXPECT_EQ(a.no_result, cases[i].no_result) << cases[i].name;
        }
    }
    // A body cut before its last byte.
    build(R"([{"item":"shub_answer","mode":"plain"}])");
    // A plain packet goes to the reader as it is, without open().
    auto &p = packet(0);
    HUB_SHUB_ANSWER a;
    EXPECT_EQ(hub_read_shub_answer(p.data(), static_cast<uint32_t>(p.size()), &a), 0);
    // The buffer is unchanged and still holds the last byte; the reader has to go by the length it
    // is given.
    EXPECT_EQ(hub_read_shub_answer(p.data(), static_cast<uint32_t>(p.size() - 1), &a), HUB_ERR_MALFORMED);
}

TEST_F(HubAnswer, ServerEntriesStopAtTheFirstBrokenOne)
{
    const std::string long_url(1024, 'L');
    build(R"([{"item":"shub_answer","servers":[{"url":"http://ok/1"},{"url":"http://z/\u0000x"},)"
          R"({"url":"http://ok/2"},{"url":")" +
          long_url + R"("},{"url":"http://after/"}]},)"
                     R"({"item":"shub_answer","servers":[{"url":"http://ok/1"},{"raw":"0500000041"}]}])");
    HUB_SHUB_ANSWER a;
    int64_t len = open(0);
    ASSERT_GT(len, 0);
    ASSERT_EQ(hub_read_shub_answer(packet(0).data(), static_cast<uint32_t>(len), &a), 0);
    ASSERT_EQ(a.servers.size(), 3u);
    EXPECT_FALSE(a.servers[0].has_zero_byte);
    EXPECT_TRUE(a.servers[1].has_zero_byte);
    EXPECT_EQ(a.servers[2].url, "http://ok/2");
    EXPECT_EQ(a.bad_entry, 1);
    // An entry whose text runs past its own length.
    len = open(1);
    ASSERT_GT(len, 0);
    ASSERT_EQ(hub_read_shub_answer(packet(1).data(), static_cast<uint32_t>(len), &a), 0);
    // The raw entry announces 5 bytes of text and has one. The same object still held three
    // servers from the first answer, so a count of 1 also shows that reading starts with an empty
    // list.
    EXPECT_EQ(a.servers.size(), 1u);
    EXPECT_EQ(a.bad_entry, 1);
}

TEST_F(HubAnswer, PaddingAndPlainPackets)
{
    build(R"([{"item":"phub_answer","result":3,"seq":1,"mode":"bad_padding"},)"
          R"({"item":"phub_answer","result":3,"seq":2,"mode":"plain"},)"
          R"({"item":"phub_answer","result":3,"seq":2}])");
    // Damaged padding is an error and is not mistaken for a plain packet, because the packet still
    // has the length of a sealed one.
    EXPECT_EQ(open(0), -1);
    // 14 bytes: not 12 modulo 16, taken as plain.
    ASSERT_EQ(packet(1).size(), 14u);
    EXPECT_EQ(open(1), 14);
    HUB_PEER_ANSWER a;
    // The two bytes behind the head are enough for an answer with result 3. The reader reports
    // success, and judging the result is left to the caller.
    EXPECT_EQ(hub_read_phub_answer(packet(1).data(), 14, &a), 0);
    EXPECT_EQ(a.result, 3);
    // The two body bytes were padded with 14 more to one block of 16; opening takes them off
    // again, which leaves 12 + 2 = 14.
    EXPECT_EQ(open(2), 14);
    // Compares the bodies alone, since body_len in the head of a sealed packet counts the padding.
    EXPECT_EQ(std::memcmp(packet(1).data() + 12, packet(2).data() + 12, 2), 0);
    // Lone heads and a padding byte of 17.
    std::vector<uint8_t> head_only(12, 0);
    uint32_t plain = 0;
    // Twelve bytes have the remainder of a sealed packet but no block to decrypt, and eleven do
    // not even fill a head. Neither may pass as a plain packet.
    EXPECT_EQ(hub_decrypt_packet(head_only.data(), 12, &plain), HUB_ERR_MALFORMED);
    EXPECT_EQ(hub_decrypt_packet(head_only.data(), 11, &plain), HUB_ERR_MALFORMED);
}

TEST_F(HubAnswer, PeerHubAnswers)
{
    const std::string gcid = hex(cid(9).data(), 20);
    // The third peer has an id of five characters where the others have 16. It ends the list, so
    // two peers remain and the good fourth one is not returned.
    build(R"([{"item":"phub_answer","size":4096,"gcid":")" + gcid +
          R"(","peers":[{"peer_id":"AAAAAAAAAAAAAAAV","skip":"xyz","ip":"10.0.0.1","tcp":1080,"udp":3027,"value":2,"cap":4660,"extra":"ffff"},)"
          R"({"peer_id":"BBBBBBBBBBBBBBBV","ip":"10.0.0.2","tcp":81,"short_cap":7},)"
          R"({"peer_id":"SHORT","ip":"10.0.0.3","tcp":82},)"
          R"({"peer_id":"CCCCCCCCCCCCCCCV","ip":"10.0.0.4","tcp":83}]},)"
          R"({"item":"phub_answer","result":1,"tail":"00"},)"
          R"({"item":"phub_answer","gcid":"0102"}])");
    HUB_PEER_ANSWER a;
    int64_t len = open(0);
    ASSERT_GT(len, 0);
    uint32_t type = 0;
    ASSERT_EQ(hub_answer_type(packet(0).data(), static_cast<uint32_t>(len), 0, &type), 0);
    EXPECT_EQ(type, HUB_CMD_PHUB_ANSWER);
    ASSERT_EQ(hub_read_phub_answer(packet(0).data(), static_cast<uint32_t>(len), &a), 0);
    EXPECT_EQ(a.file_size, 4096u);
    EXPECT_EQ(hex(a.gcid, 20), gcid);
    ASSERT_EQ(a.peers.size(), 2u);
    EXPECT_EQ(std::string(a.peers[0].peer_id, 16), "AAAAAAAAAAAAAAAV");
    // The address is held in network byte order, as inet_addr gives it, while the ports compare as
    // ordinary numbers.
    EXPECT_EQ(a.peers[0].ip, inet_addr("10.0.0.1"));
    EXPECT_EQ(a.peers[0].tcp_port, 1080);
    EXPECT_EQ(a.peers[0].udp_port, 3027);
    EXPECT_EQ(a.peers[0].value, 2);
    EXPECT_EQ(a.peers[0].capability, 4660u);
    EXPECT_EQ(a.peers[1].capability, 7u);
    EXPECT_EQ(a.peers[1].udp_port, 0);
    EXPECT_EQ(a.bad_entry, 1);
    // A failure result followed by anything, and a gcid that is not 20 bytes.
    for (size_t i : {1u, 2u}) {
        len = open(i);
        ASSERT_GT(len, 0);
        EXPECT_EQ(hub_read_phub_answer(packet(i).data(), static_cast<uint32_t>(len), &a), HUB_ERR_MALFORMED) << i;
    }
}

TEST_F(HubAnswer, TrackerAnswers)
{
    // The second entry gives its id a length of 15, which ends the list after one peer; the third
    // is well formed but is not reached.
    build(R"([{"item":"tracker_answer","tracker_value":77,"peers":[)"
          R"({"peer_id":"AAAAAAAAAAAAAAAV","ip":"10.1.0.1","tcp":1,"udp":2,"value":3,"cap":511},)"
          R"({"peer_id":"BBBBBBBBBBBBBBBV","id_len":15,"ip":"10.1.0.2","tcp":1},)"
          R"({"peer_id":"CCCCCCCCCCCCCCCV","ip":"10.1.0.3","tcp":1}]}])");
    const int64_t len = open(0);
    ASSERT_GT(len, 0);
    HUB_PEER_ANSWER a;
    ASSERT_EQ(hub_read_tracker_answer(packet(0).data(), static_cast<uint32_t>(len), &a), 0);
    EXPECT_EQ(a.tracker_value, 77u);
    ASSERT_EQ(a.peers.size(), 1u);
    EXPECT_EQ(a.peers[0].ip, inet_addr("10.1.0.1"));
    EXPECT_EQ(a.peers[0].udp_port, 2);
    EXPECT_EQ(a.peers[0].capability, 511u);
    EXPECT_EQ(a.bad_entry, 1);
    // A peer count the body cannot hold.
    std::vector<uint8_t> p(packet(0).begin(), packet(0).begin() + len);
    // Offset 14 lies two bytes into the body, behind the 12-byte head. The copy stops at the plain
    // length, so the old padding cannot be read as further peers.
    p[14] = 0xFF;
    EXPECT_EQ(hub_read_tracker_answer(p.data(), static_cast<uint32_t>(p.size()), &a), HUB_ERR_MALFORMED);
}

// ---- CDN manager answers ---------------------------------------------------------------------------

std::string http(const std::string &body) { return "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n" + body; }

TEST(HubCdnAnswer, ManagerEntries)
{
    struct Case {
        const char *name;
        std::string text;
        int32_t rc;
        std::vector<std::string> peers;  // "ip:port"
    };
    const std::string addr129(129, '1');
    // Entries are read between the two script markers, and a missing marker is an error. A bad
    // entry ends the list without one and keeps what came before: a port of 99999 in the first
    // entry leaves nothing, although the second is good. In the last case the end marker starts at
    // byte 1029 of the body. http() announces a length of 1 throughout, so the parser has to use
    // the length it is passed.
    const std::vector<Case> cases = {
        {"three entries",
         http(R"(<script>{ip:"1.2.3.4",port:80}{ip:"5.6.7.8",port:8080}{ip:"9.9.9.9",port:1}</script>)"), 0,
         {"1.2.3.4:80", "5.6.7.8:8080", "9.9.9.9:1"}},
        {"address of 129 ends", http(R"(<script>{ip:"1.1.1.1",port:2}{ip:")" + addr129 +
                                      R"(",port:3}{ip:"2.2.2.2",port:4}</script>)"),
         0, {"1.1.1.1:2"}},
        {"address of 128 read", http(R"(<script>{ip:")" + std::string(128, '7') + R"(",port:3}</script>)"), 0,
         {std::string(128, '7') + ":3"}},
        {"entry after the end marker", http(R"(<script>{ip:"1.1.1.1",port:2}</script>{ip:"3.3.3.3",port:4})"), 0,
         {"1.1.1.1:2"}},
        {"port out of range ends", http(R"(<script>{ip:"1.1.1.1",port:99999}{ip:"2.2.2.2",port:4}</script>)"), 0,
         {}},
        {"port text of 9 ends", http(R"(<script>{ip:"1.1.1.1",port:000000080}</script>)"), 0, {}},
        {"no script", http(R"({ip:"1.1.1.1",port:2})"), HUB_ERR_NO_SCRIPT, {}},
        {"no end marker", http(R"(<script>{ip:"1.1.1.1",port:2})"), HUB_ERR_NO_SCRIPT, {}},
        {"end marker past 1023 bytes",
         http("<script>" + std::string(1000, ' ') + R"({ip:"1.1.1.1",port:2}</script>)"), HUB_ERR_NO_SCRIPT, {}},
    };
    for (const Case &c : cases) {
        std::vector<HUB_CDN_PEER> peers;
        EXPECT_EQ(hub_parse_cdn_answer(c.text.data(), static_cast<uint32_t>(c.text.size()), &peers), c.rc) << c.name;
        std::vector<std::string> got;
        for (const auto &p : peers)
            got.push_back(p.ip + ":" + std::to_string(p.port));
        // Checked for the failing rows as well, so an error must leave the list empty.
        EXPECT_EQ(got, c.peers) << c.name;
    }
}

TEST(HubCdnAnswer, ServiceEntriesGiveSignedUrls)
{
    const char *salt = "0123456789";
    // The signature is the MD5 over the salt, param1 and param2, joined without separators.
    const std::string sign = md5_hex(std::string(salt) + "P1val" + "P2val");
    struct Case {
        const char *name;
        std::string text;
        int32_t rc;
        std::vector<std::string> urls;
    };
    // param2 appears in the URL as key1, whereas param1 enters through the signature alone. Port
    // 80 is not written.
    const std::string good = "http://h1.example/v/a.flv?key=" + sign + "&key1=P2val&";
    const std::vector<Case> cases = {
        {"two entries",
         http(R"(<script>{param1:P1val,param2:P2val}{ip:"h1.example",port:80,path:"/v/a.flv"})"
              R"({ip:"10.0.0.9:81",port:81,path:"/b"}</script>)"),
         0,
         {good, "http://10.0.0.9:81/b?key=" + sign + "&key1=P2val&"}},
        {"host with @, space or control refused",
         http(R"(<script>{param1:P1val,param2:P2val}{ip:"evil@h",port:80,path:"/x"}{ip:"a b",port:80,path:"/x"})"
              "{ip:\"a\x01\",port:80,path:\"/x\"}"
              R"({ip:"h1.example",port:80,path:"/v/a.flv"}</script>)"),
         0,
         {good}},
        {"path with space refused",
         http(R"(<script>{param1:P1val,param2:P2val}{ip:"h",port:80,path:"/a b"}</script>)"), 0, {}},
        {"no key entry", http(R"(<script>{ip:"h1.example",port:80,path:"/v/a.flv"}</script>)"), HUB_ERR_NO_SCRIPT,
         {}},
        {"P1 of 16", http(R"(<script>{param1:0123456789abcdef,param2:x}{ip:"h",port:80,path:"/"}</script>)"),
         HUB_ERR_NO_SCRIPT, {}},
        {"P2 of 16", http(R"(<script>{param1:x,param2:0123456789abcdef}{ip:"h",port:80,path:"/"}</script>)"),
         HUB_ERR_NO_SCRIPT, {}},
        {"path of 897 ends",
         http(R"(<script>{param1:P1val,param2:P2val}{ip:"h",port:80,path:")" + std::string(897, 'p') +
              R"("}</script>)"),
         0, {}},
        {"no script", http("{param1:a,param2:b}"), HUB_ERR_NO_SCRIPT, {}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> urls;
        EXPECT_EQ(hub_parse_lumo_cdn_answer(c.text.data(), static_cast<uint32_t>(c.text.size()), salt, &urls), c.rc)
            << c.name;
        EXPECT_EQ(urls, c.urls) << c.name;
    }
    // The signature of fake_hub.py's hashlib agrees.
    const auto golden = python_golden(R"([{"item":"md5","text":"0123456789P1valP2val"}])");
    ASSERT_EQ(golden.size(), 1u);
    // The script's line decodes to the 32 digits of the digest as text, not to its 16 raw bytes,
    // so it compares directly with sign.
    EXPECT_EQ(str(golden[0]), sign);
}

}  // namespace

}  // namespace hub_protocol_tests
