// The last-modify store: one SQLite table that keeps, per downloaded file,
// the Last-Modified text the server gave and the time the file was stored on
// the device, so that the next request for the file can be conditional and a
// fresh plain file can be answered from disk.
#pragma once

#include <cstdint>

struct sqlite3;

namespace CVWX {

constexpr int LAST_MODIFY_KEY_LEN = 256;
constexpr int LAST_MODIFY_TIME_LEN = 64;

struct _LAST_MODIFY_KEY {
    char key[LAST_MODIFY_KEY_LEN];
};

struct _LAST_MODIFY_RECORD {
    char key[LAST_MODIFY_KEY_LEN];               // zero-padded text
    char serverUpdateTime[LAST_MODIFY_TIME_LEN]; // zero-padded text
    int localUpdateTimeStamps;                   // seconds since 1970
};

class CDBHelper {
public:
    CDBHelper();
    ~CDBHelper();
    CDBHelper(const CDBHelper &) = delete;
    CDBHelper &operator=(const CDBHelper &) = delete;

    // Opens or creates the file and its table; false when either fails.
    bool Open(const char *path);
    void Close();
    bool isOpen() const { return m_open; }

    // Every operation answers -1 while the store is not open. Keys and
    // times are bound as parameters, so no text can change a statement.
    // 0 with the row copied into record (when given), -1 when there is none.
    int Read(const char *key, _LAST_MODIFY_RECORD *record);
    int Write(const _LAST_MODIFY_RECORD &record);
    int Update(const _LAST_MODIFY_RECORD &record);
    int Delete(const char *key);

private:
    sqlite3 *m_db = nullptr;
    bool m_open = false;
};

} // namespace CVWX
