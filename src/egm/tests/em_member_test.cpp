// Member login: the password protection (hashes, the RSA text and the big
// integers under it, against independent Python), the commands byte for
// byte, the reply readers, the VIP and paid-movie answers, the rank tables,
// and whole logins through the real task manager and engine against a fake
// member server (tests/fake_member.py) on 127.0.0.1, with the avatar served
// by nginx.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/interface/device_info.h"
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
#endif
#endif
#include "test_support/test_nginx.h"
#include "egm/member/big_int.h"
#include "egm/member/member_protocal.h"
#include "egm/tests/egm_fake_server.h"
#include "egm/tests/egm_test_support.h"

namespace {

using egm_test::TaskManagerTest;

// EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns void. A
// failed hash is reported here and the caller goes on with whatever text is in out.
std::string md5_hex(const std::string &text)
{
    char out[MEMBER_MD5_TEXT];
    EXPECT_EQ(encode_password_by_md5(text.data(), static_cast<uint32_t>(text.size()), out), 0);
    return out;
}

std::string command_hex(const char *data, uint32_t len)
{
    // The cast to uint8_t comes before the shift because char may be signed: the byte 0xE4 as a
    // negative char would shift to a negative index. With the cast it gives 14 and 4, so "e4".
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint32_t i = 0; i < len; ++i) {
        out += digits[static_cast<uint8_t>(data[i]) >> 4];
        out += digits[static_cast<uint8_t>(data[i]) & 0xF];
    }
    return out;
}

// ---- Password protection --------------------------------------------------------------

TEST(MemberPassword, Md5TextIsLowerCaseHex)
{
    // The last input is 80 bytes long, more than one 64-byte MD5 block, so it also covers a
    // message that runs over into a second block. The empty text covers a message made of padding
    // alone.
    const std::pair<const char *, const char *> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(md5_hex(c.first), c.second) << c.first;
    // The second round hashes the 32 hex characters of the first one, not its 16 raw bytes. The
    // check against md5_hex(once) pins this down, and the login test expects the same doubled form
    // in command 1.
    char twice[MEMBER_MD5_TEXT];
    const std::string once = md5_hex("secret");
    ASSERT_EQ(member_double_md5(twice, once.data(), 32), 0);
    EXPECT_EQ(std::string(twice), md5_hex(once));
}

// A key of the moment from the fake (it keeps no private half in golden mode).
MEMBER_RSA_KEY test_key()
{
    // The answer is one line of 38 characters: 32 modulus digits, one separator at index 32 and 5
    // exponent digits from index 33. Any other shape leaves the key zeroed, which the caller
    // notices through its check that the modulus is 32 characters long. The zeroed key also ends
    // both copied texts.
    const std::vector<std::string> lines = egm_fake::golden("fake_member.py", R"([{"key": 1}])");
    MEMBER_RSA_KEY key{};
    if (lines.size() == 1 && lines[0].size() == 38) {
        std::memcpy(key.modulus, lines[0].data(), 32);
        std::memcpy(key.exponent, lines[0].data() + 33, 5);
    }
    return key;
}

TEST(MemberPassword, RsaTextAgreesWithIndependentRsaAndPadsShortBlocks)
{
    const MEMBER_RSA_KEY key = test_key();
    ASSERT_EQ(std::strlen(key.modulus), 32u);
    const std::string hash = md5_hex(md5_hex("pa55word"));
    // A fixed seed gives the same 48 tails in each run, so the tail printed with a failure can be
    // tried again. The key comes from the script, so which blocks turn out short may still differ
    // between runs.
    std::mt19937 rng(11);
    std::vector<std::string> tails;
    // The questions go into one JSON list and the script is asked once, which answers with one
    // line per entry in the same order. That order is what ties expected[i] to tails[i] below.
    std::string json = "[";
    for (int i = 0; i < 48; ++i) {
        std::string tail;
        for (int k = 0; k < 16; ++k)
            tail += "0123456789ABCDEF"[rng() % 16];
        tails.push_back(tail);
        json += std::string(i ? "," : "") + R"({"rsa": {"hash": ")" + hash + R"(", "tail": ")" + tail +
                R"(", "n": ")" + key.modulus + R"(", "e": ")" + key.exponent + R"("}})";
    }
    const std::vector<std::string> expected = egm_fake::golden("fake_member.py", json + "]");
    ASSERT_EQ(expected.size(), tails.size());
    big_int n{}, e{};
    big_int_get(&n, key.modulus, 32);
    big_int_get(&e, key.exponent, 5);
    bool padded = false;
    // The text is two blocks of 32 digits. Block b encrypts 16 digits of the hash followed by 8 of
    // the tail, 24 digits in all, so the plain number stays below a 32-digit modulus. Block 1, for
    // example, is hash digits 16 to 31 and tail digits 8 to 15.
    for (size_t i = 0; i < tails.size(); ++i) {
        char out[MEMBER_RSA_TEXT];
        ASSERT_EQ(member_rsa_with_tail(out, hash.c_str(), &key, tails[i].c_str()), 0);
        EXPECT_EQ(std::string(out), expected[i]) << tails[i];
        // Is one of the blocks below 32 digits (written with '0' on its right)?
        for (int b = 0; b < 2; ++b) {
            const std::string plain = hash.substr(16 * b, 16) + tails[i].substr(8 * b, 8);
            // The block is computed again with the bare integers to learn its true length, which
            // the padded text hides. The result is below the 32-digit modulus, so it has at most
            // four limbs and needs 33 bytes; text has 40.
            big_int m{}, c{};
            big_int_get(&m, plain.c_str(), 24);
            big_int_rsa(&c, &m, &e, &n);
            char text[40];
            big_int_put(&c, text, sizeof text);
            // A block of 31 digits must carry one '0' at its index 31. A modulus of 32 digits
            // gives at least a 1 in 16 chance of a short block when results are evenly spread, so
            // 96 blocks without one should happen about once in 500 runs at worst.
            if (std::strlen(text) < 32) {
                padded = true;
                EXPECT_EQ(std::string(out + 32 * b + std::strlen(text), 32 - std::strlen(text)),
                          std::string(32 - std::strlen(text), '0'));
            }
        }
    }
    EXPECT_TRUE(padded) << "no short block among the cases";
    // Two texts of one hash differ in their random tails.
    char a[MEMBER_RSA_TEXT], b[MEMBER_RSA_TEXT];
    // member_rsa takes no tail from the caller, unlike member_rsa_with_tail above, so its text
    // cannot be compared with a fixed one. What can be checked is the length of two 32-digit
    // blocks and that two calls differ.
    ASSERT_EQ(member_rsa(a, hash.c_str(), &key), 0);
    ASSERT_EQ(member_rsa(b, hash.c_str(), &key), 0);
    EXPECT_EQ(std::strlen(a), 64u);
    EXPECT_NE(std::string(a), std::string(b));
    // A key that is no hexadecimal number is refused.
    MEMBER_RSA_KEY bad = key;
    // big_int_get reads a character that is no hex digit as 0, as the next test shows, so the
    // reader would let this key through as a different number. The refusal must come from a
    // separate check of the key text.
    bad.modulus[3] = 'x';
    EXPECT_EQ(member_rsa(a, hash.c_str(), &bad), -1);
}

TEST(MemberPassword, PutNeedsRoomForEightDigitsPerLimb)
{
    big_int v{};
    char text[64];
    big_int_get(&v, "0", 1);
    ASSERT_EQ(big_int_put(&v, text, sizeof text), 0);
    EXPECT_STREQ(text, "0");
    // 21 digits do not fill whole limbs, and five of them are leading zeros. The 16 digits that
    // come back show that the number is read from its right end and written without the zeros.
    big_int_get(&v, "00000ABCDEF0123456789", 21);
    ASSERT_EQ(big_int_put(&v, text, sizeof text), 0);
    EXPECT_STREQ(text, "ABCDEF0123456789");
    // Four limbs fit 33 bytes, five do not (even though the digits would).
    big_int_get(&v, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", 32);
    EXPECT_EQ(big_int_put(&v, text, 33), 0);
    big_int_get(&v, "100000000000000000000000000000000", 33);
    EXPECT_EQ(big_int_put(&v, text, 33), -1);
    EXPECT_EQ(big_int_put(&v, text, 41), 0);
    // Characters that are no hexadecimal digit count as 0.
    big_int_get(&v, "1z2", 3);
    ASSERT_EQ(big_int_put(&v, text, sizeof text), 0);
    EXPECT_STREQ(text, "102");
}

// The first digit is drawn from 1 to F, so the number has as many digits as asked for and is never
// 0. Divisors and moduli made here rely on that. At least one digit comes out, also when digits is
// 0.
std::string random_hex(std::mt19937 &rng, uint32_t digits)
{
    std::string s;
    s += "123456789ABCDEF"[rng() % 15];
    for (uint32_t i = 1; i < digits; ++i)
        s += "0123456789ABCDEF"[rng() % 16];
    return s;
}

// The buffer holds a number of full size, 8 digits per limb, with room for the end of the text.
// "?" is no hex text, so a refused write shows up as a mismatch in the comparison instead of being
// lost.
std::string put(const big_int &v)
{
    char text[BIG_INT_LIMBS * 8 + 8];
    return big_int_put(&v, text, sizeof text) == 0 ? text : "?";
}

TEST(MemberPassword, BigIntAgreesWithPythonIntegers)
{
    std::mt19937 rng(2024);
    // One operation with its operands as hex text, the form in which both the library and the
    // script receive them. n is the modulus and is filled in for "pow" alone; got keeps our result
    // until the script has answered.
    struct Op {
        std::string op, a, b, n;
        std::string got;
    };
    std::vector<Op> ops;
    // Lengths run from one digit to 8 * max_limbs, so partly filled top limbs are common. The
    // limits keep results within the 35 limbs a number can hold: two factors of 17 limbs give a
    // product of at most 34.
    auto operand = [&](uint32_t max_limbs) { return random_hex(rng, 1 + rng() % (8 * max_limbs)); };
    // The calls to rng inside a braced list run from left to right, so the seed gives the same
    // operands with any compiler. 40 rounds of six operations and the four fixed ones below make
    // 244 questions for one run of the script.
    for (int i = 0; i < 40; ++i) {
        ops.push_back({"add", operand(20), operand(20), "", ""});
        ops.push_back({"sub", operand(12), operand(12), "", ""});
        ops.push_back({"mul", operand(17), operand(17), "", ""});
        // The divisor has at most 8 digits, which is one limb, because the division under test
        // takes a plain 32-bit number.
        ops.push_back({"div", operand(30), random_hex(rng, 1 + rng() % 8), "", ""});
        // Remainders by divisors of one to eight limbs, some with a top limb
        // of all ones (the quotient estimate's edge).
        std::string n = operand(8);
        // Round 5, for example, gives FFFFFFFF and 8 more digits, a divisor of two limbs with the
        // top one all ones; round 15 gives one of four limbs.
        if (i % 5 == 0)
            n = "FFFFFFFF" + random_hex(rng, 8 * (i % 4));
        ops.push_back({"mod", operand(30), n, "", ""});
        ops.push_back({"pow", random_hex(rng, 24), "10001", random_hex(rng, 32), ""});
    }
    // The first operand may be the smaller one, here and in the random pairs above. The call must
    // still return 0, and its result is held against the script's answer like the others.
    ops.push_back({"sub", "5", "9", "", ""});
    ops.push_back({"sub", "ABC", "ABC", "", ""});
    // A dividend below the divisor is the case where no quotient digit is to be found: the
    // remainder of 5 by 9 is 5.
    ops.push_back({"mod", "5", "9", "", ""});
    ops.push_back({"pow", "ABCDEF", "1", "123", ""});
    std::string json = "[";
    for (size_t i = 0; i < ops.size(); ++i) {
        Op &o = ops[i];
        // Fresh zeroed numbers in each round keep limbs of a longer earlier value from showing
        // through in a shorter one.
        big_int a{}, b{}, n{}, r{};
        big_int_get(&a, o.a.c_str(), static_cast<uint32_t>(o.a.size()));
        big_int_get(&b, o.b.c_str(), static_cast<uint32_t>(o.b.size()));
        big_int_get(&n, o.n.c_str(), static_cast<uint32_t>(o.n.size()));
        int32_t rc = 0;
        // Names other than the five tested here run as "pow". "div" hands over limb[0] alone,
        // which is the whole divisor as it was made with at most 8 digits.
        if (o.op == "add")
            rc = big_int_add(&r, &a, &b);
        else if (o.op == "sub")
            rc = big_int_sub(&r, &a, &b);
        else if (o.op == "mul")
            rc = big_int_mul(&r, &a, &b);
        else if (o.op == "div")
            rc = big_int_div_by_u32(&r, &a, b.limb[0]);
        else if (o.op == "mod")
            rc = big_int_mod(&r, &a, &b);
        else
            rc = big_int_rsa(&r, &a, &b, &n);
        EXPECT_EQ(rc, 0) << o.op << " " << o.a << " " << o.b;
        o.got = put(r);
        json += std::string(i ? "," : "") + R"({"op": ")" + o.op + R"(", "a": ")" + o.a + R"(", "b": ")" + o.b +
                R"(", "n": ")" + o.n + R"("})";
        // Remainders by a single limb have a second routine of their own. Where the divisor allows
        // it, both ways must agree; the fixed pair 5 and 9 makes sure that this happens at least
        // once.
        if (o.op == "mod" && b.len == 1) {
            EXPECT_EQ(big_int_mod_by_u32(&a, b.limb[0]), r.limb[0]) << o.a << " % " << o.b;
        }
    }
    const std::vector<std::string> expected = egm_fake::golden("fake_member.py", json + "]");
    ASSERT_EQ(expected.size(), ops.size());
    for (size_t i = 0; i < ops.size(); ++i) {
        // An exponent of 1 leaves the base as it is, unreduced.
        const std::string want = ops[i].op == "pow" && ops[i].b == "1" ? ops[i].a : expected[i];
        EXPECT_EQ(ops[i].got, want) << ops[i].op << " " << ops[i].a << " " << ops[i].b << " " << ops[i].n;
    }
    // Results beyond 35 limbs are refused, not cut.
    big_int big{}, r{};
    // 160 digits are 20 limbs, and their square needs 40. The refused call must also leave a
    // result that reads as 0, not part of a product.
    const std::string digits(8 * 20, 'F');
    big_int_get(&big, digits.c_str(), static_cast<uint32_t>(digits.size()));
    EXPECT_EQ(big_int_mul(&r, &big, &big), -1);
    EXPECT_EQ(put(r), "0");
}

// ---- Commands ---------------------------------------------------------------------------

TEST(MemberCommands, EveryCommandByteForByte)
{
    member_login_request login{};
    std::strcpy(login.name, "alice@example");
    login.name_len = 13;
    login.kind = MEMBER_LOGIN_BY_PASSWORD;
    login.client_type = 9;
    // The 16 bytes are copied without an end of text; peerid_len carries the length. The same
    // holds for the other texts of the request, whose lengths are set by hand and must match:
    // "alice@example" is 13 characters, "SESSION-77" is 10.
    std::memcpy(login.peerid, "0123456789ABCDEV", 16);
    login.peerid_len = 16;
    member_login_request session = login;
    session.kind = MEMBER_LOGIN_BY_SESSION;
    std::strcpy(session.session_id, "SESSION-77");
    session.session_id_len = 10;
    // Eight different bytes, so a swapped or cut id cannot pass by chance. In decimal it is
    // 72623859790382856, the number in the JSON for command 49.
    session.user_id = 0x0102030405060708ull;
    // A fixed text stands in for the RSA part, because real ones hold random tails and could not
    // be compared byte for byte.
    const std::string rsa(64, 'C');
    const std::string hash = md5_hex("x");

    // args holds pointers to login, session, rsa and hash, and copying it copies just the
    // pointers. Those four are declared before the list and live through the loop that builds the
    // commands.
    struct Case {
        uint16_t cmd;
        MEMBER_CMD_ARGS args;
        std::string json;
    };
    MEMBER_CMD_ARGS a{};
    a.version = "1.9.1.6";
    std::vector<Case> cases;
    a.request = &login;
    a.rsa_text = rsa.c_str();
    a.double_hash = hash.c_str();
    cases.push_back({1, a,
                     R"({"cmd": 1, "seq": 1, "version": "1.9.1.6", "name": "alice@example", "rsa": ")" + rsa +
                         R"(", "peerid": "0123456789ABCDEV", "hash": ")" + hash + R"("})"});
    // The RSA text and the double hash of command 1 are still set in a at this point. The JSON for
    // command 49 names neither, so the builder has to pick its fields by the command and not by
    // what is filled in.
    a.request = &session;
    cases.push_back({49, a,
                     R"({"cmd": 49, "seq": 2, "version": "1.9.1.6", "session": "SESSION-77",)"
                     R"( "peerid": "0123456789ABCDEV", "user_id": 72623859790382856})"});
    a = MEMBER_CMD_ARGS{};
    a.version = "1.9.1.6";
    a.user_id = 99;
    a.session_id = "SID";
    a.session_id_len = 3;
    // The sequence number in the JSON is the entry's place in the list counted from 1, because the
    // loop below builds entry i with number i + 1. Two entries are there already, so commands 3,
    // 17 and 9 get 3, 4 and 5, and the 23 after them has 6 written out.
    for (uint16_t cmd : {3, 17, 9})
        cases.push_back({cmd, a,
                         R"({"cmd": )" + std::to_string(cmd) + R"(, "seq": )" + std::to_string(cases.size() + 1) +
                             R"(, "version": "1.9.1.6", "user_id": 99, "session": "SID"})"});
    a = MEMBER_CMD_ARGS{};
    a.version = "1.9.1.6";
    a.host = "login.lumo.example";
    a.list_ip = 0x0100007F;  // 127.0.0.1 in network order
    a.list_port = 8080;
    a.service = MEMBER_SERVICE_VIP;
    cases.push_back({23, a,
                     R"({"cmd": 23, "seq": 6, "version": "1.9.1.6", "host": "login.lumo.example",)"
                     R"( "ip": "127.0.0.1", "port": 8080, "service": 4})"});
    std::string json = "[";
    for (size_t i = 0; i < cases.size(); ++i)
        json += (i ? "," : "") + cases[i].json;
    const std::vector<std::string> expected = egm_fake::golden("fake_member.py", json + "]");
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        // The length comes back through len, and the comparison covers exactly that many bytes. It
        // is also what the next check uses to make a buffer that misses by one byte.
        char buffer[MEMBER_CMD_BUFFER];
        uint32_t len = 0;
        ASSERT_EQ(member_build_command(cases[i].cmd, static_cast<uint32_t>(i + 1), &cases[i].args, buffer,
                                       sizeof buffer, &len),
                  0);
        EXPECT_EQ(command_hex(buffer, len), expected[i]) << "command " << cases[i].cmd;
        // A buffer one byte short is refused whole.
        uint32_t short_len = 0;
        EXPECT_EQ(member_build_command(cases[i].cmd, 1, &cases[i].args, buffer, len - 1, &short_len), 1424);
    }
}

// ---- Replies ----------------------------------------------------------------------------------

// Little-endian reply builder.
struct ReplyBytes {
    // The methods return the object itself so that calls can be chained in wire order. A chain on
    // a temporary ends with .s, which must be copied or used in the same statement, as the uses
    // below do, because the temporary is gone after it.
    std::string s;
    ReplyBytes &u8(uint8_t v)
    {
        s += static_cast<char>(v);
        return *this;
    }
    // The low byte goes first: 0x1234 becomes 34 12. u32 and u64 are built from this in halves,
    // low half first, so the byte order is settled in this one place.
    ReplyBytes &u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    ReplyBytes &u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    ReplyBytes &u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
    // A text is a 32-bit byte count and then the bytes, with no end mark. Bytes are counted, not
    // characters: one Chinese character in UTF-8 adds 3.
    ReplyBytes &text(const std::string &t)
    {
        u32(static_cast<uint32_t>(t.size()));
        s += t;
        return *this;
    }
    // 18 fixed bytes and the command make 20. The first number stays at 100 whatever the real size
    // is, and the readers tested below accept that. The result byte is left to the caller since
    // server lists have none.
    ReplyBytes &head(uint16_t cmd) { return u32(100).u32(1).u32(0).u32(0).u16(0).u16(cmd); }
};

std::string login_body(const std::string &name, const std::string &session, const std::string &jump,
                       const std::string &avatar)
{
    // The fixed numbers, 42 for the user id and 4242 for the account number, differ so that a
    // reader mixing up the two fields is caught.
    return ReplyBytes().u64(42).text(name).u64(4242).u8(1).text(session).text(jump).text(avatar).s;
}

TEST(MemberReplies, LoginReplyTextsAreCutRefusedOrLeftOut)
{
    // The name keeps at most 63 bytes. Cutting there would leave two bytes of the last character,
    // so the cut moves back to byte 61 and the whole character is dropped.
    const std::string u8name = std::string(61, 'n') + "\xE4\xB8\xAD";  // 64 bytes, a 3-byte character at 61
    // The texts are treated differently when too long: a name is cut, a session id or jump key
    // fails the reply, an avatar address is left out. In "cut in the avatar" the body is 8 + 5 + 8
    // + 1 + 5 + 5 + 12 = 44 bytes, so keeping 40 leaves 4 of the 8 address bytes and the reader
    // must notice.
    struct Case {
        const char *what;
        std::string body;
        int32_t rc;
        std::string name, session, avatar;
    } cases[] = {
        {"plain", login_body("bob", "S1", "J1", "http://a/b.jpg"), 0, "bob", "S1", "http://a/b.jpg"},
        {"name cut before a character", login_body(u8name, "S1", "J", ""), 0, std::string(61, 'n'), "S1", ""},
        {"session of 63 fits", login_body("b", std::string(63, 's'), "J", ""), 0, "b", std::string(63, 's'), ""},
        {"session of 64 fails", login_body("b", std::string(64, 's'), "J", ""), 1424, "", "", ""},
        {"jump key of 512 fails", login_body("b", "S", std::string(512, 'j'), ""), 1424, "", "", ""},
        {"avatar of 128 left out", login_body("b", "S", "J", std::string(128, 'a')), 0, "b", "S", ""},
        {"cut in the avatar", login_body("b", "S", "J", "http://x").substr(0, 40), 1424, "", "", ""},
        {"text longer than the reply", ReplyBytes().u64(1).u32(1000).s + "abc", 1424, "", "", ""},
    };
    for (const Case &c : cases) {
        member_login_reply reply{};
        EXPECT_EQ(member_read_login_body(c.body.data(), static_cast<int32_t>(c.body.size()), &reply), c.rc)
            << c.what;
        if (c.rc != 0) {
            // The user id is the first field and is complete in the refused bodies, even in the
            // one cut at its very end. It still has to be 0 here, so the reader may fill the
            // record only after the whole body has been read.
            EXPECT_EQ(reply.user_id, 0u) << c.what << ": nothing stored";
            continue;
        }
        EXPECT_EQ(reply.user_id, 42u);
        EXPECT_EQ(reply.account_number, 4242u);
        EXPECT_EQ(std::string(reply.account_name), c.name) << c.what;
        EXPECT_EQ(std::string(reply.session_id, reply.session_id_len), c.session) << c.what;
        EXPECT_EQ(std::string(reply.avatar_url, reply.avatar_url_len), c.avatar) << c.what;
    }
}

TEST(MemberReplies, HeadUserInfoServerListAndPing)
{
    // Head: 18 bytes, the id and the result byte.
    const std::string head = ReplyBytes().head(1).u8(3).s;
    uint8_t result = 0;
    const char *body = nullptr;
    int32_t left = 0;
    // The reply is 21 bytes with nothing behind the result byte, so 0 bytes are left. With 20
    // bytes the result byte is missing and the head is refused.
    ASSERT_EQ(member_read_reply_head(head.data(), static_cast<uint32_t>(head.size()), &result, &body, &left), 0);
    EXPECT_EQ(result, 3);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(member_read_reply_head(head.data(), 20, &result, &body, &left), 1424);

    // User info: a nickname of 70 bytes keeps 63; every field after it is read.
    const std::string info = ReplyBytes()
                                 .text(std::string(70, 'k'))
                                 .u32(500)
                                 .u8(7)
                                 .u32(0xABCD)
                                 .u8(1)
                                 .text("a")
                                 .text(std::string(40, 'b'))
                                 .text("c")
                                 .u8(2)
                                 .u8(3)
                                 .u32(4)
                                 .u32(5)
                                 .text("d")
                                 .s;
    // The over-long texts are cut here, not refused: the nickname to 63 bytes, the second info
    // text from 40 to 31. The last text, "d", can be right only if the reader stepped over the
    // full lengths and not over the shortened ones.
    member_login_reply reply{};
    ASSERT_EQ(member_read_user_info_body(info.data(), static_cast<int32_t>(info.size()), &reply), 0);
    EXPECT_EQ(std::string(reply.nickname), std::string(63, 'k'));
    EXPECT_EQ(reply.growth, 500u);
    EXPECT_EQ(reply.level, 7);
    EXPECT_EQ(reply.user_info_value, 0xABCDu);
    EXPECT_EQ(std::string(reply.info_text[1]), std::string(31, 'b'));
    EXPECT_STREQ(reply.info_text4, "d");
    member_login_reply untouched{};
    // One byte less takes away the "d" itself while its count still says 1. Growth stands near the
    // front and was readable, yet it must stay 0: a refused body changes nothing.
    EXPECT_EQ(member_read_user_info_body(info.data(), static_cast<int32_t>(info.size()) - 1, &untouched), 1424);
    EXPECT_EQ(untouched.growth, 0u);

    // Server list: no result byte; 20 announced and given, 16 read.
    ReplyBytes list;
    list.head(23).u32(20);
    for (int i = 0; i < 20; ++i)
        list.text("10.0.0." + std::to_string(i + 1)).u16(static_cast<uint16_t>(9000 + i));
    // The reader is not told the size of this array. It stops at 16 entries by itself, so a caller
    // must always provide 16.
    member_server servers[16] = {};
    uint32_t count = 0;
    ASSERT_EQ(member_read_server_list(list.s.data(), static_cast<uint32_t>(list.s.size()), servers, &count), 0);
    EXPECT_EQ(count, 16u);
    EXPECT_EQ(servers[15].port, 9015);
    EXPECT_EQ(servers[0].ip, 0x0100000Au);
    // Two servers are announced and one is given. A list that ends early is refused as a whole,
    // even though its first entry is sound.
    const std::string short_list = ReplyBytes().head(23).u32(2).text("10.0.0.1").u16(1).s;
    EXPECT_EQ(member_read_server_list(short_list.data(), static_cast<uint32_t>(short_list.size()), servers, &count),
              1424);

    // Ping: the kick follows the text, however long the text is.
    for (size_t n : {4u, 32u, 200u}) {
        // The kick has no fixed offset: behind 8 bytes of id, one byte and the 4-byte count it
        // stands at 13 + n, so at 17 for n = 4 and at 213 for n = 200.
        const std::string ping = ReplyBytes().u64(77).u8(0).text(std::string(n, 't')).u8(2).s;
        uint64_t uid = 0;
        uint8_t kick = 0;
        ASSERT_EQ(member_read_ping_body(ping.data(), static_cast<int32_t>(ping.size()), &uid, &kick), 0) << n;
        EXPECT_EQ(uid, 77u);
        EXPECT_EQ(kick, 2) << n;
    }
}

TEST(MemberReplies, VipAnswerKeysAreWholeKeys)
{
    // The rows also show how values depend on each other. A ret other than 0 is returned and
    // nothing else is stored. Platinum needs isvip=1 together with vas_type=3. A pair is split at
    // its first '=', so payname=ret=5 is one value. An expiry longer than 31 characters is cut, to
    // 20 up to the dot and 11 zeros after it.
    struct Case {
        const char *answer;
        int32_t rc;
        uint8_t is_vip;
        uint32_t platinum;
        uint16_t level;
        const char *expire;
    } cases[] = {
        {"ret=0&isvip=1&isyear=1&level=5&expire=2030-01-01&vas_type=3", 0, 1, 1, 5, "2030-01-01"},
        {"ret=17&isvip=1", 17, 0, 0, 0, ""},
        // A key that merely holds "ret" (and a value that does) is no "ret".
        {"secret=9&isvip=1&payname=ret=5&level=2", 0, 1, 0, 2, ""},
        {"isvip=0&vas_type=3&level=1", 0, 0, 0, 1, ""},
        {"isvip=1&vas_type=2", 0, 1, 0, 0, ""},
        // The first pair of a key counts.
        {"level=3&level=9", 0, 0, 0, 3, ""},
        {"expire=2030-01-01T00:00:00.000000000000000Z&isvip=1", 0, 1, 0, 0, "2030-01-01T00:00:00.00000000000"},
        {"", 0, 0, 0, 0, ""},
        // Keys without a value read as empty values.
        {"ret&isvip=1&expire&level=4", 0, 1, 0, 4, ""},
    };
    for (const Case &c : cases) {
        member_login_reply reply{};
        EXPECT_EQ(member_read_vip_answer(c.answer, static_cast<uint32_t>(std::strlen(c.answer)), &reply), c.rc)
            << c.answer;
        EXPECT_EQ(reply.is_vip, c.is_vip) << c.answer;
        EXPECT_EQ(reply.is_platinum, c.platinum) << c.answer;
        EXPECT_EQ(reply.vip_level, c.level) << c.answer;
        EXPECT_STREQ(reply.vip_expire, c.expire) << c.answer;
    }
    member_login_reply reply{};
    reply.is_platinum = 1;  // kept when the answer is no VIP's
    member_read_vip_answer("isvip=0&vas_type=1", 18, &reply);
    EXPECT_EQ(reply.is_platinum, 1u);
}

TEST(MemberReplies, PaidMovieAnswer)
{
    // rtn and beryltype count only as JSON strings; the bare numbers 0 and 2 are turned down.
    // "0000" is taken as 0. A date of 34 characters is left out whole and not cut as the VIP
    // expiry is, and a type of "0" keeps no date at all.
    struct Case {
        const char *json;
        uint32_t type;
        const char *expire;
    } cases[] = {
        {R"({"rtn":"0","beryltype":"2","DidorExpireDate":"2031-05-06"})", 2, "2031-05-06"},
        {R"({"rtn":"0000","beryltype":"3"})", 3, ""},
        {R"({"rtn":"1","beryltype":"2","DidorExpireDate":"2031-05-06"})", 0, ""},
        {R"({"rtn":0,"beryltype":"2"})", 0, ""},
        {R"({"rtn":"0","beryltype":2})", 0, ""},
        {R"({"rtn":"0","beryltype":"0","DidorExpireDate":"2031-05-06"})", 0, ""},
        {R"({"rtn":"0","beryltype":"4","DidorExpireDate":"0123456789012345678901234567890123"})", 4, ""},
        {"not json", 0, ""},
        {R"({"rtn":"0","beryltype":"2")", 0, ""},
    };
    for (const Case &c : cases) {
        member_login_reply reply{};
        // A value that no answer here produces, so a 0 afterwards proves that the reader clears
        // the field on a refused answer instead of leaving it alone.
        reply.paid_movie_type = 9;
        member_read_paid_movie(c.json, static_cast<uint32_t>(std::strlen(c.json)), &reply);
        EXPECT_EQ(reply.paid_movie_type, c.type) << c.json;
        EXPECT_STREQ(reply.paid_movie_expire, c.expire) << c.json;
    }
}

TEST(MemberRank, TitlesThresholdsAndDays)
{
    // The levels sit on both sides of a change where it matters: 7 and 8, 11 and 12, 31 and 32, 54
    // and 55. From 55 on the title stays the same, so 99 must not run past the end of the table.
    struct Title {
        uint32_t level;
        const char *title;
    } titles[] = {{0, "列兵"},   {1, "列兵"},   {7, "上校"},  {8, "大校"},   {11, "大校"},     {12, "少将"},
                  {16, "中将"},  {31, "中将"},  {32, "上将"}, {36, "大将"},  {42, "元帅"},     {48, "大元帅"},
                  {54, "大元帅"}, {55, "联军司令"}, {99, "联军司令"}};
    for (const Title &t : titles)
        EXPECT_STREQ(member_rank_title(t.level), t.title) << t.level;
    // The growth needed to leave a level. Level 55 has a very large number in place of a next
    // step, which the last row of the days table below runs into.
    struct Next {
        uint32_t level, growth;
    } next[] = {{0, 200}, {1, 500}, {2, 900}, {3, 1400}, {4, 2000}, {53, 153900}, {54, 159500}, {55, 99999999}};
    for (const Next &n : next)
        EXPECT_EQ(get_member_account(n.level), n.growth) << n.level;
    // Days are the missing growth divided by a daily amount that depends on the VIP level, rounded
    // up. Growth 500 at VIP 7 misses 400 to reach 900, and 400 / 140 gives 3. Growth that equals a
    // threshold already counts for the next level: 200 misses 300 to 500, not 0. The last row is
    // 99840499 / 100, rounded up to 998405.
    struct Days {
        uint32_t growth, vip, days;
    } days[] = {{150, 0, 1}, {500, 7, 3}, {0, 0, 3}, {199, 6, 1}, {200, 1, 4}, {159499, 0, 1}, {159500, 3, 998405}};
    for (const Days &d : days)
        EXPECT_EQ(get_update_days(d.growth, d.vip), d.days) << d.growth << " at VIP " << d.vip;
}

// ---- Logins against the fake member server ------------------------------------------------

struct Events {
    // The callback adds events on the task manager's thread while the test thread polls, so both
    // go through this lock.
    std::mutex lock;
    std::vector<std::pair<int32_t, int32_t>> list;
    size_t size()
    {
        std::lock_guard guard(lock);
        return list.size();
    }
    std::pair<int32_t, int32_t> at(size_t i)
    {
        std::lock_guard guard(lock);
        // An event that never came reads as a pair no test expects. The comparison then fails with
        // readable numbers instead of reading past the end of the list.
        return i < list.size() ? list[i] : std::pair<int32_t, int32_t>{-99, -99};
    }
};
Events g_events;

// A plain function with a global list behind it, because the callback gets just the event and its
// code and no pointer of the caller's. In these tests event 0 is a finished login, 1 a failed one,
// 2 a saved avatar, and 3 and 4 are sessions ended by a ping.
void on_member_event(int32_t event, int32_t code)
{
    std::lock_guard guard(g_events.lock);
    g_events.list.emplace_back(event, code);
}

// One request the fake received: the port index and the command (0 for a GET).
struct SeenRequest {
    int at;
    int cmd;
    // Needed for comparing whole vectors of requests with EXPECT_EQ; the output operator below
    // lets gtest print them as pairs such as (0,1) when they differ.
    bool operator==(const SeenRequest &o) const { return at == o.at && cmd == o.cmd; }
};
std::ostream &operator<<(std::ostream &os, const SeenRequest &s) { return os << "(" << s.at << "," << s.cmd << ")"; }

class MemberLoginTest : public TaskManagerTest {
protected:
    // Keeps the base fixture from starting the task manager on its own. The configuration needs
    // the ports and the key of the fake, which are known only once it runs, so start_with does the
    // start.
    MemberLoginTest() { start_ = false; }

    static void SetUpTestSuite()
    {
        // One nginx serves the whole suite; the fake member server is started anew for each
        // script. The 3000 equal bytes are what the avatar test later expects on disk.
        nginx_ = new test_nginx::Server;
        ASSERT_TRUE(nginx_->prepare("egm_member_"));
        nginx_->put("face.jpg", std::string(3000, 'F'));
        ASSERT_TRUE(nginx_->start("")) << "nginx did not start";
    }
    static void TearDownTestSuite()
    {
        delete nginx_;
        nginx_ = nullptr;
    }
    void TearDown() override
    {
        // The base is torn down first and the list emptied after it, so an event arriving during
        // the teardown does not count for the next login. The tests with a table call this after
        // each row and gtest calls it once more at the end, so it has to bear being run twice.
        TaskManagerTest::TearDown();
        std::lock_guard guard(g_events.lock);
        g_events.list.clear();
    }

    // Starts the fake with the script and the task manager configured for
    // it: port 0 is the configured login server (also the VIP cache and the
    // shop), port 1 the portal (also the VIP portal).
    void start_with(const std::string &script)
    {
        // The order matters from here on: the fake first, then its ports and key into egm.cfg,
        // then the start that reads the file, and the callback last, before any login.
        fake_ = std::make_unique<egm_fake::Server>();
        ASSERT_TRUE(fake_->start("fake_member.py", script)) << "the fake member server did not start: " << fake_->why();
        ports_ = egm_fake::numbers(egm_fake::field(fake_->info(), "ports"));
        ASSERT_GE(ports_.size(), 2u);
        modulus_ = egm_fake::field(fake_->info(), "modulus");
        const std::string p0 = std::to_string(ports_[0]);
        const std::string p1 = std::to_string(ports_[1]);
        // Modulus and exponent come from the running fake, so its private key can open the RSA
        // text of the login. The VIP main host is a name and not an address, which the test of the
        // VIP server list looks for in the request.
        dir_.write("egm.cfg", "member.main_server_host=127.0.0.1\nmember.main_server_port=" + p0 +
                                  "\nmember.portal_server_host=127.0.0.1\nmember.portal_server_port=" + p1 +
                                  "\nmember.vip_main_server_host=vip.example\nmember.vip_main_server_port=" + p0 +
                                  "\nmember.vip_portal_server_host=127.0.0.1\nmember.vip_portal_server_port=" + p1 +
                                  "\nmember.vip_cache_endpoint=http://127.0.0.1\nmember.vip_cache_port=" + p0 +
                                  "\nmember.shop_endpoint=http://127.0.0.1:" + p0 + "\nmember.rsa_modulus=" +
                                  modulus_ + "\nmember.rsa_exponent=" + egm_fake::field(fake_->info(), "exponent") +
                                  "\n");
        ASSERT_EQ(start(), 0);
        ASSERT_TRUE(egm_test::connect_network());
        ASSERT_EQ(egm_member_set_callback_func(on_member_event), 0);
    }

    // Moves the 100 ms request tick until n events came.
    static bool wait_events(size_t n)
    {
        // Nothing moves by itself on the test clock, so each poll pushes it by one tick before
        // counting. A test that wants a login to stay unfinished simply does not call this.
        return egm_test::eventually([n] {
            egm_test::advance_clock(100);
            return g_events.size() >= n;
        });
    }

    // The interface takes the password already hashed once. The second hash is added inside, so
    // the server sees md5 of md5.
    int32_t login(const char *name = "alice", const char *password = "secret")
    {
        const std::string hash = md5_hex(password);
        return egm_member_encode_login(name, hash.c_str());
    }

    // (port index, command) of every request; GETs as command 0.
    std::vector<SeenRequest> seen() const
    {
        // The index "at" is the position in ports_, so {2, 1} is a login command at the third
        // port. The fake writes no "cmd" for an HTTP GET, which is how the two kinds are told
        // apart.
        std::vector<SeenRequest> out;
        for (const std::string &line : fake_->requests()) {
            const std::string cmd = egm_fake::field(line, "cmd");
            out.push_back({std::stoi(egm_fake::field(line, "at")), cmd.empty() ? 0 : std::stoi(cmd)});
        }
        return out;
    }
    std::vector<std::string> lines_of(int cmd) const
    {
        std::vector<std::string> out;
        for (const std::string &line : fake_->requests())
            if (egm_fake::field(line, "cmd") == std::to_string(cmd))
                out.push_back(line);
        return out;
    }
    // Every command had a sound head and a sequence number one above the last.
    void expect_sound_commands() const
    {
        // GET requests have no command head and no sequence number, so they are passed over and do
        // not count as a gap.
        for (const std::string &line : fake_->requests()) {
            if (egm_fake::field(line, "cmd").empty())
                continue;
            EXPECT_EQ(egm_fake::field(line, "ok"), "true") << line;
            EXPECT_EQ(egm_fake::field(line, "seq_ok"), "true") << line;
        }
    }
    // Usable only while logged in: in other states egm_member_get_info gives -106, which would
    // fail the EXPECT here. Tests of those states call the function directly.
    static tagEGM_MEMBER_INFO info()
    {
        tagEGM_MEMBER_INFO out{};
        EXPECT_EQ(egm_member_get_info(&out), 0);
        return out;
    }

    static test_nginx::Server *nginx_;
    std::unique_ptr<egm_fake::Server> fake_;
    std::vector<long long> ports_;
    std::string modulus_;
};

test_nginx::Server *MemberLoginTest::nginx_ = nullptr;

TEST_F(MemberLoginTest, PasswordLoginFillsTheRecord)
{
    // Answers are listed by port index and then by command, and are used up in order, with the
    // last one repeated. A command without an entry gets a successful default, such as user id
    // 1234567. The session id holds '&' and '=' on purpose, for the check of the VIP query at the
    // end.
    start_with(R"({"ports": 2, "answers": {"0": {"1": [{"name": "alice", "session": "S-1&x=y", "jump": "J-9"}],
                   "3": [{"nickname": "Ally", "growth": 500, "level": 8, "value": 31}]}},
                   "vip": ["isvip=1&isyear=1&level=7&expire=2030-02-03&vas_type=3"],
                   "shop": ["{\"rtn\":\"0\",\"beryltype\":\"2\",\"DidorExpireDate\":\"2031-01-01\"}"]})");
    ASSERT_EQ(login("alice", "secret"), 0);
    ASSERT_TRUE(wait_events(1));
    EXPECT_EQ(g_events.at(0), std::make_pair(0, 0));
    const tagEGM_MEMBER_INFO m = info();
    EXPECT_EQ(m.user_id, 1234567u);
    EXPECT_EQ(m.name_kind, 0u);
    EXPECT_STREQ(m.account_name, "alice");
    EXPECT_STREQ(m.nickname, "Ally");
    EXPECT_STREQ(m.rank_title, "大校");
    EXPECT_EQ(m.level, 8);
    EXPECT_EQ(m.vip_level, 7);
    EXPECT_EQ(m.is_vip, 1u);
    EXPECT_EQ(m.is_year_vip, 1u);
    EXPECT_EQ(m.is_platinum_vip, 1u);
    EXPECT_STREQ(m.vip_expire, "2030-02-03");
    EXPECT_EQ(m.growth, 500u);
    // Level 8 and growth 500 do not belong together in the rank table, which shows where the two
    // values come from: the next threshold follows the level the server sent, the days follow the
    // growth, whose own next threshold is 900.
    EXPECT_EQ(m.next_level_growth, get_member_account(8));
    EXPECT_EQ(m.days_to_next_level, 3u);  // (900 - 500) / 140, rounded up
    EXPECT_EQ(m.user_info_value, 31u);
    EXPECT_EQ(std::string(m.session_id, m.session_id_len), "S-1&x=y");
    EXPECT_EQ(std::string(m.jump_key, m.jump_key_len), "J-9");
    EXPECT_EQ(m.paid_movie_type, 2u);
    EXPECT_STREQ(m.avatar_path, "");

    // Login, user info, VIP and shop queries, in this order.
    EXPECT_EQ(seen(), (std::vector<SeenRequest>{{0, 1}, {0, 3}, {0, 0}, {0, 0}}));
    expect_sound_commands();
    const std::string cmd1 = lines_of(1).at(0);
    EXPECT_EQ(egm_fake::field(cmd1, "name"), "alice");
    EXPECT_EQ(egm_fake::field(cmd1, "hash"), md5_hex(md5_hex("secret")));
    EXPECT_EQ(egm_fake::field(cmd1, "rsa_ok"), "true") << "the server's private key does not open the RSA text";
    // The buffers are zeroed and larger than the length passed on, so the texts end properly for
    // the comparison whether or not the functions write an end themselves.
    char version[64] = {};
    get_version(version, 15);
    EXPECT_EQ(egm_fake::field(cmd1, "version"), version);
    char peerid[17] = {};
    get_peerid(peerid, 16);
    EXPECT_EQ(egm_fake::field(cmd1, "peerid"), peerid);
    const std::string cmd3 = lines_of(3).at(0);
    EXPECT_EQ(egm_fake::field(cmd3, "user_id"), "1234567");
    EXPECT_EQ(egm_fake::field(cmd3, "session"), "S-1&x=y");
    const std::vector<std::string> all = fake_->requests();
    // The session id is one value of the query, whatever it holds.
    EXPECT_EQ(egm_fake::field(all[2], "raw"), "/cache?userid=1234567&secure=false&sessionid=S-1%26x%3Dy");
    EXPECT_EQ(egm_fake::field(all[3], "raw"), "/fufei_gate/getUserMovieInfoById?userid=1234567");
}

// Which servers a login tries, by the answers of the configured server
// (port 0), the portal (1) and two listed servers (2, 3).
TEST_F(MemberLoginTest, ServerSwitchingMatrix)
{
    // Results 6 and 8 and an HTTP error move the login on to another server; 3, 7 and a reply cut
    // short end it at once, with the result as the event's code. When no server is left the code
    // is -103. A failure at the user info step repeats the login command at the next server, not
    // just command 3.
    struct Row {
        const char *what;
        const char *answers;  // the "answers" object of the script
        std::vector<SeenRequest> seen;
        int32_t event, code;
    } rows[] = {
        {"the configured server answers", R"({"0": {"1": [{}]}})", {{0, 1}, {0, 3}, {0, 0}, {0, 0}}, 0, 0},
        {"wrong password: no switch", R"({"0": {"1": [{"result": 3}]}})", {{0, 1}}, 1, 3},
        {"account locked", R"({"0": {"1": [{"result": 7}]}})", {{0, 1}}, 1, 7},
        {"maintenance: the portal's list, then its first server",
         R"({"0": {"1": [{"result": 6}]}, "1": {"23": [{"servers": [2, 3]}]}})",
         {{0, 1}, {1, 23}, {2, 1}, {2, 3}, {0, 0}, {0, 0}}, 0, 0},
        {"server error at the first listed one: the next",
         R"({"0": {"1": [{"result": 8}]}, "1": {"23": [{"servers": [2, 3]}]}, "2": {"1": [{"result": 6}]}})",
         {{0, 1}, {1, 23}, {2, 1}, {3, 1}, {3, 3}, {0, 0}, {0, 0}}, 0, 0},
        {"every server tried",
         R"({"0": {"1": [{"result": 6}]}, "1": {"23": [{"servers": [2, 3]}]}, "2": {"1": [{"result": 6}]},
             "3": {"1": [{"result": 8}]}})",
         {{0, 1}, {1, 23}, {2, 1}, {3, 1}}, 1, -103},
        {"network failure of the configured server",
         R"({"0": {"1": [{"status": 503}]}, "1": {"23": [{"servers": [2]}]}})",
         {{0, 1}, {1, 23}, {2, 1}, {2, 3}, {0, 0}, {0, 0}}, 0, 0},
        {"user info under maintenance: the login goes again to the next server",
         R"({"0": {"3": [{"result": 6}]}, "1": {"23": [{"servers": [2]}]}})",
         {{0, 1}, {0, 3}, {1, 23}, {2, 1}, {2, 3}, {0, 0}, {0, 0}}, 0, 0},
        {"user info refused", R"({"0": {"3": [{"result": 2}]}})", {{0, 1}, {0, 3}}, 1, 2},
        {"the portal fails", R"({"0": {"1": [{"result": 6}]}, "1": {"23": [{"status": 500}]}})", {{0, 1}, {1, 23}},
         1, -103},
        {"a list without servers", R"({"0": {"1": [{"result": 6}]}, "1": {"23": [{"servers": []}]}})",
         {{0, 1}, {1, 23}}, 1, -103},
        {"a reply cut short", R"({"0": {"1": [{"empty": true}]}})", {{0, 1}}, 1, 1424},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Four ports are opened even where a row uses two. The VIP and shop answers are the
        // plainest that let a login finish, so the rows differ in their member servers alone.
        start_with(std::string(R"({"ports": 4, "answers": )") + row.answers + R"(, "vip": ["isvip=0"],)" +
                   R"( "shop": ["{}"]})");
        ASSERT_EQ(login(), 0);
        ASSERT_TRUE(wait_events(1));
        EXPECT_EQ(g_events.at(0), std::make_pair(row.event, row.code));
        // The last request may still be on its way when the login failed.
        egm_test::eventually([&] { return seen().size() >= row.seen.size(); });
        // The full list is compared, so a request to a server that should have been left alone
        // fails the row just like a missing one.
        EXPECT_EQ(seen(), row.seen);
        expect_sound_commands();
        if (row.code == -103) {
            // The next login starts at the configured server again.
            const size_t before = seen().size();
            ASSERT_EQ(login(), 0);
            ASSERT_TRUE(wait_events(2));
            // The failure event can come before the fake has logged the requests, so the new entry
            // is waited for before it is read at index before.
            ASSERT_TRUE(egm_test::eventually([&] { return seen().size() > before; }));
            EXPECT_EQ(seen()[before], (SeenRequest{0, 1}));
        }
        // Called by hand because the next row needs a new fake and a new configuration. It also
        // empties the event list, so that index 0 means this row's login again.
        TearDown();
    }
}

TEST_F(MemberLoginTest, TwentyListedServersKeepSixteen)
{
    // Every listed server is port 2, which answers "maintenance".
    std::string servers;
    // The same port index twenty times is a valid list, and counting the visits to that one port
    // tells how many entries were kept.
    for (int i = 0; i < 20; ++i)
        servers += std::string(i ? "," : "") + "2";
    start_with(R"({"ports": 3, "answers": {"0": {"1": [{"result": 6}]}, "1": {"23": [{"servers": [)" + servers +
               R"(]}]}, "2": {"1": [{"result": 6}]}}})");
    ASSERT_EQ(login(), 0);
    ASSERT_TRUE(wait_events(1));
    EXPECT_EQ(g_events.at(0), std::make_pair(1, -103));
    // One login at the configured server and 16 at the listed ones make 17. Waiting for that
    // number first keeps the count below from running ahead of the fake's log.
    egm_test::eventually([&] { return lines_of(1).size() >= 17; });
    size_t listed = 0;
    for (const SeenRequest &s : seen())
        listed += s.at == 2 ? 1 : 0;
    EXPECT_EQ(listed, 16u);  // entries 1 to 16
}

TEST_F(MemberLoginTest, SecondLoginWhileOneRunsIsRefused)
{
    start_with(R"({"ports": 2, "vip": ["isvip=0"], "shop": ["{}"]})");
    // Nothing moves the clock between this call and wait_events, so the calls below certainly meet
    // a login in progress. Starting, reading and logging out are each turned down with -106 in
    // that state.
    ASSERT_EQ(login(), 0);
    // The first login is under way until the request tick runs.
    EXPECT_EQ(login("bob"), -106);
    EXPECT_EQ(egm_member_login_sessionid("S", 5), -106);
    tagEGM_MEMBER_INFO m{};
    EXPECT_EQ(egm_member_get_info(&m), -106);
    EXPECT_EQ(egm_member_logout(), -106);
    ASSERT_TRUE(wait_events(1));
    EXPECT_EQ(g_events.at(0), std::make_pair(0, 0));
    // One command 1 and no command 49 in the log: the refused calls not only returned an error but
    // also sent nothing.
    EXPECT_EQ(lines_of(1).size(), 1u);
    EXPECT_EQ(lines_of(49).size(), 0u);
    EXPECT_EQ(login("bob"), -106);  // logged in now
}

TEST_F(MemberLoginTest, SessionLoginAndLogout)
{
    // With name_kind 0 in the reply the account number becomes the shown name, "998877" as text,
    // and the record's own name_kind is 1. The new session id differs from the one logged in with,
    // so the logout shows which of the two is kept.
    start_with(R"({"ports": 2, "answers": {"0": {"49": [{"name_kind": 0, "number": 998877, "session": "NEW"}]}},
                   "vip": ["isvip=0"], "shop": ["{}"]})");
    ASSERT_EQ(egm_member_login_sessionid("OLD-SESSION", 1234567), 0);
    ASSERT_TRUE(wait_events(1));
    EXPECT_EQ(g_events.at(0), std::make_pair(0, 0));
    const tagEGM_MEMBER_INFO m = info();
    EXPECT_EQ(m.name_kind, 1u);
    EXPECT_STREQ(m.account_name, "998877");
    const std::string cmd49 = lines_of(49).at(0);
    EXPECT_EQ(egm_fake::field(cmd49, "session"), "OLD-SESSION");
    EXPECT_EQ(egm_fake::field(cmd49, "user_id"), "1234567");

    // The local state ends at once, which is why a second logout and a request for the record fail
    // straight away, while command 9 reaches the server later and has to be waited for.
    ASSERT_EQ(egm_member_logout(), 0);
    EXPECT_EQ(egm_member_logout(), -106);
    tagEGM_MEMBER_INFO after{};
    EXPECT_EQ(egm_member_get_info(&after), -106);
    ASSERT_TRUE(egm_test::eventually([&] { return lines_of(9).size() == 1; }));
    EXPECT_EQ(egm_fake::field(lines_of(9)[0], "session"), "NEW");
    EXPECT_EQ(egm_fake::field(lines_of(9)[0], "user_id"), "1234567");
    expect_sound_commands();
    // Logged out: a new login may start.
    ASSERT_EQ(login(), 0);
    // The second event is that of the new login: the logout itself announces nothing.
    ASSERT_TRUE(wait_events(2));
    EXPECT_EQ(g_events.at(1), std::make_pair(0, 0));
}

TEST_F(MemberLoginTest, VipAnswersAndTheVipServerList)
{
    // In the last row the VIP query fails with 503, the portal is asked for a service-4 list, and
    // the list leads back to port 0. The second entry of the "vip" list then answers, and the
    // login ends well with platinum set.
    struct Row {
        const char *what;
        const char *vip;  // the "vip" list of the script
        int32_t event, code;
        uint32_t platinum;
        bool vip_list;  // a service-4 server list was asked for
    } rows[] = {
        {"a non-zero ret fails the login", R"(["ret=12&isvip=1"])", 1, 12, 0, false},
        {"platinum", R"(["ret=0&isvip=1&vas_type=3"])", 0, 0, 1, false},
        {"a key holding ret is no ret", R"(["secret=5&isvip=1&vas_type=1"])", 0, 0, 0, false},
        {"a failed query asks for the VIP servers and goes again", R"([{"status": 503}, "isvip=1&vas_type=3"])", 0, 0,
         1, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        start_with(std::string(R"({"ports": 2, "answers": {"1": {"23": [{"servers": [0]}]}}, "vip": )") + row.vip +
                   R"(, "shop": ["{}"]})");
        ASSERT_EQ(login(), 0);
        ASSERT_TRUE(wait_events(1));
        EXPECT_EQ(g_events.at(0), std::make_pair(row.event, row.code));
        // A failed login leaves no record to read, so the platinum flag is looked at only after
        // event 0.
        if (row.event == 0) {
            EXPECT_EQ(info().is_platinum_vip, row.platinum);
        }
        const std::vector<std::string> lists = lines_of(23);
        // Fatal, because the lines below read lists[0]. For the other rows the count of 0 shows
        // that a good or refused VIP answer asks for no server list.
        ASSERT_EQ(lists.size(), row.vip_list ? 1u : 0u);
        if (row.vip_list) {
            EXPECT_EQ(egm_fake::field(lists[0], "service"), "4");
            EXPECT_EQ(egm_fake::field(lists[0], "host"), "vip.example");
            EXPECT_EQ(egm_fake::field(lists[0], "ip"), "0.0.0.0");
            EXPECT_EQ(egm_fake::field(lists[0], "port"), std::to_string(ports_[0]));
        }
        TearDown();
    }
}

TEST_F(MemberLoginTest, AvatarIsSavedAndAnnouncedAfterTheLogin)
{
    const std::string avatar = "http://127.0.0.1:" + std::to_string(nginx_->port()) + "/face.jpg";
    start_with(R"({"ports": 2, "answers": {"0": {"1": [{"user_id": 31337, "avatar": ")" + avatar +
               R"("}]}}, "vip": ["isvip=0"], "shop": ["{}"]})");
    // A file of the same name is already there, so the test also covers replacing it. The name is
    // the user id from the reply, 31337, with .jpg added.
    dir_.write("31337.jpg", "an older picture");
    ASSERT_EQ(login(), 0);
    // Two events and a fixed order: the login is announced without waiting for the picture, and
    // event 2 follows once the file is in place.
    ASSERT_TRUE(wait_events(2));
    EXPECT_EQ(g_events.at(0), std::make_pair(0, 0));
    EXPECT_EQ(g_events.at(1), std::make_pair(2, 0));
    EXPECT_EQ(dir_.read("31337.jpg"), std::string(3000, 'F'));
    EXPECT_FALSE(dir_.exists("31337.jpg.tmp"));
    EXPECT_EQ(std::string(info().avatar_path), dir_.path() + "/31337.jpg");
}

TEST_F(MemberLoginTest, PingKicksOnTheVirtualClock)
{
    // Both rounds use one list of four answers: the first login takes 3, 0 and 1, and the second
    // takes the remaining 2.
    start_with(R"({"ports": 2, "answers": {"0": {"17": [{"kick": 3}, {"kick": 0}, {"kick": 1}, {"kick": 2}]}},
                   "vip": ["isvip=0"], "shop": ["{}"]})");
    // The state belongs to the task manager's thread, so it is read there and handed back instead
    // of being looked at from the test thread.
    auto proto_state = [] {
        return egm_test::on_thread([] { return static_cast<int32_t>(member_protocal_state()); });
    };
    // 300000 ms on the test clock brings the next ping. Seeing the request in the fake's log is
    // not enough, since its reply is handled later, so the clock goes on in small steps until the
    // state has left PINGING.
    auto ping_and_settle = [&](size_t pings) {
        egm_test::advance_clock(300000);
        EXPECT_TRUE(egm_test::eventually([&] { return lines_of(17).size() == pings; }));
        EXPECT_TRUE(egm_test::eventually([&] {
            egm_test::advance_clock(100);
            return proto_state() != MEMBER_PROTO_PINGING;
        }));
    };
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(login(), 0);
        // Each round adds two events, a login and the kick that ends it, so the second login is
        // complete at event 3.
        ASSERT_TRUE(wait_events(1 + 2 * round));
        // The ping timer starts right after the login event, in the same
        // step of the task-manager thread: the clock moves only after it.
        egm_test::on_thread([] { return 0; });
        EXPECT_EQ(lines_of(17).size(), round == 0 ? 0u : 3u);
        if (round == 0) {
            // Kick 3 and kick 0 change nothing; the line tells the kick.
            testing::internal::CaptureStdout();
            ping_and_settle(1);
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(out, "\ninterface_ping_resp, state=3, srv_index=0, addr=0:" + std::to_string(ports_[0]) +
                               ", error_code=0, kick=3, uid=1234567\n");
            ping_and_settle(2);
            EXPECT_EQ(proto_state(), MEMBER_PROTO_LOGGED_IN);
            EXPECT_EQ(info().user_id, 1234567u);
            EXPECT_EQ(g_events.size(), 1u);
            // Kick 1: logged in elsewhere.
            egm_test::advance_clock(300000);
            // Not ping_and_settle here: this kick ends the session, and the event itself is the
            // sign that the reply has been handled.
            ASSERT_TRUE(wait_events(2));
            EXPECT_EQ(g_events.at(1), std::make_pair(3, -107));
        } else {
            egm_test::advance_clock(300000);
            ASSERT_TRUE(wait_events(4));
            EXPECT_EQ(g_events.at(3), std::make_pair(4, -108));
        }
        tagEGM_MEMBER_INFO m{};
        EXPECT_EQ(egm_member_get_info(&m), -106);
        // The script names no session, so the id is the fake's default one, taken from the login
        // reply and sent with the ping.
        const std::string ping = lines_of(17).back();
        EXPECT_EQ(egm_fake::field(ping, "user_id"), "1234567");
        EXPECT_EQ(egm_fake::field(ping, "session"), "S3SS10N");
        // The session is over: no further pings.
        egm_test::advance_clock(300000);
        egm_test::advance_clock(300000);
        egm_test::on_thread([] { return 0; });
        EXPECT_EQ(lines_of(17).size(), round == 0 ? 3u : 4u);
    }
    expect_sound_commands();
}

// The fake's start: the child between fork and exec makes no allocation.
// The test process has threads (the task manager's, the HTTP client's), and
// an allocation in the child of such a process waits forever on a lock that
// another thread held at the fork: the fake then never starts (seen on a
// busy machine as a fake that did not start in time). The sanitizer's
// allocation hook ends such a child at its first allocation.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define EM_MEMBER_TEST_ALLOCATION_HOOK 1
#endif
#endif

#ifdef EM_MEMBER_TEST_ALLOCATION_HOOK
std::atomic<pid_t> g_allocation_watch{0};  // the pid whose children may not allocate

// Runs at each allocation of the process and must not allocate itself. The child of a fork has its
// own pid but a copy of the watched one, so the two differ just there. _exit ends it without
// running exit handlers or flushing buffers copied from the parent.
void end_child_that_allocates(const volatile void *, size_t)
{
    const pid_t watched = g_allocation_watch.load(std::memory_order_relaxed);
    if (watched != 0 && getpid() != watched)
        _exit(86);
}

void ignore_free(const volatile void *) {}

TEST(MemberFakeStart, TheChildAllocatesNothingBeforeExec)
{
    // Static, so that repeating the test in one process does not install the hook again: there is
    // no call to take it out. While the watched pid is 0 the hook lets everything pass.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(end_child_that_allocates, ignore_free);
    ASSERT_TRUE(installed);
    egm_fake::Server server;
    // The watch covers nothing but the start. A child that allocates ends before exec, the fake
    // never reports itself ready, and started is false.
    g_allocation_watch = getpid();
    const bool started = server.start("fake_member.py", R"({"ports": 1})");
    g_allocation_watch = 0;
    EXPECT_TRUE(started) << server.why();
}
#endif

}  // namespace
