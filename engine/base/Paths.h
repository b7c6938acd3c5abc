#pragma once

#include <string>

namespace velmora {

// The separator of paths on the system this runs on.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// `folder` + `name`, with a separator between them unless the folder already ends with one.
std::string JoinPath(const std::string& folder, const std::string& name);

// The name without its folder: what follows the last separator (or, on Windows, drive colon).
std::string ExtractFileName(const std::string& path);

// The two names are the same but for the case of their ASCII letters.
bool SameNameIgnoringCase(const std::string& a, const std::string& b);

}  // namespace velmora
