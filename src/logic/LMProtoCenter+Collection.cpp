// The favourites requests: the history module's handle, the favourites list
// and its entries, adding and removing favourites, a favourite's episode and
// its play parameters. Each finds the history module (id 7); without it
// getters answer nil (the list an empty array) and the rest do nothing.
#include <cstdlib>
#include <list>
#include <string>

#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CHistory.h"
#include "logic/LMProtoCenter.h"
#include "logic/LMProtoCenterValues.h"
#include "platform/foundation/service_hosts.h"

using platform::Array;
using platform::Value;

namespace {

// Does not load the module; getCollectionHandle is the one selector here that does.
CHistory *pcCollectionHistoryModule() { return CVWX::cv_getModule<CHistory>(7); }


Value getCollectionHandle(platform::Object &, const Value &) {
    CHistory *m = pcCollectionHistoryModule();
    // Loads module 7 only if the first lookup finds nothing, and then has to look again because m
    // is still null. If the load fails, the answer is nil.
    if (!m && CVWX::cv_loadModule(7)) m = pcCollectionHistoryModule();
    if (!m) return Value();
    // The number is made from the module's IMovieInfoHost base, so whoever turns it back has to
    // read it as that type and not as CHistory.
    return Value(static_cast<unsigned long long>(MovieInfoHostHandle(static_cast<IMovieInfoHost *>(m))));
}

Value getPlayCollectionList(platform::Object &, const Value &) {
    Array out;
    if (CHistory *m = pcCollectionHistoryModule()) {
        std::list<uint64_t> ids;
        m->getHistoryListFromFavorite(&ids);
        for (uint64_t id : ids) out.push_back(Value(static_cast<unsigned long long>(id)));
    }
    return Value(std::move(out));
}

Value getPlayCollectionInfo(platform::Object &, const Value &param) {
    CHistory *m = pcCollectionHistoryModule();
    if (!m) return Value();
    tagGetFavoriteInfoReturn r;
    // A nonzero return means that no record was filled in, so r is not read and the answer is nil.
    if (m->getHistoryFavoriteRecordById(static_cast<uint64_t>(pcNumberOf(param)), &r) != 0) return Value();
    return Value(Array{Value(r.movie_id), Value(r.episode_index), Value(r.title), Value(r.progress),
                       Value(r.finished), Value(r.episode_total), Value(r.episode_count), Value(r.play_url),
                       Value(r.display_type), Value(static_cast<float>(r.score)), Value(r.history_flag ? 1 : 0)});
}

// Expects an array of 17 elements, the first a selector and the rest the favourite's fields. The
// answer tells the cases apart: nil without the module, kInvalidArgument for a bad parameter,
// otherwise 0 or what UpdateFavoriteHistoryMovieInfo returns.
Value addPlayCollectionItem(platform::Object &, const Value &param) {
    CHistory *m = pcCollectionHistoryModule();
    if (!m) return Value();
    if (param.count() < 17 || !param.isArray()) return Value(CHistory::kInvalidArgument);
    // Only a first element of 0 goes on to store a favourite; another number answers 0 and stores
    // nothing, so 0 alone does not prove that something was saved.
    if (pcNumberOf(param.at(0)) != 0) return Value(0);
    // Narrows an element to 32 unsigned bits. Signed fields cast the result once more, so
    // 4294967295 ends up as -1.
    auto u = [&](size_t i) { return static_cast<uint32_t>(pcNumberOf(param.at(i))); };
    FavoriteHistoryParams p;
    p.MovieId = u(1);
    p.EpisodeIndex = static_cast<int>(u(2));
    p.EpisodeCount = static_cast<int>(u(3));
    p.TotalEpisodeCount = static_cast<int>(u(4));
    p.PartIndex = static_cast<int>(u(5));
    p.PlaySecond = static_cast<int>(u(6));
    p.Finished = u(7) != 0;
    p.DisplayLevel = static_cast<int>(u(8));
    p.SkipHeader = static_cast<int>(u(9));
    p.DisplayType = static_cast<int>(u(10));
    p.Title = param.at(11).stringValue();
    p.DetailUrl = param.at(12).stringValue();
    p.ShortIntro = param.at(13).stringValue();
    p.PosterPath = param.at(14).stringValue();
    // Element 15 may come as a string or as a number: the string "8.5" is read as 8.5, and a
    // string that does not start with a number as 0.
    const Value score = param.at(15);
    p.Time = score.isString() ? std::atof(score.stringValue().c_str()) : score.doubleValue();
    p.VipOrNoHistory = pcNumberOf(param.at(16)) != 0;
    return Value(m->UpdateFavoriteHistoryMovieInfo(&p));
}

Value removePlayCollectionItem(platform::Object &, const Value &param) {
    if (CHistory *m = pcCollectionHistoryModule()) {
        // The parameter is the bare movie id, not an array. The second half of the key is set to
        // 0, where getCollectionPlayEpisodeIndex fills it from its element 1.
        _HISTORY_FAVORITE_RECORD_KEY key{static_cast<uint32_t>(pcNumberOf(param)), 0};
        m->history_remove_the_specified_favorite_record(&key);
    }
    return Value();
}

Value removeAllPlayCollectionItems(platform::Object &, const Value &) {
    if (CHistory *m = pcCollectionHistoryModule()) m->history_remove_recent_favorite_records();
    return Value();
}

Value getCollectionPlayEpisodeIndex(platform::Object &, const Value &param) {
    CHistory *m = pcCollectionHistoryModule();
    if (!m) return Value();
    _HISTORY_FAVORITE_RECORD_KEY key{static_cast<uint32_t>(pcNumberOf(param.at(0))),
                                     static_cast<uint32_t>(pcNumberOf(param.at(1)))};
    _HISTORY_FAVORITE_RECORD r;
    // Answers -1 both when no record is found and when the record found has remove_bookmark set,
    // so such a record counts as absent. Nil is kept for a missing module.
    if (m->history_get_favorite_record_by_movieId(&key, &r) != 0 || r.remove_bookmark) return Value(-1);
    return Value(r.episode_index);
}

Value getCollectionPlayParamsByMovieAndEpisodeId(platform::Object &, const Value &param) {
    CHistory *m = pcCollectionHistoryModule();
    if (!m) return Value();
    FavoriteHistoryParams p;
    p.MovieId = static_cast<uint32_t>(pcNumberOf(param.at(0)));
    p.EpisodeIndex = static_cast<int>(static_cast<uint32_t>(pcNumberOf(param.at(1))));
    // The same object carries the question and the answer: the two ids set above pick the record,
    // and the call fills in the text fields read below.
    if (m->GetFavoriteHistoryMovieInfo(&p) != 0) return Value();
    // The stored detail address wins. If it is empty, one is built from the movie id, so that id
    // 123 gives the service's base address followed by /mid_location?mid=123&ver=3.
    std::string url = p.DetailUrl;
    if (url.empty())
        url = platform::serviceBaseAddress(platform::ServiceHostKind::PadContent) +
              "/mid_location?mid=" + std::to_string(p.MovieId) + "&ver=3";
    return Value(Array{Value(url), Value(p.Title), Value(p.ShortIntro), Value(p.PosterPath)});
}

} // namespace

void LMProtoCenter_registerCollection(platform::Class &c) {
    struct Entry {
        const char *sel;
        Value (*fn)(platform::Object &, const Value &);
        // False for the two removing selectors, which return an empty Value, and true for the
        // rest.
        bool returnsValue;
    } entries[] = {
        {"getCollectionHandle:", &getCollectionHandle, true},
        {"getPlayCollectionList:", &getPlayCollectionList, true},
        {"getPlayCollectionInfo:", &getPlayCollectionInfo, true},
        {"addPlayCollectionItem:", &addPlayCollectionItem, true},
        {"removePlayCollectionItem:", &removePlayCollectionItem, false},
        {"removeAllPlayCollectionItems:", &removeAllPlayCollectionItems, false},
        {"getCollectionPlayEpisodeIndex:", &getCollectionPlayEpisodeIndex, true},
        {"getCollectionPlayParamsByMovieAndEpisodeId:", &getCollectionPlayParamsByMovieAndEpisodeId, true},
    };
    for (const Entry &e : entries) c.addMethod(platform::Selector(e.sel), {e.fn, e.returnsValue});
}
