// The runtime's settings store: a process-wide, in-memory table of named text
// values. Modules read their tuning values from it, each supplying its own
// default; the first read of a missing key stores that default, so later
// readers see the same value. Writers replace values at any time.
//
// Names and values are at most 255 characters. Every function returns 0 or an
// error code: MW_ERR_SETTINGS_NULL_NAME (14340) for a null name,
// MW_ERR_SETTINGS_NULL_VALUE (14341) for a null value, and
// MW_ERR_SETTINGS_NOT_INITIALIZED (14338) when the store does not exist.
// All functions may be called from any thread.
#pragma once

#include <cstdint>

constexpr uint32_t SETTINGS_TEXT_SIZE = 256;  // field size, terminator included
constexpr uint32_t SETTINGS_TEXT_MAX_LEN = SETTINGS_TEXT_SIZE - 1;

struct SETTINGS_ITEM {
    char name[SETTINGS_TEXT_SIZE];
    char value[SETTINGS_TEXT_SIZE];
};

// Creates the store (empty). Does nothing when the store already exists.
int32_t settings_initialize();
// Releases every item and the store itself; the next initialize starts empty.
int32_t settings_uninitialize();

// value must hold SETTINGS_TEXT_SIZE bytes. On entry it holds the default;
// when the name is present its value is copied in, otherwise the default is
// stored (cut to 255 characters and stripped of surrounding blanks) and the
// buffer is left as given.
int32_t settings_get_str_item(const char *name, char *value);
// Reads the integer stored under name; *value is the default on entry.
int32_t settings_get_int_item(const char *name, int32_t *value);
// Reads a flag (0 or 1) stored under name; *value is the default on entry
// (any non-zero value means 1).
int32_t settings_get_bool_item(const char *name, int32_t *value);

// Sets the value of name: an existing item takes the text cut to 255
// characters as it stands; a new item takes name and value cut and stripped.
int32_t settings_set_str_item(const char *name, const char *value);
int32_t settings_set_int_item(const char *name, int32_t value);
int32_t settings_set_bool_item(const char *name, int32_t value);
