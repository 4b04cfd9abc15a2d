// The search category: the search screens' requests and getters of the
// search module (8) and of the second search module (16), and their
// answers, which turn the module's answer record into an array and free it.
// A selector given too few elements or the wrong kind of parameter does
// nothing and answers nil; so does every selector whose module is not
// loaded.
#include <string>
#include <vector>

#include "framework/CV/CVCategories.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CHistory.h"
#include "logic/CSearch.h"
#include "logic/CSearch2.h"
#include "logic/ErrorCode.h"
#include "logic/LMProtoCenter.h"

using platform::Array;
using platform::Value;

namespace {

// Looks the module up afresh at each call and gives null while it is not loaded, so callers test
// the pointer before use.
CSearch *searchModule() { return CVWX::cv_getModule<CSearch>(8); }
CSearch2 *search2Module() { return CVWX::cv_getModule<CSearch2>(16); }
// Serves only as a gate: the methods that ask it take no data from the history module, but answer
// nil without it.
bool historyLoaded() { return CVWX::cv_getModule<CHistory>(7) != nullptr; }

// The parameter carries the address of a posted record, not a copy. The cast is unchecked, so R
// must be the type the sender allocated for this very answer. A null address stays null, and
// callers test for it. Whoever gets the record here also has to delete it, once, on every path.
template <class R> R *pcSearchRecordOf(const Value &param) {
    return static_cast<R *>(const_cast<void *>(cv_recordAddressOf(param)));
}

// The movie id at position 1 of an array parameter; false when there is none.
bool movieIdOf(const Value &param, int32_t *id) {
    // The tests run left to right, so position 1 is read only once the parameter is known to be an
    // array of two or more. Position 0 is not looked at. On false, *id is left as it was.
    if (!param.isArray() || param.count() < 2 || !param.at(1).isNumber()) return false;
    *id = static_cast<int32_t>(param.at(1).intValue());
    return true;
}

// The page reads these 18 values by position, so a new one can only go at the end, and even that
// would shift the id which getMovieByMovieType appends at index 18.
Value itemArray(const QueryResultMovieType &m) {
    // Only the low byte of pay_type counts for the flag at index 6: 1 gives true, 256 gives false.
    return Value(Array{Value(m.local_poster), Value(m.title), Value(m.single_intro), Value(m.score),
                       Value(m.version_info), Value(false), Value((m.pay_type & 0xff) != 0),
                       Value(m.url_movie_detail), Value(m.soukan_flag), Value(m.action), Value(m.url_action),
                       Value(m.year), Value(m.director), Value(m.artist), Value(m.short_intro), Value(m.autoplay),
                       Value(m.version_tag), Value(m.movie_type)});
}

// ---- module 8 ----

Value reqSearchHotKeywords(platform::Object &, const Value &) {
    if (CSearch *m = searchModule()) m->reqSearchHotKeywords();
    return Value();
}

Value reqSearchByKeyword(platform::Object &, const Value &param) {
    CSearch *m = searchModule();
    // The text pointer is only sure to last for this call, so it is passed straight on and not
    // kept here.
    if (m && param.isString()) m->reqSearchByKeyword(param.stringValue().c_str());
    return Value();
}

Value reqKeywordAssociationList(platform::Object &, const Value &param) {
    CSearch *m = searchModule();
    if (m && param.isString()) m->reqKeywordAssociationList(param.stringValue().c_str());
    return Value();
}

// Unlike the other requests to this module, this one answers what the module returns instead of
// nil.
Value reqSearchResourceThumbnail(platform::Object &, const Value &param) {
    CSearch *m = searchModule();
    int32_t id = 0;
    if (!m || !movieIdOf(param, &id)) return Value();
    return Value(m->requestPoster(id, deviceModel() == 11));
}

Value getSearchResourceItemInfo(platform::Object &, const Value &param) {
    CSearch *m = searchModule();
    int32_t id = 0;
    // All three conditions must hold before the lookup; id is valid only after movieIdOf has
    // answered true.
    if (!m || !historyLoaded() || !movieIdOf(param, &id)) return Value();
    const QueryResultMovieType *movie = m->getSearchResultMovie(id);
    return movie ? itemArray(*movie) : Value();
}

Value isWatchedMovie(platform::Object &, const Value &param) {
    if (!historyLoaded() || !param.isNumber()) return Value();
    return Value(false);
}

// Answers [type, count] pairs, led by a row of type 0 with the length of the whole result list.
// With counts 1→3 and 2→4 and a list of 7, the answer is [[0, 7], [1, 3], [2, 4]]. Without any
// pairs it is nil, not a lone zero row.
Value getSearchResourceCountsPerMovieType(platform::Object &, const Value &) {
    CSearch *m = searchModule();
    if (!m) return Value();
    const auto pairs = m->getSearchResultCountsPerMovieType();
    if (pairs.empty()) return Value();
    Array out{Value(Array{Value(0), Value(m->getSearchResultListCount())})};
    for (const auto &[type, count] : pairs) out.push_back(Array{Value(type), Value(count)});
    return Value(std::move(out));
}

Value getMovieByMovieType(platform::Object &o, const Value &param) {
    CSearch *m = searchModule();
    if (!m || !param.isNumber()) return Value();
    const int32_t type = static_cast<int32_t>(param.intValue());
    // Type 0 stands for all movies, matching the leading row of
    // getSearchResourceCountsPerMovieType.
    const std::vector<int32_t> ids = type == 0 ? m->getAllMovies() : m->getMoviesIdByType(type);
    if (ids.empty()) return Value();
    Array out;
    for (int32_t id : ids) {
        // The getter is called directly with a parameter built for it: movieIdOf reads position 1,
        // so the empty text merely fills position 0.
        const Value item = getSearchResourceItemInfo(o, Value(Array{Value(""), Value(id)}));
        // A nil item, as when the history module is not loaded or the id is unknown, becomes an
        // empty array. The entry is then [id] alone, and the id is at index 18 only in a full
        // entry; taking the last element works for both.
        Array a = item.isArray() ? item.arrayValue() : Array();
        a.push_back(Value(id));
        out.push_back(Value(std::move(a)));
    }
    return Value(std::move(out));
}

Value rspSearchHotKeywords(platform::Object &, const Value &param) {
    auto *rsp = pcSearchRecordOf<SearchHotKeywordsRsp>(param);
    if (!rsp) return Value();
    // The code is copied out first because the record is deleted before the code is tested.
    const int32_t code = rsp->code;
    CSearch *m = searchModule();
    // The module gets failed answers as well; the sections below are then read from the module,
    // not from the record.
    if (m) m->takeHotKeywordsAnswer(rsp);
    delete rsp;
    if (code != 0) return Value(Array{Value(), Value(code), Value("获取今日热搜信息失败！")});
    // A successful answer without the module gives an empty array, which differs from both the nil
    // for a missing record and the three-element answers.
    if (!m) return Value(Array());
    Array sections;
    for (const SearchKeySecType &sec : m->getSearchHotList()) {
        Array titles;
        for (const SearchKeyType &k : sec.movies) titles.push_back(Value(k.title));
        sections.push_back(Array{Value(sec.sec_title), Value(std::move(titles))});
    }
    // Success and failure share the layout [sections, code, message]. Each section is [title,
    // [keyword titles]].
    return Value(Array{Value(std::move(sections)), Value(0), Value("")});
}

Value rspSearchMovieResult(platform::Object &, const Value &param) {
    auto *rsp = pcSearchRecordOf<ResponeSearchUseKey>(param);
    if (!rsp) return Value();
    CSearch *m = searchModule();
    if (!m) {
        delete rsp;
        return Value();
    }
    // The module must take the answer before its lists are read below, otherwise they would not
    // reflect this search.
    m->takeSearchAnswer(rsp);
    Value out;
    if (rsp->result == 0) {
        Array results, recommends;
        // A null list leaves the array empty, so a successful answer always has arrays at
        // positions 1 and 2. They hold movie ids only; getSearchResourceItemInfo gives the details
        // of an id.
        if (const auto *list = m->getSearchResultList())
            for (const QueryResultMovieType &mv : *list) results.push_back(Value(mv.movie_id));
        if (const auto *list = m->getSearchRecommendList())
            for (const QueryResultMovieType &mv : *list) recommends.push_back(Value(mv.movie_id));
        out = Value(Array{Value(rsp->keyword), Value(std::move(results)), Value(std::move(recommends)), Value(0),
                          Value(getDescriptionFromErrorCode(rsp->error))});
    } else {
        // A failure keeps the five positions, with an empty keyword and nil for both lists, so
        // result and error text stay at 3 and 4.
        out = Value(Array{Value(""), Value(), Value(), Value(rsp->result), Value(getDescriptionFromErrorCode(rsp->error))});
    }
    // Freed only now, since keyword, result and error are read from the record while the answer is
    // built.
    delete rsp;
    return out;
}

Value rspSearchAssociationResult(platform::Object &, const Value &param) {
    auto *rsp = pcSearchRecordOf<ResponeAssociationUseKey>(param);
    if (!rsp) return Value();
    CSearch *m = searchModule();
    Value out;
    if (m) {
        Array titles, vips;
        for (const AssociateItemType &item : m->getAssociationList()) {
            // Skipping the whole item keeps titles and vips parallel: index i in one belongs to
            // index i in the other.
            if (item.title.empty()) continue;
            titles.push_back(Value(item.title));
            vips.push_back(Value(item.vip));
        }
        out = Value(Array{Value(rsp->keyword), Value(std::move(titles)), Value(std::move(vips)), Value(rsp->result),
                          Value(getDescriptionFromErrorCode(rsp->error))});
    }
    delete rsp;
    return out;
}

Value rspSearchResultPoster(platform::Object &, const Value &param) {
    auto *rsp = pcSearchRecordOf<RequestSearchPosterType>(param);
    if (!rsp) return Value();
    CSearch *m = searchModule();
    Value out;
    if (m) {
        // Handed over before the lookup, so that local_poster is read after the module has dealt
        // with the answer. A movie no longer in the results gives an empty path, while id and
        // result are still reported.
        m->takePosterAnswer(rsp);
        const QueryResultMovieType *movie = m->getSearchResultMovie(rsp->movie_id);
        out = Value(Array{Value(""), Value(rsp->movie_id), Value(movie ? movie->local_poster : std::string()),
                          Value(rsp->result)});
    }
    delete rsp;
    return out;
}

// ---- module 16 ----

Value search2MovieArray(const SearchMovie &m, bool retina) {
    // The retina address is used only when the device wants it and it is not empty; otherwise the
    // ordinary one stands in. The reference points into m, so no text is copied here.
    const std::string &poster = retina && !m.url_poster_retina.empty() ? m.url_poster_retina : m.url_poster;
    return Value(Array{Value(m.movie_id), Value(m.action), Value(m.url_action), Value(m.title), Value(m.single_intro),
                       Value(m.year), Value(m.director), Value(m.artist), Value(m.short_intro),
                       Value(m.url_movie_detail), Value(m.version_tag), Value(m.score), Value(m.pay_type),
                       Value(m.soukan_flag), Value(m.autoplay), Value(poster), Value(m.movie_type)});
}

Value reqSearchRcmmds(platform::Object &, const Value &) {
    if (CSearch2 *m = search2Module()) m->reqSearchRcmmds();
    return Value();
}

Value reqSearchPrompts(platform::Object &, const Value &param) {
    CSearch2 *m = search2Module();
    if (m && param.isString()) m->reqSearchPrompts(param.stringValue().c_str());
    return Value();
}

Value reqSearchMovies(platform::Object &, const Value &param) {
    CSearch2 *m = search2Module();
    if (m && param.isString()) m->reqSearchMovies(param.stringValue().c_str());
    return Value();
}

// The id comes first here, as [id, text], whereas module 8's requests expect it at position 1.
Value reqSearchPoster(platform::Object &, const Value &param) {
    CSearch2 *m = search2Module();
    if (!m || !param.isArray() || param.count() < 2 || !param.at(0).isNumber() || !param.at(1).isString())
        return Value();
    m->reqSearchPoster(static_cast<int32_t>(param.at(0).intValue()), param.at(1).stringValue().c_str());
    return Value();
}

// Reads a module-16 answer: takes its lists over and frees it; the result.
int32_t takeSearch2(const Value &param, bool *ok) {
    auto *req = pcSearchRecordOf<SearchReq>(param);
    *ok = req != nullptr;
    // A result of 0 also means success, so callers must look at *ok to tell a missing record from
    // a good answer.
    if (!req) return 0;
    if (CSearch2 *m = search2Module()) m->takeAnswer(req);
    // Copied before the delete. The record is freed even when the module is not loaded, and
    // callers get only this number.
    const int32_t result = req->result;
    delete req;
    return result;
}

// The answer is [result, section, ...], each section a flat array of its title followed by its
// entries, such as [0, ["A", "x", "y"]]. On failure it is [result] alone.
Value rspSearchRcmmds(platform::Object &, const Value &param) {
    bool ok = false;
    const int32_t result = takeSearch2(param, &ok);
    if (!ok) return Value();
    Array out{Value(result)};
    CSearch2 *m = search2Module();
    if (result == 0 && m)
        for (const auto &sec : m->gerSearchRcmmds()) {
            Array a{Value(sec->sec_title)};
            for (const std::string &t : sec->titles) a.push_back(Value(t));
            out.push_back(Value(std::move(a)));
        }
    return Value(std::move(out));
}

// The prompts follow the result directly as texts, so prompt i is at index i + 1.
Value rspSearchPrompts(platform::Object &, const Value &param) {
    bool ok = false;
    const int32_t result = takeSearch2(param, &ok);
    if (!ok) return Value();
    Array out{Value(result)};
    CSearch2 *m = search2Module();
    if (result == 0 && m)
        for (const std::string &p : m->gerSearchPrompts()) out.push_back(Value(p));
    return Value(std::move(out));
}

Value rspSearchMovies(platform::Object &, const Value &param) {
    bool ok = false;
    const int32_t result = takeSearch2(param, &ok);
    if (!ok) return Value();
    Array out{Value(result)};
    if (result == 0) {
        CSearch2 *m = search2Module();
        const bool retina = cv_device_is_retina();
        Array movies, hot;
        // Without the module both arrays stay empty but are still appended: a result of 0 always
        // gives three elements, any other result just one.
        if (m) {
            for (const auto &mv : m->gerSearchMovies()) movies.push_back(search2MovieArray(*mv, retina));
            for (const auto &mv : m->gerSearchHotMovies()) hot.push_back(search2MovieArray(*mv, retina));
        }
        out.push_back(Value(std::move(movies)));
        out.push_back(Value(std::move(hot)));
    }
    return Value(std::move(out));
}

// The answer comes from the record alone; the module is neither asked nor told, so this works
// without it too.
Value rspSearchPoster(platform::Object &, const Value &param) {
    auto *req = pcSearchRecordOf<SearchReq>(param);
    if (!req) return Value();
    Value out(Array{Value(req->movie_id), Value(req->result), Value(req->path)});
    delete req;
    return out;
}

} // namespace

void LMProtoCenter_registerSearch(platform::Class &c) {
    const struct {
        const char *name;
        Value (*fn)(platform::Object &, const Value &);
    } methods[] = {
        {"reqSearchHotKeywords:", &reqSearchHotKeywords},
        {"reqSearchByKeyword:", &reqSearchByKeyword},
        {"reqKeywordAssociationList:", &reqKeywordAssociationList},
        {"reqSearchResourceThumbnail:", &reqSearchResourceThumbnail},
        {"getSearchResourceItemInfo:", &getSearchResourceItemInfo},
        {"isWatchedMovie:", &isWatchedMovie},
        {"getSearchResourceCountsPerMovieType:", &getSearchResourceCountsPerMovieType},
        {"getMovieByMovieType:", &getMovieByMovieType},
        {"rspSearchHotKeywords:", &rspSearchHotKeywords},
        {"rspSearchMovieResult:", &rspSearchMovieResult},
        {"rspSearchAssociationResult:", &rspSearchAssociationResult},
        {"rspSearchResultPoster:", &rspSearchResultPoster},
        {"reqSearchRcmmds", &reqSearchRcmmds},
        {"reqSearchPrompts:", &reqSearchPrompts},
        {"reqSearchMovies:", &reqSearchMovies},
        {"reqSearchPoster:", &reqSearchPoster},
        {"rspSearchRcmmds:", &rspSearchRcmmds},
        {"rspSearchPrompts:", &rspSearchPrompts},
        {"rspSearchMovies:", &rspSearchMovies},
        {"rspSearchPoster:", &rspSearchPoster},
    };
    // All are registered with true, the requests included, since every function here returns a
    // Value, even if only nil.
    for (const auto &m : methods) c.addMethod(platform::Selector(m.name), {m.fn, true});
}
