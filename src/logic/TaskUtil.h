// What the keepers of local media share: the list types and status values,
// the local download task record with its stored form in the task manager's
// tree store "local_task_info.dat" (the current layout, the older one and
// the one-time conversion), the answer record of one task or file, and
// CTaskUtil, the static operations that turn a local download task record
// into task-manager calls.
//
// A local download task groups one or more task-manager tasks: a VOD
// episode downloaded as several parts has one task per part address; a file
// from a PC share, the cloud or the desktop player has exactly one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The integer that every local-list request carries.
enum tagEnumLocalListType : int32_t {
    LOCAL_LIST_USB = 0,          // files in the documents folder
    LOCAL_LIST_WIFI = 1,         // files received over Wi-Fi
    LOCAL_LIST_SUBTITLE = 2,     // subtitle files
    LOCAL_LIST_VOD_FOLDER = 3,   // downloaded titles with more than one episode
    LOCAL_LIST_VOD_EPISODES = 4, // the episodes of one title
    LOCAL_LIST_VOD_MOVIE = 5,    // downloaded titles with exactly one episode; new VOD episodes
    LOCAL_LIST_VIDEO_LIB = 6,    // downloads from PC shares
    LOCAL_LIST_OFF_LINE = 7,     // downloads of cloud files
    LOCAL_LIST_ODV_TRANS = 9,    // files received from the desktop player
};

// The kind of a transfer-folder list.
enum t_local_task_type : int32_t {
    LOCAL_TASK_TYPE_USB = 0,
    LOCAL_TASK_TYPE_WIFI = 1,
    LOCAL_TASK_TYPE_SUBTITLE = 2,
};

// Local task status (also what the status setters answer).
enum : int32_t {
    LOCAL_STATUS_WAITING = 0,
    LOCAL_STATUS_DOWNLOADING = 1,
    LOCAL_STATUS_PAUSED = 2,
    LOCAL_STATUS_FINISHED = 3,
    LOCAL_STATUS_FAILED = 4,
    LOCAL_STATUS_NONE = 6, // no such task; the idle state of a VOD folder
};

// Results of the keepers beyond 0 and -1.
constexpr int32_t LOCAL_ERR_DISK_FULL = 3173;
constexpr int32_t LOCAL_ERR_ALREADY_DOWNLOADING = -2;
constexpr int32_t LOCAL_ERR_BAD_FILE_NAME = 102444;

// The tree store and its node names.
constexpr const char *LOCAL_TASK_TREE_NAME = "local_task_info.dat";
constexpr const char *LOCAL_NODE_VOD = "local_download_task";
constexpr const char *LOCAL_NODE_VOD_IN_FOLDER = "local_download_task_in_folder";
constexpr const char *LOCAL_NODE_VIDEO_LIB = "local_video_lib_task";
constexpr const char *LOCAL_NODE_OFF_LINE = "local_off_line_task";
constexpr const char *LOCAL_NODE_ODV_TRANS = "local_odv_trans_task";
constexpr const char *LOCAL_NODE_OLD_WIFI = "local_wifi_task";
constexpr const char *LOCAL_NODE_OLD_USB = "local_usb_task";
// Set once the store was converted to the current node layout.
constexpr const char *LOCAL_SETTING_STORE_UPDATED = "ui.local.is_update_to_2.1";

// The list type whose keeper takes a node of that name: 5 for the VOD
// episodes, 6, 7 or 9 for the download lists, -1 for any other name
// (the older "local_wifi_task" and "local_usb_task" included).
int32_t LocalListTypeOfNodeName(const std::string &nodeName);

// One local download task; the keepers hold these by value.
struct _LOCAL_DOWNLOAD_TASK_INFO {
    uint32_t nodeId = 0;        // its node in the tree store; 0 until stored
    uint32_t movieId = 0;       // VOD tasks
    uint32_t episodeIndex = 0;  // VOD tasks
    uint32_t taskId = 0;        // the first task-manager task
    uint32_t nameLength = 0;    // as last read from the store
    uint32_t subNameLength = 0; // as last read from the store
    uint32_t taskCount = 0;     // the number of taskIds
    uint32_t posterLength = 0;  // as last read from the store
    int32_t status = LOCAL_STATUS_WAITING;
    std::string name;           // file name, or the title of a VOD task
    std::string subName;        // episode title of a VOD task
    std::string posterPath;
    std::string cid;            // content id of the main task (download lists); never stored
    std::vector<uint32_t> taskIds; // in part order
};

// The answer of one task or file.
struct _GET_TASK_INFO {
    uint64_t fileSize = 0;
    uint64_t downloadedSize = 0;
    int32_t status = 0;
    uint32_t taskId = 0;
    bool flag = false;
    bool isFolder = false;
    uint32_t subFileCount = 0;
    std::string name;
    std::string path;       // a download's full path; a transfer entry's folder
    std::string extra;      // filled by the answering side, not by the keepers
    std::string posterPath;
};

class CTaskUtil {
public:
    // The address of a task-manager task, or null.
    static const char *GetUrlByTaskId(uint32_t taskId);
    // Adds to total the size derived from each address, and to existing the
    // same size when a task of that address exists. Neither sum is cleared.
    static void GetFileSizeByUrls(const std::vector<std::string> &urls, uint64_t &total, uint64_t &existing);

    // The node data: 32 + name + episode title + 4 per task + poster bytes.
    static int CalcDownloadTaskInfoSize(const _LOCAL_DOWNLOAD_TASK_INFO &info);
    // Writes the current layout into a zeroed buffer of that size; the task
    // count written (and taskCount) is the number of ids held.
    static void TranslateDownloadTaskInfoToData(_LOCAL_DOWNLOAD_TASK_INFO &info, uint8_t *buffer);
    // Read the current / the older layout: 1 when every field was read, 0 at
    // the first field the data cannot hold (the fields read stay filled).
    static int TransferDataToDownloadTaskInfo(const uint8_t *data, uint32_t length, _LOCAL_DOWNLOAD_TASK_INFO &info);
    static int TranslateOldVersionDataToDownloadToTaskInfo(const uint8_t *data, uint32_t length,
                                                           _LOCAL_DOWNLOAD_TASK_INFO &info);
    // Gives a record read in the older layout its poster path and stores it
    // as a new node of that name under the root of the open tree; the old
    // node goes only once the new one exists. False when there is no
    // temporary folder or the node could not be created (the old node stays).
    static bool TranslateNodeDataOldVersionToNewVersion(const char *nodeName, _LOCAL_DOWNLOAD_TASK_INFO &info,
                                                        uint32_t treeId);
    // True once per installation: the first call after the store format
    // changed marks the store as converted and answers that the conversion
    // is due.
    static bool BeginStoreConversion();

    // Recomputes status from the tasks: 0, the task manager's error (status
    // kept), or -1 for a missing record.
    static int GetDownloadTaskStatus(_LOCAL_DOWNLOAD_TASK_INFO *info);
    // Resumes the tasks of a waiting or downloading record that are not
    // running (statusKnown: the record's status stands, else it is read).
    static void UpdateDownloadStatus(_LOCAL_DOWNLOAD_TASK_INFO *info, bool statusKnown);
    // Runs between UpdateDownloadStatus's reading of the tasks and what it
    // does with them (null: nothing).
    static void setAfterStatusReadForTesting(void (*hook)());
    // 0, or 3173 when a part met a full disk (the parts resumed before it
    // are paused again and the node is left as it was).
    static int ResumeDownloadTask(_LOCAL_DOWNLOAD_TASK_INFO *info);
    static int PauseDownloadTask(_LOCAL_DOWNLOAD_TASK_INFO *info);
    // Rewrites the record's node: 0 or the tree store's error.
    static int UpdateNodeData(_LOCAL_DOWNLOAD_TASK_INFO &info);
    static void GetTotalSizeDownloadedSize(_LOCAL_DOWNLOAD_TASK_INFO info, uint64_t *total, uint64_t *downloaded);

    // The tree store's full path: the home folder + "local_task_info.dat".
    static std::string TreePath();
    // Destroys the tasks with their files, from the last to the first (the
    // tasks of a record that could not be stored).
    static void DestroyTasksBackwards(const std::vector<uint32_t> &taskIds);
};
