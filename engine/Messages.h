/*
 * Fixed texts the engine shows the user. kDone ends so that the elapsed seconds follow it, and
 * kFolderCount begins with a space so that a count goes before it.
 */
#pragma once

// Texts the engine shows. "\r\n" breaks a line.
namespace velmora::messages {

inline constexpr char kDone[] = "Encryption done successfully!\r\nSeconds elapsed: ";
inline constexpr char kUserAbort[] = "User Abort!";
inline constexpr char kPasswordsDiffer[] = "Your passwords are not equal!\r\nTry Again.";
inline constexpr char kKeyFileMissing[] = "Key file does not exist!";
inline constexpr char kNoTarget[] = "File or Folder name not specified!";
inline constexpr char kFolderCount[] = " File(s) successfuly coded!";
inline constexpr char kKeyFileEmpty[] = "Key file is empty!\r\nChoose a key file that holds data.";
inline constexpr char kKeyFileIsTarget[] =
    "Key file is the file to be coded!\r\nChoose another key file.";
inline constexpr char kCurrentFile[] = "Current File: ";

}  // namespace velmora::messages
