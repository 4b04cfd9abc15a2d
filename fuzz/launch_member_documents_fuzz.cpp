// Feeds arbitrary bytes through the parsers of the launch poster's, the
// member's and the feedback service's documents: the launch advertisement,
// the big-poster and video-advertising documents, the movie VIP document,
// the registration answer (JSON), the feedback reply, a share host's reply
// line and a share host's file-list document.
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/CVDataPump/CDataProxy.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "logic/CFeedback.h"
#include "logic/CPoster.h"
#include "logic/CShare.h"
#include "download_engine/http_server/lan_search.h"
#include "logic/CUser.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/json_reader.h"
#include "platform/foundation/run_loop.h"

namespace {

CVWX::CDataProxy *launch_pump() {
    static CVWX::CDataProxy *p = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumo_launch_fuzz_XXXXXX").string();
        if (const char *root = mkdtemp(pattern.data())) platform::AppFolders::setRoot(root);
        cv_init_resource_path();
        return CVWX::CDataProxy::getInstance();
    }();
    return p;
}

// The poster module without the picture batch that a parsed big-poster
// document would start.
class QuietPoster : public CPoster {
public:
    int XmlDoneProc(int kind, void *param, int result) override {
        return kind == POSTER_KIND_BIG_POSTER ? 0 : CPoster::XmlDoneProc(kind, param, result);
    }
};

void parse_launch_member(CVWX::CDataProxy *p, const uint8_t *data, size_t size, const CVWX::XMLParams &params) {
    std::vector<char> copy(data, data + size);
    p->parseXML(copy.data(), static_cast<unsigned>(copy.size()), params);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    CVWX::CDataProxy *p = launch_pump();
    {
        QuietPoster poster;
        _LaunchPosterAdsType launch;
        parse_launch_member(p, data, size, {POSTER_KIND_LAUNCH_ADS, &poster, &launch});
        poster.RDDoneProc(POSTER_KIND_BIG_POSTER, nullptr, 0);
        parse_launch_member(p, data, size, {POSTER_KIND_BIG_POSTER, &poster, nullptr});
        poster.RDDoneProc(POSTER_KIND_VIDEO_ADS, nullptr, 0);
        parse_launch_member(p, data, size, {POSTER_KIND_VIDEO_ADS, &poster, nullptr});
    }
    {
        CUser user;
        parse_launch_member(p, data, size, {USER_KIND_VIP_INFO, &user, nullptr});
        // Read as the data pump reads a JSON answer.
        Json::Value value;
        Json::CharReaderBuilder settings;
        settings["collectComments"] = true;
        const bool ok = platform::readJSON(std::string_view(reinterpret_cast<const char *>(data), size), settings, &value);
        user.JSONParseDone(USER_KIND_REGISTER, ok, value);
    }
    {
        CFeedback feedback;
        tagRESP_CUSTOMER_INFO_RESULT reply;
        parse_launch_member(p, data, size, {0, &feedback, &reply});
    }
    {
        const std::string line(reinterpret_cast<const char *>(data), size);
        _ShareHostType host;
        CShare::parseHostReply(line.c_str(), 0x0201a8c0u, &host); // 192.168.1.2
        // The file list fills the host the request names, in a list of its own.
        CShare share;
        share.clearShareHost();
        t_egm_server server{};
        server.address = 0x0201a8c0u;
        server.port = 1562;
        std::strcpy(server.cookie, "x&PC;file_num=1;peer_id=P;ip=192.168.1.2;tcp_port=1562;udp_port=1563;"
                                   "peer_capability=3;password=0");
        CShare::video_host_find_server_callback(&server);
        _RequestFileList req;
        std::strcpy(req.ip, "192.168.1.2");
        req.kind = 2;
        parse_launch_member(p, data, size, {SHARE_KIND_FILE_LIST, &share, &req});
        share.clearShareHost();
    }
    // What the parsers handed to the main thread finds no module and ends.
    platform::RunLoop::main().runUntilIdle();
    return 0;
}
