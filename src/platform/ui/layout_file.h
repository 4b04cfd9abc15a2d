// Layout files: a screen's objects, their properties, tree, outlets, actions
// and gesture recognisers, written as JSON ("NAME.layout.json" in a bundle)
// and loaded by Bundle::loadNibNamed.
//
//   { "format": 1,
//     "objects": [ { "id": "page", "class": "UIView", "frame": [0, 0, 1024, 704],
//                    "props": { "tag": 200, "backgroundColor": "#202020" },
//                    "subviews": [ ... objects ... ],
//                    "gestures": [ { "id": "tap", "class": "UITapGestureRecognizer",
//                                    "target": "owner", "action": "onTap:",
//                                    "props": { "numberOfTapsRequired": 2 } } ] } ],
//     "outlets": [ { "from": "owner", "name": "btnBack", "to": "back" } ],
//     "actions": [ { "from": "back", "event": "touchUpInside", "to": "owner",
//                    "selector": "backButtonClick:" } ] }
//
// "objects" are the file's top-level objects in order. "id"s name objects
// for outlets, actions and gesture targets; "owner" is the file's owner.
// A controller takes its view under "view"; a "UINavigationController"
// takes its first page under "rootViewController" (a subclass, made by its
// factory, may leave it out) and the class of its bar under
// "navigationBarClass"; a tab bar controller takes its bar under
// "tabBar" and its pages under "viewControllers". An object's
// initWithCoder runs once its frame, properties and nested objects are set. Property values: numbers, booleans and
// texts as they are; colours "#rrggbb" or "#rrggbbaa"; pictures by name;
// fonts ["system" | "boldSystem" | "italicSystem" | a font name, size];
// rectangles [x, y, w, h], sizes [w, h], insets [top, left, bottom, right].
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/object.h"
#include "platform/foundation/value.h"
#include "platform/gfx/color.h"
#include "platform/gfx/font.h"
#include "platform/gfx/geometry.h"

namespace platform {

// One object of a layout file as its class sees it in initWithCoder.
class LayoutNode {
public:
    std::string file;      // the file's name ("Player.layout.json")
    std::string id;        // empty when the object has none
    std::string className; // the class the file names
    std::optional<Rect> frame;
    Dictionary props; // "props" as values (colours and fonts still as written)

    // The property's value as written, nil when absent.
    Value prop(const std::string &key) const {
        auto it = props.find(key);
        return it == props.end() ? Value() : it->second;
    }
};

// Sets one property from its value in a file; false when the value is not
// of the property's kind (the load fails, naming the key).
using LayoutPropertySetter = std::function<bool(Object &object, const Value &value)>;

// Enters a property that files may set on instances of cls and its
// subclasses (a subclass's entry replaces its superclass's). The platform's
// classes enter theirs on the first load; a library enters those of its own
// classes in its registration function.
void registerLayoutProperty(const Class &cls, const std::string &key, LayoutPropertySetter setter);

// Readers for the value forms of layout files; false for a value of
// another form.
bool layoutColor(const Value &v, Color &out);
bool layoutFont(const Value &v, Font &out);
bool layoutRect(const Value &v, Rect &out);
bool layoutSize(const Value &v, Size &out);
bool layoutInsets(const Value &v, EdgeInsets &out);

// The control-event bits of an action's "event" name ("touchUpInside",
// "valueChanged", ...); 0 for a name that is none.
unsigned layoutControlEvent(const std::string &name);

} // namespace platform
