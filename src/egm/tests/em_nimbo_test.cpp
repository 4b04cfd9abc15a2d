// The cloud client: the answer handlers over documents (tables of
// statuses, days, names, errors and the public-network rewrite), the result
// rule, the AES step against python3-cryptography, and whole requests
// through the real task manager and engine against a fake cloud server
// (tests/fake_nimbo.py) that checks every request body byte for byte, with
// screenshot pictures served by nginx.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/interface/os_socket.h"
#include "test_support/test_nginx.h"
#include "egm/nimbo/nimbo_internal.h"
#include "egm/tests/egm_fake_server.h"
#include "egm/tests/egm_test_support.h"

namespace {

using egm_test::TaskManagerTest;
using egm_test::TempDir;

// Quotes a text for the JSON script of the fake server. Quotes, backslashes, CR, LF and tabs are
// escaped and other bytes pass unchanged, so UTF-8 text stays as it is; a"b becomes "a\"b".
std::string json_str(const std::string &s)
{
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out + "\"";
}

// An answer document around the Command's children.
std::string doc(const char *id, const std::string &children, const char *result = "0")
{
    // The result attribute goes on the Command element, which is where the status of an action is
    // read from. Children are inserted as raw XML, so callers escape their own values.
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><NimboProtocol Version=\"1.0\"><Command id=\"") +
           id + "\" result=\"" + result + "\" message=\"ok\">" + children + "</Command></NimboProtocol>";
}

// Builds one task element with all the usual attributes. XML allows an attribute name once per
// element, so extra must only add names that are not written here, such as taskname,
// left_live_time or total_num.
std::string task_xml(uint64_t id, const std::string &extra, int status = 2, int restype = 1)
{
    return "<task id=\"" + std::to_string(id) + "\" restype=\"" + std::to_string(restype) +
           "\" filesize=\"1000\" filetype=\"9\" download_status=\"" + std::to_string(status) +
           "\" progress=\"100\" vod=\"1\" flag_killed_in_a_second=\"0\" " + extra + "/>";
}

// Both ids are 40 upper-case hex digits, the form nb_hex_id() gives back, so they can be compared
// with its result directly.
const std::string kGcidA = "0123456789ABCDEF0123456789ABCDEF01234567";
const std::string kGcidB = "FEDCBA9876543210FEDCBA9876543210FEDCBA98";

// Turns two digits at a time into one byte, so "AB" becomes 0xAB. The text needs 2 * NB_ID_SIZE
// digits and out needs room for NB_ID_SIZE bytes.
void id_of(const std::string &hex, uint8_t *out)
{
    for (size_t i = 0; i < NB_ID_SIZE; ++i)
        out[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
}

// ---- Answer handlers ------------------------------------------------------------------------

struct Parsed {
    // An action with the cache its answer is read into. The cache owns its tasks through
    // unique_ptr, so a test that carries something over to another Parsed copies the file records,
    // not the cache.
    NB_ACTION action;
    NB_CACHE cache;
    int32_t rc = 0;
};

// Sets only the kind and leaves the rest of the action and the cache alone. A test can therefore
// prepare the request fields and cached tasks that a handler looks up.
void parse(Parsed &p, uint32_t kind, const std::string &document)
{
    p.action.kind = kind;
    p.rc = nb_parse_xml_buffer(&p.action, &p.cache, document.data(), static_cast<uint32_t>(document.size()));
}

TEST(NimboAnswers, EveryListedTaskIsCachedFinished)
{
    // The server's download status does not survive the task list: every
    // listed task is cached in state 3.
    std::string tasks;
    // Seven tasks with ids 100 to 106, one for each status from 0 to 6.
    for (int status = 0; status <= 6; ++status)
        tasks += task_xml(100 + status, "", status);
    Parsed p;
    parse(p, NB_KIND_TASK_LIST,
          doc("nbtasklist_resp", "<userinfo max_store=\"5000\" available_space=\"1200\"/><tasklist list_num=\"7\" "
                                 "total_num=\"9\">" + tasks + "</tasklist>"));
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.action.element_error, 0);
    EXPECT_EQ(p.action.status, 0);
    // The two counts are separate: list_num is what this answer carries, total_num is what the
    // server holds, so 7 of 9 is a valid page.
    EXPECT_EQ(p.action.list_num, 7u);
    EXPECT_EQ(p.action.total_num, 9u);
    EXPECT_EQ(p.action.max_store, 5000u);
    EXPECT_EQ(p.action.available_space, 1200u);
    ASSERT_EQ(p.cache.size(), 7u);
    for (const auto &entry : p.cache)
        EXPECT_EQ(entry.second->info.state, 3u) << entry.first;
}

TEST(NimboAnswers, FileStatusesMapToStates)
{
    // Indexed by the server's download status: 2 becomes state 3, 5 becomes state 2, 0 and 1 stay
    // as they are, and 3, 4, 6 and 7 all become state 4.
    const uint32_t expected[] = {0, 1, 3, 4, 4, 2, 4, 4};
    std::string files;
    for (int status = 0; status <= 7; ++status)
        files += task_xml(10 + status, "", status);
    Parsed p;
    // File answers are stored under the task named in the request, so task 77 has to be in the
    // cache before the answer is read.
    p.cache.emplace(77, std::make_unique<NB_TASK>());
    p.action.file_req.task_id = 77;
    parse(p, NB_KIND_FILE_LIST, doc("getbtlist_resp", "<tasklist list_num=\"8\" total_num=\"8\">" + files +
                                                          "</tasklist>"));
    ASSERT_EQ(p.rc, 0);
    const auto &cached = p.cache[77]->files;
    ASSERT_EQ(cached.size(), 8u);
    for (int status = 0; status <= 7; ++status)
        EXPECT_EQ(cached.at(10 + status).state, expected[status]) << "status " << status;
    // A file listed again only takes its state and progress.
    Parsed again;
    again.cache.emplace(77, std::make_unique<NB_TASK>());
    // Starts from the file as first listed, with state 0, progress 100 and size 1000. The second
    // listing gives size 5, status 5 and progress 33: the state and progress change, the size
    // stays 1000.
    again.cache[77]->files[10] = cached.at(10);
    again.action.file_req.task_id = 77;
    parse(again, NB_KIND_FILE_LIST,
          doc("getbtlist_resp", "<tasklist list_num=\"1\" total_num=\"1\"><task id=\"10\" filesize=\"5\" "
                                "filetype=\"1\" download_status=\"5\" progress=\"33\" vod=\"0\" taskname=\"new\"/>"
                                "</tasklist>"));
    const t_egm_nimbo_bt_file &f = again.cache[77]->files.at(10);
    EXPECT_EQ(f.state, 2u);
    EXPECT_EQ(f.progress, 33u);
    EXPECT_EQ(f.size, 1000u);
    // Files of a task that is no longer cached are not read.
    Parsed gone;
    gone.action.file_req.task_id = 77;
    parse(gone, NB_KIND_FILE_LIST, doc("getbtlist_resp", "<tasklist list_num=\"1\" total_num=\"1\">" +
                                                             task_xml(1, "") + "</tasklist>"));
    EXPECT_EQ(gone.rc, 0);
    EXPECT_TRUE(gone.cache.empty());
}

TEST(NimboAnswers, TaskFields)
{
    // Days are whole days rounded down, but any time left counts as at least one: 1 second gives
    // 1, 86401 gives 1, 259199 gives 2 and 0 gives 0. Names are percent-decoded first, then "/"
    // and ":" become "_".
    struct Row {
        const char *attributes;
        uint32_t days;
        const char *name;
        const char *suffix;
    } rows[] = {
        {"left_live_time=\"0\"", 0, "", "mkv"},
        {"left_live_time=\"1\"", 1, "", "mkv"},
        {"left_live_time=\"86400\"", 1, "", "mkv"},
        {"left_live_time=\"86401\"", 1, "", "mkv"},
        {"left_live_time=\"172800\"", 2, "", "mkv"},
        {"left_live_time=\"259199\"", 2, "", "mkv"},
        {"taskname=\"%E4%B8%AD%E6%96%87.mkv\"", 0, "中文.mkv", "mkv"},
        {"taskname=\"a%2Fb:c.avi\"", 0, "a_b_c.avi", "mkv"},
    };
    for (const Row &row : rows) {
        Parsed p;
        parse(p, NB_KIND_TASK_LIST, doc("nbtasklist_resp", "<tasklist list_num=\"1\" total_num=\"1\">" +
                                                               task_xml(5, row.attributes) + "</tasklist>"));
        ASSERT_EQ(p.cache.count(5), 1u) << row.attributes;
        const t_egm_nimbo_task_info &t = p.cache[5]->info;
        EXPECT_EQ(t.days_left, row.days) << row.attributes;
        EXPECT_STREQ(t.name, row.name) << row.attributes;
        // The suffix follows the filetype number, not the name: the task named a_b_c.avi still has
        // "mkv", because task_xml() writes filetype 9.
        EXPECT_STREQ(t.suffix, row.suffix);
        EXPECT_EQ(t.size, 1000u);
        EXPECT_EQ(t.playable, 1u);
    }
    // Samples from the table of file types, including both of its ends. 0 and 24 lie just outside
    // the range of 1 to 23 and leave the suffix empty.
    const std::pair<int, const char *> types[] = {{1, "wmv"}, {3, "rmvb"}, {13, "w3g"}, {23, "ts"}, {0, ""}, {24, ""}};
    for (const auto &type : types) {
        Parsed p;
        parse(p, NB_KIND_TASK_LIST,
              doc("nbtasklist_resp", "<tasklist list_num=\"1\" total_num=\"1\"><task id=\"5\" restype=\"1\" "
                                     "filesize=\"1\" filetype=\"" + std::to_string(type.first) +
                                         "\" download_status=\"1\" progress=\"0\" vod=\"0\" "
                                         "flag_killed_in_a_second=\"0\" cid=\"" + kGcidA + "\" gcid=\"" + kGcidB +
                                         "\" cookie=\"k=v\" url=\"http%3A%2F%2Fa%2Fb\"/></tasklist>"));
        const NB_TASK &t = *p.cache.at(5);
        EXPECT_STREQ(t.info.suffix, type.second) << type.first;
        EXPECT_EQ(nb_hex_id(t.info.cid), kGcidA);
        EXPECT_EQ(nb_hex_id(t.info.gcid), kGcidB);
        // The cookie is stored as a complete header line with "Cookie: " in front, while the url
        // is stored percent-decoded with a hash beside it.
        EXPECT_STREQ(t.info.cookie, "Cookie: k=v");
        EXPECT_EQ(t.url, "http://a/b");
        EXPECT_NE(t.url_hash, 0u);
        EXPECT_EQ(t.info.playable, 0u);
    }
    // A cookie too long for its line is left out, not cut.
    Parsed p;
    // With the 8 characters of "Cookie: " in front, these 1020 characters make a line of 1028.
    // Part of a cookie would be a wrong cookie, so an empty text is stored instead.
    parse(p, NB_KIND_TASK_LIST, doc("nbtasklist_resp", "<tasklist list_num=\"1\" total_num=\"1\">" +
                                                           task_xml(5, "cookie=\"" + std::string(1020, 'c') + "\"") +
                                                           "</tasklist>"));
    EXPECT_STREQ(p.cache.at(5)->info.cookie, "");
}

TEST(NimboAnswers, LongNamesKeepAShortExtension)
{
    // 600 bytes of a name that cannot be decoded into 512: cut at a character
    // boundary with its ".mkv" kept.
    std::string name;
    // Each character has three bytes, so the loop stops at 597. Cutting back to 594 leaves 198
    // whole characters, and with "xx.mkv" the name is exactly 600 bytes long.
    while (name.size() < 596)
        name += "名";
    name = name.substr(0, 594) + "xx.mkv";
    char out[NB_NAME_SIZE];
    nb_decode_task_name(name.c_str(), out);
    const std::string got = out;
    // One of the 512 bytes is for the terminator. Of the other 511 the extension takes 4, which
    // leaves at most 507 bytes for the name, or 169 three-byte characters.
    EXPECT_LE(got.size(), 511u);
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got.substr(got.size() - 4), ".mkv");
    // The cut fell on a character boundary: what stands before ".mkv" is
    // whole three-byte characters.
    EXPECT_EQ((got.size() - 4) % 3, 0u);
    EXPECT_EQ(got.substr(0, 3), "名");
    // An extension longer than 9 bytes is not kept.
    const std::string long_ext = std::string(600, 'a') + ".extension1";
    nb_decode_task_name(long_ext.c_str(), out);
    EXPECT_EQ(std::string(out), std::string(511, 'a'));
    // An empty name stays empty here. The text "Unknown file name" appears only in the task
    // records that the interface hands out.
    nb_decode_task_name("", out);
    EXPECT_STREQ(out, "");
    // Decoding comes before the replacement of "/", so an encoded slash cannot turn a task name
    // into a path with several parts.
    nb_decode_task_name("..%2F..%2Fetc", out);
    EXPECT_STREQ(out, ".._.._etc");
}

TEST(NimboAnswers, PublicNetworkRewrite)
{
    const std::string pubnet = "http://pub.example/";
    // A rewritten address is built from the values of h and f plus the query from fid up to
    // whichever of h or f comes first. In the third row k=1 lies between fid and h and is kept,
    // while z=0 comes later and is dropped. An address without h or f, with fid behind them, or
    // with another beginning stays unchanged.
    struct Row {
        const char *url;
        const char *rewritten;
    } rows[] = {
        {"http://pub.example/dl?x=1&fid=ABC&h=host.example&f=file.mkv", "http://host.example/file.mkv?fid=ABC"},
        {"http://pub.example/dl?fid=ABC&f=file.mkv&h=host.example&t=9", "http://host.example/file.mkv?fid=ABC"},
        {"http://pub.example/dl?fid=ABC&k=1&h=h2&z=0&f=f2", "http://h2/f2?fid=ABC&k=1"},
        {"http://pub.example/dl?fid=ABC&h=host.example", "http://pub.example/dl?fid=ABC&h=host.example"},
        {"http://pub.example/dl?h=host&f=file&fid=ABC", "http://pub.example/dl?h=host&f=file&fid=ABC"},
        {"http://other.example/dl?fid=ABC&h=host&f=file", "http://other.example/dl?fid=ABC&h=host&f=file"},
    };
    for (const Row &row : rows) {
        std::string url = row.url;
        nb_handle_pubnet_url(url, pubnet);
        EXPECT_EQ(url, row.rewritten) << row.url;
    }
    // Through an answer: nimbo_url is decoded, then rewritten.
    nb_mgr().pubnet = pubnet;
    Parsed p;
    parse(p, NB_KIND_TASK_LIST,
          doc("nbtasklist_resp",
              "<tasklist list_num=\"1\" total_num=\"1\">" +
                  task_xml(5, "nimbo_url=\"http%3A%2F%2Fpub.example%2Fd%3Ffid%3DX%26h%3DH%26f%3DF\"") + "</tasklist>"));
    EXPECT_STREQ(p.cache.at(5)->info.download_url, "http://H/F?fid=X");
    // The manager is shared by all tests of the process. A prefix left in it would rewrite
    // addresses in tests that know nothing of it.
    nb_mgr().pubnet.clear();
}

TEST(NimboAnswers, RootCommandAndRequiredAttributes)
{
    const std::string good_task = task_xml(1, "");
    // status is the result attribute of the Command, error is what the reader itself found, and
    // cached is how many tasks were kept. An answer with result 5 fills both numbers with 5, which
    // is why the result rule later arrives at 10.
    struct Row {
        const char *what;
        std::string document;
        int32_t status, error;
        size_t cached;
    } rows[] = {
        {"sound", doc("nbtasklist_resp", "<tasklist list_num=\"1\" total_num=\"1\">" + good_task + "</tasklist>"),
         0, 0, 1},
        {"another root", "<Other><Command id=\"nbtasklist_resp\"/></Other>", 0, 107523, 0},
        {"another command", doc("getbtlist_resp", "<tasklist list_num=\"1\" total_num=\"1\">" + good_task + "</tasklist>"),
         0, 107523, 0},
        {"no command", "<NimboProtocol Version=\"1.0\"></NimboProtocol>", 0, 107523, 0},
        {"a command without id", "<NimboProtocol><Command result=\"0\"><tasklist list_num=\"1\" total_num=\"1\">" +
                                     good_task + "</tasklist></Command></NimboProtocol>",
         0, 107523, 0},
        {"result 5", doc("nbtasklist_resp", "<tasklist list_num=\"1\" total_num=\"1\">" + good_task + "</tasklist>", "5"),
         5, 5, 0},
        {"an empty required attribute",
         doc("nbtasklist_resp", "<tasklist list_num=\"1\" total_num=\"1\">" + task_xml(1, "") + "<task id=\"\"/>" +
                                    task_xml(3, "") + "</tasklist>"),
         0, 107525, 1},
        {"a BitTorrent task without its counts",
         doc("nbtasklist_resp", "<tasklist list_num=\"1\" total_num=\"1\">" +
                                    task_xml(1, "finish_num=\"\" total_num=\"4\"", 2, 5) + "</tasklist>"),
         0, 107525, 0},
        {"an ordinary task without its counts",
         doc("nbtasklist_resp", "<tasklist list_num=\"1\" total_num=\"1\">" +
                                    task_xml(1, "finish_num=\"\" total_num=\"\"") + "</tasklist>"),
         0, 0, 1},
        {"tasks outside a task list", doc("nbtasklist_resp", good_task), 0, 0, 0},
    };
    for (const Row &row : rows) {
        Parsed p;
        parse(p, NB_KIND_TASK_LIST, row.document);
        // Zero in every row, even for a wrong root or command: the return value only tells whether
        // the document could be read as XML. What is wrong with its content goes into
        // element_error, so callers have to look at both.
        EXPECT_EQ(p.rc, 0) << row.what;
        EXPECT_EQ(p.action.status, row.status) << row.what;
        // Reading stops at the first bad element and keeps what came before it. In the row with
        // the empty attribute, task 1 stays cached while task 3, which is sound, is never reached.
        EXPECT_EQ(p.action.element_error, row.error) << row.what;
        EXPECT_EQ(p.cache.size(), row.cached) << row.what;
    }
    Parsed broken;
    // The two elements are never closed, so the document is not well-formed and the parser's
    // failure comes back as the return value.
    parse(broken, NB_KIND_TASK_LIST, "<NimboProtocol><Command id=\"nbtasklist_resp\">");
    EXPECT_NE(broken.rc, 0);
}

TEST(NimboAnswers, ResultRule)
{
    // A transport error wins, then a read error. Otherwise the result is status plus element
    // error, so 5 and 5 give 10 and 200 and 107525 give 107725. A status of 200 with no element
    // error counts as success and gives 0.
    struct Row {
        int32_t transport, read_error, status, element;
        int32_t list;  // task lists and play addresses
    } rows[] = {
        {0, 0, 200, 0, 0},   {0, 0, 0, 0, 0},     {-1, 0, 200, 0, -1},      {9, 5, 200, 0, 9},
        {0, 4, 200, 0, 4},   {0, 0, 5, 5, 10},    {0, 0, 0, 107523, 107523}, {0, 0, 404, 0, 404},
        {0, 0, 200, 107525, 107725},
    };
    for (const Row &row : rows) {
        NB_ACTION a;
        a.transport = row.transport;
        a.status = row.status;
        a.element_error = row.element;
        EXPECT_EQ(nb_list_result(a, row.read_error), row.list)
            << row.transport << " " << row.read_error << " " << row.status << " " << row.element;
    }
}

TEST(NimboAnswers, ScreenshotEntries)
{
    // Prepares the action as a request for these gcids would leave it: the ids packed one after
    // another, and one result per id that stays -1 until something is known. The index of an id in
    // this list is its slot.
    auto shot_action = [](Parsed &p, uint32_t kind, std::vector<std::string> gcids) {
        p.action.shot = std::make_shared<NB_SHOT>();
        NB_SHOT &s = *p.action.shot;
        s.req.gcid_count = static_cast<uint32_t>(gcids.size());
        s.req.picture_kind = kind;
        s.gcids.resize(gcids.size() * NB_ID_SIZE);
        for (size_t i = 0; i < gcids.size(); ++i)
            id_of(gcids[i], &s.gcids[i * NB_ID_SIZE]);
        s.results.assign(gcids.size(), -1);
        s.to_fetch = static_cast<uint32_t>(gcids.size());
    };
    // Entries go to the slot of the gcid they name; a gcid that was not
    // asked for, or a text that is no gcid, fetches nothing.
    Parsed p;
    shot_action(p, 0, {kGcidA, kGcidB});
    parse(p, NB_KIND_SCREENSHOT,
          doc("screenshot_resp", "<GcidInfoList list_num=\"2\"><Gcid ret=\"0\" gcid=\"" + kGcidB +
                                     "\" section_type=\"7\" smallshot_url=\"http://s/b\" bigshot_url=\"http://b/b\"/>"
                                     "<Gcid ret=\"3\" gcid=\"../../../tmp/x\" smallshot_url=\"http://s/x\"/>"
                                     "<Gcid ret=\"0\" gcid=\"" + kGcidA + "\"/></GcidInfoList>"));
    EXPECT_EQ(p.action.element_error, 0);
    const NB_SHOT &s = *p.action.shot;
    // The answer has three entries but announces two, and only two are kept. The third names
    // kGcidA, which was asked for, and is still left out.
    ASSERT_EQ(s.pictures.size(), 2u);
    // The first entry names kGcidB, the second id of the request, so it gets slot 1 although it
    // comes first in the answer. The entry whose text is no gcid gets slot -1.
    EXPECT_EQ(s.pictures[0].slot, 1);
    EXPECT_EQ(s.pictures[0].section_type, 7);
    EXPECT_EQ(s.pictures[0].url, "http://s/b");
    EXPECT_EQ(s.pictures[1].slot, -1);
    EXPECT_EQ(s.pictures[1].ret, 3);

    // Big pictures of kind 1 keep an address only when one is given.
    Parsed big;
    shot_action(big, 1, {kGcidA});
    parse(big, NB_KIND_SCREENSHOT,
          doc("screenshot_resp", "<GcidInfoList list_num=\"1\"><Gcid ret=\"0\" gcid=\"" + kGcidA +
                                     "\" bigshot_url=\"http://b/a\" smallshot_url=\"http://s/a\"/></GcidInfoList>"));
    // Both addresses are given. Kind 1 takes the big one, where kind 0 took the small one above.
    EXPECT_EQ(big.action.shot->pictures[0].url, "http://b/a");

    // Another count than asked for.
    Parsed count;
    shot_action(count, 0, {kGcidA});
    parse(count, NB_KIND_SCREENSHOT, doc("screenshot_resp", "<GcidInfoList list_num=\"2\"><Gcid ret=\"0\" gcid=\"" +
                                                               kGcidA + "\"/></GcidInfoList>"));
    // The announced count is compared with the number of ids asked for. The single entry is sound
    // and names the right gcid, but none is taken once the counts differ.
    EXPECT_EQ(count.action.element_error, 107526);
    EXPECT_TRUE(count.action.shot->pictures.empty());

    // Entries without a list are ignored.
    Parsed loose;
    shot_action(loose, 0, {kGcidA});
    parse(loose, NB_KIND_SCREENSHOT, doc("screenshot_resp", "<Gcid ret=\"0\" gcid=\"" + kGcidA + "\"/>"));
    EXPECT_EQ(loose.action.element_error, 0);
    EXPECT_TRUE(loose.action.shot->pictures.empty());
}

TEST(NimboAnswers, PlayAddressElementsBySentType)
{
    // One answer carries the elements for all three video types, so the rows below differ only in
    // the type that was sent. The file list announces two segments and holds three, and the last
    // one is dropped.
    const std::string children =
        "<play_url normal_url=\"http://p/n\" high_url=\"http://p/h\" normal_bit_rate=\"500\" video_time=\"90\"/>"
        "<ts_url normal_url=\"http://t/n\" high_filesize=\"777\" video_time=\"\"/>"
        "<mp4_url normal_url=\"http://m/n\" high_bit_rate=\"900\"/>"
        "<fpfilelist list_num=\"2\"><file url=\"http://f/1\" filesize=\"10\" bit_rate=\"1\" video_time=\"3\" gcid=\"" +
        kGcidA + "\"/><file url=\"http://f/2\" cid=\"" + kGcidB + "\"/><file url=\"http://f/3\"/></fpfilelist>";
    // Type 1 reads play_url, 2 reads ts_url and 4 reads mp4_url. The video time is 0 both for the
    // empty attribute of ts_url and for mp4_url, which has none.
    struct Row {
        uint32_t type;
        const char *normal;
        uint32_t video_time;
    } rows[] = {{1, "http://p/n", 90}, {2, "http://t/n", 0}, {4, "http://m/n", 0}};
    for (const Row &row : rows) {
        Parsed p;
        p.action.video_type = row.type;
        p.action.vod_req.max_fpfile_num = 8;
        parse(p, NB_KIND_PLAY_URL, doc("getplayurl_resp", children));
        EXPECT_EQ(p.action.element_error, 0);
        EXPECT_STREQ(p.action.vod.normal_url, row.normal) << row.type;
        EXPECT_EQ(p.action.vod.video_time, row.video_time) << row.type;
        ASSERT_EQ(p.action.segments.size(), 2u);
        EXPECT_STREQ(p.action.segments[0].url, "http://f/1");
        EXPECT_EQ(p.action.segments[0].size, 10u);
        EXPECT_EQ(nb_hex_id(p.action.segments[0].gcid), kGcidA);
        EXPECT_EQ(nb_hex_id(p.action.segments[1].cid), kGcidB);
    }
    // More segments than the request allows fail it; files without a list
    // are ignored.
    Parsed many;
    many.action.video_type = 1;
    // The limit comes from the request. The announced 4000000000 is checked against it before any
    // segment is stored, so the server's number never decides how many are kept.
    many.action.vod_req.max_fpfile_num = 1;
    parse(many, NB_KIND_PLAY_URL, doc("getplayurl_resp", "<fpfilelist list_num=\"4000000000\"><file url=\"u\"/>"
                                                         "</fpfilelist>"));
    EXPECT_EQ(many.action.element_error, 107523);
    EXPECT_TRUE(many.action.segments.empty());
    Parsed loose;
    loose.action.video_type = 1;
    loose.action.vod_req.max_fpfile_num = 4;
    // Two cases in one document: a file element outside a list, and a list without list_num.
    // Neither is an error and neither yields a segment.
    parse(loose, NB_KIND_PLAY_URL, doc("getplayurl_resp", "<file url=\"u\"/><fpfilelist><file url=\"u\"/></fpfilelist>"));
    EXPECT_EQ(loose.action.element_error, 0);
    EXPECT_TRUE(loose.action.segments.empty());
}

// ---- The AES step --------------------------------------------------------------------------

std::string hex_of(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Read as unsigned char, because with a signed char a byte from 0x80 up would shift to a
    // negative index into digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

TEST(NimboUserInfo, AesAgreesWithPythonCryptography)
{
    std::vector<std::string> packets;
    std::string json = "[";
    // Lengths on both sides of the 16-byte block edge, and none at all, since padding mistakes
    // show there. Each packet starts with 12 bytes that do not count as plain data.
    for (size_t plain : {0u, 1u, 15u, 16u, 17u, 40u}) {
        std::string p(12 + plain, '\0');
        for (size_t i = 0; i < p.size(); ++i)
            p[i] = static_cast<char>(i * 7 + plain);
        packets.push_back(p);
        json += std::string(packets.size() > 1 ? "," : "") + R"({"aes": ")" + hex_of(p) + R"("})";
    }
    // Hands all packets to the Python script in one call and gets one hex line back for each, in
    // the same order.
    const std::vector<std::string> expected = egm_fake::golden("fake_nimbo.py", json + "]");
    ASSERT_EQ(expected.size(), packets.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        // Encryption works in place and makes the packet longer, so 64 spare bytes follow it. The
        // third argument is the size of the whole buffer, not the length of the packet.
        std::string buffer = packets[i] + std::string(64, '\0');
        uint32_t len = static_cast<uint32_t>(packets[i].size());
        ASSERT_EQ(nb_aes_encrypt(buffer.data(), &len, static_cast<uint32_t>(buffer.size())), 0);
        // Always a padding block's worth: 12 + 16k with the plain part below it.
        EXPECT_EQ((len - 12) % 16, 0u);
        // The packet grows even when the plain part already fills its blocks: 16 plain bytes
        // become 32, so the length goes from 28 to 44, and 40 plain bytes become 48, which gives
        // 60.
        EXPECT_GT(len, packets[i].size());
        EXPECT_EQ(hex_of(buffer.substr(0, len)), expected[i]) << "plain length " << packets[i].size() - 12;
        // Decryption takes the padding off again and shortens len. Comparing everything from byte
        // 12 up to len therefore checks the restored length as well as the bytes.
        ASSERT_EQ(nb_aes_decrypt(buffer.data(), &len), 0);
        EXPECT_EQ(buffer.substr(12, len - 12), packets[i].substr(12));
    }
    // No room for the padding block.
    std::string tight(12 + 16, 'x');
    uint32_t len = 28;
    // 16 plain bytes need a further block of 16, so the result would be 12 + 32 = 44 bytes long,
    // more than the 40 given.
    EXPECT_EQ(nb_aes_encrypt(tight.data(), &len, 40), -1);
}

TEST(NimboUserInfo, DecryptionChecksTheLastByteOnly)
{
    // One block of plain data ending in the row's byte, encrypted; without
    // its padding block that byte is the last one the decryption sees.
    struct Row {
        uint8_t last;
        int32_t rc;
        uint32_t len;
    } rows[] = {{1, 0, 27}, {16, 0, 12}, {0, -1, 0}, {17, -1, 0}, {255, -1, 0}};
    for (const Row &row : rows) {
        std::string packet(12 + 32, 'b');
        // Index 27 is the last byte of the first block. The other bytes stay 'b', so a check of
        // all the padding bytes would refuse the row with 16.
        packet[12 + 15] = static_cast<char>(row.last);
        uint32_t len = 12 + 16;
        ASSERT_EQ(nb_aes_encrypt(packet.data(), &len, static_cast<uint32_t>(packet.size())), 0);
        ASSERT_EQ(len, 12u + 32u);
        // Passing 28 in place of 44 hides the second block, which holds the real padding. The
        // chosen byte thus becomes the one that is read as the padding length.
        uint32_t first_block = 12 + 16;
        EXPECT_EQ(nb_aes_decrypt(packet.data(), &first_block), row.rc) << int(row.last);
        if (row.rc == 0) {
            EXPECT_EQ(first_block, row.len);
        }
    }
    std::string odd(12 + 20, 'z');
    // 32 leaves 20 bytes after the first 12, which is no multiple of 16, and 12 leaves no block at
    // all. Both are refused.
    uint32_t len = 32;
    EXPECT_EQ(nb_aes_decrypt(odd.data(), &len), -1);
    len = 12;
    EXPECT_EQ(nb_aes_decrypt(odd.data(), &len), -1);
}

// Writes the plain answer of the user info exchange field by field, lowest byte first. The result
// starts at byte 20, the message length at byte 24 and the message at byte 28. The total follows
// behind the message and the available space closes the answer.
std::string user_info_plain(uint32_t result, uint32_t message_len, uint64_t total, uint64_t available)
{
    std::string s;
    // Appends the lowest bytes of v, so 16 in two bytes becomes 0x10 0x00. More than 8 bytes would
    // shift past the width of the value.
    auto u = [&](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            s += static_cast<char>(v >> (8 * i));
    };
    u(10, 4), u(1, 4), u(0, 4), u(0x10000000, 4), u(0, 2), u(16, 2);
    u(result, 4), u(message_len, 4);
    s += std::string(message_len, 'm');
    // The 3 at the end of this line is the length of the text "abc" that follows. The two have to
    // be changed together, or the reader looks for the available space in the wrong place.
    u(0, 4), u(total, 8), u(0, 8), u(0, 8), u(0, 1), u(0, 1), u(0, 4), u(0, 4), u(3, 4);
    s += "abc";
    u(available, 8);
    return s;
}

TEST(NimboUserInfo, AnswerReader)
{
    uint64_t total = 0, available = 0;
    // The total does not fit into 32 bits, so a reader that cut it down would fail here. The
    // message of 5 bytes shows that the fields behind it are found through its length.
    std::string a = user_info_plain(0, 5, 5000000000ull, 123);
    ASSERT_EQ(nb_read_user_info_answer(a.data(), static_cast<uint32_t>(a.size()), &total, &available), 0);
    EXPECT_EQ(total, 5000000000ull);
    EXPECT_EQ(available, 123u);
    total = available = 0;
    EXPECT_EQ(nb_read_user_info_answer(a.data(), static_cast<uint32_t>(a.size()) - 1, &total, &available), 1424);
    // Only the last byte of the available space is missing, and the total before it was complete.
    // Still nothing is handed out: the caller's total keeps its 0.
    EXPECT_EQ(total, 0u);
    std::string failed = user_info_plain(7, 0, 1, 1);
    EXPECT_EQ(nb_read_user_info_answer(failed.data(), static_cast<uint32_t>(failed.size()), &total, &available), 7);
    // A message length beyond the answer.
    std::string lying = user_info_plain(0, 0, 1, 1);
    // Byte 24 is the lowest byte of the message length, which becomes 127. The whole answer has 81
    // bytes, so the message would run past its end.
    lying[24] = '\x7f';
    EXPECT_EQ(nb_read_user_info_answer(lying.data(), static_cast<uint32_t>(lying.size()), &total, &available), 1424);
}

// ---- Requests against the fake cloud server -------------------------------------------------

struct Calls {
    // Callbacks store under this lock and count() takes it. The tests read the vectors directly
    // once wait_calls() has seen the number of callbacks they expect.
    std::mutex lock;
    std::vector<t_enb_task_list> lists;
    // Copies of the arrays that the results point to, made during the callback; tasks[i] belongs
    // to lists[i]. The tests read the entries here and not through the pointers in the stored
    // results.
    std::vector<std::vector<t_egm_nimbo_task_info>> tasks;
    std::vector<t_enb_file_list> file_lists;
    std::vector<std::vector<t_egm_nimbo_bt_file>> files;
    std::vector<t_enb_screenshot_result> shots;
    std::vector<std::vector<int32_t>> shot_results;
    std::vector<t_enb_get_vod_result> vods;
    std::vector<std::vector<t_enb_vod_segment>> segments;
    // Adds up the callbacks of all four kinds, so the number a test waits for includes earlier
    // calls of other kinds: one task list and then one file list make 2.
    size_t count()
    {
        std::lock_guard guard(lock);
        return lists.size() + file_lists.size() + shots.size() + vods.size();
    }
};
Calls g_calls;

// A failed list may come without tasks. The pointer check makes the range empty then, whatever
// list_num says, so both vectors still grow together.
void on_list(const t_enb_task_list *r)
{
    std::lock_guard guard(g_calls.lock);
    g_calls.lists.push_back(*r);
    g_calls.tasks.emplace_back(r->tasks, r->tasks + (r->tasks != nullptr ? r->list_num : 0));
}
void on_files(const t_enb_file_list *r)
{
    std::lock_guard guard(g_calls.lock);
    g_calls.file_lists.push_back(*r);
    g_calls.files.emplace_back(r->files, r->files + (r->files != nullptr ? r->list_num : 0));
}
// Copies one result per gcid asked for, in the order of the request. Unlike the lists there is no
// check for a null array, so the results must be there on failure too.
void on_shot(const t_enb_screenshot_result *r)
{
    std::lock_guard guard(g_calls.lock);
    g_calls.shots.push_back(*r);
    g_calls.shot_results.emplace_back(r->results, r->results + r->gcid_count);
}
void on_vod(const t_enb_get_vod_result *r)
{
    std::lock_guard guard(g_calls.lock);
    g_calls.vods.push_back(*r);
    g_calls.segments.emplace_back(r->segments, r->segments + (r->segments != nullptr ? r->segment_count : 0));
}

// Runs the cloud client through the real task manager against a fake server that each test scripts
// for itself. One nginx with the pictures is shared by the suite, and the callbacks collect in
// g_calls, which TearDown empties.
class NimboTest : public TaskManagerTest {
protected:
    // Keeps the base fixture from starting the task manager in SetUp. The configuration needs the
    // port of the fake, so start_with() starts the manager later.
    NimboTest() { start_ = false; }

    static void SetUpTestSuite()
    {
        nginx_ = new test_nginx::Server;
        ASSERT_TRUE(nginx_->prepare("egm_nimbo_"));
        // The pictures differ in length and in their bytes, so a picture stored under the wrong
        // gcid is noticed.
        nginx_->put("a.jpg", std::string(2500, 'A'));
        nginx_->put("b.jpg", std::string(1500, 'B'));
        ASSERT_TRUE(nginx_->start("")) << "nginx did not start";
    }
    static void TearDownTestSuite()
    {
        delete nginx_;
        nginx_ = nullptr;
    }
    void TearDown() override
    {
        // The base class goes first, so that a callback that still comes during its teardown is
        // cleared below and does not count in the next test.
        TaskManagerTest::TearDown();
        std::lock_guard guard(g_calls.lock);
        g_calls.lists.clear();
        g_calls.tasks.clear();
        g_calls.file_lists.clear();
        g_calls.files.clear();
        g_calls.shots.clear();
        g_calls.shot_results.clear();
        g_calls.vods.clear();
        g_calls.segments.clear();
    }

    // The user line the fake expects.
    std::string user_json(const std::string &name = "alice") const
    {
        // The fake compares each request with this user, so id, name and level have to match the
        // values that start_with() passes to egm_nimbo_set_user_info(). The ip is the machine's
        // own and is asked for at run time.
        return R"({"id": 4242, "name": )" + json_str(name) + R"(, "newno": "", "vip_level": 3, "net": 0, "ip": )" +
               std::to_string(mw_get_local_ip()) + R"(, "from": 2})";
    }

    // Starts the fake (the script's commands after its user) and the task
    // manager pointed at it, with the user set.
    void start_with(const std::string &commands, const std::string &name = "alice")
    {
        fake_ = std::make_unique<egm_fake::Server>();
        // commands holds further members of the same JSON object, each a command name with the
        // list of its answers. The comma is added only when there are any.
        ASSERT_TRUE(fake_->start("fake_nimbo.py", R"({"user": )" + user_json(name) +
                                                      (commands.empty() ? "" : ", " + commands) + "}"))
            << "the fake cloud server did not start: " << fake_->why();
        const std::string port = egm_fake::field(fake_->info(), "port");
        // Has to come after the fake's start, which decides the port, and before start(), so that
        // the manager finds the addresses. Play and service requests go to the same fake.
        dir_.write("egm.cfg", "nimbo.play_server_host=127.0.0.1\nnimbo.play_server_port=" + port +
                                  "\nnimbo.service_server_host=127.0.0.1\nnimbo.service_server_port=" + port +
                                  "\nnimbo.pubnet_redirect_url=http://pub.example/\n");
        ASSERT_EQ(start(), 0);
        ASSERT_TRUE(egm_test::connect_network());
        ASSERT_EQ(egm_nimbo_set_user_info(4242, nullptr, name.c_str(), 3, "SID-1"), 0);
    }
    // Moves the 100 ms dispatcher until n callbacks came.
    static bool wait_calls(size_t n)
    {
        // n is the number of callbacks since the test began, not the number of new ones. Each poll
        // moves the clock one dispatcher step, since without that the answers are not handed on.
        return egm_test::eventually([n] {
            egm_test::advance_clock(100);
            return g_calls.count() >= n;
        });
    }
    // The fake's log lines of a command.
    std::vector<std::string> requests(const std::string &cmd) const
    {
        std::vector<std::string> out;
        for (const std::string &line : fake_->requests())
            if (egm_fake::field(line, "cmd") == cmd)
                out.push_back(line);
        return out;
    }
    void expect_bodies_ok() const
    {
        // Lines with a "get" field are picture downloads, which have neither body nor session, and
        // are skipped. An empty log passes, so tests that need a request to have been sent also
        // count them or look at its result.
        for (const std::string &line : fake_->requests()) {
            if (egm_fake::field(line, "get").empty()) {
                EXPECT_EQ(egm_fake::field(line, "body_ok"), "true") << line;
                EXPECT_EQ(egm_fake::field(line, "session"), "SID-1") << line;
            }
        }
    }
    std::string picture_url(const char *name) const
    {
        return "http://127.0.0.1:" + std::to_string(nginx_->port()) + "/" + name;
    }

    static test_nginx::Server *nginx_;
    std::unique_ptr<egm_fake::Server> fake_;
};

test_nginx::Server *NimboTest::nginx_ = nullptr;

// expect is inserted as JSON and lists the fields that the request must carry, {} for none. The
// document is quoted as a JSON string.
std::string answer_json(const std::string &expect, const std::string &document)
{
    return R"({"expect": )" + expect + R"(, "document": )" + json_str(document) + "}";
}

TEST_F(NimboTest, TaskListFillsTheCache)
{
    // Listed as 30, 10, 20, so the ascending order checked further down must come from the client
    // and not from the server.
    const std::string tasks =
        task_xml(30, "taskname=\"b.mkv\" left_live_time=\"0\"") + task_xml(10, "taskname=\"\"") +
        task_xml(20, "total_num=\"3\" finish_num=\"1\" taskname=\"bt\"", 1, 5);
    const std::string list =
        doc("nbtasklist_resp", "<userinfo max_store=\"8000\" available_space=\"2000\"/><tasklist list_num=\"3\" "
                               "total_num=\"3\">" + tasks + "</tasklist>");
    start_with(R"("nbtasklist_req": [)" + answer_json(R"({"offset": 5, "num": 50, "type": 2, "fileattribute": 1})", list) +
               "]");
    uint64_t total = 0, available = 0;
    // 107529 is the answer while no space is known. The same call succeeds at the end of the test,
    // because the task list brought the numbers in its userinfo element.
    EXPECT_EQ(egm_nimbo_get_space(&total, &available), 107529);
    t_enb_task_list_req req{1, 2, 5, 50, &g_calls, on_list};
    uint32_t action = 0;
    ASSERT_EQ(egm_nimbo_get_task_list(&req, &action), 0);
    EXPECT_NE(action, 0u);
    // One task list at a time; ids wait for it while the cache is empty.
    uint32_t second = 0;
    // The first request is certain to be still running here: its answer needs a dispatcher step,
    // and the virtual clock has not moved since it was sent.
    EXPECT_EQ(egm_nimbo_get_task_list(&req, &second), 102403);
    uint32_t count = 0;
    EXPECT_EQ(egm_nimbo_get_task_ids_by_state(0, nullptr, &count), 102403);
    ASSERT_TRUE(wait_calls(1));
    const t_enb_task_list r = g_calls.lists[0];
    EXPECT_EQ(r.action_id, action);
    EXPECT_EQ(r.user_data, &g_calls);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.list_num, 3u);
    EXPECT_EQ(r.total_space, 8000u);
    EXPECT_EQ(r.available_space, 2000u);
    ASSERT_EQ(g_calls.tasks[0].size(), 3u);
    EXPECT_EQ(g_calls.tasks[0][0].id, 10u);  // in id order
    EXPECT_EQ(g_calls.tasks[0][2].id, 30u);
    EXPECT_EQ(g_calls.tasks[0][1].total_files, 3u);
    expect_bodies_ok();
    EXPECT_EQ(egm_fake::field(requests("nbtasklist_req")[0], "encoding"), "gzip");

    // The cache: ids by state, task records.
    uint64_t ids[8] = {};
    count = 8;
    // On the way in count is the room in ids, on the way out the number of tasks found. The filter
    // is not the cached state itself: 0 finds all tasks, 2 finds these three although they are
    // cached in state 3, and 1 finds none.
    ASSERT_EQ(egm_nimbo_get_task_ids_by_state(0, ids, &count), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(ids[0], 10u);
    count = 1;
    ASSERT_EQ(egm_nimbo_get_task_ids_by_state(2, ids, &count), 0);
    EXPECT_EQ(count, 3u);  // all found, one written
    count = 8;
    ASSERT_EQ(egm_nimbo_get_task_ids_by_state(1, ids, &count), 0);
    EXPECT_EQ(count, 0u);
    t_egm_nimbo_task_info info{};
    ASSERT_EQ(egm_nimbo_get_task_info(10, &info), 0);
    // Task 10 came with an empty name and no remaining time. Its record still shows a placeholder
    // name and one day left; the defaults are filled in for the caller.
    EXPECT_STREQ(info.name, "Unknown file name");
    EXPECT_EQ(info.days_left, 1u);
    ASSERT_EQ(egm_nimbo_get_task_info(30, &info), 0);
    EXPECT_STREQ(info.name, "b.mkv");
    EXPECT_EQ(egm_nimbo_get_task_info(99, &info), 102434);
    ASSERT_EQ(egm_nimbo_get_space(&total, &available), 0);
    EXPECT_EQ(total, 8000u);
    EXPECT_EQ(available, 2000u);
}

TEST_F(NimboTest, FailedListsReportByTheResultRule)
{
    // The fake uses up these answers one per request, in this order, so the index in the loop
    // below selects both the answer and the expected result.
    const std::string fails =
        answer_json("{}", doc("nbtasklist_resp", "", "5")) + "," +
        answer_json("{}", "<Wrong/>") + "," + R"({"status": 404})" + "," + R"({"raw": "not gzip"})";
    start_with(R"("nbtasklist_req": [)" + fails + "]");
    // result="5" counts twice; a wrong root adds the element error to the
    // HTTP status 200; a body that is no gzip fails to read.
    const int32_t expected[] = {10, 200 + 107523, 0, -1};
    // The first answer gives 5 + 5 = 10 and the second 200 + 107523 = 107723. The 0 in the third
    // place is not compared, because that pass only asks for a result other than 0.
    for (size_t i = 0; i < 4; ++i) {
        t_enb_task_list_req req{1, 2, 0, 1500, nullptr, on_list};
        uint32_t action = 0;
        ASSERT_EQ(egm_nimbo_get_task_list(&req, &action), 0);
        ASSERT_TRUE(wait_calls(i + 1));
        const int32_t result = g_calls.lists[i].result;
        if (i == 2)
            EXPECT_NE(result, 0) << "a 404 is a failure";
        else
            EXPECT_EQ(result, expected[i]) << i;
    }
}

TEST_F(NimboTest, FilesOfABitTorrentTask)
{
    const std::string list = doc("nbtasklist_resp", "<userinfo max_store=\"1\" available_space=\"1\"/><tasklist "
                                                    "list_num=\"1\" total_num=\"1\">" +
                                                        task_xml(50, "total_num=\"2\" finish_num=\"1\" "
                                                                     "left_live_time=\"172800\"", 2, 5) +
                                                        "</tasklist>");
    const std::string files =
        doc("getbtlist_resp", "<tasklist list_num=\"2\" total_num=\"2\">" + task_xml(501, "taskname=\"one.avi\"", 5) +
                                  task_xml(502, "", 2) + "</tasklist>");
    start_with(R"("nbtasklist_req": [)" + answer_json("{}", list) + R"(], "getbtlist_req": [)" +
               answer_json(R"({"task_id": 50, "type": 0, "offset": 0, "num": 100, "fileattribute": 1})", files) + "]");
    t_enb_task_list_req req{1, 2, 0, 1500, nullptr, on_list};
    uint32_t action = 0;
    t_enb_file_list_req files_req{50, 1, 0, 0, 100, &g_calls, on_files};
    // Files can only be listed for a task in the cache, so the same request is refused before the
    // task list has arrived and accepted after it.
    EXPECT_EQ(egm_nimbo_get_bt_task_file_list(&files_req, &action), 102434);  // not cached yet
    ASSERT_EQ(egm_nimbo_get_task_list(&req, &action), 0);
    ASSERT_TRUE(wait_calls(1));
    ASSERT_EQ(egm_nimbo_get_bt_task_file_list(&files_req, &action), 0);
    ASSERT_TRUE(wait_calls(2));
    const t_enb_file_list r = g_calls.file_lists[0];
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.task_id, 50u);
    EXPECT_EQ(r.action_id, action);
    ASSERT_EQ(g_calls.files[0].size(), 2u);
    EXPECT_EQ(g_calls.files[0][0].state, 2u);  // status 5: paused
    EXPECT_EQ(g_calls.files[0][1].state, 3u);
    // Asked again: answered from the cache at once, nothing sent.
    ASSERT_EQ(egm_nimbo_get_bt_task_file_list(&files_req, &action), 0);
    // A fixed id, 2^31 - 1, marks an answer that no request was sent for. The callback has already
    // run inside the call, which is why the next check needs no clock step.
    EXPECT_EQ(action, 2147483647u);
    ASSERT_EQ(g_calls.file_lists.size(), 2u);
    EXPECT_EQ(g_calls.file_lists[1].action_id, 2147483647u);
    EXPECT_EQ(g_calls.file_lists[1].list_num, 2u);
    EXPECT_EQ(requests("getbtlist_req").size(), 1u);
    // A file of the task is a task record of type 6 with its task's days.
    t_egm_nimbo_task_info info{};
    ASSERT_EQ(egm_nimbo_get_task_info(501, &info), 0);
    EXPECT_EQ(info.type, 6u);
    EXPECT_STREQ(info.name, "one.avi");
    // Taken from the task that holds the file: 172800 seconds are two days. The file entries
    // themselves carry no remaining time.
    EXPECT_EQ(info.days_left, 2u);
    // For a single file this count tells whether it is finished: 501 came with status 5, state 2,
    // and has 0, while 502 came with status 2, state 3, and has 1.
    EXPECT_EQ(info.finished_files, 0u);
    ASSERT_EQ(egm_nimbo_get_task_info(502, &info), 0);
    EXPECT_EQ(info.finished_files, 1u);
    EXPECT_STREQ(info.name, "Unknown file name");
    expect_bodies_ok();
}

TEST_F(NimboTest, Screenshots)
{
    const std::string picture_a = picture_url("a.jpg");
    const std::string picture_b = picture_url("b.jpg");
    // 1: gcid B asked alone; 2: both again with the overwrite flag; 3: two
    // pictures listed for the one asked for.
    auto gcid_entry = [](const std::string &gcid, const std::string &url, int ret = 0) {
        // Each entry carries section type 4. The first scripted request expects no section type,
        // while the later two expect this 4 to come back from the answer before them.
        return "<Gcid ret=\"" + std::to_string(ret) + "\" gcid=\"" + gcid + "\" section_type=\"4\" smallshot_url=\"" +
               url + "\"/>";
    };
    std::string answers = R"("screenshot_req": [)" +
                          answer_json(R"({"gcids": [")" + kGcidB + R"("]})",
                                      doc("screenshot_resp", "<GcidInfoList list_num=\"1\">" +
                                                                 gcid_entry(kGcidB, picture_b) + "</GcidInfoList>")) +
                          "," +
                          answer_json(R"({"gcids": [")" + kGcidA + R"(", ")" + kGcidB + R"("], "section_type": 4})",
                                      doc("screenshot_resp", "<GcidInfoList list_num=\"2\">" +
                                                                 gcid_entry(kGcidB, picture_b) +
                                                                 gcid_entry(kGcidA, picture_a) + "</GcidInfoList>")) +
                          "," +
                          answer_json(R"({"gcids": [")" + kGcidA + R"("], "section_type": 4})",
                                      doc("screenshot_resp", "<GcidInfoList list_num=\"2\">" +
                                                                 gcid_entry(kGcidA, picture_a) + "</GcidInfoList>")) +
                          "]";
    start_with(answers);

    TempDir pictures;
    uint8_t gcids[2 * NB_ID_SIZE];
    id_of(kGcidA, gcids);
    id_of(kGcidB, gcids + NB_ID_SIZE);
    // Its content differs from what nginx serves for A, so the test can tell a kept file from one
    // that was fetched again.
    pictures.write(kGcidA + ".jpg", "old A");
    // A is there already: only B is asked for.
    t_enb_screenshot_req req{2, gcids, 0, pictures.path().c_str(), 0, &g_calls, on_shot};
    uint32_t action = 0;
    ASSERT_EQ(egm_nimbo_get_screenshot(&req, &action), 0);
    ASSERT_TRUE(wait_calls(1));
    EXPECT_EQ(g_calls.shots[0].action_id, action);
    // Both slots report 0, the one that was fetched and the one that was skipped because its
    // picture was already there.
    EXPECT_EQ(g_calls.shot_results[0], (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(pictures.read(kGcidB + ".jpg"), std::string(1500, 'B'));
    EXPECT_EQ(pictures.read(kGcidA + ".jpg"), "old A");
    // Both there now: nothing to fetch.
    EXPECT_EQ(egm_nimbo_get_screenshot(&req, &action), 17);
    // With the overwrite flag both are fetched again (the section type of
    // the last answer is sent with the next request).
    req.overwrite = 1;
    ASSERT_EQ(egm_nimbo_get_screenshot(&req, &action), 0);
    ASSERT_TRUE(wait_calls(2));
    EXPECT_EQ(g_calls.shot_results[1], (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(pictures.read(kGcidA + ".jpg"), std::string(2500, 'A'));
    // Two listed for the one asked for.
    req.gcid_count = 1;
    ASSERT_EQ(egm_nimbo_get_screenshot(&req, &action), 0);
    ASSERT_TRUE(wait_calls(3));
    // The mismatch fails the whole answer, so the one slot asked for gets the error even though
    // its own entry was sound.
    EXPECT_EQ(g_calls.shot_results[2], (std::vector<int32_t>{107526}));
    expect_bodies_ok();
}

TEST_F(NimboTest, ShortPictureAndForeignNames)
{
    // The short picture is served by the fake itself; its address is known
    // once the fake runs, so the answer is given raw through a second fake.
    egm_fake::Server pictures_server;
    // A server only for the picture. Its port has to be known before start_with() is given the
    // answer that contains the address.
    ASSERT_TRUE(pictures_server.start("fake_nimbo.py", R"({"user": {"id": 1}})")) << pictures_server.why();
    const std::string short_url =
        "http://127.0.0.1:" + egm_fake::field(pictures_server.info(), "port") + "/short.jpg";
    auto entry = [](const std::string &gcid, const std::string &url) {
        return "<Gcid ret=\"0\" gcid=\"" + gcid + "\" smallshot_url=\"" + url + "\"/>";
    };
    start_with(R"("screenshot_req": [)" +
               answer_json(R"({"gcids": [")" + kGcidA + R"("]})",
                           doc("screenshot_resp", "<GcidInfoList list_num=\"1\">" + entry(kGcidA, short_url) +
                                                      "</GcidInfoList>")) +
               "," +
               answer_json(R"({"gcids": [")" + kGcidA + R"("]})",
                           doc("screenshot_resp", "<GcidInfoList list_num=\"1\">" +
                                                      entry("..%2F..%2Fevil", picture_url("a.jpg")) +
                                                      "</GcidInfoList>")) +
               "]");
    TempDir pictures;
    uint8_t gcid[NB_ID_SIZE];
    id_of(kGcidA, gcid);
    t_enb_screenshot_req req{1, gcid, 0, pictures.path().c_str(), 0, nullptr, on_shot};
    uint32_t action = 0;
    ASSERT_EQ(egm_nimbo_get_screenshot(&req, &action), 0);
    ASSERT_TRUE(wait_calls(1));
    EXPECT_EQ(g_calls.shot_results[0], (std::vector<int32_t>{6160}));
    // The incomplete picture leaves no file behind. The next request for the same gcid depends on
    // that: with a file in place it would return 17 and send nothing.
    EXPECT_FALSE(pictures.exists(kGcidA + ".jpg"));
    // An entry whose gcid is no gcid asked for fetches nothing.
    ASSERT_EQ(egm_nimbo_get_screenshot(&req, &action), 0);
    ASSERT_TRUE(wait_calls(2));
    // The answer was read without error, but no picture was found for the slot, so the slot itself
    // reports 107528.
    EXPECT_EQ(g_calls.shot_results[1], (std::vector<int32_t>{107528}));
    EXPECT_TRUE(std::filesystem::is_empty(pictures.path()));
    // Exactly one download, the short picture. The second answer pointed at nginx with a foreign
    // name, and the folder stayed empty.
    EXPECT_TRUE(pictures_server.requests().size() == 1);
    expect_bodies_ok();
}

TEST_F(NimboTest, PlayAddressesByVideoType)
{
    const std::string children =
        "<play_url normal_url=\"http://p/n\" high_url=\"http://p/h\" high_bit_rate=\"900\" high_filesize=\"99\" "
        "normal_bit_rate=\"500\" normal_filesize=\"55\" video_time=\"90\"/><ts_url normal_url=\"http://t/n\"/>"
        "<mp4_url normal_url=\"http://m/n\"/><fpfilelist list_num=\"1\"><file url=\"http://f/1\" filesize=\"10\" "
        "gcid=\"" + kGcidA + "\"/></fpfilelist>";
    std::string answers = R"("getplayurl_req": [)";
    // The type each request must carry on the wire. Compared with types[] below, the values 3 and
    // 0 are both sent as 1, while 2 and 4 go out unchanged.
    const uint32_t sent[] = {1, 2, 4, 1};
    for (size_t i = 0; i < 4; ++i) {
        // The answers are identical, so only the type that was sent can decide which element's
        // address comes back.
        answers += std::string(i ? "," : "") +
                   answer_json(R"({"gcid": ")" + kGcidB + R"(", "cid": ")" + kGcidA +
                                   R"(", "width": 1024, "height": 768, "filesize": 123456789, "max": 4, "video_type": )" +
                                   std::to_string(sent[i]) + "}",
                               doc("getplayurl_resp", children));
    }
    start_with(answers + "]");
    const uint32_t types[] = {3, 2, 4, 0};
    const char *normal[] = {"http://p/n", "http://t/n", "http://m/n", "http://p/n"};
    for (size_t i = 0; i < 4; ++i) {
        t_enb_get_vod_req req{};
        req.dev_width = 1024;
        req.dev_hight = 768;
        req.video_type = types[i];
        req.file_size = 123456789;
        id_of(kGcidA, req.cid);
        id_of(kGcidB, req.gcid);
        req.max_fpfile_num = 4;
        req.user_data = &g_calls;
        req.callback = on_vod;
        uint32_t action = 0;
        ASSERT_EQ(egm_nimbo_get_vod_url(&req, &action), 0);
        ASSERT_TRUE(wait_calls(i + 1));
        const t_enb_get_vod_result r = g_calls.vods[i];
        EXPECT_EQ(r.result, 0) << types[i];
        EXPECT_EQ(r.action_id, action);
        EXPECT_STREQ(r.normal_url, normal[i]) << types[i];
        // The result repeats the cid and gcid of the request; the play address elements of the
        // answer do not carry them.
        EXPECT_EQ(nb_hex_id(r.cid), kGcidA);
        EXPECT_EQ(nb_hex_id(r.gcid), kGcidB);
        ASSERT_EQ(g_calls.segments[i].size(), 1u);
        EXPECT_STREQ(g_calls.segments[i][0].url, "http://f/1");
    }
    // Checked for the first request only, since it read play_url, the element with all of these
    // attributes.
    EXPECT_EQ(g_calls.vods[0].high_bit_rate, 900u);
    EXPECT_EQ(g_calls.vods[0].high_file_size, 99u);
    EXPECT_EQ(g_calls.vods[0].video_time, 90u);
    expect_bodies_ok();
}

TEST_F(NimboTest, CloudSpaceFromTheUserInfoExchange)
{
    // Three exchanges in order, each with its own jump key. The second and third announce a total
    // of 1, which would replace the 9000000000 if one of them were accepted.
    start_with(R"("userinfo": [{"expect": {"key": "JK-77", "user_id": 4242, "vip_level": 3}, "total": 9000000000,)"
               R"( "available": 1234}, {"expect": {"key": "JK-78", "user_id": 4242, "vip_level": 3}, "total": 1,)"
               R"( "available": 1, "pad": "zero"}, {"expect": {"key": "JK-79", "user_id": 4242, "vip_level": 3},)"
               R"( "total": 1, "available": 1, "pad": "big"}])");
    uint64_t total = 0, available = 0;
    EXPECT_EQ(egm_nimbo_get_space(&total, &available), 107529);
    EXPECT_EQ(egm_nimbo_set_jumpkey(std::string(513, 'k').c_str(), 513), -1);
    // Setting the key also starts the exchange: the next call finds it running and gets 102403
    // without any other request having been made.
    ASSERT_EQ(egm_nimbo_set_jumpkey("JK-77", 5), 0);
    // The answer is in once the dispatcher has run: until then the request runs.
    EXPECT_EQ(egm_nimbo_get_space(&total, &available), 102403);
    ASSERT_TRUE(egm_test::eventually([&] {
        egm_test::advance_clock(100);
        return egm_nimbo_get_space(&total, &available) == 0;
    }));
    EXPECT_EQ(total, 9000000000ull);
    EXPECT_EQ(available, 1234u);
    const std::vector<std::string> sent = requests("userinfo");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(egm_fake::field(sent[0], "body_ok"), "true") << sent[0];
    EXPECT_EQ(egm_fake::field(sent[0], "seq"), "0");
    // Answers whose padding byte is 0 or 17 are refused: the space stays.
    for (const char *key : {"JK-78", "JK-79"}) {
        ASSERT_EQ(egm_nimbo_set_jumpkey(key, 5), 0);
        // Waits until the exchange is over, whatever its outcome. Waiting for a result of 0 would
        // not show that clearly, as the earlier space is still known.
        ASSERT_TRUE(egm_test::eventually([&] {
            egm_test::advance_clock(100);
            return egm_nimbo_get_space(&total, &available) != 102403;
        }));
        EXPECT_EQ(egm_nimbo_get_space(&total, &available), 0);
        EXPECT_EQ(total, 9000000000ull) << key;
    }
    EXPECT_EQ(requests("userinfo").size(), 3u);
    // The sequence number starts at 0 and goes up with each exchange, refused answers included, so
    // the third request carries 2.
    EXPECT_EQ(egm_fake::field(requests("userinfo")[2], "seq"), "2");
    // The jump key of a request is checked by the fake.
    for (const std::string &line : requests("userinfo"))
        EXPECT_EQ(egm_fake::field(line, "body_ok"), "true") << line;
    // Without the user's jump key no exchange is possible.
    EXPECT_EQ(egm_test::on_thread([] {
                  // Done on the task manager's own thread, because the manager's fields belong to
                  // it. The function is called directly, so its return code can be seen.
                  nb_mgr().jump_key_len = 0;
                  return nb_get_user_info_req();
              }),
              107522);
}

TEST_F(NimboTest, UserTextsAreEscapedAndLogoutForgetsEverything)
{
    // Holds all five characters that XML needs escaped. The fake is given the plain name and the
    // client sends it escaped, as &quot; &lt; &gt; &amp; and &apos; in the order of the check
    // below.
    const std::string name = "a\"b<c>&'d";
    const std::string list = doc("nbtasklist_resp", "<userinfo max_store=\"5\" available_space=\"1\"/><tasklist "
                                                    "list_num=\"1\" total_num=\"1\">" + task_xml(1, "") + "</tasklist>");
    start_with(R"("nbtasklist_req": [)" + answer_json("{}", list) + "]", name);
    t_enb_task_list_req req{1, 2, 0, 1500, nullptr, on_list};
    uint32_t action = 0;
    ASSERT_EQ(egm_nimbo_get_task_list(&req, &action), 0);
    ASSERT_TRUE(wait_calls(1));
    expect_bodies_ok();
    EXPECT_NE(egm_fake::field(requests("nbtasklist_req")[0], "body").find("name=\"a&quot;b&lt;c&gt;&amp;&apos;d\""),
              std::string::npos);
    // A session id with a line break would forge header lines.
    EXPECT_EQ(egm_nimbo_set_user_info(4242, nullptr, "x", 3, "SID\r\nX-Evil: 1"), 1624);
    // Logging out removes the user, the cache and the known space together. Later calls answer -1
    // for the missing user, the space is unknown again with 107529, and a second logout is still
    // 0.
    ASSERT_EQ(egm_nimbo_logout(), 0);
    uint32_t count = 0;
    EXPECT_EQ(egm_nimbo_get_task_ids_by_state(0, nullptr, &count), -1);
    t_egm_nimbo_task_info info{};
    EXPECT_EQ(egm_nimbo_get_task_info(1, &info), -1);
    EXPECT_EQ(egm_nimbo_get_task_list(&req, &action), -1);
    uint64_t total = 0, available = 0;
    EXPECT_EQ(egm_nimbo_get_space(&total, &available), 107529);
    EXPECT_EQ(egm_nimbo_logout(), 0);
    // A new user starts with an empty cache and the other user's texts gone.
    ASSERT_EQ(egm_nimbo_set_user_info(777, "123456", nullptr, 1, "S2"), 0);
    // Looked up on the manager's thread. This user gives no name, so a name left over from the one
    // before would show here, and so would a task in the cache.
    EXPECT_EQ(egm_test::on_thread([] { return nb_mgr().name[0] == '\0' && nb_mgr().cache.empty() ? 1 : 0; }), 1);
}

}  // namespace
