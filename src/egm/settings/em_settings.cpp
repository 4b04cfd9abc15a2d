#include "egm/settings/em_settings.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/common/errcode.h"
#include "common/common/mw_string.h"
#include "common/interface/os_fs.h"
#include "egm/em_common/em_errcode.h"

namespace {

constexpr uint32_t READ_CHUNK = 511;
constexpr uint32_t LINE_BUFFER = 1024;

struct Item {
    char key[EM_SETTINGS_BUFFER];
    char value[EM_SETTINGS_BUFFER];
};

struct Store {
    std::mutex lock;
    bool loaded = false;
    std::string folder;
    std::vector<Item> items;  // file order, new keys at the end
    // The last save failed: the file may lack what the items hold.
    bool unsaved = false;
};

Store g_em_settings_store;

// Copies at most 255 bytes of text into a 256-byte field, optionally trimmed.
void put_text(char *field, const char *text, size_t length, bool trim)
{
    const size_t n = length < EM_SETTINGS_TEXT_MAX ? length : EM_SETTINGS_TEXT_MAX;
    std::memcpy(field, text, n);
    field[n] = '\0';
    if (trim) {
        mw_trim_prefix_lws(field);
        mw_trim_postfix_lws(field);
    }
}

Item *em_settings_find(const char *key)
{
    // The first item with the key wins when the file held it twice.
    for (Item &item : g_em_settings_store.items)
        if (std::strcmp(item.key, key) == 0)
            return &item;
    return nullptr;
}

std::string em_settings_file_path(const char *suffix = "")
{
    return g_em_settings_store.folder + "/" + EM_SETTINGS_FILE + suffix;
}

// One line of the file, without its line feed.
void take_line(const char *line, size_t length)
{
    const char *eq = static_cast<const char *>(std::memchr(line, '=', length));
    if (eq == nullptr)
        return;  // not an item
    Item item{};
    put_text(item.key, line, static_cast<size_t>(eq - line), true);
    put_text(item.value, eq + 1, length - static_cast<size_t>(eq - line) - 1, true);
    g_em_settings_store.items.push_back(item);
}

void load()
{
    int32_t handle = -1;
    if (mw_open_ex(em_settings_file_path().c_str(), MW_FILE_CREATE, &handle) != SUCCESS)
        return;
    char buffer[LINE_BUFFER];
    uint32_t held = 0;
    bool dropping = false;  // inside a line longer than the buffer
    for (;;) {
        uint32_t got = 0;
        const uint32_t room = LINE_BUFFER - held < READ_CHUNK ? LINE_BUFFER - held : READ_CHUNK;
        if (mw_read(handle, buffer + held, room, &got) != SUCCESS || got == 0)
            break;
        held += got;
        uint32_t start = 0;
        for (uint32_t i = 0; i < held; ++i) {
            if (buffer[i] != '\n')
                continue;
            if (!dropping)
                take_line(buffer + start, i - start);
            dropping = false;
            start = i + 1;
        }
        std::memmove(buffer, buffer + start, held - start);
        held -= start;
        if (held == LINE_BUFFER) {
            // A line longer than the buffer: dropped up to its line feed,
            // never split into a second item.
            dropping = true;
            held = 0;
        }
    }
    // A last line without a line feed is ignored.
    mw_close_ex(handle);
}

// Writes every item to "egm.cfg.tmp" and renames it over "egm.cfg", so that
// a crash or a full disk leaves the previous file whole. Store lock held.
int32_t write_file()
{
    if (!g_em_settings_store.loaded)
        return SUCCESS;
    if (g_em_settings_store.items.empty())
        return EGM_ERR_SETTINGS_EMPTY;
    if (g_em_settings_store.folder.empty())
        return EGM_ERR_NO_FOLDER;
    std::string content;
    content.reserve(g_em_settings_store.items.size() * 32);
    for (const Item &item : g_em_settings_store.items) {
        content += item.key;
        content += '=';
        content += item.value;
        content += '\n';
    }
    const std::string tmp = em_settings_file_path(".tmp");
    mw_delete_file(tmp.c_str());
    int32_t handle = -1;
    int32_t rc = mw_open_ex(tmp.c_str(), MW_FILE_CREATE, &handle);
    if (rc != SUCCESS)
        return rc;
    uint32_t written = 0;
    rc = mw_write(handle, content.data(), static_cast<uint32_t>(content.size()), &written);
    if (rc == SUCCESS && written != content.size())
        rc = EGM_ERR_WRITE_FILE;
    mw_close_ex(handle);
    if (rc == SUCCESS)
        rc = mw_move_file(tmp.c_str(), em_settings_file_path().c_str());
    if (rc != SUCCESS)
        mw_delete_file(tmp.c_str());
    return rc;
}

int32_t save()
{
    const int32_t rc = write_file();
    g_em_settings_store.unsaved = rc != SUCCESS;
    return rc;
}

}  // namespace

int32_t em_settings_initialize(const char *system_folder)
{
    std::lock_guard guard(g_em_settings_store.lock);
    if (g_em_settings_store.loaded)
        return SUCCESS;
    g_em_settings_store.items.clear();
    g_em_settings_store.unsaved = false;
    g_em_settings_store.folder = system_folder != nullptr ? system_folder : "";
    g_em_settings_store.loaded = true;
    if (!g_em_settings_store.folder.empty())
        load();
    return SUCCESS;
}

int32_t em_settings_uninitialize()
{
    std::lock_guard guard(g_em_settings_store.lock);
    if (!g_em_settings_store.loaded)
        return SUCCESS;
    const int32_t rc = g_em_settings_store.items.empty() ? SUCCESS : save();
    g_em_settings_store.items.clear();
    g_em_settings_store.loaded = false;
    g_em_settings_store.folder.clear();
    return rc;
}

int32_t em_settings_get_str_item(const char *key, char *buffer)
{
    if (key == nullptr)
        return EGM_ERR_SETTINGS_NULL_KEY;
    if (buffer == nullptr)
        return EGM_ERR_SETTINGS_NULL_VALUE;
    std::lock_guard guard(g_em_settings_store.lock);
    if (const Item *item = em_settings_find(key)) {
        std::memcpy(buffer, item->value, std::strlen(item->value) + 1);
        return SUCCESS;
    }
    Item item{};
    put_text(item.key, key, std::strlen(key), true);
    put_text(item.value, buffer, strnlen(buffer, EM_SETTINGS_TEXT_MAX), true);
    g_em_settings_store.items.push_back(item);
    return save();
}

int32_t em_settings_set_str_item(const char *key, const char *value)
{
    if (key == nullptr)
        return EGM_ERR_SETTINGS_NULL_KEY;
    if (value == nullptr)
        return EGM_ERR_SETTINGS_NULL_VALUE;
    std::lock_guard guard(g_em_settings_store.lock);
    if (Item *item = em_settings_find(key)) {
        char next[EM_SETTINGS_BUFFER];
        put_text(next, value, std::strlen(value), false);
        // The same value again (callers hand on every switch after any
        // change of theirs): the file already says so, nothing is written.
        if (!g_em_settings_store.unsaved && std::strcmp(item->value, next) == 0)
            return SUCCESS;
        std::memcpy(item->value, next, sizeof next);
    } else {
        Item fresh{};
        put_text(fresh.key, key, std::strlen(key), true);
        put_text(fresh.value, value, std::strlen(value), true);
        g_em_settings_store.items.push_back(fresh);
    }
    return save();
}

int32_t em_settings_get_int_item(const char *key, int32_t *value)
{
    if (value == nullptr)
        return EGM_ERR_SETTINGS_NULL_VALUE;
    char text[EM_SETTINGS_BUFFER];
    mw_snprintf(text, sizeof text, "%d", *value);
    const int32_t rc = em_settings_get_str_item(key, text);
    *value = mw_atoi(text);
    return rc;
}

int32_t em_settings_set_int_item(const char *key, int32_t value)
{
    char text[EM_SETTINGS_BUFFER];
    mw_snprintf(text, sizeof text, "%d", value);
    return em_settings_set_str_item(key, text);
}

int32_t em_settings_get_bool_item(const char *key, int32_t *flag)
{
    if (flag == nullptr)
        return EGM_ERR_SETTINGS_NULL_VALUE;
    int32_t value = *flag != 0 ? 1 : 0;
    const int32_t rc = em_settings_get_int_item(key, &value);
    *flag = value != 0 ? 1 : 0;
    return rc;
}

int32_t em_settings_set_bool_item(const char *key, int32_t flag)
{
    return em_settings_set_str_item(key, flag != 0 ? "1" : "0");
}
