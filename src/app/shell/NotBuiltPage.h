// A page that is not built yet: its title, large, and a sentence saying so,
// on the application's dark page colour. The main pages and the in-app web
// page stand as such pages until their screens are built; each keeps its
// own class name and the creation calls its callers use.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"

class NotBuiltPageController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(NotBuiltPageController)
public:
    NotBuiltPageController();

    // The sentence under the title ("The recommendation page is not built yet.").
    const std::string &notice() const { return notice_; }
    void setNotice(const std::string &text);
    void setTitle(const std::string &t) override;

    // The page: the screen held landscape less the bottom bar, the title and
    // the notice centred.
    void loadView() override;

    std::shared_ptr<platform::Label> titleLabel() const { return titleLabel_; }
    std::shared_ptr<platform::Label> noticeLabel() const { return noticeLabel_; }

private:
    std::string notice_;
    std::shared_ptr<platform::Label> titleLabel_, noticeLabel_;
};

// The form-sheet form of such a page (540 x 620, white): the heading, the
// notice and a Close button whose touch sends "closeButtonClick:" to owner;
// the button is handed back through closeButton.
std::shared_ptr<platform::View> makeNotBuiltSheet(const std::string &heading, const std::string &notice,
                                                  const std::shared_ptr<platform::Object> &owner,
                                                  std::shared_ptr<platform::Button> &closeButton);

// Closes such a sheet: through the UI layer's form sheet when the
// application runs, else as a plain modal page.
void closeNotBuiltSheet(platform::ViewController &sheet);
