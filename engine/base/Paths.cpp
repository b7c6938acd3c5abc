/*
 * Joins and splits paths using the system's separator, and compares names while ignoring ASCII
 * case.
 */
#include "base/Paths.h"

#include <algorithm>

namespace velmora {

std::string JoinPath(const std::string& folder, const std::string& name) {
    // An empty folder still gets a separator: on POSIX, JoinPath("", "a") gives "/a".
    if (!folder.empty() && folder.back() == kPathSeparator) {
        return folder + name;
    }
    return folder + kPathSeparator + name;
}

std::string ExtractFileName(const std::string& path) {
#ifdef _WIN32
    const auto cut = path.find_last_of("\\:");
#else
    const auto cut = path.find_last_of(kPathSeparator);
#endif
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
    // Only A to Z are lowered; every other byte, UTF-8 included, must match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace velmora
