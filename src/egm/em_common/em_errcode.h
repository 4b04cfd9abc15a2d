// Error codes of the download task manager (the egm_ interface and the
// modules behind it). Every egm_ operation returns 0 on success or one of
// these; codes of the runtime and of the download engine pass through
// unchanged. The runtime's internal error 0x0FFFFFFF is reported as -1.
#pragma once

#include <cstdint>

// ---- General -----------------------------------------------------------------
constexpr int32_t EGM_ERR_NOT_INIT = -1;             // not initialised; no network for an HTTP request; internal
constexpr int32_t EGM_ERR_NO_SPACE = 28;             // no space left in the system folder at start
constexpr int32_t EGM_ERR_INVALID_ARGUMENT = 1624;
constexpr int32_t EGM_ERR_NO_NETWORK = 1726;         // VOD and engine operations
constexpr int32_t EGM_ERR_PEERID = 1925;             // peer id could not be set or obtained
constexpr int32_t EGM_ERR_ENGINE_NOT_SUPPORTED = 2058;
constexpr int32_t EGM_ERR_ALREADY_INIT = 3672;       // already initialised / thread already running

// ---- Task manager (102401 and up) ---------------------------------------------
constexpr int32_t EGM_ERR_ENGINE_TOO_OLD = 102401;   // download engine version below 1.3.3
constexpr int32_t EGM_ERR_BUSY = 102403;             // another call outstanding, or tasks still loading
constexpr int32_t EGM_ERR_NO_ROOM = 102407;
constexpr int32_t EGM_ERR_RUNNING_TABLE_FULL = 102408;
constexpr int32_t EGM_ERR_TASK_EXISTS = 102409;
constexpr int32_t EGM_ERR_RUNNING_TABLE_BUSY = 102410;
constexpr int32_t EGM_ERR_BUFFER_TOO_SMALL = 102411;  // the needed size is returned
constexpr int32_t EGM_ERR_FULL_RECORD_CACHE = 102412;
constexpr int32_t EGM_ERR_WRITE_FILE = 102413;       // writing the task or tree file failed
constexpr int32_t EGM_ERR_READ_FILE = 102414;        // reading the task or tree file failed
constexpr int32_t EGM_ERR_RESTART_TOO_SOON = 102415; // engine restart within 1000 ms of the last start
constexpr int32_t EGM_ERR_NO_FILE_NAME_FREE = 102416;
constexpr int32_t EGM_ERR_STEP_PENDING = 102417;     // a deferred step is already pending
constexpr int32_t EGM_ERR_TASK_STORE_INCONSISTENT = 102419;
constexpr int32_t EGM_ERR_NO_SUCH_EIGENVALUE = 102433;
constexpr int32_t EGM_ERR_NO_SUCH_TASK = 102434;
constexpr int32_t EGM_ERR_UNSUPPORTED_TASK = 102435;
constexpr int32_t EGM_ERR_WRONG_TASK_STATE = 102436;
constexpr int32_t EGM_ERR_TASK_RECORD_INVALID = 102437;
constexpr int32_t EGM_ERR_NO_FOLDER = 102438;        // folder missing or not set
constexpr int32_t EGM_ERR_INVALID_URL = 102439;
constexpr int32_t EGM_ERR_INVALID_TORRENT_PATH = 102440;
constexpr int32_t EGM_ERR_SIZE_UNKNOWN = 102441;
constexpr int32_t EGM_ERR_INVALID_TCID = 102442;
constexpr int32_t EGM_ERR_INVALID_GCID = 102443;
constexpr int32_t EGM_ERR_NO_FILE_NAME = 102444;
constexpr int32_t EGM_ERR_NO_USABLE_FILE = 102445;
constexpr int32_t EGM_ERR_NO_FILE_INDEX_LIST = 102446;
constexpr int32_t EGM_ERR_USER_DATA_INVALID = 102447;
constexpr int32_t EGM_ERR_NO_EIGENVALUE = 102448;
constexpr int32_t EGM_ERR_ORDER_LIST_TOO_LONG = 102449;
// A module of the task manager that this build does not contain yet (the
// download-task, VOD-task, link-utility and torrent-parser modules): its
// operations answer this code and nothing else.
constexpr int32_t EGM_ERR_NOT_AVAILABLE = 103423;

// ---- Tree store (103425 and up) -----------------------------------------------
constexpr int32_t EGM_ERR_NO_SUCH_NODE = 103425;
constexpr int32_t EGM_ERR_NO_SUCH_PARENT = 103426;
constexpr int32_t EGM_ERR_NO_SUCH_TREE = 103430;
constexpr int32_t EGM_ERR_NODE_NO_NAME = 103431;
constexpr int32_t EGM_ERR_NODE_RECORD_INVALID = 103435;
constexpr int32_t EGM_ERR_TREE_INCONSISTENT = 103436;  // also set as the critical error
constexpr int32_t EGM_ERR_TREE_DAMAGED = 103437;       // a damaged record while loading

// ---- Settings store (14337 to 14342) --------------------------------------------
constexpr int32_t EGM_ERR_SETTINGS_NO_PATH = 14337;
constexpr int32_t EGM_ERR_SETTINGS_NULL_KEY = 14340;
constexpr int32_t EGM_ERR_SETTINGS_NULL_VALUE = 14341;
constexpr int32_t EGM_ERR_SETTINGS_EMPTY = 14342;

// ---- Frame ---------------------------------------------------------------------
constexpr int32_t EGM_ERR_BAD_OPERATION_TYPE = 2049;
constexpr int32_t EGM_ERR_NULL_HANDLER = 2050;

// ---- Member login ------------------------------------------------------------------
constexpr int32_t EGM_MEMBER_ERR_NO_SERVER = -103;       // no login or VIP server left to try
constexpr int32_t EGM_MEMBER_ERR_SEND = -105;            // a member request could not be sent
constexpr int32_t EGM_MEMBER_ERR_STATE = -106;           // not possible in the member's state
constexpr int32_t EGM_MEMBER_ERR_KICKED = -107;          // the account logged in elsewhere
constexpr int32_t EGM_MEMBER_ERR_SESSION_TIMEOUT = -108; // the session timed out
constexpr int32_t EGM_MEMBER_ERR_NO_AVATAR_FOLDER = -109;
constexpr int32_t EGM_ERR_BUFFER_TOO_SHORT = 1424;      // a reply ended before its fields

// ---- Cloud (107521 and up) ------------------------------------------------------------
constexpr int32_t EGM_ERR_FILE_EXISTS = 17;              // every screenshot asked for is there already
constexpr int32_t EGM_ERR_SHORT_DOWNLOAD = 6160;         // a picture ended short of its Content-Length
constexpr int32_t EGM_NB_ERR_NO_SUCH_ACTION = 107521;
constexpr int32_t EGM_NB_ERR_NO_JUMPKEY = 107522;
constexpr int32_t EGM_NB_ERR_BAD_ANSWER = 107523;        // wrong root or command, a list that disagrees
constexpr int32_t EGM_NB_ERR_EMPTY_ATTRIBUTE = 107525;   // a required attribute was empty
constexpr int32_t EGM_NB_ERR_LIST_NUM = 107526;          // screenshots: another count than asked for
constexpr int32_t EGM_NB_ERR_NO_DOWNLOAD = 107528;       // no screenshot download could start
constexpr int32_t EGM_NB_ERR_NO_SPACE_YET = 107529;
