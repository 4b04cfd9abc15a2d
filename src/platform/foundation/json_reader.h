// The one reading of JSON from outside the program (service answers,
// documents, push payloads, control messages, layout and model files): the
// library's reader with the caller's settings, whose exceptions (a document
// nested deeper than its stack limit, among others) come back as a
// malformed document like any other, never as an exception.
#pragma once

#include <string>
#include <string_view>

namespace Json {
class CharReaderBuilder;
class Value;
} // namespace Json

namespace platform {

// Parses text with a reader made by settings into *root. False, with the
// reader's message in *errors (when given), for a document the reader
// refuses or gives up on; *root is then null.
bool readJSON(std::string_view text, const Json::CharReaderBuilder &settings, Json::Value *root,
              std::string *errors = nullptr);

} // namespace platform
