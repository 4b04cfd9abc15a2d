// The view class of a search result cell: the top view of the cell layout
// files "SearchResultsGridCell" (portrait poster, 159 x 225) and
// "SearchResultsGridCell2" (landscape poster, 152 x 144). It has no state;
// the results page fills its parts by tag (100 poster, 101 name, 102 brief,
// 103 and 104 version tag, 105 score, 107 and 111 title buttons, 109 soukan
// mark, 110 seen mark, 112 corner badge, 113 pressed highlight) and finds a
// cell by walking up from a view inside it.
#pragma once

#include "platform/ui/view.h"

class SearchResultsGridViewCell : public platform::View {
    PLATFORM_DECLARE_CLASS(SearchResultsGridViewCell)
public:
    SearchResultsGridViewCell() = default;
    explicit SearchResultsGridViewCell(const platform::Rect &frame) : platform::View(frame) {}
};
