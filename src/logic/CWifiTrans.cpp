/*
 * Runs the upload server for other devices on the network and follows each upload until it
 * finishes, fails or is cut short. An event arrives in wifi_func_callback_for_server, is copied
 * and posted, and comes back to one of the wifi_file_ handlers. The handlers keep three things in
 * step: the list m_report, the record file behind m_records, and the counter m_transferring. When
 * the counter falls to zero a timer starts, and if nothing is in transfer when it fires the
 * screens are told that the server may stop. initModule must run first, because it sets the upload
 * folder and the record file that the rest relies on.
 */
#include "logic/CWifiTrans.h"

#include <algorithm>
#include <cstdio>

#include "common/common/mw_string.h"
#include "common/interface/os_fs.h"
#include "common/interface/os_socket.h"
#include "egm/build_em/egm_interface.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVLogic/CVLogicKits.h"

namespace {

// The position of a character is its digit value: '2' is 0, 'A' is 8, 'Y' is 30 and 'Z' is 31.
// Changing the order changes every address code.
const char kAlphabet[] = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";

const char kWaiting[] = "等待传输";
const char kComplete[] = "传输完成";
const char kFailed[] = "传输失败";
const char kUnfinished[] = "传输未完成";

constexpr const char *kPromptKey = "WifiCancelIsPrompt";
constexpr const char *kOldStoreName = "wifi_unfinished_file_info.dat";
constexpr const char *kOldStoreNode = "wifi_unfinished_task";

std::string wifiTransHomeFolder() {
    const char *home = cv_get_home_path();
    return home ? home : "";
}

// The names come from the uploading computer: only a relative name without
// a ".." component stays inside the upload folder.
bool staysInUploadFolder(const std::string &name) {
    // An empty name would point at the folder itself, and a leading slash would make the path
    // absolute.
    if (name.empty() || name[0] == '/') return false;
    size_t start = 0;
    // Whole components are compared, so "a/../b" is refused while "a/..b" passes. The loop also
    // visits the part after the last slash, which catches "a/..".
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

// The length is bounded by the field, so a name that fills it without a terminator is not read
// past its end.
std::string eventName(const t_hnf *record) { return std::string(record->name, strnlen(record->name, sizeof record->name)); }

// Longer text is cut to size - 1 bytes and the result is terminated either way. The size must be
// at least 1, or the subtraction wraps around.
void wifiTransCopyText(char *out, size_t size, const std::string &text) {
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// The action over the stored records: a list entry for each.
struct FunctionObject {
    void operator()(const _WifiRecordType &record, void *context) const {
        if (context == nullptr) return;
        _WifiRecordType copy = record;
        static_cast<CWifiTrans *>(context)->wifi_file_add_one_data_from_record(copy);
    }
};

} // namespace

// Digits come out lowest first and are then reversed. The do loop gives zero one digit, "2", and
// the longest result, 32 digits in base 2, fits the 40 places.
int DwordToBaseNStr(char *out, uint32_t value, int base) {
    if (base < 2 || base > 32) return 0;
    char digits[40];
    int n = 0;
    do {
        digits[n++] = kAlphabet[value % static_cast<uint32_t>(base)];
        value /= static_cast<uint32_t>(base);
    } while (value != 0);
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    return 1;
}

int IPToString(uint32_t addressNetworkOrder, uint32_t port, char *out) {
    // The port is unsigned, so it is compared with the first port before the subtraction, which
    // would otherwise wrap. The 32 accepted offsets, 0 to 31, each pick one letter.
    if (port < CWifiTrans::kFirstPort || port - CWifiTrans::kFirstPort > 31) return 1;
    const char letter = kAlphabet[port - CWifiTrans::kFirstPort];
    const uint32_t host = mw_ntohl(addressNetworkOrder);
    const uint32_t a = host >> 24, b = (host >> 16) & 0xFF, c = (host >> 8) & 0xFF, d = host & 0xFF;
    size_t len = 0;
    if (a == 192 && b == 168) {
        if (letter != '2') out[len++] = letter;
        out[len++] = 'Z';
        DwordToBaseNStr(out + len, c * 256 + d, 31);
    } else {
        out[len++] = letter;
        DwordToBaseNStr(out + len, a + b * 256 + c * 65536 + d * 16777216u, 31);
    }
    return 0;
}

std::unique_ptr<_WifiRecordType> wifi_task_data_to_info(const uint8_t *data, uint32_t length) {
    // An entry starts with 24 bytes, the last four of which hold the length of the name that
    // follows.
    if (data == nullptr || length < 24) return nullptr;
    const uint32_t nameLength = CVWX::record_bytes::getU32(data + 20);
    // The sum is made in 64 bits so that a huge stored length cannot wrap and pass. With 30 bytes
    // of data a name length of 6 is accepted and 7 is refused.
    if (static_cast<uint64_t>(length) < 24ull + nameLength) return nullptr;
    // The name must leave at least one byte of the zeroed record free, which ends it.
    if (nameLength >= _WifiRecordType::kSize) return nullptr;
    auto record = std::make_unique<_WifiRecordType>();
    std::memcpy(record->name, data + 24, nameLength);
    return record;
}

bool wifi_old_entry_record(const uint8_t *data, uint32_t length, _WifiRecordType &record) {
    const std::unique_ptr<_WifiRecordType> entry = wifi_task_data_to_info(data, length);
    // The name is rebuilt with its stored length, not up to the first zero, so that recordOf sees
    // a zero byte inside it and refuses it. Reading the length again is valid only because a
    // non-null entry proves that the 24 bytes are there.
    return entry && CWifiTrans::recordOf(std::string(entry->name, CVWX::record_bytes::getU32(data + 20)), record);
}

std::string CWifiTrans::recordFilePath() { return wifiTransHomeFolder() + "wifi_backup.dat"; }

bool CWifiTrans::recordOf(const std::string &name, _WifiRecordType &record) {
    // A name the record cannot hold whole, one that leaves the upload
    // folder, or one with a zero byte inside (the record would hold another
    // name) gets no record.
    if (name.size() >= _WifiRecordType::kSize || name.find('\0') != std::string::npos || !staysInUploadFolder(name))
        return false;
    // Only the name's bytes are written, so the record must arrive zeroed, as its constructor
    // leaves it.
    std::memcpy(record.name, name.data(), name.size());
    return true;
}

int32_t CWifiTrans::initModule() {
    m_uploadFolder = wifiTransHomeFolder() + "VERezu/";
    m_records.setRecordFile(recordFilePath());
    m_transferring = 0;
    m_timerArmed = false;
    return 0;
}

int32_t CWifiTrans::uninitModule() {
    stop_wifi_server();
    // The pending timer holds a pointer to this module, so it must not outlive it.
    if (m_timerArmed) cv_kill_timer(kStopTimerId);
    m_timerArmed = false;
    return 0;
}

int CWifiTrans::start_wifi_server() {
    cv_protoCallRsp_C("rspWifiDataChanged:", nullptr, 0);
    const std::string home = wifiTransHomeFolder();
    const char *resources = cv_get_boa_resource_path();
    http_start_server(home.c_str(), resources, home.c_str());
    // The module is handed over as a plain pointer and comes back as the event's receiver, so it
    // has to stay alive while the server can report events.
    http_set_server_callback(&CWifiTrans::wifi_func_callback_for_server, this);
    return 0;
}

int CWifiTrans::stop_wifi_server() {
    http_stop_server();
    for (const auto &entry : m_report) {
        // Resumable uploads keep their partial files, and their stored records outlast the cleared
        // list. Other files still listed are deleted; completed ones are not among them, because
        // wifi_file_finish has already taken them off the list.
        if (entry.kind == 1 || !staysInUploadFolder(entry.name)) continue;
        mw_delete_file((m_uploadFolder + entry.name).c_str());
    }
    m_report.clear();
    // Uploads cut short by the stop are over: none is in transfer now, and
    // the failures the server reports for them count nothing out again.
    m_transferring = 0;
    return 0;
}

int CWifiTrans::get_wifi_server_info(int mode, char *buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    int room = size;
    size_t used = 0;
    // A part is added whole or not at all, and the strict comparison keeps one byte for the
    // terminator.
    auto append = [&](const std::string &part) {
        if (static_cast<int>(part.size()) < room) {
            std::memcpy(buffer + used, part.data(), part.size());
            used += part.size();
            buffer[used] = '\0';
            room -= static_cast<int>(part.size());
        }
    };
    const uint32_t address = mw_get_local_ip();
    char dotted[32] = {};
    mw_inet_ntoa(address, dotted, sizeof dotted);
    const int port = http_get_server_port();
    append("http://");
    append(dotted);
    append(":");
    append(std::to_string(port));
    if (mode == 1) {
        // The array is zeroed because IPToString writes no terminator.
        char code[48] = {};
        // The address text written above is wiped first, so a port that has no letter leaves an
        // empty string and not the address.
        std::memset(buffer, 0, static_cast<size_t>(size));
        if (IPToString(address, static_cast<uint32_t>(port), code) == 0) wifiTransCopyText(buffer, static_cast<size_t>(size), code);
    }
    // The older store is converted before the records are walked, so its names appear in the list
    // at once.
    get_old_version_history();
    if (mode == 1) m_records.forEachNodeAction(FunctionObject(), this);
    return 0;
}

int CWifiTrans::wifi_func_callback_for_server(t_hnf *record) {
    // The cast relies on the receiver being the CWifiTrans that start_wifi_server registered.
    if (record != nullptr && record->receiver != nullptr)
        static_cast<CWifiTrans *>(record->receiver)->_do_wifi_func_callback_for_server(record);
    return 0;
}

int CWifiTrans::_do_wifi_func_callback_for_server(const t_hnf *record) {
    auto *copy = new t_hnf(*record);
    // The answer's method takes the copy over; a refused post leaves it here.
    if (cv_protoCallRspRecord_C("rspBoaHttpServerCallBack:", copy) == 0) delete copy;
    return 0;
}

// Sends the screens a snapshot of the event with the given state text. The record belongs to the
// answer once the post succeeds; a return of 0 means that it was not taken and is freed here.
void CWifiTrans::answerState(const t_hnf *record, const char *state) {
    auto *answer = new WifiFreshStateRecord{};
    wifiTransCopyText(answer->name, sizeof answer->name, eventName(record));
    answer->total = record->total;
    answer->received = record->received;
    wifiTransCopyText(answer->state, sizeof answer->state, state);
    answer->kind = record->source;
    if (cv_protoCallRspRecord_C("rspFreshState:", answer) == 0) delete answer;
}

// The pointer leads into m_report, so it must not be kept across a push_back or an erase.
_WifiReportDataType *CWifiTrans::findEntry(const std::string &name) {
    for (auto &entry : m_report)
        if (entry == name) return &entry;
    return nullptr;
}

void CWifiTrans::removeEntries(const std::string &name) {
    std::erase_if(m_report, [&](const _WifiReportDataType &entry) { return entry == name; });
}

void CWifiTrans::wifi_file_add_new(const t_hnf *record) {
    // An upload larger than the free space gets no record, no list entry and no state answer, and
    // is not counted as in transfer.
    if (cv_getFreeDiskSpace() < record->total) return;
    const std::string name = eventName(record);
    _WifiRecordType stored;
    // Only desktop-client uploads can be resumed, so only they are recorded. The record is made at
    // the start, so an upload that is cut short is already known as unfinished.
    if (record->source == 1 && recordOf(name, stored)) m_records.addUniqueRecord(stored);
    // Sending a file of the same name again replaces its row, so the list does not show the name
    // twice.
    removeEntries(name);
    m_report.push_back({name, record->total, 0, kWaiting, 0, record->source});
    answerState(record, kWaiting);
    ++m_transferring;
}

// Handles an upload that is taken up again. A row left by a failure or read from the records is
// reused, and a new one is made only if there is none. The upload is counted in again because its
// failure, or the stop of the server, took it out of the count.
void CWifiTrans::wifi_file_recoming_new(const t_hnf *record) {
    const std::string name = eventName(record);
    if (_WifiReportDataType *entry = findEntry(name))
        entry->state = kWaiting;
    else
        m_report.push_back({name, record->total, 0, kWaiting, 0, record->source});
    _WifiRecordType stored;
    if (record->source == 1 && recordOf(name, stored)) {
        m_records.removeUniqueRecord(stored);
        m_records.addUniqueRecord(stored);
    }
    ++m_transferring;
}

void CWifiTrans::wifi_file_fresh_state(const t_hnf *record) {
    _WifiReportDataType *entry = findEntry(eventName(record));
    // An event for a name that is not listed changes nothing and is not passed on to the screens.
    if (entry == nullptr) return;
    float percent;
    if (record->total == 0) {
        // Nothing to receive: complete when nothing came, else no progress.
        percent = record->received == 0 ? 100.0f : 0.0f;
    } else {
        // The division is done in floating point, since whole numbers would give 0 until the end.
        // 512 of 1024 bytes become 0.5 and the text "50.00%".
        const float share = static_cast<float>(static_cast<double>(record->received) / static_cast<double>(record->total));
        percent = share * 100.0f;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2f%%", static_cast<double>(percent));
    entry->state = text;
    answerState(record, text);
}

void CWifiTrans::countOut() {
    // stop_wifi_server sets the counter to zero, so failures reported after it must not push it
    // below zero or start the timer.
    if (m_transferring <= 0) return;
    // With two uploads in transfer the first to end leaves 1 and starts nothing; the second
    // reaches 0 and starts the timer.
    if (--m_transferring == 0) startStopWifiServerTimer();
}

void CWifiTrans::wifi_file_finish(const t_hnf *record) {
    const std::string name = eventName(record);
    if (_WifiReportDataType *entry = findEntry(name)) entry->state = kComplete;
    // Taking the entry off the list is what keeps the finished file: stop_wifi_server deletes the
    // browser uploads it still finds there.
    removeEntries(name);
    _WifiRecordType stored;
    // Without its record the file counts as complete in getIsSuccessFile.
    if (recordOf(name, stored)) m_records.removeUniqueRecord(stored);
    answerState(record, kComplete);
    countOut();
}

// The entry and any stored record stay, so a desktop upload can be resumed, while the partial file
// of a browser upload goes when the server stops.
void CWifiTrans::wifi_file_error(const t_hnf *record, int) {
    if (_WifiReportDataType *entry = findEntry(eventName(record))) {
        entry->state = kFailed;
        entry->failed = 1;
    }
    answerState(record, kFailed);
    countOut();
}

// Forgets the upload in the records and the list, then deletes its file. A name that leads out of
// the upload folder deletes no file.
int CWifiTrans::delete_wifi_file(std::string name) {
    _WifiRecordType stored;
    if (recordOf(name, stored)) m_records.removeUniqueRecord(stored);
    removeEntries(name);
    if (staysInUploadFolder(name)) mw_delete_file((m_uploadFolder + name).c_str());
    return 0;
}

int CWifiTrans::setIsPrompt(int value) { return egm_settings_set_int_item(kPromptKey, value); }

int CWifiTrans::getIsPrompt(int &value) {
    // The caller's value goes in first, so it serves as the default if the settings call leaves it
    // unchanged.
    int32_t v = value;
    const int rc = egm_settings_get_int_item(kPromptKey, &v);
    value = v;
    return rc;
}

int CWifiTrans::getIsSuccessFile(std::string name) const {
    _WifiRecordType key;
    wifiTransCopyText(key.name, sizeof key.name, name);
    return m_records.isExistInRecord(key) == 0 ? 1 : 0;
}

// Opens the record file by itself, so it works without an instance of the module.
int CWifiTrans::getIsSuccessFileFromOuter(std::string name) {
    CVWX::CRecord<_WifiRecordType> records(recordFilePath());
    _WifiRecordType key;
    wifiTransCopyText(key.name, sizeof key.name, name);
    return records.isExistInRecord(key) == 0 ? 1 : 0;
}

bool CWifiTrans::getUnfinishedNamesFromOuter(std::set<std::string> &names) {
    CVWX::CRecord<_WifiRecordType> records(recordFilePath());
    std::set<std::string> found;
    const int count = records.getRecordsCount();
    if (count < 0) return false;
    // An empty record file is a success with no names, and it is answered here so that it does not
    // depend on what the walk returns for no records.
    if (count == 0) {
        names.clear();
        return true;
    }
    const int rc = records.forEachNodeAction(
        [&](const _WifiRecordType &r, void *) { found.insert(std::string(r.name, strnlen(r.name, sizeof r.name))); },
        nullptr);
    if (rc != 0) return false;
    // The caller's set is replaced only after the whole walk succeeded; on failure it keeps what
    // it had.
    names = std::move(found);
    return true;
}

int CWifiTrans::startStopWifiServerTimer() {
    // A timer that is still pending is dropped, so the ten seconds count from the latest time the
    // transfers ran out.
    if (m_timerArmed) cv_kill_timer(kStopTimerId);
    cv_set_timer(kStopTimerId, kStopTimerSeconds, false, &CWifiTrans::timerProc, this);
    m_timerArmed = true;
    return 1;
}

void CWifiTrans::timerProc(uint32_t, void *userData) {
    if (userData) static_cast<CWifiTrans *>(userData)->timerProcInternal();
}

void CWifiTrans::timerProcInternal() {
    m_timerArmed = false;
    // An upload that began during the wait keeps the server running, and its own end starts the
    // timer again.
    if (m_transferring == 0) cv_protoCallRsp_C("rspCanStopWifiServer:", nullptr, 0);
}

int CWifiTrans::wifi_file_add_one_data_from_record(const _WifiRecordType &record) {
    // A record holds nothing but the name, so both sizes are 0. Kind 1 marks the row as resumable,
    // which keeps stop_wifi_server from deleting its file. It is not counted as in transfer.
    m_report.push_back({std::string(record.name, strnlen(record.name, sizeof record.name)), 0, 0, kUnfinished, 0, 1});
    return 0;
}

// Moves the names from the older store of unfinished uploads into m_records and then removes that
// store. If its nodes cannot be listed, it is closed and left in place, so a later call can try
// again.
void CWifiTrans::get_old_version_history() {
    const std::string path = wifiTransHomeFolder() + kOldStoreName;
    uint32_t tree = 0;
    if (egm_open_tree(path.c_str(), 1, &tree) != 0) return;
    uint32_t count = 0;
    egm_get_node_children(tree, tree, nullptr, &count); // no buffer: the count
    if (count == 0) {
        egm_close_tree(tree);
        return;
    }
    std::vector<uint32_t> ids(count);
    if (egm_get_node_children(tree, tree, ids.data(), &count) != 0) {
        egm_close_tree(tree);
        return;
    }
    // The second call may report fewer children than the first, and the unused ids must not be
    // visited.
    ids.resize(count);
    for (uint32_t node : ids) {
        const char *name = egm_get_node_name(tree, node);
        if (name == nullptr) continue;
        const bool wanted = std::strcmp(name, kOldStoreNode) == 0;
        uint32_t length = 0;
        // A failing size query is still accepted if it has set a length; the node is skipped only
        // when there is none.
        if (egm_get_node_data(tree, node, nullptr, &length) != 0 && length == 0) continue;
        std::vector<uint8_t> data(length);
        if (length != 0 && egm_get_node_data(tree, node, data.data(), &length) != 0) continue;
        if (!wanted) continue;
        _WifiRecordType checked;
        // Names that a record may not hold are dropped here, and adding uniquely keeps a name that
        // is already recorded from appearing twice.
        if (wifi_old_entry_record(data.data(), length, checked)) m_records.addUniqueRecord(checked);
    }
    egm_close_tree(tree);
    // The tree is closed before its file is removed, and the removal keeps the same entries from
    // being converted again.
    egm_destroy_tree(path.c_str());
}
