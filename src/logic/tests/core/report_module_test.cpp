// The report module and its requests: the handle the player keeps, and the
// batch report as nginx receives it through the plain advertising queue.
#include <gtest/gtest.h>

#include "common/interface/device_info.h"
#include "egm/build_em/egm_interface.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CApp.h"
#include "logic/CReport.h"
#include "logic/LMProtoCenter.h"
#include "logic/tests/core/report_test_support.h"

using platform::Value;

namespace {

class ReportModuleTest : public report_test::ReportFixture {
protected:
    void SetUp() override
    {
        report_test::ReportFixture::SetUp();
        if (HasFatalFailure())
            return;
        // Reads the present facts and changes two fields, so the rest stays as it was when the
        // record is set again. The blank in "iPad Air" is there to show that the model is escaped.
        MW_DEVICE_FACTS facts{};
        ASSERT_EQ(mw_get_device_facts(&facts), 0);
        std::snprintf(facts.model, sizeof facts.model, "iPad Air");
        std::snprintf(facts.system_version, sizeof facts.system_version, "7.1");
        ASSERT_EQ(mw_set_device_facts(&facts), 0);
        CVFramework::getObj()->setProtoCenter(std::make_shared<LMProtoCenter>());
        // UI_VERSION is a global pointer; keeping the old one lets TearDown put it back for later
        // tests.
        savedVersion_ = UI_VERSION;
        UI_VERSION = "3.7.1";
        peer_ = egm_get_peerid();
    }
    void TearDown() override
    {
        // The module outlives the fixture object, so it has to be taken out here: the handle test
        // expects a null handle at first.
        CVWX::cv_removeModule(12);
        UI_VERSION = savedVersion_;
        report_test::ReportFixture::TearDown();
    }
    // A nil answer means no module is loaded and becomes nullptr. Otherwise the integer carries
    // the interface's address in all 64 bits.
    IReportHost *handle()
    {
        const Value v = cv_protoCallGet(platform::Selector("getReportHandle:"));
        return v.isNil() ? nullptr : ReportHostFromHandle(static_cast<uint64_t>(v.intValue()));
    }
    std::string clientInfo() const { return "&u1=" + peer_ + "&u2=3.7.1&u3=0&u4=iPad%20Air_7.1"; }
    std::string peer_;
    const char *savedVersion_ = nullptr;
};

TEST_F(ReportModuleTest, HandleIsAbsentWithoutTheModuleAndReachesIt)
{
    EXPECT_EQ(handle(), nullptr);
    EXPECT_TRUE(cv_protoCallGet(platform::Selector("switchReportTypeFromUI:")).isNil());

    ASSERT_TRUE(CVWX::cv_addModule<CReport>(12));
    IReportHost *host = handle();
    ASSERT_NE(host, nullptr);
    CReport *module = CVWX::cv_getModule<CReport>(12);
    ASSERT_NE(module, nullptr);
    // The cast moves the pointer to the interface part, which is the value the handle must hold;
    // the module's own address would differ.
    EXPECT_EQ(host, static_cast<IReportHost *>(module));
    // The interface part is not the module's first base.
    EXPECT_NE(static_cast<void *>(host), static_cast<void *>(module));
    EXPECT_EQ(CReport::pPeerId, peer_);
    EXPECT_EQ(handle(), host) << "a second request answers the loaded module";
}

TEST_F(ReportModuleTest, BatchReportAndMeasurementAddresses)
{
    ASSERT_TRUE(CVWX::cv_addModule<CReport>(12));
    IReportHost *host = handle();
    ASSERT_NE(host, nullptr);

    // In params the first number is the closed flag, sent as c=1 for 1, while 2 gives c=0. The
    // second is play_len. The third picks the measurement's way: 2 to measurement, 1 to
    // monitoring, 0 through the plain queue, where the address goes out without client fields.
    struct Case {
        const char *what;
        ReportBeforeBatchAdsParams params;
        std::string batch;                // as nginx logs it; empty: none sent
        std::vector<std::string> impressions, actions;
    } cases[] = {
        {"closed, all three",
         {1, 15, 2, nginx_.url("/ok?b=1"), "spare", "http://127.0.0.1:1/m", "http://127.0.0.1:1/mon"},
         "/ok?b=1&c=1&play_len=15" + clientInfo(), {"http://127.0.0.1:1/m"}, {"http://127.0.0.1:1/mon"}},
        {"not closed, measurement by monitoring",
         {0, 7, 1, nginx_.url("/ok?b=2"), "", "http://127.0.0.1:1/m2", ""},
         "/ok?b=2&c=0&play_len=7" + clientInfo(), {}, {"http://127.0.0.1:1/m2"}},
        {"flag 2 counts as not closed", {2, 0, 0, nginx_.url("/ok?b=3"), "", "", ""},
         "/ok?b=3&c=0&play_len=0" + clientInfo(), {}, {}},
        {"no batch address", {1, 15, 2, "", "", "http://127.0.0.1:1/m3", "http://127.0.0.1:1/mon3"}, "",
         {"http://127.0.0.1:1/m3"}, {"http://127.0.0.1:1/mon3"}},
        {"measurement sent plainly", {1, 15, 0, "", "", nginx_.url("/ok?m=4"), ""}, "/ok?m=4", {}, {}},
    };
    size_t expected = 0;
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The recorders are compared per row and so start empty. The nginx log is kept and
        // expected grows with it, which lets a later row's exact count expose a report sent by a
        // row that expects none.
        measurement_->impressions.clear();
        monitoring_->actions.clear();
        EXPECT_EQ(host->ReportBeforeBatchAds(&c.params), 0);
        EXPECT_EQ(measurement_->impressions, c.impressions);
        EXPECT_EQ(monitoring_->actions, c.actions);
        if (c.batch.empty())
            continue;
        ++expected;
        ASSERT_TRUE(runMainUntil([&] { return logged().size() >= expected; }));
        const auto lines = logged();
        ASSERT_EQ(lines.size(), expected);
        EXPECT_EQ(lines.back(), c.batch);
    }
    // Null parameters are accepted and answered with 0 like a real report.
    EXPECT_EQ(host->ReportBeforeBatchAds(nullptr), 0);
}

} // namespace
