// The tree store through the egm_ interface: ids, links and data, the file
// as golden bytes (a new file, a node record, a version 1 file and its
// conversion), damaged files with and without a backup, the check after a
// save, compaction on the virtual clock, and restarts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/common/mw_string.h"
#include "egm/tests/egm_test_support.h"

namespace {

using egm_test::TaskManagerTest;
using egm_test::TempDir;

// Little-endian bytes of the file format, written field by field.
struct FileBytes {
    std::string s;
    FileBytes &u16(uint16_t v)
    {
        s += char(v & 0xFF);
        s += char(v >> 8);
        return *this;
    }
    FileBytes &u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            s += char((v >> (8 * i)) & 0xFF);
        return *this;
    }
    FileBytes &u64(uint64_t v)
    {
        u32(uint32_t(v));
        return u32(uint32_t(v >> 32));
    }
    FileBytes &raw(const std::string &t)
    {
        s += t;
        return *this;
    }
    FileBytes &zeros(size_t n)
    {
        s.append(n, '\0');
        return *this;
    }
};

uint64_t hash_of(const std::string &t) { return mw_generate_hash_from_size_crc_hashvalue(t.data(), uint32_t(t.size())); }

struct Rec {
    uint32_t id, parent, prev, next, first, last, count;
    std::string data, name;
    bool root;
    uint32_t time;
};

// One version 2 record.
std::string v2_record(const Rec &r, uint16_t valid = 1)
{
    FileBytes b;
    b.u16(valid).u16(0xFFFF).u32(uint32_t(84 + r.data.size() + r.name.size()));
    b.u32(r.id).u32(r.parent).u32(r.prev).u32(r.next).u32(r.first).u32(r.last).u32(r.count);
    b.u32(uint32_t(r.data.size())).u32(uint32_t(r.name.size())).u32(r.root ? 1 : 0);
    b.u64(hash_of(r.data)).u64(hash_of(r.name)).u32(r.time).u32(r.time).zeros(16).u32(0);
    return b.raw(r.data).raw(r.name).s;
}

std::string v2_head(uint32_t counter) { return FileBytes().u16(0).u16(2).u32(0).u32(counter).zeros(64).s; }

// One version 1 record (after the 12-byte head).
std::string v1_record(uint32_t valid, uint32_t id, uint32_t parent, uint32_t prev, uint32_t next, uint32_t first,
                      uint32_t last, uint32_t count, const std::string &d, const std::string &n)
{
    FileBytes b;
    b.u32(valid).u32(0).u32(id).u32(parent).u32(prev).u32(next).u32(first).u32(last).u32(count);
    b.u32(uint32_t(d.size())).u32(uint32_t(n.size()));
    return b.raw(d).raw(n).s;
}

std::string v1_head(uint32_t counter) { return FileBytes().u16(0).u16(1).u32(0).u32(counter).s; }

class TreeTest : public TaskManagerTest {
protected:
    uint32_t open(const char *name = "t.dat")
    {
        uint32_t id = 0;
        EXPECT_EQ(egm_open_tree(name, 1, &id), 0);
        return id;
    }
    uint32_t create(uint32_t tree, uint32_t parent, const std::string &name, const std::string &data = "")
    {
        uint32_t id = 0;
        EXPECT_EQ(egm_create_node(tree, parent, name.data(), uint32_t(name.size()), data.data(),
                                  uint32_t(data.size()), &id),
                  0);
        return id;
    }
    std::vector<uint32_t> children(uint32_t tree, uint32_t node)
    {
        uint32_t ids[64];
        uint32_t count = 64;
        EXPECT_EQ(egm_get_node_children(tree, node, ids, &count), 0);
        return std::vector<uint32_t>(ids, ids + count);
    }
    std::string data(uint32_t tree, uint32_t node)
    {
        char buffer[4096];
        uint32_t len = sizeof buffer;
        EXPECT_EQ(egm_get_node_data(tree, node, buffer, &len), 0);
        return std::string(buffer, len);
    }
    std::string name(uint32_t tree, uint32_t node)
    {
        const char *n = egm_get_node_name(tree, node);
        return n != nullptr ? n : "<null>";
    }
    std::string file(const char *name = "t.dat") { return dir_.read(name); }
    uint32_t now() const { return egm_test::g_virtual_ms.load(); }
};

TEST_F(TreeTest, ANewFileAndANodeRecordAsGoldenBytes)
{
    const uint32_t t = open();
    const uint32_t time = now();
    const Rec root{t, 0, 0, 0, 0, 0, 0, "", "", true, time};
    EXPECT_EQ(file(), v2_head(1) + v2_record(root));
    const uint32_t a = create(t, t, "a", "xyz");
    EXPECT_EQ(a, 2u);
    const Rec root_after{t, 0, 0, 0, a, a, 1, "", "", true, time};
    const Rec node{a, t, 0, 0, 0, 0, 0, "xyz", "a", false, time};
    EXPECT_EQ(file(), v2_head(2) + v2_record(root_after) + v2_record(node));
}

TEST_F(TreeTest, IdsLinksDataAndNames)
{
    const uint32_t t = open();
    const uint32_t a = create(t, t, "a", "data-a");
    const uint32_t b = create(t, t, "b");
    const uint32_t c = create(t, t, "c", "data-c");
    const uint32_t a1 = create(t, a, "a1", "x");
    const uint32_t a11 = create(t, a1, "a11", "y");
    EXPECT_EQ(children(t, t), (std::vector<uint32_t>{a, b, c}));
    EXPECT_EQ(egm_get_first_child(t, t), a);
    EXPECT_EQ(egm_get_first_child(t, b), 0u);
    EXPECT_EQ(name(t, c), "c");
    EXPECT_EQ(data(t, a), "data-a");
    EXPECT_EQ(data(t, b), "");
    uint32_t len = 0;
    EXPECT_EQ(egm_get_node_data(t, a, nullptr, &len), EGM_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 6u);
    char small[3];
    len = sizeof small;
    EXPECT_EQ(egm_get_node_data(t, a, small, &len), EGM_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 6u);
    uint32_t one[1];
    uint32_t count = 1;
    EXPECT_EQ(egm_get_node_children(t, t, one, &count), EGM_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(egm_create_node(t, 999, "x", 1, nullptr, 0, &count), EGM_ERR_NO_SUCH_PARENT);
    EXPECT_EQ(egm_get_node_data(t, 999, nullptr, &len), EGM_ERR_NO_SUCH_NODE);
    EXPECT_EQ(egm_get_node_name(t, b), std::string("b"));
    // The whole subtree goes with its node.
    ASSERT_EQ(egm_delete_node(t, a), 0);
    EXPECT_EQ(children(t, t), (std::vector<uint32_t>{b, c}));
    for (uint32_t gone : {a, a1, a11})
        EXPECT_EQ(egm_get_node_data(t, gone, nullptr, &len), EGM_ERR_NO_SUCH_NODE);
    ASSERT_EQ(egm_delete_node(t, c), 0);
    EXPECT_EQ(children(t, t), (std::vector<uint32_t>{b}));
    EXPECT_EQ(egm_delete_node(t, c), EGM_ERR_NO_SUCH_NODE);
    // Ids keep rising across runs: the counter is in the file.
    ASSERT_EQ(restart(), 0);
    const uint32_t t2 = open();
    EXPECT_EQ(children(t2, t2), (std::vector<uint32_t>{b}));
    EXPECT_EQ(create(t2, t2, "d"), a11 + 1);
}

TEST_F(TreeTest, OneIdPerOpenPathWithAnOpenCount)
{
    const uint32_t t = open("Shared.dat");
    uint32_t again = 0;
    // Paths are compared without case, the full path as well.
    ASSERT_EQ(egm_open_tree(dir_.file("shared.DAT").c_str(), 1, &again), 0);
    EXPECT_EQ(again, t);
    ASSERT_EQ(egm_open_tree("SHARED.dat", 1, &again), 0);
    EXPECT_EQ(again, t);
    EXPECT_EQ(egm_close_tree(t), 0);
    EXPECT_EQ(egm_close_tree(t), 0);
    create(t, t, "still open");
    EXPECT_EQ(egm_close_tree(t), 0);
    EXPECT_EQ(egm_close_tree(t), EGM_ERR_NO_SUCH_TREE);
    EXPECT_EQ(egm_tree_exist("Shared.dat"), 1);
    EXPECT_EQ(egm_destroy_tree("Shared.dat"), 0);
    EXPECT_EQ(egm_tree_exist("Shared.dat"), 0);
}

TEST_F(TreeTest, DataOfANewLengthMovesTheRecordAndTheSameLengthStaysInPlace)
{
    const uint32_t t = open();
    const uint32_t a = create(t, t, "a", "1234");
    const uint32_t b = create(t, t, "b", "zz");
    const std::string before = file();
    ASSERT_EQ(egm_set_node_data(t, a, "abcd", 4), 0);
    std::string after = file();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_NE(after.find("abcd"), std::string::npos);
    ASSERT_EQ(egm_set_node_data(t, a, "longer data", 11), 0);
    after = file();
    // The old record is marked deleted in place; a new one is appended.
    const size_t a_at = 76 + 92;
    EXPECT_EQ(after[a_at], 0);
    EXPECT_EQ(after.size(), before.size() + 92 + 11 + 1);
    EXPECT_EQ(after.substr(after.size() - 12), "longer dataa");
    EXPECT_EQ(data(t, a), "longer data");
    ASSERT_EQ(egm_set_node_data(t, b, nullptr, 0), 0);
    EXPECT_EQ(data(t, b), "");
    ASSERT_EQ(restart(), 0);
    const uint32_t t2 = open();
    EXPECT_EQ(children(t2, t2), (std::vector<uint32_t>{a, b}));
    EXPECT_EQ(data(t2, a), "longer data");
    EXPECT_EQ(name(t2, a), "a");
    EXPECT_EQ(data(t2, b), "");
}

TEST_F(TreeTest, AVersionOneFileIsConvertedAtItsFirstOpen)
{
    const auto v1 = v1_record;
    const std::string old = v1_head(9) + v1(1, 1, 0, 0, 0, 2, 3, 2, "", "") +
                            v1(1, 2, 1, 0, 3, 0, 0, 0, "d2", "n2") + v1(0, 7, 1, 0, 0, 0, 0, 0, "gone", "g") +
                            v1(1, 3, 1, 2, 0, 0, 0, 0, "", "n3");
    dir_.write("old.dat", old);
    const uint32_t time = now();
    const uint32_t t = open("old.dat");
    const std::string expected = v2_head(9) + v2_record({1, 0, 0, 0, 2, 3, 2, "", "", true, time}) +
                                 v2_record({2, 0x80000001u, 0, 3, 0, 0, 0, "d2", "n2", false, time}) +
                                 v2_record({3, 0x80000001u, 2, 0, 0, 0, 0, "", "n3", false, time});
    EXPECT_EQ(file("old.dat"), expected);
    EXPECT_FALSE(dir_.exists("old.dat.cur"));
    EXPECT_EQ(children(t, t), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(data(t, 2), "d2");
    EXPECT_EQ(name(t, 3), "n3");
    EXPECT_EQ(create(t, t, "new"), 10u);
}

TEST_F(TreeTest, AFileThatCannotBeConvertedIsRefusedAndLeftAsItIs)
{
    // A version 0 head, and a version 1 record running past the end.
    const std::string v0 = FileBytes().u16(0).u16(0).u32(0).u32(1).zeros(80).s;
    const std::string v1_cut = FileBytes().u16(0).u16(1).u32(0).u32(3).u32(1).u32(0).u32(2).u32(1).zeros(20).u32(50).u32(0).s;
    for (const std::string &content : {v0, v1_cut}) {
        dir_.write("bad.dat", content);
        uint32_t id = 0;
        EXPECT_EQ(egm_open_tree("bad.dat", 1, &id), -1);
        EXPECT_EQ(file("bad.dat"), content);
    }
}

// Damaged files: the damaged file is kept as ".old"; the backup takes its
// place when there is one, otherwise the tree starts empty. A record cut by
// the end of the file only ends the records.
TEST_F(TreeTest, DamagedFilesWithAndWithoutBackup)
{
    struct Case {
        const char *what;
        size_t offset;       // where the damage goes (from the second node record)
        std::string bytes;   // written there
        bool cut;            // the file ends inside the record instead
    };
    const std::vector<Case> cases = {
        {"bad valid word", 0, FileBytes().u16(7).s, false},
        {"name length of 512", 8 + 32, FileBytes().u32(512).s, false},
        {"record length disagrees", 4, FileBytes().u32(200).s, false},
        {"record cut by the end of the file", 0, "", true},
    };
    for (const Case &c : cases) {
        for (bool with_backup : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (with_backup ? ", with .bak" : ", without .bak"));
            egm_destroy_tree("d.dat");
            std::filesystem::remove(dir_.file("d.dat.old"));
            std::filesystem::remove(dir_.file("d.dat.old.2"));
            uint32_t t = open("d.dat");
            const uint32_t a = create(t, t, "a", "kept");
            ASSERT_EQ(egm_close_tree(t), 0);
            if (with_backup)
                std::filesystem::copy_file(dir_.file("d.dat"), dir_.file("d.dat.bak"),
                                           std::filesystem::copy_options::overwrite_existing);
            const std::string before_b = file("d.dat");
            t = open("d.dat");
            const uint32_t b = create(t, t, "b", "second");
            ASSERT_EQ(egm_close_tree(t), 0);
            std::string content = file("d.dat");
            const size_t b_at = content.size() - (92 + 6 + 1);
            if (c.cut)  // what a crash during the append of b leaves
                content = before_b + content.substr(b_at, 50);
            else
                content.replace(b_at + c.offset, c.bytes.size(), c.bytes);
            dir_.write("d.dat", content);

            t = open("d.dat");
            EXPECT_EQ(dir_.read("d.dat.old"), content) << "the damaged file is kept whole";
            if (c.cut) {
                // Everything before the torn record is there.
                EXPECT_EQ(children(t, t), (std::vector<uint32_t>{a}));
                EXPECT_EQ(data(t, a), "kept");
            } else if (with_backup) {
                EXPECT_EQ(children(t, t), (std::vector<uint32_t>{a}));
                EXPECT_EQ(data(t, a), "kept");
            } else {
                EXPECT_TRUE(children(t, t).empty());
            }
            (void)b;
            // The tree works on: a node created now survives a restart.
            const uint32_t n = create(t, t, "after", "z");
            ASSERT_EQ(restart(), 0);
            t = open("d.dat");
            EXPECT_EQ(data(t, n), "z");
            ASSERT_EQ(egm_close_tree(t), 0);
        }
    }
}

// A load that fails writes nothing to the file and leaves nothing of it in
// memory: the file is kept as ".old" byte for byte (also when the load had
// set a link right or met a duplicate record before the damage, and as the
// version 1 file when it was converted first), and the tree works on with
// the backup or empty.
TEST_F(TreeTest, AFailedLoadKeepsTheFileAsItWasAndLeavesNothingOfIt)
{
    const uint32_t R = 0x80000001u, A = 2;
    struct Case {
        const char *what;
        std::string content;
    };
    const std::vector<Case> cases = {
        // The node's parent is set right (it is to be saved), then its next
        // sibling is missing.
        {"a link set right, then a missing node",
         v2_head(8) + v2_record({R, 0, 0, 0, A, A, 1, "", "", true, 1}) +
             v2_record({A, 0, 0, 99, 0, 0, 0, "a", "a", false, 1})},
        {"a second root record, then a damaged record",
         v2_head(8) + v2_record({R, 0, 0, 0, A, A, 1, "", "", true, 1}) +
             v2_record({A, R, 0, 0, 0, 0, 0, "a", "a", false, 1}) + v2_record({R, 0, 0, 0, 0, 0, 0, "", "", true, 1}) +
             v2_record({3, R, 0, 0, 0, 0, 0, "b", "b", false, 1}, 7)},
        {"a version 1 file whose conversion has a missing node",
         v1_head(9) + v1_record(1, 1, 0, 0, 0, A, A, 1, "", "") + v1_record(1, A, 5, 0, 99, 0, 0, 0, "d", "n")},
    };
    uint32_t t = open("s.dat");
    const uint32_t kept = create(t, t, "kept", "kept");
    ASSERT_EQ(egm_close_tree(t), 0);
    for (const Case &c : cases) {
        for (bool with_backup : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (with_backup ? ", with .bak" : ", without .bak"));
            egm_destroy_tree("f.dat");
            std::filesystem::remove(dir_.file("f.dat.old"));
            std::filesystem::remove(dir_.file("f.dat.old.2"));
            dir_.write("f.dat", c.content);
            if (with_backup)
                std::filesystem::copy_file(dir_.file("s.dat"), dir_.file("f.dat.bak"),
                                           std::filesystem::copy_options::overwrite_existing);
            t = open("f.dat");
            EXPECT_EQ(dir_.read("f.dat.old"), c.content) << "the damaged file is kept whole";
            EXPECT_FALSE(dir_.exists("f.dat.old.2"));
            EXPECT_EQ(children(t, t), with_backup ? std::vector<uint32_t>{kept} : std::vector<uint32_t>{});
            // Nothing of the damaged file is saved with the next change.
            const uint32_t n = create(t, t, "after", "z");
            ASSERT_EQ(restart(), 0);
            t = open("f.dat");
            EXPECT_EQ(children(t, t), with_backup ? (std::vector<uint32_t>{kept, n}) : std::vector<uint32_t>{n});
            EXPECT_EQ(data(t, n), "z");
            ASSERT_EQ(egm_close_tree(t), 0);
        }
    }
}

// Files as a kill leaves them between the record writes of one operation:
// the child chains (first child, then next links) decide whether it
// happened; the parent's last child and count and the previous-sibling
// links are set right at the load, and records no chain reaches are
// dropped. The tree then works on without losing a node.
TEST_F(TreeTest, AnOperationStoppedBetweenItsWritesIsWholeOrAbsent)
{
    const uint32_t R = 0x80000001u, A = 2, X = 3, B = 4, Y = 5;
    struct Case {
        const char *what;
        std::vector<Rec> records;  // after the root
        Rec root;
        std::vector<uint32_t> loaded;  // the root's children at the load
        std::vector<uint32_t> gone;    // ids no longer there
        uint32_t remove;               // then deleted (0: a node is created)
        std::vector<uint32_t> after;   // the root's children after that and a restart
    };
    const std::vector<Case> cases = {
        {"create stopped before the previous sibling links it",
         {{A, R, 0, 0, 0, 0, 0, "a", "a", false, 1}, {X, R, A, 0, 0, 0, 0, "x", "x", false, 1}},
         {R, 0, 0, 0, A, X, 2, "", "", true, 1}, {A}, {X}, 0, {A, 9}},
        {"create stopped before its parent was rewritten",
         {{A, R, 0, 0, 0, 0, 0, "a", "a", false, 1}, {X, R, A, 0, 0, 0, 0, "x", "x", false, 1}},
         {R, 0, 0, 0, A, A, 1, "", "", true, 1}, {A}, {X}, 0, {A, 9}},
        {"delete of a middle child stopped before the previous sibling was rewritten",
         {{A, R, 0, X, 0, 0, 0, "a", "a", false, 1}, {X, R, A, B, 0, 0, 0, "x", "x", false, 1},
          {B, R, A, 0, 0, 0, 0, "b", "b", false, 1}},
         {R, 0, 0, 0, A, B, 2, "", "", true, 1}, {A, X, B}, {}, B, {A, X}},
        {"delete of the last child stopped before the previous sibling was rewritten",
         {{A, R, 0, X, 0, 0, 0, "a", "a", false, 1}, {X, R, A, 0, 0, 0, 0, "x", "x", false, 1}},
         {R, 0, 0, 0, A, A, 1, "", "", true, 1}, {A, X}, {}, 0, {A, X, 9}},
        {"delete stopped before the node and its subtree were marked",
         {{A, R, 0, B, 0, 0, 0, "a", "a", false, 1}, {X, R, A, B, Y, Y, 1, "x", "x", false, 1},
          {Y, X, 0, 0, 0, 0, 0, "y", "y", false, 1}, {B, R, A, 0, 0, 0, 0, "b", "b", false, 1}},
         {R, 0, 0, 0, A, B, 2, "", "", true, 1}, {A, B}, {X, Y}, A, {B}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        egm_destroy_tree("k.dat");
        std::string content = v2_head(8) + v2_record(c.root);
        for (const Rec &r : c.records)
            content += v2_record(r);
        dir_.write("k.dat", content);
        uint32_t t = open("k.dat");
        EXPECT_EQ(children(t, t), c.loaded);
        for (uint32_t id : c.gone) {
            uint32_t len = 0;
            EXPECT_EQ(egm_get_node_data(t, id, nullptr, &len), EGM_ERR_NO_SUCH_NODE) << id;
        }
        if (c.remove != 0)
            EXPECT_EQ(egm_delete_node(t, c.remove), 0);
        else
            EXPECT_EQ(create(t, t, "new"), 9u);
        ASSERT_EQ(restart(), 0);
        t = open("k.dat");
        EXPECT_EQ(children(t, t), c.after);
        for (uint32_t id : c.after) {
            const std::string n = name(t, id);
            EXPECT_EQ(n, id == 9 ? "new" : n == "<null>" ? "a name" : data(t, id)) << id;
        }
        EXPECT_FALSE(dir_.exists("k.dat.old")) << "the file was taken for damaged";
        ASSERT_EQ(egm_close_tree(t), 0);
    }
}

TEST_F(TreeTest, ARecordCountThatDisagreesAfterASaveIsTheCriticalError)
{
    const uint32_t t = open();
    const uint32_t a = create(t, t, "a", "x");
    // A record in use that the tree does not know appears at the end.
    std::string content = file();
    content += v2_record({77, t, 0, 0, 0, 0, 0, "", "", false, 0});
    dir_.write("t.dat", content);
    EXPECT_EQ(egm_set_node_data(t, a, "y", 1), EGM_ERR_TREE_INCONSISTENT);
    EXPECT_EQ(em_get_critical_error(), EGM_ERR_TREE_INCONSISTENT);
    EXPECT_EQ(egm_set_max_tasks(3), EGM_ERR_TREE_INCONSISTENT);
    EXPECT_EQ(egm_get_first_child(t, t), 0u);
    ASSERT_EQ(restart(), 0);
    EXPECT_EQ(egm_set_max_tasks(3), 0);
}

// Every eleventh save copies the file to its backup, whole and checked.
TEST_F(TreeTest, EveryEleventhSaveMakesTheBackup)
{
    const uint32_t t = open();
    for (int i = 0; i < 10; ++i)
        create(t, t, "n" + std::to_string(i));
    EXPECT_FALSE(dir_.exists("t.dat.bak"));
    create(t, t, "n10");
    ASSERT_TRUE(dir_.exists("t.dat.bak"));
    EXPECT_EQ(dir_.read("t.dat.bak"), file());
    EXPECT_FALSE(dir_.exists("t.dat.bak.tmp"));
}

TEST_F(TreeTest, AFileIdleWithManyDeletedRecordsIsCompacted)
{
    uint32_t t = open();
    std::vector<uint32_t> keep;
    for (int i = 0; i < 60; ++i) {
        const uint32_t n = create(t, t, "n" + std::to_string(i), "data");
        if (i % 10 == 0)
            keep.push_back(n);
        else
            ASSERT_EQ(egm_delete_node(t, n), 0);
    }
    ASSERT_EQ(restart(), 0);  // the load counts the deleted records
    t = open();
    const size_t before = file().size();
    egm_test::tick();
    EXPECT_EQ(file().size(), before) << "nothing happens while the file is in use";
    egm_test::advance_clock(600001);
    egm_test::tick();  // closes the idle file
    egm_test::advance_clock(300001);
    egm_test::tick();  // compacts it
    const std::string after = file();
    size_t expected = 76 + 92;  // the root
    for (size_t i = 0; i < keep.size(); ++i)
        expected += 92 + 4 + 2 + (i == 0 ? 0 : 1);
    EXPECT_EQ(after.size(), expected);
    EXPECT_EQ(children(t, t), keep);
    EXPECT_EQ(data(t, keep.back()), "data");
    EXPECT_EQ(name(t, keep[1]), "n10");
}

TEST_F(TreeTest, TreesComeBackByteForByteAfterARestart)
{
    uint32_t t = open();
    const uint32_t a = create(t, t, "alpha", "1");
    create(t, a, "beta", std::string(3000, 'b'));
    create(t, t, "gamma");
    ASSERT_EQ(egm_delete_node(t, a), 0);
    create(t, t, "delta", "4");
    egm_uninit();
    const std::string before = file();
    ASSERT_EQ(start(), 0);
    t = open();
    EXPECT_EQ(children(t, t).size(), 2u);
    egm_uninit();
    EXPECT_EQ(file(), before);
}

}  // namespace
