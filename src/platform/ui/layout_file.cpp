// The layout-file loader behind Bundle::loadNibNamed and the property table
// of the platform's classes.
#include "platform/ui/layout_file.h"

#include <json/json.h>

#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "platform/foundation/environment.h"
#include "platform/foundation/json_reader.h"
#include "platform/gfx/image.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/button.h"
#include "platform/ui/control.h"
#include "platform/ui/gesture.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/progress_view.h"
#include "platform/ui/slider.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_input.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"

namespace platform {

namespace {

// ---- the property table ----

struct PropertyTable {
    // Guards entries. registerLayoutProperty and findProperty both take it, so a class may
    // register its keys on one thread while another thread loads a file.
    std::mutex mutex;
    // Keyed by the address of the class and the key text together, so two classes can each have
    // their own "text" without clashing. The setters are held by shared pointer, so a copy taken
    // out of the table stays usable after the lock is released, even if the entry is replaced
    // meanwhile.
    std::map<std::pair<const Class *, std::string>, std::shared_ptr<const LayoutPropertySetter>> entries;
};

// Made at the first call, so a registration that runs during static initialisation finds the table
// ready whatever the order of the source files. It is deliberately left on the heap and not
// destroyed at exit, so late users do not meet a dead mutex or map.
PropertyTable &propertyTable() {
    static PropertyTable *t = new PropertyTable;
    return *t;
}

// Walks from the object's own class up through its superclasses and returns the first match, so a
// subclass that registers a key hides the same key of a class above it. For a class below View,
// "alpha" misses at each step until the walk reaches View's entry. A null result means no class on
// the way knows the key; make turns that into a load failure.
std::shared_ptr<const LayoutPropertySetter> findProperty(const Class &cls, const std::string &key) {
    PropertyTable &t = propertyTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (const Class *c = &cls; c; c = c->superclass()) {
        // The lock is held for the lookup alone. The setter runs later in make, without the lock,
        // so a setter that itself registers or looks up a property does not deadlock on this
        // non-recursive mutex.
        auto it = t.entries.find({c, key});
        if (it != t.entries.end()) return it->second;
    }
    return nullptr;
}

// Takes integers and doubles alike, since a file may write 17 or 17.5 for the same property.
// Booleans and numeric texts are refused, and out keeps its old value then.
bool readNumber(const Value &v, double &out) {
    if (!v.isInt() && !v.isDouble()) return false;
    out = v.doubleValue();
    return true;
}

// Demands exactly n numbers: for n = 4, a list of three or of five is refused. When an element in
// the middle is not a number, the ones before it are already in out, so callers read into a local
// array and copy from it only on success.
bool readNumbers(const Value &v, size_t n, CGFloat *out) {
    if (!v.isArray() || v.count() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        double d;
        if (!readNumber(v.at(i), d)) return false;
        out[i] = static_cast<CGFloat>(d);
    }
    return true;
}

// Setters built from a member function and a reader of the value's form.
template <class T> void numberProperty(const std::string &key, std::function<void(T &, double)> set) {
    // The cast of the object to T needs no check here because findProperty hands out a setter only
    // for the class it was registered with or one derived from it. Calling a setter directly on
    // some other object would break that. The same holds for the other helpers below.
    registerLayoutProperty(T::staticClass(), key, [set](Object &o, const Value &v) {
        double d;
        if (!readNumber(v, d)) return false;
        set(static_cast<T &>(o), d);
        return true;
    });
}
template <class T> void boolProperty(const std::string &key, std::function<void(T &, bool)> set) {
    registerLayoutProperty(T::staticClass(), key, [set](Object &o, const Value &v) {
        // Strict on purpose of form: 0 and 1 are numbers, not booleans, so they are refused and
        // the load fails with "bad value".
        if (!v.isBool()) return false;
        set(static_cast<T &>(o), v.boolValue());
        return true;
    });
}
template <class T> void textProperty(const std::string &key, std::function<void(T &, const std::string &)> set) {
    registerLayoutProperty(T::staticClass(), key, [set](Object &o, const Value &v) {
        if (!v.isString()) return false;
        set(static_cast<T &>(o), v.stringValue());
        return true;
    });
}
template <class T> void colorProperty(const std::string &key, std::function<void(T &, const Color &)> set) {
    registerLayoutProperty(T::staticClass(), key, [set](Object &o, const Value &v) {
        Color c;
        if (!layoutColor(v, c)) return false;
        set(static_cast<T &>(o), c);
        return true;
    });
}
// A picture by name; a name no picture has gives nil, as a missing picture does.
template <class T> void imageProperty(const std::string &key, std::function<void(T &, ImagePtr)> set) {
    registerLayoutProperty(T::staticClass(), key, [set](Object &o, const Value &v) {
        if (!v.isString()) return false;
        set(static_cast<T &>(o), Image::named(v.stringValue()));
        return true;
    });
}
template <class T> void fontProperty(const std::string &key, std::function<void(T &, const Font &)> set) {
    registerLayoutProperty(T::staticClass(), key, [set](Object &o, const Value &v) {
        Font f;
        if (!layoutFont(v, f)) return false;
        set(static_cast<T &>(o), f);
        return true;
    });
}
template <class T> void insetsProperty(const std::string &key, std::function<void(T &, const EdgeInsets &)> set) {
    registerLayoutProperty(T::staticClass(), key, [set](Object &o, const Value &v) {
        EdgeInsets e;
        if (!layoutInsets(v, e)) return false;
        set(static_cast<T &>(o), e);
        return true;
    });
}

// The state names a per-state button key may end in, each with its control state bit. The loop in
// registerPlatformProperties makes one set of keys for each row, so a new row here adds that state
// to titles, colours and pictures together.
const std::pair<const char *, unsigned> kStates[] = {
    {"normal", kControlStateNormal},
    {"highlighted", kControlStateHighlighted},
    {"disabled", kControlStateDisabled},
    {"selected", kControlStateSelected},
};

// Fills the table for the platform's classes. Each entry is a key as it stands in a file's
// "props", a reader that checks the JSON form, and a call of the matching setter. Run through
// ensurePlatformProperties, not directly.
void registerPlatformProperties() {
    // Views.
    numberProperty<View>("tag", [](View &v, double d) { v.setTag(static_cast<int64_t>(d)); });
    colorProperty<View>("backgroundColor", [](View &v, const Color &c) { v.setBackgroundColor(c); });
    numberProperty<View>("alpha", [](View &v, double d) { v.setAlpha(static_cast<CGFloat>(d)); });
    boolProperty<View>("hidden", [](View &v, bool b) { v.setHidden(b); });
    boolProperty<View>("opaque", [](View &v, bool b) { v.setOpaque(b); });
    boolProperty<View>("clipsToBounds", [](View &v, bool b) { v.setClipsToBounds(b); });
    boolProperty<View>("userInteractionEnabled", [](View &v, bool b) { v.setUserInteractionEnabled(b); });
    boolProperty<View>("multipleTouchEnabled", [](View &v, bool b) { v.setMultipleTouchEnabled(b); });
    boolProperty<View>("exclusiveTouch", [](View &v, bool b) { v.setExclusiveTouch(b); });
    boolProperty<View>("autoresizesSubviews", [](View &v, bool b) { v.setAutoresizesSubviews(b); });
    // The mask is written as one number holding the combined bits: 3 sets the two lowest bits, 1
    // and 2. Fractions are cut off by the cast.
    numberProperty<View>("autoresizingMask", [](View &v, double d) { v.setAutoresizingMask(static_cast<unsigned>(d)); });
    // Enumerations are written in the file as their numeric value, not by name. This goes for
    // content modes, alignments, styles and keyboard types alike, so renumbering such an
    // enumeration changes what existing files mean.
    numberProperty<View>("contentMode", [](View &v, double d) { v.setContentMode(static_cast<ContentMode>(d)); });

    // Labels.
    textProperty<Label>("text", [](Label &l, const std::string &s) { l.setText(s); });
    fontProperty<Label>("font", [](Label &l, const Font &f) { l.setFont(f); });
    colorProperty<Label>("textColor", [](Label &l, const Color &c) { l.setTextColor(c); });
    colorProperty<Label>("shadowColor", [](Label &l, const Color &c) { l.setShadowColor(c); });
    // Sizes have no helper template of their own, so this key and the scroll view's "contentSize"
    // register their setters directly, with the same pattern: read into a local, refuse on a wrong
    // form, then set.
    registerLayoutProperty(Label::staticClass(), "shadowOffset", [](Object &o, const Value &v) {
        Size s;
        if (!layoutSize(v, s)) return false;
        static_cast<Label &>(o).setShadowOffset(s);
        return true;
    });
    numberProperty<Label>("textAlignment", [](Label &l, double d) { l.setTextAlignment(static_cast<TextAlignment>(d)); });
    numberProperty<Label>("lineBreakMode", [](Label &l, double d) { l.setLineBreakMode(static_cast<LineBreakMode>(d)); });
    numberProperty<Label>("numberOfLines", [](Label &l, double d) { l.setNumberOfLines(static_cast<int>(d)); });
    boolProperty<Label>("adjustsFontSizeToFitWidth", [](Label &l, bool b) { l.setAdjustsFontSizeToFitWidth(b); });
    numberProperty<Label>("minimumFontSize", [](Label &l, double d) { l.setMinimumFontSize(static_cast<CGFloat>(d)); });

    // Image views.
    imageProperty<ImageView>("image", [](ImageView &v, ImagePtr i) { v.setImage(std::move(i)); });

    // Controls and buttons; per-state keys are "key.state".
    boolProperty<Control>("enabled", [](Control &c, bool b) { c.setEnabled(b); });
    boolProperty<Control>("selected", [](Control &c, bool b) { c.setSelected(b); });
    boolProperty<Control>("highlighted", [](Control &c, bool b) { c.setHighlighted(b); });
    for (const auto &[name, state] : kStates) {
        // A lambda cannot capture a structured binding before C++20, so the state is copied into a
        // plain variable first. The copy also keeps the setter independent of the loop.
        const unsigned st = state;
        // For the row "highlighted" the suffix is ".highlighted", which gives the keys
        // "title.highlighted", "titleColor.highlighted" and so on. There is no bare "title" key
        // for buttons; the normal state is written "title.normal".
        const std::string suffix = std::string(".") + name;
        textProperty<Button>("title" + suffix, [st](Button &b, const std::string &s) { b.setTitle(s, st); });
        colorProperty<Button>("titleColor" + suffix, [st](Button &b, const Color &c) { b.setTitleColor(c, st); });
        colorProperty<Button>("titleShadowColor" + suffix,
                              [st](Button &b, const Color &c) { b.setTitleShadowColor(c, st); });
        imageProperty<Button>("image" + suffix, [st](Button &b, ImagePtr i) { b.setImage(std::move(i), st); });
        imageProperty<Button>("backgroundImage" + suffix,
                              [st](Button &b, ImagePtr i) { b.setBackgroundImage(std::move(i), st); });
    }
    // The dot has no meaning to the loader. The whole text "titleLabel.font" is one key, and this
    // setter does the step to the label itself, so other properties of the label are not reachable
    // this way unless they are registered too.
    fontProperty<Button>("titleLabel.font", [](Button &b, const Font &f) { b.titleLabel()->setFont(f); });
    insetsProperty<Button>("contentEdgeInsets", [](Button &b, const EdgeInsets &e) { b.setContentEdgeInsets(e); });
    insetsProperty<Button>("titleEdgeInsets", [](Button &b, const EdgeInsets &e) { b.setTitleEdgeInsets(e); });
    insetsProperty<Button>("imageEdgeInsets", [](Button &b, const EdgeInsets &e) { b.setImageEdgeInsets(e); });

    // Sliders, switches, progress bars, spinners.
    numberProperty<Slider>("minimumValue", [](Slider &s, double d) { s.setMinimumValue(static_cast<float>(d)); });
    numberProperty<Slider>("maximumValue", [](Slider &s, double d) { s.setMaximumValue(static_cast<float>(d)); });
    numberProperty<Slider>("value", [](Slider &s, double d) { s.setValue(static_cast<float>(d)); });
    boolProperty<Slider>("continuous", [](Slider &s, bool b) { s.setContinuous(b); });
    boolProperty<Switch>("on", [](Switch &s, bool b) { s.setOn(b); });
    numberProperty<ProgressView>("progress", [](ProgressView &p, double d) { p.setProgress(static_cast<float>(d)); });
    numberProperty<ActivityIndicatorView>("activityIndicatorViewStyle", [](ActivityIndicatorView &a, double d) {
        a.setStyle(static_cast<ActivityIndicatorStyle>(d));
    });
    boolProperty<ActivityIndicatorView>("hidesWhenStopped", [](ActivityIndicatorView &a, bool b) { a.setHidesWhenStopped(b); });

    // Scroll views, tables and cells.
    registerLayoutProperty(ScrollView::staticClass(), "contentSize", [](Object &o, const Value &v) {
        Size s;
        if (!layoutSize(v, s)) return false;
        static_cast<ScrollView &>(o).setContentSize(s);
        return true;
    });
    insetsProperty<ScrollView>("contentInset", [](ScrollView &s, const EdgeInsets &e) { s.setContentInset(e); });
    boolProperty<ScrollView>("bounces", [](ScrollView &s, bool b) { s.setBounces(b); });
    boolProperty<ScrollView>("alwaysBounceVertical", [](ScrollView &s, bool b) { s.setAlwaysBounceVertical(b); });
    boolProperty<ScrollView>("alwaysBounceHorizontal", [](ScrollView &s, bool b) { s.setAlwaysBounceHorizontal(b); });
    boolProperty<ScrollView>("pagingEnabled", [](ScrollView &s, bool b) { s.setPagingEnabled(b); });
    boolProperty<ScrollView>("scrollEnabled", [](ScrollView &s, bool b) { s.setScrollEnabled(b); });
    boolProperty<ScrollView>("showsHorizontalScrollIndicator",
                             [](ScrollView &s, bool b) { s.setShowsHorizontalScrollIndicator(b); });
    boolProperty<ScrollView>("showsVerticalScrollIndicator",
                             [](ScrollView &s, bool b) { s.setShowsVerticalScrollIndicator(b); });
    numberProperty<TableView>("rowHeight", [](TableView &t, double d) { t.setRowHeight(static_cast<CGFloat>(d)); });
    numberProperty<TableView>("sectionHeaderHeight",
                              [](TableView &t, double d) { t.setSectionHeaderHeight(static_cast<CGFloat>(d)); });
    numberProperty<TableView>("separatorStyle", [](TableView &t, double d) {
        t.setSeparatorStyle(static_cast<TableViewCellSeparatorStyle>(d));
    });
    colorProperty<TableView>("separatorColor", [](TableView &t, const Color &c) { t.setSeparatorColor(c); });
    boolProperty<TableView>("allowsSelection", [](TableView &t, bool b) { t.setAllowsSelection(b); });
    textProperty<TableViewCell>("reuseIdentifier",
                                [](TableViewCell &c, const std::string &s) { c.setReuseIdentifier(s); });
    numberProperty<TableViewCell>("selectionStyle", [](TableViewCell &c, double d) {
        c.setSelectionStyle(static_cast<TableViewCellSelectionStyle>(d));
    });
    numberProperty<TableViewCell>("accessoryType", [](TableViewCell &c, double d) {
        c.setAccessoryType(static_cast<TableViewCellAccessoryType>(d));
    });

    // Text fields and text views.
    textProperty<TextField>("text", [](TextField &t, const std::string &s) { t.setText(s); });
    textProperty<TextField>("placeholder", [](TextField &t, const std::string &s) { t.setPlaceholder(s); });
    fontProperty<TextField>("font", [](TextField &t, const Font &f) { t.setFont(f); });
    colorProperty<TextField>("textColor", [](TextField &t, const Color &c) { t.setTextColor(c); });
    numberProperty<TextField>("textAlignment",
                              [](TextField &t, double d) { t.setTextAlignment(static_cast<TextAlignment>(d)); });
    boolProperty<TextField>("secureTextEntry", [](TextField &t, bool b) { t.setSecureTextEntry(b); });
    numberProperty<TextField>("borderStyle",
                              [](TextField &t, double d) { t.setBorderStyle(static_cast<TextBorderStyle>(d)); });
    numberProperty<TextField>("clearButtonMode",
                              [](TextField &t, double d) { t.setClearButtonMode(static_cast<TextFieldViewMode>(d)); });
    numberProperty<TextField>("keyboardType",
                              [](TextField &t, double d) { t.setKeyboardType(static_cast<KeyboardType>(d)); });
    numberProperty<TextField>("returnKeyType",
                              [](TextField &t, double d) { t.setReturnKeyType(static_cast<ReturnKeyType>(d)); });
    // Registered again for this class, and again for SearchBar below, because each setter casts to
    // one exact type and calls that type's own setText.
    textProperty<TextView>("text", [](TextView &t, const std::string &s) { t.setText(s); });
    fontProperty<TextView>("font", [](TextView &t, const Font &f) { t.setFont(f); });
    colorProperty<TextView>("textColor", [](TextView &t, const Color &c) { t.setTextColor(c); });
    boolProperty<TextView>("editable", [](TextView &t, bool b) { t.setEditable(b); });
    textProperty<SearchBar>("text", [](SearchBar &b, const std::string &s) { b.setText(s); });
    textProperty<SearchBar>("placeholder", [](SearchBar &b, const std::string &s) { b.setPlaceholder(s); });

    // Gesture recognisers.
    boolProperty<GestureRecognizer>("enabled", [](GestureRecognizer &g, bool b) { g.setEnabled(b); });
    boolProperty<GestureRecognizer>("cancelsTouchesInView", [](GestureRecognizer &g, bool b) { g.setCancelsTouchesInView(b); });
    boolProperty<GestureRecognizer>("delaysTouchesBegan", [](GestureRecognizer &g, bool b) { g.setDelaysTouchesBegan(b); });
    numberProperty<TapGestureRecognizer>("numberOfTapsRequired",
                                         [](TapGestureRecognizer &g, double d) { g.setNumberOfTapsRequired(static_cast<int>(d)); });
    numberProperty<TapGestureRecognizer>("numberOfTouchesRequired", [](TapGestureRecognizer &g, double d) {
        g.setNumberOfTouchesRequired(static_cast<size_t>(d));
    });
    numberProperty<SwipeGestureRecognizer>("direction",
                                           [](SwipeGestureRecognizer &g, double d) { g.setDirection(static_cast<unsigned>(d)); });
    numberProperty<LongPressGestureRecognizer>("minimumPressDuration",
                                               [](LongPressGestureRecognizer &g, double d) { g.setMinimumPressDuration(d); });

    // Controllers.
    textProperty<ViewController>("title", [](ViewController &c, const std::string &s) { c.setTitle(s); });
    boolProperty<ViewController>("wantsFullScreenLayout", [](ViewController &c, bool b) { c.setWantsFullScreenLayout(b); });

    // The platform's own outlets.
    ViewController::staticClass().addOutlet("view", [](Object &o, const ObjectPtr &v, bool apply) {
        auto view = std::dynamic_pointer_cast<View>(v);
        if (v && !view) return false;
        if (apply) static_cast<ViewController &>(o).setView(view);
        return true;
    });
}

// Must run before any lookup for a file. call_once makes concurrent first loads wait until the
// table is filled, rather than find it half full. Registering again later would overwrite entries,
// so it happens once per process.
void ensurePlatformProperties() {
    static std::once_flag once;
    std::call_once(once, registerPlatformProperties);
}

// ---- JSON to values ----

Value toValue(const Json::Value &j) {
    switch (j.type()) {
    case Json::nullValue: return Value();
    case Json::intValue: return Value(static_cast<long long>(j.asInt64()));
    case Json::uintValue: return Value(static_cast<unsigned long long>(j.asUInt64()));
    case Json::realValue: return Value(j.asDouble());
    case Json::stringValue: return Value(j.asString());
    case Json::booleanValue: return Value(j.asBool());
    case Json::arrayValue: {
        Array a;
        a.reserve(j.size());
        for (const auto &e : j) a.push_back(toValue(e));
        return Value(std::move(a));
    }
    case Json::objectValue: {
        Dictionary d;
        for (auto it = j.begin(); it != j.end(); ++it) d.emplace(it.name(), toValue(*it));
        return Value(std::move(d));
    }
    }
    // Reached only if the type is none of those in the switch, each of which returns.
    return Value();
}

// ---- the loader ----

struct LoadFailure {
    // The complete text for the caller, with file, object and key already in it; Loader::fail
    // builds it and Bundle::loadNibNamed catches it.
    std::string message;
};

// Builds the objects of one file and then connects them. Make one, add the external objects, and
// call load once: the id map, the created list and the gesture list only grow and are not reset
// between loads. Trouble at any depth is reported by throwing LoadFailure, so the methods need no
// error results.
class Loader {
public:
    Loader(std::string file, ObjectPtr owner) : file_(std::move(file)), owner_(std::move(owner)) {
        // The owner is reachable in the file under the id "owner". Without an owner the id stays
        // unset, and a connection that names it fails with "no object has this id".
        if (owner_) ids_["owner"] = owner_;
    }

    // Call before load, so that ids in the file are checked against the external ones. A null
    // object still takes its id, but object() refuses to resolve it. An external object under
    // "owner" replaces the owner in the map.
    void addExternal(const std::string &id, const ObjectPtr &object) { ids_[id] = object; }

    // Works in three steps: make all objects, check all connections, then make the connections and
    // wake the objects. Making everything first lets an outlet or action name an object that
    // stands later in the file. Returns the entries of "objects" in file order; nested objects are
    // reached through their parents or by outlets.
    std::vector<ObjectPtr> load(const Json::Value &root) {
        if (!root.isObject()) fail("", "", "the file is not a JSON object");
        const Json::Value &format = root["format"];
        if (!format.isInt() || format.asInt() != 1) fail("", "format", "unsupported format");
        // A missing list is allowed and gives no objects. A file can then still connect the owner
        // with the external objects.
        const Json::Value &objects = root["objects"];
        if (!objects.isNull() && !objects.isArray()) fail("", "objects", "not a list");
        std::vector<ObjectPtr> top;
        for (const auto &o : objects) top.push_back(make(o));

        // Every connection is checked before any is made, so that a failed
        // load leaves the owner as it was.
        struct Outlet {
            ObjectPtr from, to;
            std::shared_ptr<const Class::OutletSetter> setter;
        };
        std::vector<Outlet> outlets;
        for (const auto &o : list(root, "outlets")) {
            const std::string fromId = text(o, "from", "outlet"), name = text(o, "name", "outlet");
            ObjectPtr from = object(fromId, "from");
            // An outlet with "to" missing or null is set to nothing, provided its setter accepts a
            // null object. An id that is written but unknown is a failure instead.
            ObjectPtr to = o["to"].isNull() ? nullptr : object(text(o, "to", "outlet"), "to");
            auto setter = from->objClass().findOutlet(name);
            if (!setter) fail(fromId, name, "unknown outlet of class " + from->objClass().name());
            // The false asks the setter for its verdict without changing the owner or any other
            // object; the same setter is called with true below.
            if (!(*setter)(*from, to, false))
                fail(fromId, name,
                     "outlet of class " + from->objClass().name() + " cannot take a " + to->objClass().name());
            outlets.push_back({std::move(from), std::move(to), std::move(setter)});
        }
        struct Action {
            std::shared_ptr<Control> control;
            ObjectPtr target;
            Selector selector;
            unsigned events;
        };
        std::vector<Action> actions;
        for (const auto &a : list(root, "actions")) {
            const std::string fromId = text(a, "from", "action");
            // The source may be the owner or an external object as well as one from the file, so
            // its type is known only here. Only controls send control events; other objects fail
            // the load.
            auto control = std::dynamic_pointer_cast<Control>(object(fromId, "from"));
            if (!control) fail(fromId, "actions", "not a control");
            const std::string event = text(a, "event", "action");
            const unsigned bits = layoutControlEvent(event);
            // Zero is layoutControlEvent's answer for an unknown name. Each entry names one event,
            // so a control that reacts to two events needs two entries in "actions".
            if (!bits) fail(fromId, "event", "unknown control event \"" + event + "\"");
            auto [target, sel] = targetAndSelector(a, fromId, "to", "selector");
            actions.push_back({std::move(control), std::move(target), sel, bits});
        }
        // make only collected the recognisers, because their targets may not have existed yet. Now
        // the ids are complete and the targets can be resolved, still before anything is
        // connected. The failure text names the view that holds the recogniser, as g.id is that
        // view's name.
        for (auto &g : gestures_) {
            auto [target, sel] = targetAndSelector(*g.node, g.id, "target", "action");
            g.target = std::move(target);
            g.selector = sel;
        }

        // From here on the connections change objects outside the loader, the owner included. Any
        // new check that can call fail belongs above this line.
        for (const auto &o : outlets) (*o.setter)(*o.from, o.to, true);
        for (const auto &a : actions) a.control->addTarget(a.target, a.selector, a.events);
        for (const auto &g : gestures_) {
            // A recogniser without a target is still put on its view; code can give it a target
            // afterwards.
            if (g.target) g.recognizer->addTarget(g.target, g.selector);
            g.view->addGestureRecognizer(g.recognizer);
        }
        // Comes last so that each object finds its outlets and actions in place. The order is that
        // of created_: a view wakes before its subviews, but a navigation controller wakes after
        // its first page, because that page is made first.
        for (const auto &o : created_) o->awakeFromNib();
        return top;
    }

private:
    // A recogniser waiting to be connected. make fills in the first four members, and load adds
    // the target and selector once all ids are known.
    struct Gesture {
        // Points into the parsed JSON tree, not at a copy, so the root passed to load has to stay
        // alive and unchanged until load returns.
        const Json::Value *node;
        std::string id;
        std::shared_ptr<GestureRecognizer> recognizer;
        std::shared_ptr<View> view;
        ObjectPtr target;
        Selector selector;
    };

    std::string file_;
    ObjectPtr owner_;
    // Owner, external objects and the file's own objects share this one map, so an id from the
    // file may not repeat any of theirs.
    std::unordered_map<std::string, ObjectPtr> ids_;
    // Every object made from the file, nested ones included, in the order they were made. It also
    // keeps them alive until the loader goes away.
    std::vector<ObjectPtr> created_;
    std::vector<Gesture> gestures_;

    // Builds the text from the parts that are given and throws. With the file main.layout.json,
    // object "ok", key "frame" and "not a view" the result is: main.layout.json: object "ok": key
    // "frame": not a view. Since it does not return, callers use the checked value right after the
    // call without an else.
    [[noreturn]] void fail(const std::string &object, const std::string &key, const std::string &what) const {
        std::string m = file_;
        if (!object.empty()) m += ": object \"" + object + "\"";
        if (!key.empty()) m += ": key \"" + key + "\"";
        throw LoadFailure{m + ": " + what};
    }

    // Gives a reference into the JSON tree, or to the library's shared null value when the key is
    // missing. Looping over that null does nothing, so callers treat an absent list as an empty
    // one.
    const Json::Value &list(const Json::Value &node, const char *key) const {
        const Json::Value &l = node[key];
        if (!l.isNull() && !l.isArray()) fail("", key, "not a list");
        return l;
    }

    std::string text(const Json::Value &node, const char *key, const std::string &what) const {
        const Json::Value &v = node[key];
        if (!v.isString()) fail("", key, what + " without a text");
        return v.asString();
    }

    // Resolves an id for a connection, never to null: an unknown id and an external id registered
    // with a null object both fail.
    ObjectPtr object(const std::string &id, const char *key) const {
        auto it = ids_.find(id);
        if (it == ids_.end() || !it->second) fail(id, key, "no object has this id");
        return it->second;
    }

    std::pair<ObjectPtr, Selector> targetAndSelector(const Json::Value &node, const std::string &from,
                                                     const char *targetKey, const char *selectorKey) const {
        const Json::Value &t = node[targetKey];
        if (t.isNull()) return {nullptr, Selector()}; // the responder chain's, for a control's action
        if (!t.isString()) fail(from, targetKey, "not a text");
        ObjectPtr target = object(t.asString(), targetKey);
        const std::string name = text(node, selectorKey, "action");
        Selector sel(name);
        // Checked at load time so that a misspelt action name stops the load with the class and
        // name in the text, rather than surfacing at the first touch.
        if (!target->respondsTo(sel))
            fail(from, selectorKey, "class " + target->objClass().name() + " has no action \"" + name + "\"");
        return {std::move(target), sel};
    }

    // Makes one object and, by calling itself, everything nested in it. The order is: id and
    // class, creation, frame, properties, children, gestures, then initWithCoder. Connections are
    // left to load. Nested objects go through the same checks and may have ids of their own.
    ObjectPtr make(const Json::Value &j) {
        if (!j.isObject()) fail("", "objects", "an object is not a JSON object");
        LayoutNode node;
        node.file = file_;
        if (j.isMember("id")) {
            if (!j["id"].isString() || j["id"].asString().empty()) fail("", "id", "not a text");
            node.id = j["id"].asString();
            // The id is optional, but where it is given it must be a non-empty text that is not
            // yet taken, or a connection could reach the wrong object.
            if (ids_.count(node.id)) fail(node.id, "id", "a second object has this id");
        }
        const Json::Value &cls = j["class"];
        if (!cls.isString()) fail(node.id, "class", "no class named");
        node.className = cls.asString();
        // The name used in failure texts: the id if there is one, else the class name, so that an
        // object without an id can still be found in the file.
        const std::string who = node.id.empty() ? node.className : node.id;
        const Class *c = Class::named(node.className);
        if (!c) fail(who, "class", "unknown class \"" + node.className + "\"");
        if (j.isMember("frame")) {
            Rect r;
            if (!layoutRect(toValue(j["frame"]), r)) fail(who, "frame", "not [x, y, w, h]");
            node.frame = r;
        }
        const Json::Value &props = j["props"];
        if (!props.isNull() && !props.isObject()) fail(who, "props", "not a JSON object");
        for (auto it = props.begin(); it != props.end(); ++it) node.props.emplace(it.name(), toValue(*it));

        ObjectPtr obj;
        // Navigation controllers take another path because the base class needs its first page and
        // bar class at the moment of creation, while other classes are made empty and filled
        // afterwards.
        if (c->isSubclassOf(NavigationController::staticClass())) {
            obj = makeNavigationController(j, *c, who);
        } else {
            obj = c->create();
        }
        if (!obj) fail(who, "class", "class \"" + node.className + "\" cannot be made from a file");
        if (!node.id.empty()) ids_[node.id] = obj;
        created_.push_back(obj);

        // Null for objects that are not views, such as controllers and recognisers. The checks
        // below use it to refuse a frame, subviews or gestures on them.
        auto view = std::dynamic_pointer_cast<View>(obj);
        if (node.frame) {
            if (!view) fail(who, "frame", "not a view");
            view->setFrame(*node.frame);
        }
        // Runs before any children are made, so setters see the object without its subviews or
        // pages. The first unknown key or badly formed value ends the whole load; nothing is
        // skipped.
        for (const auto &[key, value] : node.props) {
            auto setter = findProperty(obj->objClass(), key);
            if (!setter) fail(who, key, "unknown property of class " + obj->objClass().name());
            if (!(*setter)(*obj, value)) fail(who, key, "bad value " + value.description());
        }
        if (j.isMember("view")) {
            auto vc = std::dynamic_pointer_cast<ViewController>(obj);
            if (!vc) fail(who, "view", "not a controller");
            auto v = std::dynamic_pointer_cast<View>(make(j["view"]));
            if (!v) fail(who, "view", "not a view");
            // The controller's view is given inline here. A "view" outlet is the other way, for a
            // view that stands elsewhere in the file; as outlets are applied later, the outlet
            // wins if both are used.
            vc->setView(v);
        }
        if (auto tabs = std::dynamic_pointer_cast<TabBarController>(obj)) {
            if (j.isMember("tabBar")) {
                auto bar = std::dynamic_pointer_cast<TabBar>(make(j["tabBar"]));
                if (!bar) fail(who, "tabBar", "not a tab bar");
                // The bar goes in before the pages, so setViewControllers already works with the
                // bar from the file.
                tabs->setTabBar(bar);
            }
            std::vector<std::shared_ptr<ViewController>> pages;
            for (const auto &p : list(j, "viewControllers")) {
                auto page = std::dynamic_pointer_cast<ViewController>(make(p));
                if (!page) fail(who, "viewControllers", "not a controller");
                pages.push_back(std::move(page));
            }
            // With no pages listed, the call is left out and the controller keeps whatever pages
            // its own creation gave it.
            if (!pages.empty()) tabs->setViewControllers(std::move(pages));
        } else if (j.isMember("tabBar") || j.isMember("viewControllers")) {
            // On any other class these keys are an error instead of being ignored, since the pages
            // under them would silently be missing.
            fail(who, j.isMember("tabBar") ? "tabBar" : "viewControllers", "not a tab bar controller");
        }
        const Json::Value &subviews = list(j, "subviews");
        if (!subviews.empty() && !view) fail(who, "subviews", "not a view");
        for (const auto &s : subviews) {
            auto sub = std::dynamic_pointer_cast<View>(make(s));
            if (!sub) fail(who, "subviews", "a subview is not a view");
            // Subviews are added in file order, each after its own subtree is complete, its
            // initWithCoder included.
            view->addSubview(sub);
        }
        const Json::Value &gestures = list(j, "gestures");
        if (!gestures.empty() && !view) fail(who, "gestures", "not a view");
        for (const auto &g : gestures) {
            auto recognizer = std::dynamic_pointer_cast<GestureRecognizer>(make(g));
            if (!recognizer) fail(who, "gestures", "not a gesture recogniser");
            // Recorded under the name of the view, not of the recogniser. The recogniser is not
            // added to the view until load has checked its target.
            gestures_.push_back({&g, who, std::move(recognizer), view, nullptr, Selector()});
        }
        // The class's own set-up sees everything the file gave the object.
        obj->initWithCoder(node);
        return obj;
    }

    // A navigation controller is made with its first page and its bar's class.
    ObjectPtr makeNavigationController(const Json::Value &j, const Class &c, const std::string &who) {
        // Compares addresses, which works because each class has a single Class object. True when
        // the file names a class derived from NavigationController.
        const bool subclass = &c != &NavigationController::staticClass();
        // A subclass makes itself through its factory; its first page is optional.
        if (!subclass && !j.isMember("rootViewController")) fail(who, "rootViewController", "missing");
        std::shared_ptr<ViewController> root;
        if (j.isMember("rootViewController")) {
            root = std::dynamic_pointer_cast<ViewController>(make(j["rootViewController"]));
            if (!root) fail(who, "rootViewController", "not a controller");
        }
        const Class *bar = nullptr;
        if (j.isMember("navigationBarClass")) {
            const Json::Value &b = j["navigationBarClass"];
            if (!b.isString()) fail(who, "navigationBarClass", "not a text");
            // Resolved and checked before the controller is created, so a wrong bar class is
            // reported by its own key. With the key absent, bar stays null.
            bar = Class::named(b.asString());
            if (!bar) fail(who, "navigationBarClass", "unknown class \"" + b.asString() + "\"");
            if (!bar->isSubclassOf(NavigationBar::staticClass()))
                fail(who, "navigationBarClass", "class \"" + b.asString() + "\" is not a navigation bar");
        }
        // root is not null here, as the base class was refused above without one.
        if (!subclass) return NavigationController::create(root, bar);
        auto nav = std::dynamic_pointer_cast<NavigationController>(c.create());
        // The null goes back to make, which reports that the class cannot be made from a file.
        if (!nav) return nullptr;
        // Set before the first page is pushed, so the bar class is already chosen when the page
        // goes in.
        if (bar) nav->setNavigationBarClass(bar);
        // The first page goes in as the base class's, without the subclass's own push.
        if (root) nav->NavigationController::pushViewController(root, false);
        return nav;
    }
};

// Reads the whole file in binary mode, so the bytes reach the parser without newline translation.
// False means the file could not be opened, and out is left alone; an empty file gives true and an
// empty text.
bool readFile(const std::string &path, std::string &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

} // namespace

// Registering the same class and key again replaces the earlier setter, so the last one counts.
// The class is kept by address and must outlive the table. The setter should return false for a
// value of the wrong form, which make reports as "bad value", and must expect an object of cls or
// of a class derived from it.
void registerLayoutProperty(const Class &cls, const std::string &key, LayoutPropertySetter setter) {
    PropertyTable &t = propertyTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.entries[{&cls, key}] = std::make_shared<const LayoutPropertySetter>(std::move(setter));
}

// Reads "#RRGGBB" or "#RRGGBBAA", in either letter case. For "#FF8000" the parts become 255, 128
// and 0, and the fourth keeps its default of 255, so the colour is opaque orange. On failure out
// is unchanged.
bool layoutColor(const Value &v, Color &out) {
    if (!v.isString()) return false;
    const std::string &s = v.stringValue();
    if ((s.size() != 7 && s.size() != 9) || s[0] != '#') return false;
    unsigned parts[4] = {0, 0, 0, 255};
    // Part i takes the two characters at 1 + 2i and 2 + 2i. Seven characters give three rounds, as
    // i = 3 would start at 7, and nine give four, so the loop cannot run past parts. For "80" the
    // inner loop computes 8, then 8 * 16 + 0 = 128.
    for (size_t i = 0; i * 2 + 1 < s.size(); ++i) {
        unsigned n = 0;
        for (size_t k = 1 + i * 2; k < 3 + i * 2; ++k) {
            const char ch = s[k];
            int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                                                      : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
            if (d < 0) return false;
            n = n * 16 + static_cast<unsigned>(d);
        }
        parts[i] = n;
    }
    out = Color::rgba(parts[0] / 255.0f, parts[1] / 255.0f, parts[2] / 255.0f, parts[3] / 255.0f);
    return true;
}

// A font is a list of a name and a size, such as ["boldSystem", 17]. The three system names are
// reserved words here; other non-empty names go to Font::named.
bool layoutFont(const Value &v, Font &out) {
    if (!v.isArray() || v.count() != 2 || !v.at(0).isString()) return false;
    double size;
    // Written as a negated comparison so that a NaN size is refused along with zero and negative
    // ones.
    if (!readNumber(v.at(1), size) || !(size > 0)) return false;
    const std::string &name = v.at(0).stringValue();
    const CGFloat pt = static_cast<CGFloat>(size);
    if (name == "system") out = Font::systemFont(pt);
    else if (name == "boldSystem") out = Font::boldSystemFont(pt);
    else if (name == "italicSystem") out = Font::italicSystemFont(pt);
    else if (name.empty()) return false;
    else out = Font::named(name, pt);
    return true;
}

bool layoutRect(const Value &v, Rect &out) {
    CGFloat n[4];
    if (!readNumbers(v, 4, n)) return false;
    out = Rect{n[0], n[1], n[2], n[3]};
    return true;
}

// Exactly two numbers, in the order Size takes them: [320, 480] gives Size{320, 480}. Negative
// numbers pass, which shadow offsets need.
bool layoutSize(const Value &v, Size &out) {
    CGFloat n[2];
    if (!readNumbers(v, 2, n)) return false;
    out = Size{n[0], n[1]};
    return true;
}

// The four numbers are passed on in file order, so a file must list them in the order of
// EdgeInsets itself.
bool layoutInsets(const Value &v, EdgeInsets &out) {
    CGFloat n[4];
    if (!readNumbers(v, 4, n)) return false;
    out = EdgeInsets{n[0], n[1], n[2], n[3]};
    return true;
}

// Maps an event's name in a file to its control event bit. Zero stands for an unknown name, so an
// event whose constant is zero could not be listed here. The table is built once, at the first
// call.
unsigned layoutControlEvent(const std::string &name) {
    static const std::unordered_map<std::string, unsigned> events = {
        {"touchDown", kControlEventTouchDown},
        {"touchDownRepeat", kControlEventTouchDownRepeat},
        {"touchDragInside", kControlEventTouchDragInside},
        {"touchDragOutside", kControlEventTouchDragOutside},
        {"touchDragEnter", kControlEventTouchDragEnter},
        {"touchDragExit", kControlEventTouchDragExit},
        {"touchUpInside", kControlEventTouchUpInside},
        {"touchUpOutside", kControlEventTouchUpOutside},
        {"touchCancel", kControlEventTouchCancel},
        {"valueChanged", kControlEventValueChanged},
        {"editingDidBegin", kControlEventEditingDidBegin},
        {"editingChanged", kControlEventEditingChanged},
        {"editingDidEnd", kControlEventEditingDidEnd},
        {"editingDidEndOnExit", kControlEventEditingDidEndOnExit},
    };
    auto it = events.find(name);
    return it == events.end() ? 0 : it->second;
}

// Declared with the bundle in the foundation; defined here, where the
// classes a file names are known.
std::vector<ObjectPtr> Bundle::loadNibNamed(const std::string &name, const ObjectPtr &owner, const Dictionary &options,
                                            std::string *error) const {
    // The name "login" stands for login.layout.json in the bundle's resource folder. This short
    // name, without the folder, also starts the failure texts.
    const std::string file = name + ".layout.json";
    // The one way out for failures: stores the text if the caller wants it and returns an empty
    // list. A valid file without objects returns an empty list too, so a caller who must tell them
    // apart has to pass error and look for a text.
    auto failWith = [&](const std::string &m) {
        if (error) *error = m;
        return std::vector<ObjectPtr>();
    };
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos)
        return failWith(file + ": a layout name may not be empty or hold \"/\" or \"..\"");
    std::string text;
    if (!readFile(resourcePath() + "/" + file, text)) return failWith(file + ": no such file in " + resourcePath());

    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    // Anything but white space after the closing brace is an error, so a file with leftovers from
    // a bad merge is refused as a whole.
    builder["failIfExtra"] = true;
    // By default the library lets the last of two equal keys win. Here a key repeated within one
    // JSON object is an error, so a second "subviews" cannot quietly drop the first.
    builder["rejectDupKeys"] = true;
    Json::Value root;
    std::string parseError;
    if (!readJSON(text, builder, &root, &parseError))
        return failWith(file + ": not JSON: " + parseError);

    ensurePlatformProperties();
    Loader loader(file, owner);
    auto ext = options.find("UINibExternalObjects");
    // The external objects are added after the owner and before load, as addExternal needs.
    if (ext != options.end())
        for (const auto &[id, v] : ext->second.dictionaryValue()) loader.addExternal(id, v.objectValue());
    try {
        auto top = loader.load(root);
        // Cleared on success, so a text left in the caller's string by an earlier load is not
        // taken for a failure of this one.
        if (error) error->clear();
        return top;
    } catch (const LoadFailure &f) {
        // Only the loader's own failures become an error text; an exception thrown by a setter or
        // an object's set-up passes through to the caller. The objects held by the loader are let
        // go as it is destroyed on return.
        return failWith(f.message);
    }
}

} // namespace platform
