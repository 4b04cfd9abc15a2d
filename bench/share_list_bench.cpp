// A share host's file list of 10000 files, 500 of which already have a
// (paused) download task, from the completed download to the answer's
// content: the document parsed into the share module's callbacks, then the
// file statuses and task addresses worked out as the parsed document's
// completion does, against xmlwf parsing the same file in the same run.
//
//   share_list_bench [rounds, default 5]
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "download_engine/http_server/lan_search.h"
#include "egm/build_em/egm_interface.h"
#include "egm/download_manager/download_manager.h"
#include "framework/CVDataPump/CDataProxy.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "logic/CShare.h"
#include "platform/foundation/environment.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string cidOf(int i) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%040X", i);
    return buf;
}

double xmlwf(const std::string &path) {
    const auto start = Clock::now();
    const std::string cmd = "xmlwf '" + path + "' > /dev/null";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "xmlwf failed\n");
    return since(start);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path root = fs::temp_directory_path() / ("share_list_bench_" + std::to_string(::getpid()));
    fs::create_directories(root / "egm");
    std::ofstream(root / "egm" / "log.conf") << "logger.default.level=0\n";
    platform::AppFolders::setRoot(root.string());
    cv_init_resource_path();
    const std::string egmDir = (root / "egm").string() + "/";
    if (egm_init(egmDir.c_str(), static_cast<uint32_t>(egmDir.size())) != 0) {
        std::fprintf(stderr, "the task manager did not start\n");
        return 1;
    }

    // The document: 10000 files; every 20th has a task.
    const int files = 10000;
    const std::string host = "192.168.77.2";
    const std::string doc = (root / "video_lib_filelist.xml").string();
    {
        std::ofstream out(doc);
        out << "<root><info><total>" << files << "</total></info><list>";
        for (int i = 0; i < files; ++i)
            out << "<file><name>movie " << i << ".mkv</name><cid>" << cidOf(i) << "</cid><size>" << 700000000 + i
                << "</size><url>http://" << host << ":1562/movie" << i << ".mkv</url><pic>http://" << host
                << ":1562/movie" << i << ".jpg</pic></file>";
        out << "</list></root>";
    }
    const std::string folder = (root / "downloads").string();
    fs::create_directories(folder);
    int made = 0;
    for (int i = 0; i < files; i += 20) {
        const std::string cid = cidOf(i);
        const std::string url = "http://ipadlumo:old@127.0.0.1:9/movie" + std::to_string(i) + ".mkv";
        const std::string name = "movie" + std::to_string(i) + ".mkv";
        t_egm_create_task t{};
        t.type = EGM_TASK_LAN;
        t.path = folder.c_str();
        t.path_len = static_cast<uint32_t>(folder.size());
        t.file_name = name.c_str();
        t.file_name_len = static_cast<uint32_t>(name.size());
        t.url = url.c_str();
        t.url_len = static_cast<uint32_t>(url.size());
        t.tcid = cid.c_str();
        uint32_t id = 0;
        if (egm_create_task(&t, &id) == 0 && egm_pause_task(id) == 0) ++made;
    }
    std::printf("%d files, %d paused download tasks\n", files, made);

    CShare share;
    t_egm_server server{};
    server.address = inet_addr(host.c_str());
    server.port = 1562;
    std::snprintf(server.cookie, sizeof server.cookie,
                  "x&Bench PC;file_num=%d;peer_id=BENCH;ip=%s;tcp_port=1562;udp_port=1563;peer_capability=3;"
                  "password=0",
                  files, host.c_str());
    std::vector<double> parse, statuses, total, peer;
    int withTask = 0;
    for (int r = 0; r < rounds; ++r) {
        // Each round starts from the host as the search found it.
        share.clearShareHost();
        if (CShare::video_host_find_server_callback(&server) != 0) {
            std::fprintf(stderr, "the host was not taken\n");
            return 1;
        }
        _RequestFileList req;
        std::strcpy(req.ip, host.c_str());
        req.kind = 2;
        req.generation = share.searchGeneration();
        const auto start = Clock::now();
        CVWX::CDataProxy::getInstance()->parseXML(doc.c_str(), {SHARE_KIND_FILE_LIST, &share, &req});
        const double parsed = since(start);
        std::vector<_FileListItemType> list;
        share.getShareHostFileList(host, &list);
        const auto second = Clock::now();
        share.updateFileStatusByList(&list);
        statuses.push_back(since(second));
        parse.push_back(parsed);
        total.push_back(since(start));
        withTask = static_cast<int>(std::count_if(list.begin(), list.end(), [](const auto &f) { return f.status; }));
        peer.push_back(xmlwf(doc));
    }
    const std::string empty = (root / "empty.xml").string();
    std::ofstream(empty) << "<a/>";
    std::vector<double> startup;
    for (int r = 0; r < rounds; ++r) startup.push_back(xmlwf(empty));
    const double xmlwfNet = median(peer) - median(startup);
    std::printf("files with a task: %d\n", withTask);
    std::printf("parse into the module: %.1f ms\n", median(parse) * 1e3);
    std::printf("statuses and task addresses: %.1f ms\n", median(statuses) * 1e3);
    std::printf("download done to answer: %.1f ms\n", median(total) * 1e3);
    std::printf("xmlwf: %.1f ms (start-up %.1f ms, less start-up %.1f ms)\n", median(peer) * 1e3,
                median(startup) * 1e3, xmlwfNet * 1e3);
    std::printf("ratio to xmlwf: %.2f (parse only %.2f)\n", median(total) / xmlwfNet, median(parse) / xmlwfNet);
    share.clearShareHost();
    egm_uninit();
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
