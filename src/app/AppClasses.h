// The application as a library: its registration enters the app shell's
// classes and the screens' in the class registry by name ("AppDelegate",
// "AppViewController", "CVMoreSegmentedControl", ...), with the widget
// kit's, so that the host creates the delegate and layout files their
// views by name.
#pragma once

namespace lumo_app {

// Once per process; later calls do nothing.
void registerClasses();
// The More page, detail presenter and More lists (shell/EntryPointClasses.cpp).
void registerEntryPointClasses();
// The search screens (search/SearchClasses.cpp).
void registerSearchClasses();
// The feedback form, its check buttons and the user centre's report, about
// and update pages (account/More/AccountMoreClasses.cpp).
void registerAccountMoreClasses();
// The detail page and its comment record (detail/DetailClasses.cpp).
void registerDetailClasses();
// The member page, the favourites and the play-history panel.
void registerAccountMemberClasses();
// The stacked login and registration pages, the partner-login bar and the
// logged-in information page (account/AccountLoginClasses.cpp).
void registerAccountLoginClasses();
// The stacked pages, their children until the account screens are built,
// and the video advertisement page (detail/StackedPageClasses.cpp).
void registerStackedPageClasses();
// The user centre, its guest page, the member-centre button and the
// partner logins (account/AccountCentreClasses.cpp).
void registerAccountCentreClasses();

} // namespace lumo_app
