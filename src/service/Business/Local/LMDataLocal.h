// The object-model face of local download tasks: a task, a folder of tasks
// and a request to create one. Nothing in the application fills them yet;
// the local-media logic module keeps the real lists.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/foundation/object.h"
#include "service/Base/LMProperty.h"

// Task lists are asked of the class and not of an instance. The answer is a null pointer for every
// kind, not an empty list, so a caller must test it before looping. The unfinished count is a
// property of an instance and is not worked out from any list.
class LMDataLocal : public platform::Object {
    PLATFORM_DECLARE_CLASS(LMDataLocal)
    LM_PROPERTY(int32_t, iDownloadUnfinishedTaskCount, setIDownloadUnfinishedTaskCount, 0)
public:
    // The task list of a kind; there is none here (nil).
    static std::shared_ptr<std::vector<platform::ObjectPtr>> getTaskList(int32_t) { return nullptr; }
};

// Holds what a single task and a folder have in common, so a property added here reaches both of
// them but not the creation request, which has a different base.
class LMDataLocalBasicTaskInfo : public platform::Object {
    PLATFORM_DECLARE_CLASS(LMDataLocalBasicTaskInfo)
    LM_PROPERTY(int32_t, eTaskType, setETaskType, 0)
    LM_TEXT_PROPERTY(strName, setStrName)
    LM_PROPERTY(uint64_t, ullSize, setUllSize, 0)
};

// Progress, downloaded size and the inherited total size are separate properties; setting one does
// not update the others here, so whoever fills them must keep them consistent.
class LMDataLocalDownloadInfo : public LMDataLocalBasicTaskInfo {
    PLATFORM_DECLARE_CLASS(LMDataLocalDownloadInfo)
    LM_PROPERTY(int32_t, eTaskState, setETaskState, 0)
    LM_TEXT_PROPERTY(strFilePath, setStrFilePath)
    LM_TEXT_PROPERTY(strThumbnailPath, setStrThumbnailPath)
    LM_TEXT_PROPERTY(strStartTime, setStrStartTime)
    LM_TEXT_PROPERTY(strFinishedTime, setStrFinishedTime)
    LM_TEXT_PROPERTY(strCID, setStrCID)
    LM_TEXT_PROPERTY(strGcid, setStrGcid)
    LM_TEXT_PROPERTY(strMovieID, setStrMovieID)
    LM_TEXT_PROPERTY(strSubMovieID, setStrSubMovieID)
    LM_PROPERTY(uint64_t, ullDownloadedSize, setUllDownloadedSize, 0)
    LM_PROPERTY(uint32_t, uTaskID, setUTaskID, 0)
    LM_PROPERTY(uint32_t, uDownloadSpeed, setUDownloadSpeed, 0)
    LM_PROPERTY(uint32_t, uFailedCode, setUFailedCode, 0)
    LM_PROPERTY(float, fProgress, setFProgress, 0)
    LM_PROPERTY(bool, bIsNimboTask, setBIsNimboTask, false)
    LM_PROPERTY(uint32_t, uNimboDownloadSpeed, setUNimboDownloadSpeed, 0)
    LM_PROPERTY(double, lastPlayedTime, setLastPlayedTime, 0)
};

// The file list is a shared pointer that starts null, so "no list" and "empty list" are different
// states, and holders of the same pointer see each other's changes. Its elements are plain object
// pointers, so the type does not limit them to download tasks. The completed count is stored apart
// from the list.
class LMDataLocalFolderInfo : public LMDataLocalBasicTaskInfo {
    PLATFORM_DECLARE_CLASS(LMDataLocalFolderInfo)
    LM_TEXT_PROPERTY(strMovieID, setStrMovieID)
    LM_PROPERTY(uint32_t, uCompleteTaskNum, setUCompleteTaskNum, 0)
    LM_PROPERTY(std::shared_ptr<std::vector<platform::ObjectPtr>>, marAllFileList, setMarAllFileList, nullptr)
};

// Derives from the object base directly and repeats the task type instead of inheriting it. Some
// names differ in case from the download task's, strCid and uTaskId here against strCID and
// uTaskID there, so code that copies between the two must spell out each property.
class LMCreateDownloadTaskInfo : public platform::Object {
    PLATFORM_DECLARE_CLASS(LMCreateDownloadTaskInfo)
    LM_PROPERTY(int32_t, eDownloadDefinition, setEDownloadDefinition, 0)
    LM_PROPERTY(int32_t, eTaskType, setETaskType, 0)
    LM_TEXT_PROPERTY(strMovieID, setStrMovieID)
    LM_TEXT_PROPERTY(strSubMovieID, setStrSubMovieID)
    LM_TEXT_PROPERTY(strURL, setStrURL)
    LM_TEXT_PROPERTY(strThumbnailURL, setStrThumbnailURL)
    LM_TEXT_PROPERTY(strFileName, setStrFileName)
    LM_TEXT_PROPERTY(strCid, setStrCid)
    LM_TEXT_PROPERTY(strGcid, setStrGcid)
    LM_TEXT_PROPERTY(strCookie, setStrCookie)
    LM_PROPERTY(uint64_t, ullFileSize, setUllFileSize, 0)
    LM_PROPERTY(bool, bOfflineSpeedUp, setBOfflineSpeedUp, false)
    LM_PROPERTY(uint32_t, uTaskId, setUTaskId, 0)
};
