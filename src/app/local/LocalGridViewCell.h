// The cell of the folder-based local screen's grid: the first top-level
// object of the "LocalFolderCell" layout file, holding a folder face (tag
// 998) and a file face (tag 999); the screen's configuration shows one and
// hides the other and finds every view by its tag. editing is YES while the
// cell's deletion button is offered. titleImageRestore puts the name hint
// picture back on both faces (the long-title bubble calls it when it goes).
#pragma once

#include "platform/ui/view.h"

class LocalGridViewCell : public platform::View {
    PLATFORM_DECLARE_CLASS(LocalGridViewCell)
public:
    LocalGridViewCell();
    explicit LocalGridViewCell(const platform::Rect &frame);

    bool editing = false;

    // "local_folder_wnd_title.png" on the views tagged 109 and 1109.
    void titleImageRestore();

    // The cell's tags.
    static constexpr int64_t kFolderCellTag = 10000, kFileCellTag = 10001;
    static constexpr int64_t kFolderFaceTag = 998, kFileFaceTag = 999;
};
