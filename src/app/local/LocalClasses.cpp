/*
 * Registers the classes behind the local screens with the platform's class registry, in a single
 * call that takes no arguments. Two view controllers are handled by static functions of their own
 * class, one is given an explicit factory, and the others go through the registerClass template
 * with nothing but their type.
 */
#include "app/local/LocalClasses.h"

#include "app/local/LocalData.h"
#include "app/local/LocalDownload/LocalDownloadData.h"
#include "app/local/LocalDownload/LocalDownloadGridCellView.h"
#include "app/local/LocalDownload/LocalDownloadViewController.h"
#include "app/local/LocalDownload/LocalFolderHDViewController.h"
#include "app/local/LocalGridViewCell.h"
#include "app/local/LocalHelpViewController.h"
#include "app/local/LocalMusicPlayerViewController.h"
#include "app/local/LocalViewController.h"
#include "app/local/PopView/PopView.h"

void registerLocalScreenClasses() {
    using platform::Class;
    LocalViewController::registerLocalViewClasses();
    Class::registerClass<LocalGridViewCell>();
    Class::registerClass<LocalHelpViewController>();
    Class::registerClass<LocalHelpData>();
    Class::registerClass<LocalData>();
    Class::registerClass<LocalFolderData>();
    Class::registerClass<LocalMovieData>();
    // The local tab's pages, their cell, models and name bubble, and the
    // local music page.
    LocalDownloadViewController::registerPageClass();
    // The factory takes its instance from init() instead of leaving construction to the template,
    // and the cast turns that result into the Object pointer it must return.
    Class::registerClass(LocalFolderHDViewController::staticClass(), [] {
        return std::static_pointer_cast<platform::Object>(LocalFolderHDViewController::init());
    });
    Class::registerClass<LocalDownloadGridCellView>();
    Class::registerClass<LocalDownloadData>();
    Class::registerClass<LocalDownloadFolderData>();
    Class::registerClass<LocalDownloadMovieData>();
    Class::registerClass<PopView>();
    Class::registerClass<LocalMusicPlayerViewController>();
}
