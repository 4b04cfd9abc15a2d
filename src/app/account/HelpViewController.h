// The help page: one HTML page of the application's "Resource/app_help"
// folder in a web view, under a back button and a header cover that fades out
// once the page starts loading. The caller names the page before the view
// loads; the login and registration pages, the local media screens and the
// transfer screens open it.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/view_controller.h"
#include "platform/ui/web_view.h"

class HelpViewController : public platform::ViewController, public platform::WebViewDelegate {
    PLATFORM_DECLARE_CLASS(HelpViewController)
public:
    // Loads its views from the layout file "HelpViewController"; the page
    // counts as presented modally (viewPresentationType 1).
    HelpViewController();
    ~HelpViewController() override;
    static std::shared_ptr<HelpViewController> initWithNibName(const std::string &nibName);

    // The page's file name inside "Resource/app_help"; nil or empty loads
    // nothing. Read once, when the view loads.
    const std::string &fileName() const { return fileName_; }
    void setFileName(const std::string &name) { fileName_ = name; }
    void setFileName_(const platform::Value &name);
    // 0: the view was added as a subview (the back button removes it); any
    // other value: presented modally (the back button dismisses it).
    unsigned viewPresentationType() const { return viewPresentationType_; }
    void setViewPresentationType(unsigned type) { viewPresentationType_ = type; }

    void viewDidLoad() override;
    void backButtonClicked(const platform::Value &sender);
    bool webView_shouldStartLoadWithRequest_navigationType(platform::WebView &, const platform::URLRequest &,
                                                           int) override {
        return true; // links between the help pages load
    }
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    // The file address of a help page of the main bundle.
    static std::string helpFileAddress(const std::string &fileName);

    const std::shared_ptr<platform::WebView> &helpWebView() const { return _helpWebView; }
    const std::shared_ptr<platform::View> &fakeHeader() const { return _fakeHeader; }

private:
    std::shared_ptr<platform::WebView> _helpWebView;
    std::shared_ptr<platform::View> _fakeHeader;
    std::string fileName_;
    unsigned viewPresentationType_ = 1;
};
