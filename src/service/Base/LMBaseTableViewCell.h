// A list cell that slides its content to the left under a horizontal pan
// and uncovers an action bar behind it; the subclass supplies the view of
// the actions, which sits at the bar's right edge, so the content stops one
// action-view width left of its rest position. A pan to the right, or one
// that goes neither far nor fast enough, closes the cell again.
#pragma once

#include <memory>

#include "platform/ui/gesture.h"
#include "platform/ui/image_view.h"
#include "platform/ui/table_view.h"

class LMBaseTableViewCell;

// Told of selection and of slides. The optional messages are sent only when
// the delegate's class declares them ("cellDidBeginPan:", "cellDidEndPan:").
class LMBaseTableViewCellDelegate {
public:
    virtual ~LMBaseTableViewCellDelegate() = default;
    // After every selection change, selection and deselection alike.
    virtual void cellDidSelected(LMBaseTableViewCell &cell) = 0;
    // When a pan begins.
    virtual void cellDidBeginPan(LMBaseTableViewCell &) {}
    // Whenever the cell starts to open or to close.
    virtual void cellDidEndPan(LMBaseTableViewCell &) {}
};

class LMBaseTableViewCell : public platform::TableViewCell, public platform::GestureRecognizerDelegate {
    PLATFORM_DECLARE_CLASS(LMBaseTableViewCell)
public:
    LMBaseTableViewCell();
    LMBaseTableViewCell(platform::TableViewCellStyle style, std::string reuseIdentifier);

    // A cell of class T with its set-up done (the pan in place).
    template <class T = LMBaseTableViewCell>
    static std::shared_ptr<T> make(platform::TableViewCellStyle style, const std::string &reuseIdentifier) {
        auto cell = std::make_shared<T>(style, reuseIdentifier);
        cell->setUp();
        return cell;
    }
    // Enters the class in the registry with a factory that sets cells up.
    template <class T> static void registerCellClass() {
        platform::Class::registerClass(T::staticClass(), [] {
            auto cell = std::make_shared<T>();
            cell->setUp();
            return std::static_pointer_cast<platform::Object>(cell);
        });
    }

    void awakeFromNib() override;
    void setSelected(bool selected, bool animated) override;
    using platform::TableViewCell::setSelected;

    bool gestureRecognizerShouldBegin(platform::GestureRecognizer &recognizer) override;
    // The pan's action ("panGestureHandle:").
    void panGestureHandle(const platform::Value &recognizer);

    // Builds the bar behind the content when there is none.
    void ensureActionBarExist();
    void pushActionBarVisible(bool animated);
    void pushActionBarHidden(bool animated);
    void resetPanGesture();
    void removePanGesture();

    bool bActionBarHidden() const { return bActionBarHidden_; }
    const std::shared_ptr<platform::View> &actionBarContentView() const { return actionBarContentView_; }
    void setActionBarContentView(std::shared_ptr<platform::View> v) { actionBarContentView_ = std::move(v); }
    const std::shared_ptr<platform::ImageView> &actionBarBackgroundImageView() const { return actionBarBackgroundImageView_; }
    void setActionBarBackgroundImageView(std::shared_ptr<platform::ImageView> v) {
        actionBarBackgroundImageView_ = std::move(v);
    }
    std::shared_ptr<platform::Object> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<platform::Object> &d) { delegate_ = d; }
    const std::shared_ptr<platform::PanGestureRecognizer> &panGesture() const { return panGesture_; }
    void setPanGesture(std::shared_ptr<platform::PanGestureRecognizer> g) { panGesture_ = std::move(g); }
    const std::shared_ptr<platform::View> &actionBar() const { return actionBar_; }
    void setActionBar(std::shared_ptr<platform::View> bar) { actionBar_ = std::move(bar); }

    // The slide's bookkeeping, readable for subclasses and tests.
    float fBeginTouchPointX() const { return fBeginTouchPointX_; }
    float fBeginCellCenterX() const { return fBeginCellCenterX_; }
    int eLastPanDirection() const { return eLastPanDirection_; }

    // The common set-up of both initialisers: the pan with the cell as its
    // target and delegate, the flags at rest.
    void setUp();

private:
    void tellEndPan();
    float openingDistance() const;

    float fBeginTouchPointX_ = 0;
    float fBeginCellCenterX_ = 0;
    int eLastPanDirection_ = 0;
    bool bActionBarHidden_ = true;
    std::shared_ptr<platform::View> actionBarContentView_;
    std::shared_ptr<platform::ImageView> actionBarBackgroundImageView_;
    std::weak_ptr<platform::Object> delegate_;
    std::shared_ptr<platform::PanGestureRecognizer> panGesture_;
    std::shared_ptr<platform::View> actionBar_;
};
