// The application's environment: its folders under one configurable root,
// the bundle (a resource folder and its information values), the device's
// facts, and the user defaults persisted to a file.
#pragma once

#include <cstdint>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace platform {

// Folders of the application's sandbox: <root>/Documents, <root>/Library,
// <root>/Library/Caches and <root>/tmp. The root is $LUMO_HOME when set,
// otherwise $HOME/.lumo; setRoot() changes it (tests use a scratch folder).
// Paths have no trailing slash.
class AppFolders {
public:
    static void setRoot(const std::string &root);
    static std::string root();
    static std::string documents();
    static std::string library();
    static std::string caches();
    static std::string temporary();
    // Creates the root and the four folders when missing; false on failure.
    static bool create();
};

// A bundle: a resource folder. The main bundle is the application's, with
// its information values ("CFBundleVersion", "CFBundleShortVersionString",
// ...); the others are folders inside it ("CVResources.bundle").
class Bundle {
public:
    Bundle() = default;
    explicit Bundle(std::string path) { setBundlePath(path); }
    static Bundle &main();
    // The bundle folder "name" inside the main bundle ("LumoPlayer.bundle");
    // nullptr when the name is empty, holds "/" or "..", or names no folder.
    static std::shared_ptr<Bundle> named(const std::string &name);
    // An empty path gives the default: $LUMO_BUNDLE when set, otherwise the
    // bundle this build assembles (the build tree's Lumo.app).
    void setBundlePath(const std::string &path);
    std::string bundlePath() const;
    static std::string defaultPath();
    std::string resourcePath() const; // the bundle folder itself, as on the tablet
    // The path of the resource file "name.type" in the resource folder, or
    // the empty text when there is no such file (a name holding "/" or
    // "..", or an empty name, finds nothing).
    std::string pathForResource(const std::string &name, const std::string &type) const;
    // Information values: the bundle's "Info.plist" (read at the first
    // question after the path changed) over the defaults "1.0" for the two
    // versions; setInfoValue replaces one until the path changes.
    void setInfoValue(const std::string &key, const Value &v);
    Value infoValue(const std::string &key) const;
    // The text for key in the string table "table.strings" of the resource
    // folder ("Localizable" when table is empty): lines of the form
    // "key" = "value"; with \" \\ \n \t escapes and C comments, read up to
    // the first malformed entry. Without an entry: value, or key itself when
    // value is empty.
    std::string localizedStringForKey(const std::string &key, const std::string &value,
                                      const std::string &table = "") const;

    // Loads the layout file "name.layout.json" of this bundle with owner as
    // the file's owner, and gives its top-level objects in the file's order.
    // On any fault (no such file, a name holding "/" or "..", bad JSON, an
    // unknown class, property, outlet or action, an outlet of the wrong
    // type) nothing is connected to the owner, the result is empty and error
    // names the file, the object and the key. options: "UINibExternalObjects",
    // a dictionary of ids to objects the file may refer to. Implemented by
    // the UI library (lumo_platform_ui), which knows the classes.
    std::vector<std::shared_ptr<Object>> loadNibNamed(const std::string &name, const std::shared_ptr<Object> &owner,
                                                      const Dictionary &options = {},
                                                      std::string *error = nullptr) const;

private:
    mutable std::mutex mutex_;
    std::string path_;
    mutable bool infoLoaded_ = false;
    mutable Dictionary info_;
    void loadInfoLocked(const std::string &path) const;
};

struct ScreenFacts {
    double width = 1024;  // bounds in points
    double height = 768;
    double scale = 1.0;
};

// The kind of device the interface is laid out for.
enum class UserInterfaceIdiom { Phone, Pad };

// Device facts from configuration, with defaults: model "Linux", system
// version "7.1" (the version the screens were written for), a 1024 x 768
// screen at scale 1, the pad idiom, the machine ("hw.machine") the kernel
// names (uname: "x86_64"), and as the device's name the host's name.
class Device {
public:
    static Device &current();
    std::string model() const;
    // The name the user gave the device: the host name (gethostname), or
    // the one set.
    std::string name() const;
    void setName(const std::string &n);
    std::string systemVersion() const;
    ScreenFacts screen() const;
    bool hasScreen() const;
    UserInterfaceIdiom userInterfaceIdiom() const;
    void setUserInterfaceIdiom(UserInterfaceIdiom idiom);
    void setModel(const std::string &m);
    std::string machine() const;
    void setMachine(const std::string &m);
    void setSystemVersion(const std::string &v);
    void setScreen(const ScreenFacts &s, bool present = true);

private:
    Device();
    mutable std::mutex mutex_;
    std::string model_;
    std::string name_;
    std::string systemVersion_;
    std::string machine_;
    ScreenFacts screen_;
    bool hasScreen_ = true;
    UserInterfaceIdiom idiom_ = UserInterfaceIdiom::Pad;
};

// Sizes of the file system holding path, in bytes (statvfs): total, and free
// for an unprivileged user. False when path cannot be read.
struct FileSystemSizes {
    uint64_t total = 0;
    uint64_t free = 0;
};
bool fileSystemSizes(const std::string &path, FileSystemSizes &out);

// Posted after every write to a user defaults (setObject, removeObject), on
// the writing thread, without an object or user info.
inline constexpr const char *kUserDefaultsDidChangeNotification = "NSUserDefaultsDidChangeNotification";

// User defaults: keys to values, kept in memory and written to a file
// (atomically: a temporary file renamed over the old one) on synchronize().
// The file is <library>/Preferences/defaults.dat unless setPath() names one.
// Registered defaults answer for keys that hold no value of their own; they
// last for the run and are never written.
class UserDefaults {
public:
    static UserDefaults &standard();
    void setPath(const std::string &path); // reloads from the file
    std::string path() const;

    Value objectForKey(const std::string &key) const;
    void setObject(const std::string &key, const Value &v); // nil removes
    void removeObject(const std::string &key);
    // Adds defaults (a key registered again takes the new value); no change
    // notice is posted.
    void registerDefaults(const Dictionary &defaults);
    bool boolForKey(const std::string &key) const { return objectForKey(key).boolValue(); }
    int64_t integerForKey(const std::string &key) const { return objectForKey(key).intValue(); }
    std::string stringForKey(const std::string &key) const { return objectForKey(key).stringValue(); }

    bool synchronize(); // writes the file; false on failure
    bool reload();      // reads the file; a missing file gives no keys, a damaged one is ignored

    // The encoding of the file, exposed for its tests.
    static Bytes encode(const Dictionary &d);
    static bool decode(const Bytes &b, Dictionary &out);

private:
    mutable std::mutex mutex_;
    std::string path_;
    Dictionary values_;
    Dictionary registered_;
    bool loaded_ = false;
    void ensureLoaded() const;
};

} // namespace platform
