// The shell's services for the screens (pop-up presentation, blur view,
// alert queue, advice and download panels) enter their classes by name and
// the pop-up's selector in the view controller's class; the application's
// registration calls it once.
#pragma once

void registerShellServiceClasses();
