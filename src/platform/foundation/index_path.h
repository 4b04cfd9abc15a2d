// A section and a row (or item) of a table or grid.
#pragma once

#include <cstdint>

namespace platform {

struct IndexPath {
    int64_t section = 0;
    int64_t row = 0;
    static IndexPath forRow(int64_t row, int64_t section) { return {section, row}; }
    int64_t item() const { return row; }
    bool operator==(const IndexPath &o) const { return section == o.section && row == o.row; }
    bool operator!=(const IndexPath &o) const { return !(*this == o); }
    bool operator<(const IndexPath &o) const { return section != o.section ? section < o.section : row < o.row; }
};

} // namespace platform
