// What the local screens' suites share: the application launched against
// the demo catalogue service with the real local module in a scratch home
// (one launch per suite, each suite in a process of its own), local files
// placed in its documents folder before the launch, the folder-based screen
// made by the test as the root of a main-page navigation controller
// presented over the root controller, a player layer that records the
// arrays it is handed, centre methods a test replaces for a while, and a
// record of notifications.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/local/LocalData.h"
#include "app/local/LocalGridViewCell.h"
#include "app/local/LocalViewController.h"
#include "app/shell/ILMNavigationController.h"
#include "app/shell/PlayerLayer.h"
#include "framework/CV/CVFramework.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CLocal.h"
#include "logic/LMProtoCenter.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "test_support/app_launch.h"
#include "widgets/UIImage+CVUI.h"

namespace local_test {

namespace fs = std::filesystem;
using app_test::AppWorld;
using app_test::LaunchScenario;
using platform::Array;
using platform::Value;

// Sizes of the download records the cells show.
constexpr uint64_t kMB = 1024 * 1024;

// ---- the player layer's record ----
struct Played {
    Value params;
    platform::ObjectPtr target;
};
inline std::vector<Played> &played() {
    static auto *p = new std::vector<Played>;
    return *p;
}
class RecordingPlayerLayer : public PlayerLayer {
public:
    bool playing = false;
    void playVideo(const Value &params, const platform::ObjectPtr &target,
                   const std::shared_ptr<platform::ViewController> &, bool, const platform::ObjectPtr &) override {
        played().push_back({params, target});
    }
    bool isPlaying() override { return playing; }
};

// ---- a centre method replaced while the object lives ----
class CentreMethod {
public:
    CentreMethod(const std::string &sel, std::function<Value(const Value &)> fn) : sel_(sel) {
        platform::Class &c = LMProtoCenter::staticClass();
        saved_ = c.findMethod(sel_);
        c.addMethod(sel_, {[fn](platform::Object &, const Value &arg) { return fn(arg); }, true});
    }
    ~CentreMethod() {
        platform::Class &c = LMProtoCenter::staticClass();
        if (saved_) c.addMethod(sel_, *saved_);
        else c.addMethod(sel_, {[](platform::Object &, const Value &) { return Value(); }, false});
    }

private:
    platform::Selector sel_;
    std::shared_ptr<const platform::Method> saved_;
};

// ---- notifications ----
class NotificationLog {
public:
    explicit NotificationLog(const std::vector<std::string> &names) {
        for (const std::string &name : names)
            tokens_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this](const platform::Notification &n) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    names_.push_back(n.name);
                }));
    }
    ~NotificationLog() {
        for (int t : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(t);
    }
    std::vector<std::string> names() {
        std::lock_guard<std::mutex> lock(mutex_);
        return names_;
    }

private:
    std::mutex mutex_;
    std::vector<int> tokens_;
    std::vector<std::string> names_;
};

// ---- pictures ----
// Whether the picture is the bundle's picture of that name: the same size
// and the same pixels at a grid of 25 points (the pictures differ by colour
// and label).
inline bool isPicture(const std::shared_ptr<platform::Image> &image, const std::string &name) {
    const auto want = cv_imageNamed(name);
    if (!image || !want) return false;
    const platform::Size a = image->size(), b = want->size();
    if (a.width != b.width || a.height != b.height) return false;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            const platform::Point p{a.width * (i + 0.5f) / 5, a.height * (j + 0.5f) / 5};
            if (!(platform::Driver::pixelAt(*image, p) == platform::Driver::pixelAt(*want, p))) return false;
        }
    return true;
}

// Whether a storage legend's text colour is the colour of a piece of the
// storage bar (the middle of its picture).
inline bool legendColourOf(const platform::Color &legend, const std::shared_ptr<platform::ImageView> &piece) {
    if (!piece || !piece->image()) return false;
    const auto &image = *piece->image();
    const platform::Image::Pixel px = image.pixelAt(image.pixelWidth() / 2, image.pixelHeight() / 2);
    const auto near = [](float f, uint8_t v) { return std::abs(static_cast<int>(std::lround(f * 255)) - v) <= 1; };
    return near(legend.red(), px.r) && near(legend.green(), px.g) && near(legend.blue(), px.b);
}

// ---- the world ----
// A file of the given bytes under the scratch home (path relative to it).
inline void placeFile(const std::string &relative, const std::string &bytes) {
    const fs::path p = fs::path(AppWorld::get().scratch()) / "home" / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}
// A copy of a file of the build's demo media.
inline void placeMedia(const std::string &media, const std::string &relative) {
    const fs::path p = fs::path(AppWorld::get().scratch()) / "home" / relative;
    fs::create_directories(p.parent_path());
    fs::copy_file(fs::path(LOCAL_DEMO_MEDIA_DIR) / media, p, fs::copy_options::overwrite_existing);
}
inline std::string homePath(const std::string &relative) {
    return (fs::path(AppWorld::get().scratch()) / "home" / relative).string();
}

inline CLocal *localModule() { return CVWX::cv_getModule<CLocal>(6); }

class LocalSuite : public app_test::LaunchedSuite {
protected:
    // Launches with the files made by place (run before the launch), waits
    // for the root controller and the local module, and puts the recording
    // player layer in.
    static void launchLocal(const std::function<void()> &place, LaunchScenario s = {}) {
        s.before = place;
        launchWith(s);
        if (!made_) return;
        auto &w = AppWorld::get();
        if (!w.runUntilRootShows() || !w.runUntil([] { return localModule() != nullptr; })) {
            made_ = false;
            why_ = "the root controller or the local module did not come";
            return;
        }
        player_ = std::make_shared<RecordingPlayerLayer>();
        w.delegate()->setObjPlayerLayer(player_);
    }
    static void TearDownTestSuite() {
        screen_.reset();
        nav_.reset();
        player_.reset();
        app_test::LaunchedSuite::TearDownTestSuite();
    }

    // A root screen in a main-page navigation controller whose view lies
    // on the root controller's view (as a main page's does), its list built.
    static std::shared_ptr<LocalViewController> openScreen() {
        closeScreen();
        screen_ = LocalViewController::create();
        nav_ = ILMNavigationController::initWithRootViewController(screen_);
        auto root = AppWorld::get().root();
        root->addChildViewController(nav_);
        nav_->beginAppearanceTransition(true, false);
        root->view()->addSubview(nav_->view());
        nav_->endAppearanceTransition();
        settle();
        return screen_;
    }
    // Takes the navigation controller's view off the window.
    static void takeScreenOff() {
        if (!nav_ || !nav_->view()->superview()) return;
        nav_->beginAppearanceTransition(false, false);
        nav_->view()->removeFromSuperview();
        nav_->endAppearanceTransition();
        settle();
    }
    static void closeScreen() {
        if (nav_) {
            screen_->clearupSubLocalViewController();
            takeScreenOff();
            nav_->removeFromParentViewController();
            settle();
        }
        nav_.reset();
        screen_.reset();
    }
    // Runs what is due now (performs of delay 0, queue work and its hops).
    static void settle() {
        driver().runUntilIdle();
        driver().advance(0.01);
        driver().runUntilIdle();
    }

    // The item's name (loading it), or "".
    static std::string nameOf(const std::shared_ptr<LocalData> &d) {
        if (auto f = std::dynamic_pointer_cast<LocalFolderData>(d)) return f->load(), f->name;
        if (auto m = std::dynamic_pointer_cast<LocalMovieData>(d)) return m->load(), m->name;
        return "";
    }
    static std::vector<std::string> names(const LocalViewController &s) {
        std::vector<std::string> out;
        for (const auto &d : s.movieListData) out.push_back(nameOf(d));
        return out;
    }
    static int64_t indexOf(const LocalViewController &s, const std::string &name) {
        for (size_t i = 0; i < s.movieListData.size(); ++i)
            if (nameOf(s.movieListData[i]) == name) return static_cast<int64_t>(i);
        return -1;
    }
    static std::shared_ptr<LocalGridViewCell> cellAt(LocalViewController &s, int64_t index) {
        if (!s.localMovieGridView) return nullptr;
        return std::dynamic_pointer_cast<LocalGridViewCell>(
            s.localMovieGridView->cellForRow_columns(index / LocalViewController::kColumns,
                                                     index % LocalViewController::kColumns));
    }
    static platform::ViewPtr faceOf(const platform::ViewPtr &cell) {
        if (!cell) return nullptr;
        return cell->viewWithTag(cell->tag() == LocalGridViewCell::kFolderCellTag ? 998 : 999);
    }
    template <class T> static std::shared_ptr<T> tagged(const platform::ViewPtr &face, int64_t tag) {
        return face ? std::dynamic_pointer_cast<T>(face->viewWithTag(tag)) : nullptr;
    }
    // A tap on the item's poster area, through the window.
    static void tapItem(LocalViewController &s, int64_t index) {
        auto face = faceOf(cellAt(s, index));
        ASSERT_TRUE(face) << "no cell on screen for item " << index;
        auto area = face->viewWithTag(face->tag() == 998 ? 102 : 501);
        ASSERT_TRUE(area);
        driver().tap(*area);
        settle();
    }
    static void writeSnapshot(const std::string &name) {
        fs::create_directories(LOCAL_SNAPSHOT_DIR);
        if (auto shot = driver().snapshot())
            platform::Driver::writePng(*shot, std::string(LOCAL_SNAPSHOT_DIR) + "/" + name + ".png");
    }

    static inline std::shared_ptr<RecordingPlayerLayer> player_;
    static inline std::shared_ptr<LocalViewController> screen_;
    static inline std::shared_ptr<ILMNavigationController> nav_;
};

} // namespace local_test
