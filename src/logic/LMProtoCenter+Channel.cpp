// The channel category: the screens' requests and getters of the channel
// module (3) and of the application module's channel-bar pictures, and the
// four channel answers, which turn their request record into an array and
// free it. A selector given an index that names no channel, too few
// elements or the wrong kind of parameter does nothing and answers nil.
#include <vector>

#include "framework/CVLogic/CVLogicKits.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CApp.h"
#include "logic/CChannel.h"
#include "logic/LMProtoCenter.h"

using platform::Array;
using platform::Value;

namespace {

// Looks the channel module up on each call; the selectors reach it through tabOf or test the
// pointer themselves.
CChannel *channelModule() { return CVWX::cv_getModule<CChannel>(3); }

// The tab an index parameter (a number) names, or null.
ChannelTab *tabOf(const Value &index) {
    CChannel *m = channelModule();
    if (!m || !index.isNumber()) return nullptr;
    // Whether the number lies in range is left to tabAt, so callers have to test the returned tab
    // for null.
    return m->tabAt(index.intValue());
}

// The tab named by element 0 of an array of at least n elements, or null.
ChannelTab *tabOfArray(const Value &param, size_t n) {
    // Both tests come before at(0), so a parameter that is no array, or is too short, is turned
    // away before an element is read. Callers pass in n the count of elements they go on to read
    // without further checks.
    if (!param.isArray() || param.count() < n) return nullptr;
    return tabOf(param.at(0));
}

// Answers one [title, normal icon, selected icon, value] array per channel, in the order
// getChannels gives. Without the module the answer is nil; with a module that has no channels it
// is an empty array.
Value getChannelTitles(platform::Object &, const Value &) {
    CChannel *m = channelModule();
    if (!m) return Value();
    Array out;
    for (const auto &t : m->getChannels())
        out.push_back(Array{Value(t->getTitle()), Value(t->getNormalIcon()), Value(t->getSelectedIcon()),
                            Value(t->getValue())});
    return Value(std::move(out));
}

Value requestChannelTitlePoster(platform::Object &, const Value &param) {
    if (!param.isArray() || param.count() < 3 || !param.at(0).isString() || !param.at(1).isNumber()) return Value();
    // This request goes to the application module (0), not the channel module. The arguments
    // change order on the way: element 1 goes first, then element 2, and the string in element 0
    // goes last.
    if (CApp *app = CVWX::cv_getModule<CApp>(0))
        app->reqChannelTitlePoster(static_cast<int32_t>(param.at(1).intValue()), param.at(2).boolValue(),
                                   param.at(0).stringValue().c_str());
    return Value();
}

Value reqRefreshChannel(platform::Object &, const Value &param) {
    if (ChannelTab *t = tabOf(param)) t->reqChannelInfos();
    return Value();
}

Value getChannelOrders(platform::Object &, const Value &param) {
    ChannelTab *t = tabOf(param);
    if (!t) return Value();
    Array out;
    for (const auto &o : t->getChannelOrders()) out.push_back(Array{Value(o->text), Value(o->selected), Value(o->value)});
    return Value(std::move(out));
}

Value getChannelFilters(platform::Object &, const Value &param) {
    ChannelTab *t = tabOf(param);
    if (!t) return Value();
    Array out;
    for (const auto &f : t->getChannelFilters()) {
        // Each group starts with its two texts and its fields follow in the same array, so field k
        // sits at position k + 2: a group with three fields has five elements.
        Array group{Value(f->filter_text), Value(f->filter_text_en)};
        for (const auto &v : f->fields)
            group.push_back(Array{Value(v->text), Value(v->quick), Value(v->selected), Value(v->value)});
        out.push_back(Value(std::move(group)));
    }
    return Value(std::move(out));
}

Value getChannelClassifyFilterBtnInfo(platform::Object &, const Value &param) {
    ChannelTab *t = tabOf(param);
    if (!t) return Value();
    return Value(Array{Value(t->getButtonInfo().visible), Value(t->getButtonInfo().value)});
}

Value getChannelErrorInfo(platform::Object &, const Value &param) {
    ChannelTab *t = tabOf(param);
    // A tab may have no error information, and that answers nil just as a missing tab does.
    if (!t || !t->getErrorInfo()) return Value();
    return Value(Array{Value(t->getErrorInfo()->value), Value(t->getErrorInfo()->text)});
}

Value getChannelDisplayInfo(platform::Object &, const Value &param) {
    ChannelTab *t = tabOf(param);
    if (!t) return Value();
    return Value(Array{Value(t->getDisplayType())});
}

Value reqChannelMovieList(platform::Object &, const Value &param) {
    // The first three elements are required: the channel index and the two numbers passed on ahead
    // of the filters.
    ChannelTab *t = tabOfArray(param, 3);
    if (!t) return Value();
    std::vector<int32_t> filters;
    // Whatever follows the third element is a filter value, in order: [2, 1, 20, 7, 9] asks tab 2
    // with 1, 20 and the filters 7 and 9. Exactly three elements give an empty filter list, which
    // is still a valid request.
    for (size_t i = 3; i < param.count(); ++i) filters.push_back(static_cast<int32_t>(param.at(i).intValue()));
    t->reqChannelMovieList(static_cast<int32_t>(param.at(1).intValue()), static_cast<int32_t>(param.at(2).intValue()),
                           filters);
    return Value();
}

Value reqChannelPoster(platform::Object &, const Value &param) {
    ChannelTab *t = tabOfArray(param, 4);
    if (!t || !param.at(2).isString()) return Value();
    // Element 3 is passed ahead of element 2, so the order of the parameter array is not that of
    // the call.
    t->reqChannelPoster(static_cast<int32_t>(param.at(1).intValue()), static_cast<int32_t>(param.at(3).intValue()),
                        param.at(2).stringValue().c_str());
    return Value();
}

Value cleanChannelTab(platform::Object &, const Value &param) {
    if (ChannelTab *t = tabOf(param)) t->cleanMovieList();
    return Value();
}

// ---- answers ----

template <class R> R *pcChannelRecordOf(const Value &param) { return static_cast<R *>(const_cast<void *>(cv_recordAddressOf(param))); }

Value rspRefreshChannel(platform::Object &, const Value &param) {
    auto *req = pcChannelRecordOf<ChannelRefreshReq>(param);
    if (!req) return Value();
    CChannel *m = channelModule();
    // The tab gets the record on loan: its fields are read again on the next line and it is
    // deleted after that, so takeRefreshAnswer must not free it. With no module or no such tab the
    // answer is still built and the record still freed.
    if (ChannelTab *t = m ? m->tabAt(req->channel_index) : nullptr) t->takeRefreshAnswer(req);
    Value out(Array{Value(req->channel_index), Value(req->result)});
    delete req;
    return out;
}

// Lets the tab take in the answer, then reports the tab's state after it. The array holds the
// channel index, page and result, and on success the page index, page count, movie total and one
// array per movie from position 6 on. On failure, or without the tab, it ends after the first
// three.
Value rspChannelMovieList(platform::Object &, const Value &param) {
    auto *req = pcChannelRecordOf<ChannelRefreshReq>(param);
    if (!req) return Value();
    CChannel *m = channelModule();
    ChannelTab *t = m ? m->tabAt(req->channel_index) : nullptr;
    // Has to come before the getters below, since the page numbers and movies are read from the
    // tab and not from the record. It runs for failed results too.
    if (t) t->takeMovieListAnswer(req);
    Array out{Value(req->channel_index), Value(req->page), Value(req->result)};
    if (req->result == 0 && t) {
        out.push_back(Value(t->getPageIndex()));
        out.push_back(Value(t->getPageCount()));
        out.push_back(Value(t->getTotalMovieCount()));
        const bool retina = cv_device_is_retina();
        for (const auto &mv : t->getChannelMovies()) {
            // Prefers the retina picture on a retina device, but falls back to the ordinary one
            // when the movie has no retina address. On other devices the ordinary address is used.
            const std::string &poster =
                retina && !mv->url_poster_retina.empty() ? mv->url_poster_retina : mv->url_poster;
            out.push_back(Array{Value(mv->movie_id), Value(mv->action), Value(mv->url_action), Value(mv->title),
                                Value(mv->single_intro), Value(mv->year), Value(mv->director), Value(mv->artist),
                                Value(mv->short_intro), Value(mv->url_movie_detail), Value(mv->version_tag),
                                Value(static_cast<double>(mv->score)), Value(mv->pay_type), Value(mv->version_info),
                                Value(mv->autoplay), Value(poster)});
        }
    }
    // The record's last use is in building the array above, so it can be freed here; the movies
    // came from the tab.
    delete req;
    return Value(std::move(out));
}

// Needs no module: the five values come straight from the record, which is freed once the array is
// built.
Value rspChannelPoster(platform::Object &, const Value &param) {
    auto *req = pcChannelRecordOf<ChannelPosterReq>(param);
    if (!req) return Value();
    Value out(Array{Value(req->channel_index), Value(req->result), Value(req->movie_id), Value(req->saved_path),
                    Value(req->page_tag)});
    delete req;
    return out;
}

// Like rspChannelPoster, but with a different record type and four elements. The selector and the
// record type have to match, because pcChannelRecordOf does not check what the address points to.
Value rspChannelTitlePoster(platform::Object &, const Value &param) {
    auto *req = pcChannelRecordOf<ChannelTitlePosterReq>(param);
    if (!req) return Value();
    Value out(Array{Value(req->channel_index), Value(req->flag), Value(req->result), Value(req->saved_path)});
    delete req;
    return out;
}

} // namespace

void LMProtoCenter_registerChannel(platform::Class &c) {
    const struct {
        const char *name;
        Value (*fn)(platform::Object &, const Value &);
    } methods[] = {
        {"getChannelTitles:", &getChannelTitles},
        {"requestChannelTitlePoster:", &requestChannelTitlePoster},
        {"reqRefreshChannel:", &reqRefreshChannel},
        {"getChannelOrders:", &getChannelOrders},
        {"getChannelFilters:", &getChannelFilters},
        {"getChannelClassifyFilterBtnInfo:", &getChannelClassifyFilterBtnInfo},
        {"getChannelErrorInfo:", &getChannelErrorInfo},
        {"getChannelDisplayInfo:", &getChannelDisplayInfo},
        {"reqChannelMovieList:", &reqChannelMovieList},
        {"reqChannelPoster:", &reqChannelPoster},
        {"cleanChannelTab:", &cleanChannelTab},
        {"rspRefreshChannel:", &rspRefreshChannel},
        {"rspChannelMovieList:", &rspChannelMovieList},
        {"rspChannelPoster:", &rspChannelPoster},
        {"rspChannelTitlePoster:", &rspChannelTitlePoster},
    };
    // Each handler is registered with the flag true, also those such as cleanChannelTab that can
    // only answer nil.
    for (const auto &m : methods) c.addMethod(platform::Selector(m.name), {m.fn, true});
}
