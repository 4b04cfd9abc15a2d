// The catalogue fake's knobs that the folder's tests set on a path.
#pragma once

#include <string>

#include "test_support/catalogue_fixture.h"

namespace catalogue_test {

// An answer held until the test releases it.
inline Json::Value holdKnob() {
    Json::Value v;
    v["hold"] = true;
    return v;
}

// A held answer that serves a scenario document once released.
inline Json::Value holdKnob(const std::string &file) {
    Json::Value v = holdKnob();
    v["file"] = file;
    return v;
}

// An answer with this HTTP status.
inline Json::Value statusKnob(int status) {
    Json::Value v;
    v["status"] = status;
    return v;
}

} // namespace catalogue_test
