/*
 * Converts between numeric movie types and their module and kind names through one constant table.
 * Both number-to-name conversions find their row with the same search and copy a name out of it,
 * while the reverse conversion scans the module column itself. A type or name without a row gives
 * an empty optional or 0, not an error.
 */
#include "service/Basic/LMDefinePublicDataDefModule.h"

namespace {
struct MovieTypeRow {
    uint32_t movieType;
    const char *module;
    const char *kind;
};
// Searches take the first match, so movie types and module names must each stay unique; a repeated
// one would hide the later row. Kinds may repeat, which is why there is no conversion from kind to
// type.
const MovieTypeRow kMovieTypes[] = {
    {1, LMPublicDataModuleMovie, LMPublicDataVideoTypeLong},
    {2, LMPublicDataModuleTeleplay, LMPublicDataVideoTypeLong},
    {3, LMPublicDataModuleTV, LMPublicDataVideoTypeLong},
    {4, LMPublicDataModuleAnime, LMPublicDataVideoTypeLong},
    {5, LMPublicDataModuleDocumentary, LMPublicDataVideoTypeLong},
    {6, LMPublicDataModuleLesson, LMPublicDataVideoTypeLong},
    {7, LMPublicDataModuleVMovie, LMPublicDataVideoTypeLong},
    {101, LMPublicDataModuleEntertainment, LMPublicDataVideoTypeShort},
    {102, LMPublicDataModuleVideoExpress, LMPublicDataVideoTypeShort},
    {103, LMPublicDataModuleMusic, LMPublicDataVideoTypeMTV},
};

// The pointer refers to static storage and stays valid; null means no row, and callers test it
// before reading a name.
const MovieTypeRow *rowOf(uint32_t movieType) {
    for (const MovieTypeRow &r : kMovieTypes)
        if (r.movieType == movieType) return &r;
    return nullptr;
}
} // namespace

std::optional<std::string> LMDefinePublicDataDefModule::convertToVideoTypeWithMovieType(uint32_t movieType) {
    const MovieTypeRow *r = rowOf(movieType);
    return r ? std::optional<std::string>(r->kind) : std::nullopt;
}

std::optional<std::string> LMDefinePublicDataDefModule::convertToModuleNameWithMovieType(uint32_t movieType) {
    const MovieTypeRow *r = rowOf(movieType);
    return r ? std::optional<std::string>(r->module) : std::nullopt;
}

uint32_t LMDefinePublicDataDefModule::convertToMovieTypeWithModuleName(std::string_view moduleName) {
    // "ph" has no row and is matched first as a second name for type 1. The way back is therefore
    // not symmetric: "ph" gives 1, and 1 gives "movie".
    if (moduleName == LMPublicDataModulePH) return 1;
    for (const MovieTypeRow &r : kMovieTypes)
        if (moduleName == r.module) return r.movieType;
    return 0;
}
