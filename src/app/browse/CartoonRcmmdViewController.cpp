/*
 * Makes the cells of a cartoon row and puts each into the container of its position. The base
 * calls in here from reloadData for a position that needs a cell, and stores what it gets back.
 */
#include "app/browse/CartoonRcmmdViewController.h"

#include "app/browse/CartoonCellRcmmdViewController.h"
#include "app/browse/CartoonLargeCellRcmmdViewController.h"
#include "platform/foundation/strings.h"

PLATFORM_DEFINE_CLASS(CartoonRcmmdViewController, BaseRcmmdViewController)

CartoonRcmmdViewController::CartoonRcmmdViewController() {
    static const bool once = [] {
        addContainerOutlets(staticClass(), 6);
        return true;
    }();
    (void)once;
}

std::shared_ptr<BaseCellRcmmdViewController> CartoonRcmmdViewController::addViewControllerWithParent(
    const std::shared_ptr<platform::ViewController> &parent, const std::shared_ptr<MovieData> &movie, int64_t index) {
    // Loading the view connects the outlets; without it the first lookup would find no containers.
    view(); // the containers
    const auto container = containerNamed(platform::format("cellView_%d", {platform::Value(index)}));
    // Position 6 asks for "cellView_6", which this kind does not register, so a seventh title gets
    // no cell.
    if (!container) return nullptr;
    std::shared_ptr<BaseCellRcmmdViewController> cell;
    if (index == 0) cell = CartoonLargeCellRcmmdViewController::initWithFrame(container->frame());
    else cell = CartoonCellRcmmdViewController::initWithFrame(container->frame());
    // The cell is set up completely before its view() is called below, since that call loads the
    // view and runs viewDidLoad.
    cell->setBLoadData(bLoadData());
    cell->setBScrollingEnd(bScrollingEnd());
    cell->setRcmmdIndex(rcmmdIndex());
    cell->setCellIndex(index);
    cell->setMovieData(movie);
    cell->setMyParentViewController(parent);
    cell->setBHiddenTitleBackgroundView(index == 0);
    container->addSubview(cell->view());
    return cell;
}
