/*
 * Runs the JSON library's reader and turns its exceptions into an ordinary false result with a
 * message.
 */
#include "platform/foundation/json_reader.h"

#include <json/json.h>

#include <memory>

namespace platform {

bool readJSON(std::string_view text, const Json::CharReaderBuilder &settings, Json::Value *root, std::string *errors)
{
    std::string message;
    bool ok = false;
    try {
        const std::unique_ptr<Json::CharReader> reader(settings.newCharReader());
        // An empty view may hold a null pointer; the reader gets a real one.
        const char *begin = text.empty() ? "" : text.data();
        ok = reader->parse(begin, begin + text.size(), root, &message);
    } catch (const Json::Exception &e) {
        ok = false;
        message = e.what();
    }
    // Drops whatever a failed parse had already built.
    if (!ok)
        *root = Json::Value();
    if (errors)
        *errors = std::move(message);
    return ok;
}

} // namespace platform
