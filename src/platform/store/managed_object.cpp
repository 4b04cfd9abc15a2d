/*
 * Turns loosely typed input into values of an attribute's kind and keeps them in an object's
 * column slots. A set looks the attribute up in the entity, converts the value, and only then
 * touches the object, so a refused value changes nothing. When the object has a living context,
 * the change is first announced to it under its mutex, then written and flagged. Reads and the
 * description index the same slots by the attribute's column.
 */
#include "platform/store/managed_object.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/foundation/strings.h"
#include "platform/store/context.h"

namespace platform {

PLATFORM_DEFINE_CLASS_NAMED(ManagedObject, "NSManagedObject", Object)

namespace {

// A whole decimal number: an optional minus sign and digits, nothing else.
bool wholeDecimal(const std::string &s, int64_t &out) {
    if (s.empty()) return false;
    const char *b = s.data(), *e = s.data() + s.size();
    if (*b == '-' && s.size() == 1) return false;
    for (const char *p = (*b == '-') ? b + 1 : b; p < e; ++p)
        if (*p < '0' || *p > '9') return false;
    // The digit loop settles the form, so what can still fail here is the range: "007" gives 7,
    // while "9223372036854775808" is one past the int64 maximum and is refused.
    const auto r = std::from_chars(b, e, out);
    return r.ec == std::errc() && r.ptr == e;
}

// A double holds 2^63 exactly but not 2^63 - 1, so the upper bound is tested as "below 2^63".
constexpr double kTwo63 = 9223372036854775808.0;

bool exactInteger(double d, int64_t &out) {
    // The range has to be settled before the cast, which is undefined for a double outside int64.
    // 3.5 fails on trunc; -2^63 itself passes.
    if (!std::isfinite(d) || d != std::trunc(d) || d < -kTwo63 || d >= kTwo63) return false;
    out = static_cast<int64_t>(d);
    return true;
}

bool exactDouble(int64_t i, double &out) {
    out = static_cast<double>(i);
    // The bound comes before the cast back because the int64 maximum rounds up to 2^63. The round
    // trip catches lost digits: 9007199254740993 becomes 9007199254740992 and is refused.
    return out < kTwo63 && static_cast<int64_t>(out) == i;
}

} // namespace

// On false, out is left as it was.
bool convertValueForAttribute(AttributeKind kind, const Value &v, Value &out) {
    if (v.isNil()) {
        out = Value();
        return true;
    }
    int64_t i = 0;
    double d = 0;
    switch (kind) {
    case AttributeKind::Text:
        if (v.isString()) {
            out = v;
            return true;
        }
        if (v.isNumber() && !(v.isDouble() && !std::isfinite(v.doubleValue()))) {
            out = Value(numberText(v));
            return true;
        }
        return false;
    case AttributeKind::Integer64:
        if (v.isInt()) {
            out = v;
            return true;
        }
        if (v.isBool()) i = v.boolValue() ? 1 : 0;
        else if (v.isDouble()) {
            if (!exactInteger(v.doubleValue(), i)) return false;
        } else if (!v.isString() || !wholeDecimal(v.stringValue(), i)) return false;
        out = Value(static_cast<long long>(i));
        return true;
    case AttributeKind::Double:
        if (v.isDouble()) {
            // NaN is refused, but an infinity is kept.
            if (std::isnan(v.doubleValue())) return false;
            out = v;
            return true;
        }
        if (v.isBool()) d = v.boolValue() ? 1.0 : 0.0;
        else if (v.isInt()) {
            // Text passes through int64 on its way to a double, so "12" gives 12.0 and "1.5" is
            // refused even here.
            if (!exactDouble(v.intValue(), d)) return false;
        } else if (!v.isString() || !wholeDecimal(v.stringValue(), i) || !exactDouble(i, d)) return false;
        out = Value(d);
        return true;
    case AttributeKind::Boolean:
        if (v.isBool()) {
            out = v;
            return true;
        }
        if (v.isInt()) i = v.intValue();
        else if (v.isDouble()) {
            if (!exactInteger(v.doubleValue(), i)) return false;
        } else if (!v.isString() || !wholeDecimal(v.stringValue(), i)) return false;
        // Integers, doubles and texts have all been reduced to i by now: 1, 1.0 and "1" give true,
        // 2 is refused.
        if (i != 0 && i != 1) return false;
        out = Value(i == 1);
        return true;
    }
    return false;
}

Value ManagedObject::value(std::string_view key) const {
    const AttributeDescription *a = entity_ ? entity_->attribute(key) : nullptr;
    if (!a) {
        std::fprintf(stderr, "%s: no attribute \"%.*s\" to read\n", entity_ ? entity_->name().c_str() : "?",
                     static_cast<int>(key.size()), key.data());
        return Value();
    }
    // The column counts over the whole entity tree, so values_ needs a slot for each tree column,
    // even those this entity does not declare.
    return values_[a->column];
}

bool ManagedObject::setValue(std::string_view key, const Value &v) {
    const AttributeDescription *a = entity_ ? entity_->attribute(key) : nullptr;
    if (!a) {
        std::fprintf(stderr, "%s: no attribute \"%.*s\"; the value %s is not set\n",
                     entity_ ? entity_->name().c_str() : "?", static_cast<int>(key.size()), key.data(),
                     v.description().c_str());
        return false;
    }
    Value converted;
    if (!convertValueForAttribute(a->kind, v, converted)) {
        std::fprintf(stderr, "%s.%s: the value %s is not a %s; the attribute keeps %s\n", entity_->name().c_str(),
                     a->name.c_str(), v.description().c_str(), attributeKindName(a->kind),
                     values_[a->column].description().c_str());
        return false;
    }
    // Compared after conversion: setting "5" where 5 is held succeeds without marking the object
    // changed.
    if (values_[a->column] == converted) return true;
    if (auto ctx = context_.lock()) {
        std::lock_guard<std::recursive_mutex> lock(ctx->mutex_);
        // Must come before the write, while values_ still holds the old values that a rollback
        // needs.
        ctx->noteChanged(*this);
        values_[a->column] = std::move(converted);
        changed_[a->column] = true;
    } else {
        // Without a context there is no lock to take and no change is recorded.
        values_[a->column] = std::move(converted);
    }
    return true;
}

// Also works on an object that has no entity or id yet, printing "?" and "no id" in their place.
std::string ManagedObject::description() const {
    std::string out = "<" + (entity_ ? entity_->name() : std::string("?")) + ": " +
                      (id_ ? id_->URIRepresentation() : std::string("no id")) + "> {";
    if (entity_) {
        bool first = true;
        for (const AttributeDescription *a : entity_->attributes()) {
            out += (first ? " " : "; ") + a->name + " = " + values_[a->column].description();
            first = false;
        }
    }
    return out + " }";
}

} // namespace platform
