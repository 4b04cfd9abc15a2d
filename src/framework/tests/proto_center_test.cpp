// The protocol road: requests run on the caller, answers posted from worker
// threads reach the centre's method and every registered receiver on the
// main thread, in order.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "framework/CV/CVFramework.h"
#include "framework/CV/CVProtoCenter.h"
#include "platform/foundation/run_loop.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Checks how a protocol centre passes requests and answers between callers, its own methods and
// registered receivers. The test classes add their methods to their class under a selector name,
// and calls find them by that name. Requests run on the calling thread and return the centre's
// result; a posted answer waits for the main loop, runs the centre's method and hands that
// method's result to the receivers, while a direct call does the same before it returns. Receivers
// write to the fixture's seen list, so a test turns the main loop before it reads what a posted
// answer did.
struct MovieRecord {
    int count;
    const char *names[3];
};

class TestCentre : public CVProtoCenter {
    PLATFORM_DECLARE_CLASS(TestCentre)
public:
    std::vector<std::string> log;
    // Once a delivery has run off the main thread this stays false, because rspBytes combines each
    // check with the earlier ones.
    bool sawMainThread = true;

    Value reqEcho(const Value &v) { log.push_back("reqEcho"); return v; }
    void reqVoid(const Value &) { log.push_back("reqVoid"); }
    // Turns the copied bytes into a text for the screens.
    Value rspBytes(const Value &v) {
        sawMainThread = sawMainThread && RunLoop::isMainThread();
        log.push_back("rspBytes");
        // An answer posted with a null pointer or a length of zero or less arrives here as nil and
        // is turned into the text "nil", so receivers can show that it was delivered and not
        // dropped.
        if (v.isNil()) return Value("nil");
        return Value(std::string(v.bytesValue().begin(), v.bytesValue().end()));
    }
    // Reads the module's record through the address the answer carries.
    Value rspChannelMovieList(const Value &v) {
        // Only the address travels with the answer, so the record itself must still exist when the
        // main loop delivers it.
        auto *rec = static_cast<const MovieRecord *>(cv_recordAddressOf(v));
        Array names;
        // A null address yields an empty list. Otherwise count limits the loop, so with a count of
        // 2 the third slot, a nullptr, is never turned into a Value.
        for (int i = 0; rec && i < rec->count; ++i) names.push_back(Value(rec->names[i]));
        return Value(std::move(names));
    }
    void rspNothing(const Value &) { log.push_back("rspNothing"); }
    Value onBroadcast(const Value &v) { return Value("centre:" + v.stringValue()); }

    // The class object is shared by all tests in the process while SetUp runs for each of them, so
    // call_once keeps the names from being added again.
    static void registerMethods() {
        static std::once_flag once;
        std::call_once(once, [] {
            Class &c = staticClass();
            c.add("reqEcho:", &TestCentre::reqEcho);
            c.add("reqVoid:", &TestCentre::reqVoid);
            c.add("rspBytes:", &TestCentre::rspBytes);
            c.add("rspChannelMovieList:", &TestCentre::rspChannelMovieList);
            c.add("rspNothing:", &TestCentre::rspNothing);
            c.add("onBroadcast:", &TestCentre::onBroadcast);
        });
    }
};
PLATFORM_DEFINE_CLASS(TestCentre, CVProtoCenter)

// A screen-like receiver; the actions let a test change registrations
// while an answer is being delivered.
class Receiver : public Object {
    PLATFORM_DECLARE_CLASS(Receiver)
public:
    // The sink is not owned. It points at the fixture's seen list, which lives longer than the
    // receivers made inside a test.
    explicit Receiver(std::string n, std::vector<std::string> *sink) : name(std::move(n)), sink(sink) {}
    std::string name;
    std::vector<std::string> *sink;
    std::function<void()> onAnswer;
    void rspBytes(const Value &v) {
        sink->push_back(name + ":" + v.stringValue());
        // Runs after the entry is written, so a receiver that unregisters itself here has already
        // recorded the current answer.
        if (onAnswer) onAnswer();
    }
    void rspChannelMovieList(const Value &v) { sink->push_back(name + ":" + v.description()); }
    void rspNothing(const Value &v) { sink->push_back(name + ":" + v.description()); }

    static void registerMethods() {
        static std::once_flag once;
        std::call_once(once, [] {
            staticClass().add("rspBytes:", &Receiver::rspBytes);
            staticClass().add("rspChannelMovieList:", &Receiver::rspChannelMovieList);
            staticClass().add("rspNothing:", &Receiver::rspNothing);
        });
    }
};
PLATFORM_DEFINE_CLASS(Receiver, Object)

class Answerer : public Object {
    PLATFORM_DECLARE_CLASS(Answerer)
public:
    explicit Answerer(std::string v) : value(std::move(v)) {}
    std::string value;
    // Puts the received text behind its own, so the result shows both who answered and what it was
    // given.
    Value onBroadcast(const Value &r) { return Value(value + "<" + r.stringValue()); }
};
PLATFORM_DEFINE_CLASS(Answerer, Object)

class Silent : public Object {
    PLATFORM_DECLARE_CLASS(Silent)
public:
    int calls = 0;
    void onBroadcast(const Value &) { ++calls; }
};
PLATFORM_DEFINE_CLASS(Silent, Object)

class ProtoCenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestCentre::registerMethods();
        Receiver::registerMethods();
        static std::once_flag once;
        std::call_once(once, [] {
            // These two classes have no registerMethods of their own, so their single method is
            // added here, once for the process.
            Answerer::staticClass().add("onBroadcast:", &Answerer::onBroadcast);
            Silent::staticClass().add("onBroadcast:", &Silent::onBroadcast);
        });
        centre = std::make_shared<TestCentre>();
        CVFramework::getObj()->setProtoCenter(centre);
    }
    void TearDown() override {
        // Lets answers still in the queue run while the centre and the seen list exist; otherwise
        // they would wait in the main loop for a later test.
        RunLoop::main().runUntilIdle();
        CVFramework::getObj()->resetForTesting();
    }
    std::shared_ptr<Receiver> receiver(const std::string &name) {
        auto r = std::make_shared<Receiver>(name, &seen);
        return r;
    }
    // Turns the main loop until at least n entries are in seen, and gives up after 5 seconds. It
    // may stop before later answers have run, so showing that no further answer comes needs
    // runUntilIdle as well.
    bool drainUntil(size_t n) { return RunLoop::main().runUntil([&] { return seen.size() >= n; }, 5s); }

    std::shared_ptr<TestCentre> centre;
    std::vector<std::string> seen;
};

TEST_F(ProtoCenterTest, RequestsRunAtOnceOnTheCaller) {
    EXPECT_EQ(cv_protoCallReq(Selector("reqEcho:"), Value(3)), Value(3));
    EXPECT_EQ(cv_protoCallGet(Selector("reqEcho:"), Value("g")), Value("g"));
    // A void method, an unknown name and an empty selector all give nil, so the result alone does
    // not tell them apart. The log does: only the void method leaves an entry.
    EXPECT_TRUE(cv_protoCallReq(Selector("reqVoid:"), Value(1)).isNil());
    EXPECT_TRUE(cv_protoCallReq(Selector("reqMissing:"), Value(1)).isNil());
    EXPECT_TRUE(cv_protoCallReq(Selector(), Value(1)).isNil());
    EXPECT_EQ(centre->log, (std::vector<std::string>{"reqEcho", "reqEcho", "reqVoid"}));
    // A request from a worker thread runs on that worker, not queued.
    std::thread([] { EXPECT_EQ(cv_protoCallReq(Selector("reqEcho:"), Value(9)), Value(9)); }).join();
    EXPECT_EQ(centre->log.size(), 4u);
}

TEST_F(ProtoCenterTest, AnswerFromWorkerReachesCentreAndReceiversOnMainInOrder) {
    auto a = receiver("a"), b = receiver("b");
    EXPECT_TRUE(cv_protoRegHandlerOf(a, Selector("rspBytes:")));
    EXPECT_TRUE(cv_protoRegHandlerOf(b, Selector("rspBytes:")));
    std::thread worker([] {
        char buf[8] = "one";
        // The length decides what is copied, so the text needs no terminator: 3 bytes of the
        // 8-byte buffer arrive as "one".
        EXPECT_EQ(cv_protoCallRsp_C("rspBytes:", buf, 3), 1);
        std::memcpy(buf, "XXX", 3); // the caller may reuse its bytes at once
        EXPECT_EQ(cv_protoCallRsp_C("rspBytes:", "two", 3), 1);
        // Null data and lengths of 0 or -1 are not refused: each is accepted with 1 and posted as
        // a nil answer.
        EXPECT_EQ(cv_protoCallRsp_C("rspBytes:", nullptr, 5), 1);
        EXPECT_EQ(cv_protoCallRsp_C("rspBytes:", "x", 0), 1);
        EXPECT_EQ(cv_protoCallRsp_C("rspBytes:", "x", -1), 1);
    });
    worker.join();
    EXPECT_TRUE(seen.empty()); // nothing runs before the main loop turns
    // Five answers to two receivers make ten entries.
    ASSERT_TRUE(drainUntil(10));
    EXPECT_EQ(seen, (std::vector<std::string>{"a:one", "b:one", "a:two", "b:two", "a:nil", "b:nil", "a:nil", "b:nil",
                                              "a:nil", "b:nil"}));
    EXPECT_TRUE(centre->sawMainThread);
}

TEST_F(ProtoCenterTest, AnswersTheCentreLacksAreDroppedAtEntry) {
    EXPECT_EQ(cv_protoCallRsp_C(nullptr, "x", 1), 0);
    EXPECT_EQ(cv_protoCallRsp_C("rspUnknown:", "x", 1), 0);
    EXPECT_EQ(cv_protoCallRsp_C("rsp\xc3\xa9:", "x", 1), 0); // not ASCII
    EXPECT_FALSE(cv_protoCallRsp(Selector("rspUnknown:")));
    EXPECT_FALSE(cv_protoCallRsp(Selector()));
    EXPECT_TRUE(cv_protoCallRspDirectly(Selector("rspUnknown:")).isNil());
    // Turns the loop before looking at the log, since an answer posted by mistake would not have
    // reached the centre yet.
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(centre->log.empty());
    // Without a centre nothing is posted.
    CVFramework::getObj()->setProtoCenter(nullptr);
    EXPECT_EQ(cv_protoCallRsp_C("rspBytes:", "x", 1), 0);
}

TEST_F(ProtoCenterTest, RecordAddressFormCarriesAFullPointer) {
    auto a = receiver("a");
    cv_protoRegHandlerOf(a, Selector("rspChannelMovieList:"));
    // Static, so that the record is still there when the main loop reads it after the worker has
    // ended.
    static const MovieRecord record{2, {"m1", "m2", nullptr}};
    std::thread([] {
        const MovieRecord *p = &record;
        // The bytes handed over are those of the pointer, not of the record, hence the address of
        // p and the size of p.
        EXPECT_EQ(cv_protoCallRsp_C("rspChannelMovieList:", &p, sizeof p), 1);
        p = nullptr; // changing the local copy after the call has no effect
    }).join();
    ASSERT_TRUE(drainUntil(1));
    EXPECT_EQ(seen[0], "a:(\"m1\", \"m2\")");
    // Takes the record's address itself, without the pointer variable the other form needs, and
    // must give the receiver the same text.
    EXPECT_EQ(cv_protoCallRspRecord_C("rspChannelMovieList:", &record), 1);
    ASSERT_TRUE(drainUntil(2));
    EXPECT_EQ(seen[1], seen[0]);
    // Three bytes are too few to hold a pointer, so the result is null and not an address made
    // from part of one.
    EXPECT_EQ(cv_recordAddressOf(Value::bytes("abc", 3)), nullptr);
}

TEST_F(ProtoCenterTest, ObjectAnswerAndVoidCentreMethodGiveReceiversNil) {
    auto a = receiver("a");
    cv_protoRegHandlerOf(a, Selector("rspNothing:"));
    EXPECT_TRUE(cv_protoCallRsp(Selector("rspNothing:"), Value(5)));
    ASSERT_TRUE(drainUntil(1));
    // The 5 reaches the centre only. Receivers get what the centre's method returns, and a void
    // method returns nothing, which is described as "(null)".
    EXPECT_EQ(seen[0], "a:(null)");
}

TEST_F(ProtoCenterTest, RegistrationIsOncePerObjectAndListsDisappearWhenEmptied) {
    auto a = receiver("a"), b = receiver("b");
    const Selector sel("rspBytes:");
    EXPECT_TRUE(cv_protoRegHandlerOf(a, sel));
    // Registering the same object again also returns true but adds no second entry, as the count
    // of 1 below shows; a double entry would deliver each answer twice.
    EXPECT_TRUE(cv_protoRegHandlerOf(a, sel));
    EXPECT_FALSE(cv_protoRegHandlerOf(a, Selector()));
    EXPECT_EQ(centre->receiverCount("rspBytes:"), 1u);
    cv_protoUnregHandlerOf(b.get(), sel); // not registered: no change
    cv_protoUnregHandlerOf(a.get(), Selector("rspOther:"));
    EXPECT_EQ(centre->receiverCount("rspBytes:"), 1u);
    cv_protoUnregHandlerOf(a.get(), sel);
    // Taking out the last receiver removes the list itself. This matters for direct calls, where
    // having no list means the centre's own result is returned.
    EXPECT_FALSE(centre->hasReceiverList("rspBytes:"));
}

TEST_F(ProtoCenterTest, ReceiversChangingRegistrationsDuringADelivery) {
    const Selector sel("rspBytes:");
    auto self = receiver("self"), adder = receiver("adder"), victim = receiver("victim"), late = receiver("late");
    self->onAnswer = [&] { cv_protoUnregHandlerOf(self.get(), sel); };
    adder->onAnswer = [&] {
        cv_protoRegHandlerOf(late, sel);
        cv_protoUnregHandlerOf(victim.get(), sel);
        adder->onAnswer = nullptr;
    };
    for (auto &r : {self, adder, victim}) cv_protoRegHandlerOf(r, sel);
    cv_protoCallRsp_C("rspBytes:", "1", 1);
    cv_protoCallRsp_C("rspBytes:", "2", 1);
    // The first answer makes three entries. By the second, self and victim have left and late has
    // joined, so adder and late make two more: five in all.
    ASSERT_TRUE(drainUntil(5));
    // The removed receiver still gets the answer being delivered; the added
    // one gets only the later answer; the one that left gets no more.
    EXPECT_EQ(seen, (std::vector<std::string>{"self:1", "adder:1", "victim:1", "adder:2", "late:2"}));
}

TEST_F(ProtoCenterTest, ReceiverThatWentAwayWithoutUnregisteringIsSkipped) {
    auto a = receiver("a");
    auto gone = receiver("gone");
    cv_protoRegHandlerOf(gone, Selector("rspBytes:"));
    cv_protoRegHandlerOf(a, Selector("rspBytes:"));
    // Registration does not keep a receiver alive, so this destroys the object and leaves a dead
    // entry ahead of a in the list.
    gone.reset();
    cv_protoCallRsp_C("rspBytes:", "x", 1);
    ASSERT_TRUE(drainUntil(1));
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::string>{"a:x"}));
    // A new object registering later is not mistaken for the dead one.
    auto fresh = receiver("fresh");
    EXPECT_TRUE(cv_protoRegHandlerOf(fresh, Selector("rspBytes:")));
    // a and fresh make two; the dead receiver is no longer counted.
    EXPECT_EQ(centre->receiverCount("rspBytes:"), 2u);
}

TEST_F(ProtoCenterTest, DirectDispatchResults) {
    const Selector sel("onBroadcast:");
    // No list: the centre's own result.
    EXPECT_EQ(cv_protoCallRspDirectly(sel, Value("s")), Value("centre:s"));
    auto silent = std::make_shared<Silent>();
    cv_protoRegHandlerOf(silent, sel);
    // As soon as a receiver with this method is listed, its result takes the place of the
    // centre's. Silent returns nothing, so the caller gets nil although the centre returned a
    // text.
    EXPECT_TRUE(cv_protoCallRspDirectly(sel, Value("s")).isNil());
    auto first = std::make_shared<Answerer>("first"), last = std::make_shared<Answerer>("last");
    cv_protoRegHandlerOf(first, sel);
    cv_protoRegHandlerOf(last, sel);
    // The receiver is held only by this temporary pointer, so it is destroyed at the end of the
    // statement and its entry expires.
    cv_protoRegHandlerOf(receiver("ignored"), sel); // does not implement it
    // Every receiver is given the centre's result "centre:s", not the previous receiver's. The
    // result of the last one that implements the method is returned, here "last".
    EXPECT_EQ(cv_protoCallRspDirectly(sel, Value("s")), Value("last<centre:s"));
    // One call from each of the two direct dispatches made since it was registered: an earlier
    // receiver still runs when a later one supplies the result.
    EXPECT_EQ(silent->calls, 2);
    // A list emptied by unregistration goes away: the centre's result again.
    for (auto *o : std::initializer_list<Object *>{silent.get(), first.get(), last.get()}) cv_protoUnregHandlerOf(o, sel);
    EXPECT_EQ(centre->receiverCount("onBroadcast:"), 1u); // the expired receiver's entry
}

TEST_F(ProtoCenterTest, DirectBroadcastFromAGlobalQueueWhileMainRegisters) {
    // The foreground broadcast comes from a global queue while the main
    // thread may be registering screens.
    const Selector sel("onBroadcast:");
    // The tasks hold this counter and sel by reference, so the test must not leave before all four
    // have added to it; the loop below waits for that.
    std::atomic<int> done{0};
    for (int i = 0; i < 4; ++i)
        dispatchAsync(DispatchPriority::High, [&] {
            // Four tasks with 200 calls each make 800 direct deliveries, running against the
            // registrations below.
            for (int k = 0; k < 200; ++k) cv_protoCallRspDirectly(sel, Value("s"));
            ++done;
        });
    std::vector<std::shared_ptr<Silent>> keep;
    while (done < 4) {
        keep.push_back(std::make_shared<Silent>());
        cv_protoRegHandlerOf(keep.back(), sel);
        // Keeps at most 50 receivers after each round. From the 51st on, the oldest is
        // unregistered and then released, so the list shrinks as well as grows while deliveries
        // walk through it.
        if (keep.size() > 50) {
            cv_protoUnregHandlerOf(keep.front().get(), sel);
            keep.erase(keep.begin());
        }
        std::this_thread::yield();
    }
    EXPECT_EQ(done.load(), 4);
}

} // namespace
