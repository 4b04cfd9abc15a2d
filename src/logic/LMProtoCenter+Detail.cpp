// The detail category: the screens' and the player layer's requests and
// getters of the detail module (10) and the detail answers, which turn their
// record into an array and free it. Getters read a session under its lock.
// A selector given a session id without a session, too few elements or the
// wrong kind of parameter does nothing and answers nil (or the empty result
// its table names).
#include <climits>

#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CDetail.h"
#include "logic/LMProtoCenter.h"

using platform::Array;
using platform::Value;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Looks module 10 up on each call; callers have to allow for null.
CDetail *detailModule() { return CVWX::cv_getModule<CDetail>(10); }

// Turns a parameter that is a bare number into its session. Requests, answers and getters all come
// through here, except where reqDetailInfos looks up or creates a session itself.
DetailSession *sessionOf(const Value &id) {
    CDetail *m = detailModule();
    if (!m || !id.isNumber()) return nullptr;
    const int64_t v = id.intValue();
    // Tested before the cast below, which would otherwise cut a large number down to another
    // session's id: 4294967297 would become 1.
    if (v < INT32_MIN || v > INT32_MAX) return nullptr;
    return m->getDetailSession(static_cast<int32_t>(v));
}

// [session id, n-1 further numbers]: the session, or null.
DetailSession *sessionOfArray(const Value &param, size_t n) {
    if (!param.isArray() || param.count() < n) return nullptr;
    // Starts at 1 because sessionOf checks element 0. Checking the others here is what lets
    // callers read them with arg without further tests.
    for (size_t i = 1; i < n; ++i)
        if (!param.at(i).isNumber()) return nullptr;
    return sessionOf(param.at(0));
}

// Checks nothing itself: the element has to be known to exist and to be a number, which
// sessionOfArray or the caller's own tests make sure of.
int32_t arg(const Value &param, size_t i) { return static_cast<int32_t>(param.at(i).intValue()); }

// An episode is known by the sub id of its first part; -1 stands for an episode without parts,
// where front() would be undefined.
int32_t firstSubId(const DetailEpisode *e) { return e->parts.empty() ? -1 : e->parts.front()->sub_id; }

// Layout of the getters that search or index all episodes. It includes the advance flag, which
// puts the sub id at position 4.
Value fiveOf(const DetailEpisode *e) {
    return Array{Value(e->episode_index), Value(e->title), Value(e->short_intro), Value(static_cast<int>(e->advance)),
                 Value(firstSubId(e))};
}

// The same without the advance flag, so here the sub id is at position 3. It serves getEpisodeAt,
// where the chosen list already tells the two kinds apart.
Value fourOf(const DetailEpisode *e) {
    return Array{Value(e->episode_index), Value(e->title), Value(e->short_intro), Value(firstSubId(e))};
}

// The five elements of fiveOf plus the retina poster address at position 5; the list getters use
// it.
Value translateDetailEpisodeToArray(const DetailEpisode *e) {
    return Array{Value(e->episode_index), Value(e->title),          Value(e->short_intro),
                 Value(static_cast<int>(e->advance)), Value(firstSubId(e)), Value(e->url_poster_retina)};
}

// Shared by rspDetailRelatives and getDetailRelativeData, so a change of layout here reaches both.
Value relativeOf(const DetailRelative *r) {
    return Array{Value(r->movie_id), Value(r->title), Value(r->intro), Value(r->url_detail),
                 Value(static_cast<double>(r->score))};
}

// Finds the first normal episode whose episode_index matches; advance episodes are not searched.
// The position is written only on a match. The pointer leads into the session's list, so the
// caller must hold the session's lock for the call and for as long as it uses the result.
const DetailEpisode *firstNormalWithIndex(DetailSession *s, int32_t index, size_t *position = nullptr) {
    const auto &normal = s->getDetailNormalEpisodes();
    for (size_t i = 0; i < normal.size(); ++i)
        if (normal[i]->episode_index == index) {
            if (position) *position = i;
            return normal[i];
        }
    return nullptr;
}

// ---- module handle and session ids ----

Value getDetailHandle(platform::Object &, const Value &) {
    CDetail *m = detailModule();
    if (!m) return Value();
    return Value(static_cast<unsigned long long>(MovieInfoHostHandle(static_cast<IMovieInfoHost *>(m))));
}

// Only hands out an id. The session itself is created by reqDetailInfos, the first time it is
// called with an id that has none.
Value getGeneratedSessionId(platform::Object &, const Value &) {
    CDetail *m = detailModule();
    if (!m) return Value();
    return Value(m->generateSessionId());
}

Value removeDetailSession(platform::Object &, const Value &param) {
    CDetail *m = detailModule();
    if (m && param.isNumber()) m->removeDetailSession(static_cast<int32_t>(param.intValue()));
    return Value();
}

// ---- requests ----

Value reqDetailInfos(platform::Object &, const Value &param) {
    CDetail *m = detailModule();
    if (!m || !param.isArray() || param.count() < 2 || !param.at(0).isString() || !param.at(1).isNumber())
        return Value();
    const int32_t id = arg(param, 1);
    // Reuses the session if the id already has one; the string in element 0 then plays no part, as
    // it is needed only for creating a session. A repeated call with the same id therefore asks
    // again for the movie the session was made with.
    DetailSession *s = m->getDetailSession(id);
    if (!s) {
        s = m->createDetailSession(param.at(0).stringValue(), id);
        // Registered before the request goes out, because the answers find their session again by
        // its id.
        m->addDetailSession(s);
    }
    s->reqDetailInfos();
    return Value();
}

// One body for the four requests that need nothing but a session id. The method is a template
// argument, so each use in the table is a plain function of its own with the signature the table
// wants.
template <void (DetailSession::*Req)()> Value reqBySession(platform::Object &, const Value &param) {
    if (DetailSession *s = sessionOf(param)) (s->*Req)();
    return Value();
}

Value reqDetailEpisodePoster(platform::Object &, const Value &param) {
    if (DetailSession *s = sessionOfArray(param, 2)) s->reqDetailEpisodePoster(arg(param, 1));
    return Value();
}

Value reqDetailRelativePoster(platform::Object &, const Value &param) {
    if (DetailSession *s = sessionOfArray(param, 2)) s->reqDetailRelativePoster(arg(param, 1));
    return Value();
}

// ---- answers ----

template <class R> R *pcDetailRecordOf(const Value &param) {
    // The cast is unchecked: R has to be the type of the record that the selector is sent with,
    // since the answers also delete it through this pointer.
    return static_cast<R *>(const_cast<void *>(cv_recordAddressOf(param)));
}

// Answers [session id, result], followed on success by 26 detail values, 28 elements in all. A
// caller has to check the length as well as the result, because a session that is gone or has no
// detail information leaves just the first two.
Value rspDetailInfos(platform::Object &, const Value &param) {
    auto *req = pcDetailRecordOf<DetailReq>(param);
    if (!req) return Value();
    Array out{Value(req->session_id), Value(req->result)};
    // The session is looked up again by id instead of being held by the record, since it may have
    // been removed while the request was running. A failed result skips the lookup.
    DetailSession *s = req->result == 0 ? sessionOf(Value(req->session_id)) : nullptr;
    if (s) {
        // Held only inside this block, while the values are gathered from the shared detail
        // information; the record is freed after the lock is released.
        Lock lock(s->lock());
        if (const DetailInfo *i = s->getDetailInfo()) {
            const Value v[] = {Value(i->movie_id),
                               Value(i->title),
                               Value(i->director_label),
                               Value(i->director),
                               Value(i->year),
                               Value(i->area),
                               Value(i->tags),
                               Value(i->movie_type),
                               Value(i->display_type),
                               Value(i->version_info),
                               Value(i->episode_count),
                               Value(i->total_episode_count),
                               Value(i->artist_label),
                               Value(i->artist),
                               Value(i->intro),
                               Value(i->intro2),
                               Value(i->corner_info),
                               Value(i->pay_type),
                               Value(i->pid),
                               Value(i->update_info),
                               Value(i->paid_movie),
                               Value(i->can_be_downloaded),
                               Value(i->cp),
                               Value(i->is_finished),
                               Value(i->is_trailer),
                               Value(i->cp_mobile)};
            out.insert(out.end(), std::begin(v), std::end(v));
        }
    }
    delete req;
    return Value(std::move(out));
}

Value rspDetailComments(platform::Object &, const Value &param) {
    auto *req = pcDetailRecordOf<DetailReq>(param);
    if (!req) return Value();
    Array out{Value(req->session_id), Value(req->result)};
    if (DetailSession *s = req->result == 0 ? sessionOf(Value(req->session_id)) : nullptr) {
        Lock lock(s->lock());
        // Only the number of comments is sent; getCommentData then fetches them one at a time by
        // position.
        out.push_back(Value(static_cast<int64_t>(s->getDetailComments().size())));
    }
    delete req;
    return Value(std::move(out));
}

Value rspDetailEpisodes(platform::Object &, const Value &param) {
    auto *req = pcDetailRecordOf<DetailReq>(param);
    if (!req) return Value();
    Array out{Value(req->session_id), Value(req->result)};
    if (DetailSession *s = req->result == 0 ? sessionOf(Value(req->session_id)) : nullptr) {
        Lock lock(s->lock());
        // On success three elements follow the id and the result: the number of normal episodes,
        // the number of advance episodes, and the array of definition levels.
        out.push_back(Value(static_cast<int64_t>(s->getDetailNormalEpisodes().size())));
        out.push_back(Value(static_cast<int64_t>(s->getDetailAdvaceEpisodes().size())));
        Array levels;
        // The flags are stored from 0 but the levels are reported from 1, so definition[0] and
        // definition[2] set give [1, 3]. Without detail information the array is empty, yet it is
        // still added, so the layout stays the same.
        if (const DetailInfo *i = s->getDetailInfo())
            for (int n = 1; n <= 4; ++n)
                if (i->definition[n - 1]) levels.push_back(Value(n));
        out.push_back(Value(std::move(levels)));
    }
    delete req;
    return Value(std::move(out));
}

Value rspDetailRelatives(platform::Object &, const Value &param) {
    auto *req = pcDetailRecordOf<DetailReq>(param);
    if (!req) return Value();
    Array out{Value(req->session_id), Value(req->result)};
    if (DetailSession *s = req->result == 0 ? sessionOf(Value(req->session_id)) : nullptr) {
        Lock lock(s->lock());
        // The relatives are added straight to the answer and not as a nested list, so relative k
        // sits at position k + 2.
        for (const DetailRelative *r : s->getDetailRelatives()) out.push_back(relativeOf(r));
    }
    delete req;
    return Value(std::move(out));
}

Value rspDetailPoster(platform::Object &, const Value &param) {
    auto *req = pcDetailRecordOf<DetailPosterReq>(param);
    if (!req) return Value();
    // The poster answers share one record type but not one layout: this one has the path at
    // position 2, while the episode and relative answers put the episode position or the movie id
    // there and the path at 3.
    Value out(Array{Value(req->session_id), Value(req->result), Value(req->local_path)});
    delete req;
    return out;
}

Value rspDetailEpisodePoster(platform::Object &, const Value &param) {
    auto *req = pcDetailRecordOf<DetailPosterReq>(param);
    if (!req) return Value();
    Value out(Array{Value(req->session_id), Value(req->result), Value(req->episode_position), Value(req->local_path)});
    delete req;
    return out;
}

Value rspDetailRelativePoster(platform::Object &, const Value &param) {
    auto *req = pcDetailRecordOf<DetailPosterReq>(param);
    if (!req) return Value();
    Value out(Array{Value(req->session_id), Value(req->result), Value(req->movie_id), Value(req->local_path)});
    // The module is given the same record for the player and only borrows it, as it is deleted on
    // the next line. The answer for the caller is already built by then and does not depend on
    // this call.
    if (CDetail *m = detailModule()) m->RspDetailRelativePosterForPlayer(req);
    delete req;
    return out;
}

// Passes the answer on to the player through the module instead of returning it: the session id
// and a yes or no made from vip, where any nonzero number counts as yes. The record is freed even
// without the module.
Value rspDetailGetMovieInfo(platform::Object &, const Value &param) {
    auto *rsp = pcDetailRecordOf<DetailPlayerRsp>(param);
    if (!rsp) return Value();
    if (CDetail *m = detailModule()) m->RspGetMovieInfoForPlayer(rsp->session_id, rsp->vip != 0);
    delete rsp;
    return Value();
}

// ---- getters ----

Value getDetailInfos(platform::Object &, const Value &param) {
    DetailSession *s = sessionOf(param);
    // Answers an empty array and not nil when there is no session; missing detail information
    // below is treated the same way.
    if (!s) return Value(Array{});
    Lock lock(s->lock());
    const DetailInfo *i = s->getDetailInfo();
    if (!i) return Value(Array{});
    // The order is not that of rspDetailInfos, so the two need separate indexes: the title is at 1
    // here and at 3 there. The last element is the size of the session's full episode list.
    return Value(Array{Value(i->movie_id), Value(i->title), Value(i->movie_type), Value(i->intro2),
                       Value(i->display_type), Value(static_cast<double>(i->score)), Value(i->director_label),
                       Value(i->director), Value(i->artist_label), Value(i->artist), Value(i->area), Value(i->tags),
                       Value(i->version_info), Value(i->episode_count), Value(i->total_episode_count),
                       Value(i->version_info), Value(i->can_be_downloaded), Value(i->cp), Value(i->is_finished),
                       Value(i->is_trailer), Value(static_cast<int64_t>(s->getDetailEpisodes().size()))});
}

Value getDetailRelativeData(platform::Object &, const Value &param) {
    DetailSession *s = sessionOf(param);
    Array out;
    // No session gives an empty array, which a caller cannot tell from a session without
    // relatives.
    if (!s) return Value(std::move(out));
    Lock lock(s->lock());
    for (const DetailRelative *r : s->getDetailRelatives()) out.push_back(relativeOf(r));
    return Value(std::move(out));
}

Value getCommentData(platform::Object &, const Value &param) {
    DetailSession *s = sessionOfArray(param, 2);
    if (!s) return Value();
    Lock lock(s->lock());
    const auto &c = s->getDetailComments();
    const int32_t pos = arg(param, 1);
    // Element 1 is a position from 0: with three comments 0 to 2 are valid, and 3 or -1 answers
    // nil.
    if (pos < 0 || static_cast<size_t>(pos) >= c.size()) return Value();
    const DetailComment *x = c[pos];
    return Value(Array{Value(x->reserved), Value(x->content), Value(x->nickname), Value(x->pub_time),
                       Value(static_cast<double>(x->score))});
}

Value getEpisodeDataAtEpisodeIndex(platform::Object &, const Value &param) {
    DetailSession *s = sessionOfArray(param, 2);
    if (!s) return Value();
    Lock lock(s->lock());
    // Compares the episode's own index field, not its place in the list; the first match wins.
    // getAllEpisodeData is the one that goes by position.
    for (const DetailEpisode *e : s->getDetailEpisodes())
        if (e->episode_index == arg(param, 1)) return fiveOf(e);
    return Value();
}

Value getEpisodeDataBySubID(platform::Object &, const Value &param) {
    DetailSession *s = sessionOfArray(param, 2);
    if (!s) return Value();
    Lock lock(s->lock());
    // Looks only at each episode's first part, the same sub id that firstSubId reports, so the sub
    // id of a later part finds nothing. Episodes without parts are passed over.
    for (const DetailEpisode *e : s->getDetailEpisodes())
        if (!e->parts.empty() && e->parts.front()->sub_id == arg(param, 1)) return fiveOf(e);
    return Value();
}

Value getAllEpisodeData(platform::Object &, const Value &param) {
    DetailSession *s = sessionOfArray(param, 2);
    if (!s) return Value();
    Lock lock(s->lock());
    const auto &all = s->getDetailEpisodes();
    // Here the number is a place in the full episode list, counted from 0, and need not equal the
    // episode's index field.
    const int32_t pos = arg(param, 1);
    if (pos < 0 || static_cast<size_t>(pos) >= all.size()) return Value();
    return fiveOf(all[pos]);
}

// Serves two selectors: true reads the advance list, false the normal one. The position counts
// within that list alone, so the same number can name a different episode in getAllEpisodeData.
template <bool Advance> Value getEpisodeAt(platform::Object &, const Value &param) {
    DetailSession *s = sessionOfArray(param, 2);
    if (!s) return Value();
    Lock lock(s->lock());
    const auto &list = Advance ? s->getDetailAdvaceEpisodes() : s->getDetailNormalEpisodes();
    const int32_t pos = arg(param, 1);
    if (pos < 0 || static_cast<size_t>(pos) >= list.size()) return Value();
    return fourOf(list[pos]);
}

// Takes the bare session id. An empty list answers an empty array, and only a missing session
// answers nil.
template <bool Advance> Value getAllList(platform::Object &, const Value &param) {
    DetailSession *s = sessionOf(param);
    if (!s) return Value();
    Lock lock(s->lock());
    Array out;
    for (const DetailEpisode *e : Advance ? s->getDetailAdvaceEpisodes() : s->getDetailNormalEpisodes())
        out.push_back(translateDetailEpisodeToArray(e));
    return Value(std::move(out));
}

Value getAllEpisodeDataAndTrailerList(platform::Object &, const Value &param) {
    DetailSession *s = sessionOf(param);
    if (!s) return Value();
    Lock lock(s->lock());
    Array out;
    // Normal episodes come first and advance ones after them: with ten normal episodes the first
    // advance one is at position 10.
    for (const DetailEpisode *e : s->getDetailNormalEpisodes()) out.push_back(translateDetailEpisodeToArray(e));
    for (const DetailEpisode *e : s->getDetailAdvaceEpisodes()) out.push_back(translateDetailEpisodeToArray(e));
    // Unlike getAllList, this answers nil when both lists are empty.
    if (out.empty()) return Value();
    return Value(std::move(out));
}

// Answers [position, year, month] for the normal episode with the given index. A missing session
// and a missing episode both answer the single element INT32_MAX, so callers have to test the
// first element before reading the other two.
Value getEpisodeDataIndexInArray(platform::Object &, const Value &param) {
    DetailSession *s = sessionOfArray(param, 2);
    if (s) {
        Lock lock(s->lock());
        size_t pos = 0;
        if (const DetailEpisode *e = firstNormalWithIndex(s, arg(param, 1), &pos))
            return Value(Array{Value(static_cast<int64_t>(pos)), Value(e->year), Value(e->month)});
    }
    return Value(Array{Value(INT32_MAX)});
}

// Answers one dictionary per part of the episode, with the level written as a decimal string for
// its key, such as "2". Play chooses between the play and the download addresses.
template <bool Play> Value getEpisodeUrls(platform::Object &, const Value &param) {
    DetailSession *s = sessionOfArray(param, 2);
    if (!s) return Value();
    Lock lock(s->lock());
    const DetailEpisode *e = firstNormalWithIndex(s, arg(param, 1));
    if (!e) return Value();
    Array out;
    for (const DetailEpisodePart *p : e->parts) {
        platform::Dictionary d;
        for (const auto &[level, url] : Play ? p->play_urls : p->download_urls) d[std::to_string(level)] = Value(url);
        // Added even when the part has no addresses, so that position k in the answer remains part
        // k of the episode.
        out.push_back(Value(std::move(d)));
    }
    return Value(std::move(out));
}

Value getEpisodeDownloadParams(platform::Object &, const Value &param) {
    DetailSession *s = sessionOfArray(param, 3);
    if (!s) return Value();
    Lock lock(s->lock());
    const DetailEpisode *e = firstNormalWithIndex(s, arg(param, 1));
    if (!e) return Value();
    Array out;
    // Without detail information this element is left out, not filled with nil, and the episode
    // title moves from position 1 to 0.
    if (const DetailInfo *i = s->getDetailInfo()) out.push_back(Value(i->title));
    out.push_back(Value(e->title));
    const int32_t level = arg(param, 2);
    for (const DetailEpisodePart *p : e->parts) {
        auto it = p->download_urls.find(level);
        // A part that lacks the wanted level is skipped, so there may be fewer addresses than
        // parts and their positions need not match the part numbers.
        if (it != p->download_urls.end()) out.push_back(Value(it->second));
    }
    return Value(std::move(out));
}

Value buildEpisodeDateStruct(platform::Object &, const Value &param) {
    DetailSession *s = sessionOf(param);
    if (!s) return Value();
    return Value(s->buildEpisodeDateStruct());
}

// Answers one entry per year group, as a rule [year, month to start from, number of months], the
// months counted from 1 to 12. The cases below fit groups that run from the newest year to the
// oldest: the first is cut off after its last month with episodes, the last before its first such
// month, and those between count in full.
Value getEpisodePageCount(platform::Object &, const Value &param) {
    DetailSession *s = sessionOf(param);
    if (!s) return Value();
    Lock lock(s->lock());
    const auto &groups = s->GetEpisodeDateStruct();
    const size_t n = groups.size();
    Array out;
    for (size_t k = 0; k < n; ++k) {
        const EpisodeYearInfo &g = groups[k];
        int first = 0, last = 0; // months 1 to 12 with episodes; 0 for none
        // Runs upwards, so first keeps the earliest month with episodes while last moves on to the
        // latest: episodes in March, May and July give 3 and 7.
        for (int m = 1; m <= 12; ++m)
            if (g.months[m - 1].count > 0) {
                if (!first) first = m;
                last = m;
            }
        // A single group is cut off at both ends: March to July gives [year, 7, 5]. Empty months
        // in between are counted. Without episodes the entry is [year, -1, 1].
        if (k == 0 && n == 1) {
            out.push_back(first ? Array{Value(g.year), Value(last), Value(last - first + 1)}
                                : Array{Value(g.year), Value(-1), Value(1)});
        } else if (k == 0) {
            out.push_back(last ? Array{Value(g.year), Value(last), Value(last)} : Array{Value(g.year), Value(0)});
        } else if (k < n - 1) {
            out.push_back(Array{Value(g.year), Value(12), Value(12)});
        } else {
            // Counts the months before the first one with episodes, all 12 if there are none. A
            // first month of October makes i 9 and the entry [year, 12, 3]; a group without
            // episodes gives [year, 12, 0].
            const int i = first ? first - 1 : 12;
            out.push_back(Array{Value(g.year), Value(12), Value(12 - i)});
        }
    }
    return Value(std::move(out));
}

// Reads one month of the year groups: its number of episodes with Count true, its first index with
// Count false. Failures answer 0 and not nil, so a 0 count can also mean a bad parameter or a
// missing session.
template <bool Count> Value monthValue(platform::Object &, const Value &param) {
    DetailSession *s = sessionOfArray(param, 3);
    if (!s) return Value(0);
    Lock lock(s->lock());
    const auto &groups = s->GetEpisodeDateStruct();
    const int32_t k = arg(param, 1), month = arg(param, 2);
    // Element 1 is the position of the year group, not the year, and the month runs from 0 to 11.
    // getEpisodePageCount reports months from 1, so its month 7 has to be asked for as 6.
    if (k < 0 || static_cast<size_t>(k) >= groups.size() || month < 0 || month > 11) return Value(0);
    const EpisodeMonthInfo &m = groups[k].months[month];
    return Value(Count ? m.count : m.first_index);
}

} // namespace

void LMProtoCenter_registerDetail(platform::Class &c) {
    const struct {
        const char *name;
        Value (*fn)(platform::Object &, const Value &);
    } methods[] = {
        {"getDetailHandle:", &getDetailHandle},
        {"getGeneratedSessionId:", &getGeneratedSessionId},
        {"removeDetailSession:", &removeDetailSession},
        {"reqDetailInfos:", &reqDetailInfos},
        {"reqDetailComments:", &reqBySession<&DetailSession::reqDetailComments>},
        {"reqDetailEpisodes:", &reqBySession<&DetailSession::reqDetailEpisodes>},
        {"reqDetailRelatives:", &reqBySession<&DetailSession::reqDetailRelatives>},
        {"reqDetailPoster:", &reqBySession<&DetailSession::reqDetailPoster>},
        {"reqDetailEpisodePoster:", &reqDetailEpisodePoster},
        {"reqDetailRelativePoster:", &reqDetailRelativePoster},
        {"rspDetailInfos:", &rspDetailInfos},
        {"rspDetailComments:", &rspDetailComments},
        {"rspDetailEpisodes:", &rspDetailEpisodes},
        {"rspDetailRelatives:", &rspDetailRelatives},
        {"rspDetailPoster:", &rspDetailPoster},
        {"rspDetailEpisodePoster:", &rspDetailEpisodePoster},
        {"rspDetailRelativePoster:", &rspDetailRelativePoster},
        {"rspDetailGetMovieInfo:", &rspDetailGetMovieInfo},
        {"getDetailInfos:", &getDetailInfos},
        {"getDetailRelativeData:", &getDetailRelativeData},
        {"getCommentData:", &getCommentData},
        {"getEpisodeDataAtEpisodeIndex:", &getEpisodeDataAtEpisodeIndex},
        {"getEpisodeDataBySubID:", &getEpisodeDataBySubID},
        {"getAllEpisodeData:", &getAllEpisodeData},
        {"getEpisodeData:", &getEpisodeAt<false>},
        {"getAdvanceEpisodeData:", &getEpisodeAt<true>},
        {"getAllVideoList:", &getAllList<false>},
        {"getAllTrailerList:", &getAllList<true>},
        {"getAllEpisodeDataAndTrailerList:", &getAllEpisodeDataAndTrailerList},
        {"getEpisodeDataIndexInArray:", &getEpisodeDataIndexInArray},
        {"getDetailEpisodeDownloadUrls:", &getEpisodeUrls<false>},
        {"getDetailEpisodePlayUrls:", &getEpisodeUrls<true>},
        {"getEpisodeDownloadParams:", &getEpisodeDownloadParams},
        {"buildEpisodeDateStruct:", &buildEpisodeDateStruct},
        {"getEpisodePageCount:", &getEpisodePageCount},
        {"getEpisodeCountByYearAndMonth:", &monthValue<true>},
        {"getEpisodeBeginIndexOfPartByYearAndMonth:", &monthValue<false>},
    };
    // The table's flag is true for each entry, so requests that return an empty Value are
    // registered in the same way as the getters.
    for (const auto &m : methods) c.addMethod(platform::Selector(m.name), {m.fn, true});
}
