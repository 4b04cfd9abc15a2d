/*
 * Builds, reads, compares and prints the tagged value that the platform passes about. A read
 * checks the kind held in v_ first, and a mismatch yields a neutral answer (0, an empty instance
 * or nil). Texts, bytes and containers sit behind shared pointers to const data, so copying a
 * Value, as at() and operator[] do, shares the payload. Comparing and describing go down into
 * nested containers by recursion.
 */
#include "platform/foundation/value.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/foundation/object.h"

namespace platform {

namespace {
// The readers below return references, so a mismatched kind needs an object that outlives the
// call; these four serve such reads.
const std::string kEmptyString;
const Bytes kEmptyBytes;
const Array kEmptyArray;
const Dictionary kEmptyDictionary;

// Puts a backslash before quotes and backslashes; other characters, line breaks included, pass
// through unchanged.
void appendQuoted(std::string &out, const std::string &s) {
    out += '"';
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}
} // namespace

// A null pointer leaves the value nil, while "" gives a String of length 0; the two are not equal.
Value::Value(const char *s) {
    if (s) v_ = std::make_shared<const std::string>(s);
}

Value Value::bytes(const void *p, size_t n) {
    Bytes b(n);
    // With n = 0 the copy is skipped, so p may be null then.
    if (n) std::memcpy(b.data(), p, n);
    return Value(std::move(b));
}

// The second test catches what truncation loses: 0.5 has intValue 0 yet is true, and so is 1e300,
// which has no integer value.
bool Value::boolValue() const { return intValue() != 0 || (isDouble() && doubleValue() != 0.0); }

int64_t Value::intValue() const { return integerValue().value_or(0); }

std::optional<int64_t> Value::integerValue() const {
    switch (type()) {
    case Type::Bool: return std::get<bool>(v_) ? 1 : 0;
    case Type::Int: return std::get<int64_t>(v_);
    case Type::Double: {
        // -2^63 <= d < 2^63; NaN fails both.
        const double d = std::get<double>(v_);
        // Casting a double outside the int64_t range is undefined behaviour, so the test comes
        // first. The upper bound is exclusive because 2^63 itself does not fit. 2.9 passes and
        // becomes 2, -2.9 becomes -2.
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
        return static_cast<int64_t>(d);
    }
    default: return std::nullopt;
    }
}

double Value::doubleValue() const {
    switch (type()) {
    case Type::Bool: return std::get<bool>(v_) ? 1.0 : 0.0;
    case Type::Int: return static_cast<double>(std::get<int64_t>(v_));
    case Type::Double: return std::get<double>(v_);
    default: return 0.0;
    }
}

const std::string &Value::stringValue() const {
    return isString() ? *std::get<std::shared_ptr<const std::string>>(v_) : kEmptyString;
}
const Bytes &Value::bytesValue() const {
    return isBytes() ? *std::get<std::shared_ptr<const Bytes>>(v_) : kEmptyBytes;
}
const Array &Value::arrayValue() const {
    return isArray() ? *std::get<std::shared_ptr<const Array>>(v_) : kEmptyArray;
}
const Dictionary &Value::dictionaryValue() const {
    return isDictionary() ? *std::get<std::shared_ptr<const Dictionary>>(v_) : kEmptyDictionary;
}
ObjectPtr Value::objectValue() const { return isObject() ? std::get<ObjectPtr>(v_) : nullptr; }

size_t Value::count() const {
    switch (type()) {
    case Type::String: return stringValue().size();
    case Type::Bytes: return bytesValue().size();
    case Type::Array: return arrayValue().size();
    case Type::Dictionary: return dictionaryValue().size();
    default: return 0;
    }
}

Value Value::at(size_t i) const {
    const Array &a = arrayValue();
    return i < a.size() ? a[i] : Value();
}

Value Value::operator[](const std::string &key) const {
    const Dictionary &d = dictionaryValue();
    auto it = d.find(key);
    return it == d.end() ? Value() : it->second;
}

bool Value::operator==(const Value &o) const {
    // Kinds are not converted, so Value(1) and Value(1.0) differ. Past this check both sides hold
    // the same alternative, which the std::get calls rely on.
    if (type() != o.type()) return false;
    switch (type()) {
    case Type::Nil: return true;
    case Type::Bool: return std::get<bool>(v_) == std::get<bool>(o.v_);
    case Type::Int: return std::get<int64_t>(v_) == std::get<int64_t>(o.v_);
    case Type::Double: return std::get<double>(v_) == std::get<double>(o.v_);
    case Type::String: return stringValue() == o.stringValue();
    case Type::Bytes: return bytesValue() == o.bytesValue();
    case Type::Array: return arrayValue() == o.arrayValue();
    case Type::Dictionary: return dictionaryValue() == o.dictionaryValue();
    case Type::Object: return objectValue() == o.objectValue();
    }
    return false;
}

std::string Value::description() const {
    std::string out;
    char buf[64];
    switch (type()) {
    case Type::Nil: return "(null)";
    case Type::Bool: return std::get<bool>(v_) ? "YES" : "NO";
    case Type::Int: std::snprintf(buf, sizeof buf, "%" PRId64, std::get<int64_t>(v_)); return buf;
    // %g keeps six significant digits: 1234567.0 prints as 1.23457e+06.
    case Type::Double: std::snprintf(buf, sizeof buf, "%g", std::get<double>(v_)); return buf;
    case Type::String: appendQuoted(out, stringValue()); return out;
    case Type::Bytes: {
        out = "<";
        const Bytes &b = bytesValue();
        for (size_t i = 0; i < b.size(); ++i) {
            // Groups of four bytes: 01 02 03 04 05 prints as <01020304 05>.
            if (i && i % 4 == 0) out += ' ';
            std::snprintf(buf, sizeof buf, "%02x", b[i]);
            out += buf;
        }
        return out + ">";
    }
    case Type::Array: {
        out = "(";
        bool first = true;
        for (const Value &v : arrayValue()) {
            if (!first) out += ", ";
            first = false;
            out += v.description();
        }
        return out + ")";
    }
    case Type::Dictionary: {
        out = "{";
        bool first = true;
        // The map iterates in key order, so the text does not depend on the order of insertion.
        for (const auto &[k, v] : dictionaryValue()) {
            if (!first) out += "; ";
            first = false;
            out += k + " = " + v.description();
        }
        return out + "}";
    }
    case Type::Object: return objectValue()->description();
    }
    return out;
}

} // namespace platform
