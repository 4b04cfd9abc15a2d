// Layout files: objects, properties, tree, outlets, actions, gestures and the
// wake-up order; the faults that fail a load; bundles by name; controllers
// whose view comes from the file of their name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/foundation/environment.h"
#include "platform/ui/button.h"
#include "platform/ui/driver.h"
#include "platform/ui/gesture.h"
#include "platform/ui/label.h"
#include "platform/ui/layout_file.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/view_controller.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// The views and controllers below all append to this one log, and the tests compare it whole and
// in order. An extra push in a handler therefore breaks tests that never mention that handler.
// SetUp empties it, and a test clears it again when it wants to look at a later phase alone.
std::vector<std::string> gLog;

// A view of the file's own class: its initWithCoder reads a key of its own
// and sees the properties already set; awakeFromNib sees the outlets.
class BadgeView : public View {
    PLATFORM_DECLARE_CLASS(BadgeView)
public:
    // The tag comes from the view and the badge text from the node. The entry thus shows that the
    // loader had applied "tag" before this call: for kPage it reads "init badge tag 7 new", and a
    // tag set later would leave another number there.
    void initWithCoder(const LayoutNode &node) override {
        gLog.push_back("init " + node.id + " tag " + std::to_string(tag()) + " " + node.prop("badge").stringValue());
    }
    // Logs only whether the outlet is set, so a loader that woke objects before connecting them
    // would show up as "awake label nil".
    void awakeFromNib() override { gLog.push_back(std::string("awake label ") + (label ? "set" : "nil")); }
    std::shared_ptr<Label> label;
};
// Layout files know the class by this string, not by its C++ name; the two differ for each class
// here.
PLATFORM_DEFINE_CLASS_NAMED(BadgeView, "LMBadgeView", View)

class Owner : public ViewController {
    PLATFORM_DECLARE_CLASS(Owner)
public:
    Owner() : ViewController(std::string("OwnerPage")) {}
    void backButtonClick(const Value &) { gLog.push_back("back"); }
    void onTap(const Value &) { gLog.push_back("tap"); }
    // This entry must not turn up in the log of a load: the owner is handed to the loader from
    // outside and is not woken by it.
    void awakeFromNib() override { gLog.push_back("owner awake"); }
    std::shared_ptr<Button> btnBack;
    // A weak outlet does not keep the label alive, so a test has to lock it and check the result
    // before use.
    std::weak_ptr<Label> lblTitle;
    std::shared_ptr<BadgeView> badge;
};
PLATFORM_DEFINE_CLASS_NAMED(Owner, "LMOwnerPage", ViewController)

// A controller whose file is the one named after its class.
class NamedPage : public ViewController {
    PLATFORM_DECLARE_CLASS(NamedPage)
public:
    // Calls view() from inside the load that view() itself started. The tag in the entry shows
    // that the view from the file is already in place by then.
    void viewDidLoad() override { gLog.push_back("didLoad " + std::to_string(view()->tag())); }
    std::shared_ptr<Label> lblName;
};
PLATFORM_DEFINE_CLASS_NAMED(NamedPage, "LMNamedPage", ViewController)

class LoaderBar : public NavigationBar {
    // Adds nothing to its base; only its class identity matters, as the navigation controller test
    // checks which class of bar was built.
    PLATFORM_DECLARE_CLASS(LoaderBar)
};
PLATFORM_DEFINE_CLASS_NAMED(LoaderBar, "LMLoaderBar", NavigationBar)

void registerTestClasses() {
    // SetUp calls this before each test, while class registrations last for the whole process, so
    // the flag lets the body run once.
    static bool done = false;
    if (done) return;
    done = true;
    Class::registerClass<BadgeView>();
    Class::registerClass<Owner>();
    Class::registerClass<NamedPage>();
    Class::registerClass<LoaderBar>();
    // The setter stores nothing and only answers whether the value is a string. The text itself is
    // read from the node in initWithCoder, but the key must be registered, because a property the
    // loader doesn't know fails the load.
    registerLayoutProperty(BadgeView::staticClass(), "badge", [](Object &, const Value &v) { return v.isString(); });
    BadgeView::staticClass().outlet("label", &BadgeView::label);
    // The selector strings, colon included, must match those the layout files give under
    // "selector" and "action".
    Owner::staticClass().add("backButtonClick:", &Owner::backButtonClick);
    Owner::staticClass().add("onTap:", &Owner::onTap);
    // The type of the member limits what an outlet accepts: "badge" takes a BadgeView, so
    // connecting a UILabel to it is one of the faults tested below.
    Owner::staticClass().outlet("btnBack", &Owner::btnBack);
    Owner::staticClass().outlet("lblTitle", &Owner::lblTitle);
    Owner::staticClass().outlet("badge", &Owner::badge);
    NamedPage::staticClass().outlet("lblName", &NamedPage::lblName);
}

// Connections refer to objects by id. "owner" is no object of the file but stands for the owner
// passed to the load, and the "view" outlet is not among those registered above, so it comes from
// the base controller. "badge" serves as an id, an outlet name and a property key at once, and the
// three are independent. "page" and "spare" are the two top-level objects; the rest hang below
// "page".
const char kPage[] = R"({ "format": 1,
  "objects": [
    { "id": "page", "class": "UIView", "frame": [0, 0, 1024, 704],
      "props": { "tag": 200, "backgroundColor": "#ff000080" },
      "subviews": [
        { "id": "back", "class": "UIButton", "frame": [5, 7, 60, 30],
          "props": { "title.normal": "Back", "title.highlighted": "Back!", "enabled": true } },
        { "id": "title", "class": "UILabel", "frame": [100, 7, 200, 30],
          "props": { "text": "Films", "font": ["boldSystem", 15], "textColor": "#00ff00", "textAlignment": 1 } },
        { "id": "badge", "class": "LMBadgeView", "frame": [900, 0, 40, 40], "props": { "tag": 7, "badge": "new" } } ],
      "gestures": [ { "id": "tap", "class": "UITapGestureRecognizer", "target": "owner", "action": "onTap:",
                      "props": { "numberOfTapsRequired": 2 } } ] },
    { "id": "spare", "class": "UILabel", "props": { "text": "last" } } ],
  "outlets": [ { "from": "owner", "name": "btnBack", "to": "back" },
               { "from": "owner", "name": "lblTitle", "to": "title" },
               { "from": "owner", "name": "badge", "to": "badge" },
               { "from": "owner", "name": "view", "to": "page" },
               { "from": "badge", "name": "label", "to": "title" } ],
  "actions": [ { "from": "back", "event": "touchUpInside", "to": "owner", "selector": "backButtonClick:" } ] })";

class LayoutFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerTestClasses();
        gLog.clear();
        // The process id keeps test processes running at the same time out of each other's
        // directories; remove_all then clears what an earlier process with the same id may have
        // left.
        dir_ = fs::temp_directory_path() / ("layout_test_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The main bundle is shared by the whole process, so its path has to be saved before it is
        // replaced, for TearDown to put back.
        old_ = Bundle::main().bundlePath();
        Bundle::main().setBundlePath(dir_.string());
    }
    void TearDown() override {
        Bundle::main().setBundlePath(old_);
        fs::remove_all(dir_);
    }
    void write(const std::string &relative, const std::string &text) {
        // An output stream does not create directories, so names such as
        // "CVResources.bundle/Cell.layout.json" need their parent made first.
        fs::create_directories((dir_ / relative).parent_path());
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the next load reads it. Writing the same name again replaces the old content.
        std::ofstream(dir_ / relative) << text;
    }

    // Built before SetUp and destroyed after TearDown, so a driver exists throughout each test,
    // and each test has its own.
    Driver driver_;
    fs::path dir_;
    std::string old_;
};

TEST_F(LayoutFileTest, LoadsObjectsPropertiesTreeAndConnections) {
    write("OwnerPage.layout.json", kPage);
    auto owner = std::make_shared<Owner>();
    // Starts non-empty so that the check after the load proves that success clears the string,
    // rather than leaving it alone.
    std::string error = "stale";
    auto top = Bundle::main().loadNibNamed("OwnerPage", owner, {}, &error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(top.size(), 2u);

    // First and last top-level objects, the tree and the frames.
    auto page = std::dynamic_pointer_cast<View>(top.front());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->tag(), 200);
    EXPECT_EQ(page->frame(), (Rect{0, 0, 1024, 704}));
    ASSERT_TRUE(page->backgroundColor());
    EXPECT_FLOAT_EQ(page->backgroundColor()->red(), 1.0f);
    // The last two hex digits of "#ff000080" are the alpha: 0x80 is 128, and 128 / 255 is about
    // 0.502.
    EXPECT_NEAR(page->backgroundColor()->alpha(), 128 / 255.0, 1e-6);
    ASSERT_EQ(page->subviews().size(), 3u);
    EXPECT_EQ(std::dynamic_pointer_cast<Label>(top.back())->text(), "last");

    // Outlets, strong and weak, and the controller's view.
    ASSERT_TRUE(owner->btnBack);
    // Subviews keep the order of the file: "back" is first, then "title", then "badge".
    EXPECT_EQ(owner->btnBack, page->subviews()[0]);
    EXPECT_EQ(owner->btnBack->frame(), (Rect{5, 7, 60, 30}));
    EXPECT_EQ(owner->btnBack->titleForState(kControlStateNormal), "Back");
    EXPECT_EQ(owner->btnBack->titleForState(kControlStateHighlighted), "Back!");
    auto title = owner->lblTitle.lock();
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), "Films");
    EXPECT_EQ(title->font(), Font::boldSystemFont(15));
    EXPECT_EQ(title->textAlignment(), TextAlignment::Center);
    // Asked before view(), which loads a view on demand and would hide a "view" outlet that had
    // not been connected.
    EXPECT_TRUE(owner->isViewLoaded());
    EXPECT_EQ(owner->view(), page);
    EXPECT_EQ(owner->badge->label, title);

    // The custom class: initWithCoder with its properties set, then every
    // awakeFromNib once all objects are connected, in creation order (the
    // owner is not one of the file's objects).
    EXPECT_EQ(gLog, (std::vector<std::string>{"init badge tag 7 new", "awake label set"}));

    // The action and the gesture reach the owner.
    gLog.clear();
    owner->btnBack->sendActionsForControlEvents(kControlEventTouchUpInside);
    ASSERT_EQ(page->gestureRecognizers().size(), 1u);
    auto tap = std::dynamic_pointer_cast<TapGestureRecognizer>(page->gestureRecognizers()[0]);
    ASSERT_TRUE(tap);
    EXPECT_EQ(tap->numberOfTapsRequired(), 2);
    // The page must be in the window for the driver's touches to reach it. The point (500, 500)
    // lies inside the 1024 by 704 page and clear of its three subviews, so the page's own
    // recognizer gets both taps and logs a single "tap".
    driver_.window()->addSubview(page);
    driver_.doubleTap(Point{500, 500});
    EXPECT_EQ(gLog, (std::vector<std::string>{"back", "tap"}));
}

// Each fault fails the whole load, names the file, the object and the key,
// and leaves the owner's outlets unset even where a good one came first.
TEST_F(LayoutFileTest, FaultsFailTheLoadAndNameWhere) {
    // Placed ahead of the faulty outlet in the cases below, so a loader that connected outlets as
    // it read them would leave btnBack set.
    const std::string goodOutlet = R"({ "from": "owner", "name": "btnBack", "to": "b" })";
    const std::string button = R"({ "id": "b", "class": "UIButton" })";
    // objects, outlets and actions hold only the inside of their JSON arrays; the loop adds the
    // brackets. Every string in mentions must occur somewhere in the error text.
    struct Case {
        const char *what;
        std::string name, objects, outlets, actions;
        std::vector<std::string> mentions;
    } cases[] = {
        {"unknown class", "Bad", button + R"(, { "id": "x", "class": "LMNoSuchView" })", goodOutlet, "",
         {"Bad.layout.json", "\"x\"", "LMNoSuchView"}},
        {"unknown outlet", "Bad", button, goodOutlet + R"(, { "from": "owner", "name": "btnNone", "to": "b" })", "",
         {"Bad.layout.json", "\"owner\"", "\"btnNone\"", "unknown outlet"}},
        {"wrong outlet type", "Bad", button + R"(, { "id": "l", "class": "UILabel" })",
         goodOutlet + R"(, { "from": "owner", "name": "badge", "to": "l" })", "",
         {"Bad.layout.json", "\"owner\"", "\"badge\"", "UILabel"}},
        {"unknown property", "Bad", button + R"(, { "id": "l", "class": "UILabel", "props": { "txet": "a" } })",
         goodOutlet, "", {"Bad.layout.json", "\"l\"", "\"txet\"", "unknown property"}},
        {"bad property value", "Bad", button + R"(, { "id": "v", "class": "UIView", "props": { "backgroundColor": "red" } })",
         goodOutlet, "", {"Bad.layout.json", "\"v\"", "\"backgroundColor\""}},
        {"unknown action", "Bad", button, goodOutlet,
         R"({ "from": "b", "event": "touchUpInside", "to": "owner", "selector": "nothing:" })",
         {"Bad.layout.json", "\"b\"", "nothing:"}},
        {"unknown event", "Bad", button, goodOutlet,
         R"({ "from": "b", "event": "touchSideways", "to": "owner", "selector": "onTap:" })",
         {"Bad.layout.json", "\"b\"", "touchSideways"}},
        {"unknown id", "Bad", button, goodOutlet + R"(, { "from": "owner", "name": "badge", "to": "ghost" })", "",
         {"Bad.layout.json", "\"ghost\""}},
        {"name with ..", "../Bad", button, goodOutlet, "", {"../Bad.layout.json", ".."}},
        {"name with /", "sub/Bad", button, goodOutlet, "", {"sub/Bad.layout.json", "/"}},
        {"missing file", "Missing", button, goodOutlet, "", {"Missing.layout.json", "no such file"}},
    };
    // This file exists and is well formed, so "sub/Bad" must fail because of its name, not because
    // nothing is there.
    write("sub/Bad.layout.json", R"({ "format": 1, "objects": [] })");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Bad.layout.json is rewritten on each round, also for the cases that ask for another
        // name. A new case therefore never sees the objects of the one before it.
        write("Bad.layout.json", "{ \"format\": 1, \"objects\": [" + c.objects + "], \"outlets\": [" + c.outlets +
                                     "], \"actions\": [" + c.actions + "] }");
        auto owner = std::make_shared<Owner>();
        std::string error;
        // An empty result is how a load reports failure; the reason comes only through the error
        // string.
        EXPECT_TRUE(Bundle::main().loadNibNamed(c.name, owner, {}, &error).empty());
        for (const auto &m : c.mentions) EXPECT_NE(error.find(m), std::string::npos) << error;
        EXPECT_FALSE(owner->btnBack);
    }

    // Files that are not layout files.
    const std::string nested(1100, '[');
    // The table keeps bare pointers, one of them into nested, so that string has to outlive it.
    const std::pair<const char *, const char *> files[] = {
        {"{ \"format\": 1, \"objects\": [ ", "not JSON"},
        {nested.c_str(), "not JSON"}, // deeper than the reader goes
        {"{ \"format\": 2, \"objects\": [] }", "format"},
        {"[1, 2]", "not a JSON object"},
        {R"({ "format": 1, "objects": [ { "id": "a", "class": "UIView" }, { "id": "a", "class": "UIView" } ] })",
         "second object"},
        {R"({ "format": 1, "objects": [ { "class": "UILabel", "subviews": [ { "class": "NSObject" } ] } ] })",
         "not a view"},
    };
    for (const auto &[text, mention] : files) {
        SCOPED_TRACE(text);
        write("Bad.layout.json", text);
        std::string error;
        // None of these texts refers to an owner, so passing null cannot be what makes the load
        // fail.
        EXPECT_TRUE(Bundle::main().loadNibNamed("Bad", nullptr, {}, &error).empty());
        EXPECT_NE(error.find("Bad.layout.json"), std::string::npos) << error;
        EXPECT_NE(error.find(mention), std::string::npos) << error;
    }
}

TEST_F(LayoutFileTest, BundlesByNameAndExternalObjects) {
    // Neither "host" nor "knob" is an object of this file; the outlet can be connected only if the
    // caller supplies both.
    write("CVResources.bundle/Cell.layout.json",
          R"({ "format": 1, "objects": [ { "id": "cell", "class": "UIView", "props": { "tag": 3 } } ],
               "outlets": [ { "from": "host", "name": "btnBack", "to": "knob" } ] })");
    // Written only for the directory it brings into being: a bundle is found by its directory,
    // even with no layout file inside.
    write("LumoPlayer.bundle/.keep", "");
    auto player = Bundle::named("LumoPlayer.bundle");
    ASSERT_TRUE(player);
    EXPECT_EQ(player->bundlePath(), (dir_ / "LumoPlayer.bundle").string());
    EXPECT_FALSE(Bundle::named("../LumoPlayer.bundle"));
    EXPECT_FALSE(Bundle::named("a/b.bundle"));
    EXPECT_FALSE(Bundle::named("Missing.bundle"));
    EXPECT_FALSE(Bundle::named(""));

    auto resources = Bundle::named("CVResources.bundle");
    ASSERT_TRUE(resources);
    auto host = std::make_shared<Owner>();
    auto knob = std::make_shared<Button>();
    std::string error;
    // The keys of the inner dictionary act as ids, so the file's connections can name these
    // objects just like its own.
    auto top = resources->loadNibNamed("Cell", nullptr, {{"UINibExternalObjects", Dictionary{{"host", Value(host)}, {"knob", Value(knob)}}}},
                                       &error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<View>(top[0])->tag(), 3);
    EXPECT_EQ(host->btnBack, knob);
    // Not in the main bundle.
    EXPECT_TRUE(Bundle::main().loadNibNamed("Cell", nullptr, {}, &error).empty());
}

TEST_F(LayoutFileTest, ControllersLoadTheFileOfTheirName) {
    write("LMNamedPage.layout.json",
          R"({ "format": 1, "objects": [ { "id": "v", "class": "UIView", "frame": [0, 0, 300, 200], "props": { "tag": 9 },
               "subviews": [ { "id": "n", "class": "UILabel", "props": { "text": "name" } } ] } ],
               "outlets": [ { "from": "owner", "name": "view", "to": "v" }, { "from": "owner", "name": "lblName", "to": "n" } ] })");
    // No name is given, so the controller falls back on its registered class name, "LMNamedPage".
    // Nothing is checked until the first view() call, which starts the load.
    auto page = std::make_shared<NamedPage>();
    EXPECT_EQ(page->view()->frame(), (Rect{0, 0, 300, 200}));
    ASSERT_TRUE(page->lblName);
    EXPECT_EQ(page->lblName->text(), "name");
    // One entry only, although view() was also called from within viewDidLoad: the load does not
    // start over.
    EXPECT_EQ(gLog, (std::vector<std::string>{"didLoad 9"}));

    // A given name whose file is missing, or a file that fails, still gives a view.
    auto unnamed = std::make_shared<ViewController>(std::string("NoSuchFile"));
    // The fallback view has the size of the window, 1024 by 768, unlike the 300 by 200 view that
    // came from a file above.
    EXPECT_EQ(unnamed->view()->frame(), (Rect{0, 0, 1024, 768}));
    write("Broken.layout.json", R"({ "format": 1, "objects": [ { "class": "LMNoSuchView" } ] })");
    auto broken = std::make_shared<ViewController>(std::string("Broken"));
    EXPECT_EQ(broken->view()->frame(), (Rect{0, 0, 1024, 768}));

    // A navigation controller with its first page and its bar's class.
    write("Nav.layout.json", R"({ "format": 1, "objects": [ { "id": "nav", "class": "UINavigationController",
            "navigationBarClass": "LMLoaderBar",
            "rootViewController": { "id": "root", "class": "UIViewController", "props": { "title": "Home" } } } ] })");
    std::string error;
    auto top = Bundle::main().loadNibNamed("Nav", nullptr, {}, &error);
    ASSERT_EQ(top.size(), 1u) << error;
    auto nav = std::dynamic_pointer_cast<NavigationController>(top[0]);
    ASSERT_TRUE(nav);
    // A plain navigation bar would not pass, so this shows that the file's class was used for the
    // bar.
    EXPECT_TRUE(nav->navigationBar()->isMemberOf(LoaderBar::staticClass()));
    ASSERT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_EQ(nav->rootViewController()->title(), "Home");
    write("Nav.layout.json", R"({ "format": 1, "objects": [ { "class": "UINavigationController",
            "navigationBarClass": "UILabel", "rootViewController": { "class": "UIViewController" } } ] })");
    // The same name now holds other content, so this also relies on the file being read anew for
    // each load. UILabel is a known class but not a kind of navigation bar, and the error must
    // name the key at fault.
    EXPECT_TRUE(Bundle::main().loadNibNamed("Nav", nullptr, {}, &error).empty());
    EXPECT_NE(error.find("navigationBarClass"), std::string::npos) << error;
}

} // namespace
