// The account folder's classes by name, entered by the application's
// registration (root/AppClasses.cpp).
#pragma once

namespace lumo_app {

// The feedback form, its check buttons and the user centre's report, about
// and update pages (account/More/AccountMoreClasses.cpp).
void registerAccountMoreClasses();
// The member page, the favourites and the play-history panel.
void registerAccountMemberClasses();
// The stacked login and registration pages, the partner-login bar and the
// logged-in information page (account/AccountLoginClasses.cpp).
void registerAccountLoginClasses();
// The user centre, its guest page, the member-centre button and the
// partner logins (account/AccountCentreClasses.cpp).
void registerAccountCentreClasses();

} // namespace lumo_app
