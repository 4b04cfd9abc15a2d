// The item models, the base controller's layout-file names, views loaded
// from layout files, the data sources and the spinning loading picture.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "platform/foundation/environment.h"
#include "platform/ui/animation.h"
#include "platform/ui/driver.h"
#include "service/Base/LMBaseView.h"
#include "service/Base/LMBaseViewController.h"
#include "service/Deprecated/MovieData.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

TEST(MovieDataTest, DefaultsFallbackAndCopiedBadge) {
    MovieData m;
    // These four texts start as an empty string and not as unset, so a reader may use them without
    // a check. The assertion comes first because reading an unset one is undefined.
    for (const LMString *text : {&m.name(), &m.breif(), &m.longBreif(), &m.thumbnailPath()}) {
        ASSERT_TRUE(text->has_value());
        EXPECT_EQ(**text, "");
    }
    EXPECT_FALSE(m.reqThumbnail());
    // Unlike the four texts above, the address starts unset.
    EXPECT_FALSE(m.detailUrl().has_value());
    EXPECT_EQ(m.thumbnailImage(), nullptr);
    EXPECT_EQ(m.thumbnailRect(), Rect());
    EXPECT_EQ(m.score(), 0.0f);

    // The action address falls back to the detail address when unset or "".
    m.setDetailUrl(std::string("http://127.0.0.1/detail/7.xml"));
    // No action address has been set so far, so this is the unset case; the next two lines cover
    // the empty one.
    EXPECT_EQ(m.actionUrl(), m.detailUrl());
    m.setActionUrl(std::string(""));
    EXPECT_EQ(m.actionUrl(), m.detailUrl());
    m.setActionUrl(std::string("http://127.0.0.1/ad"));
    EXPECT_EQ(m.actionUrl(), std::string("http://127.0.0.1/ad"));

    std::string badge = "VIP";
    m.setCornerInfo(badge);
    // Changes the caller's string after it was handed over. The model must still read VIP, which
    // shows that it holds its own copy.
    badge += " changed";
    EXPECT_EQ(m.cornerInfo(), std::string("VIP"));

    EpisodeData e;
    // An episode's title starts unset, unlike a movie's name, so readers have to check it before
    // use.
    EXPECT_FALSE(e.title().has_value());
    EXPECT_EQ(e.fileSize(), 0u);
    EXPECT_EQ(e.urlsArray(), nullptr);
}

class FooViewController : public LMBaseViewController {
    // This class and the next differ just by HD in the name, and the name is what the layout file
    // is chosen by.
    PLATFORM_DECLARE_CLASS(FooViewController)
};
PLATFORM_DEFINE_CLASS(FooViewController, LMBaseViewController)
class FooHDViewController : public LMBaseViewController {
    PLATFORM_DECLARE_CLASS(FooHDViewController)
};
PLATFORM_DEFINE_CLASS(FooHDViewController, LMBaseViewController)

// A view class whose layout file is named after it.
class SomeView : public LMBaseView {
    PLATFORM_DECLARE_CLASS(SomeView)
};
PLATFORM_DEFINE_CLASS(SomeView, LMBaseView)

// A scratch main bundle holding the layout files of the test.
class BaseViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The layout text below names SomeView as a string, so the class has to be registered
        // before the loader can make one.
        Class::registerClass<SomeView>();
        // The process id keeps two runs at the same time out of each other's folder.
        dir_ = fs::temp_directory_path() / ("service_ui_base_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        // Read before the path is replaced, as TearDown needs it to put the bundle back.
        old_ = Bundle::main().bundlePath();
        Bundle::main().setBundlePath(dir_.string());
        // The two pages are alike except for the tag, 1 or 2, which tells a test which of the
        // files was loaded.
        for (const auto &[name, tag] : {std::pair{"FooViewController", 1}, std::pair{"FooHDViewController", 2}})
            write(name, R"({ "format": 1, "objects": [ { "id": "page", "class": "UIView", "frame": [0, 0, 100, 100],
                 "props": { "tag": )" + std::to_string(tag) + R"( } } ],
                 "outlets": [ { "from": "owner", "name": "view", "to": "page" } ] })");
        // Two top-level objects on purpose: tag 5 on the first and 6 on the second show which one
        // the loader returns.
        write("SomeView", R"({ "format": 1, "objects": [
                 { "id": "a", "class": "SomeView", "frame": [0, 0, 10, 10], "props": { "tag": 5 } },
                 { "id": "b", "class": "UIView", "frame": [0, 0, 10, 10], "props": { "tag": 6 } } ] })");
    }
    void TearDown() override {
        // The device and the main bundle are shared by the tests of the whole executable, so both
        // are put back here even when a test stopped halfway with the phone idiom set.
        Device::current().setUserInterfaceIdiom(UserInterfaceIdiom::Pad);
        Bundle::main().setBundlePath(old_);
        fs::remove_all(dir_);
    }
    void write(const std::string &name, const std::string &text) {
        // The stream is a temporary that is flushed and closed at the end of the statement, so the
        // file is complete before a loader opens it.
        std::ofstream(dir_ / (name + ".layout.json")) << text;
    }
    template <class T> int64_t loadedTag() {
        auto vc = std::make_shared<T>();
        // The file is chosen from the class name and the current idiom, so the idiom has to be set
        // before this call. The tag of the resulting view then names the file.
        vc->initFromNibFile();
        return vc->view()->tag();
    }
    Driver driver_;
    fs::path dir_;
    std::string old_;
};

TEST_F(BaseViewsTest, LayoutFileByIdiom) {
    struct Case {
        UserInterfaceIdiom idiom;
        // The tags expected for the class without HD in its name and for the one with it.
        int64_t foo, fooHD;
    };
    // On the pad FooViewController reads the HD file, tag 2, and a name that already has HD gets
    // no second one. On the phone each class reads the file of its own name: 1 and 2.
    for (const Case &c : {Case{UserInterfaceIdiom::Pad, 2, 2}, Case{UserInterfaceIdiom::Phone, 1, 2}}) {
        Device::current().setUserInterfaceIdiom(c.idiom);
        EXPECT_EQ(loadedTag<FooViewController>(), c.foo);
        EXPECT_EQ(loadedTag<FooHDViewController>(), c.fooHD);
    }
    Device::current().setUserInterfaceIdiom(UserInterfaceIdiom::Pad);
    // Works on the name alone: HD goes in before ViewController, and no layout file for Bar has to
    // exist.
    EXPECT_EQ(LMBaseViewController::nibNameForClassName("BarViewController"), "BarHDViewController");
}

TEST_F(BaseViewsTest, ErrorViewHooksAndViewFromItsOwnFile) {
    auto vc = std::make_shared<FooViewController>();
    vc->initFromNibFile();
    // Counted first, because the base class's error hooks must leave the page with as many
    // subviews as it had.
    const size_t before = vc->view()->subviews().size();
    vc->showErrorView();
    vc->hideErrorView();
    EXPECT_EQ(vc->view()->subviews().size(), before);

    // The file name comes from the class, SomeView. The result is not typed as a view, hence the
    // cast, which also gives null when nothing was loaded.
    auto first = std::dynamic_pointer_cast<View>(LMBaseView::loadViewFormNib<SomeView>(nullptr));
    ASSERT_NE(first, nullptr);
    // Tag 5 belongs to the first object of the file, so the second one, with tag 6, is passed
    // over.
    EXPECT_EQ(first->tag(), 5);
    EXPECT_TRUE(first->isKindOf(SomeView::staticClass()));
    // A missing file gives null and no failure, so callers have to check the result.
    EXPECT_EQ(LMBaseView::loadViewWithNibName("NoSuchFile", nullptr), nullptr);
}

TEST(DataSourceTest, LazyListRowsAndConfiguredCells) {
    Driver driver;
    auto source = std::make_shared<LMCommonTableViewDataSource>();
    EXPECT_FALSE(source->hasDataList());
    auto table = std::make_shared<LMBaseTableView>(Rect{0, 0, 320, 400});
    // Asking for the number of rows is what makes the list: hasDataList() is false before this
    // call and true after it.
    EXPECT_EQ(source->tableView_numberOfRowsInSection(*table, 3), 0);
    EXPECT_TRUE(source->hasDataList());
    EXPECT_FALSE(source->isEmpty());

    auto a = std::make_shared<MovieData>(), b = std::make_shared<MovieData>();
    // Fills the list the source made for itself; the source reads the same list afterwards, as the
    // lookups below show.
    source->dataList()->assign({a, b});
    struct Case {
        int64_t row;
        ObjectPtr item;
    };
    // Rows 0 and 1 are found; row 2, equal to the size, and row -1 give null instead of reading
    // outside the list. The section, here 4, has no influence.
    for (const Case &c : {Case{0, a}, Case{1, b}, Case{2, nullptr}, Case{-1, nullptr}})
        EXPECT_EQ(source->dataAtIndexPath(IndexPath::forRow(c.row, 4)), c.item) << c.row;

    // The identifier has to be the one given to the source on the next line, so that the table can
    // make a cell when none waits for reuse.
    table->registerClass(TableViewCell::staticClass(), "movie");
    source->setReuseCellIdentifier(std::string("movie"));
    std::vector<std::pair<int64_t, ObjectPtr>> configured;
    source->setConfigureTableViewCellBlock([&](const std::shared_ptr<TableViewCell> &cell, const IndexPath &p,
                                               const ObjectPtr &item) {
        // A failure here leaves the block and not the test. The row is then missing from the
        // record, and the count check further down reports it.
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->reuseIdentifier(), "movie");
        configured.emplace_back(p.row, item);
    });
    table->setDataSource(source);
    driver.window()->addSubview(table);
    table->reloadData();
    // Cells are made during layout, so the record is complete once the driver has no work left.
    // The table is 400 points high, enough for both rows to be visible.
    driver.runUntilIdle();
    ASSERT_EQ(configured.size(), 2u);
    EXPECT_EQ(configured[0], (std::pair<int64_t, ObjectPtr>{0, a}));
    EXPECT_EQ(configured[1], (std::pair<int64_t, ObjectPtr>{1, b}));
}

TEST(CircleLoadingViewTest, SpinsFromItsAngleAndARestartReplaces) {
    Driver driver;
    auto view = CPCircleLoadingView::defaultLoadingView();
    auto picture = Image::named("colorful-loading");
    // Guards the lines below, which read the picture's size; without the bundle's picture they
    // would use a null pointer.
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(view->frame(), (Rect{{0, 0}, picture->size()}));
    EXPECT_EQ(view->image(), picture);
    EXPECT_EQ(view->backgroundColor(), Color::clearColor());

    // The angle shows in the transform at once, before an animation is started.
    view->setRotatingAngle(static_cast<float>(M_PI));
    EXPECT_EQ(view->transform(), AffineTransform::rotation(static_cast<float>(M_PI)));
    view->startAnimation();
    auto first = std::dynamic_pointer_cast<BasicAnimation>(view->layer().animationForKey("keyFrameAnimation"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->keyPath(), "transform.rotation.z");
    // The angle was stored as a float and widened again, so the expected value takes the same way:
    // about 3.14159274, where the double is 3.14159265. A comparison with the plain double would
    // fail.
    EXPECT_EQ(std::get<double>(first->fromValue()), static_cast<double>(static_cast<float>(M_PI)));
    // The end is one full turn, about 6.283, whatever the start: here it is not the starting angle
    // plus a turn.
    EXPECT_DOUBLE_EQ(std::get<double>(first->toValue()), 2 * M_PI);
    EXPECT_EQ(first->duration(), 1.0);
    // The largest 32-bit number has no exact float and becomes 2147483648, so both sides need the
    // same conversion.
    EXPECT_EQ(first->repeatCount(), static_cast<float>(std::numeric_limits<int32_t>::max()));

    view->startAnimation();
    auto second = view->layer().animationForKey("keyFrameAnimation");
    // The first animation is still held here, so the new one cannot have its address, and the
    // difference proves that a new one was made.
    EXPECT_NE(second, first);
    // The restart uses the same key, which replaces the running animation instead of adding a
    // second beside it.
    EXPECT_EQ(view->layer().animationKeys().size(), 1u);
    driver.advance(10.5); // still turning after many cycles
    EXPECT_EQ(view->layer().animationForKey("keyFrameAnimation"), second);
    view->stopAnimation();
    EXPECT_EQ(view->layer().animationForKey("keyFrameAnimation"), nullptr);
}

} // namespace
