// Error: a failure handed back to a caller, as the platform's error object
// carries it: a domain, an integer code and user information (a dictionary
// of texts and values that say more, such as the reason or the file).
// Errors travel inside Values (a notification's parameter, a log line).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/object.h"
#include "platform/foundation/value.h"

namespace platform {

// The user-information key of the one-sentence description of the failure.
inline constexpr const char *kLocalizedDescriptionKey = "NSLocalizedDescription";

class Error : public Object {
    PLATFORM_DECLARE_CLASS(Error)
public:
    Error(std::string domain, int64_t code, Dictionary userInfo = {});
    static std::shared_ptr<Error> make(std::string domain, int64_t code, Dictionary userInfo = {});

    const std::string &domain() const { return domain_; }
    int64_t code() const { return code_; }
    const Dictionary &userInfo() const { return userInfo_; }

    // The user information's description when it has one, else a generic
    // sentence naming the domain and the code.
    std::string localizedDescription() const;
    // Error Domain=<domain> Code=<code> "<description>" UserInfo={...}
    std::string description() const override;

private:
    std::string domain_;
    int64_t code_;
    Dictionary userInfo_;
};

using ErrorPtr = std::shared_ptr<Error>;

// Stores err in *out when out is not null (the out-parameter form of calls
// that fail with an error).
inline void setError(ErrorPtr *out, ErrorPtr err) {
    if (out) *out = std::move(err);
}

} // namespace platform
