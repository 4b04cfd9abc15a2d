// The microblog credentials (access tokens and secrets, under the keys the
// microblog clients name: "sina_login_key", "tencent_login_key",
// "tencent_login_secret"): one JSON object in the library folder's file
// "weibo_credentials.json", readable by its owner only (mode 0600) and
// replaced whole (a 0600 temporary file renamed over it), so that a crash
// never leaves half a file. Values never go to a log. Any thread.
#pragma once

#include <string>

class WeiboCredentialStore {
public:
    // The value stored under key ("" when none or the file is unreadable).
    static std::string get(const std::string &key);
    // Stores value under key (an empty value removes the key); false when
    // the file could not be written (the old file stays).
    static bool set(const std::string &key, const std::string &value);
    static std::string path();
};
