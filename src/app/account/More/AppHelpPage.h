// The application's own HTML pages under the bundle's "Resource/app_help"
// (about, the version's features, help, disclaimer) as the More page and
// the user centre's about page show them: in-app web pages without a back
// button, clear, so that they take the look of the page holding them.
#pragma once

#include <memory>
#include <string>

#include "app/shell/CVWebViewController.h"

// The file address of the page file, with "?app_version=" and the bundle
// version when versionQuery.
std::string appHelpPageAddress(const std::string &file, bool versionQuery);
// The in-app web page for address: back button hidden, its view and web
// view clear, the web view not opaque.
std::shared_ptr<CVWebViewController> makeAppHelpPage(const std::string &address);
