// Feeds arbitrary bytes, as each document of the search, advertising and
// recommend modules, through their parse callbacks: the hot keywords, the
// search results and the suggestions of the search module (then taken over
// and counted), the recommendations, word prompts and movies of the second
// search module, "index.xml" (then handed over and merged with the
// advertisements parsed from the same bytes), "rcmmd_ads.xml" and the
// before-movie list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/CVDataPump/CDataProxy.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "logic/CAds.h"
#include "logic/CRcmmd.h"
#include "logic/CSearch.h"
#include "logic/CSearch2.h"
#include "platform/foundation/environment.h"

namespace {

CVWX::CDataProxy *search_pump() {
    static CVWX::CDataProxy *p = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumo_search_fuzz_XXXXXX").string();
        if (const char *root = mkdtemp(pattern.data())) platform::AppFolders::setRoot(root);
        cv_init_resource_path();
        return CVWX::CDataProxy::getInstance();
    }();
    return p;
}

void parse_search_ads(CVWX::CDataProxy *p, const uint8_t *data, size_t size, int kind, CVWX::IXmlCBTarget *target, void *param) {
    std::vector<char> copy(data, data + size);
    p->parseXML(copy.data(), static_cast<unsigned>(copy.size()), CVWX::XMLParams{kind, target, param});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    CVWX::CDataProxy *p = search_pump();

    CSearch search;
    SearchHotKeywordsRsp hot;
    hot.owner = &search;
    hot.document = std::make_unique<SearchKeyInfoType>();
    search.RDDoneProc(SEARCH_KIND_HOT, &hot, 0);
    parse_search_ads(p, data, size, SEARCH_KIND_HOT, &search, &hot);
    search.takeHotKeywordsAnswer(&hot);
    ResponeSearchUseKey result;
    result.owner = &search;
    result.document = std::make_unique<QueryResultInfoType>();
    search.RDDoneProc(SEARCH_KIND_RESULT, &result, 0);
    parse_search_ads(p, data, size, SEARCH_KIND_RESULT, &search, &result);
    search.takeSearchAnswer(&result);
    search.getSearchResultCountsPerMovieType();
    search.getAllMovies();
    ResponeAssociationUseKey association;
    search.RDDoneProc(SEARCH_KIND_ASSOCIATION, &association, 0);
    parse_search_ads(p, data, size, SEARCH_KIND_ASSOCIATION, &search, &association);
    search.getAssociationList();

    CSearch2 search2;
    for (int kind : {SEARCH2_KIND_RCMMDS, SEARCH2_KIND_PROMPTS, SEARCH2_KIND_MOVIES}) {
        SearchReq req;
        req.kind = kind;
        req.owner = &search2;
        parse_search_ads(p, data, size, kind, &search2, &req);
        search2.takeAnswer(&req);
    }

    CAds ads;
    ads.RDDoneProc(ADS_KIND_RCMMD, nullptr, 0);
    parse_search_ads(p, data, size, ADS_KIND_RCMMD, &ads, nullptr);
    BatchAdsRequest batch;
    parse_search_ads(p, data, size, ADS_KIND_BATCH, &ads, &batch);

    CRcmmd rcmmd;
    RcmmdRefresh refresh;
    parse_search_ads(p, data, size, RCMMD_KIND_INDEX, &rcmmd, &refresh);
    refresh.openRow.reset();
    refresh.openMovie.reset();
    CRcmmd::handOverBigPosters(refresh.rows, refresh.pending);
    CRcmmd::mergeAds(refresh.rows, ads.getRcmmdAds());
    return 0;
}
