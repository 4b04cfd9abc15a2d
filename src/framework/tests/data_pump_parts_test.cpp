// The data pump's parts that need no server: the recursive lock, the request
// records and their receive buffers, small strings and address-part
// encoding, the gzip file reader on its fixtures, the last-modify store on a
// real SQLite file, the XML bridge with the pre-parse target, and the
// completion of an interrupted decompression.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "framework/CVDataPump/CDBHelper.h"
#include "framework/CVDataPump/CDataProxy.h"
#include "framework/CVDataPump/vstring.h"
#include "framework/CVLMCommon/CLock.h"
#include "framework/gale_gz/gale_gz.h"
#include "framework/tests/data_pump_test_support.h"

namespace {

using namespace pump_test;
using CVWX::CDataProxy;

// A folder of its own for each test, below the application root.
std::string testFolder() {
    // Must be called from a running test: the folder is named after the current suite and test,
    // which keeps tests from meeting each other's files.
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string dir = appRoot() + "/Documents/" + info->test_suite_name() + "_" + info->name() + "/";
    fs::create_directories(dir);
    return dir;
}

// ---- Lock ----

TEST(CLockTest, TheHolderLocksAgainAndAnotherThreadWaitsForTheLastUnlock) {
    CVWX::CLock lock;
    // Two Lock calls and one Unlock leave a depth of one. A lock that forgot the depth would let
    // the other thread in at the first Unlock, and one that was not recursive would hang at the
    // second Lock.
    lock.Lock();
    lock.Lock();
    lock.Unlock();
    std::atomic<bool> took{false};
    std::thread other([&] {
        lock.Lock();
        took = true;
        lock.Unlock();
    });
    // Still held once: the other thread must not get it in the meantime.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The sleep can miss an error but not invent one: a slow thread leaves took false, so this
    // check does not fail on a busy machine.
    EXPECT_FALSE(took.load());
    lock.Unlock();
    other.join();
    EXPECT_TRUE(took.load());
}

// ---- Records ----

TEST(RecordsTest, DefaultsOfTheThreeRequests) {
    CVWX::RFParams f;
    EXPECT_EQ(f.timeout, 10);
    EXPECT_TRUE(f.useLastModified);
    EXPECT_TRUE(f.gzip);
    EXPECT_FALSE(f.useTempFile);
    EXPECT_FALSE(f.force);
    EXPECT_FALSE(f.isJson);
    EXPECT_EQ(f.reqId, -1);
    EXPECT_EQ(f.xmlParams.target, nullptr);
    EXPECT_EQ(f.jsonParams.target, nullptr);
    CVWX::RSParams s;
    EXPECT_EQ(s.timeout, 30);
    EXPECT_EQ(s.reqId, -1);
    EXPECT_EQ(s.curNode, nullptr);
    CVWX::RCParams c;
    EXPECT_EQ(c.timeout, 10);
    EXPECT_EQ(c.reqId, -1);
    EXPECT_FALSE(c.isJson);
}

TEST(RecordsTest, BuffersAreJoinedOnceInArrivalOrderWithZeroBytesKept) {
    CVWX::RSParams s;
    const unsigned lengths[] = {16384, 16384, 7232};
    std::string expected;
    for (unsigned i = 0; i < 3; ++i) {
        // The order of steps for one buffer: createBufferNode lends it, the writer fills buf and
        // sets len, adds len to dataLen, and setSBListNode puts it in the list. Until then
        // getSBListNode returns the lent one.
        CVWX::SB_NODE *node = s.createBufferNode(16384);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(s.getSBListNode(), node);
        EXPECT_EQ(node->size, 16384u);
        // Every seventh byte is zero, so a join that treated the content as text would stop early.
        // The letter changes with the buffer (a, b, c), so a wrong order would show too.
        for (unsigned b = 0; b < lengths[i]; ++b) node->buf[b] = static_cast<uint8_t>(b % 7 == 0 ? 0 : 'a' + i);
        node->len = lengths[i];
        s.dataLen += node->len;
        s.setSBListNode(node);
        expected.append(reinterpret_cast<const char *>(node->buf), lengths[i]);
    }
    // A buffer lent last and never filled is not part of the answer.
    s.createBufferNode(16384);
    // Joins the buffers into one block whose length is dataLen, 16384 + 16384 + 7232 = 40000.
    // Afterwards the node list is empty and curNode is null, so the lent but unfilled buffer is
    // let go as well.
    const uint8_t *data = s.collectBuffers();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(s.dataLen, 40000u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(data), s.dataLen), expected);
    EXPECT_TRUE(s.nodes.empty());
    EXPECT_EQ(s.curNode, nullptr);

    // No buffers at all: a block of 0 bytes, no nodes.
    CVWX::RCParams c;
    EXPECT_NE(c.collectBuffers(), nullptr);
    EXPECT_EQ(c.dataLen, 0u);
    EXPECT_TRUE(c.nodes.empty());
}

TEST(RecordsTest, ACopyHasTheRequestButNoBuffersOfItsOwn) {
    CVWX::RCParams c;
    c.url = "http://127.0.0.1/x";
    c.body = "a=1&b=2";
    c.createBufferNode(100);
    // Puts the buffer in the list so that the original has something a copy could share. The nodes
    // are held by pointer; a copy that took them over would refer to the same buffers as the
    // original, which still uses them.
    c.setSBListNode(c.curNode);
    c.dataLen = 0;
    const CVWX::RCParams copy(c);
    EXPECT_EQ(copy.url, c.url);
    EXPECT_EQ(copy.body, c.body);
    EXPECT_EQ(copy.curNode, nullptr);
    EXPECT_TRUE(copy.nodes.empty());
}

TEST(RecordsTest, TwoQueuedRequestsAreTheSameWhenTheyHoldTheSameCopy) {
    CVWX::_RAParamsType a, b, none1, none2;
    a.rf = new CVWX::RFParams;
    b.rf = new CVWX::RFParams(*a.rf);
    EXPECT_TRUE(a == a);
    EXPECT_FALSE(a == b); // equal contents, another copy
    EXPECT_TRUE(none1 == none2);
    CVWX::_RAParamsType s;
    s.rs = new CVWX::RSParams;
    EXPECT_FALSE(s == a);
    EXPECT_FALSE(a == s);
}

// ---- Small strings and address parts ----

TEST(SmallStringTest, ConstructCopyAndConsistency) {
    vstring s{};
    const std::string text8192(8192, 'x');
    EXPECT_EQ(vstring_construct_from_cstr(&s, text8192.c_str(), 8192), 0);
    ASSERT_NE(vstring_cstr(&s), nullptr);
    EXPECT_EQ(std::string(vstring_cstr(&s)), text8192);
    EXPECT_EQ(s.len, 8192u);
    vstring_clear(&s);
    EXPECT_EQ(s.text, nullptr);
    EXPECT_EQ(s.len, 0u);

    const std::string text8193(8193, 'y');
    // 8192 is the longest text accepted. One byte more also returns 0 but leaves the string empty,
    // so a caller of vstring_construct_from_cstr has to look at the text and not at the result.
    EXPECT_EQ(vstring_construct_from_cstr(&s, text8193.c_str(), 8193), 0);
    EXPECT_EQ(s.text, nullptr);
    EXPECT_EQ(s.len, 0u);
    EXPECT_EQ(vstring_construct_from_cstr(&s, nullptr, 5), 0);
    EXPECT_EQ(s.text, nullptr);
    EXPECT_EQ(vstring_construct_from_cstr(nullptr, "a", 1), 0);

    // The copy stops after a zero byte and ends at the length.
    EXPECT_EQ(vstring_construct_from_cstr(&s, "ab\0cd", 5), 0);
    // The length comes from the argument and not from what was copied: len is 5 although copying
    // ended after "ab" and its zero byte. The rest of the buffer, up to the terminator at index 5,
    // is zero, hence the six bytes compared.
    EXPECT_EQ(s.len, 5u);
    EXPECT_EQ(std::memcmp(s.text, "ab\0\0\0\0", 6), 0);

    struct CopyCase {
        const char *name;
        vstring start;
        const char *text;
        uint32_t length;
        int32_t result;
    };
    // Unlike the constructing function, vstring_copy_from_cstr answers -1 for what it refuses: a
    // text and a length that do not fit together, a length above 8192, or a target that is itself
    // inconsistent. A null text with length 0 is accepted and gives an empty string.
    const CopyCase cases[] = {
        {"empty to text", {nullptr, 0}, "hello", 5, 0},
        {"null text, length 0", {nullptr, 0}, nullptr, 0, 0},
        {"inconsistent string", {nullptr, 5}, "hello", 5, -1},
        {"null text with a length", {nullptr, 0}, nullptr, 3, -1},
        {"text with length 0", {nullptr, 0}, "x", 0, -1},
        {"length above 8192", {nullptr, 0}, text8193.c_str(), 8193, -1},
    };
    vstring_clear(&s);
    for (const CopyCase &c : cases) {
        SCOPED_TRACE(c.name);
        vstring v = c.start;
        EXPECT_EQ(vstring_copy_from_cstr(&v, c.text, c.length), c.result);
        if (c.result == -1) {
            EXPECT_EQ(v.text, c.start.text); // unchanged
            EXPECT_EQ(v.len, c.start.len);
        } else if (c.text) {
            EXPECT_STREQ(vstring_cstr(&v), c.text);
        } else {
            EXPECT_EQ(vstring_cstr(&v), nullptr);
        }
        vstring_clear(&v);
    }
    const vstring broken{nullptr, 5};
    EXPECT_EQ(vstring_cstr(&broken), nullptr);
    EXPECT_EQ(_vstring_is_valid(nullptr), 0);
}

TEST(UrlPartEncodeTest, EscapesCountsAndStaysInsideTheBuffer) {
    struct Case {
        const char *source;
        uint32_t size;
        const char *output;
        int32_t count;
    };
    // The size is the whole output buffer with its terminator, the count the number of escapes
    // written. "ab cd" in 5 bytes stops after "ab", because %20 and the terminator would bring it
    // to 6; with 6 it fits. A percent sign followed by two hex digits is left as it is, any other
    // becomes %25.
    const Case cases[] = {
        {"a b", 16, "a%20b", 1},
        {"100%", 16, "100%25", 1},
        {"%E4%B8%AD", 16, "%E4%B8%AD", 0},
        {"%e4%zz", 16, "%e4%25zz", 1},
        {"\xE4\xB8\xAD", 16, "%E4%B8%AD", 3},
        {"_-./", 16, "_-./", 0},
        {"~", 16, "%7E", 1},
        {"\"#<>[\\]^`{|}", 64, "%22%23%3C%3E%5B%5C%5D%5E%60%7B%7C%7D", 12},
        {"a\tb\x7f", 16, "a%09b%7F", 2},
        {"?&=:+,;@$", 16, "?&=:+,;@$", 0},
        // The encoding stops before what would not fit with the terminator.
        {"ab cd", 5, "ab", 0},
        {"ab cd", 6, "ab%20", 1},
        {"abc", 3, "ab", 0},
        {"", 1, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        // Four marker bytes follow the size told to the function, so a write past the end shows as
        // a changed marker instead of damaging other memory.
        std::vector<char> out(c.size + 4, '#');
        EXPECT_EQ(ui_url_object_encode(c.source, out.data(), c.size), c.count);
        EXPECT_STREQ(out.data(), c.output);
        for (uint32_t i = c.size; i < out.size(); ++i) EXPECT_EQ(out[i], '#') << "written past the buffer at " << i;
    }
    char out[8];
    EXPECT_EQ(ui_url_object_encode("abcdef", out, 5), -1); // shorter than the source
    EXPECT_EQ(ui_url_object_encode(nullptr, out, 8), -1);
    EXPECT_EQ(ui_url_object_encode("a", nullptr, 8), -1);
    EXPECT_EQ(ui_url_object_encode("", out, 0), -1);
}

// ---- Gzip files ----

std::string smallText() {
    // Has to match the content packed in the small fixtures byte for byte: 20 lines of 45 bytes,
    // 900 in all.
    std::string s;
    for (int i = 0; i < 20; ++i) s += "The quick brown fox jumps over the lazy dog.\n";
    return s;
}

std::string largeText() {
    std::string s;
    char line[32];
    // Each line has 13 bytes, so the loop stops after 80660 lines with 1048580 bytes, and the
    // resize cuts the last 4 to give exactly 1 MiB. The running numbers make a lost or repeated
    // block visible.
    for (int i = 0; s.size() < 1048576; ++i) {
        std::snprintf(line, sizeof line, "line %07d\n", i);
        s += line;
    }
    s.resize(1048576);
    return s;
}

std::string fixture(const std::string &name) { return std::string(LUMO_SOURCE_DIR) + "/fuzz/corpus/gale_gz_fuzz/" + name; }

TEST(GzipHeaderTest, MemberHeaderLengths) {
    struct Case {
        const char *name;
        std::vector<unsigned char> bytes;
        int length;
    };
    // The flag byte 4 at index 3 announces an extra field, whose length follows the ten fixed
    // bytes, low byte first: 200 and 0. The whole header is then 10 + 2 + 200 = 212 bytes, and one
    // byte fewer must give -1.
    std::vector<unsigned char> extra200 = {0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 3, 200, 0};
    extra200.resize(12 + 200, 'e');
    std::vector<unsigned char> extraShort = extra200;
    extraShort.pop_back();
    // Each length counts the ten fixed bytes and the optional parts named by the flags,
    // terminators included: the name "ab" with its zero gives 13, and the x after it is not
    // counted. Name and comment together give 10 + 2 + 2 = 14. A header that ends too early gives
    // -1.
    const Case cases[] = {
        {"plain", {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3}, 10},
        {"nine bytes", {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0}, -1},
        {"extra field of 200", extra200, 212},
        {"extra field cut", extraShort, -1},
        {"extra length cut", {0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 3, 5}, -1},
        {"name", {0x1f, 0x8b, 8, 8, 0, 0, 0, 0, 0, 3, 'a', 'b', 0, 'x'}, 13},
        {"name without its end", {0x1f, 0x8b, 8, 8, 0, 0, 0, 0, 0, 3, 'a', 'b'}, -1},
        {"comment", {0x1f, 0x8b, 8, 16, 0, 0, 0, 0, 0, 3, 'c', 0}, 12},
        {"name and comment", {0x1f, 0x8b, 8, 24, 0, 0, 0, 0, 0, 3, 'n', 0, 'c', 0}, 14},
        {"header crc", {0x1f, 0x8b, 8, 2, 0, 0, 0, 0, 0, 3, 1, 2}, 12},
        {"header crc cut", {0x1f, 0x8b, 8, 2, 0, 0, 0, 0, 0, 3, 1}, -1},
        // Magic, method and reserved flags are not looked at.
        {"other magic", {'P', 'K', 3, 0xE0, 0, 0, 0, 0, 0, 3}, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check_header(c.bytes.data(), static_cast<int>(c.bytes.size())), c.length);
    }
}

TEST(GzipFileTest, FixturesInflateOrFailWithTheirCodes) {
    struct Case {
        const char *file;
        int result;
        std::string content; // when it inflates
    };
    // The code -1 is for a file that is missing or has no usable header, and -3 for one whose data
    // after the header is refused. That includes a wrong checksum, which shows only after
    // everything has been inflated.
    const Case cases[] = {
        {"fname.gz", 0, smallText()},
        {"fextra200.gz", 0, smallText()},
        {"fcomment.gz", 0, smallText()},
        {"fhcrc.gz", 0, smallText()},
        {"all_flags.gz", 0, smallText()},
        {"two_members.gz", 0, smallText()}, // the first member only
        {"large.gz", 0, largeText()},
        {"damaged.gz", -3, ""},
        {"truncated.gz", -3, ""},
        {"bad_crc.gz", -3, ""},
        {"nine_bytes.gz", -1, ""},
        {"name_past_4096.gz", -1, ""},
        {"missing.gz", -1, ""},
    };
    const std::string dir = testFolder();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string out = dir + c.file + ".out";
        EXPECT_EQ(mw_uncompress_file(fixture(c.file).c_str(), out.c_str()), c.result);
        if (c.result == 0) {
            EXPECT_TRUE(readFile(out) == c.content) << "content differs";
        }
    }
    // A destination that cannot be made.
    EXPECT_EQ(mw_uncompress_file(fixture("fname.gz").c_str(), (dir + "no/such/folder/out").c_str()), -1);
}

// Output larger than the reader's write buffer goes out in several writes,
// in order and whole.
TEST(GzipFileTest, OutputAcrossSeveralWriteBuffersArrivesWhole) {
    std::string text;
    // The product wraps at 32 bits, which is defined for unsigned numbers, and gives digits that
    // change from one number to the next, so a block lost, repeated or out of order would alter
    // the text. The extra 123 bytes keep the end off a whole megabyte.
    for (uint32_t i = 0; text.size() < 9 * 1048576 + 123; ++i) text += std::to_string(i * 2654435761u) + ",";
    z_stream zs{};
    // 15 is zlib's largest window, and adding 16 makes it write a gzip header and trailer instead
    // of the zlib ones.
    ASSERT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK); // a gzip member
    std::string gz(deflateBound(&zs, static_cast<uLong>(text.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef *>(text.data());
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef *>(gz.data());
    zs.avail_out = static_cast<uInt>(gz.size());
    ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    gz.resize(zs.total_out);
    deflateEnd(&zs);
    const std::string dir = testFolder();
    writeFile(dir + "big.gz", gz);
    ASSERT_EQ(mw_uncompress_file((dir + "big.gz").c_str(), (dir + "big.out").c_str()), 0);
    EXPECT_TRUE(readFile(dir + "big.out") == text);
}

TEST(GzipFileTest, AnExistingLongerDestinationIsReplacedWhole) {
    const std::string out = testFolder() + "out.txt";
    // The old file has 100000 bytes and the new text 900. Writing over it without cutting it first
    // would leave a tail of z after the new text.
    writeFile(out, std::string(100000, 'z'));
    ASSERT_EQ(mw_uncompress_file(fixture("fname.gz").c_str(), out.c_str()), 0);
    EXPECT_EQ(readFile(out), smallText());
}

// ---- Last-modify store ----

CVWX::_LAST_MODIFY_RECORD record(const std::string &key, const std::string &time, int stamp) {
    // The record starts as zeros and strncpy copies at most one byte less than each field holds,
    // so both strings are terminated; a longer input is cut without a sign.
    CVWX::_LAST_MODIFY_RECORD r{};
    std::strncpy(r.key, key.c_str(), sizeof r.key - 1);
    std::strncpy(r.serverUpdateTime, time.c_str(), sizeof r.serverUpdateTime - 1);
    r.localUpdateTimeStamps = stamp;
    return r;
}

TEST(LastModifyStoreTest, TableRowsAndQuotes) {
    const std::string path = testFolder() + "store.db";
    CVWX::CDBHelper db;
    ASSERT_TRUE(db.Open(path.c_str()));
    {
        // The table as earlier runs made it, column widths included.
        sqlite3 *raw = nullptr;
        // A second connection reads the schema while the store is open, so the text is what the
        // store really put in the file. SQLite keeps the wording of the column list, which is why
        // it can be compared exactly.
        ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
        sqlite3_stmt *stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT sql FROM sqlite_master WHERE name = 'lastModifyRecordTable'", -1,
                                     &stmt, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)),
                     "CREATE TABLE lastModifyRecordTable (key VARCHAR(256) PRIMARY KEY,serverUpdateTime "
                     "VARCHAR(64),localUpdateTimeStamps INTEGER)");
        sqlite3_finalize(stmt);
        sqlite3_close(raw);
    }

    CVWX::_LAST_MODIFY_RECORD got = record("untouched", "untouched", 7);
    EXPECT_EQ(db.Read("Documents/a.xml", &got), -1);
    EXPECT_STREQ(got.key, "untouched");
    EXPECT_EQ(got.localUpdateTimeStamps, 7);

    // A quote in the key or the time cannot break a statement.
    const std::string quoted = "Documents/it's'); DROP TABLE lastModifyRecordTable;--.xml";
    EXPECT_EQ(db.Write(record(quoted, "Tue, 01 Jan 2019 00:00:00 GMT'", 100)), 0);
    // Write only adds rows. For a key that is already there it answers -1 and keeps the old row,
    // as the next read shows with stamp 100; changing a row is done with Update.
    EXPECT_EQ(db.Write(record(quoted, "again", 1)), -1); // one row per key
    ASSERT_EQ(db.Read(quoted.c_str(), &got), 0);
    EXPECT_EQ(std::string(got.key), quoted);
    EXPECT_STREQ(got.serverUpdateTime, "Tue, 01 Jan 2019 00:00:00 GMT'");
    EXPECT_EQ(got.localUpdateTimeStamps, 100);
    EXPECT_EQ(db.Update(record(quoted, "Wed, 02 Jan 2019 00:00:00 GMT", 200)), 0);
    ASSERT_EQ(db.Read(quoted.c_str(), nullptr), 0);
    ASSERT_EQ(db.Read(quoted.c_str(), &got), 0);
    EXPECT_STREQ(got.serverUpdateTime, "Wed, 02 Jan 2019 00:00:00 GMT");
    EXPECT_EQ(got.localUpdateTimeStamps, 200);
    EXPECT_EQ(db.Delete(quoted.c_str()), 0);
    EXPECT_EQ(db.Read(quoted.c_str(), nullptr), -1);

    // A longer key stored by another writer is read back cut to 255 bytes
    // and terminated inside the record.
    sqlite3 *raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    const std::string longKey(300, 'k');
    // Goes in through raw SQL because record() would already cut a key of this length. The
    // declared VARCHAR(256) does not stop it, since SQLite does not enforce such lengths.
    const std::string sql = "INSERT INTO lastModifyRecordTable VALUES('" + longKey + "', 't', 1)";
    ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    CVWX::_LAST_MODIFY_RECORD r;
    // Fills the record with a nonzero byte, so the terminator after the cut key must come from
    // Read and cannot be a zero that happened to be there.
    std::memset(&r, 'X', sizeof r);
    ASSERT_EQ(db.Read(longKey.c_str(), &r), 0);
    EXPECT_EQ(std::string(r.key), longKey.substr(0, 255));
    EXPECT_STREQ(r.serverUpdateTime, "t");
}

TEST(LastModifyStoreTest, AStoreThatDidNotOpenAnswersMinusOne) {
    const std::string dir = testFolder();
    writeFile(dir + "file", "x");
    writeFile(dir + "garbage.db", std::string(4096, '\x7f'));
    struct Case {
        const char *name;
        std::string path;
        bool printsCreateError;
    };
    // The two rows fail at different points. Below a regular file the database cannot be opened at
    // all. The garbage file does open, because SQLite reads its content only when a statement
    // needs it, so it is the table creation that fails and prints.
    const Case cases[] = {
        {"below a file", dir + "file/store.db", false},
        {"not a database", dir + "garbage.db", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CVWX::CDBHelper db;
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(db.Open(c.path.c_str()));
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed.rfind("Create table error , and error is :", 0) == 0, c.printsCreateError) << printed;
        const auto r = record("k", "t", 1);
        CVWX::_LAST_MODIFY_RECORD out{};
        EXPECT_EQ(db.Read("k", &out), -1);
        EXPECT_EQ(db.Write(r), -1);
        EXPECT_EQ(db.Update(r), -1);
        EXPECT_EQ(db.Delete("k"), -1);
    }
}

// ---- XML bridge ----

const char *const kDoc = "<?xml version=\"1.0\"?><root a=\"1\"><item b=\"2\">text</item></root>";

class XmlBridgeTest : public ::testing::Test {
protected:
    // The pump lives for the whole process, while the targets are locals of the tests. An empty
    // record removes the target, so no later parse calls one that is gone.
    void TearDown() override { CDataProxy::getInstance()->setAppPreParseParams(CVWX::XMLParams{}); }
    // The pump opens its store in the application's temporary folder when
    // it is made: the scratch root is set up first.
    CDataProxy *pump = (appRoot(), CDataProxy::getInstance());
};

TEST_F(XmlBridgeTest, ThePreParseTargetSeesElementStartsAfterTheRequestAndTheRestBefore) {
    Recorder request("req"), pre("pre");
    pump->setAppPreParseParams(pre.xml(9));
    const std::string path = testFolder() + "doc.xml";
    writeFile(path, kDoc);
    EXPECT_EQ(pump->parseXML(path.c_str(), request.xml(4)), 0);
    // Both hear every element with their own kind; the tags the request
    // stored come back to both.
    const std::vector<std::string> expectedRequest = {
        "req:start root k4 p0", "req:attr a=1 t1",    "req:start item k4 p1", "req:attr b=2 t2",
        "req:text text t2",     "req:end item t2",    "req:end root t1",      "req:xmldone k4 0",
    };
    EXPECT_EQ(request.log(), expectedRequest);
    const std::vector<std::string> expectedPre = {
        "pre:start root k9 p0", "pre:attr a=1 t1",  "pre:start item k9 p1", "pre:attr b=2 t2",
        "pre:text text t2",     "pre:end item t2",  "pre:end root t1",      "pre:xmldone k9 0",
    };
    EXPECT_EQ(pre.log(), expectedPre);
}

// The order of the two targets, seen through one shared log.
class OrderedRecorder : public Recorder {
public:
    // Keeps only pointers to the list and the mutex, which both recorders of a test share. The
    // test has to declare them before the recorders, so that they live longer.
    OrderedRecorder(const std::string &name, std::vector<std::string> *shared, std::mutex *lock)
        : Recorder(name), m_who(name), m_shared(shared), m_sharedLock(lock) {}
    int XmlNodeProc(int kind, void *param, void *parent, int parentTag, int depth, const char *name, void **context,
                    int *tag) override {
        note("start " + std::string(name));
        return Recorder::XmlNodeProc(kind, param, parent, parentTag, depth, name, context, tag);
    }
    int XmlAttrProc(int kind, void *param, void *context, int tag, int depth, const char *name,
                    const char *value) override {
        note("attr " + std::string(name));
        return Recorder::XmlAttrProc(kind, param, context, tag, depth, name, value);
    }
    int XmlValueProc(int kind, void *param, void *context, int tag, int depth, const char *text) override {
        note("text");
        return Recorder::XmlValueProc(kind, param, context, tag, depth, text);
    }
    int XmlNodeEndProc(int kind, void *param, void *context, int tag, int depth, const char *name) override {
        note("end " + std::string(name));
        return Recorder::XmlNodeEndProc(kind, param, context, tag, depth, name);
    }
    int XmlDoneProc(int kind, void *param, int result) override {
        note("done");
        return Recorder::XmlDoneProc(kind, param, result);
    }

private:
    void note(const std::string &what) {
        std::lock_guard<std::mutex> lock(*m_sharedLock);
        m_shared->push_back(m_who + " " + what);
    }

    std::string m_who;
    std::vector<std::string> *m_shared;
    std::mutex *m_sharedLock;
};

TEST_F(XmlBridgeTest, CallOrderAndAnswersOfThePreParseTarget) {
    std::vector<std::string> order;
    std::mutex lock;
    OrderedRecorder request("req", &order, &lock), pre("pre", &order, &lock);
    // The pre-parse target claims every attribute: the request does not
    // hear of them.
    pre.attrAnswer = 1;
    pump->setAppPreParseParams(pre.xml());
    char doc[] = "<root a=\"1\">t</root>";
    EXPECT_EQ(pump->parseXML(doc, static_cast<unsigned>(std::strlen(doc)), request.xml()), 0);
    // Element starts go to the request first, since the pre-parse target is given the tags the
    // request stored; the other calls reach the pre-parse target first. The attribute has only a
    // pre line, because the answer 1 keeps it from the request.
    const std::vector<std::string> expected = {"req start root", "pre start root", "pre attr a", "pre text",
                                               "req text",       "pre end root",   "req end root", "pre done",
                                               "req done"};
    EXPECT_EQ(order, expected);

    // A request element start answered nonzero is not shown to the
    // pre-parse target.
    order.clear();
    // The nonzero answer holds back only the start: the parse still returns 0, and the pre-parse
    // target does get the end of an element whose start it never heard. Such a target must not
    // count on pairs.
    request.nodeAnswer = 3;
    pre.attrAnswer = 0;
    char small[] = "<root/>";
    EXPECT_EQ(pump->parseXML(small, 7, request.xml()), 0);
    EXPECT_EQ(order, (std::vector<std::string>{"req start root", "pre end root", "req end root", "pre done",
                                               "req done"}));
}

TEST_F(XmlBridgeTest, ARejectedDocumentIsDeletedWithItsRowAndTheRequestHearsNoMore) {
    Recorder request("req"), pre("pre");
    pre.doneAnswer = 5;
    pump->setAppPreParseParams(pre.xml());
    const std::string path = testFolder() + "denied.xml";
    writeFile(path, kDoc);
    const std::string key = CDataProxy::storeKey(path);
    StoreFile store;
    ASSERT_TRUE(store.seed(key, "Mon, 01 Jan 2018 00:00:00 GMT", 0));
    EXPECT_EQ(pump->parseXML(path.c_str(), request.xml()), 5);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(store.row(key).found);
    EXPECT_FALSE(request.has("xmldone"));
    // Element calls are made during the parse, before the pre-parse target gives its verdict, so
    // the request has already heard the content of a rejected document. What it does not get is
    // XmlDoneProc.
    EXPECT_TRUE(request.has("start root"));

    // A buffer is not deleted, only refused the same way.
    char doc[] = "<root/>";
    EXPECT_EQ(pump->parseXML(doc, 7, request.xml()), 5);
    EXPECT_FALSE(request.has("xmldone"));
}

TEST_F(XmlBridgeTest, OutcomesOfFilesAndBuffers) {
    Recorder request("req"), pre("pre");
    pump->setAppPreParseParams(pre.xml());
    // A missing file: -1 to the request, the pre-parse target not asked.
    EXPECT_EQ(pump->parseXML((testFolder() + "none.xml").c_str(), request.xml()), -1);
    EXPECT_EQ(request.entries("xmldone"), (std::vector<std::string>{"req:xmldone k0 -1"}));
    EXPECT_FALSE(pre.has("xmldone"));

    // A null target removes the pre-parse target.
    pump->setAppPreParseParams(CVWX::XMLParams{});
    const std::string path = testFolder() + "bad.xml";
    writeFile(path, "<root><open></root>");
    // The parser's error number is kept instead of being written into the test, and is compared
    // below with what the buffer parse reports for the same text.
    const int malformed = pump->parseXML(path.c_str(), request.xml());
    EXPECT_NE(malformed, 0);
    EXPECT_FALSE(pre.has("start"));

    // A malformed buffer reports the parser's error too; the request's
    // XmlDoneProc answer is what a buffer parse returns.
    char bad[] = "<root><open></root>";
    request.doneAnswer = 42;
    EXPECT_EQ(pump->parseXML(bad, static_cast<unsigned>(std::strlen(bad)), request.xml()), 42);
    EXPECT_EQ(request.entries("xmldone").back(), "req:xmldone k0 " + std::to_string(malformed));
    // Without a target the outcome itself.
    char good[] = "<root/>";
    EXPECT_EQ(pump->parseXML(good, 7, CVWX::XMLParams{}), 0);
}

// The application module removes its pre-parse target from inside that
// target's own XmlDoneProc; the parse under way keeps what it uses.
class SelfRemovingTarget : public Recorder {
public:
    SelfRemovingTarget() : Recorder("pre") {}
    // Replaces the pump's target while the pump is inside this very call, and then goes on using
    // the object. The pump must therefore not hold a lock here that the same thread could not take
    // again.
    int XmlDoneProc(int kind, void *param, int result) override {
        CDataProxy::getInstance()->setAppPreParseParams(CVWX::XMLParams{});
        return Recorder::XmlDoneProc(kind, param, result);
    }
};

TEST_F(XmlBridgeTest, ThePreParseTargetMayRemoveItselfWhileItIsAsked) {
    SelfRemovingTarget pre;
    Recorder request("req");
    pump->setAppPreParseParams(pre.xml(6));
    char doc[] = "<root/>";
    EXPECT_EQ(pump->parseXML(doc, 7, request.xml()), 0);
    EXPECT_TRUE(pre.has("xmldone k6 0"));
    EXPECT_TRUE(request.has("xmldone"));
    char again[] = "<again/>";
    pump->parseXML(again, 8, request.xml());
    EXPECT_FALSE(pre.has("start again"));
}

// ---- Interrupted decompression ----

TEST(DecompressResumeTest, CompletesOrUndoesOnlyWithAllThreeFiles) {
    const std::string dir = testFolder();
    const std::string gz = readFile(fixture("fname.gz"));
    const std::string bad = readFile(fixture("damaged.gz"));
    struct Case {
        const char *name;
        bool file, tmp, modify;
        std::string tmpContent;
        int finish;
        int result;
        bool fileAfter, tmpAfter, modifyAfter;
        std::string fileContent;
    };
    // With one of the three files missing the answer is 0 and nothing is touched. With all three
    // it is 1, even for damaged data. Finishing replaces the file by the inflated .cvtmp, removes
    // that and keeps .modify.dat; damage leaves no file but keeps the other two. Undoing removes
    // the file and .modify.dat and keeps .cvtmp.
    const Case cases[] = {
        {"no .modify.dat", true, true, false, gz, 1, 0, true, true, false, "old"},
        {"no .cvtmp", true, false, true, gz, 1, 0, true, false, true, "old"},
        {"no file", false, true, true, gz, 1, 0, false, true, true, ""},
        {"finish", true, true, true, gz, 1, 1, true, false, true, smallText()},
        {"finish, damaged", true, true, true, bad, 1, 1, false, true, true, ""},
        {"undo", true, true, true, gz, 0, 1, false, true, false, ""},
    };
    auto *pump = CDataProxy::getInstance();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "doc.xml";
        // All rows use the same path, so what the previous row left is removed first; fs::remove
        // does not mind a file that is not there.
        for (const char *suffix : {"", ".cvtmp", ".modify.dat"}) fs::remove(path + suffix);
        if (c.file) writeFile(path, "old");
        if (c.tmp) writeFile(path + ".cvtmp", c.tmpContent);
        if (c.modify) writeFile(path + ".modify.dat", "m");
        EXPECT_EQ(pump->checkAndContinueDecompress(path.c_str(), c.finish), c.result);
        EXPECT_EQ(fs::exists(path), c.fileAfter);
        EXPECT_EQ(fs::exists(path + ".cvtmp"), c.tmpAfter);
        EXPECT_EQ(fs::exists(path + ".modify.dat"), c.modifyAfter);
        if (c.fileAfter) {
            EXPECT_EQ(readFile(path), c.fileContent);
        }
    }
}

} // namespace
