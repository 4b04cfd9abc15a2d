// JSON answers read into values: objects become dictionaries (a JSON null
// stays as an entry holding nil), arrays arrays, numbers integers or reals,
// and a bare value at the top level is accepted.
#pragma once

#include <string_view>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

// The error domain and code of a text that is not JSON.
inline constexpr const char *kLMJSONReaderErrorDomain = "LMJSONReaderErrorDomain";
inline constexpr int kLMJSONReaderErrorCode = 3840;

// The value of the JSON text; nil and *error (with the reader's message as
// its description) when the text is not JSON.
platform::Value LMJSONObjectWithData(std::string_view bytes, platform::ErrorPtr *error);
