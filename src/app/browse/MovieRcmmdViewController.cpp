/*
 * Builds the cells of one movie row. For a position it finds the container of that number in the
 * layout, makes a large or normal cell controller with the container's frame, passes on the row's
 * state and puts the cell's view into the container. The caller gets the cell back, or null when
 * the layout has no such container.
 */
#include "app/browse/MovieRcmmdViewController.h"

#include "app/browse/MovieCellRcmmdViewController.h"
#include "app/browse/MovieLargeCellRcmmdViewController.h"
#include "platform/foundation/strings.h"

PLATFORM_DEFINE_CLASS(MovieRcmmdViewController, BaseRcmmdViewController)

MovieRcmmdViewController::MovieRcmmdViewController() {
    static const bool once = [] {
        addContainerOutlets(staticClass(), 9);
        return true;
    }();
    (void)once;
}

void MovieRcmmdViewController::viewDidLoad() {
    BaseRcmmdViewController::viewDidLoad();
    view()->setBackgroundColor(platform::Color::greenColor());
}

std::shared_ptr<BaseCellRcmmdViewController> MovieRcmmdViewController::addViewControllerWithParent(
    const std::shared_ptr<platform::ViewController> &parent, const std::shared_ptr<MovieData> &movie, int64_t index) {
    view(); // the containers
    // Position 4, for instance, looks up "cellView_4".
    const auto container = containerNamed(platform::format("cellView_%d", {platform::Value(index)}));
    if (!container) return nullptr;
    std::shared_ptr<BaseCellRcmmdViewController> cell;
    if (index <= 2) cell = MovieLargeCellRcmmdViewController::initWithFrame(container->frame());
    else cell = MovieCellRcmmdViewController::initWithFrame(container->frame());
    cell->setBLoadData(bLoadData());
    cell->setRcmmdIndex(rcmmdIndex());
    cell->setCellIndex(index);
    cell->setMovieData(movie);
    cell->setMyParentViewController(parent);
    // Asking for the view loads it if needed, so the indexes, movie and parent are set first.
    container->addSubview(cell->view());
    return cell;
}
