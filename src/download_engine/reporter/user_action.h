// The user-action file "uac": short binary records of user and engine events
// (install, start, stop, VOD downloads created and closed) appended for later
// statistics. Little-endian throughout: a 16-byte head (16 and 0 as unsigned
// 64-bit values), then records tagged 9101:
//
//   0   4  1
//   4   4  0
//   8   4  record length less 12 (48 + v + d)
//   12  4  9101
//   16  4  v, the engine version text's length (at most 63)
//   20  v  the engine version text, no terminator
//   20+v 4 16, then 16 zero bytes
//   40+v 4 time of writing, seconds since the epoch
//   44+v 4 action
//   48+v 4 type
//   52+v 4 d, the data length
//   56+v d the caller's data
//   56+v+d 4 the partner value
//
// A record stays below 2,048 bytes; appending is refused once the file is
// larger than 1,023,999 bytes.
//
// The writer runs on its callers' threads (engine, task manager, player);
// calls are serialised by one lock around the whole append.
#pragma once

#include <cstdint>

constexpr const char *UAC_FILE_NAME = "uac";
constexpr uint32_t UAC_RECORD_TAG = 9101;
constexpr uint32_t UAC_HEAD_LEN = 16;
// Fixed part of a record: 60 bytes besides the version text and the data.
constexpr uint32_t UAC_RECORD_FIXED_LEN = 60;
// A record must be shorter than this.
constexpr uint32_t UAC_RECORD_LIMIT = 2048;
// Appending is refused when the file is larger than this.
constexpr uint64_t UAC_FILE_SIZE_LIMIT = 1023999;
// Longest folder text accepted by reporter_init.
constexpr uint32_t UAC_FOLDER_MAX_LEN = 492;

// Record types and actions written by the system.
constexpr uint32_t UAC_TYPE_ENGINE = 0;
constexpr uint32_t UAC_ACTION_INSTALL = 1;
constexpr uint32_t UAC_ACTION_START = 2;
constexpr uint32_t UAC_ACTION_STOP = 3;
constexpr uint32_t UAC_TYPE_VOD = 1;
constexpr uint32_t UAC_ACTION_VOD_CREATE = 1;
constexpr uint32_t UAC_ACTION_VOD_CLOSE = 2;

// Result codes of reporter_mobile_user_action_to_file besides 0 and the file
// layer's errors.
constexpr int32_t UAC_ERR_RECORD_TOO_LONG = -1;     // record of 2,048 bytes or more
constexpr int32_t UAC_ERR_FILE_FULL = 2298;         // file larger than 1,023,999 bytes
constexpr int32_t UAC_ERR_NO_FOLDER = 16420;        // reporter_init has not set a folder
constexpr int32_t UAC_ERR_FOREIGN_FILE = 16421;     // the file does not begin with the "uac" head
constexpr int32_t UAC_ERR_SHORT_WRITE = 16422;      // the file layer wrote nothing more

// Sets the file's folder: length bytes of folder, then "/". A length above
// 492 (or a null folder) gives -1 and changes nothing.
int32_t reporter_init(const char *folder, uint32_t length);
// Writes the stop record (type 0, action 3) when a folder is set. Returns 0.
int32_t reporter_uninit();

// Appends one record. Data counts only when both the pointer and the length
// are non-zero. Returns 0, or -1 when the record would be 2,048 bytes or
// more, 2298 when the file is larger than 1,023,999 bytes, 16420 without a
// folder, 16421 when the file exists but does not begin with the head, or
// the file layer's error. The file is unchanged on every refusal.
int32_t reporter_mobile_user_action_to_file(uint32_t type, uint32_t action, const char *data, uint32_t data_len);

// The install and start records of the engine interface's new-install call:
// (0, 1) when the file does not exist yet or flag is not 0, then (0, 2).
// The writes' results are not returned: always 0.
int32_t uac_write_new_install_records(int32_t flag);

// The partner value written into every record (0 until set).
void uac_set_partner_value(uint32_t value);
uint32_t uac_get_partner_value();

