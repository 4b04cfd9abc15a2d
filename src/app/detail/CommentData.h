// One comment of a title's detail page: title, content, author and date.
#pragma once

#include <string>

#include "platform/foundation/object.h"

class CommentData : public platform::Object {
    PLATFORM_DECLARE_CLASS(CommentData)
public:
    std::string title, content, author, date;
};
