/*
 * Puts the shell's pop-up, blur and alert classes into the platform's class registry and adds the
 * pop-up category, so that lookups by name find them.
 */
#include "app/shell/ShellServices.h"

#include "app/shell/CPBlurView.h"
#include "app/shell/CVAlertView2.h"
#include "app/shell/CVPopPanelController.h"
#include "app/shell/LMPopPanalController.h"
#include "app/shell/UIViewController+PopUp.h"

void registerShellServiceClasses() {
    using platform::Class;
    Class::registerClass<CPBlurView>();
    Class::registerClass<CVAlertView2>();
    Class::registerClass<LMPopPanalController>();
    Class::registerClass<CVPopPanelController>();
    registerPopUpCategory();
}
