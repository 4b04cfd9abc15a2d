// The player's loading view: a transparent view with a background picture,
// a spinner (its loading view) and one line of text. The owner adds it to a
// view, starts it (fade in) and stops it (fade out and removal). While
// frozen the view under it takes no touches. With a time-out it stops by
// itself after that many seconds and tells its delegate; every start
// begins a full new period.
//
// LumoActivityIndicatorView2 changes only the layout: the spinner stands
// left of the text and the pair is centred in the view, 6 points apart.
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/perform.h"
#include "platform/gfx/font.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"

class LumoActivityIndicatorView;

// The time-out's receiver ("activityIndicator:loadingTimeout:", required):
// the view has already begun to stop when it is called.
class LumoActivityIndicatorDelegate {
public:
    virtual ~LumoActivityIndicatorDelegate() = default;
    virtual void activityIndicator_loadingTimeout(LumoActivityIndicatorView &indicator, double timeout) = 0;
};

class LumoActivityIndicatorView : public platform::View {
    PLATFORM_DECLARE_CLASS(LumoActivityIndicatorView)
public:
    // init: 110 x 111 at the origin.
    LumoActivityIndicatorView();
    // initActivityIndicatorViewWithTarget:timeout:
    LumoActivityIndicatorView(const std::weak_ptr<LumoActivityIndicatorDelegate> &target, double timeout);
    // initActivityIndicatorViewWithFrame:target:timeout:path: (the path is
    // accepted and not used).
    LumoActivityIndicatorView(const platform::Rect &frame, const std::weak_ptr<LumoActivityIndicatorDelegate> &target,
                              double timeout, const std::string &path = std::string());
    ~LumoActivityIndicatorView() override;

    void start();
    void stop();
    void dismissIfTimeout();

    const std::shared_ptr<platform::View> &loadingView() const { return _loadingView; }
    virtual void setLoadingView(const std::shared_ptr<platform::View> &view);
    bool frozen() const { return _frozen; }
    void setFrozen(bool frozen);
    virtual void updateActivityViewText(const std::string &text);
    std::string getTitle() const;
    void setFont(const platform::Font &font);
    void setBackgroundWithImage(const platform::ImagePtr &image);

    int style() const { return _style; }
    void setStyle(int s) { _style = s; }
    float backgroundRadius() const { return _backgroundRadius; }
    void setBackgroundRadius(float r) { _backgroundRadius = r; }
    float backgroundAlpha() const { return _backgroundAlpha; }
    void setBackgroundAlpha(float a) { _backgroundAlpha = a; }
    double timeout() const { return _timeout; }
    void setTimeout(double t) { _timeout = t; }
    std::shared_ptr<LumoActivityIndicatorDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::weak_ptr<LumoActivityIndicatorDelegate> &d) { _delegate = d; }
    bool transitionEnabled() const { return _transitionEnabled; }
    void setTransitionEnabled(bool e) { _transitionEnabled = e; }
    const std::string &title() const { return _title; }
    void setTitle(const std::string &t) { _title = t; }
    bool timeoutArmed() const { return _timer && _timer->isValid(); }

    const std::shared_ptr<platform::Label> &progressLabel() const { return _progressLabel; }
    const std::shared_ptr<platform::ImageView> &backgroundImageView() const { return _backgroundImageView; }

protected:
    void installLoadingView(const std::shared_ptr<platform::View> &view, platform::Point centre);
    void attachParts();
    std::shared_ptr<platform::Label> _progressLabel;
    std::shared_ptr<platform::View> _loadingView;

private:
    void _init();
    std::shared_ptr<platform::Timer> _timer;
    std::shared_ptr<platform::ImageView> _backgroundImageView;
    bool _frozen = false;
    bool _transitionEnabled = true;
    int _style = 1;
    double _timeout = 0;
    std::weak_ptr<LumoActivityIndicatorDelegate> _delegate;
    float _backgroundRadius = 10.0f;
    float _backgroundAlpha = 1.0f;
    std::string _title;
    unsigned startCount_ = 0;
    bool partsAttached_ = false;
};

class LumoActivityIndicatorView2 : public LumoActivityIndicatorView {
    PLATFORM_DECLARE_CLASS(LumoActivityIndicatorView2)
public:
    using LumoActivityIndicatorView::LumoActivityIndicatorView;
    void setLoadingView(const std::shared_ptr<platform::View> &view) override;
    void updateActivityViewText(const std::string &text) override;
};
