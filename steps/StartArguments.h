#pragma once

// What the window does with the paths it is started with (`velmora PATH`, a file manager's
// action, Windows' Send To): the first one goes into its box on step 1, as if typed, and the
// window says so when it was given more than one. Both windows read their command line here.

#include <string>
#include <string_view>
#include <vector>

#include "StepModel.h"

namespace velmora::steps {

// How the system writes paths.
enum class PathStyle {
    Posix,    // "/home/ann/notes.txt"
    Windows,  // "C:\Users\Ann\notes.txt", "\\server\share\notes.txt"
};

#ifdef _WIN32
inline constexpr PathStyle kSystemPathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kSystemPathStyle = PathStyle::Posix;
#endif

// The path one argument names (UTF-8 in and out). A local file URI, as file managers pass them
// ("file:///home/ann/my%20notes.txt", "file://localhost/...", "file:///C:/Users/..."), gives its
// path, percent-decoded, with backslashes on Windows, where "file://server/share/..." gives
// "\\server\share\...". Anything else, a URI of another host included, is a path as it is.
std::string PathFromArgument(std::string_view argument, PathStyle style = kSystemPathStyle);

// What the window shows on step 1 for the arguments it was started with.
struct StartRequest {
    std::string fileBoxText;    // the file box's text, or empty
    std::string folderBoxText;  // the folder box's text, or empty
    // A message to show once the window is up (more than one path was given), or empty.
    std::string notice;
};

// The first non-empty argument's path goes into the folder box when a folder exists there, and
// into the file box otherwise, as it is: the boxes' own rules then judge it as a typed text,
// when the user presses Next. Every further path is left out, and the notice names the one taken.
// No arguments give an empty request.
StartRequest ReadStartArguments(const std::vector<std::string>& arguments, const FileProbe& probe,
                                PathStyle style = kSystemPathStyle);

}  // namespace velmora::steps
