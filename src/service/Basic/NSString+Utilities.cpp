/*
 * Checks, defaults and trims texts, printing a debug line on every call. The helpers call one
 * another, so one call can print several lines.
 */
#include "service/Basic/NSString+Utilities.h"

#include "platform/foundation/strings.h"
#include "service/Basic/LMDebug.h"

bool isStringWithObject(const platform::Value &object) {
    LM_DEBUG_LINE();
    return object.isString() && !object.stringValue().empty();
}

platform::Value returnNotBlankString(const platform::Value &object, const platform::Value &defaultString) {
    LM_DEBUG_LINE();
    return isStringWithObject(object) ? object : defaultString;
}

platform::Value returnNotBlankString(const platform::Value &object) {
    LM_DEBUG_LINE();
    // Delegates twice, so a single call prints three debug lines. Nothing is trimmed on the way: a
    // text of spaces counts as not blank and is returned unchanged.
    return returnNotBlankString(object, platform::Value(""));
}

std::string trim(std::string_view text) {
    LM_DEBUG_LINE();
    return platform::trimming(text, platform::CharacterSet::WhitespaceAndNewline);
}
