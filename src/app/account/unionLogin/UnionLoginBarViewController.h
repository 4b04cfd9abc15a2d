// The partner-login bar the login screens show under their form: a strip of
// 40 x 40 buttons, one per partner a mobile client may use. The list comes
// from the account web site ("/cv_login.xml"); the first bar of a run that
// parses it leaves it in the shared store, from which later bars are built
// at once. A tap reports the click and presents the partner-login page on
// the partner's login address as a form sheet.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/account/unionLogin/UnionElement.h"
#include "platform/net/url_connection.h"
#include "platform/net/xml_parser.h"
#include "platform/ui/button.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/view_controller.h"

class UnionLoginBarViewController : public platform::ViewController,
                                    public platform::URLConnectionDelegate,
                                    public platform::XMLParserDelegate {
    PLATFORM_DECLARE_CLASS(UnionLoginBarViewController)
public:
    UnionLoginBarViewController();
    static std::shared_ptr<UnionLoginBarViewController> initWithNibName(const std::string &nibName);

    void viewDidLoad() override;
    void configureUnionLoginBar();
    // GET "/cv_login.xml" of the account web site (60 s).
    void requstUnionXMLFrom();
    // The list's address.
    static std::string listAddress();
    // The cache copy of the last list: the library's "Caches/tmp/union_login.xml".
    static std::string cachePath();
    void paraseInfoFromXML();
    void buildLoginBarByArray(const std::vector<UnionElementPtr> &elements);
    void updateButtonImageWithUnionElement(const UnionElementPtr &element);
    // The partner's login address (see the bar's description in the
    // user-centre documentation): url + "&KEY=REDIRECT?t=7&v=…&p=…&m=…&b=0",
    // escaped but for "&", "=", "?", "/" and ":".
    static std::string creatFinalUrlFromUnionElement(const UnionElement &element);
    void buttonClicked(const platform::Value &sender);

    // ---- the list download ----
    void connection_didReceiveData(platform::URLConnection &c, const platform::Bytes &data) override;
    void connectionDidFinishLoading(platform::URLConnection &c) override;
    void connection_didFailWithError(platform::URLConnection &c, const platform::Error &error) override;

    // ---- the list's parse ----
    void parser_didStartElement(platform::XMLParser &, const std::string &name,
                                const std::map<std::string, std::string> &attributes) override;
    void parser_foundCharacters(platform::XMLParser &, const std::string &text) override;
    void parser_didEndElement(platform::XMLParser &, const std::string &name) override;

    const std::vector<UnionElementPtr> &unionElements() const { return unionElements_; }
    const std::shared_ptr<platform::ScrollView> &iconScrollView() const { return iconScrollView_; }
    // The bar's buttons in tag order.
    std::vector<std::shared_ptr<platform::Button>> buttons() const;
    bool listRequested() const { return xmlRequestConnection_ != nullptr; }

private:
    std::vector<UnionElementPtr> unionElements_;
    std::vector<UnionElementPtr> parsed_;
    UnionElementPtr element_;
    std::shared_ptr<platform::ScrollView> iconScrollView_;
    platform::Bytes xmlFileData_;
    std::string currentElementValue_;
    std::shared_ptr<platform::URLConnection> xmlRequestConnection_;
};
