// One list of files that reached the device outside the download engine,
// built by scanning folders: the USB list (kind 0) shows the documents
// folder, the Wi-Fi list (kind 1) the upload folder "VERezu/", the subtitle
// list (kind 2) gathers subtitle files from the documents, upload, download
// and online-subtitle folders. Each folder is watched by the folder monitor
// and rescanned only when it reports a change. Not locked: the local module
// calls the lists from its start and then from the main thread.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "logic/TaskUtil.h"

// One entry.
struct _tagLOCAL_TRANSFER_INFO {
    uint32_t id = 0;
    uint64_t size = 0;          // a folder: everything under it
    uint32_t nameLength = 0;
    std::string name;
    uint32_t subFileCount = 0;  // a folder: its entries; a file: 0xFFFFFFFF
    std::string folder;         // the folder holding it, with its trailing slash
    std::string cid;            // a file's content id, or empty
    bool isFolder = false;
};

// A new entry.
struct _tagADD_TASK_TRANSFER_INFO {
    std::string name;
    uint64_t size = 0;
    uint32_t subFileCount = 0;
    std::string folder;
    std::string cid;
    bool isFolder = false;
};

// One scanned name.
struct tagFileAttribute {
    uint32_t isDirectory = 0;
    uint32_t reserved = 0;
};

class CTransferLocal {
public:
    using EntryList = std::list<std::unique_ptr<_tagLOCAL_TRANSFER_INFO>>;

    // Builds the search paths of the kind and starts watching them.
    explicit CTransferLocal(t_local_task_type kind);
    virtual ~CTransferLocal();

    // Every search path in path order; the sum of the results.
    int SynchronizeAllFile();
    // 0, or -1 when the folder is refused or cannot be read.
    int SynchronizeFile(const std::string &folder);
    int AddTask(const _tagADD_TASK_TRANSFER_INFO &add);
    // Deletes the entry's file or folder and its play record; the position
    // after it.
    EntryList::iterator RemoveTask(uint32_t id);
    int RemoveAllTask();
    int ClearTransferTasks();
    std::vector<_tagLOCAL_TRANSFER_INFO> GetTransferTaskList() const;
    bool GetMovieInfoByNodeId(uint32_t id, _GET_TASK_INFO *out) const;
    void SetFileSizeByNodeId(uint32_t id, uint64_t size);
    uint64_t GetTotalFilesSize() const;
    int IsTheSeachingFilePathChanged(const std::string &folder, bool &changed);
    int IsAllTheSeachingFilePathChanged(bool &changed);
    int OpenTransferFolder(uint32_t id);
    // 0; -1 with nothing changed when no folder was entered.
    int LeaveTransferFolder();
    int InsertTheSpecifiedSearchingPath(const std::string &folder);
    int EraseTheSpecifiedSearchingPath(const std::string &folder);
    int RemoveTransferTaskInSpecifiedSearchingPath(const std::string &folder);
    int ResetMonitorTheSearchingPath(const std::string &folder);
    // 0 for a subtitle file name, -1 otherwise.
    static int IsTheSubtitleFile(const std::string &name);
    // The distinct names in a folder not beginning with "." (folders only in
    // the USB list); -1 when it cannot be listed, count left as it was.
    int GetSubFolderFilesNum(const std::string &folder, uint32_t &count) const;

    t_local_task_type Kind() const { return m_kind; }
    const std::map<std::string, int> &SearchPaths() const { return m_searchPaths; }
    const std::string &CurrentFolder() const { return m_currentFolder; }
    int Depth() const { return m_depth; }

private:
    void InitLocalTask();
    void MonitorTheSearchingPath();
    void UinitLocalTask();
    void AddTransferTaskListItem(std::unique_ptr<_tagLOCAL_TRANSFER_INFO> entry);
    // RemoveTask, giving the result of a disk deletion it made.
    EntryList::iterator RemoveTaskWithResult(uint32_t id, int *deletion);

    t_local_task_type m_kind;
    uint32_t m_nextId = 0;
    std::string m_currentFolder;
    int m_depth = 0;
    std::map<std::string, int> m_searchPaths;                  // folder → monitor mode
    std::map<std::string, _tagLOCAL_TRANSFER_INFO *> m_byPath; // folder + name → entry
    EntryList m_entries;                                       // in the order added
    std::map<uint32_t, _tagLOCAL_TRANSFER_INFO *> m_byId;
};
