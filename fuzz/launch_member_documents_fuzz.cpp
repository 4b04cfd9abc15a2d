// Feeds arbitrary bytes through the parsers of the launch poster's, the
// member's and the feedback service's documents: the launch advertisement,
// the big-poster and video-advertising documents, the movie VIP document,
// the registration answer (JSON) and the feedback reply.
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/CVDataPump/CDataProxy.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "logic/CFeedback.h"
#include "logic/CPoster.h"
#include "logic/CUser.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/run_loop.h"

namespace {

CVWX::CDataProxy *pump() {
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

void parse(CVWX::CDataProxy *p, const uint8_t *data, size_t size, const CVWX::XMLParams &params) {
    std::vector<char> copy(data, data + size);
    p->parseXML(copy.data(), static_cast<unsigned>(copy.size()), params);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    CVWX::CDataProxy *p = pump();
    {
        QuietPoster poster;
        _LaunchPosterAdsType launch;
        parse(p, data, size, {POSTER_KIND_LAUNCH_ADS, &poster, &launch});
        poster.RDDoneProc(POSTER_KIND_BIG_POSTER, nullptr, 0);
        parse(p, data, size, {POSTER_KIND_BIG_POSTER, &poster, nullptr});
        poster.RDDoneProc(POSTER_KIND_VIDEO_ADS, nullptr, 0);
        parse(p, data, size, {POSTER_KIND_VIDEO_ADS, &poster, nullptr});
    }
    {
        CUser user;
        parse(p, data, size, {USER_KIND_VIP_INFO, &user, nullptr});
        Json::Value value;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        const char *text = reinterpret_cast<const char *>(data);
        const bool ok = reader->parse(text, text + size, &value, &errors);
        user.JSONParseDone(USER_KIND_REGISTER, ok, value);
    }
    {
        CFeedback feedback;
        tagRESP_CUSTOMER_INFO_RESULT reply;
        parse(p, data, size, {0, &feedback, &reply});
    }
    // What the parsers handed to the main thread finds no module and ends.
    platform::RunLoop::main().runUntilIdle();
    return 0;
}
