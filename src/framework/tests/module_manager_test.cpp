// Modules loaded and unloaded by id through the process's module manager.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/CV/CVFramework.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVLogic/CVModuleManager.h"

using namespace CVWX;

namespace {

// Drives the process-wide CCVModuleManager through its own methods and the cv_ helpers, and checks
// what becomes of module objects, factories and the callback target. The module classes leave
// traces in g_counts and g_slowConstructed, while Target keeps the load and unload events as text
// in the order they arrive. Because the manager outlives a single test, the fixture clears
// g_counts, installs its target, and afterwards removes the ids the tests use, so that nothing
// registered in one test is found by the next.
struct Counts {
    int constructed = 0, destroyed = 0, inits = 0, uninits = 0;
    int initResult = 0;
    void *seenDuringInit = nullptr;
};
Counts g_counts;
// Atomic because the constructor runs on a loading thread; with a plain int, two threads
// constructing at once would be a data race and the count could not be relied on.
std::atomic<int> g_slowConstructed{0};

constexpr int32_t kId = 901, kOtherId = 902, kSlowId = 903, kOuterId = 904, kInnerId = 905;

class TestModule : public ICVModule {
public:
    TestModule() { ++g_counts.constructed; }
    ~TestModule() override { ++g_counts.destroyed; }
    // Looks its own id up while the load is still in progress, so the manager must accept a call
    // back on the same thread here. The result is taken from g_counts.initResult: 0 lets the load
    // succeed, 1 makes LoadModule return -1.
    int32_t initModule() override {
        ++g_counts.inits;
        g_counts.seenDuringInit = CCVModuleManager::getOBJ()->GetModule(kId);
        return g_counts.initResult;
    }
    int32_t uninitModule() override { ++g_counts.uninits; return 0; }
    int marker = 42;
};

class OtherModule : public ICVModule {
public:
    int32_t initModule() override { return 0; }
    int32_t uninitModule() override { return 0; }
};

class SlowModule : public ICVModule {
public:
    SlowModule() { ++g_slowConstructed; }
    int32_t initModule() override {
        // Gives the other loading threads a chance to run while this module is only half loaded.
        std::this_thread::yield();
        return 0;
    }
    int32_t uninitModule() override { return 0; }
};

// Loads another module while it is being created, on the same thread.
class OuterModule : public ICVModule {
public:
    OuterModule() { innerLoaded = cv_loadModule(kInnerId); }
    int32_t initModule() override { return 0; }
    int32_t uninitModule() override { return 0; }
    bool innerLoaded = false;
};

class Target : public ICVModuleManagerCBTarget {
public:
    std::vector<std::string> events;
    void onModuleLoaded(int32_t id) override { events.push_back("loaded " + std::to_string(id)); }
    void onModuleUnloaded(int32_t id) override { events.push_back("unloaded " + std::to_string(id)); }
};

class ModuleManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_counts = Counts();
        CCVModuleManager::getOBJ()->SetCallBackTarget(&target);
    }
    void TearDown() override {
        // Removal comes before the target is cleared, so unload events caused here still go to a
        // live object.
        for (int32_t id : {kId, kOtherId, kSlowId, kOuterId, kInnerId}) cv_removeModule(id);
        // The target is a member of the fixture and dies with it; the manager must not keep its
        // address.
        CCVModuleManager::getOBJ()->SetCallBackTarget(nullptr);
    }
    Target target;
};

TEST_F(ModuleManagerTest, LoadLookUpUnloadAndRemove) {
    auto *m = CCVModuleManager::getOBJ();
    EXPECT_EQ(m->LoadModule(kId), -1); // no factory: the target hears nothing
    EXPECT_TRUE(cv_addModule<TestModule>(kId));
    EXPECT_EQ(cv_getModule<TestModule>(kId), nullptr);
    EXPECT_EQ(m->UnloadModule(kId), -1); // registered, never loaded
    EXPECT_TRUE(target.events.empty());

    EXPECT_TRUE(cv_loadModule(kId));
    TestModule *mod = cv_getModule<TestModule>(kId);
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(mod->marker, 42);
    EXPECT_EQ(g_counts.seenDuringInit, mod); // recorded before initModule ran
    EXPECT_EQ(m->LoadModule(kId), 0);         // already loaded: nothing new
    EXPECT_EQ(g_counts.constructed, 1);
    EXPECT_EQ(target.events, (std::vector<std::string>{"loaded 901"}));

    EXPECT_TRUE(cv_unloadModule(kId));
    EXPECT_EQ(g_counts.uninits, 1);
    EXPECT_EQ(g_counts.destroyed, 1);
    EXPECT_EQ(cv_getModule<TestModule>(kId), nullptr);
    EXPECT_NE(m->GetModuleFactory(kId), nullptr);

    EXPECT_TRUE(cv_loadModule(kId));
    // Removing a loaded module unloads it first: uninits and destroyed both go from 1 to 2 and the
    // target hears a second unload. Only then is the id without a factory.
    cv_removeModule(kId);
    EXPECT_EQ(g_counts.uninits, 2);
    EXPECT_EQ(g_counts.destroyed, 2);
    EXPECT_EQ(m->GetModuleFactory(kId), nullptr);
    EXPECT_EQ(target.events, (std::vector<std::string>{"loaded 901", "unloaded 901", "loaded 901", "unloaded 901"}));
    cv_removeModule(kId); // absent: nothing happens
    EXPECT_EQ(target.events.size(), 4u);
}

TEST_F(ModuleManagerTest, FailedInitDeletesTheModuleAndLeavesTheIdRegistered) {
    cv_addModule<TestModule>(kId);
    g_counts.initResult = 1;
    EXPECT_EQ(CCVModuleManager::getOBJ()->LoadModule(kId), -1);
    EXPECT_EQ(cv_getModule<TestModule>(kId), nullptr);
    EXPECT_EQ(g_counts.destroyed, 1);
    // A failed init is undone by deleting the object alone, without uninitModule and without an
    // event.
    EXPECT_EQ(g_counts.uninits, 0);
    EXPECT_TRUE(target.events.empty());
    g_counts.initResult = 0;
    EXPECT_EQ(CCVModuleManager::getOBJ()->LoadModule(kId), 0);
    EXPECT_EQ(g_counts.constructed, 2); // a new object
}

TEST_F(ModuleManagerTest, SecondFactoryForAnIdReplacesTheFirst) {
    auto *m = CCVModuleManager::getOBJ();
    auto *first = new CCVModuleFactory<TestModule>();
    auto *second = new CCVModuleFactory<OtherModule>();
    EXPECT_EQ(m->AddModuleFactory(kOtherId, first), 0);
    EXPECT_EQ(m->AddModuleFactory(kOtherId, second), 0);
    EXPECT_EQ(m->AddModuleFactory(kOtherId, nullptr), -1);
    EXPECT_EQ(m->GetModuleFactory(kOtherId), second);
    delete first; // the map never deletes a factory
    // The first factory is already deleted, so this load can only work through the second one. The
    // TestModule count staying at 0 confirms it.
    EXPECT_TRUE(cv_loadModule(kOtherId));
    EXPECT_EQ(g_counts.constructed, 0);
}

TEST_F(ModuleManagerTest, ModuleLoadsAnotherWhileBeingCreated) {
    cv_addModule<OuterModule>(kOuterId);
    cv_addModule<OtherModule>(kInnerId);
    EXPECT_TRUE(cv_loadModule(kOuterId));
    EXPECT_TRUE(cv_getModule<OuterModule>(kOuterId)->innerLoaded);
    EXPECT_NE(cv_getModule<OtherModule>(kInnerId), nullptr);
    // The inner load runs to its end inside OuterModule's constructor, so 905 is reported before
    // 904.
    EXPECT_EQ(target.events, (std::vector<std::string>{"loaded 905", "loaded 904"}));
}

TEST_F(ModuleManagerTest, ConcurrentLoadsCreateOneModule) {
    g_slowConstructed = 0;
    cv_addModule<SlowModule>(kSlowId);
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (cv_loadModule(kSlowId)) ++ok;
            (void)cv_getModule<SlowModule>(kSlowId);
        });
    for (auto &t : threads) t.join();
    // Callers that find the module already loaded, or being loaded, also get true; only one of the
    // eight creates it.
    EXPECT_EQ(ok.load(), 8);
    EXPECT_EQ(g_slowConstructed.load(), 1);
    EXPECT_EQ(target.events, (std::vector<std::string>{"loaded 903"}));
}

TEST_F(ModuleManagerTest, ScreensLoadThroughTheHelpers) {
    cv_addModule<TestModule>(kId);
    EXPECT_TRUE(cv_loadLogicModule(kId));
    EXPECT_FALSE(cv_loadLogicModule(18)); // never registered
    cv_unloadLogicModule(kId);
    EXPECT_EQ(cv_getModule<TestModule>(kId), nullptr);
}

} // namespace
