#include "app/shell/NSDate+Extension.h"

#include "platform/foundation/date.h"

std::string cv_stringFromCurrentDate() {
    platform::DateFormatter formatter;
    formatter.setDateFormat("MM-dd");
    return formatter.stringFromDate(platform::Date::now());
}
