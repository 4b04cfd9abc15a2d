// Logic module 5 (Wi-Fi transfer): runs the upload web server, keeps the
// list of the transfers of the current server run with their state texts,
// remembers in "wifi_backup.dat" the desktop-client uploads that have not
// completed (so they can be resumed, and the local lists can leave their
// partial files out), and tells the screens when the server may stop.
//
// The web server reports every upload event on its own thread; the module
// only copies the event there and posts it as "rspBoaHttpServerCallBack:",
// whose answer method hands it back to the handler of its event on the main
// thread. Everything else runs on the main thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CRecord.h"
#include "logic/http_service/http_service.h"

// One stored unfinished upload: its name inside the upload folder.
struct _WifiRecordType {
    static constexpr size_t kSize = 512;
    char name[kSize];

    _WifiRecordType() { std::memset(name, 0, sizeof name); }
    bool operator==(const _WifiRecordType &other) const {
        return std::strncmp(name, other.name, sizeof name) == 0;
    }
};

namespace CVWX {
// The 512 bytes as they stand.
template <> struct CRecordCodec<_WifiRecordType> {
    static constexpr uint32_t size = _WifiRecordType::kSize;
    static void write(const _WifiRecordType &r, uint8_t *out) { std::memcpy(out, r.name, size); }
    static void read(const uint8_t *in, _WifiRecordType &r) {
        std::memcpy(r.name, in, size);
        r.name[size - 1] = '\0';
    }
};
} // namespace CVWX

// One transfer of the list.
struct _WifiReportDataType {
    std::string name;
    uint64_t total = 0;
    uint64_t received = 0;
    std::string state;
    uint32_t failed = 0;
    int32_t kind = 0; // 1 desktop client (resumable), 2 browser form

    bool operator==(const std::string &other) const { return name == other; }
    bool operator==(const _WifiReportDataType &other) const { return name == other.name; }
};

// The record of "rspFreshState:"; the answer's method deletes it.
struct WifiFreshStateRecord {
    char name[1024];
    uint64_t total;
    uint64_t received;
    char state[1024];
    int32_t kind;
};

// The address code: the port's letter and the address in base 31 over the
// alphabet "23456789ABCDEFGHJKLMNPQRSTUVWXYZ" (out cleared by the caller,
// room for 40 characters); 0, or 1 with nothing written when the port is
// not one of the 32 the server may take.
int IPToString(uint32_t addressNetworkOrder, uint32_t port, char *out);
// The digits of value in base (2 to 32), most significant first, without
// a terminator; 1, or 0 with nothing written for another base.
int DwordToBaseNStr(char *out, uint32_t value, int base);
// The name an entry of the older store of unfinished uploads holds; null
// when the data is shorter than its header says or the name would not fit
// a record.
std::unique_ptr<_WifiRecordType> wifi_task_data_to_info(const uint8_t *data, uint32_t length);
// The record the conversion of the older store makes of an entry: its name
// (wifi_task_data_to_info) when it is one a record may hold (recordOf);
// false otherwise.
bool wifi_old_entry_record(const uint8_t *data, uint32_t length, _WifiRecordType &record);

class CWifiTrans : public CVWX::ICVModule {
public:
    static constexpr uint32_t kStopTimerId = 19830725;
    static constexpr double kStopTimerSeconds = 10.0;
    static constexpr uint32_t kFirstPort = 15642;

    CWifiTrans() = default;
    ~CWifiTrans() override = default;

    int32_t initModule() override;
    int32_t uninitModule() override;

    int start_wifi_server();
    int stop_wifi_server();
    // Mode 1 the address code, any other mode "http://address:port".
    int get_wifi_server_info(int mode, char *buffer, int size);

    // The web server's event function (its thread): posts a copy.
    static int wifi_func_callback_for_server(t_hnf *record);
    int _do_wifi_func_callback_for_server(const t_hnf *record);

    // The handlers, on the main thread.
    void wifi_file_add_new(const t_hnf *record);
    void wifi_file_recoming_new(const t_hnf *record);
    void wifi_file_fresh_state(const t_hnf *record);
    void wifi_file_finish(const t_hnf *record);
    void wifi_file_error(const t_hnf *record, int event);

    int delete_wifi_file(std::string name);
    std::vector<_WifiReportDataType> *getWifiReport() { return &m_report; }
    int32_t getTransferingFiles() const { return m_transferring; }
    int setIsPrompt(int value);
    int getIsPrompt(int &value);

    // 1 when no unfinished upload of that name is recorded, else 0 (also
    // when the record file cannot be read).
    int getIsSuccessFile(std::string name) const;
    static int getIsSuccessFileFromOuter(std::string name);
    // The names of every recorded unfinished upload, read once; false when
    // the record file cannot be read (then no file counts as complete).
    static bool getUnfinishedNamesFromOuter(std::set<std::string> &names);

    int startStopWifiServerTimer();
    static void timerProc(uint32_t timerId, void *userData);
    void get_old_version_history();
    int wifi_file_add_one_data_from_record(const _WifiRecordType &record);
    // A record of the name, when the name can be one: short enough, without
    // a zero byte and inside the upload folder.
    static bool recordOf(const std::string &name, _WifiRecordType &record);

    // The path of the record file: home folder + "wifi_backup.dat".
    static std::string recordFilePath();
    const std::string &uploadFolder() const { return m_uploadFolder; }
    bool stopTimerArmed() const { return m_timerArmed; }

private:
    void timerProcInternal();
    void answerState(const t_hnf *record, const char *state);
    void countOut();
    void removeEntries(const std::string &name);
    _WifiReportDataType *findEntry(const std::string &name);
    int32_t m_transferring = 0;
    std::string m_uploadFolder;
    CVWX::CRecord<_WifiRecordType> m_records;
    std::vector<_WifiReportDataType> m_report;
    bool m_timerArmed = false;
};
