// Logic module 18 (desktop-player transfer): receives files that the desktop
// media player on a PC of the same network pushes to the device. It starts
// the engine's local proxy HTTP server and the multicast announcement client,
// answers the player's "odv.cmd.js?request=" commands with short JavaScript
// texts, keeps the list of the files the player announced, and turns each
// announced file into a task of the desktop-transfer list (local list 9),
// whose download reads the file back from the proxy while the player uploads
// it.
//
// The proxy server's callbacks run on the download engine's thread. They
// never touch the local lists: they post records to the main thread, where
// the answer methods of LMProtoCenter's ODVTrans category call back into the
// module. Every reply to the player therefore leaves from the main thread.
//
// The module centre registers no factory for id 18; whoever wants the module
// registers one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "download_engine/multi_cast/multicast_client.h"
#include "download_engine/proxy_http_server/proxy_http_server.h"
#include "framework/CVLMCommon/CLock.h"
#include "framework/CVLogic/CVModuleManager.h"

// ---- Records -------------------------------------------------------------------

// One file of the player's list, as read from its announcement (texts as
// they stand on the wire), and the record of rspDeleteDownloadTask:.
struct ODVFIleInfo {
    std::string fileName;
    std::string fileSize;
    std::string cid;
    std::string fileId;
};

// The status last read from a file's download task.
struct ODVFileDownloadStaues {
    int32_t limitSpeed = 0;
    int32_t currentSpeed = 0;
    int32_t transferStatus = 4;
    int64_t downloadSize = 0;
};

struct _TransFileListItemType {
    std::string fileName;   // decoded; numbered on a name clash
    std::string cid;        // the content id the player chose
    std::string fileSize;   // decimal, as the player wrote it
    std::string downloadUrl;
    std::string extraText;
    int32_t listStatus = 0;     // 0 active, 2 cancelled by the player, 3 cleared by the screens
    int32_t downloadState = -1; // -1 unset, 3 downloaded
    std::string sessionId;      // the content id
    bool flag = false;
    std::string savePath;
    std::string fileId;
};

struct TransFileInfoType {
    std::string name;
    std::vector<std::unique_ptr<_TransFileListItemType>> items; // in the order of adding
    ODVFileDownloadStaues lastStatus;
};

// Records posted from the engine's thread; the answer method frees them.
struct ODVPCInfoReq {
    std::string hostName;
    int32_t fileCount = 0;
    bool isStart = false;
};

struct ODVResponesParam {
    uint32_t session = 0;
    std::string response;
};

struct ODVStarDownloadParam {
    std::string sessionId;
    std::string downloadUrl;
    std::string fileName;
};

struct ODVFileCidStaues {
    std::string cid;
    std::string fileName;
    uint32_t session = 0;
};

// The module's six callbacks, in their order; the engine's table takes the
// last five (its first slot is never called).
struct ODVCallbackTable {
    int32_t (*notify_io_error)(void *, int32_t);
    int32_t (*notify_create_task)(const char *, uint32_t, const char *, uint32_t, const char *, uint32_t);
    int32_t (*session_recv_data)(uint32_t, const char *, uint32_t);
    int32_t (*session_send_data)(uint32_t, const char *, uint32_t);
    int32_t (*session_io_error)(uint32_t, int32_t);
    int32_t (*notify_stop_task)(const char *, uint32_t);
};

class CODVTrans : public CVWX::ICVModule {
public:
    static constexpr int32_t kModuleId = 18;
    static constexpr uint16_t kProxyPort = 20011;
    static constexpr const char *kServiceType = "urn:schemas-upnp-org:service:ipadlumo:1";
    static constexpr const char *kMulticastGroup = "239.255.255.250";
    static constexpr uint16_t kMulticastPort = 2020;
    // The space kept free beside what unfinished downloads still need.
    static constexpr uint64_t kSpaceReserve = 104857600;

    CODVTrans() = default;
    ~CODVTrans() override;
    CODVTrans(const CODVTrans &) = delete;
    CODVTrans &operator=(const CODVTrans &) = delete;

    int32_t initModule() override { return 0; }
    int32_t uninitModule() override { return 0; }

    // ---- Wire side (pure) ----

    // The command name after "?request=", up to the "&" or the space that
    // ends it; empty without "?request=".
    static std::string findCmdStr(std::string request);
    // The path between "GET " and "?request="; empty when either is missing.
    static std::string findURLStr(std::string request);
    // The value one character after the key, up to the first space or "&".
    static std::string findHttpInfoStr(std::string request, std::string key);
    // The same, up to the first "&" only.
    static std::string findHttpInfoStrFilename(std::string request, std::string key);
    // The same, up to the first "]".
    static std::string findHttpFileList(std::string request, std::string key);
    // The value one character after the key, up to one character before the
    // next "}" (a quoted value loses its quotes).
    static std::string findKeyInfoStrWithDot(std::string text, std::string key);
    // The first item of a file list text.
    static ODVFIleInfo findFirstFileInfo(std::string list);
    // "%XX" becomes its byte, "+" a space; a "%" without two hexadecimal
    // digits after it is copied as it stands.
    static std::string URLDecode(std::string text);

    // The text written inside double quotes of a JavaScript reply: quotes,
    // backslashes and control characters escaped, "</" as "<\/".
    static std::string jsString(const std::string &text);
    // A player's file id as it may be echoed: 1 to 64 of [0-9A-Za-z_-].
    static bool isValidFileId(const std::string &id);
    // The announced files of a "readydownload" list text, names decoded and
    // without their quotes; items without a usable name or id are left out.
    static std::vector<ODVFIleInfo> parseFileList(std::string list);
    // Reply bodies.
    static std::string readyDownloadBody(const std::vector<ODVFIleInfo> &files);
    static std::string uploadUrlBody(const std::string &fileId, const std::string &sessionId,
                                     const std::string &uploadUrl);
    static std::string statusBody(const ODVFileDownloadStaues &status);
    static std::string spaceBody(uint64_t freeBytes, uint64_t totalBytes);
    // The HTTP reply around a body.
    static std::string httpFrame(const std::string &body);
    // The free bytes reported: free less need and the reserve, or 0.
    static uint64_t reportedFree(uint64_t freeBytes, uint64_t need);
    // The extension from the name's last "." (inclusive), or empty.
    static std::string formatOf(const std::string &fileName);

    // ---- Server and announcement (main thread) ----

    int32_t startODVServer();
    int32_t stopODVServer();
    int32_t startMulticastClient();
    int32_t stopMulticastClient();
    void closeODVServer(uint32_t session);
    static std::string getODVTransFilePath();
    // Reads the proxy's base URL into m_serverURL (empty when it has none).
    void getServerURL();
    // The base URL last read.
    static std::string serverURL();
    // The proxy's start parameters (the port, the service type, the device
    // name and the callbacks).
    static PROXY_HTTP_SERVER_PARA serverParams();
    static const ODVCallbackTable &callbackTable() { return m_callbackFuncTable; }

    // ---- File list (class-wide) ----

    static int32_t addFileToList(std::string fileName, std::string fileSize, std::string cid, std::string fileId);
    static std::string removeItemByCid(const std::string &cid);
    static void removeFile(const std::string &fileName);
    static void clearFileList();
    static uint32_t getFileListCount();
    static std::string getSessionIDByCid(const std::string &cid);
    static std::string getFileNameByCid(const std::string &cid);
    static std::string getFileIDByCid(const std::string &cid);
    static void changeItemStatusByCid(const std::string &cid);
    int32_t cancelAllDownloadFile();
    static std::string printFileList(const std::string &text);
    // A copy of the list (tests and screens read it without the lock held).
    static std::vector<_TransFileListItemType> fileListSnapshot();
    static ODVFileDownloadStaues lastStatus();
    static std::string hostName();
    static std::string nowTime();

    // ---- Downloads and status (main thread) ----

    std::string startDownloadFile(const ODVStarDownloadParam &param);
    std::string startDownloadFileBySessionID(const std::string &sessionId, const std::string &url);
    int32_t addDownloadFileToLocal(_TransFileListItemType *item);
    int32_t resumeDownloadFile(const std::string &sessionId);
    int32_t stopDownloadFile(const std::string &fileName);
    int32_t deleteLocalMovie(const std::string &fileName);
    // The task's state, or -1 when no task has the content id.
    int32_t getTaskDownloadStateByCid(const std::string &cid);
    void getFileDownloadStaues(const std::string &cid, uint32_t session);
    int32_t getAllTaskNeedSpace(uint32_t session);
    void sendHttpRespones(const ODVResponesParam &param);
    static int32_t sendHttpResWithJsonInMainThread(uint32_t session, const std::string &body);

    // ---- Engine thread: they post to the main thread ----

    static int32_t sendHttpResWithJson(uint32_t session, const std::string &body);
    static int32_t closeSessionInMainThread(uint32_t session);
    static int32_t getAllTaskNeedSpaceInMainThread(uint32_t session);
    static int32_t getFileDownloadStauesBySession(const std::string &sessionId, uint32_t session);
    static int32_t cancelFileTranBySessionID(const std::string &sessionId);
    static int32_t stopFileTransBySessionID(const std::string &sessionId);

    // The callbacks handed to the proxy server.
    static int32_t proxy_http_server_notify_io_error(void *, int32_t code);
    static int32_t proxy_http_server_notify_create_task(const char *request, uint32_t length, const char *cid,
                                                        uint32_t cidLength, const char *url, uint32_t urlLength);
    static int32_t proxy_http_server_session_recv_data(uint32_t session, const char *request, uint32_t length);
    static int32_t proxy_http_server_session_send_data(uint32_t session, const char *data, uint32_t length);
    static int32_t proxy_http_server_session_io_error(uint32_t session, int32_t code);
    static int32_t proxy_http_server_notify_stop_task(const char *cid, uint32_t length);

    // Test seams: the port the proxy listens on and the local address names
    // (0 puts back 20011); the class-wide state emptied.
    static void setProxyPortForTesting(uint16_t port);
    static uint16_t proxyPort();
    static void resetForTesting();

private:
    // Posts a record as an answer; the answer method takes it over.
    template <class T> static void post(const char *selector, T *record);
    static void dispatch(uint32_t session, const std::string &raw);

    PROXY_HTTP_SERVER *m_server = nullptr;
    MULTICAST_CLIENT *m_client = nullptr;

    static TransFileInfoType m_fileList;
    static std::string m_hostName;
    static std::string m_nowTime;
    static char m_serverURL[1024];
    static CVWX::CLock m_lock;
    static const ODVCallbackTable m_callbackFuncTable;
};
