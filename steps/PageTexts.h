/*
 * Holds the English captions, labels, notes and hints that kLayout in PageLayout.h points to. The
 * longer notes are also read by screen readers through SpokenText. There, a CR LF blank line keeps
 * paragraphs apart, and single CR LF breaks merge into spaces.
 */
#pragma once

// The texts of the wizard's pages, their controls and their hints, as both windows show them.
// Line breaks are CR LF, as the labels show them.

namespace velmora::steps::texts {

// Group1 and its frame share this caption, which carries blanks on both sides.
inline constexpr char kFilesPageCaption[] = "   Files To Secure:   ";
inline constexpr char kMethodPageCaption[] = "   Method Of Encryption:   ";
// Shared by the three password pages, Pass1, Pass2 and Pass3, and by their frames.
inline constexpr char kPasswordPageCaption[] = "   Password:   ";
inline constexpr char kProgressPageCaption[] = "  Encryption in progress  ";
// The tooltip of the method page and of each of its three choices.
inline constexpr char kMethodPageHint[] = "Choose method of encription";
inline constexpr char kCancelHint[] = "Close the program";
// The starting text of FileLabel, the progress label that is shortened in its middle when it is
// long.
inline constexpr char kCurrentFileLabel[] = "Current File:";
// The third choice, Group2Item2; kPasswordMethod and kPasswordTextMethod fill the first two.
inline constexpr char kKeyFileMethod[] = "File Key Password        (Easy && Mostly Secure)";
// Shown wrapped in Label1, and also spoken as the file box's description; its blank lines stay
// paragraph breaks.
inline constexpr char kFilesPageText[] =
    "For secure encryption of One file You must specify the\r\n"
    "name and path of it in the first text box.\r\n"
    "\r\n"
    "If You do not remember the path or even the name, You\r\n"
    "can click the button near the text box and select it.\r\n"
    "\r\n"
    "If You want to encrypt the entire Directory of files,\r\n"
    "(i.e. all files in a directory) You must specify the name of\r\n"
    "that directory in the second text box and leave the first\r\n"
    "as blank and vice versa.";
inline constexpr char kFolderBoxHint[] = "Full directory name";
inline constexpr char kFileBoxHint[] = "Full filename to encript";
inline constexpr char kPasswordTextPageText[] =
    "In this way the password is in the form of a small TEXT.\r\n"
    "This form is more effective for secure encryption,\r\n"
    "as each line plays the role of the separate password.\r\n"
    "Specifying the more lines gives You more passwords.";
// The second choice, Group2Item1.
inline constexpr char kPasswordTextMethod[] =
    "Multi String Password   (Simple && Almost Uncrackable)";
// Label4's wrapped text. It comes first in PassEdit's spoken description, followed by
// kPasswordLengthNote.
inline constexpr char kPasswordPageNote[] =
    "Note:\r\n"
    "The Single line password is simplest and traditional case of encryption, but is also strong "
    "and secure method.\r\n"
    "\r\n"
    "There is only one suggestion: don't use short passwords, let hackers guess...";
// Label11's text, which is also spoken as the progress page's own description.
inline constexpr char kProgressPageText[] =
    "Now wait for the program to apply the required\r\n"
    "operations. The program now Encrypts or Decrypts\r\n"
    "specified file(s)";
inline constexpr char kProgressLabel[] = "Operation progress:";
inline constexpr char kKeyFileBoxHint[] = "Path and Name of the Key-file";
inline constexpr char kRepeatPasswordLabel[] = "Repeat Your PASSWORD Here:";
inline constexpr char kRepeatPasswordHint[] = "Repeat Your password";
inline constexpr char kPasswordMethod[] = "Single String Password (Simplest && Traditional)";
// Memo1's `more`, spoken after kPasswordTextPageText.
inline constexpr char kPasswordTextHint[] = "Small text as the password...";
inline constexpr char kPasswordLabel[] = "Specify Your PASSWORD Here:";
inline constexpr char kFolderBoxLabel[] = "The DIRECTORY name of files to be secured:";
inline constexpr char kFileBoxLabel[] = "The FILENAME of file to be secured:";
inline constexpr char kPasswordLengthNote[] =
    "The limitations of the LENGTH of the password are dependent on the operating system, but the "
    "number of 255 is the mostly possible.";
// Label10's text, spoken after kKeyFilePageText as the key file box's description.
inline constexpr char kKeyFileNote[] =
    "The limitations of the TYPE or LENGTH of the Key-File\r\n"
    "are NOT DEPENDENT on any condition, but the only\r\n"
    "advice can be, that you must keep that file out of reach\r\n"
    "of any people. ( IT MUST BE NOT CODED!!! )";
inline constexpr char kKeyFilePageText[] =
    "This is the example of Key-Coding.\r\n"
    "\r\n"
    "In order to Encrypt and Decrypt any files,\r\n"
    "You will need One Particular Key-File of any type.\r\n"
    "(It can be Text, Graphics, Sound, Program etc.)\r\n"
    "\r\n"
    "You can specify the FULL FILENAME by typing\r\n"
    "or selecting from the Dialog.";
inline constexpr char kPasswordHint[] = "Type Your password";
inline constexpr char kKeyFileBoxLabel[] = "Type or Select the FULL FILENAME:";
// The tooltip of the home-page link, Label16.
inline constexpr char kHomePageHint[] = "Velmora home page";

}  // namespace velmora::steps::texts
