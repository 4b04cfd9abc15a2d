/*
 * Keeps named strings in one JSON object on disk. Nothing is cached: get and set each lock the
 * mutex and read the whole file afresh, and set then replaces the file. The two helpers take no
 * lock themselves, so their caller must hold it.
 */
#include "app/account/WeiboCredentialStore.h"

#include <fcntl.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/foundation/environment.h"

namespace {

// The microblog clients read and write from their background threads too.
std::mutex g_weiboCredentialsMutex;

// A missing, unparsable or non-object file reads as an empty object, so callers can index the
// result without checks.
Json::Value readWeiboCredentials() {
    std::ifstream in(WeiboCredentialStore::path());
    Json::Value root;
    std::string errors;
    if (!in || !Json::parseFromStream(Json::CharReaderBuilder(), in, &root, &errors) || !root.isObject())
        return Json::Value(Json::objectValue);
    return root;
}

bool writeWeiboCredentials(const Json::Value &root) {
    const std::string target = WeiboCredentialStore::path();
    const std::string temp = target + ".tmp";
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    const std::string text = Json::writeString(builder, root) + "\n";
    ::unlink(temp.c_str());
    // O_EXCL after the unlink guarantees a newly created file, so mode 0600 applies instead of a
    // leftover file's mode.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        // write may accept only part of the text, so the loop resumes at the first unwritten byte.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // Flushed before the rename, so the final name does not point at contents still unwritten; on
    // failure the old file stays as it was.
    const bool written = done == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace

std::string WeiboCredentialStore::path() { return platform::AppFolders::library() + "/weibo_credentials.json"; }

std::string WeiboCredentialStore::get(const std::string &key) {
    std::lock_guard<std::mutex> lock(g_weiboCredentialsMutex);
    const Json::Value root = readWeiboCredentials();
    const Json::Value &v = root[key];
    // A missing key, a non-string value and an empty string all come back as empty text.
    return v.isString() ? v.asString() : std::string();
}

bool WeiboCredentialStore::set(const std::string &key, const std::string &value) {
    std::lock_guard<std::mutex> lock(g_weiboCredentialsMutex);
    ::mkdir(platform::AppFolders::library().c_str(), 0700);
    // Read and rewritten under one lock, so two threads setting different keys do not lose each
    // other's change.
    Json::Value root = readWeiboCredentials();
    if (value.empty()) root.removeMember(key);
    else root[key] = value;
    return writeWeiboCredentials(root);
}
