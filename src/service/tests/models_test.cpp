// Shared instances, the user and application models, the playback request
// models and the local media service objects.
#include <gtest/gtest.h>

#include <barrier>
#include <set>
#include <thread>

#include "platform/foundation/environment.h"
#include "platform/foundation/service_hosts.h"
#include "platform/foundation/url_opener.h"
#include "service/Base/LMAppHelper.h"
#include "service/Base/LMBaseObject.h"
#include "service/Base/LMDataManager.h"
#include "service/Business/Local/LMLogicLocal.h"
#include "service/MediaRecord/LMDataPlayRecord.h"
#include "service/Player/LMLogicPlayer.h"
#include "service/UserManagement/LMDataApp.h"
#include "service/UserManagement/LMDataUser.h"
#include "service/UserManagement/LMLogicUserManagement.h"
#include "service_fixture.h"

using namespace platform;

// Exercises process-wide shared objects, the user, application and playback models, and the local
// media objects, mostly by setting fields and reading them back. The shared objects outlive a
// single test, so the first two tests depend on which class asks for its instance first. Later
// tests mostly build their own objects, which keeps them independent of that state. Where a test
// changes global settings such as the bundle, the device, the address opener or a service host, it
// ends by setting values for whatever runs next.
TEST(SharedInstance, ASubclassWithoutASlotOwnsItsAncestorsSlot) {
    // Whichever asks first fixes the class; the play-record state asks first.
    auto record = LMDataPlayRecord::sharedInstance();
    // Two null pointers would compare equal in the checks below, so a missing object has to stop
    // the test here.
    ASSERT_TRUE(record);
    // The base class gets the object already in the slot instead of one of its own class. Asking
    // through the base class before the play-record class would change what this test sees.
    EXPECT_EQ(LMDataBaseObject::sharedInstance(), record);
    EXPECT_TRUE(LMDataBaseObject::sharedInstance()->isMemberOf(LMDataPlayRecord::staticClass()));
    EXPECT_EQ(LMDataPlayRecord::sharedInstance(), record);
    // The favourites state shares that slot and finds an object of another class.
    EXPECT_EQ(CPDataFavoriteRecord::sharedInstance(), nullptr);
    // Classes with slots of their own get their own objects.
    EXPECT_NE(static_cast<void *>(LMDataUser::sharedInstance().get()), static_cast<void *>(record.get()));
    // The pointers have different static types, so bare addresses are compared.
    EXPECT_NE(static_cast<void *>(LMDataApp::sharedInstance().get()), static_cast<void *>(record.get()));
    EXPECT_EQ(LMDataUser::sharedInstance(), LMDataUser::sharedInstance());
}

// The threads are held at a barrier and released together, so that their calls overlap while the
// slot is still empty. A second object made in the race would show up as a different pointer in
// one of the results.
TEST(SharedInstance, ThreadsRacingForTheFirstCallGetOneObject) {
    // Nothing else in this executable asks for the account logic object.
    constexpr int kThreads = 8;
    // The count covers the workers alone. The main thread does not arrive at the barrier, it just
    // joins.
    std::barrier start(kThreads);
    std::vector<std::shared_ptr<LMLogicUserManagement>> got(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            // The vector has its full size beforehand and a thread writes just the element of its
            // own index, copied into the lambda, so no lock is needed.
            got[i] = LMLogicUserManagement::sharedInstance();
        });
    // Joining makes the threads' writes visible to the checks below and keeps the captured locals
    // alive until the last thread is done.
    for (auto &t : threads) t.join();
    ASSERT_TRUE(got[0]);
    for (const auto &g : got) EXPECT_EQ(g, got[0]);
    EXPECT_NE(static_cast<void *>(LMLogicBaseObject::sharedInstance().get()), static_cast<void *>(got[0].get()));
}

// A fresh object and a cleared one differ: type and didorType start at 0 but are -1 after
// clearData. Code that compares with 0 therefore can't treat the two states alike.
TEST(DataUser, LoginStateAndClearing) {
    LMDataUser user;
    EXPECT_FALSE(user.isLogined());
    EXPECT_EQ(user.type(), 0); // fresh: 0, not -1
    EXPECT_EQ(user.didorType(), 0);
    EXPECT_EQ(user.userName(), std::nullopt);

    // Cut to 32 bits this id would be 0 and look logged out, so the login check has to use the
    // full 64-bit value.
    user.setUserID(0x100000000ULL); // low 32 bits zero
    EXPECT_TRUE(user.isLogined());
    user.setUserName("member");
    user.setUserSessionID("s1");
    user.setType(3);
    user.setMovieVIPLevel(5);
    user.setMovieVIPYearly(true);
    user.setCvVIP(true);
    user.setCvPlatinumVIP(true);
    user.setCvVIPLevel(2);
    user.setCvVIPExpireDate("2014-01-01");
    user.setUserNimboTotalSpace(1ULL << 40);
    user.setUserNimboUsedSpace(12345);
    user.setDidorType(9);
    user.setNewUser(true);

    // Clearing works on an object with its fields filled, so a field that is forgotten keeps a
    // visible value. Texts must become absent, not empty.
    user.clearData();
    EXPECT_FALSE(user.isLogined());
    EXPECT_EQ(user.userID(), 0u);
    EXPECT_EQ(user.type(), -1);
    EXPECT_EQ(user.didorType(), -1);
    EXPECT_EQ(user.movieVIPLevel(), 0);
    EXPECT_EQ(user.cvVIPLevel(), 0);
    EXPECT_FALSE(user.isYearlyVIP() || user.isCVVIP() || user.isCVPlatinumVIP() || user.isNewUser() ||
                 user.isMobileVIP() || user.isCVVIPYearly());
    EXPECT_EQ(user.userNimboTotalSpace(), 0u);
    EXPECT_EQ(user.userNimboUsedSpace(), 0u);
    EXPECT_EQ(user.userName(), std::nullopt);
    EXPECT_EQ(user.userSessionID(), std::nullopt);
    EXPECT_EQ(user.cvVIPExpireDate(), std::nullopt);
}

TEST(DataApp, VersionsModelAndSystem) {
    Bundle::main().setInfoValue("CFBundleVersion", Value("3.2.1"));
    Bundle::main().setInfoValue("CFBundleShortVersionString", Value("3.2"));
    auto app = LMDataApp::sharedInstance();
    EXPECT_EQ(app->appVersion(), "3.2.1");
    EXPECT_EQ(app->appShortVersion(), "3.2");
    // An empty Value stands for a missing entry, and the getter answers it with no text instead of
    // an earlier one.
    Bundle::main().setInfoValue("CFBundleVersion", Value());
    EXPECT_EQ(app->appVersion(), std::nullopt); // read each time
    Bundle::main().setInfoValue("CFBundleVersion", Value("1.0"));
    EXPECT_FALSE(app->deviceModelDescription().empty());
    EXPECT_EQ(app->deviceModelDescription(), app->deviceModelDescription());
    Device::current().setSystemVersion("8.1");
    EXPECT_EQ(app->systemVersion(), "8.1");
    Device::current().setSystemVersion("7.1");
    // The VIP fields in this file are set on a local LMDataUser, so the shared user is not given
    // VIP rights here.
    EXPECT_FALSE(LMAppHelper::isVIPForCurrentUser());
}

TEST(DataManager, OneObjectPerExactClass) {
    LMDataManager manager;
    EXPECT_EQ(manager.sharedObjectForClass(LMDataUser::staticClass()), nullptr);
    EXPECT_FALSE(manager.marSharedObjects()); // no list before the first add
    auto user = std::make_shared<LMDataUser>();
    auto base = std::make_shared<LMDataBaseObject>();
    // A null object is ignored and does not even create the list, which stays absent until a real
    // object comes.
    manager.addSharedObject(nullptr);
    EXPECT_FALSE(manager.marSharedObjects());
    manager.addSharedObject(user);
    manager.addSharedObject(std::make_shared<LMDataUser>()); // a second of the class: ignored
    manager.addSharedObject(base);
    // Three real objects were added but two are kept, because the second LMDataUser meets one of
    // its own class. The first one stays, as the next check shows.
    EXPECT_EQ(manager.marSharedObjects()->size(), 2u);
    EXPECT_EQ(manager.sharedObjectForClass(LMDataUser::staticClass()), user);
    EXPECT_EQ(manager.sharedObjectForClass(LMDataBaseObject::staticClass()), base); // not the subclass's
    EXPECT_EQ(manager.sharedObjectForClass(LMDataApp::staticClass()), nullptr);
    // Removal matches the exact class as well, so the LMDataUser entry survives the removal of its
    // base class.
    manager.removeSharedObjectForClass(LMDataBaseObject::staticClass());
    EXPECT_EQ(manager.sharedObjectForClass(LMDataBaseObject::staticClass()), nullptr);
    EXPECT_EQ(manager.sharedObjectForClass(LMDataUser::staticClass()), user);
    EXPECT_EQ(LMDataManager::sharedManager(), LMDataManager::sharedManager());
}

TEST(PlayerModels, Defaults) {
    LMDataPlayer player;
    EXPECT_EQ(player.playType(), 0u);
    EXPECT_TRUE(player.fullScreenInitialized());
    EXPECT_FALSE(player.lazyLoaded() || player.smallWindowEnabled() || player.playHistoryEnabled());
    EXPECT_EQ(player.currentDefinition(), 0);
    EXPECT_EQ(player.sessionID(), 0u);
    auto vod = player.playVodInfo();
    ASSERT_TRUE(vod);
    EXPECT_EQ(player.playVodInfo(), vod); // made once, then kept
    ASSERT_TRUE(player.playLocalInfo());
    // Setting null drops the kept part, and the next read makes a new one, so a caller never gets
    // null here.
    player.setPlayVodInfo(nullptr);
    ASSERT_TRUE(player.playVodInfo());
    // The old part is still held by vod, so its address can't be reused and the comparison is
    // meaningful.
    EXPECT_NE(player.playVodInfo(), vod); // a fresh empty part

    EXPECT_FALSE(vod->isVIP());
    EXPECT_TRUE(vod->hasCopyrightInALL());
    EXPECT_TRUE(vod->hasCopyrightInWireless());
    EXPECT_EQ(vod->title(), std::nullopt);
    EXPECT_EQ(vod->movieID(), 0u);
    LMDataPlayLocalInfo local;
    EXPECT_EQ(local.subtitleOption(), 0);
    EXPECT_EQ(local.localPath(), std::nullopt);

    // Types 1, 2, 4 and 10 count as local. The loop also covers their neighbours, such as 3, 9 and
    // 11, which must not.
    for (uint32_t type = 0; type <= 12; ++type) {
        player.setPlayType(type);
        EXPECT_EQ(player.isPlayingForLocal(), type == 1 || type == 2 || type == 4 || type == 10) << type;
    }
    player.setPlayType(0xFFFFFFFFu);
    EXPECT_FALSE(player.isPlayingForLocal());
}

TEST(LogicPlayer, WebPageThroughTheOpener) {
    std::vector<std::string> opened;
    // The opener notes the address and reports success without opening anything. It refers to a
    // local vector, so it has to be removed before the test returns.
    setURLOpener([&](const std::string &url) {
        opened.push_back(url);
        return true;
    });
    setServiceHost(ServiceHostKind::MobileWebSite, "m.test");

    LMLogicPlayer logic;
    EXPECT_FALSE(logic.isNotNullForPlayerData());
    EXPECT_FALSE(logic.isNotNullForPlayerVodInfo());
    EXPECT_EQ(logic.playVodInfo(), nullptr);
    EXPECT_FALSE(logic.hasPlayVodCopyrightInWireless());
    // Without player data this must do nothing. The exact list compared at the end would show an
    // extra address.
    logic.playInBrowser(); // nothing to open

    auto data = std::make_shared<LMDataPlayer>();
    logic.setPlayerData(data);
    // Nobody set the playback information: LMDataPlayer makes it on demand, so having player data
    // is enough.
    EXPECT_TRUE(logic.isNotNullForPlayerVodInfo());
    EXPECT_TRUE(logic.hasPlayVodCopyrightInWireless());
    data->playVodInfo()->setCopyrightInWireless(false);
    EXPECT_FALSE(logic.hasPlayVodCopyrightInWireless());

    // The first folder of the path is the movie id divided by 1000 without the rest: 123456 gives
    // 123, and 999 gives 0. An episode id of 0 is written out, not left off.
    data->playVodInfo()->setMovieID(123456);
    data->playVodInfo()->setEpisodeID(7);
    logic.playInBrowser();
    data->playVodInfo()->setMovieID(999);
    data->playVodInfo()->setEpisodeID(0);
    logic.playInBrowser();
    EXPECT_EQ(opened, (std::vector<std::string>{"http://m.test/a/123/123456/7.shtml?d=ipad",
                                                "http://m.test/a/0/999/0.shtml?d=ipad"}));
    setURLOpener(nullptr);
    setServiceHost(ServiceHostKind::MobileWebSite, "");
}

TEST(LocalServiceObjects, FieldsAndAnswers) {
    LMDataLocalDownloadInfo info;
    EXPECT_EQ(info.ullSize(), 0u);
    EXPECT_EQ(info.strName(), std::nullopt);
    info.setStrName("movie.mp4");
    // A size of 2 to the power 33 does not fit in 32 bits, so a narrowed field would read back as
    // 0.
    info.setUllSize(1ULL << 33);
    EXPECT_EQ(info.strName(), "movie.mp4");
    EXPECT_EQ(info.ullSize(), 1ULL << 33);
    EXPECT_TRUE(info.isKindOf(LMDataLocalBasicTaskInfo::staticClass()));
    LMDataLocalFolderInfo folder;
    EXPECT_EQ(folder.marAllFileList(), nullptr);
    EXPECT_EQ(LMDataLocal::getTaskList(0), nullptr);

    auto logic = LMLogicLocal::sharedInstance();
    // Starting a download gives null even for a real task object, so callers have to expect no
    // result.
    EXPECT_EQ(logic->startDownloadTask(std::make_shared<LMCreateDownloadTaskInfo>()), nullptr);
    EXPECT_EQ(logic->startDownloadTasks({std::make_shared<LMCreateDownloadTaskInfo>()}), nullptr);
    EXPECT_TRUE(LMInterfaceLocal::sharedInstance()->isLocalUpdateVersion(std::nullopt));
    // The capture surrounds initModule alone, which must write nothing to the error stream.
    testing::internal::CaptureStderr();
    logic->initModule();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
