// Headless scripts: driver commands, one per line, run against the
// application without a window. Blank lines and lines starting with '#' are
// skipped. A target is a point "X,Y" (window points), "tag:T1/T2/…" (a tag
// path), "class:UIName" or "class:UIName#N" (the N-th view of that exact
// class, from 1), "text:TEXT" (the first visible view showing TEXT: a
// label's text, a button's title, a field's text) or "match:PATTERN" (the
// first visible view whose whole shown text matches the ECMAScript regular
// expression PATTERN, e.g. a time label past some second whichever seconds
// a slow run skips).
//
//   tap T | double-tap T | long-press T SECONDS | drag T T [SECONDS]
//   swipe T left|right|up|down | wheel T DX DY
//   type TEXT | compose TEXT | key return|backspace|tab
//   wait SECONDS             the virtual clock moves on
//   sleep SECONDS            real time passes, the virtual clock following
//   wait-for T SECONDS       until T shows, at most SECONDS of real time
//   wait-gone T SECONDS      until T no longer shows, at most SECONDS of real time
//   wait-tappable T SECONDS  until a tap at T's centre would reach T, at most
//                            SECONDS of real time; the virtual clock stands
//                            still meanwhile (no timer fires)
//   wait-link T SECONDS      until a tap at T would reach a web page that
//                            has loaded and follow one of its links (a web
//                            view draws its page itself, so its words are
//                            no targets), at most SECONDS of real time
//   resign-active | enter-background | enter-foreground | become-active
//   memory-warning | network 0|1|2 (none, Wi-Fi, cellular)
//   open-url URL | push FILE.json | snapshot NAME | quit
//
// The whole script is read before anything runs: a line that does not
// parse fails it, naming the line. The end of the script quits.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/driver.h"

namespace platform {

class MediaDriver;

struct ScriptStep {
    int line = 0;
    std::string command;
    std::vector<std::string> args; // the arguments after the command, as the command reads them
};

// Reads the script at path (named in errors as path:LINE: ...).
bool loadScript(const std::string &path, std::vector<ScriptStep> &out, std::string &error);
bool parseScript(const std::string &text, const std::string &name, std::vector<ScriptStep> &out,
                 std::string &error);

struct ScriptHooks {
    // A URL handed over, a push payload file delivered: "" on success, else why not.
    std::function<std::string(const std::string &url)> openURL;
    std::function<std::string(const std::string &file)> push;
    // The clock kept in step with real time for s seconds, or until done().
    std::function<bool(double s, const std::function<bool()> &done)> runRealTime;
    // True once the process was asked to end (SIGTERM, SIGINT): the script
    // stops there as at a quit.
    std::function<bool()> stopRequested;
};

class ScriptRunner {
public:
    ScriptRunner(Driver &driver, MediaDriver &media, ScriptHooks hooks, std::string name, std::string snapshotDir);
    // Runs the steps in order; the exit status (0 after quit, the last line
    // or a request to end). On a failure error names the line.
    int run(const std::vector<ScriptStep> &steps, std::string &error);

private:
    bool step(const ScriptStep &s, std::string &error, bool &quit);
    ViewPtr findView(const std::string &target) const;
    // The texts the screen shows, for the message of a failed wait.
    std::string textsOnScreen() const;
    bool resolve(const std::string &target, Point &out, std::string &error) const;

    Driver &driver_;
    MediaDriver &media_;
    ScriptHooks hooks_;
    std::string name_;
    std::string snapshotDir_;
};

// The text a view shows: a label's text, a button's current title, a text
// field's or text view's text; empty otherwise.
std::string shownText(const View &v);

} // namespace platform
