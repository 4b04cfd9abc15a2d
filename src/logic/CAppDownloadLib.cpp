// Start of the runtime and the download task manager with this
// application's folders, limits and identity, and the move of the older
// folder layout into the current one.
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/common/os_init.h"
#include "common/interface/os_fs.h"
#include "egm/build_em/egm_interface.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "logic/CApp.h"
#include "platform/foundation/service_hosts.h"

namespace {

std::string appDownloadLibHomeFolder() {
    const char *h = cv_get_home_path();
    return h ? h : "";
}

void deleteFolderThreadRun(void *arg) {
    auto *path = static_cast<std::string *>(arg);
    mw_delete_dir(path->c_str());
    delete path;
}

// Deletes the folder with everything below it on a thread of its own that
// nobody waits for (the kit's default stack: a recursive deletion needs more
// than a few kilobytes).
void startFolderDeletion(const std::string &folder) {
    auto *arg = new std::string(folder);
    pthread_t handle;
    if (cv_create_thread(&deleteFolderThreadRun, 0, arg, &handle) != 0) {
        delete arg;
        return;
    }
    pthread_detach(handle);
}

// The cloud client's two servers (the task list and the play addresses)
// stand on the cloud host when one is given for the run; otherwise the
// task manager's own settings stay.
void applyCloudHost() {
    using platform::ServiceHostKind;
    if (!platform::serviceHostIsSet(ServiceHostKind::Cloud)) return;
    const std::string hostPort = platform::serviceHost(ServiceHostKind::Cloud);
    const size_t colon = hostPort.rfind(':');
    const std::string host = colon == std::string::npos ? hostPort : hostPort.substr(0, colon);
    const int port = colon == std::string::npos ? 80 : std::atoi(hostPort.c_str() + colon + 1);
    if (host.empty() || port <= 0 || port > 65535) return;
    for (const char *key : {"nimbo.service_server_host", "nimbo.play_server_host"})
        egm_settings_set_str_item(key, host.c_str());
    for (const char *key : {"nimbo.service_server_port", "nimbo.play_server_port"}) egm_settings_set_int_item(key, port);
}

} // namespace

int32_t CApp::_uninit_download_lib() { return egm_uninit() + eg_os_uninit(); }

int32_t CApp::_app_pre_init() {
    _uninit_download_lib();
    cv_init_resource_path();
    const std::string home = appDownloadLibHomeFolder();
    mw_ensure_path_exist(home.c_str());
    return eg_os_init((home + "log.conf").c_str());
}

int32_t CApp::_init_download_lib() {
    const std::string home = appDownloadLibHomeFolder();
    const char *tmp = cv_get_temporary_path();
    const char *res = cv_get_resource_path();
    int32_t sum = 0;

    sum += mw_ensure_path_exist(home.c_str());
    sum += egm_init(home.c_str(), static_cast<uint32_t>(home.size()));
    applyCloudHost();

    const std::string download = home + "GDDownload/";
    sum += mw_ensure_path_exist(download.c_str());
    sum += egm_set_download_path(download.c_str(), static_cast<uint32_t>(download.size()));
    sum += egm_set_vod_cache_path(download.c_str(), static_cast<uint32_t>(download.size()));

    sum += egm_set_vod_buffer_size(1048576);
    sum += egm_set_max_task_connection(128);
    sum += egm_set_max_tasks(5);

    const std::string upload = home + "VERezu/";
    sum += mw_ensure_path_exist(upload.c_str());

    if (tmp && res) {
        const std::string working = std::string(tmp) + "main_frame.xml";
        if (!mw_file_exist(working.c_str())) {
            mw_ensure_path_exist(tmp);
            mw_copy_file((std::string(res) + "main_frame.xml").c_str(), working.c_str());
        }
    }

    char stored[256] = {0};
    egm_settings_get_str_item("system.ui_version", stored);
    stored[sizeof stored - 1] = '\0';
    m_firstLaunch = std::strcmp(UI_VERSION, stored) > 0;

    sum += egm_set_default_encoding_mode(2);
    sum += egm_init_network(-1);
    sum += egm_set_ui_version(UI_VERSION, 3, 0);
    return sum;
}

int32_t CApp::_move_dir(const std::string &from, const std::string &to) {
    uint32_t count = 0;
    int32_t rc = mw_get_sub_files(from.c_str(), nullptr, 0, &count);
    if (rc != 0) return rc;
    std::vector<FILE_ATTRIB> entries(count);
    if (count > 0) {
        uint32_t listed = 0;
        rc = mw_get_sub_files(from.c_str(), entries.data(), count, &listed);
        if (rc != 0) return rc;
        entries.resize(listed);
    }
    rc = mw_ensure_path_exist(to.c_str());
    if (rc != 0) return rc;
    for (const FILE_ATTRIB &e : entries) mw_move_file((from + e.name).c_str(), (to + e.name).c_str());
    return 0;
}

int32_t CApp::_app_mv_config_on_update() {
    const std::string home = appDownloadLibHomeFolder();
    if (home.size() < 2) return 0;
    // The parent: the home folder without its last component.
    const size_t cut = home.rfind('/', home.size() - 2);
    if (cut == std::string::npos) return 0;
    const std::string parent = home.substr(0, cut + 1);

    if (mw_dir_exist((parent + "VERezu/").c_str()) || mw_dir_exist((parent + "GDDownload/").c_str())) {
        _move_dir(parent, home);
    } else {
        const std::string config = parent + "config/";
        if (mw_dir_exist(config.c_str())) {
            _move_dir(config, home);
            if (mw_dir_exist(config.c_str())) startFolderDeletion(config);
        }
    }
    const char *tmp = cv_get_temporary_path();
    const std::string oldTmp = home + "tmp/";
    if (tmp && mw_dir_exist(oldTmp.c_str())) {
        _move_dir(oldTmp, tmp);
        if (mw_dir_exist(oldTmp.c_str())) startFolderDeletion(oldTmp);
    }
    return 0;
}
