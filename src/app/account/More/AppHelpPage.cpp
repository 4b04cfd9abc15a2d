/*
 * Builds the address of a bundled help page and wraps an address in a web page with a clear
 * background.
 */
#include "app/account/More/AppHelpPage.h"

#include "platform/foundation/environment.h"
#include "platform/foundation/strings.h"

std::string appHelpPageAddress(const std::string &file, bool versionQuery) {
    const platform::Bundle &bundle = platform::Bundle::main();
    // Only the path is escaped; the query is appended afterwards, since escaping could turn its
    // "?" into part of the file name.
    std::string url = "file://" + platform::addingPercentEscapes(bundle.bundlePath() + "/Resource/app_help/" + file);
    if (versionQuery) url += "?app_version=" + bundle.infoValue("CFBundleVersion").stringValue();
    return url;
}

std::shared_ptr<CVWebViewController> makeAppHelpPage(const std::string &address) {
    auto page = CVWebViewController::initWithURL(address);
    page->setBackBtnHidden(true);
    page->view()->setBackgroundColor(platform::Color::clearColor());
    if (const auto &web = page->webView()) {
        web->setBackgroundColor(platform::Color::clearColor());
        web->setOpaque(false);
    }
    return page;
}
