#pragma once

// The Windows file layer's own helpers: the decisions that do not need the system (exposed for
// the tests; the engine itself uses FileSystem.h only), how paths and texts cross the boundary,
// and the full names of open folders that the layer's parts share.

#include <cstddef>
#include <cstdint>
#include <string>

#include "../FileSystem.h"

namespace velmora::platform::windows {

// The attributes a replacement gets from the file it replaces: those the user chose that do not
// refuse coding it, and the archive mark, since the content is new.
std::uint32_t ReplacementAttributes(std::uint32_t attributes);

// What kind of entry these attributes make: a reparse point counts as a link.
FolderEntry::Kind EntryKind(std::uint32_t attributes);

// The folder part and the name of a file's path, split at its last backslash, slash or drive
// colon: "C:\data\f" is "C:\data" and "f", "C:\f" is "C:\" and "f", "C:f" is "C:" (the drive's
// current folder) and "f", and a bare name lies in ".".
FileLocation SplitPath(const std::string& path);

// A final path name without the \\?\ prefix the system puts before it: \\?\C:\x is C:\x and
// \\?\UNC\server\share\x is \\server\share\x.
std::wstring WithoutLongPathPrefix(const std::wstring& path);

// The engine's texts are bytes in the ANSI code page; the system's file calls take UTF-16.
std::wstring Wide(const std::string& text);
// False when a character has no byte form in the ANSI code page; `text` is then unusable.
bool Narrow(const std::wstring& wide, std::string& text);

// The system's own text for an error code, without its final line break.
std::string SystemReason(unsigned long error);

// Reads up to `n` bytes at `offset` of the open file `handle`, fewer only at its end; throws
// StreamError (open error) naming `path`. On a handle not opened for overlapped use the call also
// moves the file's position.
std::size_t ReadAt(std::intptr_t handle, std::uint64_t offset, std::uint8_t* buffer, std::size_t n,
                   const std::string& path);
// Writes all `n` bytes at `offset`; throws StreamError (create error) naming `path`.
void WriteAt(std::intptr_t handle, std::uint64_t offset, const std::uint8_t* data, std::size_t n,
             const std::string& path);
// Removes the open file from its folder once every handle to it is closed; the handle must allow
// deleting. Through the handle, so that nothing else that took the file's name goes.
bool MarkForDeletion(std::intptr_t handle);

// The full name of the file `name` in `folder`: the folder's own name, as the system told it when
// the folder was opened (links resolved), and the name. Windows opens files by full name only.
std::wstring PathIn(const Folder& folder, const std::string& name);

}  // namespace velmora::platform::windows
