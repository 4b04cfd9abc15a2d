// CNimbo, logic module 14: the member's cloud offline-download tasks. It asks
// the task manager's cloud client for the member's cloud task list, for the
// file list of one BitTorrent cloud task, for the screenshot of a cloud file
// and for a file's play addresses, keeps the two lists for the screens, and
// answers each request with a record handed over by address (the receiving
// centre method owns and frees it).
//
// The lists are class-wide and live for the whole process: loading or
// unloading the module does not touch them. The requests and getters run on
// the main thread, the four callbacks on the task manager's thread, which
// clears and refills a list whenever an answer arrives; so the getters hand
// out copies taken under m_nimboLock, never pointers into the lists.
//
// When the task manager is busy with another task-list request, the task
// list is rebuilt from the task manager's cache instead, retried every 5 s
// on a main-thread timer until the task manager is free.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/CVDataPump/CVDataPumpDef.h"
#include "framework/CVLMCommon/CLock.h"
#include "framework/CVLogic/CVModuleManager.h"

struct t_enb_task_list;
struct t_enb_file_list;
struct t_enb_screenshot_result;
struct t_enb_get_vod_result;
struct t_egm_nimbo_task_info;

// One cloud task, or one file of a BitTorrent cloud task.
struct _NimboFileListItemType {
    uint64_t parentId; // 0 for a task; the BitTorrent task's id for a file
    uint64_t id;
    int32_t type;      // the task's type; 0 for a file
    int32_t state;     // the task's state or the file's download state
    char name[512];    // UTF-8, NUL-terminated
    uint64_t size;
    uint8_t reserved[20];
    uint8_t cid[21];   // 20 bytes and a zero byte
    uint8_t gcid[21];
};

using NimboFileInfoType = std::vector<_NimboFileListItemType>;

// "rspRequestNimboTaskList:" and "rspRequestNimboFileList:".
struct _RequestNimboListType {
    int32_t result;
    int32_t word;     // 0
    uint64_t taskId;  // the BitTorrent task of a file list; 0 for the task list
    int32_t reserved[5];
};

// "rspGetNimboFilePoster:"; also the screenshot request's user data.
struct _RequestNimboScreenshotType {
    int32_t result;   // 0
    int32_t word;     // 0
    uint64_t id;
    int32_t tag;      // the caller's number, handed back
    uint8_t gcid[20];
    char path[1024];  // the saved picture
};

// "rspReqNimboUrl:".
struct _RequestNimboUrlType {
    int32_t result;
    int32_t word;     // 0
    uint64_t id;
    uint8_t cid[21];
    char fileName[1024];
    char normalUrl[1024];
    char highUrl[1024];
    uint64_t normalSize;
    uint64_t highSize;
};

class CNimbo : public CVWX::IRDCBTarget, public CVWX::ICVModule {
public:
    // The refresh timer of the cached rebuild.
    static constexpr uint32_t kRefreshTimerId = 10000089;
    static constexpr double kRefreshSeconds = 5.0;
    // The most tasks or files one list request asks for.
    static constexpr uint32_t kMaxListCount = 1500;

    int32_t initModule() override { return 0; }
    int32_t uninitModule() override { return 0; }

    // Asks for the member's task list ("rspRequestNimboTaskList:" follows);
    // a busy task manager gives the cached rebuild instead. Returns 0.
    int32_t reqNimboTaskList();
    // A copy of the task list.
    static NimboFileInfoType getNimboTaskList();
    // Asks for the files of a BitTorrent task ("rspRequestNimboFileList:"
    // follows when this returns 0); the task manager's result.
    int32_t reqNimboFileList(uint64_t taskId);
    // A copy of the one file list, that of the last task whose file list
    // arrived (the argument does not select).
    static NimboFileInfoType getNimboFileList(uint64_t taskId);
    // The first item of that id in the task list, else in the file list;
    // false when neither holds it.
    static bool getNimboTaskInfo(uint64_t id, _NimboFileListItemType *out);
    // Asks for the item's screenshot ("rspGetNimboFilePoster:" follows once
    // it is saved). Returns 0.
    int32_t reqNimboDownloadFilePicture(uint64_t id, int32_t tag);
    // Asks for the item's play addresses ("rspReqNimboUrl:" follows).
    // Returns 0.
    int32_t reqNimboUrl(uint64_t id);

    // The folder of the screenshots (ends with "/") and a picture's path.
    static std::string pictureFolder();
    static std::string picturePath(const uint8_t gcid[20]);

    // The callbacks (task manager's thread).
    static void getNimboTaskListCallback(const t_enb_task_list *list);
    static void getNimboBTFileListCallback(const t_enb_file_list *list);
    static void reqNimboDownloadPictureCallBack(const t_enb_screenshot_result *result);
    static int32_t reqNimboUrlCallback(const t_enb_get_vod_result *result);

    // The cached rebuild: the first one starts the refresh timer when the
    // task manager is busy, the timer's runs keep it until one finds the
    // task manager free.
    static void getNimboAllTaskInfo();
    static void getNimboAllTaskInfo2();
    static void nimboTimerProc(uint32_t timerId, void *userData);

    // Guards every change of the two lists and every search in them.
    static CVWX::CLock m_nimboLock;

private:
    static _NimboFileListItemType itemOf(uint64_t parentId, uint64_t id, int32_t type, int32_t state,
                                         const char *name, uint64_t size, const uint8_t *cid, const uint8_t *gcid);
    static _NimboFileListItemType itemOf(const t_egm_nimbo_task_info &task);
    // Rebuilds the task list from the cached finished tasks (count of them).
    static void rebuildFromCache(uint32_t count);

    static NimboFileInfoType m_taskInfo;
    static NimboFileInfoType m_fileInfo;
};
