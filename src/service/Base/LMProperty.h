// Properties of the service layer's model classes: a getter of the field's
// name and a setter, over a private member with the field's default. Texts
// are LMString: a copy of the text, or nothing for nil.
#pragma once

#include <optional>
#include <string>

using LMString = std::optional<std::string>;

#define LM_PROPERTY(Type, getter, setter, initial)                 \
public:                                                            \
    const Type &getter() const { return getter##_; }               \
    void setter(const Type &value) { getter##_ = value; }          \
                                                                   \
private:                                                           \
    Type getter##_ = initial;

#define LM_TEXT_PROPERTY(getter, setter) LM_PROPERTY(LMString, getter, setter, std::nullopt)
