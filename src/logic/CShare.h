// CShare, logic module 4: the PCs on the local network that share video
// files (share hosts). It searches the network through the download
// engine's search server, keeps the hosts that answered, connects to a host
// with its password and fetches its file list ("filelist.xml", basic
// authentication as user "ipadlumo"), fetches posters, builds play
// addresses, tells which shared files have a download task, and remembers
// each host's password under its peer id in "ShareRecord.dat".
//
// Threads: the operations run on the main thread, the search callbacks on
// the engine's thread, the download and parse callbacks on the pump's
// worker. The host list and every host's files live under m_lockShareHost;
// callers get copies. A request fills the file it made itself (its own
// index, checked against the list at every write), and a completion of an
// earlier search generation changes nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/CVDataPump/CVDataPumpDef.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CRecord.h"
#include "logic/ErrorCode.h"
#include "logic/IMovieInfoHost.h"

struct t_egm_server;

struct _FileListItemType {
    std::string name;
    std::string cid;
    uint64_t size = 0;
    std::string url;
    std::string pic;
    int32_t status = 0;
    std::string poster_path;
    bool operator==(const std::string &id) const { return cid == id; }
};

struct HostFileInfoType {
    std::string total;
    std::vector<_FileListItemType> files;
};

struct _ShareHostType {
    std::string name;
    int32_t file_num = 0;
    std::string peer_id;
    std::string ip;
    uint16_t tcp_port = 0;
    uint16_t udp_port = 0;
    std::string capability;
    std::string password;
    int32_t password_state = 0; // 0 none needed, 1 needed, 2 connected
    HostFileInfoType file_info;
    bool operator==(const std::string &address) const { return ip == address; }
};

struct _RequestFileList {
    int32_t result = 0;
    int32_t kind = 0; // 0 reconnect with a stored password, 1 connect, 2 refresh
    int32_t error = 0;
    char ip[16] = {};
    char password[21] = {};
    int32_t generation = 0;
    int32_t fileIndex = -1; // the file this request's parse fills
};

struct _RequestPosterType {
    int32_t result = 0;
    int32_t error = 0;
    char path[1024] = {};
    char ip[16] = {};
    char cid[41] = {};
};

// The answer of a host file's download, "rspDownloadShareHostFile:".
struct _ShareDownloadAnswer {
    int32_t result = 0;
    int32_t word = 0;
    int32_t error = 0;
    char ip[16] = {};
    char fileId[41] = {};
};

// One stored password: 24 bytes of peer id, 21 of password.
struct _CheckPassRecord {
    char peer_id[24] = {};
    char password[21] = {};
    _CheckPassRecord() = default;
    explicit _CheckPassRecord(const std::string &peer);
    _CheckPassRecord(const std::string &peer, const std::string &pass);
    bool operator==(const _CheckPassRecord &o) const { return std::memcmp(peer_id, o.peer_id, sizeof peer_id) == 0; }
};

namespace CVWX {
template <> struct CRecordCodec<_CheckPassRecord> {
    static constexpr uint32_t size = 45;
    static void write(const _CheckPassRecord &r, uint8_t *out) {
        std::memcpy(out, r.peer_id, 24);
        std::memcpy(out + 24, r.password, 21);
    }
    static void read(const uint8_t *in, _CheckPassRecord &r) {
        std::memcpy(r.peer_id, in, 24);
        std::memcpy(r.password, in + 24, 21);
        r.peer_id[23] = '\0';
        r.password[20] = '\0';
    }
};
} // namespace CVWX

struct tagHOST_PASSWORD {
    uint32_t node_id = 0;
    char host[128] = {};
    char password[128] = {};
};

// Reads every readable host of the old password store (home folder +
// "host_password") and deletes the store once all were read; 0 or the tree
// store's error.
int32_t ConvertOldPassword(std::vector<tagHOST_PASSWORD> &out);

enum {
    SHARE_KIND_FILE_LIST = 0,
    SHARE_KIND_POSTER = 2,
};

class CShare : public CVWX::IXmlCBTarget, public CVWX::IRDCBTarget, public CVWX::ICVModule, public IMovieInfoHost {
public:
    CShare() = default;
    ~CShare() override;

    int XmlNodeProc(int kind, void *param, void *parentContext, int parentTag, int depth, const char *name,
                    void **context, int *tag) override;
    int XmlValueProc(int kind, void *param, void *context, int tag, int depth, const char *text) override;
    int XmlDoneProc(int kind, void *param, int result) override;
    int32_t initModule() override;
    int32_t uninitModule() override { return 0; }
    void RDDoneProc(int kind, void *context, int result) override;

    int32_t reqSearchShareHosts();
    int32_t stopSearchShareHosts();
    void reqAddShareHost(const std::string &address);
    void clearShareHost();
    // Copies of list entries.
    bool getShareHostInfo(const std::string &address, _ShareHostType *out) const;
    std::vector<_ShareHostType> getShareHosts() const;
    int32_t reqShareHostFileList(const std::string &address, const std::string &password, int32_t kind);
    bool getShareHostFileList(const std::string &address, std::vector<_FileListItemType> *out) const;
    static const _FileListItemType *getHostFileByCID(const _ShareHostType *host, const std::string &cid);
    static const _FileListItemType *getHostFileByCIDandFileName(const _ShareHostType *host, const std::string &cid,
                                                                const std::string &name);
    bool getShareHostFileByIpAndCID(const std::string &address, const std::string &cid, _FileListItemType *out) const;
    int32_t getRecordPassword(const std::string &address);
    std::string getSharePlayUrl(const std::string &address, const std::string &cid) const;
    static std::string checkBestPlayUrl(const std::string &url);
    static int32_t getFileStatusByFileCID(const std::string &cid);
    void updateFileStatusByList(std::vector<_FileListItemType> *files) const;
    void resetFileTaskUrl(const _FileListItemType &file) const;
    int32_t reqDownloadShareHostFilePicture(const std::string &address, const std::string &cid);
    static std::string getPosterSavePath();
    static std::string getPosterNameByUrl(std::string url);

    static int32_t video_host_find_server_callback(t_egm_server *server);
    static int32_t video_host_search_finish_callback(int32_t result);
    // A host reply taken apart; false when a key, a ";" or a value that fits
    // is missing, or the reply names another address than the one answering.
    static bool parseHostReply(const char *text, uint32_t answeringAddress, _ShareHostType *out);
    // "http://ipadlumo:" + the password as user information + "@" + rest.
    static std::string authorityPrefix(const std::string &password);

    int32_t searchGeneration() const { return m_generation.load(); }
    static CVWX::CRecord<_CheckPassRecord> &passwordRecords();

private:
    void fileListDone(_RequestFileList *req, int result);
    void posterDone(_RequestPosterType *req, int result);
    bool current(const _RequestFileList *req) const { return req && req->generation == m_generation.load(); }
    void forget(void *req);
    bool owns(void *req);

    std::string m_listPassword;
    std::atomic<int32_t> m_generation{0};
    std::mutex m_outstandingLock;
    std::vector<void *> m_fileRequests;
    std::vector<void *> m_posterRequests;
};
