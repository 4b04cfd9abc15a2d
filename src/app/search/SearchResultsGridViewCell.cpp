/*
 * Gives the result cell its class entry and nothing else.
 */
#include "app/search/SearchResultsGridViewCell.h"

PLATFORM_DEFINE_CLASS(SearchResultsGridViewCell, platform::View)
