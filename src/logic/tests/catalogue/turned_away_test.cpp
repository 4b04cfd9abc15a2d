// The application-level check of the data pump turns a document away: no
// answer. The application module keeps the denial for the rest of the run,
// so this file's tests run last.
#include "test_support/catalogue_fixture.h"

using namespace catalogue_test;

namespace {

TEST_F(CatalogueTest, ADocumentTurnedAwayGetsNoAnswer) {
    Json::Value denied;
    denied["file"] = "scenarios/request_denied.xml";
    ASSERT_TRUE(fake().knob("/channel/tv/", denied));
    call("reqRefreshChannel:", Value(1));
    ASSERT_TRUE(waitFor("rspGotAbroadURL:"));
    settle();
    EXPECT_EQ(screen().count("rspRefreshChannel:"), 0u);
    EXPECT_FALSE(fs::exists(tmp() + "channel/channel_tv.xml"));
}

} // namespace
