// The task manager's settings store: an in-memory list of (key, value)
// texts kept in "egm.cfg" in the system folder, one "%s=%s\n" line per item
// in list order, written back whole at every change. Reading a missing key
// stores the caller's default, so every key ever asked for ends up in the
// file. One mutex guards the store, so the operations work from any thread.
#pragma once

#include <cstdint>

constexpr uint32_t EM_SETTINGS_TEXT_MAX = 255;          // key and value bytes
constexpr uint32_t EM_SETTINGS_BUFFER = EM_SETTINGS_TEXT_MAX + 1;
constexpr const char *EM_SETTINGS_FILE = "egm.cfg";

// Loads the file of the system folder (a missing or unreadable file leaves
// the store empty). Does nothing when already initialised. Returns 0.
int32_t em_settings_initialize(const char *system_folder);
// Writes the file a last time and empties the store.
int32_t em_settings_uninitialize();

// `buffer` holds EM_SETTINGS_BUFFER bytes and, on entry, the default. A
// present key's value is copied in (0); a missing key is added with the
// default (key and default trimmed) and the result of writing the file is
// returned, the buffer keeping the default as given. 14340 / 14341 for a null
// key / buffer.
int32_t em_settings_get_str_item(const char *key, char *buffer);
// An existing key takes the value (at most 255 bytes) as given; a new key is
// added with key and value trimmed. The result of writing the file.
int32_t em_settings_set_str_item(const char *key, const char *value);
// *value holds the default on entry.
int32_t em_settings_get_int_item(const char *key, int32_t *value);
int32_t em_settings_set_int_item(const char *key, int32_t value);
// *flag holds the default on entry (non-zero means 1); out 1 for any non-zero value.
int32_t em_settings_get_bool_item(const char *key, int32_t *flag);
int32_t em_settings_set_bool_item(const char *key, int32_t flag);
