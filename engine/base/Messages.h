#pragma once

// What the engine has to say, and its words for its refusals. "\r\n" breaks a line.
namespace velmora {

// What a message of the engine is about, so that a front end may word or route it its own way
// (the window shows the texts below as they are; a terminal prints its own).
enum class Notice {
    Other,                 // any other text
    NoTarget,              // the file or folder named does not exist
    KeyFileMissing,        // no key file exists under the name given
    KeyFileNotRegular,     // the key file's name leads to a folder, a device or a pipe
    KeyFileEmpty,          // the key file holds no byte
    KeyFileIsTarget,       // the key file is the file to be coded
    FolderCount,           // how many files a folder run coded
    UserAbort,             // a stop request ended the run
    Done,                  // the run is over; with its whole seconds
    InterruptedRun,        // an earlier run was cut short and is left as it is; nothing was touched
    KeyDiffers,            // the key is not the one an interrupted run used; nothing was touched
    KeyChangesNothing,     // the key would leave every byte as it is; nothing was touched
    PasswordTextIsTarget,  // the password text's file is the file to be coded
};

namespace messages {

inline constexpr char kKeyFileMissing[] = "Key file does not exist!";
inline constexpr char kNoTarget[] = "File or Folder name not specified!";
inline constexpr char kKeyFileEmpty[] = "Key file is empty!\r\nChoose a key file that holds data.";
inline constexpr char kKeyFileIsTarget[] =
    "Key file is the file to be coded!\r\nChoose another key file.";
inline constexpr char kKeyChangesNothing[] =
    "This key would change nothing: every byte would stay as it is!\r\nChoose another password "
    "or key file.";
inline constexpr char kPasswordTextIsTarget[] =
    "The password text is the file to be coded!\r\nChoose another file.";
inline constexpr char kAnotherRun[] =
    "Another run is coding this file or folder.\r\nNothing was touched; try again once it is "
    "over.";
inline constexpr char kInterruptedLeft[] =
    "The run that was cut short is left as it is.\r\nNothing was touched.";
inline constexpr char kKeyDiffers[] =
    "This is not the key that the interrupted run used.\r\nNothing was touched.";

}  // namespace messages
}  // namespace velmora
