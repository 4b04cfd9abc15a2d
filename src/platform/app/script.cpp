/*
 * Reads a script of driver commands and plays it against the running application. parseScript
 * turns each line into a ScriptStep and checks its arguments, so a faulty script fails before
 * anything is touched; run then hands the steps to step() in order. Targets stay text until their
 * step runs, because the views they name may appear only as earlier steps take effect. step()
 * relies on the parser's checks: it indexes args and converts numbers without testing them again,
 * so a command changed in one place must be changed in the other.
 */
#include "platform/app/script.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/foundation/run_loop.h"
#include "platform/media/media_driver.h"
#include "platform/ui/button.h"
#include "platform/ui/gesture.h"
#include "platform/ui/label.h"
#include "platform/ui/text_input.h"
#include "platform/ui/web_view.h"

namespace platform {

namespace {

std::string trim(const std::string &s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

std::vector<std::string> tokens(const std::string &s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string t; in >> t;) out.push_back(t);
    return out;
}

// Takes s only if strtod uses it up to the end: "1.5" passes, "1.5s" does not. Values out of range
// set errno, and "inf" and "nan" are stopped by isfinite, so later code gets finite numbers only.
bool number(const std::string &s, double &out) {
    if (s.empty()) return false;
    char *end = nullptr;
    errno = 0;
    out = std::strtod(s.c_str(), &end);
    return errno == 0 && end && *end == '\0' && std::isfinite(out);
}

// With at most 18 characters, sign included, the value fits in a long long, which makes the atoll
// below free of overflow. A lone "-" is refused.
bool wholeNumber(const std::string &s, long long &out) {
    if (s.empty() || s.size() > 18) return false;
    size_t i = s[0] == '-' ? 1 : 0;
    if (i == s.size()) return false;
    for (size_t k = i; k < s.size(); ++k)
        if (s[k] < '0' || s[k] > '9') return false;
    out = std::atoll(s.c_str());
    return true;
}

// Splits "rest" into a target and the last n tokens.
bool splitTail(const std::string &rest, size_t n, std::string &target, std::vector<std::string> &tail) {
    std::string r = trim(rest);
    tail.assign(n, "");
    for (size_t i = n; i-- > 0;) {
        const auto sp = r.find_last_of(" \t");
        if (sp == std::string::npos) return false;
        tail[i] = r.substr(sp + 1);
        r = trim(r.substr(0, sp));
    }
    target = r;
    return !target.empty();
}

// Checks only the form of a target; whether a view matches is found out when the step runs. why is
// set on failure, and callers put the command's name before it.
bool validTarget(const std::string &t, std::string &why) {
    if (t.rfind("tag:", 0) == 0) {
        std::stringstream in(t.substr(4));
        std::string part;
        int count = 0;
        // "tag:3/12" gives the parts 3 and 12. An empty part in the middle, as in "tag:3//12",
        // fails wholeNumber, while "tag:" alone yields no part and is caught by the count.
        while (std::getline(in, part, '/')) {
            long long v;
            if (!wholeNumber(part, v)) {
                why = "a tag path is whole numbers joined by '/'";
                return false;
            }
            ++count;
        }
        if (count == 0) why = "an empty tag path";
        return count > 0;
    }
    if (t.rfind("class:", 0) == 0) {
        const std::string rest = t.substr(6);
        const auto hash = rest.find('#');
        // hash == 0 is a form such as "class:#2", which has a number but no name.
        if (rest.empty() || hash == 0) {
            why = "no class name";
            return false;
        }
        if (hash != std::string::npos) {
            long long n;
            if (!wholeNumber(rest.substr(hash + 1), n) || n < 1) {
                why = "the view's number after '#' counts from 1";
                return false;
            }
        }
        return true;
    }
    if (t.rfind("text:", 0) == 0) {
        if (t.size() == 5) why = "no text after 'text:'";
        return t.size() > 5;
    }
    if (t.rfind("match:", 0) == 0) {
        if (t.size() == 6) {
            why = "no pattern after 'match:'";
            return false;
        }
        try {
            // Built only to see whether it throws. findView builds the same pattern again without
            // a try block, so a bad one has to be stopped here.
            std::regex(t.substr(6));
        } catch (const std::regex_error &e) {
            why = std::string("a bad pattern after 'match:': ") + e.what();
            return false;
        }
        return true;
    }
    const auto comma = t.find(',');
    double x, y;
    if (comma != std::string::npos && number(t.substr(0, comma), x) && number(t.substr(comma + 1), y)) return true;
    why = "a target is X,Y, tag:…, class:…, text:… or match:…";
    return false;
}

// The name becomes part of a file path in the snapshot step. As '/' is not among the allowed
// characters, the picture lands directly in the snapshot folder.
bool validName(const std::string &n) {
    if (n.empty() || n.size() > 100 || n == "." || n == "..") return false;
    for (char c : n)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return false;
    return true;
}

// A view counts as hidden when it or a view above it is hidden or nearly transparent. Each alpha
// is tested alone, not multiplied: two nested views at 0.05 still count as visible. A view outside
// a window can pass too, which is why callers also ask for window().
bool visible(const View &v) {
    for (const View *p = &v; p; p = p->superview().get())
        if (p->isHidden() || p->alpha() < 0.01f) return false;
    return true;
}

// Lists v before its subviews, depth first. This order decides which view wins when several match:
// if a button and a label inside it show the same text, "text:" gives the button. It also sets
// what "class:NAME#2" counts.
void collect(const ViewPtr &v, std::vector<ViewPtr> &out) {
    out.push_back(v);
    for (const auto &s : v->subviews()) collect(s, out);
}

} // namespace

// Looks at the view's own text only, not at that of its subviews. Other kinds of view give an
// empty string, which textsOnScreen skips.
std::string shownText(const View &v) {
    if (auto *l = dynamic_cast<const Label *>(&v)) return l->text();
    if (auto *b = dynamic_cast<const Button *>(&v)) return b->currentTitle();
    if (auto *f = dynamic_cast<const TextField *>(&v)) return f->text();
    if (auto *t = dynamic_cast<const TextView *>(&v)) return t->text();
    return "";
}

// Stops at the first fault, with the script's name and line number in error; out then holds the
// steps read before it, so a caller must not run them after a false return. Blank lines and those
// starting with '#' make no step but still count as lines.
bool parseScript(const std::string &text, const std::string &name, std::vector<ScriptStep> &out,
                 std::string &error) {
    out.clear();
    std::istringstream in(text);
    std::string raw;
    int line = 0;
    auto fail = [&](const std::string &why) {
        error = name + ":" + std::to_string(line) + ": " + why;
        return false;
    };
    while (std::getline(in, raw)) {
        ++line;
        const std::string l = trim(raw);
        if (l.empty() || l[0] == '#') continue;
        const auto sp = l.find_first_of(" \t");
        ScriptStep s;
        s.line = line;
        s.command = l.substr(0, sp);
        const std::string rest = sp == std::string::npos ? "" : trim(l.substr(sp));
        const std::string &c = s.command;
        std::string why;
        std::string target;
        std::vector<std::string> tail;
        double v;
        if (c == "tap" || c == "double-tap") {
            if (!validTarget(rest, why)) return fail(c + ": " + why);
            s.args = {rest};
        } else if (c == "long-press" || c == "wait-for" || c == "wait-gone" || c == "wait-tappable" ||
                   c == "wait-link") {
            // The seconds are the last word and all before it is the target, so "wait-for
            // text:Sign in 5" waits for the text "Sign in". Zero seconds is allowed.
            if (!splitTail(rest, 1, target, tail) || !number(tail[0], v) || v < 0)
                return fail(c + ": expected a target and seconds");
            if (!validTarget(target, why)) return fail(c + ": " + why);
            s.args = {target, tail[0]};
        } else if (c == "drag") {
            // Split at every space, unlike the other commands, because two targets stand side by
            // side. A text target with a space in it therefore cannot be used with drag.
            const auto t = tokens(rest);
            if (t.size() < 2 || t.size() > 3 || (t.size() == 3 && (!number(t[2], v) || v <= 0)))
                return fail("drag: expected two targets and optional seconds");
            if (!validTarget(t[0], why) || !validTarget(t[1], why)) return fail("drag: " + why);
            s.args = t;
        } else if (c == "swipe") {
            // An optional finger count (1 to 4) follows the direction; the
            // target may hold spaces (text:TEXT), so it is what is left.
            std::string fingers = "1";
            // Tries the longer form first and falls back when the last word is no number. "swipe
            // 100,200 left 2" splits into left and 2. "swipe text:Page 2 left" first yields "2"
            // and "left"; as "left" is no number, the second split gives the target "text:Page 2"
            // and one finger.
            if (splitTail(rest, 2, target, tail) && number(tail[1], v)) {
                // The range is tested before the cast, so the cast sees only values from 1 to 4; a
                // fraction such as 2.5 then differs from its whole part and is refused.
                if (v < 1 || v > 4 || v != static_cast<int>(v)) return fail("swipe: fingers must be 1 to 4");
                fingers = tail[1];
            } else if (!splitTail(rest, 1, target, tail)) {
                return fail("swipe: expected a target and left, right, up or down");
            }
            if (tail[0] != "left" && tail[0] != "right" && tail[0] != "up" && tail[0] != "down")
                return fail("swipe: expected a target and left, right, up or down");
            if (!validTarget(target, why)) return fail("swipe: " + why);
            s.args = {target, tail[0], fingers};
        } else if (c == "pinch") {
            // Two fingers from one distance apart to another (points).
            double from, to;
            if (!splitTail(rest, 2, target, tail) || !number(tail[0], from) || !number(tail[1], to) || from <= 0 ||
                to <= 0)
                return fail("pinch: expected a target and two distances above 0");
            if (!validTarget(target, why)) return fail("pinch: " + why);
            s.args = {target, tail[0], tail[1]};
        } else if (c == "wheel") {
            double dx, dy;
            if (!splitTail(rest, 2, target, tail) || !number(tail[0], dx) || !number(tail[1], dy))
                return fail("wheel: expected a target, DX and DY");
            if (!validTarget(target, why)) return fail("wheel: " + why);
            s.args = {target, tail[0], tail[1]};
        } else if (c == "type") {
            if (rest.empty()) return fail("type: no text");
            s.args = {rest};
        } else if (c == "compose") {
            // Unlike type, compose accepts an empty text and passes it on to the driver.
            s.args = {rest};
        } else if (c == "key") {
            if (rest != "return" && rest != "backspace" && rest != "tab")
                return fail("key: expected return, backspace or tab");
            s.args = {rest};
        } else if (c == "wait" || c == "sleep") {
            if (!number(rest, v) || v < 0) return fail(c + ": expected seconds");
            s.args = {rest};
        } else if (c == "resign-active" || c == "enter-background" || c == "enter-foreground" ||
                   c == "become-active" || c == "memory-warning" || c == "quit") {
            if (!rest.empty()) return fail(c + " takes no argument");
        } else if (c == "network") {
            if (rest != "0" && rest != "1" && rest != "2") return fail("network: expected 0, 1 or 2");
            s.args = {rest};
        } else if (c == "open-url" || c == "push") {
            if (rest.empty()) return fail(c + ": expected " + (c == "push" ? "a file" : "an address"));
            s.args = {rest};
        } else if (c == "snapshot") {
            if (!validName(rest)) return fail("snapshot: expected a name of letters, digits, '.', '-' and '_'");
            s.args = {rest};
        } else {
            return fail("unknown command '" + c + "'");
        }
        out.push_back(std::move(s));
    }
    return true;
}

// path also serves as the script's name, so faults read as path:line followed by the reason.
bool loadScript(const std::string &path, std::vector<ScriptStep> &out, std::string &error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the script " + path + ": " + std::strerror(errno);
        return false;
    }
    std::stringstream buf;
    buf << in.rdbuf();
    return parseScript(buf.str(), path, out, error);
}

ScriptRunner::ScriptRunner(Driver &driver, MediaDriver &media, ScriptHooks hooks, std::string name,
                           std::string snapshotDir)
    : driver_(driver), media_(media), hooks_(std::move(hooks)), name_(std::move(name)),
      snapshotDir_(std::move(snapshotDir)) {}

// The first view that matches, or null. "text:" and "match:" skip views that are not visible,
// while "tag:" and "class:" do not, so callers that need a view on screen test that themselves.
ViewPtr ScriptRunner::findView(const std::string &t) const {
    if (t.rfind("tag:", 0) == 0) {
        ViewPtr v = driver_.window();
        std::stringstream in(t.substr(4));
        // Each number is looked up from the view the previous one gave, so "tag:3/12" is view 12
        // as found from view 3. A step that finds nothing ends the loop with null.
        std::string part;
        while (v && std::getline(in, part, '/')) v = v->viewWithTag(std::atoll(part.c_str()));
        return v;
    }
    std::vector<ViewPtr> all;
    collect(driver_.window(), all);
    if (t.rfind("class:", 0) == 0) {
        std::string cls = t.substr(6);
        long long n = 1;
        if (const auto hash = cls.find('#'); hash != std::string::npos) {
            n = std::atoll(cls.c_str() + hash + 1);
            cls.resize(hash);
        }
        for (const auto &v : all)
            if (v->objClass().name() == cls && --n == 0) return v;
        return nullptr;
    }
    if (t.rfind("text:", 0) == 0) {
        const std::string want = t.substr(5);
        for (const auto &v : all)
            if (visible(*v) && shownText(*v) == want) return v;
    }
    if (t.rfind("match:", 0) == 0) {
        // The pattern was checked when the script was read.
        const std::regex want(t.substr(6));
        for (const auto &v : all)
            if (visible(*v) && std::regex_match(shownText(*v), want)) return v;
    }
    return nullptr;
}

// Builds the tail of a failed wait-for's message: up to 24 different texts of visible views in a
// window, in the order collect gives.
std::string ScriptRunner::textsOnScreen() const {
    // Enough of the screen to tell a wait that lost its time from a screen
    // that went elsewhere (a message box, a page that failed to load).
    constexpr size_t kMostTexts = 24, kLongestText = 40;
    std::vector<ViewPtr> all;
    if (driver_.window()) collect(driver_.window(), all);
    std::vector<std::string> seen;
    for (const auto &v : all) {
        std::string text = shownText(*v);
        if (text.empty() || !visible(*v) || !v->window()) continue;
        if (text.size() > kLongestText) {
            // The limit counts bytes, so the cut moves back while it stands on a UTF-8
            // continuation byte. If a two-byte character fills bytes 39 and 40, cut goes from 40
            // to 39 and the character is left out whole.
            size_t cut = kLongestText;
            while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut; // whole characters
            text = text.substr(0, cut) + "...";
        }
        // Compared after shortening, so two long texts with the same beginning are listed once.
        if (std::find(seen.begin(), seen.end(), text) != seen.end()) continue;
        seen.push_back(text);
        if (seen.size() == kMostTexts) break;
    }
    if (seen.empty()) return "; no text on screen";
    std::string out = "; on screen: ";
    for (size_t i = 0; i < seen.size(); ++i) out += (i ? " | " : "") + seen[i];
    return out;
}

// Turns a target into the point to touch. Without a known prefix it must be X,Y, and validTarget
// has made sure that the comma and both numbers are there; such a point is used as it is, whether
// or not a view lies under it. A named target gives its view's centre at this moment.
bool ScriptRunner::resolve(const std::string &t, Point &out, std::string &error) const {
    if (t.rfind("tag:", 0) != 0 && t.rfind("class:", 0) != 0 && t.rfind("text:", 0) != 0 &&
        t.rfind("match:", 0) != 0) {
        const auto comma = t.find(',');
        out = {static_cast<CGFloat>(std::atof(t.substr(0, comma).c_str())),
               static_cast<CGFloat>(std::atof(t.substr(comma + 1).c_str()))};
        return true;
    }
    ViewPtr v = findView(t);
    if (!v) {
        error = "no view matches " + t;
        return false;
    }
    out = driver_.centerOf(*v);
    return true;
}

// Returns 0 when the steps are done, after quit, or when a stop was requested, and 1 at the first
// step that fails, with script, line, command and reason in error. Later steps are not run after a
// failure.
int ScriptRunner::run(const std::vector<ScriptStep> &steps, std::string &error) {
    auto stopped = [this] { return hooks_.stopRequested && hooks_.stopRequested(); };
    for (const ScriptStep &s : steps) {
        bool quit = false;
        std::string why;
        if (stopped()) break;
        if (!step(s, why, quit)) {
            // A wait cut short by the request to end is no failure.
            if (stopped()) break;
            error = name_ + ":" + std::to_string(s.line) + ": " + s.command + ": " + why;
            return 1;
        }
        if (quit) break;
    }
    return 0;
}

// Carries out one step; false with error set means it failed. Branches that return early are
// complete in themselves, and the chain of plain commands at the end falls through to the final
// return.
bool ScriptRunner::step(const ScriptStep &s, std::string &error, bool &quit) {
    const std::string &c = s.command;
    Point p, q;
    if (c == "tap" || c == "double-tap" || c == "long-press" || c == "swipe" || c == "wheel" || c == "pinch") {
        if (!resolve(s.args[0], p, error)) return false;
        if (c == "tap") driver_.tap(p);
        else if (c == "double-tap") driver_.doubleTap(p);
        else if (c == "long-press") driver_.longPress(p, std::atof(s.args[1].c_str()));
        else if (c == "swipe") {
            const std::string &d = s.args[1];
            driver_.swipe(p, d == "left"    ? kSwipeDirectionLeft
                             : d == "right" ? kSwipeDirectionRight
                             : d == "up"    ? kSwipeDirectionUp
                                            : kSwipeDirectionDown,
                          std::atoi(s.args[2].c_str()));
        } else if (c == "pinch") {
            driver_.pinch(p, static_cast<CGFloat>(std::atof(s.args[1].c_str())),
                          static_cast<CGFloat>(std::atof(s.args[2].c_str())));
        } else if (!driver_.wheel(p, static_cast<CGFloat>(std::atof(s.args[1].c_str())),
                                  static_cast<CGFloat>(std::atof(s.args[2].c_str())))) {
            error = "no scroll view under " + s.args[0];
            return false;
        }
        return true;
    }
    if (c == "drag") {
        // Both points are found before the drag starts, so a target that moves during the drag
        // does not change where it ends. Without a third argument the drag takes 0.3 seconds.
        if (!resolve(s.args[0], p, error) || !resolve(s.args[1], q, error)) return false;
        driver_.drag(p, q, s.args.size() > 2 ? std::atof(s.args[2].c_str()) : 0.3);
        return true;
    }
    if (c == "type" || c == "compose" || c == "key") {
        bool ok;
        if (c == "type") ok = driver_.type(s.args[0]);
        else if (c == "compose") ok = driver_.compose(s.args[0]);
        else if (s.args[0] == "return") ok = driver_.pressReturn();
        else if (s.args[0] == "backspace") ok = driver_.backspace();
        else ok = driver_.type("\t");
        if (!ok) error = "nothing takes text (no first responder)";
        return ok;
    }
    if (c == "wait") {
        // Only the driver's clock is moved on by this many seconds, in contrast to sleep, which
        // lets real time pass when the runRealTime hook is set.
        driver_.advance(std::atof(s.args[0].c_str()));
        return true;
    }
    if (c == "sleep") {
        // Real time passes, the virtual clock following it (a playing
        // video runs on the real clock).
        const double seconds = std::atof(s.args[0].c_str());
        if (hooks_.runRealTime) hooks_.runRealTime(seconds, nullptr);
        else driver_.advance(seconds);
        return true;
    }
    if (c == "wait-for") {
        const std::string target = s.args[0];
        const double limit = std::atof(s.args[1].c_str());
        // Searches afresh at each call, since views may be made or replaced during the wait. With
        // "class:NAME" only the first view of the class is looked at: if that one is hidden the
        // condition stays false, even when a second one shows.
        auto shows = [&] {
            ViewPtr v = findView(target);
            return v && visible(*v) && v->window();
        };
        // Testing before waiting lets a limit of 0 succeed when the view is already there.
        if (shows()) return true;
        if (hooks_.runRealTime && hooks_.runRealTime(limit, shows)) return true;
        // Without the real-time hook the virtual clock jumps by the whole limit and the condition
        // is tested once afterwards. A view that came and went in between is not noticed.
        if (!hooks_.runRealTime) {
            driver_.advance(limit);
            if (shows()) return true;
        }
        error = target + " did not show within " + s.args[1] + " s" + textsOnScreen();
        return false;
    }
    if (c == "wait-gone") {
        const std::string target = s.args[0];
        const double limit = std::atof(s.args[1].c_str());
        // The exact opposite of the condition in wait-for, so a target that matches nothing counts
        // as gone at once. A mistyped target therefore passes without waiting; a wait-for on the
        // same target before it would catch that.
        auto gone = [&] {
            ViewPtr v = findView(target);
            return !(v && visible(*v) && v->window());
        };
        if (gone()) return true;
        if (hooks_.runRealTime && hooks_.runRealTime(limit, gone)) return true;
        if (!hooks_.runRealTime) {
            driver_.advance(limit);
            if (gone()) return true;
        }
        error = target + " still shows after " + s.args[1] + " s";
        return false;
    }
    if (c == "wait-tappable") {
        // The virtual clock stands still: what arrives in real time (the
        // network's answers, other threads' work) is taken in, and no timer
        // fires meanwhile, so an answer racing a timer is waited for.
        const std::string target = s.args[0];
        const double limit = std::atof(s.args[1].c_str());
        auto tappable = [&] {
            ViewPtr v = findView(target);
            if (!v || !visible(*v) || !v->window() || !driver_.window()) return false;
            // Asks which view a touch at the target's centre would reach and climbs from there. A
            // hit on something inside the target counts, because the climb passes through it; a
            // hit on a view laid over it does not.
            for (ViewPtr hit = driver_.window()->hitTest(driver_.centerOf(*v), nullptr); hit; hit = hit->superview())
                if (hit == v) return true;
            return false;
        };
        using clock = std::chrono::steady_clock;
        const auto end = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(limit));
        // The condition is tested before the clock, so there is at least one test even with a
        // limit of 0, and one more after the last turn of the run loop. When a stop was requested
        // the step returns false, which run() treats as a normal end.
        for (;;) {
            if (tappable()) return true;
            if (clock::now() >= end || (hooks_.stopRequested && hooks_.stopRequested())) break;
            RunLoop::main().runOnce(std::chrono::milliseconds(10));
            // Work taken in by the run loop may have changed the views, so the layout is brought
            // up to date before the next hit test reads their positions.
            if (driver_.window()) driver_.window()->layoutIfNeeded();
        }
        error = target + " took no tap within " + s.args[1] + " s";
        return false;
    }
    if (c == "wait-link") {
        // A web view draws its page itself: its links are no views a target
        // could name, so the point is looked up in the page a tap there
        // would reach (none while the page is still coming in: a view that
        // is being animated takes no touches).
        const std::string target = s.args[0];
        const double limit = std::atof(s.args[1].c_str());
        auto onLink = [&] {
            Point at;
            std::string unresolved;
            // Resolved again on each try, so a target that moves is followed. The reason in
            // unresolved is dropped, because not finding the view yet is simply a cause to go on
            // waiting.
            if (!driver_.window() || !resolve(target, at, unresolved)) return false;
            // The touch has to land on the page view itself; with another view on top the cast
            // gives null and the wait goes on. at is a point of the window and is converted to the
            // page's own coordinates before linkAt is asked.
            auto page = std::dynamic_pointer_cast<WebPageView>(driver_.window()->hitTest(at, nullptr));
            if (!page) return false;
            auto web = page->webView.lock();
            return web && !web->isLoading() && !page->linkAt(page->convertPointFrom(at, nullptr)).empty();
        };
        if (onLink()) return true;
        if (hooks_.runRealTime && hooks_.runRealTime(limit, onLink)) return true;
        if (!hooks_.runRealTime) {
            driver_.advance(limit);
            if (onLink()) return true;
        }
        error = "no link of a loaded page at " + target + " within " + s.args[1] + " s";
        return false;
    }
    if (c == "resign-active") driver_.resignActive();
    else if (c == "enter-background") driver_.enterBackground();
    else if (c == "enter-foreground") driver_.enterForeground();
    else if (c == "become-active") driver_.becomeActive();
    else if (c == "memory-warning") driver_.memoryWarning();
    else if (c == "network") {
        const int n = std::atoi(s.args[0].c_str());
        // 1 selects the name "wlan0" and 2 selects "wwan0". The parser lets only 0, 1 and 2
        // through, so the last case cannot be reached by another number.
        media_.setNetwork(n == 0 ? "" : n == 1 ? "wlan0" : "wwan0");
    } else if (c == "open-url" || c == "push") {
        const auto &hook = c == "push" ? hooks_.push : hooks_.openURL;
        // A hook answers with an error text, empty for success, and an unset hook makes the step
        // fail. The driver is run until idle in either case, so work started by the hook is done
        // before the next step looks at the screen.
        error = hook ? hook(s.args[0]) : "not available";
        driver_.runUntilIdle();
        return error.empty();
    } else if (c == "snapshot") {
        if (snapshotDir_.empty()) {
            error = "no --snapshot-dir was given";
            return false;
        }
        // The result is ignored because the folder usually exists from an earlier snapshot. If it
        // could not be made, writing the picture fails and that is reported. Only the last folder
        // of the path is made.
        mkdir(snapshotDir_.c_str(), 0755);
        const std::string path = snapshotDir_ + "/" + s.args[0] + ".png";
        ImagePtr img = driver_.snapshot();
        if (!img || !Driver::writePng(*img, path)) {
            error = "cannot write " + path;
            return false;
        }
    } else if (c == "quit") {
        // The step itself succeeds; run() sees the flag, skips the remaining steps and returns 0.
        quit = true;
    }
    return true;
}

} // namespace platform
