#pragma once

// The decisions of the Windows file layer that do not need the system: which attributes keep a
// file from being replaced, which directory entries are files of their own, and how paths and
// texts cross the boundary. Exposed for the tests; the engine itself uses FileSystem.h only.

#include <cstdint>
#include <string>

#include "../FileSystem.h"

namespace velmora::platform::windows {

// Why a file with these attributes is not replaced, or empty when it may be. A create-always
// with normal attributes fails on read-only, hidden and system files, so they are refused alike.
std::string ReplaceRefusal(std::uint32_t attributes);

// The attributes a replacement gets from the file it replaces: those the user chose that do not
// refuse replacing it, and the archive mark, since the content is new.
std::uint32_t ReplacementAttributes(std::uint32_t attributes);

// A directory entry with these attributes is a file itself: not a folder, a link or a device.
bool IsRegularEntry(std::uint32_t attributes);
// What kind of entry these attributes make: a reparse point counts as a link.
FolderEntry::Kind EntryKind(std::uint32_t attributes);

// The start of `path` up to and with its last backslash, slash or drive colon, so that a name
// appended to it lies in the same folder; empty for a bare name (the current folder).
std::string FolderPrefix(const std::string& path);

// A final path name without the \\?\ prefix the system puts before it: \\?\C:\x is C:\x and
// \\?\UNC\server\share\x is \\server\share\x.
std::wstring WithoutLongPathPrefix(const std::wstring& path);

// The engine's texts are bytes in the ANSI code page; the system's file calls take UTF-16.
std::wstring Wide(const std::string& text);
// False when a character has no byte form in the ANSI code page; `text` is then unusable.
bool Narrow(const std::wstring& wide, std::string& text);

// The system's own text for an error code, without its final line break.
std::string SystemReason(unsigned long error);

}  // namespace velmora::platform::windows
