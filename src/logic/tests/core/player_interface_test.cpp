// The player's interfaces to the logic modules: the defaults a module keeps
// for the operations it does not override, the records' identities, and the
// handles the player holds.
#include <gtest/gtest.h>

#include <memory>

#include "logic/IMovieInfoHost.h"
#include "logic/IReportHost.h"

namespace {

// A host that overrides nothing.
struct BareHost : IMovieInfoHost {};

// A module whose first base is not the interface, as the logic modules are:
// its handle is the interface part, not the object.
struct FirstBase {
    // Gives this part a vtable pointer and so a size, which on the usual ABIs pushes the interface
    // behind it to another address in the classes below. Were the interface first, object and
    // interface pointer would be equal and the handle test could prove nothing.
    virtual ~FirstBase() = default;
    int word = 7;
};

// Overrides one operation, with the answer 3 that no default gives and a counter, so a test can
// tell that a call through a handle reached this very object.
struct HistoryLike : FirstBase, IMovieInfoHost {
    int configAsked = 0;
    int GetPlayerConfigInfo(_PLayerConfigRecord *r) override
    {
        ++configAsked;
        r->ConfigValue = 3;
        return 0;
    }
};

struct ReportLike : FirstBase, IReportHost {
    std::string last;
    int ReportBeforeBatchAds(ReportBeforeBatchAdsParams *p) override
    {
        last = p->ReportUrl;
        return 0;
    }
};

// Counts the answers it gets and accepts any session number, so a callback cannot stay unseen
// behind a validity check. IsValid itself is not counted.
struct NullGuest : IMovieInfoGuest {
    bool IsValid(int) override { return true; }
    void RspVodMovieInfoFromDetail(const ReqVodMovieInfoParams &, bool) override { ++calls; }
    void RspEpisodePosterFromDetail(void *) override { ++calls; }
    void RspRelativePosterFromDetail(void *) override { ++calls; }
    void RspBeforeBatchAds(const ReqBeforeBatchAdsParams &) override { ++calls; }
    int calls = 0;
};

TEST(MovieInfoHost, OperationsNotOverriddenAnswerTheirDefaults)
{
    BareHost bare;
    IMovieInfoHost &h = bare;
    NullGuest guest;

    GetVodMovieInfoParams vod;
    vod.DetailSessionId = 4;
    ReqVodMovieInfoParams req;
    ReqBeforeBatchAdsParams ads;
    GetBeforeBatchAdsParams getAds;
    GetVodLocalMovieInfoParams local;
    GetTaskLocalMovieInfoParams task;
    VodHistoryParams vh;
    FavoriteHistoryParams fav;
    VodLocalHistoryParams vlh;
    FileLocalHistoryParams flh;
    TaskLocalHistoryParams tlh;
    WebLocalHistoryParams wlh;
    _PLayerConfigRecord cfg;
    cfg.ConfigKind = 1;
    // Odd start values such as 9 here, -5 for the session and "unchanged" for the address make any
    // write by a default show up in the checks at the end.
    cfg.ConfigValue = 9;
    int session = -5;
    std::string a = "a", b = "b", url = "unchanged";

    // The calls run while the array is being built, in the order written, so every default in it
    // has answered before the first result is compared. Only GetCanBeDownload has a default of 1;
    // the other rows expect 0.
    struct Case {
        const char *op;
        int got;
        int want;
    } cases[] = {
        {"GetVodMovieInfo", h.GetVodMovieInfo(&vod), 0},
        {"ReqVipMoviePlayUrl", h.ReqVipMoviePlayUrl(req, &guest), 0},
        {"ReqVodMovieInfo", h.ReqVodMovieInfo(req, &guest), 0},
        {"GenerateDetailSessionId", h.GenerateDetailSessionId(&session), 0},
        {"DestoryDetialSession", h.DestoryDetialSession(1), 0},
        {"GetMovieEpisodesInfo", h.GetMovieEpisodesInfo(1, 0, a, b), 0},
        {"ReqBeforeBatchAds", h.ReqBeforeBatchAds(ads, &guest), 0},
        {"GetBeforeBatchAds", h.GetBeforeBatchAds(&getAds), 0},
        {"GetVodLocalMovieInfo", h.GetVodLocalMovieInfo(&local), 0},
        {"GetLocalVodTaskFolderMovieListCountWhenSuccess", h.GetLocalVodTaskFolderMovieListCountWhenSuccess(3), 0},
        {"GetTaskLocalMovieInfo", h.GetTaskLocalMovieInfo(&task), 0},
        {"GetCanBeDownload", h.GetCanBeDownload(1, 0, &url), 1},
        {"GetVodHistoryMovieInfo", h.GetVodHistoryMovieInfo(&vh), 0},
        {"UpdateVodHistoryMovieInfo", h.UpdateVodHistoryMovieInfo(&vh), 0},
        {"GetFavoriteHistoryMovieInfo", h.GetFavoriteHistoryMovieInfo(&fav), 0},
        {"UpdateFavoriteHistoryMovieInfo", h.UpdateFavoriteHistoryMovieInfo(&fav), 0},
        {"DeleteFavoriteHistoryMovieInfo", h.DeleteFavoriteHistoryMovieInfo(&fav), 0},
        {"GetVodLocalHistoryMovieInfo", h.GetVodLocalHistoryMovieInfo(&vlh), 0},
        {"UpdateVodLocalHistoryMovieInfo", h.UpdateVodLocalHistoryMovieInfo(&vlh), 0},
        {"GetFileLocalHistoryMovieInfo", h.GetFileLocalHistoryMovieInfo(&flh), 0},
        {"UpdateFileLocalHistoryMovieInfo", h.UpdateFileLocalHistoryMovieInfo(&flh), 0},
        {"GetTaskLocalHistoryMovieInfo", h.GetTaskLocalHistoryMovieInfo(&tlh), 0},
        {"UpdateTaskLocalHistoryMovieInfo", h.UpdateTaskLocalHistoryMovieInfo(&tlh), 0},
        {"GetWebLocalHistoryMovieInfo", h.GetWebLocalHistoryMovieInfo(&wlh), 0},
        {"UpdateWebLocalHistoryMovieInfo", h.UpdateWebLocalHistoryMovieInfo(&wlh), 0},
        {"GetPlayerConfigInfo", h.GetPlayerConfigInfo(&cfg), 0},
        {"UpdatePlayerConfigInfo", h.UpdatePlayerConfigInfo(&cfg), 0},
        {"AddAdsRecord", h.AddAdsRecord(_AdRecord{}), 0},
        {"GetDownloadedPercent", h.GetDownloadedPercent(1, 0), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want) << c.op;

    EXPECT_EQ(h.GetDetailInfoByPlayer(1), nullptr);
    EXPECT_EQ(h.GetDetailEpisodesByPlayer(1), nullptr);
    EXPECT_EQ(h.GetDetailRelativesByPlayer(1), nullptr);
    int found = 7;
    EXPECT_EQ(h.GetLocalVodTaskFolderMovieListWhenSuccess(3, &found), nullptr);
    h.ReqDetailEpisodePosterByPlayer(1, 0, &guest);
    h.ReqDetailRelativePosterByPlayer(1, 0, &guest);
    h.discardRequestBatchAds();

    // The defaults touch nothing: no out-parameter written, no guest called.
    EXPECT_EQ(session, -5);
    EXPECT_EQ(a, "a");
    EXPECT_EQ(b, "b");
    EXPECT_EQ(url, "unchanged");
    EXPECT_EQ(found, 7);
    EXPECT_EQ(cfg.ConfigValue, 9);
    // Covers the table and the void calls together, since the same guest was handed to each
    // operation that takes one.
    EXPECT_EQ(guest.calls, 0);

    IReportHost *bareReport = nullptr;
    struct BareReport : IReportHost {} report;
    bareReport = &report;
    ReportBeforeBatchAdsParams params;
    EXPECT_EQ(bareReport->ReportBeforeBatchAds(&params), 0);
}

TEST(MovieInfoHost, HandleIsTheInterfacePartAsAFull64BitNumber)
{
    // Heap objects sit above 4 GiB here, so a handle cut to 32 bits would
    // point elsewhere.
    auto history = std::make_unique<HistoryLike>();
    // The conversion to the interface moves the pointer, so it has to come before the number is
    // made. A number made from the whole object's address would be read back as an interface at
    // the wrong place.
    IMovieInfoHost *part = history.get();
    uint64_t handle = MovieInfoHostHandle(part);
    EXPECT_NE(handle >> 32, 0u);
    // Both sides are cast to void * because comparing the typed pointers would first convert the
    // object to its interface part, and they would then be equal.
    EXPECT_NE(static_cast<void *>(part), static_cast<void *>(history.get()));

    IMovieInfoHost *back = MovieInfoHostFromHandle(handle);
    _PLayerConfigRecord cfg;
    cfg.ConfigKind = 1;
    EXPECT_EQ(back->GetPlayerConfigInfo(&cfg), 0);
    // The 3 comes from the override, while the default leaves the 0 set at construction. Together
    // with the counter this shows that the rebuilt pointer dispatches to the object.
    EXPECT_EQ(cfg.ConfigValue, 3);
    EXPECT_EQ(history->configAsked, 1);
    // The shortened handle is only compared, never called through, as its address is not the
    // object's.
    EXPECT_EQ(MovieInfoHostFromHandle(static_cast<uint32_t>(handle)) == back, false);

    auto report = std::make_unique<ReportLike>();
    uint64_t reportHandle = ReportHostHandle(report.get());
    ReportBeforeBatchAdsParams params;
    params.ReportUrl = "http://127.0.0.1/b?x=1";
    EXPECT_EQ(ReportHostFromHandle(reportHandle)->ReportBeforeBatchAds(&params), 0);
    EXPECT_EQ(report->last, "http://127.0.0.1/b?x=1");
}

TEST(MovieInfoHost, RecordsStartAsThePlayerExpects)
{
    _AdRecord ad;
    EXPECT_EQ(ad.AdId | ad.AdType | ad.TaskId | ad.Reserved1 | ad.Reserved2, 0u);
    _PLayerConfigRecord cfg;
    EXPECT_EQ(cfg.ConfigKind, 0);
    EXPECT_EQ(cfg.ConfigValue, 0);

    // A module that leaves the answer alone says: may be played, may not be
    // downloaded.
    GetVodMovieInfoParams vod;
    EXPECT_EQ(vod.CopyRight, 1);
    EXPECT_EQ(vod.CanBeDownloaded, 0);
    EXPECT_EQ(vod.NextEpisodeIsAdvance, 0);

    ReqBeforeBatchAdsParams ads;
    EXPECT_EQ(ads.AdCount, 0);
    // The ten slots exist even when AdCount is 0, so the size of the array says nothing about how
    // many are filled.
    EXPECT_EQ(std::size(ads.Ads), 10u);
}

TEST(MovieInfoHost, AdRecordsAreTheSameWhenIdAndKindAre)
{
    // Only the first two numbers decide: 17, 3 equals 17, 3 although the rest differ as 100, 0, 0
    // and 200, 5, 6. Changing the 3 to 0 or the 17 to 18 is enough to part them.
    struct Case {
        _AdRecord a, b;
        bool same;
    } cases[] = {
        {{17, 3, 100, 0, 0}, {17, 3, 200, 5, 6}, true},
        {{17, 3, 100, 0, 0}, {17, 0, 100, 0, 0}, false},
        {{17, 3, 100, 0, 0}, {18, 3, 100, 0, 0}, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.a == c.b, c.same) << c.a.AdId << "/" << c.a.AdType << " vs " << c.b.AdId << "/" << c.b.AdType;
        EXPECT_EQ(c.b == c.a, c.same);
    }
}

} // namespace
