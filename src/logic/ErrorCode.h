// Messages for the failure codes the logic shows to the user: the logic's
// own codes, which the answers for search, PC sharing and paid-title checks
// carry, and the codes of the member login and registration protocol.
#pragma once

#include <cstdint>
#include <string>

using ErrorCodeType = int32_t;

// The message of a logic error code: empty for 0, "未知错误" for a code
// without one.
std::string getDescriptionFromErrorCode(const ErrorCodeType &code);

// The message of a member code. A listed code gives a constant text; any
// other code gives "遇到一个未知错误。\n错误码为:" and the code, formatted into a
// buffer of the calling thread that the next such call on that thread
// replaces. The caller does not free it.
const char *get_member_errcode_description(int32_t code);
