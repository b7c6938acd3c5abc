#pragma once

#include <string>

#include "runs/RunObserver.h"

// The windows' words for what a run reports. "\r\n" breaks a line.
namespace velmora {
namespace messages {

inline constexpr char kDone[] = "Encryption done successfully!\r\nSeconds elapsed: ";
inline constexpr char kUserAbort[] = "User Abort!";
inline constexpr char kFolderCount[] = " File(s) successfuly coded!";
inline constexpr char kCurrentFile[] = "Current File: ";
// The two password boxes of step 3 must agree before a run with a password begins.
inline constexpr char kPasswordsDiffer[] = "Your passwords are not equal!\r\nTry Again.";

}  // namespace messages

namespace steps {

// "Current File: " and the file's name, as the progress page shows it.
std::string CurrentFileText(const std::string& path);

// The message box's text for a notice of the run.
std::string NoticeText(const RunNotice& notice);

}  // namespace steps
}  // namespace velmora
