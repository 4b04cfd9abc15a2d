/*
 * Turns a list of availability flags into the rows of a small picker and reports the chosen level
 * to a delegate. The flags become levelDatasArray_, which feeds four tables, and the number of
 * rows decides which of four content views is shown. The button frame and the flags have to be set
 * before the view loads, because viewDidLoad places the content views and fills the tables from
 * them. A tap travels from the row's button, through its tag, back to an entry of
 * levelDatasArray_.
 */
#include "player/panels/LumoVideoTypeViewController.h"

#include "platform/foundation/log.h"
#include "player/screen/NSBundle+Extension.h"

PLATFORM_DEFINE_CLASS(LumoVideoTypeViewController, platform::ViewController)

using platform::Rect;
using platform::Selector;
using platform::Value;

namespace {

// Runs its body on the first construction only, thanks to the static initialiser. The constructor
// calls it, so the actions and outlets are known by name before loadView connects the layout to
// them.
void lumoVideoTypeRegister() {
    static const bool once = [] {
        auto &c = LumoVideoTypeViewController::staticClass();
        c.add("clickedButtonInCell:", &LumoVideoTypeViewController::clickedButtonInCell);
        c.add("clickedBackground:", &LumoVideoTypeViewController::clickedBackground);
        c.declare("tableView:didSelectRowAtIndexPath:");
        c.outlet("_contentView1", &LumoVideoTypeViewController::_contentView1);
        c.outlet("_contentView2", &LumoVideoTypeViewController::_contentView2);
        c.outlet("_contentView3", &LumoVideoTypeViewController::_contentView3);
        c.outlet("_contentView4", &LumoVideoTypeViewController::_contentView4);
        c.outlet("_tableView1", &LumoVideoTypeViewController::_tableView1);
        c.outlet("_tableView2", &LumoVideoTypeViewController::_tableView2);
        c.outlet("_tableView3", &LumoVideoTypeViewController::_tableView3);
        c.outlet("_tableView4", &LumoVideoTypeViewController::_tableView4);
        c.outlet("tableView", &LumoVideoTypeViewController::tableView);
        return true;
    }();
    (void)once;
}

const platform::Color &lumoPickerChosenColour() {
    static const platform::Color c = platform::Color::rgba(0, 194.0f / 255, 1, 1);
    return c;
}

} // namespace

LumoVideoTypeViewController::LumoVideoTypeViewController(bool small)
    : platform::ViewController(std::string(small ? "LumoVideoTypeViewController_Small" : "LumoVideoTypeViewController")),
      small_(small) {
    lumoVideoTypeRegister();
    // The order matches the flags given to setMovieLevelsArray, so name i belongs to flag i; the
    // size of this list also limits how many flags are read.
    levelNamesArray_ = {"全高清(1080P)", "高清(720P)", "标清(480P)", "流畅(320P)"};
}

LumoVideoTypeViewController::~LumoVideoTypeViewController() {
    // Another owner may keep a table alive after the picker, so its links back to the picker are
    // cut here. Outlets that were not connected are null.
    for (const auto &t : tables())
        if (t) {
            t->setDataSource(nullptr);
            t->setDelegate(nullptr);
        }
}

void LumoVideoTypeViewController::loadView() {
    const char *name = small_ ? "LumoVideoTypeViewController_Small" : "LumoVideoTypeViewController";
    auto bundle = myResourcesBundle();
    std::string error;
    // Success needs both a layout that yields objects and a connected view; otherwise an empty
    // view stands in, so that the controller still has one. With no bundle the logged error text
    // is empty. shared_from_this() requires the picker to be held by a shared_ptr.
    if (bundle && !bundle->loadNibNamed(name, shared_from_this(), {}, &error).empty() && isViewLoaded()) return;
    platform::appLog("LumoVideoTypeViewController: the layout %s did not load: %s\n", name, error.c_str());
    setView(std::make_shared<platform::View>(Rect{0, 0, 1024, 768}));
}

std::vector<std::shared_ptr<platform::View>> LumoVideoTypeViewController::contentViews() const {
    return {_contentView1, _contentView2, _contentView3, _contentView4};
}

std::vector<std::shared_ptr<platform::TableView>> LumoVideoTypeViewController::tables() const {
    return {_tableView1, _tableView2, _tableView3, _tableView4};
}

void LumoVideoTypeViewController::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    for (const auto &v : contentViews()) {
        if (!v) continue;
        Rect f = v->frame();
        // Centres the content view under or over the button's middle; only x changes. With a
        // button at x 800, 60 wide, and a content view 120 wide, x becomes 800 + 30 - 60 = 770. A
        // button frame set later moves nothing.
        f.origin.x = levelButtonFrame_.origin.x + levelButtonFrame_.size.width / 2 - f.size.width / 2;
        v->setFrame(f);
    }
    auto self = shared_from_this();
    for (const auto &t : tables()) {
        if (!t) continue;
        t->setBackgroundColor(platform::Color::clearColor());
        t->setScrollEnabled(false);
        t->setSeparatorColor(platform::Color::clearColor());
        // The data source has to be in place before reloadData, which asks it for the rows.
        t->setDataSource(self);
        t->setDelegate(self);
        t->reloadData();
    }
    updateViewByArray(levelDatasArray_);
}

void LumoVideoTypeViewController::viewDidUnload() {
    platform::ViewController::viewDidUnload();
    _contentView3.reset();
    _contentView4.reset();
    _tableView3.reset();
    _tableView4.reset();
}

// Rebuilds the rows from scratch, and a value that is no array leaves none. Flags {1, 0, 1, 1}
// give levels 4, 2 and 1 in rows 0, 1 and 2: the level comes from the flag's position, the row
// from the number of entries already kept. Row and level therefore differ as soon as a flag is
// off.
void LumoVideoTypeViewController::setMovieLevelsArray(const Value &levels) {
    movieLevelsArray_ = levels;
    levelDatasArray_.clear();
    if (!levels.isArray()) return;
    const auto &a = levels.arrayValue();
    // Only four flags name levels; any further ones have no name.
    const size_t count = a.size();
    for (size_t i = 0; i < count && i < levelNamesArray_.size(); ++i) {
        MovieLevelData row;
        row.name = levelNamesArray_[i];
        row.available = a[i].intValue() != 0;
        row.movieLevel = static_cast<int>(count - i);
        if (!row.available) continue;
        row.indexTableView = static_cast<int>(levelDatasArray_.size());
        levelDatasArray_.push_back(row);
    }
}

void LumoVideoTypeViewController::updateViewByArray(const std::vector<MovieLevelData> &rows) {
    const size_t n = rows.size();
    if (n < 1 || n > 4) return;
    const auto views = contentViews();
    // The view at index n - 1 is the one laid out for n rows: two rows show _contentView2 and hide
    // the other three.
    for (size_t i = 0; i < views.size(); ++i)
        if (views[i]) views[i]->setHidden(i + 1 != n);
}

// The four tables get the same count, whichever content view is visible, since they share
// levelDatasArray_.
int64_t LumoVideoTypeViewController::tableView_numberOfRowsInSection(platform::TableView &, int64_t) {
    return static_cast<int64_t>(levelDatasArray_.size());
}

std::shared_ptr<platform::TableViewCell>
LumoVideoTypeViewController::tableView_cellForRowAtIndexPath(platform::TableView &table, const platform::IndexPath &path) {
    auto cell = table.dequeueReusableCellWithIdentifier("MovieTypeTableCellView");
    if (!cell) {
        if (auto bundle = myResourcesBundle()) {
            const auto objects = bundle->loadNibNamed("MovieTypeTableCellView", shared_from_this());
            // The cell is taken as the last top-level object of its layout; if that is something
            // else, the cast gives null and a plain cell is used below.
            if (!objects.empty()) cell = std::dynamic_pointer_cast<platform::TableViewCell>(objects.back());
        }
        if (!cell) cell = std::make_shared<platform::TableViewCell>(platform::TableViewCellStyle::Default,
                                                                     "MovieTypeTableCellView");
    }
    const int64_t row = path.row;
    if (row >= 0 && row < static_cast<int64_t>(levelDatasArray_.size())) {
        const MovieLevelData &data = levelDatasArray_[static_cast<size_t>(row)];
        if (auto button = std::dynamic_pointer_cast<platform::Button>(cell->viewWithTag(100))) {
            // Tag 100 only serves to find the button; from here on its tag is the row, which
            // clickedButtonInCell uses as an index into levelDatasArray_.
            button->setTag(row);
            button->addTarget(shared_from_this(), Selector("clickedButtonInCell:"),
                              platform::kControlEventTouchUpInside);
            button->setTitle(data.name, platform::kControlStateNormal);
            // Levels built from the flags start at 1, so the initial movieLevel_ of 0 marks no row
            // as chosen.
            const platform::Color colour = static_cast<unsigned>(data.movieLevel) == movieLevel_
                                               ? lumoPickerChosenColour()
                                               : platform::Color::whiteColor();
            button->setTitleColor(colour, platform::kControlStateNormal);
            button->setTitleColor(colour, platform::kControlStateHighlighted);
        }
    }
    cell->setBackgroundColor(platform::Color::clearColor());
    cell->setSelectionStyle(platform::TableViewCellSelectionStyle::None);
    return cell;
}

void LumoVideoTypeViewController::clickedButtonInCell(const Value &sender) {
    auto button = sender.objectAs<platform::View>();
    if (!button) return;
    const int64_t index = button->tag();
    if (index < 0 || index >= static_cast<int64_t>(levelDatasArray_.size())) return;
    // A copy, because the delegate may set new flags during the call and so rebuild the array.
    const MovieLevelData row = levelDatasArray_[static_cast<size_t>(index)];
    auto self = shared_from_this(); // the delegate may drop the picker
    // Choosing the level already in use only closes the picker, and the delegate hears nothing.
    // For another level the view is not removed here.
    if (static_cast<unsigned>(row.movieLevel) == movieLevel_) {
        clickedBackground(Value());
        return;
    }
    platform::tell<LumoTableViewDelegate>(delegate_, Selector("tableView:selectRow:"), [&](LumoTableViewDelegate &d) {
        d.tableView_selectRow(*this, row.movieLevel);
    });
}

void LumoVideoTypeViewController::clickedBackground(const Value &) {
    if (isViewLoaded()) view()->removeFromSuperview();
}

std::shared_ptr<platform::TableViewCell>
LumoVideoTypeViewController::getTableViewCellBySubview(const std::shared_ptr<platform::View> &v) {
    // The walk starts at the view itself, so a cell passed in is returned as it is; a null view
    // gives null.
    for (auto p = v; p; p = p->superview())
        if (auto cell = std::dynamic_pointer_cast<platform::TableViewCell>(p)) return cell;
    return nullptr;
}

// Lowest level first, the reverse of levelNamesArray_: level 2 is found at index 1,
// "movie_standard_normal". The three picture lists must keep the same order, as one index serves
// them all.
const std::shared_ptr<const std::vector<std::string>> &LumoVideoTypeViewController::enableNormalImageNames() {
    static const auto names = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{
        "movie_low_normal", "movie_standard_normal", "movie_high_normal", "movie_super_high_normal"});
    return names;
}

const std::shared_ptr<const std::vector<std::string>> &LumoVideoTypeViewController::enableHighlightImageNames() {
    static const auto names = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{
        "movie_low_hover", "movie_standard_hover", "movie_high_hover", "movie_super_high_hover"});
    return names;
}

const std::shared_ptr<const std::vector<std::string>> &LumoVideoTypeViewController::disableImageNames() {
    static const auto names = std::make_shared<const std::vector<std::string>>(
        std::vector<std::string>{"movie_low_no", "movie_standard_no", "movie_high_no", "movie_super_high_no"});
    return names;
}

// The same name as entry 1 of disableImageNames().
const std::string &LumoVideoTypeViewController::disableStandardImageName() {
    static const std::string name = "movie_standard_no";
    return name;
}
