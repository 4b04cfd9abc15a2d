// Movie types and their names: the video kinds ("long", "short", "music")
// and the channel module names a movie type stands for, converted both ways
// (LMDefinePublicDataDefModule).
//
//   type  module           kind
//   1     "movie" ("ph")   long      101  "yule"          short
//   2     "teleplay"       long      102  "videoExpress"  short
//   3     "tv"             long      103  "music"         music
//   4     "anime"          long
//   5     "documentary"    long
//   6     "lesson"         long
//   7     "vmovie"         long
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr const char *LMPublicDataVideoTypeLong = "long";
inline constexpr const char *LMPublicDataVideoTypeShort = "short";
inline constexpr const char *LMPublicDataVideoTypeMTV = "music";

inline constexpr const char *LMPublicDataModuleMovie = "movie";
inline constexpr const char *LMPublicDataModuleTeleplay = "teleplay";
inline constexpr const char *LMPublicDataModuleTV = "tv";
inline constexpr const char *LMPublicDataModuleAnime = "anime";
inline constexpr const char *LMPublicDataModuleDocumentary = "documentary";
inline constexpr const char *LMPublicDataModuleLesson = "lesson";
inline constexpr const char *LMPublicDataModuleVMovie = "vmovie";
inline constexpr const char *LMPublicDataModuleEntertainment = "yule";
inline constexpr const char *LMPublicDataModuleVideoExpress = "videoExpress";
inline constexpr const char *LMPublicDataModuleMusic = "music";
inline constexpr const char *LMPublicDataModulePH = "ph";

class LMDefinePublicDataDefModule {
public:
    // The video kind of a movie type; nothing outside the table.
    static std::optional<std::string> convertToVideoTypeWithMovieType(uint32_t movieType);
    // The module name of a movie type ("movie" for 1); nothing outside the table.
    static std::optional<std::string> convertToModuleNameWithMovieType(uint32_t movieType);
    // The movie type of a module name, compared exactly ("Music" is not
    // "music"); 0, which is no movie type, for a name outside the table.
    static uint32_t convertToMovieTypeWithModuleName(std::string_view moduleName);
};
