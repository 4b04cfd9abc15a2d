/*
 * Parses JSON text with JsonCpp and rebuilds the resulting tree as platform values. The parse is
 * strict about what surrounds and fills the text, and a failure is reported through the error
 * argument. Only a fully parsed tree reaches the recursive conversion, which therefore has no
 * error path of its own.
 */
#include "service/Basic/LMJSON.h"

#include <json/json.h>

#include <memory>

#include "platform/foundation/json_reader.h"

using platform::Value;

namespace {

Value toValue(const Json::Value &j) {
    switch (j.type()) {
    case Json::nullValue: return Value();
    case Json::intValue: return Value(static_cast<long long>(j.asInt64()));
    case Json::uintValue:
        // The integer value is signed 64-bit, so 9223372036854775807 stays an integer, while
        // 9223372036854775808 and above become reals and may lose their low digits.
        if (j.asUInt64() > static_cast<uint64_t>(INT64_MAX)) return Value(j.asDouble());
        return Value(static_cast<long long>(j.asUInt64()));
    case Json::realValue: return Value(j.asDouble());
    case Json::stringValue: return Value(j.asString());
    case Json::booleanValue: return Value(j.asBool());
    case Json::arrayValue: {
        platform::Array a;
        a.reserve(j.size());
        // Elements are converted depth first and keep their order; nulls are kept too, so indexes
        // match the JSON array.
        for (const Json::Value &e : j) a.push_back(toValue(e));
        return Value(std::move(a));
    }
    case Json::objectValue: {
        platform::Dictionary d;
        for (auto it = j.begin(); it != j.end(); ++it) d[it.name()] = toValue(*it);
        return Value(std::move(d));
    }
    }
    return Value();
}

} // namespace

Value LMJSONObjectWithData(std::string_view bytes, platform::ErrorPtr *error) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["allowSpecialFloats"] = false;
    // Text after the first complete value makes the parse fail, so {"a":1} followed by x is an
    // error and not a dictionary.
    builder["failIfExtra"] = true;
    // A repeated key is accepted and the later value wins: {"a":1,"a":2} reads as a = 2.
    builder["rejectDupKeys"] = false;
    Json::Value root;
    std::string message;
    // Empty input skips the reader, which leaves the message empty and leads to "No value." below.
    if (bytes.empty() || !platform::readJSON(bytes, builder, &root, &message)) {
        if (message.empty()) message = "No value.";
        platform::setError(error, platform::Error::make(kLMJSONReaderErrorDomain, kLMJSONReaderErrorCode,
                                                        {{platform::kLocalizedDescriptionKey, Value(message)}}));
        return Value();
    }
    // The text null also gives nil but sets no error, so a caller that must tell it from a failure
    // has to look at the error.
    return toValue(root);
}
