// Argument readers and answers shared by the proto center's method tables.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "platform/foundation/object.h"
#include "platform/foundation/value.h"

// An argument read as a number: a number, or a decimal text.
inline int64_t pcNumberOf(const platform::Value &v)
{
    if (v.isString()) return std::strtoll(v.stringValue().c_str(), nullptr, 10);
    return v.intValue();
}

// An unsigned 64-bit figure as an answer value.
inline platform::Value pcU64(uint64_t v) { return platform::Value(static_cast<unsigned long long>(v)); }

// The answer of a method that hands nothing back.
inline platform::Value pcAnswerNil(platform::Object &, const platform::Value &) { return platform::Value(); }
