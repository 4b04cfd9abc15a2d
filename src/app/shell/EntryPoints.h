// The ways into a given screen from below it: the shell and the screens call
// these to open a screen that stands above them. They are declared here, on
// the ground floor, and defined on the top floor (root/DetailEntryPoint.cpp),
// where every screen is known; a caller names the screen it opens without
// including it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/ui/view.h"

class MovieData;
class VideoDetail;

namespace lumo_app {

// Opens the detail page of movie: a new detail presenter is put in holder
// (which keeps it while the caller lives), told the source code of the
// opening screen and, for a history row, the sub id that the row stopped at
// (given to a presenter that answers "setSubIDForHistory:"), then shows the
// page from the tapped poster view (none: the page is added at once).
void openVideoDetail(std::shared_ptr<VideoDetail> &holder, const std::shared_ptr<MovieData> &movie, unsigned source,
                     const std::shared_ptr<platform::View> &poster = nullptr,
                     std::optional<int64_t> historySubId = std::nullopt);

} // namespace lumo_app
