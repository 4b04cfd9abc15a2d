// What the local tab's suites share beyond local_world.h: the downloads page
// reached through the root controller's local tab button, its items and
// cells by name, the tab's navigation controller, and the music page.
#pragma once

#include <string>
#include <vector>

#include "app/local/LocalDownload/LocalDownloadViewController.h"
#include "app/local/LocalDownload/LocalFolderHDViewController.h"
#include "app/local/LocalMusicPlayerViewController.h"
#include "app/shell/AppViewController.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "platform/ui/navigation_controller.h"
#include "local_world.h"

namespace local_test {

class LocalTabSuite : public LocalSuite {
protected:
    // The local tab's page after a tap on the tab's button, its list built.
    static std::shared_ptr<LocalDownloadViewController> openLocalTab() {
        auto root = AppWorld::get().root();
        driver().tap(*root->localBtn());
        settle();
        driver().advance(0.5);
        settle();
        return root->localCtrl();
    }
    static std::shared_ptr<platform::NavigationController> tabNav() {
        auto page = AppWorld::get().root()->localCtrl();
        return page ? page->navigationController() : nullptr;
    }
    static std::string nameAt(const LocalDownloadGridPage &p, size_t i) {
        const auto &d = p.movieListData.at(i);
        if (auto f = std::dynamic_pointer_cast<LocalDownloadFolderData>(d)) return f->load(), f->name;
        if (auto m = std::dynamic_pointer_cast<LocalDownloadMovieData>(d)) return m->load(), m->name;
        return "";
    }
    static std::vector<std::string> names(const LocalDownloadGridPage &p) {
        std::vector<std::string> out;
        for (size_t i = 0; i < p.movieListData.size(); ++i) out.push_back(nameAt(p, i));
        return out;
    }
    static int64_t indexOf(const LocalDownloadGridPage &p, const std::string &name) {
        for (size_t i = 0; i < p.movieListData.size(); ++i)
            if (nameAt(p, i) == name) return static_cast<int64_t>(i);
        return -1;
    }
    // A tap on the item's poster, through the window.
    static void tapItem(LocalDownloadGridPage &p, int64_t index) {
        auto cell = p.cellAtIndex(index);
        ASSERT_TRUE(cell && cell->imgViewBackgroud) << "no cell on screen for item " << index;
        driver().tap(*cell->imgViewBackgroud);
        settle();
    }
    static std::shared_ptr<platform::ViewController> presented() {
        return AppWorld::get().root()->presentedViewController();
    }
    static std::string messageBoxText() {
        auto box = CVCommonKits::getCurrentMessageBox();
        return box ? box->message : std::string();
    }
    static void closeMessageBox() { CVCommonKits::killCurrentMessageBox(); }
};

} // namespace local_test
