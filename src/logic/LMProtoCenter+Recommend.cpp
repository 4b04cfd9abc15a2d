// The recommend category: the recommendation page's requests and getters
// of the recommend module (2) and of the advertising module's recommend
// list (17), and the recommend answers. The getters read the rows holding
// the module's row lock. A selector given an index that names no row, too
// few elements or the wrong kind of parameter does nothing and answers nil.
#include <cstring>
#include <mutex>
#include <vector>

#include "framework/CV/CVProtoCenter.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CAds.h"
#include "logic/CRcmmd.h"
#include "logic/LMProtoCenter.h"

using platform::Array;
using platform::Value;

namespace {

CRcmmd *rcmmdModule() { return CVWX::cv_getModule<CRcmmd>(2); }
CAds *pcRecommendAdsModule() { return CVWX::cv_getModule<CAds>(17); }

// The id goes out as unsigned, so a negative one appears as a large number: -1 becomes
// 18446744073709551615. pictureParams below turns the low 32 bits back into a signed id.
Value idValue(int64_t id) { return Value(static_cast<unsigned long long>(static_cast<uint64_t>(id))); }

// Runs f with the row an index parameter names, holding the row lock; nil
// when there is none.
template <class F> Value withRow(const Value &index, F f) {
    CRcmmd *m = rcmmdModule();
    if (!m || !index.isNumber()) return Value();
    // The lock is taken before the size is read and held until f returns, so the bounds check and
    // the use of the row see the same list. f must therefore finish its answer inside the call and
    // keep no reference to the row. The mutex is recursive, so f may call code that locks it again
    // on this thread.
    std::lock_guard<std::recursive_mutex> lock(m->rowsLock());
    const auto &rows = m->getRcmmdTabs();
    const int64_t i = index.intValue();
    // The sign is tested before the cast to unsigned. With 3 rows, indexes 0 to 2 reach f, while
    // -1 and 3 answer nil.
    if (i < 0 || static_cast<uint64_t>(i) >= rows.size()) return Value();
    return f(*rows[static_cast<size_t>(i)]);
}

Value getRcmmdTitle(platform::Object &, const Value &) {
    CRcmmd *m = rcmmdModule();
    return m ? Value(m->getTitle()) : Value();
}

Value reqRefreshRcmmd(platform::Object &, const Value &) {
    CRcmmd *m = rcmmdModule();
    // The advertisements are requested before the rows, and each request depends on its own
    // module: without the advertising module the rows are still requested.
    if (CAds *ads = pcRecommendAdsModule()) ads->reqRcmmdAds(m);
    if (m) m->reqRcmmdInfos();
    return Value();
}

Value getRcmmdInfos(platform::Object &, const Value &) {
    CRcmmd *m = rcmmdModule();
    if (!m) return Value();
    // One lock covers the whole loop, so the answer is a single state of the list. No rows gives
    // an empty array, while a missing module gives nil.
    std::lock_guard<std::recursive_mutex> lock(m->rowsLock());
    Array out;
    for (const auto &r : m->getRcmmdTabs())
        out.push_back(Array{Value(r->title), Value(r->url), Value(r->action), Value(r->title_extra_info),
                            Value(r->selected), Value(r->template_type), Value(r->has_ads)});
    return Value(std::move(out));
}

Value getRcmmdInfosByIndex(platform::Object &, const Value &param) {
    // Positions 0 to 5 match a row of getRcmmdInfos, but position 6 is value here and has_ads
    // there, so the two layouts can't be read by the same code beyond the sixth element.
    return withRow(param, [](const RcmmdTab &r) {
        return Value(Array{Value(r.title), Value(r.url), Value(r.action), Value(r.title_extra_info), Value(r.selected),
                           Value(r.template_type), Value(r.value), Value(r.hidden), Value(r.more_index),
                           Value(r.more_name)});
    });
}

Value getRcmmdMovieList(platform::Object &, const Value &param) {
    return withRow(param, [](const RcmmdTab &r) {
        // The screen kind is asked once, before the loop, as it is the same for each movie of the
        // row.
        const bool retina = cv_device_is_retina();
        Array out;
        for (const auto &m : r.movies) {
            // The retina address is used only on a retina screen and only when it is filled in;
            // otherwise the plain address is taken. A retina device with an empty
            // poster_url_retina thus still gets poster_url, at position 15 of the 18.
            const std::string &poster = retina && !m->poster_url_retina.empty() ? m->poster_url_retina : m->poster_url;
            out.push_back(Array{idValue(m->movie_id), Value(m->movie_type), Value(m->title), Value(m->intro),
                                Value(m->action), Value(m->detail_url), Value(m->version), Value(m->score),
                                Value(m->pay_type), Value(m->is_ad), Value(m->click_tj_url), Value(m->other_tj_url),
                                Value(m->other_tj_click_url), Value(m->autoplay), Value(m->soukan_flag), Value(poster),
                                Value(m->corner_info), Value(m->sdk_company)});
        }
        return Value(std::move(out));
    });
}

Value getRcmmdLunboMovieList(platform::Object &, const Value &param) {
    return withRow(param, [](const RcmmdTab &r) {
        const bool retina = cv_device_is_retina();
        Array out;
        for (const auto &m : r.big_posters) {
            // The choice works as in getRcmmdMovieList but uses the big poster addresses, and the
            // result is the last of 13 positions. The order also differs: position 6 is is_ad here
            // and version there.
            const std::string &poster =
                retina && !m->big_poster_url_retina.empty() ? m->big_poster_url_retina : m->big_poster_url;
            out.push_back(Array{idValue(m->movie_id), Value(m->movie_type), Value(m->title), Value(m->intro),
                                Value(m->action), Value(m->detail_url), Value(m->is_ad), Value(m->click_tj_url),
                                Value(m->other_tj_url), Value(m->other_tj_click_url), Value(m->version),
                                Value(m->autoplay), Value(poster)});
        }
        return Value(std::move(out));
    });
}

Value getRcmmdAds(platform::Object &, const Value &param) {
    // The module pointer is only a gate, since the lookup below is a static call. Both elements
    // must be numbers; further elements are ignored.
    if (!rcmmdModule() || !param.isArray() || param.count() < 2 || !param.at(0).isNumber() || !param.at(1).isNumber())
        return Value();
    // The record comes back by value, so an empty one could not be told from a miss by its fields;
    // the flag decides between the array and nil.
    bool found = false;
    const RcmmdAds ad = CRcmmd::getRcmmdAdsByIndex(static_cast<int32_t>(param.at(0).intValue()),
                                                   static_cast<int32_t>(param.at(1).intValue()), &found);
    if (!found) return Value();
    return Value(Array{idValue(ad.ad_id), Value(ad.title), Value(ad.short_intro), Value(ad.action), Value(ad.ad_url),
                       Value(ad.ad_click_tj_url), Value(ad.ad_other_tj_url), Value(ad.ad_other_tj_click_url),
                       Value(ad.poster_url), Value(ad.is_ad_info)});
}

// Row index, movie id and address of a picture request; false when the
// parameter is not such an array. The id is read as an unsigned 64-bit
// number of which the low 32 bits count, as a signed number.
bool pictureParams(const Value &param, int32_t *row, int64_t *id, std::string *url) {
    // All checks come before the first write, so on false the caller's variables keep their
    // values. Only the kinds are checked, not whether the row exists. For the id, 4294967297 is
    // read as 1 and 4294967295 as -1.
    if (!param.isArray() || param.count() < 3 || !param.at(0).isNumber() || !param.at(1).isNumber() ||
        !param.at(2).isString())
        return false;
    *row = static_cast<int32_t>(param.at(0).intValue());
    *id = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(param.at(1).intValue())));
    *url = param.at(2).stringValue();
    return true;
}

Value reqRcmmdPoster(platform::Object &, const Value &param) {
    CRcmmd *m = rcmmdModule();
    int32_t row = 0;
    int64_t id = 0;
    std::string url;
    // The parameter is parsed only when the module exists, and the request is made only when the
    // parsing succeeded, so the zero defaults above are not sent in place of bad input.
    if (m && pictureParams(param, &row, &id, &url)) m->reqRcmmdPoster(row, id, url);
    return Value();
}

Value reqRcmmdBigPoster(platform::Object &, const Value &param) {
    CRcmmd *m = rcmmdModule();
    int32_t row = 0;
    int64_t id = 0;
    std::string url;
    if (m && pictureParams(param, &row, &id, &url)) m->reqRcmmdBigPoster(row, id, url);
    return Value();
}

Value cleanRcmmdTab(platform::Object &, const Value &param) {
    CRcmmd *m = rcmmdModule();
    if (m && param.isNumber()) m->cleanTab(param.intValue());
    return Value();
}

Value isGetRcmmdInfos(platform::Object &, const Value &) {
    CRcmmd *m = rcmmdModule();
    // Nil stands for a missing module, so a caller can tell it from a false answer.
    return m ? Value(m->isGetRcmmdInfos()) : Value();
}

Value isGetAds(platform::Object &, const Value &) {
    CAds *a = pcRecommendAdsModule();
    return a ? Value(a->isRcmmdAdsFinished()) : Value();
}

Value setIsAdsFinish(platform::Object &, const Value &) {
    if (CAds *a = pcRecommendAdsModule()) a->setRcmmdAdsFinished();
    return Value();
}

Value handleRcmmdData(platform::Object &, const Value &) {
    if (CRcmmd *m = rcmmdModule()) m->HandleRcmmdDate();
    return Value();
}

// ---- answers ----

Value rspRefreshRcmmd(platform::Object &, const Value &param) {
    // The parameter carries the address of a posted record, which this method takes over. The
    // sender must have allocated a single int32_t with new, and the same parameter must not be
    // answered twice, as the record is deleted below.
    auto *result = static_cast<int32_t *>(const_cast<void *>(cv_recordAddressOf(param)));
    if (!result) return Value();
    // The number is read into the answer before the delete; in the other order it would be read
    // from freed memory.
    const Value out(*result);
    delete result;
    return out;
}

Value rspAddAdsToRcmmd(platform::Object &, const Value &param) {
    // Unlike the answer above, the parameter's bytes are the number itself rather than an address,
    // so there is nothing to free. Exactly 4 bytes are accepted; any other size answers nil.
    const platform::Bytes &b = param.bytesValue();
    int32_t result = 0;
    if (b.size() != sizeof result) return Value();
    // Copying the bytes avoids reading an int32_t through a pointer that may not be aligned for
    // one.
    std::memcpy(&result, b.data(), sizeof result);
    return Value(result);
}

Value rspRcmmdGotAds(platform::Object &, const Value &) {
    CRcmmd *m = rcmmdModule();
    if (!m) return Value();
    // The flags are gathered under one lock in row order, so flag i belongs to row i of the list
    // at that moment. The receiver must match them by index, as no row id is included.
    std::lock_guard<std::recursive_mutex> lock(m->rowsLock());
    Array out;
    for (const auto &r : m->getRcmmdTabs()) out.push_back(Value(r->has_ads));
    return Value(std::move(out));
}

Value rspRcmmdBigPoster(platform::Object &, const Value &param) {
    // The record must be a RcmmdPosterReq made with new: the cast can't check the type, and this
    // method frees it.
    auto *req = static_cast<RcmmdPosterReq *>(const_cast<void *>(cv_recordAddressOf(param)));
    if (!req) return Value();
    // The answer is built while the record is still alive, so the delete has to stay after it. The
    // row index and movie id let the receiver find the picture's place, and the result precedes
    // the saved path.
    Value out(Array{Value(req->row_index), Value(req->result), idValue(req->movie_id), Value(req->saved_path)});
    delete req;
    return out;
}

// Both picture answers carry the same record type and give the same four positions. Forwarding
// also passes on the ownership, so the record is freed once, in rspRcmmdBigPoster, and must not be
// deleted here.
Value rspRcmmdPoster(platform::Object &o, const Value &param) { return rspRcmmdBigPoster(o, param); }

} // namespace

void LMProtoCenter_registerRecommend(platform::Class &c) {
    const struct {
        const char *name;
        Value (*fn)(platform::Object &, const Value &);
    } methods[] = {
        {"getRcmmdTitle:", &getRcmmdTitle},
        {"reqRefreshRcmmd:", &reqRefreshRcmmd},
        {"getRcmmdInfos:", &getRcmmdInfos},
        {"getRcmmdInfosByIndex:", &getRcmmdInfosByIndex},
        {"getRcmmdMovieList:", &getRcmmdMovieList},
        {"getRcmmdLunboMovieList:", &getRcmmdLunboMovieList},
        {"getRcmmdAds:", &getRcmmdAds},
        {"reqRcmmdPoster:", &reqRcmmdPoster},
        {"reqRcmmdBigPoster:", &reqRcmmdBigPoster},
        {"cleanRcmmdTab:", &cleanRcmmdTab},
        {"isGetRcmmdInfos", &isGetRcmmdInfos},
        {"isGetAds", &isGetAds},
        {"setIsAdsFinish", &setIsAdsFinish},
        {"handleRcmmdData", &handleRcmmdData},
        {"rspRefreshRcmmd:", &rspRefreshRcmmd},
        {"rspAddAdsToRcmmd:", &rspAddAdsToRcmmd},
        {"rspRcmmdGotAds:", &rspRcmmdGotAds},
        {"rspRcmmdBigPoster:", &rspRcmmdBigPoster},
        {"rspRcmmdPoster:", &rspRcmmdPoster},
    };
    // Each entry is registered as returning a value, including requests such as "setIsAdsFinish",
    // whose answer is nil.
    for (const auto &m : methods) c.addMethod(platform::Selector(m.name), {m.fn, true});
}
