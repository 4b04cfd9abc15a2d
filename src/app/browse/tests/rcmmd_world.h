// What the home page's suites share: the application launched against the
// demo catalogue service with the real recommendation and advertising
// modules, its home page shown and loaded, the recorders of the movie
// list's world (player layer, report hooks), a detail presenter and URL
// opener that record what they are asked, and readers of the rows and cells.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/browse/BaseCellRcmmdViewController.h"
#include "app/browse/BaseRcmmdCell.h"
#include "app/browse/BaseRcmmdViewController.h"
#include "app/browse/LMRcmmdViewController.h"
#include "app/detail/VideoDetail.h"
#include "movie_list_world.h"
#include "test_support/app_launch.h"

namespace browse_test {

// The detail presenter registered as "VideoDetail": records, opens nothing.
class RecordingVideoDetail : public VideoDetail {
    PLATFORM_DECLARE_CLASS(RecordingVideoDetail)
public:
    void showVideoDetailWithMovieData(const std::shared_ptr<MovieData> &movie,
                                      const std::shared_ptr<platform::View> &sender) override;
    struct Shown {
        unsigned source;
        int32_t movieId;
        std::string name;
        std::shared_ptr<platform::View> sender;
    };
    static std::vector<Shown> &shown();
};

// Addresses handed to the system's URL opener.
std::vector<std::string> &openedURLs();

class HomePageSuite : public app_test::LaunchedSuite {
protected:
    // One launch; the home page shown and its first answer handled.
    static void launchForHomePage(const app_test::LaunchScenario &s = {});
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    static std::shared_ptr<LMRcmmdViewController> page();
    // The row controllers of the table's visible rows, by row number.
    static std::shared_ptr<BaseRcmmdViewController> row(int64_t index);
    // Scrolls the table so that the row is visible and returns its controller.
    static std::shared_ptr<BaseRcmmdViewController> showRow(int64_t index);
    // The cell controller at a position of a row (nil when none).
    static std::shared_ptr<BaseCellRcmmdViewController> cellAt(int64_t rowIndex, size_t position);
    // Runs the main loop and the global queue until idle.
    static void settle();
    // Keeps the clock in step with real time until done or seconds passed.
    static bool runUntil(const std::function<bool()> &done, double seconds = 20);
    // The home page's reload count (the table's reloadData).
    static int reloads();
    static void setNetwork(int status);
};

} // namespace browse_test
