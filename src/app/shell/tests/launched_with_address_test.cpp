// Launches that open an address. While a video plays (the address's player
// is already on screen): the poster's end creates the root controller's
// pages but neither switches to it nor asks for the loading pictures.
// Started with a title's detail link, in a home that kept the title's
// documents from an earlier run of the service: the page loads whole.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "app/browse/LMRcmmdViewController.h"
#include "app/detail/DetailPlayerViewController.h"
#include "app/detail/VideoDetail.h"
#include "app/shell/PosterViewController.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "framework/CVDataPump/CDBHelper.h"
#include "framework/CVDataPump/CDataProxy.h"
#include "shell_recorders.h"
#include "test_support/app_launch.h"

using app_test::AppWorld;
using app_test::LaunchedSuite;
using app_test::LaunchScenario;

namespace {

class LaunchedWithAnAddressWhileAVideoPlays : public LaunchedSuite {
protected:
    static void SetUpTestSuite() {
        LaunchScenario s;
        s.options[platform::kApplicationLaunchOptionsURLKey] = platform::Value("lumo://detail?type=1&movieId=1002");
        launchWith(s);
        if (made_ && world().launched()) {
            auto player = std::make_shared<shell_test::RecordingPlayerLayer>();
            player->playing = true;
            world().delegate()->setObjPlayerLayer(player);
        }
    }
};

TEST_F(LaunchedWithAnAddressWhileAVideoPlays, ThePosterEndsWithoutTheSwitch) {
    ASSERT_TRUE(world().launched());
    EXPECT_TRUE(world().delegate()->bIsLaunchWithURL());
    auto ui = world().ui();
    ASSERT_TRUE(world().runUntil([&] { return PosterViewController::ended() && !ui->ctrlPoster(); }));
    EXPECT_TRUE(world().root()->rcmmdCtrl()) << "the pages were created";
    EXPECT_NE(ui->currentViewCtrl(), std::static_pointer_cast<platform::ViewController>(world().root()));
    EXPECT_FALSE(world().root()->isViewLoaded());
    // Some seconds later still no loading picture was asked for.
    world().runUntil([] { return false; }, 3);
    EXPECT_EQ(world().fake().hits("/image/loading"), 0);
}

// A plain GET of a path from a service on 127.0.0.1: the body of a 200
// answer, "" for anything else.
std::string getFrom(int port, const std::string &path) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return {};
    timeval limit{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: cat.test\r\n\r\n";
        if (send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
            char buf[8192];
            ssize_t n;
            while ((n = recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    const size_t end = answer.find("\r\n\r\n");
    if (answer.compare(0, 12, "HTTP/1.0 200") != 0 && answer.compare(0, 12, "HTTP/1.1 200") != 0) return {};
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// Started with a detail link, in a home whose cache holds the title's
// detail document as an earlier run of the service gave it (that run's
// port, and its Last-Modified a minute ago): the service this run talks to
// must answer it anew, since the addresses in it (episodes, related titles)
// name a service that is gone.
class LaunchedWithALinkOverAnEarlierRunsDocuments : public LaunchedSuite {
protected:
    static constexpr const char *kLink = "lumo://detail?type=1&movieId=3001";

    static void SetUpTestSuite() {
        LaunchScenario s;
        s.options[platform::kApplicationLaunchOptionsURLKey] = platform::Value(kLink);
        s.openURL = kLink;
        s.before = [] { seeded_ = seedEarlierRun(); };
        launchWith(s);
    }

    // The detail document of an earlier run of the service, kept in the
    // cache with its Last-Modified, as the data pump stores it.
    static bool seedEarlierRun() {
        catalogue_test::CatalogueFake earlier;
        if (!earlier.start()) return false;
        const std::string document = getFrom(earlier.port(), "/ipad/detail/3/3001.xml");
        earlier.stop();
        if (document.find(":" + std::to_string(earlier.port())) == std::string::npos) return false;
        const std::string tmp = platform::AppFolders::library() + "/Caches/tmp/";
        const std::string folder = tmp + "movie/3001/xml";
        std::error_code ec;
        app_test::fs::create_directories(folder, ec);
        std::ofstream(folder + "/detail.xml", std::ios::binary) << document;
        CVWX::CDBHelper store;
        if (!store.Open((tmp + "lastModifyRecord.db").c_str())) return false;
        CVWX::_LAST_MODIFY_RECORD record{};
        const std::string key = CVWX::CDataProxy::storeKey(folder + "/detail.xml");
        const std::time_t aMinuteAgo = std::time(nullptr) - 60;
        std::tm gmt{};
        gmtime_r(&aMinuteAgo, &gmt);
        std::strftime(record.serverUpdateTime, sizeof record.serverUpdateTime, "%a, %d %b %Y %H:%M:%S GMT", &gmt);
        std::snprintf(record.key, sizeof record.key, "%s", key.c_str());
        record.localUpdateTimeStamps = static_cast<int>(aMinuteAgo);
        const bool written = store.Write(record) == 0;
        store.Close();
        return written;
    }

    static inline bool seeded_ = false;
};

TEST_F(LaunchedWithALinkOverAnEarlierRunsDocuments, TheTitlesPageLoadsItsEpisodesAndRelatedTitles) {
    ASSERT_TRUE(seeded_) << "the earlier run's document was not put in place";
    ASSERT_TRUE(world().launched());
    std::shared_ptr<DetailPlayerViewController> page;
    const bool loaded = world().runUntil(
        [&] {
            auto presenter = world().delegate()->videoDetailInfo();
            page = presenter ? presenter->page() : nullptr;
            return (page && page->episodeCount() > 0 && !page->relativeMovieArray().empty()) ||
                   CVCommonKits::getCurrentMessageBox();
        },
        60);
    EXPECT_TRUE(loaded) << "episodes " << (page ? page->episodeCount() : -1) << ", related titles "
                        << (page ? static_cast<int>(page->relativeMovieArray().size()) : -1);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->movieId(), 3001);
    EXPECT_EQ(page->episodeCount(), 3);
    EXPECT_EQ(page->relativeMovieArray().size(), 7u);
    auto box = CVCommonKits::getCurrentMessageBox();
    EXPECT_FALSE(box) << "a message box shows: " << box->message;
    // The document was asked for again (conditionally) and answered whole.
    const auto asked = world().fake().requests("/ipad/detail/3/3001.xml");
    ASSERT_FALSE(asked.empty());
    EXPECT_FALSE(asked.front().ifModifiedSince.empty()) << "the kept document's time was not sent";
    EXPECT_GT(world().fake().hits("/episode/3001.xml"), 0);
    EXPECT_GT(world().fake().hits("/related/3001.xml"), 0);
}

} // namespace
