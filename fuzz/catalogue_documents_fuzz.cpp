// Feeds arbitrary bytes, as each catalogue document, through the channel
// tab's and the detail session's parse callbacks: the channel-info document
// and the movie-list page (then taken over by the tab), the detail document,
// the comments, the episode list, the related titles and the VIP play
// addresses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/CVDataPump/CDataProxy.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "logic/CChannel.h"
#include "logic/CDetail.h"
#include "platform/foundation/environment.h"

namespace {

CVWX::CDataProxy *catalogue_pump() {
    static CVWX::CDataProxy *p = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumo_catalogue_fuzz_XXXXXX").string();
        if (const char *root = mkdtemp(pattern.data())) platform::AppFolders::setRoot(root);
        cv_init_resource_path();
        return CVWX::CDataProxy::getInstance();
    }();
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    CVWX::CDataProxy *p = catalogue_pump();
    ChannelTab tab(0);
    for (int kind : {CHANNEL_KIND_INFO, CHANNEL_KIND_MOVIE_LIST}) {
        std::vector<char> copy(data, data + size);
        ChannelRefreshReq req;
        if (kind == CHANNEL_KIND_INFO) req.info = std::make_unique<ChannelInfoDocument>();
        else req.list = std::make_unique<ChannelPageDocument>();
        p->parseXML(copy.data(), static_cast<unsigned>(copy.size()), CVWX::XMLParams{kind, &tab, &req});
        if (kind == CHANNEL_KIND_INFO) tab.takeRefreshAnswer(&req);
        else tab.takeMovieListAnswer(&req);
    }
    DetailSession session(nullptr, "http://cat.test/detail/1.xml", 1);
    for (int kind : {DETAIL_KIND_INFO, DETAIL_KIND_COMMENTS, DETAIL_KIND_EPISODES, DETAIL_KIND_RELATIVES,
                     DETAIL_KIND_VIP_URLS}) {
        std::vector<char> copy(data, data + size);
        DetailReq req;
        req.kind = kind;
        p->parseXML(copy.data(), static_cast<unsigned>(copy.size()), CVWX::XMLParams{kind, &session, &req});
    }
    return 0;
}
