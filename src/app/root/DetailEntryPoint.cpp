// The way into the detail page that shell/EntryPoints.h declares for the
// shell and the screens below the detail folder.
#include "app/shell/EntryPoints.h"

#include "app/detail/VideoDetail.h"
#include "platform/foundation/value.h"

namespace lumo_app {

void openVideoDetail(std::shared_ptr<VideoDetail> &holder, const std::shared_ptr<MovieData> &movie, unsigned source,
                     const std::shared_ptr<platform::View> &poster, std::optional<int64_t> historySubId) {
    holder = VideoDetail::create();
    holder->setSource(source);
    if (historySubId && holder->respondsTo(platform::Selector("setSubIDForHistory:")))
        holder->perform(platform::Selector("setSubIDForHistory:"), platform::Value(*historySubId));
    holder->showVideoDetailWithMovieData(movie, poster);
}

} // namespace lumo_app
