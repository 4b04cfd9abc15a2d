#include "app/local/LocalClasses.h"

#include "app/local/LocalData.h"
#include "app/local/LocalGridViewCell.h"
#include "app/local/LocalHelpViewController.h"
#include "app/local/LocalViewController.h"

void registerLocalScreenClasses() {
    using platform::Class;
    LocalViewController::registerLocalViewClasses();
    Class::registerClass<LocalGridViewCell>();
    Class::registerClass<LocalHelpViewController>();
    Class::registerClass<LocalHelpData>();
    Class::registerClass<LocalData>();
    Class::registerClass<LocalFolderData>();
    Class::registerClass<LocalMovieData>();
}
