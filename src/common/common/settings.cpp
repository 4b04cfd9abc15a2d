// The settings store. Items are 512-byte records taken from a slab and indexed
// by their (cut and stripped) name; one mutex guards the whole of every get
// and set, so a first read that stores its default cannot race a second
// reader of the same key.
#include "common/common/settings.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_map>

#include "common/common/blank.h"
#include "common/common/errcode.h"
#include "common/common/mw_string.h"
#include "common/interface/os_mem.h"

namespace {

// Items preallocated in the store's slab.
constexpr uint32_t SETTINGS_SLAB_ITEM_NUM = 128;

// The first 255 characters of a text (it may be longer or unterminated
// beyond that).
std::string_view cut_text(const char *text)
{
    return {text, ::strnlen(text, SETTINGS_TEXT_MAX_LEN)};
}

std::string_view strip_text(std::string_view s)
{
    while (!s.empty() && mw_is_blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && mw_is_blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// A name is looked up and stored in the same form, cut and stripped, so that
// one name always maps to one item.
std::string_view item_name(const char *name)
{
    return strip_text(cut_text(name));
}

void store_text(char (&field)[SETTINGS_TEXT_SIZE], std::string_view text)
{
    std::memcpy(field, text.data(), text.size());
    field[text.size()] = '\0';
}

struct SettingsStore {
    std::mutex lock;
    bool initialized = false;
    SLAB *slab = nullptr;
    // Keys view the name field of their own item, which never moves.
    std::unordered_map<std::string_view, SETTINGS_ITEM *> items;
};

SettingsStore &the_store()
{
    static SettingsStore store;
    return store;
}

SETTINGS_ITEM *find_item(SettingsStore &store, std::string_view name)
{
    auto it = store.items.find(name);
    return it == store.items.end() ? nullptr : it->second;
}

// Adds a new item; on failure the store is unchanged.
int32_t add_item(SettingsStore &store, std::string_view name, std::string_view value)
{
    void *block = nullptr;
    int32_t ret = mpool_get_slip(store.slab, &block);
    if (ret != SUCCESS) {
        return ret;
    }
    if (block == nullptr) {
        return MW_ERR_OUT_OF_MEMORY;
    }
    auto *item = static_cast<SETTINGS_ITEM *>(block);
    store_text(item->name, name);
    store_text(item->value, value);
    try {
        store.items.emplace(std::string_view(item->name, name.size()), item);
    } catch (const std::bad_alloc &) {
        mpool_free_slip(store.slab, item);
        return MW_ERR_OUT_OF_MEMORY;
    }
    return SUCCESS;
}

} // namespace

int32_t settings_initialize()
{
    SettingsStore &store = the_store();
    std::lock_guard<std::mutex> guard(store.lock);
    if (store.initialized) {
        return SUCCESS;
    }
    SLAB *slab = nullptr;
    int32_t ret = mpool_create_slab(sizeof(SETTINGS_ITEM), SETTINGS_SLAB_ITEM_NUM, &slab);
    if (ret != SUCCESS) {
        return ret;
    }
    store.slab = slab;
    store.items.clear();
    store.initialized = true;
    return SUCCESS;
}

int32_t settings_uninitialize()
{
    SettingsStore &store = the_store();
    std::lock_guard<std::mutex> guard(store.lock);
    if (!store.initialized) {
        return SUCCESS;
    }
    for (auto &entry : store.items) {
        mpool_free_slip(store.slab, entry.second);
    }
    store.items.clear();
    mpool_destory_slab(store.slab);
    store.slab = nullptr;
    store.initialized = false;
    return SUCCESS;
}

int32_t settings_get_str_item(const char *name, char *value)
{
    if (name == nullptr) {
        return MW_ERR_SETTINGS_NULL_NAME;
    }
    if (value == nullptr) {
        return MW_ERR_SETTINGS_NULL_VALUE;
    }
    SettingsStore &store = the_store();
    std::lock_guard<std::mutex> guard(store.lock);
    if (!store.initialized) {
        return MW_ERR_SETTINGS_NOT_INITIALIZED;
    }
    std::string_view key = item_name(name);
    if (SETTINGS_ITEM *item = find_item(store, key)) {
        const size_t len = ::strnlen(item->value, SETTINGS_TEXT_MAX_LEN);
        std::memcpy(value, item->value, len);
        value[len] = '\0';
        return SUCCESS;
    }
    // First reader: its default becomes the stored value; the caller's
    // buffer keeps the default exactly as given.
    return add_item(store, key, strip_text(cut_text(value)));
}

int32_t settings_get_int_item(const char *name, int32_t *value)
{
    if (name == nullptr) {
        return MW_ERR_SETTINGS_NULL_NAME;
    }
    if (value == nullptr) {
        return MW_ERR_SETTINGS_NULL_VALUE;
    }
    char text[SETTINGS_TEXT_SIZE];
    mw_snprintf(text, sizeof(text), "%d", *value);
    int32_t ret = settings_get_str_item(name, text);
    if (ret != SUCCESS) {
        return ret;
    }
    *value = mw_atoi(text);
    return SUCCESS;
}

int32_t settings_get_bool_item(const char *name, int32_t *value)
{
    if (name == nullptr) {
        return MW_ERR_SETTINGS_NULL_NAME;
    }
    if (value == nullptr) {
        return MW_ERR_SETTINGS_NULL_VALUE;
    }
    int32_t number = *value != 0 ? 1 : 0;
    int32_t ret = settings_get_int_item(name, &number);
    if (ret != SUCCESS) {
        return ret;
    }
    *value = number != 0 ? 1 : 0;
    return SUCCESS;
}

int32_t settings_set_str_item(const char *name, const char *value)
{
    if (name == nullptr) {
        return MW_ERR_SETTINGS_NULL_NAME;
    }
    if (value == nullptr) {
        return MW_ERR_SETTINGS_NULL_VALUE;
    }
    SettingsStore &store = the_store();
    std::lock_guard<std::mutex> guard(store.lock);
    if (!store.initialized) {
        return MW_ERR_SETTINGS_NOT_INITIALIZED;
    }
    std::string_view key = item_name(name);
    if (SETTINGS_ITEM *item = find_item(store, key)) {
        // An existing item takes the value as it stands (only cut).
        store_text(item->value, cut_text(value));
        return SUCCESS;
    }
    return add_item(store, key, strip_text(cut_text(value)));
}

int32_t settings_set_int_item(const char *name, int32_t value)
{
    char text[16];
    mw_snprintf(text, sizeof(text), "%d", value);
    return settings_set_str_item(name, text);
}

int32_t settings_set_bool_item(const char *name, int32_t value)
{
    return settings_set_str_item(name, value != 0 ? "1" : "0");
}
