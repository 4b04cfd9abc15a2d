// The local module, the Wi-Fi transfer module and their requests in the
// application's protocol centre, on top of the keepers' fixture: the centre
// is installed with a receiver that records every answer of the two modules
// as "selector value" (the value the centre's answer method made of it), and
// the modules are registered under their ids.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/CV/CVFramework.h"
#include "framework/CV/CVProtoCenter.h"
#include "logic/CLocal.h"
#include "logic/CWifiTrans.h"
#include "logic/LMProtoCenter.h"
#include "logic/tests/local/local_fixture.h"

namespace local_test {

class AnswerLog : public platform::Object {
    PLATFORM_DECLARE_CLASS(AnswerLog)
public:
    static const std::vector<std::string> &selectors() {
        static const std::vector<std::string> s = {"rspUpdateLocalTaskNumber:", "rspLocalSynchronizeFile:",
                                                   "rspWifiDataChanged:", "rspFreshState:", "rspCanStopWifiServer:"};
        return s;
    }
    static void registerMethods() {
        static std::once_flag once;
        std::call_once(once, [] {
            for (const std::string &sel : selectors())
                staticClass().addMethod(platform::Selector(sel),
                                        {[sel](platform::Object &o, const platform::Value &v) {
                                             static_cast<AnswerLog &>(o).add(sel + " " + v.description());
                                             return platform::Value();
                                         },
                                         false});
        });
    }
    void add(const std::string &e) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_entries.push_back(e);
    }
    std::vector<std::string> of(const std::string &sel) {
        platform::RunLoop::main().runUntilIdle();
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<std::string> out;
        for (const std::string &e : m_entries)
            if (e.compare(0, sel.size() + 1, sel + " ") == 0) out.push_back(e.substr(sel.size() + 1));
        return out;
    }
    void clear() {
        platform::RunLoop::main().runUntilIdle();
        std::lock_guard<std::mutex> lock(m_lock);
        m_entries.clear();
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_entries;
};

class ModuleTest : public LocalTest {
protected:
    void SetUp() override {
        LocalTest::SetUp();
        if (HasFatalFailure()) return;
        // The documents folder (the USB list) starts empty but for the home folder.
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(fs::path(home).parent_path().parent_path(), ec))
            if (e.path().filename() != ".config") fs::remove_all(e.path(), ec);
        AnswerLog::registerMethods();
        centre = std::make_shared<LMProtoCenter>();
        CVFramework::getObj()->setProtoCenter(centre);
        for (int type : {1, 2, 4, 5}) CVFramework::getObj()->initPropertyOfType(type); // timers among them
        answers = std::make_shared<AnswerLog>();
        for (const std::string &sel : AnswerLog::selectors()) cv_protoRegHandlerOf(answers, platform::Selector(sel));
        CVWX::cv_removeModule(6);
        CVWX::cv_addModule<CLocal>(6);
        CVWX::cv_removeModule(5);
        CVWX::cv_addModule<CWifiTrans>(5);
    }
    void TearDown() override {
        CVWX::cv_removeModule(5);
        CVWX::cv_removeModule(6);
        CVWX::cv_removeModule(7);
        platform::RunLoop::main().runUntilIdle();
        CVFramework::getObj()->setProtoCenter(nullptr);
        LocalTest::TearDown();
    }

    // The local module as a start loads it; null when it did not load.
    CLocal *load() {
        CVWX::cv_loadModule(6);
        return CVWX::cv_getModule<CLocal>(6);
    }
    CLocal *restart() {
        CVWX::cv_unloadModule(6);
        return load();
    }
    // The store counts as converted, as after the first start of this version.
    static void markConverted() { egm_settings_set_bool_item(LOCAL_SETTING_STORE_UPDATED, 1); }

    // Stores a record as a node of the tree under a name; its node id.
    static uint32_t storeNode(const std::string &name, _LOCAL_DOWNLOAD_TASK_INFO info) {
        std::vector<uint8_t> data(static_cast<size_t>(CTaskUtil::CalcDownloadTaskInfoSize(info)));
        CTaskUtil::TranslateDownloadTaskInfoToData(info, data.data());
        return storeRaw(name, data);
    }
    static uint32_t storeRaw(const std::string &name, const std::vector<uint8_t> &data) {
        uint32_t tree = 0, node = 0;
        EXPECT_EQ(egm_open_tree(CTaskUtil::TreePath().c_str(), 1, &tree), 0);
        EXPECT_EQ(egm_create_node(tree, tree, name.c_str(), static_cast<uint32_t>(name.size()), data.data(),
                                  static_cast<uint32_t>(data.size()), &node),
                  0);
        egm_close_tree(tree);
        return node;
    }
    static _LOCAL_DOWNLOAD_TASK_INFO record(const std::string &name, std::vector<uint32_t> ids, int32_t status,
                                           uint32_t movieId = 0, uint32_t episode = 0) {
        _LOCAL_DOWNLOAD_TASK_INFO r;
        r.name = name;
        r.movieId = movieId;
        r.episodeIndex = episode;
        r.taskIds = std::move(ids);
        r.taskId = r.taskIds.empty() ? 0 : r.taskIds.front();
        r.taskCount = static_cast<uint32_t>(r.taskIds.size());
        r.status = status;
        return r;
    }
    std::vector<std::string> nodeNames() const {
        std::vector<std::string> out;
        for (const auto &n : nodes()) out.push_back(n.first);
        return out;
    }
    // A task that has finished downloading.
    uint32_t finishedTask(int i) {
        const uint32_t id = task(small(i));
        EXPECT_TRUE(reach(id, 3)) << i;
        return id;
    }

    std::shared_ptr<LMProtoCenter> centre;
    std::shared_ptr<AnswerLog> answers;
};

} // namespace local_test
