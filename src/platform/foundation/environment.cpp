/*
 * Supplies the program's surroundings: its folders, bundle resources and localized texts, device
 * facts, disk sizes and saved settings. Unless paths are set explicitly, the settings file lies
 * below AppFolders::root(), and the bundle may as well. The main bundle, the device and the
 * standard defaults are created on first use and never destroyed. Each object guards its fields
 * with a mutex that is not recursive, so methods call others that lock only while not holding it.
 * Changed settings stay in memory until UserDefaults::synchronize() writes them.
 */
#include "platform/foundation/environment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/plist.h"

namespace platform {

namespace {
std::mutex g_rootMutex;
std::string g_root;

std::string defaultRoot() {
    // A variable set to an empty text counts as unset. With only HOME=/home/a the root is
    // /home/a/.lumo.
    if (const char *e = std::getenv("LUMO_HOME"); e && *e) return e;
    const char *home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.lumo";
}

// Creates every missing level from the top down: /a/b makes /a and then /a/b. The empty prefix
// before a leading slash is skipped.
bool makeDirs(const std::string &path) {
    std::string cur;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        cur = path.substr(0, next);
        if (!cur.empty() && mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
        pos = next + 1;
    }
    // mkdir also reports EEXIST for a plain file, so this last check makes sure the path is a
    // directory.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
} // namespace

void AppFolders::setRoot(const std::string &root) {
    std::lock_guard<std::mutex> lock(g_rootMutex);
    // Trailing slashes are dropped because the folder methods append their own; a lone / is kept.
    g_root = root;
    while (g_root.size() > 1 && g_root.back() == '/') g_root.pop_back();
}

std::string AppFolders::root() {
    std::lock_guard<std::mutex> lock(g_rootMutex);
    // Resolved once and kept, so later changes to the environment count only after setRoot() is
    // given an empty path.
    if (g_root.empty()) g_root = defaultRoot();
    return g_root;
}

std::string AppFolders::documents() { return root() + "/Documents"; }
std::string AppFolders::library() { return root() + "/Library"; }
std::string AppFolders::caches() { return library() + "/Caches"; }
std::string AppFolders::temporary() { return root() + "/tmp"; }

bool AppFolders::create() {
    // The root holds the member's remembered login and the PC-share
    // passwords: private to the user.
    const std::string top = root();
    // The chmod is needed besides makeDirs(), which asks for mode 0755 and leaves the mode of an
    // existing folder alone.
    if (!makeDirs(top) || chmod(top.c_str(), 0700) != 0) return false;
    return makeDirs(documents()) && makeDirs(caches()) && makeDirs(temporary());
}

Bundle &Bundle::main() {
    static Bundle *b = new Bundle;
    return *b;
}

std::shared_ptr<Bundle> Bundle::named(const std::string &name) {
    // The name must be a single folder directly inside the main bundle. Any slash or double dot
    // gives null, even in a name such as a..b.
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos) return nullptr;
    const std::string path = main().resourcePath() + "/" + name;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    return std::make_shared<Bundle>(path);
}

void Bundle::setBundlePath(const std::string &path) {
    std::lock_guard<std::mutex> lock(mutex_);
    path_ = path;
    while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
    // Makes the next question read the new path's Info.plist. That load starts afresh, so values
    // stored by setInfoValue() are dropped too.
    infoLoaded_ = false;
}

std::string Bundle::defaultPath() {
    if (const char *e = std::getenv("LUMO_BUNDLE"); e && *e) return e;
#ifdef LUMO_DEFAULT_BUNDLE_DIR
    return LUMO_DEFAULT_BUNDLE_DIR;
#else
    return AppFolders::root() + "/Lumo.app";
#endif
}

std::string Bundle::bundlePath() const {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!path_.empty()) return path_;
    }
    // Reached with mutex_ released, because the default may need AppFolders::root(), which takes a
    // lock of its own.
    return defaultPath();
}

std::string Bundle::resourcePath() const { return bundlePath(); }

// Gives a path only for an existing regular file, otherwise an empty string: name a with type png
// looks for a.png directly in the bundle folder.
std::string Bundle::pathForResource(const std::string &name, const std::string &type) const {
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos ||
        type.find('/') != std::string::npos)
        return "";
    std::string path = resourcePath() + "/" + name;
    if (!type.empty()) path += "." + type;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
    return path;
}

// The bundle's "Info.plist" over the defaults, read at the first question
// after the path was set.
void Bundle::loadInfoLocked(const std::string &path) const {
    if (infoLoaded_) return;
    // Set before the read, so the file is tried once per path whatever comes of it.
    infoLoaded_ = true;
    info_ = {{"CFBundleVersion", Value("1.0")}, {"CFBundleShortVersionString", Value("1.0")}};
    // Entries from the file replace the two defaults above key by key, so a file without a version
    // still leaves one to be found.
    for (auto &[k, v] : readPropertyListDictionary(path + "/Info.plist")) info_[k] = v;
}

void Bundle::setInfoValue(const std::string &key, const Value &v) {
    // Fetched before locking, since bundlePath() takes the same mutex_ and would deadlock.
    const std::string path = bundlePath();
    std::lock_guard<std::mutex> lock(mutex_);
    loadInfoLocked(path);
    // Nil removes the key entirely, also when it came from the file or the built-in defaults.
    if (v.isNil()) info_.erase(key);
    else info_[key] = v;
}

Value Bundle::infoValue(const std::string &key) const {
    const std::string path = bundlePath();
    std::lock_guard<std::mutex> lock(mutex_);
    loadInfoLocked(path);
    auto it = info_.find(key);
    return it == info_.end() ? Value() : it->second;
}

namespace {

// A quoted text of a string table at i (past the opening quote on return of
// true, i is past the closing one).
bool readQuoted(const std::string &t, size_t &i, std::string &out) {
    if (i >= t.size() || t[i] != '"') return false;
    out.clear();
    for (++i; i < t.size(); ++i) {
        char c = t[i];
        if (c == '"') {
            ++i;
            return true;
        }
        if (c == '\\') {
            if (++i >= t.size()) return false;
            c = t[i];
            if (c == 'n') c = '\n';
            else if (c == 't') c = '\t';
        }
        out += c;
    }
    return false;
}

// Skips white space and comments.
void skipBlank(const std::string &t, size_t &i) {
    while (i < t.size()) {
        if (std::isspace(static_cast<unsigned char>(t[i]))) {
            ++i;
        } else if (t.compare(i, 2, "//") == 0) {
            i = t.find('\n', i);
            if (i == std::string::npos) i = t.size();
        } else if (t.compare(i, 2, "/*") == 0) {
            i = t.find("*/", i + 2);
            // A comment that is never closed runs to the end of the text.
            i = i == std::string::npos ? t.size() : i + 2;
        } else {
            break;
        }
    }
}

// Finds key in a string table's text; false when absent or past a malformed entry.
bool lookUpStringsTable(const std::string &t, const std::string &key, std::string &out) {
    // Reads entries of the form "key" = "value"; from the top and stops at the first match, so the
    // first of two equal keys wins.
    size_t i = 0;
    std::string k, v;
    for (;;) {
        skipBlank(t, i);
        if (i >= t.size() || !readQuoted(t, i, k)) return false;
        skipBlank(t, i);
        if (i >= t.size() || t[i] != '=') return false;
        ++i;
        skipBlank(t, i);
        if (!readQuoted(t, i, v)) return false;
        skipBlank(t, i);
        if (i >= t.size() || t[i] != ';') return false;
        ++i;
        // Compared only after the semicolon was seen, so an entry cut short does not count as a
        // match.
        if (k == key) {
            out = v;
            return true;
        }
    }
}

} // namespace

// The table is read from disk on each call, so an edited file shows at once. When the file or the
// key is missing, the caller gets value, or the key itself if value is empty. An entry whose text
// is empty is still a match and is returned as it is.
std::string Bundle::localizedStringForKey(const std::string &key, const std::string &value,
                                          const std::string &table) const {
    const std::string path = pathForResource(table.empty() ? "Localizable" : table, "strings");
    std::string found;
    if (!path.empty()) {
        std::ifstream in(path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (lookUpStringsTable(text, key, found)) return found;
    }
    return value.empty() ? key : value;
}

Device::Device() : model_("Linux"), systemVersion_("7.1") {
    struct utsname u {};
    machine_ = ::uname(&u) == 0 ? u.machine : "unknown";
    char host[256] = {};
    // One byte less than the buffer is offered, so the zeroed last byte ends the name even when it
    // is cut. On failure name_ keeps its initial value.
    if (::gethostname(host, sizeof host - 1) == 0) name_ = host;
}

Device &Device::current() {
    static Device *d = new Device;
    return *d;
}

std::string Device::model() const { std::lock_guard<std::mutex> l(mutex_); return model_; }
std::string Device::name() const { std::lock_guard<std::mutex> l(mutex_); return name_; }
void Device::setName(const std::string &n) { std::lock_guard<std::mutex> l(mutex_); name_ = n; }
std::string Device::systemVersion() const { std::lock_guard<std::mutex> l(mutex_); return systemVersion_; }
// Without a screen the stored facts are not shown; the caller gets the fixed set {0, 0, 1.0}
// instead.
ScreenFacts Device::screen() const { std::lock_guard<std::mutex> l(mutex_); return hasScreen_ ? screen_ : ScreenFacts{0, 0, 1.0}; }
bool Device::hasScreen() const { std::lock_guard<std::mutex> l(mutex_); return hasScreen_; }
UserInterfaceIdiom Device::userInterfaceIdiom() const { std::lock_guard<std::mutex> l(mutex_); return idiom_; }
void Device::setUserInterfaceIdiom(UserInterfaceIdiom idiom) { std::lock_guard<std::mutex> l(mutex_); idiom_ = idiom; }
void Device::setModel(const std::string &m) { std::lock_guard<std::mutex> l(mutex_); model_ = m; }
std::string Device::machine() const { std::lock_guard<std::mutex> l(mutex_); return machine_; }
void Device::setMachine(const std::string &m) { std::lock_guard<std::mutex> l(mutex_); machine_ = m; }
void Device::setSystemVersion(const std::string &v) { std::lock_guard<std::mutex> l(mutex_); systemVersion_ = v; }
void Device::setScreen(const ScreenFacts &s, bool present) {
    // Both fields change under one lock, so screen() cannot combine the facts of one call with the
    // presence flag of another.
    std::lock_guard<std::mutex> l(mutex_);
    screen_ = s;
    hasScreen_ = present;
}

bool fileSystemSizes(const std::string &path, FileSystemSizes &out) {
    struct statvfs st;
    if (statvfs(path.c_str(), &st) != 0) return false;
    // Block counts are in units of f_frsize. The cast keeps the product in 64 bits even where the
    // fields are narrower: 2,000,000 blocks of 4096 bytes are 8,192,000,000 bytes.
    out.total = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
    // f_bavail counts what an unprivileged process may use, leaving out blocks reserved for the
    // superuser.
    out.free = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    return true;
}

// ---- user defaults file -------------------------------------------------
// "LUDF", a version byte 1, then the dictionary as a tagged value: every
// number little-endian, texts and byte buffers with a u32 length, containers
// with a u32 count. Object values are not stored.

namespace {
// These values, 0 for kNil up to 7 for kDict, are the tag bytes in saved files. Reordering them or
// inserting one in the middle would change the meaning of files already written.
enum : uint8_t { kNil, kBool, kInt, kDouble, kString, kBytes, kArray, kDict };

void putU32(Bytes &out, uint32_t v) {
    // The lowest byte goes first whatever the machine's own order: 0x01020304 is stored as 04 03
    // 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void putU64(Bytes &out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void putText(Bytes &out, const std::string &s) {
    putU32(out, static_cast<uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

// Writes a tag and then its payload, calling itself for the elements of containers;
// Reader::value() has to mirror each case. The array [true, 5] becomes tag 6, the count 2 in four
// bytes, then 1 1, then tag 2 and 5 in eight bytes, 16 bytes in all.
void putValue(Bytes &out, const Value &v) {
    switch (v.type()) {
    case Value::Type::Bool: out.push_back(kBool); out.push_back(v.boolValue() ? 1 : 0); break;
    case Value::Type::Int: out.push_back(kInt); putU64(out, static_cast<uint64_t>(v.intValue())); break;
    case Value::Type::Double: {
        out.push_back(kDouble);
        double d = v.doubleValue();
        uint64_t bits;
        // Copies the bit pattern, so a double comes back exactly as it was, with no rounding
        // through text.
        std::memcpy(&bits, &d, sizeof bits);
        putU64(out, bits);
        break;
    }
    case Value::Type::String: out.push_back(kString); putText(out, v.stringValue()); break;
    case Value::Type::Bytes:
        out.push_back(kBytes);
        putU32(out, static_cast<uint32_t>(v.bytesValue().size()));
        out.insert(out.end(), v.bytesValue().begin(), v.bytesValue().end());
        break;
    case Value::Type::Array:
        out.push_back(kArray);
        putU32(out, static_cast<uint32_t>(v.arrayValue().size()));
        for (const Value &e : v.arrayValue()) putValue(out, e);
        break;
    case Value::Type::Dictionary:
        out.push_back(kDict);
        putU32(out, static_cast<uint32_t>(v.dictionaryValue().size()));
        for (const auto &[k, e] : v.dictionaryValue()) {
            putText(out, k);
            putValue(out, e);
        }
        break;
    // An object inside a container ends up here as nil, which keeps the container's count and the
    // positions of its neighbours right.
    default: out.push_back(kNil); break;
    }
}

// Reads back what putValue() wrote. Each read asks need() first, so pos never passes the end of b.
// After a false result pos may stand in the middle of a value, so the whole read must be given up.
// The bytes are held by reference and must outlive the reader.
struct Reader {
    const Bytes &b;
    size_t pos = 0;
    // Subtracts instead of testing pos + n, which could wrap for a large n; pos is never above the
    // size, so the difference cannot wrap either.
    bool need(size_t n) const { return b.size() - pos >= n; }
    bool u8(uint8_t &v) {
        if (!need(1)) return false;
        v = b[pos++];
        return true;
    }
    bool u32(uint32_t &v) {
        if (!need(4)) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b[pos++]) << (8 * i);
        return true;
    }
    bool u64(uint64_t &v) {
        if (!need(8)) return false;
        v = 0;
        for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(b[pos++]) << (8 * i);
        return true;
    }
    bool text(std::string &s) {
        uint32_t n;
        if (!u32(n) || !need(n)) return false;
        s.assign(reinterpret_cast<const char *>(b.data() + pos), n);
        pos += n;
        return true;
    }
    bool value(Value &v, int depth) {
        uint8_t tag;
        // Limits the recursion that nested containers cause. The outermost value has depth 0, and
        // a value at depth 65 is refused.
        if (depth > 64 || !u8(tag)) return false;
        switch (tag) {
        case kNil: v = Value(); return true;
        case kBool: { uint8_t x; if (!u8(x)) return false; v = Value(x != 0); return true; }
        // The cast undoes the one in putValue(): -1 is stored as eight FF bytes and comes back as
        // -1.
        case kInt: { uint64_t x; if (!u64(x)) return false; v = Value(static_cast<long long>(x)); return true; }
        case kDouble: {
            uint64_t x;
            if (!u64(x)) return false;
            double d;
            std::memcpy(&d, &x, sizeof d);
            v = Value(d);
            return true;
        }
        case kString: { std::string s; if (!text(s)) return false; v = Value(std::move(s)); return true; }
        case kBytes: {
            uint32_t n;
            if (!u32(n) || !need(n)) return false;
            v = Value::bytes(b.data() + pos, n);
            pos += n;
            return true;
        }
        case kArray: {
            uint32_t n;
            if (!u32(n)) return false;
            Array a;
            // The count comes from the file, so no memory is reserved for it. Every element takes
            // at least one byte, and a count that is too large fails when the data runs out.
            for (uint32_t i = 0; i < n; ++i) {
                Value e;
                if (!value(e, depth + 1)) return false;
                a.push_back(std::move(e));
            }
            v = Value(std::move(a));
            return true;
        }
        case kDict: {
            uint32_t n;
            if (!u32(n)) return false;
            Dictionary d;
            for (uint32_t i = 0; i < n; ++i) {
                std::string k;
                Value e;
                if (!text(k) || !value(e, depth + 1)) return false;
                // If a key occurs twice, the later entry wins.
                d[k] = std::move(e);
            }
            v = Value(std::move(d));
            return true;
        }
        default: return false;
        }
    }
};
} // namespace

Bytes UserDefaults::encode(const Dictionary &d) {
    Bytes out = {'L', 'U', 'D', 'F', 1};
    putValue(out, Value(d));
    return out;
}

// All or nothing: out is assigned only when the header matches, the value is a dictionary and no
// bytes are left over.
bool UserDefaults::decode(const Bytes &b, Dictionary &out) {
    if (b.size() < 5 || std::memcmp(b.data(), "LUDF", 4) != 0 || b[4] != 1) return false;
    Reader r{b, 5};
    Value v;
    if (!r.value(v, 0) || !v.isDictionary() || r.pos != b.size()) return false;
    out = v.dictionaryValue();
    return true;
}

UserDefaults &UserDefaults::standard() {
    static UserDefaults *d = new UserDefaults;
    return *d;
}

void UserDefaults::setPath(const std::string &path) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        path_ = path;
    }
    // Called after the lock is released, because reload() locks too. It replaces the values in
    // memory, so changes not yet synchronized to the old path are lost.
    reload();
}

std::string UserDefaults::path() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return path_.empty() ? AppFolders::library() + "/Preferences/defaults.dat" : path_;
}

// Loads the file at first use. The flag is copied out so that the lock is free again for reload(),
// and the cast lets const readers trigger that load.
void UserDefaults::ensureLoaded() const {
    bool need;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        need = !loaded_;
    }
    if (need) const_cast<UserDefaults *>(this)->reload();
}

bool UserDefaults::reload() {
    const std::string p = path();
    std::ifstream in(p, std::ios::binary);
    Dictionary d;
    bool ok = true;
    // A file that cannot be opened, as on a first start, counts as success with no values. One
    // that opens but does not decode returns false, also with no values.
    if (in) {
        Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ok = decode(b, d);
        if (!ok) d.clear();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    values_ = std::move(d);
    // Set after a failed decode as well, so ensureLoaded() does not read the file again at every
    // access.
    loaded_ = true;
    return ok;
}

// Stored values hide registered ones. Nil comes back only when neither map has the key.
Value UserDefaults::objectForKey(const std::string &key) const {
    ensureLoaded();
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find(key);
    if (it != values_.end()) return it->second;
    it = registered_.find(key);
    return it == registered_.end() ? Value() : it->second;
}

void UserDefaults::setObject(const std::string &key, const Value &v) {
    ensureLoaded();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Neither nil nor an object can be saved, so both remove the stored value, after which a
        // registered default shows again.
        if (v.isNil() || v.isObject()) values_.erase(key);
        else values_[key] = v;
    }
    // Outside the lock: observers read the defaults.
    NotificationCenter::defaultCenter().post(kUserDefaultsDidChangeNotification);
}

// Merges into what was registered earlier, with the new value winning for a repeated key. These
// values are kept apart from values_, so synchronize() does not write them.
void UserDefaults::registerDefaults(const Dictionary &defaults) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &[k, v] : defaults)
        if (!v.isNil()) registered_[k] = v;
}

void UserDefaults::removeObject(const std::string &key) { setObject(key, Value()); }

// Writes a temporary file next to the target, flushes it and renames it over the target. The
// rename replaces the file in one step, so a reader finds the old content or the new, never a
// part. Each failure after the file is opened removes the temporary file and leaves the old one in
// place.
bool UserDefaults::synchronize() {
    ensureLoaded();
    const std::string p = path();
    Bytes data;
    {
        // Only the encoding needs the lock; the slow disk work below runs without it.
        std::lock_guard<std::mutex> lock(mutex_);
        data = encode(values_);
    }
    size_t slash = p.rfind('/');
    // A path without a slash lies in the current directory, and one whose only slash comes first
    // lies in /, so neither needs folders made.
    if (slash != std::string::npos && slash > 0 && !makeDirs(p.substr(0, slash))) return false;
    const std::string tmp = p + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t off = 0;
    while (off < data.size()) {
        // write() may take fewer bytes than offered, so off records the progress and the loop
        // sends the rest. A call interrupted by a signal is simply repeated.
        ssize_t n = write(fd, data.data() + off, data.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            unlink(tmp.c_str());
            return false;
        }
        off += static_cast<size_t>(n);
    }
    bool ok = fsync(fd) == 0;
    // close() stands first in the condition so that it runs even when fsync() failed. Its own
    // result counts too, since some file systems report a write error only there.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), p.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

} // namespace platform
