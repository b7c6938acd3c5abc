#pragma once

// The program's names, version and the addresses its link labels open, shared by both windows.
// The build sets them (cmake/AppInfo.cmake, from the project's version and cache variables), so
// that they are kept in one place.

#ifndef VELMORA_APP_TITLE
#error "VELMORA_APP_TITLE is set by the build"
#endif

namespace velmora::wizard {

// Caption of every message box, and the application's display name.
inline constexpr char kAppTitle[] = VELMORA_APP_TITLE;
// Caption of the wizard window.
inline constexpr char kWindowCaption[] = VELMORA_WINDOW_CAPTION;
// The four-part version shown on the last page.
inline constexpr char kVersionText[] = VELMORA_VERSION_TEXT;

inline constexpr char kHomeUrl[] = VELMORA_HOME_URL;
inline constexpr char kHomeText[] = VELMORA_HOME_TEXT;
inline constexpr char kArtworkUrl[] = VELMORA_ARTWORK_URL;
inline constexpr char kArtworkCredit[] = VELMORA_ARTWORK_CREDIT;

}  // namespace velmora::wizard
