// Dispatcher: range assignment of the passes and of the pipe dispatch, with
// fake pipes (a function table that records what each pipe is given) behind
// a fake connect manager, a fake data manager, and the timers on the frame's
// virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <sstream>
#include <ostream>
#include <thread>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/common/errcode.h"
#include "common/common/list.h"
#include "common/common/range.h"
#include "common/common/settings.h"
#include "common/tests/frame_test_support.h"
#include "download_engine/connect_manager/data_pipe.h"
#include "download_engine/connect_manager/pipe_interface.h"
#include "download_engine/connect_manager/resource.h"
#include "download_engine/data_manager/data_checker.h"
#include "download_engine/dispatcher/dispatcher.h"

// Ranges compare and print by value in the expectations below (beside the
// range type, where the expectations' templates find them).
bool operator==(const RANGE &a, const RANGE &b) { return a.index == b.index && a.num == b.num; }
void PrintTo(const RANGE &r, std::ostream *os) { *os << "(" << r.index << ", " << r.num << ")"; }

namespace dispatcher_tests {

namespace {

// ---- Fake data manager ----

struct FakeDataManager {
    // Zero stands for an unknown size: server() then gives its pipes no can-download range, and a
    // pass hands out one open-ended range. Tests that need a known size set this before they
    // create pipes.
    uint64_t file_size = 0;
    uint32_t only_origin = 0;
    uint32_t vod = 0;
    // Compared by address only, so two pipes count as origin pipes when both point at this same
    // resource. Null means that no resource is the origin.
    RESOURCE *origin = nullptr;
    std::vector<RANGE> priority;
    std::vector<RANGE> uncomplete;
    int32_t uncomplete_answer = 0;
    // Not owned. It points at the list inside an ErrorBlockList on the test's stack, which has to
    // live through the pass; null means there are no error blocks.
    LIST *error_blocks = nullptr;
};

// The dispatcher only carries the DATA_MANAGER pointer and hands it back, so the address of a
// FakeDataManager can travel under that type. SetUp makes the opposite cast, and the two must stay
// in step.
FakeDataManager *dm_of(DATA_MANAGER *owner) { return reinterpret_cast<FakeDataManager *>(owner); }

uint64_t fake_file_size(DATA_MANAGER *o) { return dm_of(o)->file_size; }
int32_t fake_only_origin(DATA_MANAGER *o) { return int32_t(dm_of(o)->only_origin); }
// The null check comes first so that a pipe without a resource is not taken for the origin while
// dm_.origin is null as well.
int32_t fake_is_origin(DATA_MANAGER *o, RESOURCE *r) { return r != nullptr && r == dm_of(o)->origin ? 1 : 0; }
int32_t fill(const std::vector<RANGE> &ranges, RANGE_LIST *out)
{
    // Adds to whatever the caller's list already holds; nothing is cleared here.
    for (const RANGE &r : ranges)
        range_list_add_range(out, &r, nullptr, nullptr);
    return 0;
}
int32_t fake_priority(DATA_MANAGER *o, RANGE_LIST *out) { return fill(dm_of(o)->priority, out); }
int32_t fake_uncomplete(DATA_MANAGER *o, RANGE_LIST *out)
{
    fill(dm_of(o)->uncomplete, out);
    return dm_of(o)->uncomplete_answer;
}
int32_t fake_errors(DATA_MANAGER *o, LIST **out)
{
    *out = dm_of(o)->error_blocks;
    return 0;
}
int32_t fake_vod(DATA_MANAGER *o) { return int32_t(dm_of(o)->vod); }

// ---- Fake pipes ----

struct Given {
    DATA_PIPE *pipe;
    RANGE range;
    // Nonzero when the pipe is told to drop its earlier work before it takes the range.
    uint32_t cancel;
};
// Global because the entries of the pipe function table are plain functions with no place for a
// test object. SetUp empties it, so each test sees only its own gifts, in the order they were
// made.
std::vector<Given> g_given;
// Pipes listed here answer -1 to every range, which lets a test play a pipe that turns work down.
std::vector<DATA_PIPE *> g_refusing;

// Behaves as a pipe taking work: a cancel drops what it held; the range
// joins its uncomplete ranges and becomes its download range when it has
// none.
int32_t fake_change_range(DATA_PIPE *pipe, const RANGE *range, uint32_t cancel)
{
    // A refusal returns before anything is recorded, so g_given holds accepted ranges only and the
    // pipe's own state stays untouched.
    if (std::find(g_refusing.begin(), g_refusing.end(), pipe) != g_refusing.end())
        return -1;
    g_given.push_back({pipe, *range, cancel});
    // The old ranges have to go before the new one is added: with the download range cleared, the
    // check below finds num == 0 and makes the new range the current one.
    if (cancel != 0) {
        dp_clear_uncomplete_ranges_list(pipe);
        dp_clear_download_range(pipe);
    }
    dp_add_uncomplete_ranges(pipe, range);
    // Starts as an empty range, so a pipe that has no download range is seen as num == 0 whether
    // or not the getter writes to it.
    RANGE dl{0, 0};
    dp_get_download_range(pipe, &dl);
    if (dl.num == 0)
        dp_set_download_range(pipe, range);
    return 0;
}

// One table and one interface serve all fake pipes, so exchanging an entry changes the behaviour
// of every pipe at once. DispatchPropertyTest uses this to put its own recorder in place.
PIPE_FUNCTION_TABLE g_table{};
PIPE_INTERFACE g_interface{};

// Pipe and resource live in one object, and the pipe keeps the address of the resource beside it.
// The connect manager's lists and g_given hold the address of the pipe too, so a FakePipe must not
// be moved or copied once built.
struct FakePipe {
    DATA_PIPE pipe{};
    RESOURCE resource{};
    FakePipe(uint32_t type, uint32_t range_support, uint32_t repositionable, uint32_t speed)
    {
        init_resource_info(&resource, type == P2P_PIPE ? PEER_RESOURCE : HTTP_RESOURCE);
        init_pipe_info(&pipe, type, &resource, nullptr);
        dp_set_pipe_interface(&pipe, &g_interface);
        // The fields are written directly rather than through a connection, so a new pipe is at
        // once in the downloading state and can take part in a pass.
        pipe.state = PIPE_DOWNLOADING;
        pipe.is_support_range = range_support;
        pipe.is_repositionable = repositionable;
        pipe.speed = speed;
    }
    // Returns the pipe's range nodes, so every FakePipe has to be gone before uninit_range_module
    // runs.
    ~FakePipe() { uninit_pipe_info(&pipe); }
    void can_download(RANGE r) { dp_add_can_download_ranges(&pipe, &r); }
    // Puts the pipe to work behind the dispatcher's back: the range is both its current and its
    // uncomplete one, but g_given gets no entry, so given_to() shows only what the dispatcher
    // adds.
    void downloading(RANGE r, uint32_t since)
    {
        dp_set_download_range(&pipe, &r);
        dp_add_uncomplete_ranges(&pipe, &r);
        pipe.downloading_since_time = since;
    }
};

// ---- Fake connect manager ----

struct FakeConnectManager {
    // These lists hold bare DATA_PIPE pointers and own nothing. They are emptied before the pipes
    // they point at are destroyed.
    LIST working_server, connecting_server, working_peer, connecting_peer, cdn;
    // Doubles as the pass counter: a pass asks the connect manager once to create pipes, so the
    // timer tests read this to learn how many passes have run.
    int create_calls = 0;
};
FakeConnectManager *cm_of(CONNECT_MANAGER *m) { return reinterpret_cast<FakeConnectManager *>(m); }
int32_t fake_create_pipes(CONNECT_MANAGER *m)
{
    ++cm_of(m)->create_calls;
    return 0;
}
// Reports the manager itself as the only entry, so a pass sees exactly one connect manager with
// its five lists.
int32_t fake_manager_list(CONNECT_MANAGER *m, LIST *out) { return list_push(out, m); }
LIST *fake_ws(CONNECT_MANAGER *m) { return &cm_of(m)->working_server; }
LIST *fake_cs(CONNECT_MANAGER *m) { return &cm_of(m)->connecting_server; }
LIST *fake_wp(CONNECT_MANAGER *m) { return &cm_of(m)->working_peer; }
LIST *fake_cp(CONNECT_MANAGER *m) { return &cm_of(m)->connecting_peer; }
LIST *fake_cdn(CONNECT_MANAGER *m) { return &cm_of(m)->cdn; }
// The entries are matched by position, connecting before working for servers and for peers. The
// five list getters share one signature, so a swapped pair would still compile and only show up as
// wrong assignments.
const DS_CONNECT_OPS g_fake_ops = {fake_create_pipes, fake_manager_list, fake_cs, fake_ws, fake_cp, fake_wp, fake_cdn};

std::vector<RANGE> ranges_of(const RANGE_LIST *list)
{
    std::vector<RANGE> out;
    for (const RANGE_NODE *n = list->head; n != nullptr; n = n->next)
        out.push_back(n->range);
    return out;
}

// Builds a dispatcher whose data manager, connect manager and pipes are all fakes. A test sets
// dm_, adds pipes with server(), runs a pass or a pipe dispatch, then reads g_given through
// given_to(). The file size has to be set before the pipes are made.
class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings come first because init_dispatcher_module takes its values from them, and the
        // range module has to run before any range list is used.
        settings_initialize();
        ASSERT_EQ(init_range_module(), 0);
        ASSERT_EQ(init_dispatcher_module(), 0);
        // Fills the table with the common functions, so the override of change_range has to come
        // after it or it would be written over.
        build_common_pipe_function_table(&g_table);
        g_table.change_range = fake_change_range;
        g_table.get_dispatcher_range = nullptr;
        g_table.set_dispatcher_range = nullptr;
        pi_init_pipe_interface(&g_interface, PIPE_INTERFACE_CONNECT_MANAGER, -1, 0, &g_table);
        for (LIST *l : {&cm_.working_server, &cm_.connecting_server, &cm_.working_peer, &cm_.connecting_peer,
                        &cm_.cdn})
            list_init(l);
        ds_set_connect_ops(&g_fake_ops);
        // Positional as well: the functions follow the order of the fields in
        // DISPATCHER_DATA_INFO, with the owner pointer last. That pointer is what each fake
        // receives as its first argument.
        DISPATCHER_DATA_INFO info{fake_file_size, fake_only_origin, fake_is_origin, fake_priority,
                                  fake_uncomplete,  fake_errors,      fake_vod,
                                  reinterpret_cast<DATA_MANAGER *>(&dm_)};
        ASSERT_EQ(ds_init_dispatcher(&ds_, &info, reinterpret_cast<CONNECT_MANAGER *>(&cm_)), 0);
        // The records are global and still hold pointers to the previous test's pipes, which are
        // gone by now.
        g_given.clear();
        g_refusing.clear();
    }
    // Takes things down in the reverse order of their dependence: dispatcher, lists, pipes, then
    // the modules that supplied their nodes and settings.
    void TearDown() override
    {
        // For the test that has already cleared its dispatcher this is a second call on the same
        // object, so clearing twice has to be accepted.
        ds_unit_dispatcher(&ds_);
        ds_set_connect_ops(nullptr);
        for (LIST *l : {&cm_.working_server, &cm_.connecting_server, &cm_.working_peer, &cm_.connecting_peer,
                        &cm_.cdn})
            list_clear(l);
        // The pipes' range lists go back to the range module before it stops.
        pipes_.clear();
        uninit_dispatcher_module();
        uninit_range_module();
        settings_uninitialize();
    }

    // A server pipe in the working list that may fetch the whole file.
    FakePipe *server(uint32_t range_support = 1, uint32_t repositionable = 1, uint32_t speed = 1000)
    {
        // Each pipe is allocated on its own, so its address stays the same when the vector grows.
        pipes_.push_back(std::make_unique<FakePipe>(HTTP_PIPE, range_support, repositionable, speed));
        FakePipe *p = pipes_.back().get();
        // The limit is in units: a file of 100 * 8192 bytes gives the range (0, 100). With an
        // unknown size the list stays empty, which the tests treat as no limit.
        if (dm_.file_size != 0)
            p->can_download(RANGE{0, compute_unit_num(dm_.file_size)});
        // Pipes stand in the working list in the order they were created, and the expectations
        // about who gets the first range depend on that order.
        list_push(&cm_.working_server, &p->pipe);
        return p;
    }
    // Keeps the order of the gifts, so front() is the first range the pipe received.
    std::vector<RANGE> given_to(const FakePipe *p) const
    {
        std::vector<RANGE> out;
        for (const Given &g : g_given)
            if (g.pipe == &p->pipe)
                out.push_back(g.range);
        return out;
    }

    FakeDataManager dm_;
    FakeConnectManager cm_;
    DISPATCHER ds_{};
    std::vector<std::unique_ptr<FakePipe>> pipes_;
};

// Bytes in one range unit. File sizes are written as multiples of it, so the unit counts in the
// expectations come out without a remainder.
constexpr uint64_t UNIT = 8192;

// ---- Passes ----

TEST_F(DispatcherTest, UnknownSizeGivesOneServerPipeTheOpenRangeOnce)
{
    // dm_.file_size is left at 0 here, so neither the length of the file nor a share per pipe can
    // be worked out.
    FakePipe *a = server();
    FakePipe *b = server();
    ASSERT_EQ(ds_do_dispatch(&ds_), 0);
    EXPECT_EQ(cm_.create_calls, 1);
    ASSERT_EQ(g_given.size(), 1u);
    EXPECT_EQ(g_given[0].pipe, &a->pipe);
    // The largest 32-bit count serves as an open end: start at unit 0 and go on for as long as
    // data comes.
    EXPECT_EQ(g_given[0].range, (RANGE{0, 0xFFFFFFFFu}));
    // The pipe now holds uncomplete ranges: the next pass gives nothing.
    ASSERT_EQ(ds_do_dispatch(&ds_), 0);
    EXPECT_EQ(g_given.size(), 1u);
    EXPECT_TRUE(given_to(b).empty());
}

TEST_F(DispatcherTest, LoneNoRangePipeGetsTheWholeFile)
{
    dm_.file_size = 100 * UNIT;
    dm_.uncomplete = {{0, 100}};
    // Without range support the pipe cannot be asked for a part in the middle, so it gets units 0
    // to 99 in one piece.
    FakePipe *p = server(0, 1);
    ASSERT_EQ(ds_do_dispatch(&ds_), 0);
    EXPECT_EQ(given_to(p), (std::vector<RANGE>{{0, 100}}));
}

TEST_F(DispatcherTest, NeededUnitsAreSharedAmongIdlePipes)
{
    // 10 needed units and 4 pipes: shares of 10 / 4 = 2 units.
    dm_.file_size = 10 * UNIT;
    dm_.uncomplete = {{0, 10}};
    std::vector<FakePipe *> p;
    for (int i = 0; i < 4; ++i)
        p.push_back(server());
    ASSERT_EQ(ds_do_dispatch(&ds_), 0);
    // Pipe i starts at unit 2 * i, giving (0, 2), (2, 2), (4, 2) and (6, 2). Units 8 and 9, the
    // remainder of 10 / 4, are not handed out in this pass.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(given_to(p[i]), (std::vector<RANGE>{{uint32_t(2 * i), 2}})) << i;
    // Every start is marked as given out.
    EXPECT_EQ(ranges_of(&ds_.given_out_ranges), (std::vector<RANGE>{{0, 1}, {2, 1}, {4, 1}, {6, 1}}));
}

TEST_F(DispatcherTest, BusyPipeIsExtendedAndIdlePipeTakesTheRest)
{
    dm_.file_size = 40 * UNIT;
    dm_.uncomplete = {{0, 40}};
    FakePipe *busy = server();
    // Units 0 to 3 are already held, so the extension by 20 covers 4 to 23. That leaves 24 to 39,
    // only 16 units, for the idle pipe although its share is 20.
    busy->downloading(RANGE{0, 4}, 0);
    FakePipe *idle = server();
    ASSERT_EQ(ds_do_dispatch(&ds_), 0);
    // Share = 40 / 2 = 20: the busy pipe goes on from its end, the idle pipe
    // takes what nobody holds.
    EXPECT_EQ(given_to(busy), (std::vector<RANGE>{{4, 20}}));
    EXPECT_EQ(given_to(idle), (std::vector<RANGE>{{24, 16}}));
}

TEST_F(DispatcherTest, ExtensionOfALongBusyRangeIsNotHandedOutAgain)
{
    // Share = 300 / 3 = 100; the busy pipe already holds 100 units and is
    // extended by the next 100: the idle pipes take what follows.
    dm_.file_size = 300 * UNIT;
    dm_.uncomplete = {{0, 300}};
    FakePipe *busy = server();
    busy->downloading(RANGE{0, 100}, 0);
    FakePipe *a = server();
    server();  // left idle: it only duplicates work, once every unit is out
    ASSERT_EQ(ds_do_dispatch(&ds_), 0);
    // The extension starts where the held range ends, 0 + 100, and is one share long. The next
    // free unit is therefore 200, not 100, which is what the idle pipe's expectation checks.
    EXPECT_EQ(given_to(busy), (std::vector<RANGE>{{100, 100}}));
    EXPECT_EQ(given_to(a), (std::vector<RANGE>{{200, 100}}));
}

TEST_F(DispatcherTest, RefusingPipeIsPassedOver)
{
    dm_.file_size = 4 * UNIT;
    dm_.uncomplete = {{0, 4}};
    FakePipe *a = server();
    FakePipe *b = server();
    // With 4 units and 2 pipes the share is 2. The refused range (0, 2) has to be offered to the
    // next pipe instead of being lost for this pass.
    g_refusing.push_back(&a->pipe);
    ASSERT_EQ(ds_do_dispatch(&ds_), 0);
    // Only the first gift is checked, since b may receive more in the same pass once a has
    // refused.
    EXPECT_EQ(given_to(b).front(), (RANGE{0, 2}));
}

TEST_F(DispatcherTest, IdlePipesLeftOverDuplicateWork)
{
    // One unit needed, held by nobody: the first pipe takes it, the second
    // duplicates it.
    dm_.file_size = 1 * UNIT;
    dm_.uncomplete = {{0, 1}};
    FakePipe *a = server();
    FakePipe *b = server();
    ASSERT_EQ(ds_do_dispatch(&ds_), 0);
    EXPECT_EQ(given_to(a), (std::vector<RANGE>{{0, 1}}));
    EXPECT_EQ(given_to(b), (std::vector<RANGE>{{0, 1}}));
}

TEST_F(DispatcherTest, NothingNeededGivesNothing)
{
    dm_.file_size = 4 * UNIT;
    // The pipe is idle and may fetch the whole file, but dm_.uncomplete is empty. A known size
    // alone must not lead to any work.
    server();
    ASSERT_EQ(ds_do_dispatch(&ds_), 0);
    EXPECT_TRUE(g_given.empty());
}

// With no busy pipe, idle origin pipes with range support start at the
// needed ranges (they were given nothing, and an origin-only download whose
// pipes had all gone idle stopped for good).
TEST_F(DispatcherTest, OriginPassGivesIdleOriginPipesTheNeededRanges)
{
    dm_.file_size = 40 * UNIT;
    dm_.uncomplete = {{0, 3}, {10, 20}};
    dm_.only_origin = 1;
    FakePipe *a = server();
    FakePipe *b = server();
    dm_.origin = &a->resource;
    // Origin pipes are recognised by the address of their resource, so pointing b at a's resource
    // is enough to make it one.
    b->pipe.resource = &a->resource;  // two pipes on the origin
    ASSERT_EQ(ds_do_dispatch(&ds_), 0);
    // Share = 23 / 2 = 11.
    EXPECT_EQ(given_to(a), (std::vector<RANGE>{{0, 3}}));
    // Needed are 3 + 20 = 23 units. The first range is shorter than the share of 11, and a's gift
    // is not filled up from the second range; b starts at 10 and takes a full share, leaving units
    // 21 to 29.
    EXPECT_EQ(given_to(b), (std::vector<RANGE>{{10, 11}}));
}

TEST_F(DispatcherTest, OriginPassUsesOnlyOriginPipes)
{
    dm_.file_size = 8 * UNIT;
    dm_.uncomplete = {{0, 8}};
    dm_.only_origin = 1;
    FakePipe *origin = server(0, 1);
    // Differs from the first pipe only in its resource, so the empty result comes from the origin
    // rule and not from its flags.
    FakePipe *other = server(0, 1);
    dm_.origin = &origin->resource;
    ASSERT_EQ(ds_do_dispatch(&ds_), 0);
    EXPECT_EQ(given_to(origin), (std::vector<RANGE>{{0, 8}}));
    EXPECT_TRUE(given_to(other).empty());
}

// ---- Corrections ----

struct ErrorBlockList {
    LIST list;
    ERROR_BLOCK block{};
    // The list holds the address of the embedded block, so the object must stay where it was
    // built. A null blamed resource leaves the block's resource list empty, meaning nobody is
    // blamed.
    ErrorBlockList(RANGE r, uint32_t state, RESOURCE *blamed)
    {
        list_init(&list);
        list_init(&block.resources);
        block.range = r;
        block.state = state;
        if (blamed != nullptr)
            list_push(&block.resources, blamed);
        list_push(&list, &block);
    }
    ~ErrorBlockList()
    {
        // Frees the list nodes only; the block is a member and the blamed resource belongs to its
        // pipe.
        list_clear(&block.resources);
        list_clear(&list);
    }
};

TEST_F(DispatcherTest, ErrorBlockGoesToAPipeNotBlamedForIt)
{
    dm_.file_size = 20 * UNIT;
    dm_.uncomplete = {{0, 20}};
    // The blamed pipe is first in the working list on purpose: choosing simply by list order would
    // send the block back to it.
    FakePipe *blamed = server();
    FakePipe *good = server();
    ErrorBlockList errors(RANGE{0, 4}, ERROR_BLOCK_SHARED, &blamed->resource);
    dm_.error_blocks = &errors.list;
    ASSERT_EQ(ds_do_dispatch(&ds_), 0);
    EXPECT_EQ(good->pipe.correct_range, (RANGE{0, 4}));
    ASSERT_FALSE(given_to(good).empty());
    EXPECT_EQ(given_to(good).front(), (RANGE{0, 4}));
    // The block is being corrected: the other pipe is not sent there.
    for (const RANGE &r : given_to(blamed))
        EXPECT_GE(r.index, 4u);
    // The count stays at 0 because a pipe for the correction was found; the next test covers the
    // case where none is.
    EXPECT_EQ(errors.block.error_count, 0u);
}

TEST_F(DispatcherTest, UncorrectableBlockIsReportedAndStaysNeeded)
{
    dm_.file_size = 20 * UNIT;
    dm_.uncomplete = {{0, 20}};
    FakePipe *only = server();
    // The one pipe there is also the one blamed, so no pipe remains that could correct the block.
    ErrorBlockList errors(RANGE{0, 4}, ERROR_BLOCK_SHARED, &only->resource);
    dm_.error_blocks = &errors.list;
    ASSERT_EQ(ds_do_dispatch(&ds_), 0);
    EXPECT_GT(errors.block.error_count, 0u);  // marked as not correctable
    EXPECT_EQ(only->pipe.correct_range.num, 0u);
    // The units stay needed and are handed out as normal work.
    ASSERT_FALSE(given_to(only).empty());
    // Work starts at unit 0, inside the block: failing to correct it must not take its units out
    // of the needed ranges, or the download could never finish.
    EXPECT_EQ(given_to(only).front().index, 0u);
}

TEST_F(DispatcherTest, OriginOnlyBlockWaitsForTheOriginPipe)
{
    dm_.file_size = 20 * UNIT;
    dm_.uncomplete = {{0, 20}};
    // Stands before the origin pipe in the list and is not blamed for anything, so only the state
    // of the block keeps it from getting the correction.
    FakePipe *other = server();
    FakePipe *origin = server();
    dm_.origin = &origin->resource;
    ErrorBlockList errors(RANGE{8, 4}, ERROR_BLOCK_SUSPECT_ORIGIN, nullptr);
    dm_.error_blocks = &errors.list;
    ASSERT_EQ(ds_do_dispatch(&ds_), 0);
    EXPECT_EQ(origin->pipe.correct_range, (RANGE{8, 4}));
    EXPECT_EQ(other->pipe.correct_range.num, 0u);
}

// ---- Pipe dispatch ----

struct StreamingCase {
    // Start of the 50 needed units. The pipe in the test holds units 90 to 99, so 100 would follow
    // it directly.
    uint32_t next_needed;
    bool extended;
};

class StreamingExtensionTest : public DispatcherTest, public ::testing::WithParamInterface<StreamingCase> {};

// The held range ends at 100. A needed range at 100 extends it by (100, 50). One at 101 gives
// (100, 51): the gap of one unit is fetched along, and the end stays at 151. At 102 the gap is two
// units and the pipe is not extended from 100.
TEST_P(StreamingExtensionTest, ExtendsOnlyWhenTheNextNeededRangeFollows)
{
    const StreamingCase c = GetParam();
    dm_.file_size = 200 * UNIT;
    dm_.uncomplete = {{c.next_needed, 50}};
    // Not repositionable, so the pipe can still be given work while it holds a range. A
    // repositionable one would get nothing in that state, as
    // RepositionablePipeWithARangeGetsNothing shows.
    FakePipe *p = server(1, 0);
    p->downloading(RANGE{90, 10}, 0);
    // Otherwise the step that hands out the first needed range would answer before the extension
    // is tried.
    ds_.first_unit = c.next_needed;  // the first unit is already out
    ASSERT_EQ(ds_dispatch_at_pipe(&ds_, &p->pipe), 0);
    ASSERT_FALSE(given_to(p).empty());
    if (c.extended)
        EXPECT_EQ(given_to(p).front(), (RANGE{100, c.next_needed + 50 - 100}));
    else
        EXPECT_NE(given_to(p).front().index, 100u);
}

INSTANTIATE_TEST_SUITE_P(Dispatcher, StreamingExtensionTest,
                         ::testing::Values(StreamingCase{100, true}, StreamingCase{101, true},
                                           StreamingCase{102, false}));

TEST_F(DispatcherTest, RepositionablePipeWithARangeGetsNothing)
{
    dm_.file_size = 100 * UNIT;
    dm_.uncomplete = {{0, 100}};
    // Supports ranges and is repositionable, so a dispatch at the pipe leaves it alone until its
    // current range is done.
    FakePipe *p = server();
    p->downloading(RANGE{10, 10}, 0);
    ASSERT_EQ(ds_dispatch_at_pipe(&ds_, &p->pipe), 0);
    EXPECT_TRUE(g_given.empty());
}

TEST_F(DispatcherTest, PipeDispatchTakesTheFirstNeededRangeFirst)
{
    dm_.file_size = 100 * UNIT;
    dm_.uncomplete = {{10, 20}, {50, 30}};
    FakePipe *p = server();
    ASSERT_EQ(ds_dispatch_at_pipe(&ds_, &p->pipe), 0);
    // The range at 10 is chosen although the one at 50 is longer: the beginning of the needed data
    // goes first, and it is given whole.
    EXPECT_EQ(given_to(p), (std::vector<RANGE>{{10, 20}}));
    // The start is remembered so that the next pipe dispatch does not hand out the same first
    // range again.
    EXPECT_EQ(ds_.first_unit, 10u);
}

TEST_F(DispatcherTest, PipeDispatchTakesSecondHalfOfLargestFreeRange)
{
    dm_.file_size = 100 * UNIT;
    dm_.uncomplete = {{10, 20}, {50, 30}};
    // Puts the dispatcher in the state after the first range was given out: its start is
    // remembered here and marked in the list below.
    ds_.first_unit = 10;
    RANGE mark{10, 1};
    range_list_add_range(&ds_.given_out_ranges, &mark, nullptr, nullptr);
    FakePipe *p = server();
    ASSERT_EQ(ds_dispatch_at_pipe(&ds_, &p->pipe), 0);
    // The largest free range is (50, 30). Half of it is 15 units, and the second half starts at 50
    // + 15 = 65, leaving the first half to whoever reaches it from the front.
    EXPECT_EQ(given_to(p), (std::vector<RANGE>{{65, 15}}));
    // The new start has to be marked too, or a later dispatch could pick the same half again.
    EXPECT_TRUE(range_list_is_relevant(&ds_.given_out_ranges, &given_to(p)[0]) == 1);
}

TEST_F(DispatcherTest, PipeDispatchDuplicatesAnUncrowdedUnitUnmarked)
{
    dm_.file_size = 100 * UNIT;
    dm_.uncomplete = {{0, 10}};
    ds_.first_unit = 0;
    RANGE all{0, 10};
    RANGE crowded{0, 5};
    // Every needed unit counts as given out, so no free range is left and only duplicate work
    // remains. With units 0 to 4 crowded, the choice is between 5 and 9.
    range_list_add_range(&ds_.given_out_ranges, &all, nullptr, nullptr);
    range_list_add_range(&ds_.crowded_starts, &crowded, nullptr, nullptr);
    FakePipe *p = server();
    // The expectation fixes bounds and not one unit, so the dispatch is repeated to cover more
    // than a single choice.
    for (int i = 0; i < 20; ++i) {
        g_given.clear();
        // Makes the pipe idle again. With the range of the last round still set, a repositionable
        // pipe would be given nothing.
        dp_clear_download_range(&p->pipe);
        ASSERT_EQ(ds_dispatch_at_pipe(&ds_, &p->pipe), 0);
        ASSERT_EQ(g_given.size(), 1u);
        EXPECT_EQ(g_given[0].range.num, 1u);
        EXPECT_GE(g_given[0].range.index, 5u);
        EXPECT_LT(g_given[0].range.index, 10u);
    }
    EXPECT_EQ(ranges_of(&ds_.given_out_ranges), (std::vector<RANGE>{{0, 10}}));
}

TEST_F(DispatcherTest, PipeDispatchIgnoresBadPipes)
{
    dm_.file_size = 100 * UNIT;
    dm_.uncomplete = {{0, 100}};
    FakePipe *failed = server();
    failed->pipe.state = PIPE_FAILURE;
    FakePipe *norange = server(0, 1);
    // A missing pipe, a failed pipe and one without range support are passed over with 0, not with
    // an error. Only a missing dispatcher is an invalid argument.
    EXPECT_EQ(ds_dispatch_at_pipe(&ds_, nullptr), 0);
    EXPECT_EQ(ds_dispatch_at_pipe(&ds_, &failed->pipe), 0);
    EXPECT_EQ(ds_dispatch_at_pipe(&ds_, &norange->pipe), 0);
    EXPECT_EQ(ds_dispatch_at_pipe(nullptr, &norange->pipe), DS_ERR_INVALID_ARG);
    EXPECT_TRUE(g_given.empty());
}

TEST_F(DispatcherTest, ClearedDispatcherRefusesWorkWithoutCrashing)
{
    FakePipe *p = server();
    // After this the dispatcher has no data manager functions to call, so each entry point has to
    // turn the call down before it touches them.
    ASSERT_EQ(ds_unit_dispatcher(&ds_), 0);
    EXPECT_EQ(ds_do_dispatch(&ds_), DS_ERR_INVALID_ARG);
    EXPECT_EQ(ds_dispatch_at_pipe(&ds_, &p->pipe), DS_ERR_INVALID_ARG);
    EXPECT_EQ(ds_dispatch_at_pipe_normal(&ds_, &p->pipe), DS_ERR_INVALID_ARG);
    EXPECT_EQ(ds_dispatch_at_muti_res_vod(&ds_), DS_ERR_INVALID_ARG);
    EXPECT_EQ(ds_init_dispatcher(static_cast<DISPATCHER *>(nullptr), nullptr, nullptr), DS_ERR_INVALID_ARG);
    EXPECT_TRUE(g_given.empty());
}

// ---- VOD ----

TEST_F(DispatcherTest, VodSpeedCapLimitsWhatAPipeIsGiven)
{
    dm_.file_size = 400 * UNIT;
    dm_.uncomplete = {{0, 400}};
    dm_.vod = 1;
    FakePipe *p = server(1, 1, 20480);
    // 10 s × 20480 B/s / 8192 B = 25 units.
    EXPECT_EQ(ds_get_vod_speed_cap(&p->pipe), 25u);
    ASSERT_EQ(ds_do_dispatch(&ds_), 0);
    ASSERT_FALSE(given_to(p).empty());
    // Without the cap a lone pipe's share would be all 400 units; the limit applies to every
    // single gift, not to their sum.
    for (const RANGE &r : given_to(p))
        EXPECT_LE(r.num, 25u);
    EXPECT_EQ(given_to(p).front().index, 0u);
}

TEST_F(DispatcherTest, VodPipeDispatchGivesAFastPipeHalfThePriorityRange)
{
    dm_.file_size = 400 * UNIT;
    dm_.vod = 1;
    dm_.priority = {{40, 8}};
    dm_.uncomplete = {{0, 400}};
    FakePipe *p = server(1, 1, 100000);
    ASSERT_EQ(ds_dispatch_at_pipe(&ds_, &p->pipe), 0);
    // Half of the 8 priority units, from their start. At this speed the cap would be about 122
    // units, so it is the halving that decides the size.
    EXPECT_EQ(given_to(p), (std::vector<RANGE>{{40, 4}}));
    // As with the given-out ranges, one unit marks the start of the gift.
    EXPECT_EQ(ranges_of(&ds_.vod_starts), (std::vector<RANGE>{{40, 1}}));
}

TEST_F(DispatcherTest, VodPipeDispatchRaisesASlowOriginPipe)
{
    dm_.file_size = 400 * UNIT;
    dm_.vod = 1;
    dm_.uncomplete = {{0, 400}};
    // At 1000 B/s the cap would be 10 * 1000 / 8192 = 1 unit. The resource level set below is what
    // makes the pipe eligible for the raised speed.
    FakePipe *p = server(1, 1, 1000);
    set_resource_level(&p->resource, DS_ORIGIN_CDN_LEVEL);
    ASSERT_EQ(ds_dispatch_at_pipe(&ds_, &p->pipe), 0);
    EXPECT_EQ(p->pipe.speed, DS_VOD_RAISED_SPEED);
    // 10 s × 4096 / 8192 = 5 units from the first needed unit.
    EXPECT_EQ(given_to(p), (std::vector<RANGE>{{0, 5}}));
    EXPECT_EQ(ds_.first_unit, 0u);
}

// ---- Shared steps ----

TEST_F(DispatcherTest, GetDataPipeTakesListsInOrderFirstFourthSecondThird)
{
    FakePipe a(HTTP_PIPE, 1, 1, 0), b(HTTP_PIPE, 1, 1, 0), c(HTTP_PIPE, 1, 1, 0), d(HTTP_PIPE, 1, 1, 0);
    LIST l1, l2, l3, l4;
    for (LIST *l : {&l1, &l2, &l3, &l4})
        list_init(l);
    list_push(&l1, &a.pipe);
    list_push(&l2, &b.pipe);
    list_push(&l3, &c.pipe);
    list_push(&l4, &d.pipe);
    EXPECT_EQ(ds_get_data_pipe(&l1, &l2, &l3, &l4), &a.pipe);
    // Each call takes the pipe it returns off its list. The first list is empty after the call
    // above, so the fourth is next, before the second and third.
    EXPECT_EQ(ds_get_data_pipe(&l1, &l2, &l3, &l4), &d.pipe);
    // A null list is skipped like an empty one.
    EXPECT_EQ(ds_get_data_pipe(&l1, &l2, nullptr, &l4), &b.pipe);
    EXPECT_EQ(ds_get_data_pipe(&l1, &l2, &l3, nullptr), &c.pipe);
    // All four lists have been used up by the calls above, which gives null.
    EXPECT_EQ(ds_get_data_pipe(&l1, &l2, &l3, &l4), nullptr);
}

TEST_F(DispatcherTest, AdjustPipeListMovesZeroSpeedPipesBack)
{
    FakePipe a(HTTP_PIPE, 1, 1, 0), b(HTTP_PIPE, 1, 1, 5), c(HTTP_PIPE, 1, 1, 0), d(HTTP_PIPE, 1, 1, 0);
    LIST l;
    list_init(&l);
    for (FakePipe *p : {&a, &b, &c, &d})
        list_push(&l, &p->pipe);
    ASSERT_EQ(ds_adjust_pipe_list(&l), 0);
    std::vector<DATA_PIPE *> order;
    // The list is a ring through its sentinel, so the walk ends when it comes back there and not
    // at a null pointer.
    for (LIST_NODE *n = l.sentinel.next; n != &l.sentinel; n = n->next)
        order.push_back(static_cast<DATA_PIPE *>(n->data));
    // The last pipe is not examined; a and c go behind it in their order.
    EXPECT_EQ(order, (std::vector<DATA_PIPE *>{&b.pipe, &d.pipe, &a.pipe, &c.pipe}));
    list_clear(&l);
}

TEST_F(DispatcherTest, AssignedRangeRespectsCanDownloadRanges)
{
    FakePipe p(HTTP_PIPE, 1, 1, 0);
    p.can_download(RANGE{0, 10});
    RANGE inside{2, 3}, outside{8, 5}, empty{4, 0};
    EXPECT_EQ(ds_assigned_range_to_pipe(&p.pipe, &inside), 1);
    // Units 8 to 12 leave the allowed 0 to 9 only in part, yet the range is refused as a whole
    // rather than cut to fit.
    EXPECT_EQ(ds_assigned_range_to_pipe(&p.pipe, &outside), 0);
    // An empty range and a missing pipe also answer 1, so the result does not prove that a pipe
    // was given something.
    EXPECT_EQ(ds_assigned_range_to_pipe(&p.pipe, &empty), 1);
    EXPECT_EQ(ds_assigned_range_to_pipe(nullptr, &inside), 1);
    // The dispatch request becomes the cancel flag of the next assignment.
    p.pipe.dispatch_request = 1;
    ASSERT_EQ(ds_assigned_range_to_pipe(&p.pipe, &inside), 1);
    EXPECT_EQ(g_given.back().cancel, 1u);
    // The request is used up by the assignment; left set, it would make every later range cancel
    // the one before it.
    EXPECT_EQ(p.pipe.dispatch_request, 0u);
}

TEST_F(DispatcherTest, SettingsBelowOneFallBackToDefaults)
{
    settings_set_int_item("dispatcher.dispatcher_time_interval_s", 0);
    settings_set_int_item("dispatcher.min_dispatch_block_num", 3);
    // SetUp has already read the settings, so the module is initialised again to pick up the
    // changed values.
    ASSERT_EQ(init_dispatcher_module(), 0);
    EXPECT_EQ(ds_get_settings()->dispatcher_time_interval_s, 2u);
    EXPECT_EQ(ds_get_settings()->min_dispatch_block_num, 3u);
}

// ---- Timers on the frame ----

class DispatcherTimerTest : public DispatcherTest {
protected:
    // The virtual clock is in place before the frame starts, so no timer ever sees real time. The
    // file size is set but no pipes are added: a pass has nothing to hand out and only shows in
    // create_calls.
    void SetUp() override
    {
        frame_test::set_clock(500000);
        set_asyn_frame_clock(frame_test::virtual_clock);
        DispatcherTest::SetUp();
        ASSERT_EQ(start_asyn_frame(nullptr, nullptr, nullptr, nullptr), 0);
        dm_.file_size = 4 * UNIT;
    }
    void TearDown() override
    {
        // The timers are stopped on the frame's own thread and the frame is stopped next, so no
        // pass can run while the base class clears the lists and the dispatcher.
        frame_test::on_frame([&] { ds_stop_dispatcher(&ds_); });
        stop_asyn_frame();
        set_asyn_frame_clock(nullptr);
        DispatcherTest::TearDown();
    }
    // The counter is changed by passes on the frame's thread. Reading it there as well avoids a
    // race, and on_frame returns only after n has been written.
    int calls()
    {
        int n = 0;
        frame_test::on_frame([&] { n = cm_.create_calls; });
        return n;
    }
    // Waits (at most 2 s of real time) until the passes reach n.
    bool wait_calls(int n)
    {
        // The deadline uses the real clock because the virtual one moves only when a test advances
        // it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (calls() < n) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
};

TEST_F(DispatcherTimerTest, PeriodicPassEveryIntervalUntilStopped)
{
    frame_test::on_frame([&] { EXPECT_EQ(ds_start_dispatcher(&ds_), 0); });
    EXPECT_EQ(calls(), 1);  // one pass at once
    // The interval is 2000 ms, so 1990 is just short of it. The real sleep gives the frame time to
    // run a pass that came too early.
    frame_test::advance_clock(1990);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(calls(), 1);
    // Brings the virtual time to 2010 ms after the start, past the first interval.
    frame_test::advance_clock(20);
    EXPECT_TRUE(wait_calls(2));
    frame_test::advance_clock(2000);
    EXPECT_TRUE(wait_calls(3));
    frame_test::on_frame([&] { ds_stop_dispatcher(&ds_); });
    // Two full intervals go by, enough for further passes if the timer were still alive.
    frame_test::advance_clock(4000);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(calls(), 3);
    EXPECT_EQ(ds_.timer_id, 0);
}

TEST_F(DispatcherTimerTest, ImmediatePassRunsOnceWhileOnePending)
{
    frame_test::on_frame([&] {
        EXPECT_EQ(ds_start_dispatcher_immediate(&ds_), 0);
        // Both requests are made inside one call on the frame's thread, so no pass can run between
        // them and the second finds the first still pending.
        EXPECT_EQ(ds_start_dispatcher_immediate(&ds_), 0);
    });
    EXPECT_TRUE(wait_calls(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(calls(), 1);
    // Starts at -1 so that the check for 0 can only pass on a value really read from the
    // dispatcher.
    int32_t pending = -1;
    frame_test::on_frame([&] { pending = ds_.immediate_timer_id; });
    EXPECT_EQ(pending, 0);
    // Once it ran, a new request runs again.
    frame_test::on_frame([&] { ds_start_dispatcher_immediate(&ds_); });
    EXPECT_TRUE(wait_calls(2));
}

// ---- Property: one normal pass hands each needed unit to one pipe ----

uint32_t g_step = 0;
void observe_step(uint32_t step) { g_step = step; }

// What one gift was, and in which step of the pass.
struct StepGift {
    DATA_PIPE *pipe;
    RANGE range;
    uint32_t step;
};
std::vector<StepGift> g_step_gifts;
int32_t step_change_range(DATA_PIPE *pipe, const RANGE *range, uint32_t cancel)
{
    // Records the gift with its step, then lets the plain fake update the pipe, so that later
    // steps of the same pass see it as busy.
    g_step_gifts.push_back({pipe, *range, g_step});
    return fake_change_range(pipe, range, cancel);
}

// The units of a list as a set of flags over [0, units).
std::vector<bool> unit_flags(const std::vector<RANGE> &ranges, uint32_t units)
{
    std::vector<bool> f(units, false);
    // The end is computed in 64 bits, since index + num can pass the 32-bit limit with an
    // open-ended range. Units past the file are left out.
    for (const RANGE &r : ranges)
        for (uint64_t u = r.index; u < uint64_t(r.index) + r.num && u < units; ++u)
            f[u] = true;
    return f;
}

// The reverse of unit_flags: the flags 0 1 1 0 1 become (1, 2) and (4, 1). Touching ranges come
// out as one.
std::vector<RANGE> runs_of(const std::vector<bool> &f)
{
    std::vector<RANGE> out;
    for (uint32_t u = 0; u < f.size();) {
        if (!f[u]) {
            ++u;
            continue;
        }
        uint32_t start = u;
        while (u < f.size() && f[u])
            ++u;
        out.push_back({start, u - start});
    }
    return out;
}

class DispatchPropertyTest : public DispatcherTest {
protected:
    void SetUp() override
    {
        DispatcherTest::SetUp();
        // Has to follow the base SetUp, which writes fake_change_range into the same entry.
        g_table.change_range = step_change_range;
        ds_set_step_observer(observe_step);
        g_step_gifts.clear();
        g_step = 0;
    }
    void TearDown() override
    {
        // The observer and the table are global, so both are put back for the tests that follow.
        ds_set_step_observer(nullptr);
        g_table.change_range = fake_change_range;
        DispatcherTest::TearDown();
    }

    // A random state: a file of `units` units, each needed, received or
    // being written (only the needed ones reach the dispatcher); pipes of
    // every list with random flags, speeds, states and can-download ranges;
    // some busy on disjoint ranges.
    void build_case(std::mt19937 &rng, uint32_t units)
    {
        // Gives 0 to n - 1, and n must not be 0. The order of the draws is part of a seed's
        // meaning: an added or moved call turns every seed into a different case.
        auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
        dm_.file_size = uint64_t(units) * UNIT;
        std::vector<bool> needed(units, false);
        // Chosen once per case. Small values cut the file into many short runs, while 1000 is more
        // than any file here has and tends to give a few long ones.
        const uint32_t longest_run = std::vector<uint32_t>{4, 16, 64, 1000}[pick(4)];
        for (uint32_t u = 0; u < units;) {
            const uint32_t run = 1 + pick(longest_run);
            const bool is_needed = pick(3) != 0;  // else received or being written
            for (uint32_t k = 0; k < run && u < units; ++k, ++u)
                needed[u] = is_needed;
        }
        dm_.uncomplete = runs_of(needed);

        // Half the cases are a healthy task: every pipe downloading with
        // range support, servers on the whole file.
        const bool healthy = pick(2) == 0;
        // Units already taken by a busy pipe. Keeping the held ranges disjoint is what lets the
        // test demand one owner per unit after the pass.
        std::vector<bool> held(units, false);
        const uint32_t count = 1 + pick(10);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t where = pick(5);  // working/connecting server, working/connecting peer, CDN
            const bool server = where < 2;
            // A server is always an HTTP pipe; peers and CDN pipes can be of either type. For
            // servers the draw is skipped.
            const uint32_t type = server || pick(2) == 0 ? HTTP_PIPE : P2P_PIPE;
            const uint32_t range_support = healthy || pick(8) != 0 ? 1 : 0;
            const uint32_t repositionable = pick(5) != 0 ? 1 : 0;
            const uint32_t speed = pick(3) == 0 ? 0 : pick(200000);
            pipes_.push_back(std::make_unique<FakePipe>(type == P2P_PIPE ? P2P_PIPE : HTTP_PIPE, range_support,
                                                        repositionable, speed));
            FakePipe *p = pipes_.back().get();
            // Downloading appears four times in seven, so most pipes in a mixed case can work.
            const uint32_t states[] = {PIPE_DOWNLOADING, PIPE_DOWNLOADING, PIPE_DOWNLOADING, PIPE_DOWNLOADING,
                                       PIPE_CONNECTING,  PIPE_CHOKED,      PIPE_FAILURE};
            p->pipe.state = healthy ? PIPE_DOWNLOADING : states[pick(7)];
            // Can-download: the whole file, or a few random ranges.
            if (server && (healthy || pick(3) != 0)) {
                p->can_download(RANGE{0, units});
            } else {
                const uint32_t parts = 1 + pick(3);
                for (uint32_t k = 0; k < parts; ++k) {
                    const uint32_t start = pick(units);
                    // start is below units, so at least one unit remains and the range cannot run
                    // past the end of the file.
                    p->can_download(RANGE{start, 1 + pick(units - start)});
                }
            }
            // Busy on a range no other pipe holds.
            if (pick(2) == 0) {
                const uint32_t start = pick(units);
                // Held ranges are at most half the file, and never reach past its end.
                const uint32_t len = 1 + pick(std::min<uint32_t>(units / 2, units - start));
                bool free = true;
                for (uint32_t u = start; u < start + len; ++u)
                    free = free && !held[u];
                // On an overlap the pipe simply stays idle; no other range is tried.
                if (free) {
                    for (uint32_t u = start; u < start + len; ++u)
                        held[u] = true;
                    p->downloading(RANGE{start, len}, 0);
                }
            }
            RANGE dl{0, 0};
            dp_get_download_range(&p->pipe, &dl);
            initial_.push_back(dl);
            // The order must match the meaning of `where`: entries 0 and 1 are the server lists,
            // which is what `server` was derived from.
            LIST *lists[] = {&cm_.working_server, &cm_.connecting_server, &cm_.working_peer, &cm_.connecting_peer,
                             &cm_.cdn};
            list_push(lists[where], &p->pipe);
            kinds_.push_back(server);
        }
    }

    // Whether the pass counts the pipe as holding its download range: it is
    // downloading, takes part in the pass, and its range starts on a needed
    // unit within what it may fetch.
    bool holds(const FakePipe &p, bool server, const std::vector<bool> &needed) const
    {
        RANGE dl{0, 0};
        dp_get_download_range(const_cast<DATA_PIPE *>(&p.pipe), &dl);
        if (p.pipe.state != PIPE_DOWNLOADING || dl.num == 0 || dl.index >= needed.size() || !needed[dl.index])
            return false;
        // Peer and CDN pipes take part only with both range support and repositioning, whereas a
        // server pipe counts without them.
        if (!server && !(p.pipe.is_support_range == 1 && p.pipe.is_repositionable == 1))
            return false;
        // An empty can-download list means no limit, not that nothing may be fetched.
        return p.pipe.can_download_ranges.node_count == 0 ||
               range_list_is_include(&p.pipe.can_download_ranges, &dl) == 1;
    }

    // The case and the pass's gifts, for a failure message.
    std::string describe(const std::vector<bool> &needed) const
    {
        std::ostringstream os;
        os << "\nneeded:";
        for (const RANGE &r : runs_of(needed))
            os << " (" << r.index << "," << r.num << ")";
        for (size_t i = 0; i < pipes_.size(); ++i) {
            const DATA_PIPE &p = pipes_[i]->pipe;
            os << "\npipe " << i << (kinds_[i] ? " server" : " peer/cdn") << " type " << p.type << " state "
               << p.state << " range " << p.is_support_range << " repos " << p.is_repositionable << " speed "
               << p.speed << " held (" << initial_[i].index << "," << initial_[i].num << ") can:";
            for (const RANGE &r : ranges_of(&p.can_download_ranges))
                os << " (" << r.index << "," << r.num << ")";
        }
        for (const StepGift &g : g_step_gifts) {
            size_t i = 0;
            // Turns the pipe's address into its number in the case, so the gifts can be matched
            // with the pipe lines printed above.
            while (i < pipes_.size() && &pipes_[i]->pipe != g.pipe)
                ++i;
            os << "\ngift to pipe " << i << ": (" << g.range.index << "," << g.range.num << ") step " << g.step;
        }
        return os.str();
    }

    std::vector<bool> kinds_;     // per pipe: on a server list
    std::vector<RANGE> initial_;  // per pipe: its download range before the pass
};

TEST_F(DispatchPropertyTest, NormalPassHandsEachNeededUnitOnceWithinWhatThePipeMayFetch)
{
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        // The generator depends on nothing but the seed, so the number printed with a failure is
        // enough to build the same case again.
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        const uint32_t units = 8 + uint32_t(rng() % 300);
        build_case(rng, units);
        const std::vector<bool> needed = unit_flags(dm_.uncomplete, units);

        // Who holds what before the pass.
        std::vector<std::vector<DATA_PIPE *>> owners(units);
        for (size_t i = 0; i < pipes_.size(); ++i) {
            if (!holds(*pipes_[i], kinds_[i], needed))
                continue;
            RANGE dl{0, 0};
            dp_get_download_range(&pipes_[i]->pipe, &dl);
            // Only needed units get an owner. Received ones inside a held range do not matter,
            // since no gift outside the duplicate and whole-file steps may contain them.
            for (uint64_t u = dl.index; u < uint64_t(dl.index) + dl.num && u < units; ++u)
                if (needed[u])
                    owners[u].push_back(&pipes_[i]->pipe);
        }
        // Copies of the can-download lists (the pass does not change them).
        std::vector<std::vector<RANGE>> may(pipes_.size());
        for (size_t i = 0; i < pipes_.size(); ++i)
            may[i] = ranges_of(&pipes_[i]->pipe.can_download_ranges);

        // One pass over the case. Everything compared afterwards was taken before it, because the
        // gifts change the pipes' ranges.
        ASSERT_EQ(ds_do_dispatch(&ds_), 0);

        for (const StepGift &g : g_step_gifts) {
            size_t i = 0;
            while (i < pipes_.size() && &pipes_[i]->pipe != g.pipe)
                ++i;
            ASSERT_LT(i, pipes_.size());
            // Within what the pipe may fetch.
            if (!may[i].empty()) {
                const std::vector<bool> allowed = unit_flags(may[i], units);
                for (uint64_t u = g.range.index; u < uint64_t(g.range.index) + g.range.num; ++u)
                    ASSERT_TRUE(u < units && allowed[u])
                        << "unit " << u << " outside the can-download list, step " << g.step;
            }
            // These two steps break the rule on purpose: one repeats units that another pipe
            // holds, the other hands out the file as a whole, needed or not. They still had to
            // pass the can-download check above.
            if (g.step == DS_STEP_DUPLICATE || g.step == DS_STEP_WHOLE_FILE)
                continue;
            // Outside the duplicate work: needed units, each to one pipe.
            for (uint64_t u = g.range.index; u < uint64_t(g.range.index) + g.range.num; ++u) {
                ASSERT_TRUE(u < units && needed[u]) << "unit " << u << " is not needed, step " << g.step;
                std::vector<DATA_PIPE *> &o = owners[u];
                // A pipe that is given units it already holds is not a second owner, so it is
                // entered only once.
                if (std::find(o.begin(), o.end(), g.pipe) == o.end())
                    o.push_back(g.pipe);
                ASSERT_EQ(o.size(), 1u) << "unit " << u << " handed to a second pipe, step " << g.step
                                        << describe(needed);
            }
        }

        // Next case.
        for (LIST *l : {&cm_.working_server, &cm_.connecting_server, &cm_.working_peer, &cm_.connecting_peer,
                        &cm_.cdn})
            list_clear(l);
        // Follows the emptying of the lists, which held pointers to these pipes. kinds_ and
        // initial_ run parallel to pipes_ and have to be cleared with it, or the next case would
        // read the flags of the wrong pipe.
        pipes_.clear();
        kinds_.clear();
        initial_.clear();
        g_step_gifts.clear();
        g_given.clear();
        dm_.uncomplete.clear();
    }
}

}  // namespace

}  // namespace dispatcher_tests
