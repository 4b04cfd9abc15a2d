/*
 * Builds error objects and their texts; description() embeds the result of localizedDescription(),
 * so a caller's own sentence shows up in both.
 */
#include "platform/foundation/error.h"

namespace platform {

PLATFORM_DEFINE_CLASS_NAMED(Error, "NSError", Object)

Error::Error(std::string domain, int64_t code, Dictionary userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

std::shared_ptr<Error> Error::make(std::string domain, int64_t code, Dictionary userInfo) {
    return std::make_shared<Error>(std::move(domain), code, std::move(userInfo));
}

std::string Error::localizedDescription() const {
    auto it = userInfo_.find(kLocalizedDescriptionKey);
    // A description that is not text is passed over: domain "Net" with code 5 then gives "The
    // operation couldn't be completed. (Net error 5.)".
    if (it != userInfo_.end() && it->second.isString()) return it->second.stringValue();
    return "The operation couldn't be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

std::string Error::description() const {
    std::string out = "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" + localizedDescription() + "\"";
    if (!userInfo_.empty()) out += " UserInfo=" + Value(userInfo_).description();
    return out;
}

} // namespace platform
