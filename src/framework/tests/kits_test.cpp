// The common kits' facts, links and view and table utilities on headless
// views, the look configuration, and the reporter tree.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "framework/CV/CVFramework.h"
#include "framework/CVAssist/CVReporter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/service_hosts.h"
#include "platform/foundation/url_opener.h"
#include "platform/ui/screen.h"

using namespace platform;

namespace {

// The tests share one framework object and one current device, so the fixture saves the device
// facts it is about to let a test change and puts them back afterwards. The bundle path, the GIF
// hook and the store host are not covered here: a test that sets one of them has to reset it
// itself, as those below do.
class KitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fw = CVFramework::getObj();
        // The reset runs on both sides of a test, so neither configuration values nor a reporter
        // service made by one test reaches the next.
        fw->resetForTesting();
        savedModel = Device::current().model();
        savedVersion = Device::current().systemVersion();
        savedScreen = Device::current().screen();
        // URLs are recorded instead of being opened. The answer is read from openerAnswer at the
        // time of the call, so a test can turn success into failure halfway through.
        setURLOpener([this](const std::string &url) {
            opened.push_back(url);
            return openerAnswer;
        });
    }
    void TearDown() override {
        // The installed opener holds a pointer to this fixture, so it has to go before the fixture
        // is destroyed.
        setURLOpener(nullptr);
        Device::current().setModel(savedModel);
        Device::current().setSystemVersion(savedVersion);
        Device::current().setScreen(savedScreen);
        fw->resetForTesting();
    }
    CVFramework *fw;
    std::vector<std::string> opened;
    bool openerAnswer = true;
    std::string savedModel, savedVersion;
    ScreenFacts savedScreen;
};

// ---- look configuration ----

using NameGetter = const CVFrameworkConfig::Name &(CVFrameworkConfig::*)() const;
using NameSetter = void (CVFrameworkConfig::*)(const CVFrameworkConfig::Name &);
// A getter and a setter as member pointers, so that one loop can check all the listed properties.
// The text serves failure messages and the making of a distinct value per property.
struct NameProp {
    const char *name;
    NameGetter get;
    NameSetter set;
};
// The first argument is used twice, as text and as the getter. NAME_PROP(imgBtnGoTop,
// setImgBtnGoTop) gives {"imgBtnGoTop", &CVFrameworkConfig::imgBtnGoTop,
// &CVFrameworkConfig::setImgBtnGoTop}.
#define NAME_PROP(p, s) {#p, &CVFrameworkConfig::p, &CVFrameworkConfig::s}
// The loops below see just what is listed here, so a name property added to the configuration
// needs a row of its own to be tested.
const NameProp kNameProps[] = {
    NAME_PROP(imgAlertBK, setImgAlertBK),
    NAME_PROP(imgNaviBK, setImgNaviBK),
    NAME_PROP(imgNaviBackBtnNormal, setImgNaviBackBtnNormal),
    NAME_PROP(imgNaviBackBtnDown, setImgNaviBackBtnDown),
    NAME_PROP(imgNaviBtnNormal, setImgNaviBtnNormal),
    NAME_PROP(imgNaviBtnDown, setImgNaviBtnDown),
    NAME_PROP(imgLoadingAnimateWhite, setImgLoadingAnimateWhite),
    NAME_PROP(imgLoadingAnimateGray, setImgLoadingAnimateGray),
    NAME_PROP(imgTugHeaderDefaultArrow, setImgTugHeaderDefaultArrow),
    NAME_PROP(imgTugFooterDefaultArrow, setImgTugFooterDefaultArrow),
    NAME_PROP(imgBtnGoTop, setImgBtnGoTop),
    NAME_PROP(imgLabelBtnBK, setImgLabelBtnBK),
    NAME_PROP(imgSearchIcon, setImgSearchIcon),
    NAME_PROP(imgTabBarBK, setImgTabBarBK),
    NAME_PROP(imgCheckButtonChecked, setImgCheckButtonChecked),
    NAME_PROP(imgCheckButtonUnchecked, setImgCheckButtonUnchecked),
    NAME_PROP(imgTableAccessArrow, setImgTableAccessArrow),
};
#undef NAME_PROP

using ColourGetter = const CVFrameworkConfig::Colour &(CVFrameworkConfig::*)() const;
using ColourSetter = void (CVFrameworkConfig::*)(const CVFrameworkConfig::Colour &);
// Colour pairs carry no text, so a failed check does not say which pair it was; the position in
// this list is the only key.
const std::pair<ColourGetter, ColourSetter> kColourProps[] = {
    {&CVFrameworkConfig::clrNaviBtnText, &CVFrameworkConfig::setClrNaviBtnText},
    {&CVFrameworkConfig::clrLabelBarText, &CVFrameworkConfig::setClrLabelBarText},
    {&CVFrameworkConfig::clrCVTableBK, &CVFrameworkConfig::setClrCVTableBK},
    {&CVFrameworkConfig::clrCVTableSep, &CVFrameworkConfig::setClrCVTableSep},
    {&CVFrameworkConfig::clrCVTableSecText, &CVFrameworkConfig::setClrCVTableSecText},
    {&CVFrameworkConfig::clrCVTableText, &CVFrameworkConfig::setClrCVTableText},
};

TEST_F(KitsTest, NeverFilledConfigurationHasNoNamesColoursOrFontsAndThreeNonzeroValues) {
    CVFrameworkConfig *c = CVFramework::getConfig();
    for (const NameProp &p : kNameProps) EXPECT_FALSE((c->*p.get)().has_value()) << p.name;
    for (const auto &[get, set] : kColourProps) EXPECT_FALSE((c->*get)().has_value());
    EXPECT_FALSE(c->fontNaviButton().has_value());

    // The memcpy below relies on this size. A field added to the record stops the build here, and
    // then the count of 28 and the indexes in the loop have to be changed together.
    static_assert(sizeof(_tagSCVValueConfig) == 28 * sizeof(float));
    const _tagSCVValueConfig record = c->CVVC();
    float fields[28];
    // Copying the bytes, rather than casting the record's address to float *, reads the fields by
    // number without breaking the aliasing rules.
    std::memcpy(fields, &record, sizeof fields);
    for (int i = 0; i < 28; ++i) {
        // Fields 25, 26 and 27 start at 44, 4 and 13, the rest at 0. The next test reads an unset
        // fBarShadowHeight as 4, the value that stands at index 26 alone.
        const float expected = i == 25 ? 44 : i == 26 ? 4 : i == 27 ? 13 : 0;
        EXPECT_EQ(fields[i], expected) << "field " << i;
    }
}

TEST_F(KitsTest, ConfigurationKeepsCopiesOfNamesAndOfTheRecord) {
    CVFrameworkConfig *c = CVFramework::getConfig();
    for (const NameProp &p : kNameProps) {
        // Three separate strings are in play: source, the optional made from it, and whatever the
        // configuration holds. Both of the caller's strings are altered after the setter, so a
        // configuration that kept a reference would return "changed". For imgAlertBK the getter
        // must still give "img_imgAlertBK".
        std::string source = std::string("img_") + p.name;
        CVFrameworkConfig::Name given = source;
        (c->*p.set)(given);
        given->assign("changed"); // the caller's text changes afterwards
        source[0] = 'X';
        EXPECT_EQ((c->*p.get)(), std::string("img_") + p.name);
    }
    for (const auto &[get, set] : kColourProps) {
        (c->*set)(Color::hex(0x336699));
        EXPECT_EQ((c->*get)(), Color::hex(0x336699));
    }
    c->setFontNaviButton(Font::boldSystemFont(15));
    EXPECT_EQ(c->fontNaviButton()->fontName(), "Helvetica-Bold");
    EXPECT_EQ(c->fontNaviButton()->pointSize(), 15);

    // CVVC() is edited through a local copy, and nothing reaches the configuration until setCVVC.
    // Code that wants to change one field must therefore read the record, alter it and set it
    // again.
    _tagSCVValueConfig copy = c->CVVC();
    copy.fBarShadowHeight = 9;
    copy.sAlertInsets = {73, 30, 30, 30};
    EXPECT_EQ(c->CVVC().fBarShadowHeight, 4); // not written back
    EXPECT_EQ(c->CVVC().sAlertInsets.top, 0);
    c->setCVVC(copy);
    EXPECT_EQ(c->CVVC().fBarShadowHeight, 9); // the whole record replaced
    EXPECT_EQ(c->CVVC().sAlertInsets.left, 30);
}

// ---- loading animations, facts, links ----

TEST_F(KitsTest, LoadingAnimationsUseTheConfiguredGifResourceAtRateTwo) {
    // The process id keeps two runs of the test program on one machine from sharing, and deleting,
    // the same folder.
    const std::string dir = ::testing::TempDir() + "kits_bundle_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    // The stream is a temporary, so the file is closed and complete on disk at the end of this
    // statement. A bare header is enough, as the checks look at the path and not at the picture.
    std::ofstream(dir + "/loading_ani_gray.gif") << "GIF89a";
    Bundle::main().setBundlePath(dir);
    CVFrameworkConfig *c = CVFramework::getConfig();

    // Without the widget kit: plain image views, a new one each time.
    auto plain = CVCommonKits::createGrayLoadingAniImageView();
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(plain->isMemberOf(ImageView::staticClass()));
    EXPECT_NE(plain, CVCommonKits::createGrayLoadingAniImageView());

    // The kit's hook gets the bundle's file (none when missing) and rate 2.
    std::vector<std::pair<std::optional<std::string>, float>> asked;
    // The hook replaces the plain image view and receives the file and the rate. It captures a
    // local by reference, so it must be uninstalled before this test returns.
    cv_setGifImageViewHook([&asked](const std::optional<std::string> &file, float rate) {
        asked.emplace_back(file, rate);
        return std::make_shared<ImageView>();
    });
    // Three calls reach the hook, in this order: grey with no name set (no file), grey with a name
    // whose file exists (full path), white with a name that has no file (no file). The result of a
    // missing name and of a missing resource is the same.
    CVCommonKits::createGrayLoadingAniImageView(); // names not set
    c->setImgLoadingAnimateGray(std::string("loading_ani_gray"));
    c->setImgLoadingAnimateWhite(std::string("loading_ani_white")); // no such resource
    CVCommonKits::createGrayLoadingAniImageView();
    CVCommonKits::createWhiteLoadingAniImageView();
    // Taken out before the comparison, so that no later image view is asked of a lambda whose
    // vector is gone.
    cv_setGifImageViewHook(nullptr);
    EXPECT_EQ(asked, (std::vector<std::pair<std::optional<std::string>, float>>{
                         {std::nullopt, 2.0f}, {dir + "/loading_ani_gray.gif", 2.0f}, {std::nullopt, 2.0f}}));

    // Resource lookup: files only, names that stay inside the bundle.
    std::filesystem::create_directories(dir + "/folder.gif");
    // An entry with exactly this name exists, but it is a folder, so the lookup counts it as
    // missing.
    EXPECT_EQ(Bundle::main().pathForResource("folder", "gif"), "");
    // The name climbs out of the bundle and back into the same folder, so it leads to a file that
    // does exist. The lookup refuses it because it leaves the bundle, not because nothing is
    // there.
    EXPECT_EQ(Bundle::main().pathForResource("../" + std::filesystem::path(dir).filename().string() +
                                                 "/loading_ani_gray", "gif"), "");
    EXPECT_EQ(Bundle::main().pathForResource("loading_ani_gray", "png"), "");
    EXPECT_EQ(Bundle::main().pathForResource("", "gif"), "");

    // The main bundle outlives this test, so it is pointed away from the folder before the folder
    // is deleted.
    Bundle::main().setBundlePath("");
    std::filesystem::remove_all(dir);
}

TEST_F(KitsTest, DeviceFactsFollowTheVersionsFirstCharacterTheScaleAndTheScreenMode) {
    // Each row sets the device facts and the three answers expected from them. The low performance
    // answer depends on the model and on the size in pixels: 480 x 320 at scale 2 passes where the
    // same size at scale 1 does not. Going over the limit on one side is not enough, as the 481 x
    // 320 row shows.
    struct Case {
        const char *model, *version;
        double width, height, scale;
        bool below5, retina, low;
    } cases[] = {
        {"iPod touch", "7.1", 1024, 768, 2, false, true, true}, // any iPod is slow
        {"iPad3,1", "5.1", 1024, 768, 2, false, true, false},
        {"iPad", "4.3", 1024, 768, 1, true, false, false},      // 768 x 1024 pixels
        {"iPhone", "7.1", 480, 320, 1, false, false, true},     // 320 x 480 is not larger
        {"iPhone", "7.1", 480, 320, 2, false, true, false},     // 640 x 960
        {"iPhone", "7.1", 481, 320, 1, false, false, true},     // wider, not taller than 480
        {"iPad", "10.0", 1024, 768, 1, true, false, false},     // "10.0" reads as 1
        {"iPad", "", 1024, 768, 1, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.version + " scale " + std::to_string(c.scale));
        Device::current().setModel(c.model);
        Device::current().setSystemVersion(c.version);
        Device::current().setScreen({c.width, c.height, c.scale});
        EXPECT_EQ(CVCommonKits::getIOSVersion(), c.version);
        EXPECT_EQ(CVCommonKits::iosVersionBelow5(), c.below5);
        EXPECT_EQ(CVCommonKits::deviceIsRetina(), c.retina);
        EXPECT_EQ(CVCommonKits::deviceIsLowPerformance(), c.low);
    }
    Bundle::main().setInfoValue("CFBundleVersion", Value("3.2.1"));
    EXPECT_EQ(CVCommonKits::getAppVersion(), "3.2.1");
    Bundle::main().setInfoValue("CFBundleVersion", Value("1.0"));
    EXPECT_EQ(CVCommonKits::getPeerid(), cv_get_peerid());
    EXPECT_EQ(CVCommonKits::getPeerid().size(), 16u);
}

// The controller gets a parent and a presenter at once, and they are different objects, so the
// result shows which of the two links was followed. Only the system version changes between the
// two calls.
TEST_F(KitsTest, ParentControllerIsTheParentBelowVersion5AndThePresenterFrom5) {
    auto parent = std::make_shared<ViewController>();
    auto presenter = std::make_shared<ViewController>();
    auto vc = std::make_shared<ViewController>();
    vc->setParentViewController(parent);
    presenter->presentModalViewController(vc, false);
    Device::current().setSystemVersion("4.3");
    EXPECT_EQ(CVCommonKits::getParentViewControllerOf(vc), parent);
    Device::current().setSystemVersion("5.0");
    EXPECT_EQ(CVCommonKits::getParentViewControllerOf(vc), presenter);
    EXPECT_EQ(CVCommonKits::getParentViewControllerOf(nullptr), nullptr);
    presenter->dismissModalViewControllerAnimated(false);
}

// Nothing is encoded or decoded on the way: a space stays a space, and "%20" does not turn into
// "%2520". The check for an existing prefix is case-sensitive and knows one scheme.
TEST_F(KitsTest, StepInWebSitePrefixesHttpAndKeepsTheTextVerbatim) {
    const std::pair<const char *, const char *> cases[] = {
        {"a%20b", "http://a%20b"},                       // escapes unchanged
        {"http://127.0.0.1/x?y=1", "http://127.0.0.1/x?y=1"},
        {"www.example.net/a b", "http://www.example.net/a b"},
        {"https://example.net", "http://https://example.net"}, // only "http://" counts
        {"HTTP://example.net", "http://HTTP://example.net"},
        {"", "http://"},
    };
    for (const auto &[text, url] : cases) {
        // Emptied for each case, so that the size check below proves one opening per call.
        opened.clear();
        EXPECT_TRUE(CVCommonKits::stepInWebSite(text));
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0], url);
    }
    // The opener is still called, and its answer comes back as the result of stepInWebSite.
    openerAnswer = false; // the browser could not open it
    EXPECT_FALSE(CVCommonKits::stepInWebSite("example.net"));
    setURLOpener(nullptr); // nothing installed: nothing can be opened
    EXPECT_FALSE(CVCommonKits::stepInWebSite("example.net"));
}

TEST_F(KitsTest, RatingOpensTheStoresReviewPageOnTheConfiguredHost) {
    // The first call runs with the default host and the second with a configured one. The
    // identifier is appended as the last query value in both.
    CVCommonKits::gotoAppstoreForRating("424242");
    setServiceHost(ServiceHostKind::AppStore, "apps.example.net");
    CVCommonKits::gotoAppstoreForRating("7");
    // The host setting is not part of the fixture's TearDown. It is withdrawn before the ASSERT
    // below, which would leave the test early on failure.
    setServiceHost(ServiceHostKind::AppStore, "");
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], "itms-apps://127.0.0.1/WebObjects/MZStore.woa/wa/"
                         "viewContentsUserReviews?type=Purple+Software&id=424242");
    EXPECT_EQ(opened[1], "itms-apps://apps.example.net/WebObjects/MZStore.woa/wa/"
                         "viewContentsUserReviews?type=Purple+Software&id=7");
}

// ---- view and table utilities ----

TEST_F(KitsTest, ImageTipSitsInAWhiteDoubleHeightContainerAndMovesBetweenViews) {
    EXPECT_EQ(CVCommonKits::appendImageTip(nullptr, std::make_shared<View>()), nullptr);

    auto first = std::make_shared<View>(Rect{50, 60, 200, 100});
    auto second = std::make_shared<View>(Rect{0, 0, 30, 40});
    auto tip = std::make_shared<View>(Rect{5, 5, 10, 10});
    // The container lies in the view's own coordinates, so the view's origin of 50, 60 plays no
    // part. Its width is the view's and its height twice the view's: 200 x 100 gives 200 x 200.
    auto container = CVCommonKits::appendImageTip(tip, first);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->frame(), (Rect{0, 0, 200, 200}));
    EXPECT_EQ(container->backgroundColor(), Color::whiteColor());
    EXPECT_EQ(tip->superview(), container);
    EXPECT_EQ(container->superview(), first);

    // Appending again first takes the tip out with its old container.
    auto again = CVCommonKits::appendImageTip(tip, second);
    // The old container is still alive here because this test holds a pointer to it, which is what
    // allows the check that it has left its view.
    EXPECT_TRUE(first->subviews().empty());
    EXPECT_EQ(container->superview(), nullptr);
    EXPECT_EQ(again->frame(), (Rect{0, 0, 30, 80}));
    EXPECT_EQ(again->superview(), second);

    // The caller passes the tip, not the container. Both links are undone: the container leaves
    // the view and the tip leaves the container.
    CVCommonKits::removeImageTip(tip);
    EXPECT_TRUE(second->subviews().empty());
    EXPECT_EQ(tip->superview(), nullptr);
    CVCommonKits::removeImageTip(tip); // no superview: left alone
    CVCommonKits::removeImageTip(nullptr);
}

// A data source that answers only the questions it is given, and records
// every question in order.
class RecordingSource : public Object, public TableViewDataSource, public TableViewDelegate {
public:
    // Selector names for which respondsTo says yes. The methods below work whether or not they are
    // listed, so an uninvited question shows up in the log or in the total instead of failing by
    // itself.
    std::set<std::string> answers;
    // One entry per section, so the vector's size is also the number of sections. The default is a
    // single section of three rows.
    std::vector<int64_t> rows{3};
    // The row height differs from the 44 that the table supplies, so a total tells which of the
    // two was used.
    CGFloat rowHeight = 30, headerHeight = 10;
    std::vector<std::string> log;

    bool respondsTo(Selector sel) const override { return answers.count(sel.name()) != 0; }
    int64_t numberOfSectionsInTableView(TableView &) override {
        log.push_back("sections");
        return static_cast<int64_t>(rows.size());
    }
    int64_t tableView_numberOfRowsInSection(TableView &, int64_t section) override {
        log.push_back("rows " + std::to_string(section));
        // The index is not checked, so a case with an empty rows vector must answer the section
        // count with 0 and thus never be asked for rows.
        return rows[static_cast<size_t>(section)];
    }
    CGFloat tableView_heightForRowAtIndexPath(TableView &, const IndexPath &p) override {
        log.push_back("height " + std::to_string(p.section) + "." + std::to_string(p.row));
        return rowHeight;
    }
    CGFloat tableView_heightForHeaderInSection(TableView &, int64_t section) override {
        log.push_back("header " + std::to_string(section));
        return headerHeight;
    }
};

// These texts have to match the selectors the kit asks about letter by letter. A misspelt one
// still compiles, and the source then simply appears not to answer.
const char *const kSections = "numberOfSectionsInTableView:";
const char *const kRows = "tableView:numberOfRowsInSection:";
const char *const kRowHeight = "tableView:heightForRowAtIndexPath:";
const char *const kHeader = "tableView:heightForHeaderInSection:";

// The total is the header heights plus the row heights. An unanswered section count means one
// section, an unanswered header adds nothing, an unanswered row height falls back to the table's
// 44, and without a row count the total is 0. For two sections of 2 and 1 rows that is 2 * 10 + 3
// * 30 = 110.
TEST_F(KitsTest, TotalHeightAsksOnlyTheQuestionsTheSourceAnswers) {
    struct Case {
        const char *what;
        std::set<std::string> answers;
        std::vector<int64_t> rows;
        float total;
    } cases[] = {
        {"rows only: one section, the table's row height", {kRows}, {3}, 3 * 44},
        {"row heights", {kRows, kRowHeight}, {3}, 3 * 30},
        {"sections not answered: only the first counts", {kRows, kRowHeight}, {2, 5}, 2 * 30},
        {"sections, headers and rows", {kSections, kRows, kRowHeight, kHeader}, {2, 1}, 2 * 10 + 3 * 30},
        {"no sections", {kSections, kRows, kHeader}, {}, 0},
        {"nothing answered", {}, {4}, 0},
    };
    // The source is handed to the calculation beside the table and is never installed as the
    // table's own data source.
    TableView table(Rect{0, 0, 300, 200});
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto source = std::make_shared<RecordingSource>();
        source->answers = c.answers;
        source->rows = c.rows;
        EXPECT_EQ(CVCommonKits::calcTableCellTotalHeight(source, table), c.total);
    }
    // A new source starts with an empty log, so the list below is the complete sequence of one
    // calculation: the section count once, then for each section its header, its row count and its
    // row heights.
    auto source = std::make_shared<RecordingSource>();
    source->answers = {kSections, kRows, kRowHeight, kHeader};
    source->rows = {2, 1};
    CVCommonKits::calcTableCellTotalHeight(source, table);
    EXPECT_EQ(source->log, (std::vector<std::string>{"sections", "header 0", "rows 0", "height 0.0", "height 0.1",
                                                      "header 1", "rows 1", "height 1.0"}));
    EXPECT_EQ(CVCommonKits::calcTableCellTotalHeight(nullptr, table), 0);
}

// The footer goes in when the total height is strictly below the table's 200. Six rows of 30 make
// 180 and get it, seven make 210 and do not.
TEST_F(KitsTest, FooterOfZeroHeightWithTheBarShadowOnlyWhenTheRowsDoNotFillTheTable) {
    // One table serves all the cases in turn, so the seven-row case also shows that the footer
    // left by the six-row case is taken away again.
    auto table = std::make_shared<TableView>(Rect{10, 20, 300, 200});
    auto source = std::make_shared<RecordingSource>();
    source->answers = {kRows, kRowHeight};
    struct Case {
        int64_t rows;
        bool footer;
    } cases[] = {{3, true}, {6, true}, {7, false} /* 210 */, {0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rows);
        source->rows = {c.rows};
        // The footer starts with a frame unlike the table's, so the frame checked below must have
        // been set by the call.
        auto footer = std::make_shared<View>(Rect{1, 2, 3, 4});
        CVCommonKits::checkToAppendFooterView(source, *table, footer);
        if (!c.footer) {
            EXPECT_EQ(table->tableFooterView(), nullptr);
            // A footer that is not used is not given a shadow either.
            EXPECT_EQ(footer->layer().shadowOpacity(), 0);
            continue;
        }
        EXPECT_EQ(table->tableFooterView(), footer);
        // Origin and width are the table's, the height is 0, so what the footer contributes is its
        // shadow.
        EXPECT_EQ(footer->frame(), (Rect{10, 20, 300, 0}));
        EXPECT_EQ(footer->layer().shadowColor(), Color::blackColor());
        EXPECT_FLOAT_EQ(footer->layer().shadowOpacity(), 0.4f);
        // The 4 is the configuration's bar shadow height, which nobody has set yet at this point.
        EXPECT_EQ(footer->layer().shadowOffset(), (Size{0, 4}));
    }
    // Exactly full (200 of 200) is not below the height: the footer goes.
    source->rows = {1};
    source->rowHeight = 200;
    CVCommonKits::checkToAppendFooterView(source, *table, std::make_shared<View>());
    EXPECT_EQ(table->tableFooterView(), nullptr);

    // The shadow follows the configuration's bar shadow height.
    _tagSCVValueConfig v = CVFramework::getConfig()->CVVC();
    v.fBarShadowHeight = 7;
    CVFramework::getConfig()->setCVVC(v);
    // One row of 10 is well below 200 again, so the footer and its shadow come back.
    source->rowHeight = 10;
    auto footer = std::make_shared<View>();
    CVCommonKits::checkToAppendFooterView(source, *table, footer);
    EXPECT_EQ(footer->layer().shadowOffset(), (Size{0, 7}));
}

TEST_F(KitsTest, DoubleHeightFooterHoldsOneWhiteViewTwiceTheTablesHeight) {
    TableView table(Rect{10, 20, 300, 200});
    auto footer = CVCommonKits::createDoubleHeightFooterForTableView(table);
    EXPECT_EQ(footer->frame(), (Rect{0, 0, 300, 200}));
    // The white view is twice as tall as the footer that holds it, 400 against 200. With clipping
    // on, its lower half would be cut off.
    EXPECT_FALSE(footer->clipsToBounds());
    ASSERT_EQ(footer->subviews().size(), 1u);
    EXPECT_EQ(footer->subviews()[0]->frame(), (Rect{0, 0, 300, 400}));
    EXPECT_EQ(footer->subviews()[0]->backgroundColor(), Color::whiteColor());
}

// ---- reporter tree ----

class Screen_ : public Object {};
// A new object per call. The type has no data of its own, so the reporter can tell two of them
// apart by identity alone.
ObjectPtr screenObject() { return std::make_shared<Screen_>(); }

TEST_F(KitsTest, ReporterPathsJoinTheTitlesBelowTheRoot) {
    CVReporter r;
    auto a = screenObject(), b = screenObject(), c = screenObject();
    // A null parent places the node directly under the root. The root's own title is left out of
    // the path, hence "A" and not "/A".
    r.addObj(a, "A", nullptr);
    r.addObj(b, "B", a);
    r.addObj(c, "C", b);
    r.addObj(b, "B2", nullptr); // registered already: first title and parent kept
    EXPECT_EQ(r.getObjPath(a), "A");
    EXPECT_EQ(r.getObjPath(b), "A/B");
    EXPECT_EQ(r.getObjPath(c), "A/B/C");
    EXPECT_EQ(r.findNodeOfObj(a)->parentNode(), r.rootNode());
    EXPECT_EQ(r.getObjPath(screenObject()), "");
    EXPECT_EQ(r.rootNode()->title(), "");

    // The title comes first and the object second. C's path changes as well, although only B was
    // renamed.
    r.setTitle("b", b);
    EXPECT_EQ(r.getObjPath(c), "A/b/C");
    r.removeObj(a); // B goes to A's parent, the root
    EXPECT_FALSE(r.isObjExist(a));
    EXPECT_EQ(r.getObjPath(b), "b");
    EXPECT_EQ(r.findNodeOfObj(b)->parentNode(), r.rootNode());
    EXPECT_EQ(r.getObjPath(c), "b/C");
    // Removing an object twice, removing null and adding null have no effect. The two nodes left
    // are B and C; the root is not counted.
    r.removeObj(a);
    r.removeObj(nullptr);
    r.addObj(nullptr, "nil", nullptr);
    EXPECT_EQ(r.nodeCount(), 2u);
}

// The two ways to name a parent treat a stranger differently: addObj leaves the new node with no
// parent at all, while setParentObj puts the node under the root. It matters for paths, because a
// node without a parent does not contribute its title.
TEST_F(KitsTest, ReporterParentsThatAreNotRegistered) {
    CVReporter r;
    auto a = screenObject(), b = screenObject(), stranger = screenObject();
    r.addObj(a, "A", stranger); // a topmost node without parent
    r.addObj(b, "B", a);
    EXPECT_EQ(r.findNodeOfObj(a)->parentNode(), nullptr);
    EXPECT_EQ(r.getObjPath(b), "B"); // A has no parent: its title stays out
    // The parent is the first argument and the object to move the second.
    r.setParentObj(stranger, a);     // unregistered parent: the root
    EXPECT_EQ(r.findNodeOfObj(a)->parentNode(), r.rootNode());
    EXPECT_EQ(r.getObjPath(b), "A/B");
    r.setParentObj(nullptr, b);
    EXPECT_EQ(r.getObjPath(b), "B");
    r.setParentObj(a, stranger); // not registered: nothing happens
    EXPECT_FALSE(r.isObjExist(stranger));

    // A loop made by re-parenting still gives a path.
    r.setParentObj(b, a);
    r.setParentObj(a, b);
    EXPECT_FALSE(r.getObjPath(b).empty());

    // The report hooks change nothing.
    r.reportActionAtObj_paramInfo(a, 3, Value("x"));
    r.reportActionAtObj_Ads(nullptr, -1, Value());
    // This helper goes to the framework's reporter, not to the local r.
    cv_reportCVAction_param(a, 1, Value(2));
    EXPECT_EQ(r.nodeCount(), 2u);
}

TEST_F(KitsTest, ReporterForgetsObjectsThatWentAwayWithoutUnregistering) {
    CVReporter r;
    auto a = screenObject(), child = screenObject();
    // Raw storage with the size and alignment of Screen_. Two objects can be built in it one after
    // the other at the same address, which the heap would not guarantee.
    struct alignas(Screen_) Slot {
        unsigned char bytes[sizeof(Screen_)];
    } slot;
    auto inSlot = [&] {
        // The deleter runs the destructor and frees nothing, as the storage belongs to this
        // function's stack. Each call creates a separate shared pointer ownership for its object.
        return std::shared_ptr<Screen_>(new (slot.bytes) Screen_, [](Screen_ *p) { p->~Screen_(); });
    };
    std::shared_ptr<Screen_> gone = inSlot();
    const void *address = gone.get();
    r.addObj(a, "A", nullptr);
    r.addObj(gone, "Gone", a);
    r.addObj(child, "Child", gone);
    EXPECT_EQ(r.getObjPath(child), "A/Gone/Child");
    gone.reset(); // never unregistered

    std::shared_ptr<Screen_> newcomer = inSlot(); // a new object at the same address
    // The rest of the test depends on this. A registry that compared nothing but addresses would
    // take the newcomer for the object that is gone.
    ASSERT_EQ(newcomer.get(), address);
    EXPECT_FALSE(r.isObjExist(newcomer));
    EXPECT_EQ(r.getObjPath(newcomer), "");
    EXPECT_EQ(r.getObjPath(child), "A/Child"); // re-parented as by an unregistration
    r.addObj(newcomer, "New", nullptr);
    EXPECT_EQ(r.getObjPath(newcomer), "New");
    // A, Child and New. The node of the vanished object is no longer counted.
    EXPECT_EQ(r.nodeCount(), 3u);
    r.removeObj(newcomer);
}

TEST_F(KitsTest, ReporterHelpersReachTheServiceAndDoNothingWithoutIt) {
    auto a = screenObject(), b = screenObject();
    cv_regCVReporterObj(a, "A", nullptr); // no reporter service yet
    EXPECT_EQ(fw->reporter(), nullptr);

    // Creates the reporter service. The earlier registration was dropped and not kept for later,
    // so the object is still unknown afterwards.
    ASSERT_TRUE(fw->initPropertyOfType(5));
    std::shared_ptr<CVReporter> r = fw->reporter();
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->isObjExist(a));
    cv_regCVReporterObj(a, "A", nullptr);
    cv_regCVReporterObj(b, "B", nullptr);
    // The helpers take the object first and then its parent or title, the reverse of setParentObj
    // and setTitle on the reporter itself. Here B goes under A.
    cv_setCVReporterParentObj(b, a);
    cv_setCVReporterObjTitle(a, "Home");
    EXPECT_EQ(r->getObjPath(b), "Home/B");
    cv_reportCVAction_paramInfo(b, 1, Value());
    cv_reportCVAction_Ads(b, 2, Value());
    cv_unregCVReporterObj(a);
    EXPECT_EQ(r->getObjPath(b), "B");
    cv_unregCVReporterObj(b);
    EXPECT_EQ(r->nodeCount(), 0u);
}

} // namespace
