// The play-history requests: the history module's handle for the player,
// the search history, the online play history list and its entries, the
// writing of play records by kind, the play parameters of a history entry
// and the bookmark test. Each finds the history module (id 7); without it
// getters answer nil (the list an empty array, the bookmark test NO) and
// the rest do nothing. The online play-record lookups ask the service
// layer's play-record store instead.
#include <cstdlib>
#include <list>
#include <string>

#include "framework/CV/CVProtoCenter.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CHistory.h"
#include "logic/LMProtoCenter.h"
#include "logic/LMUrlKit.h"
#include "service/MediaRecord/LMCDataRecord.h"
#include "service/Player/LMAdapterPlayerToPlayRecord.h"
#include "service/Player/LMDataPlayer.h"

using platform::Array;
using platform::Value;

namespace {

// Looked up afresh for each request and never kept, because the module may be loaded or gone
// between two requests. The result can be null, so each handler tests it before use.
CHistory *pcHistoryHistoryModule() { return CVWX::cv_getModule<CHistory>(7); }

// An argument read as a number: a number, or a decimal text.
int64_t lm_number(const Value &v) {
    // Base 10 is fixed, so "010" reads as 10 and not as octal 8. Reading stops at the first
    // character that is not a digit: "12ab" gives 12, and text with no leading number gives 0
    // rather than an error.
    if (v.isString()) return std::strtoll(v.stringValue().c_str(), nullptr, 10);
    return v.intValue();
}

// Titles with an id above this have no detail document of their own.
constexpr int64_t kDetailIdLimit = 500000;

// Documents are grouped in folders of a thousand ids by integer division: 123456 gives
// "/ipad/detail/123/123456.xml", and 999 gives "/ipad/detail/0/999.xml".
std::string detailAddress(int32_t movieId) {
    return lm_service_url(platform::ServiceHostKind::DataServer, "/ipad/detail/") + std::to_string(movieId / 1000) +
           "/" + std::to_string(movieId) + ".xml";
}

// The one request of this category that loads the module when it is missing. After a successful
// load the look-up is repeated, since the load call itself does not hand back the module.
Value getHistoryHandle(platform::Object &, const Value &) {
    CHistory *m = pcHistoryHistoryModule();
    if (!m && CVWX::cv_loadModule(7)) m = pcHistoryHistoryModule();
    if (!m) return Value();
    // The cast to IMovieInfoHost must come before the pointer becomes a number: a base's address
    // may differ from that of the whole object, so the number stands for the interface and must be
    // read back as that, not as a CHistory.
    return Value(static_cast<unsigned long long>(MovieInfoHostHandle(static_cast<IMovieInfoHost *>(m))));
}

// Works in two steps, first the ids and then one look-up per id, keeping the module's order. Rows
// that cannot be read or have an empty title are dropped, so the answer may be shorter than the id
// list.
Value getSearchHistory(platform::Object &, const Value &) {
    CHistory *m = pcHistoryHistoryModule();
    if (!m) return Value();
    std::list<uint64_t> ids;
    m->getHistoryListFromSearch(&ids);
    Array out;
    for (uint64_t id : ids) {
        // Made anew on each pass, so a title from the row before cannot carry over into this one.
        tagGetHistoryInfoReturn r;
        if (m->getHistorySearchRecordById(id, &r) == 0 && !r.title.empty()) out.push_back(Value(r.title));
    }
    return Value(std::move(out));
}

// An empty or non-text argument is ignored, so no blank search is recorded. Only the film name is
// filled in; the record's other fields keep their initial values.
Value addSearchHistory(platform::Object &, const Value &param) {
    CHistory *m = pcHistoryHistoryModule();
    if (!m || !param.isString() || param.stringValue().empty()) return Value();
    _HISTORY_SEARCH_MOVIE_RECORD r;
    r.film_name = param.stringValue();
    m->history_update_search_record(&r);
    return Value();
}

// The key is built from the text of the search itself. A number is ignored, unlike in the play
// history requests, which go through lm_number.
Value deleteSearchHistoryById(platform::Object &, const Value &param) {
    CHistory *m = pcHistoryHistoryModule();
    if (!m || !param.isString()) return Value();
    _HISTORY_SEARCH_MOVIE_RECORD_KEY key{param.stringValue()};
    m->history_remove_the_specified_search_record(&key);
    return Value();
}

Value deleteSearchHistory(platform::Object &, const Value &) {
    if (CHistory *m = pcHistoryHistoryModule()) m->history_remove_recent_search_records();
    return Value();
}

// Serves two selectors. It builds a temporary player description holding only play type 0 and the
// movie id, and lets the adapter find the matching record; the history module is not involved.
Value onlinePlayRecord(platform::Object &, const Value &param) {
    auto player = std::make_shared<LMDataPlayer>();
    player->setPlayType(0);
    player->playVodInfo()->setMovieID(static_cast<uint32_t>(lm_number(param.at(0))));
    // The cast gives null both when there is no record and when the record is of another kind, so
    // one test below covers the two cases.
    const auto record =
        std::dynamic_pointer_cast<LMCDataRecordOnline>(LMAdapterPlayerToPlayRecord::playRecordOnlineWithPlayerData(player));
    // "Not found" is an array with the single entry -1, not nil. A caller must look at the first
    // entry before reading the other three, which exist only on success.
    if (!record) return Value(Array{Value(-1)});
    return Value(Array{record->episodeIndex(), record->isFinished(), record->movieID(), record->subMovieID()});
}

// Gives ids alone; the details of one are fetched by passing it to getPlayHistoryInfo. A missing
// module and an empty history look the same to the caller.
Value getPlayHistoryList(platform::Object &, const Value &) {
    Array out;
    if (CHistory *m = pcHistoryHistoryModule()) {
        std::list<uint64_t> ids;
        m->getHistoryListFromVod(&ids);
        for (uint64_t id : ids) out.push_back(Value(static_cast<unsigned long long>(id)));
    }
    return Value(std::move(out));
}

Value getPlayHistoryInfo(platform::Object &, const Value &param) {
    CHistory *m = pcHistoryHistoryModule();
    if (!m) return Value();
    tagGetHistoryInfoReturn r;
    if (m->getHistoryVodRecordById(static_cast<uint64_t>(lm_number(param)), &r) != 0) return Value();
    std::string url = r.play_url;
    const int32_t movieId = static_cast<int32_t>(r.movie_id);
    // A stored address wins. Otherwise one is built for ids below the limit: 499999 gets a detail
    // address, while 500000 keeps an empty one and the rest of the entry is still answered.
    if (url.empty() && movieId < kDetailIdLimit) url = detailAddress(movieId);
    // Callers read these nine values by position, so a new value belongs at the end and none may
    // be moved.
    return Value(Array{Value(r.movie_id), Value(r.episode_index), Value(r.title), Value(r.progress),
                       Value(r.finished), Value(url), Value(r.time), Value(r.poster_path), Value(r.history_flag)});
}

Value removePlayHistoryItem(platform::Object &, const Value &param) {
    if (CHistory *m = pcHistoryHistoryModule()) {
        // Only a movie id arrives here, so the key's second field, which carries the episode in
        // movieHasBookmark, is 0.
        _HISTORY_VOD_RECORD_KEY key{static_cast<uint32_t>(lm_number(param)), 0};
        m->history_remove_the_specified_vod_record(&key);
    }
    return Value();
}

Value removeAllPlayHistoryItems(platform::Object &, const Value &) {
    if (CHistory *m = pcHistoryHistoryModule()) m->history_remove_recent_vod_records();
    return Value();
}

// YES when the episode has a row whose play position may be offered.
Value movieHasBookmark(platform::Object &, const Value &param) {
    CHistory *m = pcHistoryHistoryModule();
    if (!m) return Value(false);
    _HISTORY_VOD_RECORD_KEY key{static_cast<uint32_t>(lm_number(param.at(0))),
                                static_cast<uint32_t>(lm_number(param.at(1)))};
    _HISTORY_VOD_RECORD r;
    // The look-up must come first: 0 means the row was found, and only then does r hold anything
    // worth testing.
    return Value(m->history_get_vod_record_by_movieId_and_episodeId(&key, &r) == 0 && !r.remove_bookmark);
}

// The argument is [kind, address of a struct, play address, short intro, poster path]. The kind
// decides which struct the address is read as, so the two must agree, and the struct must stay
// alive until the call returns. The three texts are used for kind 0 only.
Value setMovieInfoToHistory(platform::Object &, const Value &param) {
    CHistory *m = pcHistoryHistoryModule();
    if (!m) return Value();
    const int64_t kind = lm_number(param.at(0));
    const void *address = reinterpret_cast<const void *>(static_cast<uintptr_t>(lm_number(param.at(1))));
    // The kind is tested before the address, so an unknown kind such as 3 answers 0 even with a
    // null address; a known kind with a null address answers kInvalidArgument.
    if (kind < 0 || kind > 2) return Value(0);
    if (!address) return Value(CHistory::kInvalidArgument);
    if (kind == 0) {
        const auto *in = static_cast<const HistoryMovieInfoVod *>(address);
        _HISTORY_VOD_RECORD r;
        r.movie_id = in->movie_id;
        r.episode_index = in->episode_index;
        r.part_index = in->part_index;
        r.play_second = in->play_second;
        r.play_state = static_cast<int>(in->play_state);
        r.display_lever = in->display_lever;
        r.skip_header = in->skip_header != 0;
        r.title = in->title;
        // These three texts come from the request's own entries 2 to 4, not from the struct.
        r.play_url = param.at(2).stringValue();
        r.short_intro = param.at(3).stringValue();
        r.poster_path = param.at(4).stringValue();
        return Value(m->history_update_vod_record(&r));
    }
    if (kind == 1) {
        const auto *in = static_cast<const HistoryMovieInfoLocal *>(address);
        _HISTORY_LOCAL_RECORD r;
        r.movie_id = in->movie_id;
        r.episode_index = in->episode_index;
        r.part_index = in->part_index;
        r.play_second = in->play_second;
        r.play_state = static_cast<int>(in->play_state);
        r.path_and_name = in->path_and_name;
        return Value(m->history_update_local_record(&r));
    }
    // Kinds 0 and 1 have returned by now and the range test removed the others, so this is kind 2.
    // Its record is keyed by the relative path instead of a movie id.
    const auto *in = static_cast<const HistoryMovieInfoWifi *>(address);
    _HISTORY_WIFI_MOVIE_RECORD r;
    r.key.path = in->relative_path;
    r.play_second = in->play_second;
    r.play_state = static_cast<int>(in->play_state);
    r.subtitle_option = in->subtitle_option;
    r.subtitle_path = in->subtitle_path;
    return Value(m->history_update_wifi_record(&r));
}

Value getMovieInfoFromHistory(platform::Object &, const Value &) {
    return pcHistoryHistoryModule() ? Value(0) : Value();
}

Value getVODPlayParamsFromHistory(platform::Object &, const Value &param) {
    CHistory *m = pcHistoryHistoryModule();
    if (!m) return Value();
    _HISTORY_VOD_RECORD_KEY key{static_cast<uint32_t>(lm_number(param.at(0))),
                                static_cast<uint32_t>(lm_number(param.at(1)))};
    _HISTORY_VOD_RECORD r;
    if (m->history_get_vod_record_by_movieId_and_episodeId(&key, &r) != 0) return Value();
    std::string url = r.play_url;
    const std::string pad = platform::serviceBaseAddress(platform::ServiceHostKind::PadContent);
    // A stored address that contains the pad content service's base is treated like a missing one
    // and replaced by the detail document's address. The text is searched for anywhere, not just
    // at the start.
    if (url.empty() || url.find(pad) != std::string::npos) {
        // Here a title above the limit gets no answer at all, since without a usable address there
        // is nothing to play. An id of exactly 500000 passes.
        if (r.movie_id > kDetailIdLimit) return Value();
        url = detailAddress(static_cast<int32_t>(r.movie_id));
    }
    return Value(Array{Value(url), Value(r.title), Value(r.short_intro), Value(r.poster_path)});
}

// The argument carries the address of an answer made on the heap, which this handler takes over
// and deletes. It must therefore run once per answer, and the sender must not touch the answer
// afterwards.
Value rspDeleteInvalidAds(platform::Object &, const Value &param) {
    auto *answer = const_cast<DeleteInvalidAdsAnswer *>(
        static_cast<const DeleteInvalidAdsAnswer *>(cv_recordAddressOf(param)));
    if (!answer) return Value();
    std::vector<uint32_t> *ids = answer->ids;
    // The list is detached first, so the answer no longer points at it when it is deleted below.
    answer->ids = nullptr;
    // With the module loaded the list is passed on and not freed here; without it nobody else
    // would free it. A null list is harmless to delete.
    if (CHistory *m = pcHistoryHistoryModule()) m->DeleteInvalidAdsRecord(ids);
    else delete ids;
    delete answer;
    return Value();
}

} // namespace

void LMProtoCenter_registerHistory(platform::Class &c) {
    struct Entry {
        const char *sel;
        Value (*fn)(platform::Object &, const Value &);
        bool returnsValue;
    } entries[] = {
        {"getHistoryHandle:", &getHistoryHandle, true},
        {"getSearchHistory:", &getSearchHistory, true},
        {"addSearchHistory:", &addSearchHistory, false},
        {"deleteSearchHisotryById:", &deleteSearchHistoryById, false},
        {"deleteSearchHistory", &deleteSearchHistory, false},
        {"onlinePlayRecord:", &onlinePlayRecord, true},
        {"getPlayEpisodeIndex:", &onlinePlayRecord, true},
        {"getPlayHistoryList:", &getPlayHistoryList, true},
        {"getPlayHistoryInfo:", &getPlayHistoryInfo, true},
        {"removePlayHistoryItem:", &removePlayHistoryItem, false},
        {"removeAllPlayHistoryItems:", &removeAllPlayHistoryItems, false},
        {"movieHasBookmark:", &movieHasBookmark, true},
        {"setMovieInfoToHistory:", &setMovieInfoToHistory, true},
        {"getMovieInfoFromHistory:", &getMovieInfoFromHistory, true},
        {"getVODPlayParamsFromHistory:", &getVODPlayParamsFromHistory, true},
        {"rspDeleteInvalidAds:", &rspDeleteInvalidAds, false},
    };
    // The selector text is what a caller asks by, so its spelling in the table must match the
    // callers' letter for letter. The flag beside it is false for the handlers that have nothing
    // to answer.
    for (const Entry &e : entries) c.addMethod(platform::Selector(e.sel), {e.fn, e.returnsValue});
}
