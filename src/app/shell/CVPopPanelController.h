// A titled panel shown as the UI layer's form sheet: one content view above
// a centred row of buttons, the pressed button told to a delegate. Two
// styles: the download style, whose content shows how much of the disk is
// used now and would be used after downloading a title of a given size,
// with both sizes written out; and the plain-text style, whose content is a
// label. Landscape only; main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"

class CVPopPanelController;
class CVTwoProgressView;

// What the panel's delegate hears; both required.
class CVPopPanelDelegate {
public:
    virtual ~CVPopPanelDelegate() = default;
    // A button of the row: its index in buttonTitles.
    virtual void cvPopPanelCtrl_clickedButtonAtIndex(CVPopPanelController &panel, int64_t index) = 0;
    virtual void cancelButtonClick(CVPopPanelController &panel) = 0;
};

class CVPopPanelController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(CVPopPanelController)
public:
    // The panel of the layout file "CVPopPanel" (titleLabel, titleEnLabel,
    // cancelBtn), without content or buttons.
    CVPopPanelController();

    // The download style: the content of "CVDownloadPanel" (loaded with the
    // panel as owner) with its disk bar, one button "确定", the titles
    // "下载影片" and "Save Video".
    static std::shared_ptr<CVPopPanelController> initWithDownloadStyle();
    // The plain-text style: a label as the content, no cancel button, one
    // button "确定".
    static std::shared_ptr<CVPopPanelController> initWithPlainTextStyle();
    // The plain-text content: a 506 x 140 label, clear, any number of lines,
    // dark grey text.
    void initPlainTextStyle();
    // initPlainTextStyle with the text.
    void alert(const std::string &text);
    // A plain-text panel titled "下载影片" / "Save Video" with the text,
    // shown; the second writes it in red.
    static std::shared_ptr<CVPopPanelController> alertDownloadText(const std::string &text);
    static std::shared_ptr<CVPopPanelController> alertDownloadText2(const std::string &text);

    // Stored, and applied at once when the view is loaded (again at every
    // load): the content at ((546 - w) / 2, 67) with the panel max(h, 140)
    // + 147 high; the button row under it; the cancel flag; the titles.
    void setContentView(const std::shared_ptr<platform::View> &content);
    const std::shared_ptr<platform::View> &contentView() const { return contentView_; }
    void setButtonTitles(const std::vector<std::string> &titles);
    const std::vector<std::string> &buttonTitles() const { return buttonTitles_; }
    const std::vector<std::shared_ptr<platform::Button>> &buttons() const { return buttons_; }
    void setPanelTitle(const std::string &t);
    const std::string &panelTitle() const { return panelTitle_; }
    void setPanelEnTitle(const std::string &t);
    const std::string &panelEnTitle() const { return panelEnTitle_; }
    void setCancelBtnHidden(bool hidden);
    bool cancelBtnHidden() const { return cancelBtnHidden_; }

    void setDownloadTitle(const std::string &title);
    // The disk bar and its text for a title of bytes: the share of the disk
    // in use now and after the download, from the logic's free and total
    // space (both 0 when the total is 0).
    void setDownloadSize(uint64_t bytes);
    // The two shares for a title of size bytes on a disk of total bytes with
    // free bytes left, in double precision; (0, 0) for a total of 0.
    static std::pair<double, double> diskShares(uint64_t size, uint64_t total, uint64_t free);

    // Through the UI layer's form sheet, animated.
    void show();
    void dismiss();

    // A button of the row: the delegate hears its index and the panel
    // stays; without a delegate the form sheet ends.
    void onButtonClick(const platform::Value &sender);
    // The cancel button: the panel ends, then the delegate hears it.
    void onCancelBtnClick(const platform::Value &sender);

    void viewDidLoad() override;
    // The three outlets of the panel's file are let go.
    void viewDidUnload() override;

    platform::ObjectPtr delegate() const { return delegate_.lock(); }
    void setDelegate(const platform::ObjectPtr &d) { delegate_ = d; }
    int64_t tag() const { return tag_; }
    void setTag(int64_t t) { tag_ = t; }
    const platform::Value &userData() const { return userData_; }
    void setUserData(const platform::Value &v) { userData_ = v; }

    const std::shared_ptr<platform::Label> &titleLabel() const { return titleLabel_; }
    const std::shared_ptr<platform::Label> &titleEnLabel() const { return titleEnLabel_; }
    const std::shared_ptr<platform::Button> &cancelBtn() const { return cancelBtn_; }
    const std::shared_ptr<platform::Label> &plainLabel() const { return plainLabel_; }
    const std::shared_ptr<CVTwoProgressView> &downloadDiskView() const { return downloadDiskView_; }
    const std::shared_ptr<platform::Label> &downloadDiskLabel() const { return downloadDiskLabel_; }
    const std::shared_ptr<platform::Label> &downloadTitleLabel() const { return downloadTitleLabel_; }

private:
    static void registerMethods();
    void initDownloadDiskView();

    std::vector<std::string> buttonTitles_;
    std::vector<std::shared_ptr<platform::Button>> buttons_;
    std::shared_ptr<platform::View> contentView_;
    std::string panelTitle_, panelEnTitle_;
    bool cancelBtnHidden_ = false;
    std::shared_ptr<platform::Label> plainLabel_;
    std::weak_ptr<platform::Object> delegate_;
    int64_t tag_ = 0;
    platform::Value userData_;
    // The panel's file.
    std::shared_ptr<platform::Label> titleLabel_, titleEnLabel_;
    std::shared_ptr<platform::Button> cancelBtn_;
    // The download content's file.
    std::shared_ptr<CVTwoProgressView> downloadDiskView_;
    std::shared_ptr<platform::Label> downloadDiskLabel_, downloadTitleLabel_;
};
