/*
 * Builds the cells of one row, one per call, and puts each into its numbered container. A call
 * loads the row's view first, because the containers and the title exist only after that, then
 * refreshes the title, picks the cell class by position and hands over the row's settings and the
 * movie before adding the view.
 */
#include "app/browse/VarietyRcmmdViewController.h"

#include "app/browse/VarietyCellRcmmdViewController.h"
#include "app/browse/VarietyLargeCellRcmmdViewController.h"
#include "framework/CV/CVProtoCenter.h"
#include "platform/foundation/strings.h"
#include "service/Basic/LMDebug.h"

PLATFORM_DEFINE_CLASS(VarietyRcmmdViewController, BaseRcmmdViewController)

VarietyRcmmdViewController::VarietyRcmmdViewController() {
    static const bool once = [] {
        addContainerOutlets(staticClass(), 9);
        staticClass().outlet("lbSectionTitle", &VarietyRcmmdViewController::lbSectionTitle_);
        return true;
    }();
    (void)once;
}

std::shared_ptr<BaseCellRcmmdViewController> VarietyRcmmdViewController::addViewControllerWithParent(
    const std::shared_ptr<platform::ViewController> &parent, const std::shared_ptr<MovieData> &movie, int64_t index) {
    view(); // the containers and the section title
    LM_DEBUG_LINE();
    const platform::Value info =
        cv_protoCallGet(platform::Selector("getRcmmdInfosByIndex:"), platform::Value(rcmmdIndex()));
    if (auto title = lbSectionTitle_.lock()) title->setText(info.at(0).stringValue());
    // Position 3 looks for cellView_3. A position without a container yields null, so callers have
    // to check the result.
    const auto container = containerNamed(platform::format("cellView_%d", {platform::Value(index)}));
    if (!container) return nullptr;
    std::shared_ptr<BaseCellRcmmdViewController> cell;
    // Both classes take the container's size, so the layout file alone decides how large a cell
    // is.
    if (index == 0) cell = VarietyLargeCellRcmmdViewController::initWithFrame(container->frame());
    else cell = VarietyCellRcmmdViewController::initWithFrame(container->frame());
    cell->setBLoadData(bLoadData());
    cell->setRcmmdIndex(rcmmdIndex());
    cell->setCellIndex(index);
    cell->setMovieData(movie);
    cell->setMyParentViewController(parent);
    container->addSubview(cell->view());
    return cell;
}
