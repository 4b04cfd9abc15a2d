// One title of a channel page's grid, read by position from a title array
// of the channel's movie-list answer: 0 id, 1 action, 2 action address,
// 3 name, 4 short introduction, 5 date, 6 directors, 7 actors, 8 long
// introduction, 9 detail address, 10 tag text, 11 score, 12 pay type,
// 13 version text, 14 autoplay flag, 15 poster address. A missing element
// reads as the empty text or 0. It is a MovieData, so the detail presenter
// takes it as it is; actionUrl is the action address, or the detail address
// when that is empty.
#pragma once

#include <memory>

#include "platform/foundation/value.h"
#include "service/Deprecated/MovieData.h"

class ChannelMovieData : public MovieData {
    PLATFORM_DECLARE_CLASS(ChannelMovieData)
public:
    static std::shared_ptr<ChannelMovieData> initWithArray(const platform::Value &title);
};

// One filter group, the quick-filter set or the order set of a channel
// page. options: [display text, value] per option of a group or an order;
// for the quick set [[display text, value], group index, option index, ...].
// selectedOptionIndex: the chosen option, -1 for none. filterBar: the
// panel's strip of a group while the panel is built (not owned).
class FilterType : public platform::Object {
    PLATFORM_DECLARE_CLASS(FilterType)
public:
    std::string title;
    std::string titleEn;
    platform::Array options;
    int32_t selectedOptionIndex = -1;
    std::weak_ptr<platform::View> filterBar;
};
