// View controllers: the lazy view, memory warnings and the unload rule,
// modal presentation (full screen and form sheet), child controllers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/driver.h"
#include "platform/ui/view_controller.h"

using namespace platform;

namespace {

// Records its life-cycle calls as "name.call" into a shared log.
class Page : public ViewController {
    PLATFORM_DECLARE_CLASS(Page)
public:
    // The log is a raw pointer the page does not own, so it must outlive every call that records
    // into it; null makes a silent page. The nib name goes straight to the base class, and nullopt
    // leaves the choice of name to it.
    Page(std::string name, std::vector<std::string> *log, std::optional<std::string> nib = std::nullopt)
        : ViewController(std::move(nib)), name_(std::move(name)), log_(log) {}
    void loadView() override {
        // Recorded before the base call, so "loadView" stands ahead of anything that loading sets
        // off. The base call has to stay: this override builds no view of its own.
        add("loadView");
        ViewController::loadView();
    }
    void viewDidLoad() override { add("viewDidLoad"); }
    // A trailing "+" marks an animated call, so one log string checks both the call and its flag.
    void viewWillAppear(bool a) override { add(a ? "willAppear+" : "willAppear"); }
    void viewDidAppear(bool a) override { add(a ? "didAppear+" : "didAppear"); }
    void viewWillDisappear(bool a) override { add(a ? "willDisappear+" : "willDisappear"); }
    void viewDidDisappear(bool a) override { add(a ? "didDisappear+" : "didDisappear"); }
    void viewDidLayoutSubviews() override {
        if (logLayout) add("didLayout");
    }
    void viewWillUnload() override { add("willUnload"); }
    void viewDidUnload() override { add("didUnload"); }
    void willMoveToParentViewController(const std::shared_ptr<ViewController> &p) override {
        add(p ? "willMove" : "willMove(nil)");
    }
    void didMoveToParentViewController(const std::shared_ptr<ViewController> &p) override {
        add(p ? "didMove" : "didMove(nil)");
    }

    bool logLayout = false; // layouts come at every drain; logged only when asked

private:
    void add(const std::string &call) {
        if (log_) log_->push_back(name_ + "." + call);
    }
    std::string name_;
    std::vector<std::string> *log_;
};
PLATFORM_DEFINE_CLASS(Page, ViewController)

// A controller that builds its own view.
class Built : public ViewController {
public:
    // Sets the view without calling the base loadView, so the 10 x 20 frame given here is the one
    // a reader of view() gets.
    void loadView() override { setView(std::make_shared<View>(Rect{0, 0, 10, 20})); }
};

using Log = std::vector<std::string>;

// The root page shown in the driver's window, its view loaded.
std::shared_ptr<Page> showRoot(Driver &driver, Log *log) {
    auto root = std::make_shared<Page>("A", log);
    driver.window()->setRootViewController(root);
    // The drain lets the work started by setting the root finish, so its load and appearance calls
    // land in the log before it is cleared. Without it they could turn up among the calls a test
    // expects.
    driver.runUntilIdle();
    log->clear();
    return root;
}

} // namespace

TEST(ViewControllers, TheViewLoadsAtItsFirstReadOnce) {
    Driver driver;
    Log log;
    auto page = std::make_shared<Page>("P", &log);
    EXPECT_EQ(page->nibName(), "Page"); // nil: the class's name
    // The null log matters here: this page is a temporary used for its name alone.
    EXPECT_EQ(Page("Q", nullptr, "CustomLayout").nibName(), "CustomLayout");
    EXPECT_EQ(std::make_shared<ViewController>()->nibName(), "UIViewController");

    EXPECT_FALSE(page->isViewLoaded());
    EXPECT_TRUE(log.empty());
    const Rect frame = page->view()->frame(); // a bare read loads it
    EXPECT_TRUE(page->isViewLoaded());
    EXPECT_EQ(frame, (Rect{0, 0, 1024, 768})); // landscape, whatever the reported screen bounds
    // A second read must add nothing to the log, which still holds a single load afterwards.
    page->view();
    EXPECT_EQ(log, (Log{"P.loadView", "P.viewDidLoad"}));
    EXPECT_EQ(page->view()->viewController(), page);

    auto built = std::make_shared<Built>();
    EXPECT_EQ(built->view()->frame(), (Rect{0, 0, 10, 20}));
}

TEST(ViewControllers, LayingOutTheViewTellsItsController) {
    Driver driver;
    Log log;
    auto root = showRoot(driver, &log);
    // Turned on after showRoot has drained, so the layouts of the first showing stay out of the
    // log.
    root->logLayout = true;
    // This marks the view; the layout itself runs in the drain that follows.
    root->view()->setNeedsLayout();
    driver.runUntilIdle();
    EXPECT_EQ(log, (Log{"A.didLayout"}));
}

TEST(ViewControllers, MemoryWarningsUnloadOnlyViewsOutsideAWindow) {
    Driver driver;
    Log log;
    auto shown = showRoot(driver, &log);
    auto hidden = std::make_shared<Page>("H", &log);
    // Reading the view loads it without putting it in a window, which is the state a memory
    // warning unloads.
    hidden->view();
    auto never = std::make_shared<Page>("N", &log); // never loaded: nothing to unload
    auto gone = std::make_shared<Page>("G", &log);
    // This was the last reference, so the page is destroyed before the warning goes out.
    gone.reset(); // a released controller is not reached
    log.clear();

    driver.memoryWarning();
    EXPECT_EQ(log, (Log{"H.willUnload", "H.didUnload"}));
    EXPECT_TRUE(shown->isViewLoaded());
    EXPECT_FALSE(hidden->isViewLoaded());
    EXPECT_FALSE(never->isViewLoaded());

    log.clear();
    hidden->view(); // reloaded: viewDidLoad again
    EXPECT_EQ(log, (Log{"H.loadView", "H.viewDidLoad"}));
}

TEST(ViewControllers, OrientationIsLandscape) {
    // A plain controller is enough, as these answers need neither a view nor a driver.
    ViewController vc;
    EXPECT_TRUE(vc.shouldAutorotateToInterfaceOrientation(InterfaceOrientationLandscapeLeft));
    EXPECT_TRUE(vc.shouldAutorotateToInterfaceOrientation(InterfaceOrientationLandscapeRight));
    EXPECT_FALSE(vc.shouldAutorotateToInterfaceOrientation(InterfaceOrientationPortrait));
    EXPECT_FALSE(vc.shouldAutorotateToInterfaceOrientation(InterfaceOrientationPortraitUpsideDown));
    EXPECT_EQ(vc.supportedInterfaceOrientations(), kInterfaceOrientationMaskLandscape);
    vc.setTitle("首页");
    EXPECT_EQ(vc.navigationItem->title, "首页");
}

TEST(ModalPresentation, FullScreenLifeCycleAndTheCoveredView) {
    // The expected logs for one value of the animated flag. Both cases have the same order and
    // differ in the "+" marks; "done" comes last because the completion runs after the final
    // did-call.
    struct Case {
        bool animated;
        Log present, dismiss;
    };
    const std::vector<Case> cases = {
        {false,
         {"B.loadView", "B.viewDidLoad", "B.willAppear", "A.willDisappear", "A.didDisappear", "B.didAppear", "done"},
         {"A.willAppear", "B.willDisappear", "B.didDisappear", "A.didAppear", "done"}},
        {true,
         {"B.loadView", "B.viewDidLoad", "B.willAppear+", "A.willDisappear+", "A.didDisappear+", "B.didAppear+", "done"},
         {"A.willAppear+", "B.willDisappear+", "B.didDisappear+", "A.didAppear+", "done"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.animated ? "animated" : "at once");
        Driver driver;
        Log log;
        auto a = showRoot(driver, &log);
        auto b = std::make_shared<Page>("B", &log);
        a->presentViewController(b, c.animated, [&] { log.push_back("done"); });
        if (c.animated) {
            // Only the will-calls inside the call; the rest after 0.3 s.
            EXPECT_EQ(log.size(), 4u);
            EXPECT_EQ(a->view()->window(), driver.window().get()); // still under the page coming in
            // The two steps straddle the 0.3 s end: at 0.29 s nothing more may have been logged,
            // and at 0.31 s the did-calls and the completion must have run.
            driver.advance(0.29);
            EXPECT_EQ(log.size(), 4u);
            driver.advance(0.02);
        }
        EXPECT_EQ(log, c.present);
        // Once covered by a full-screen page, the presenter's view leaves the window, so B's view
        // is the window's one subview.
        EXPECT_EQ(a->view()->window(), nullptr);
        EXPECT_EQ(driver.window()->subviews(), (std::vector<ViewPtr>{b->view()}));
        EXPECT_EQ(b->view()->frame(), (Rect{0, 0, 1024, 768}));
        EXPECT_EQ(driver.presentationChain(), (std::vector<std::shared_ptr<ViewController>>{a, b}));
        EXPECT_EQ(b->presentingViewController(), a);

        log.clear();
        b->dismissViewControllerAnimated(c.animated, [&] { log.push_back("done"); });
        if (c.animated) {
            // The two are A.willAppear+ and B.willDisappear+; the did-calls wait for the animation
            // to end.
            EXPECT_EQ(log.size(), 2u);
            // A's view is back in the window as soon as the dismissal starts, beneath B's, so
            // there is something to see while B goes out.
            EXPECT_EQ(driver.window()->subviews(), (std::vector<ViewPtr>{a->view(), b->view()}));
            driver.advance(0.31);
        }
        EXPECT_EQ(log, c.dismiss);
        EXPECT_EQ(driver.window()->subviews(), (std::vector<ViewPtr>{a->view()}));
        EXPECT_EQ(a->presentedViewController(), nullptr);
        EXPECT_EQ(b->presentingViewController(), nullptr);
    }
}

TEST(ModalPresentation, DismissalSentToEitherSide) {
    for (const bool toPresenter : {true, false}) {
        SCOPED_TRACE(toPresenter ? "sent to the presenter" : "sent to the presented");
        Driver driver;
        Log log;
        auto a = showRoot(driver, &log);
        auto b = std::make_shared<Page>("B", &log);
        // This pair of calls takes no completion. With false both finish within the call, so no
        // time has to be advanced before the checks.
        a->presentModalViewController(b, false);
        (toPresenter ? a : b)->dismissModalViewControllerAnimated(false);
        EXPECT_EQ(a->presentedViewController(), nullptr);
        EXPECT_EQ(driver.window()->subviews(), (std::vector<ViewPtr>{a->view()}));
        // The root alone: nothing to dismiss, nothing said.
        log.clear();
        // A presents nothing and is presented by nothing at this point, so the call must return
        // without any appearance calls.
        a->dismissModalViewControllerAnimated(false);
        EXPECT_TRUE(log.empty());
    }
}

TEST(ModalPresentation, AStackGoesWithItsBottomPageAndOnePageAtATime) {
    Driver driver;
    Log log;
    auto a = showRoot(driver, &log);
    auto b = std::make_shared<Page>("B", &log), c = std::make_shared<Page>("C", &log);
    a->presentViewController(b, false);
    b->presentViewController(c, false);
    // The request is dropped: X appears neither in the chain nor in the window below.
    a->presentViewController(std::make_shared<Page>("X", &log), false); // A presents already
    EXPECT_EQ(driver.presentationChain(), (std::vector<std::shared_ptr<ViewController>>{a, b, c}));
    EXPECT_EQ(driver.window()->subviews(), (std::vector<ViewPtr>{c->view()}));

    // Sent to A, this removes B and everything above it, so C goes as well though it was presented
    // by B.
    a->dismissViewControllerAnimated(true);
    driver.advance(0.3);
    EXPECT_EQ(driver.presentationChain(), (std::vector<std::shared_ptr<ViewController>>{a}));
    EXPECT_EQ(driver.window()->subviews(), (std::vector<ViewPtr>{a->view()}));
    EXPECT_EQ(c->view()->window(), nullptr);
}

TEST(ModalPresentation, FormSheetStructureGeometryAndNoCallsToThePresenter) {
    Driver driver;
    Log log;
    auto a = showRoot(driver, &log);
    auto b = std::make_shared<Page>("B", &log);
    b->setModalPresentationStyle(ModalPresentationFormSheet);
    a->presentViewController(b, true);
    driver.advance(0.3);
    // There are no "A." entries because the sheet leaves A's view in the window, so A neither
    // disappears now nor reappears on dismissal.
    EXPECT_EQ(log, (Log{"B.loadView", "B.viewDidLoad", "B.willAppear+", "B.didAppear+"}));

    const auto &subs = driver.window()->subviews();
    ASSERT_EQ(subs.size(), 3u);
    EXPECT_EQ(subs[0], a->view());
    EXPECT_EQ(subs[1]->frame(), (Rect{0, 0, 1024, 768})); // the dimming view
    const ViewPtr container = subs[2];
    // The 540 x 620 sheet is centred in 1024 x 768: (1024 - 540) / 2 = 242 and (768 - 620) / 2 =
    // 74.
    EXPECT_EQ(container->frame(), (Rect{242, 74, 540, 620}));
    ASSERT_EQ(container->subviews().size(), 2u);
    EXPECT_EQ(container->subviews()[1], b->view());
    EXPECT_EQ(container->subviews()[0]->frame(), (Rect{0, 0, 540, 620}));
    // The origin is zero because the frame is relative to the container, which carries the offset.
    EXPECT_EQ(b->view()->frame(), (Rect{0, 0, 540, 620}));

    log.clear();
    // Presented with animation but dismissed without: the log shows no "+", and the window is
    // clear as soon as the call returns.
    b->dismissViewControllerAnimated(false);
    EXPECT_EQ(log, (Log{"B.willDisappear", "B.didDisappear"}));
    EXPECT_EQ(driver.window()->subviews(), (std::vector<ViewPtr>{a->view()}));
    EXPECT_EQ(b->view()->window(), nullptr);
}

// On screen the page behind a form sheet is dimmed, fading in and out with
// the sheet; the sheet itself shows undimmed.
TEST(ModalPresentation, AFormSheetDimsThePageBehindIt) {
    Driver driver;
    Log log;
    auto a = showRoot(driver, &log);
    a->view()->setBackgroundColor(Color::whiteColor());
    auto b = std::make_shared<Page>("B", &log);
    // Reading the view loads it ahead of the presentation. White on both pages means that any
    // darkening comes from the dimming view.
    b->view()->setBackgroundColor(Color::whiteColor());
    b->setModalPresentationStyle(ModalPresentationFormSheet);
    // The sheet spans x from 242 to 782, so x = 100 lies on the dimmed page, while (512, 384) is
    // the middle of both the screen and the sheet.
    const Point beside{100, 384}, onSheet{512, 384};
    // Takes a new snapshot at each call, so it reads the fade as it stands at that moment. Red
    // alone will do, since black over white gives greys.
    auto level = [&](Point p) { return int(Driver::pixelAt(*driver.snapshot(), p).r); };
    ASSERT_EQ(level(beside), 255);
    a->presentViewController(b, true);
    driver.advance(0.15);
    const int halfway = level(beside);
    // Halfway through, an even fade from 255 to 153 would read 204. The bounds of 165 and 240 show
    // that the fade is under way without fixing its curve.
    EXPECT_LT(halfway, 240);
    EXPECT_GT(halfway, 165);
    driver.advance(0.3);
    // White under 40 % black leaves 255 * 0.6 = 153; the tolerance of 2 allows for rounding.
    EXPECT_NEAR(level(beside), 153, 2) << "black at 40 % over white";
    EXPECT_EQ(level(onSheet), 255);
    b->dismissViewControllerAnimated(true);
    driver.advance(0.15);
    EXPECT_GT(level(beside), 165);
    EXPECT_LT(level(beside), 240);
    driver.advance(0.3);
    EXPECT_EQ(level(beside), 255);
}

TEST(ModalPresentation, TheCoveredViewIsUnloadedByAMemoryWarningAndComesBack) {
    Driver driver;
    Log log;
    auto a = showRoot(driver, &log);
    auto b = std::make_shared<Page>("B", &log);
    a->presentViewController(b, false);
    log.clear();
    driver.memoryWarning();
    // A's view is outside the window while B covers it, so it is unloaded; B's is on screen and
    // stays.
    EXPECT_EQ(log, (Log{"A.willUnload", "A.didUnload"}));
    log.clear();
    b->dismissViewControllerAnimated(false);
    // Loaded again to come back: viewDidLoad runs a second time.
    EXPECT_EQ(log, (Log{"A.loadView", "A.viewDidLoad", "A.willAppear", "B.willDisappear", "B.didDisappear",
                        "A.didAppear"}));
    EXPECT_EQ(driver.window()->subviews(), (std::vector<ViewPtr>{a->view()}));
}

TEST(ChildControllers, MovesAndExplicitAppearanceTransitions) {
    Driver driver;
    Log log;
    // The parent gets no log, so the expected list holds the child's calls alone.
    auto parent = std::make_shared<Page>("P", nullptr);
    auto child = std::make_shared<Page>("C", &log);
    // Adding sends the child willMove itself but not didMove, which the caller sends once the view
    // is in place. Removal mirrors this: the caller sends willMove with null first, and
    // removeFromParentViewController sends didMove(nil).
    parent->addChildViewController(child);
    // This is the first read of the child's view, which is why its load comes after willMove in
    // the log.
    parent->view()->addSubview(child->view()); // placed by hand: no appearance calls
    child->didMoveToParentViewController(parent);
    // The first flag says whether the child is appearing, the second whether it is animated. The
    // begin call sends the will-call and the end call the matching did-call, with the same flag.
    child->beginAppearanceTransition(true, true);
    child->endAppearanceTransition();
    EXPECT_EQ(child->parentViewController(), parent);
    EXPECT_EQ(parent->childViewControllers(), (std::vector<std::shared_ptr<ViewController>>{child}));

    child->willMoveToParentViewController(nullptr);
    child->beginAppearanceTransition(false, false);
    // Taken out between begin and end, so the view is still in place at willDisappear and gone by
    // didDisappear.
    child->view()->removeFromSuperview();
    child->endAppearanceTransition();
    child->removeFromParentViewController();
    EXPECT_EQ(log, (Log{"C.willMove", "C.loadView", "C.viewDidLoad", "C.didMove", "C.willAppear+", "C.didAppear+",
                        "C.willMove(nil)", "C.willDisappear", "C.didDisappear", "C.didMove(nil)"}));
    EXPECT_EQ(child->parentViewController(), nullptr);
    EXPECT_TRUE(parent->childViewControllers().empty());
}
