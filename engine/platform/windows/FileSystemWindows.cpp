// The Windows side of the file layer, on the Win32 calls alone. The engine's paths are bytes in
// the ANSI code page; they become UTF-16 only here, at the system's door.

#include <windows.h>

#include <algorithm>

#include "../../Paths.h"
#include "../../StreamError.h"
#include "../../TemporaryName.h"
#include "../FileSystem.h"
#include "WindowsFiles.h"

namespace velmora::platform {

namespace windows {

std::string ReplaceRefusal(std::uint32_t attributes) {
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        return "The file is read-only";
    }
    if (attributes & FILE_ATTRIBUTE_HIDDEN) {
        return "The file is hidden";
    }
    if (attributes & FILE_ATTRIBUTE_SYSTEM) {
        return "The file is a system file";
    }
    return {};
}

std::uint32_t ReplacementAttributes(std::uint32_t attributes) {
    return FILE_ATTRIBUTE_ARCHIVE |
           (attributes & (FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_TEMPORARY));
}

bool IsRegularEntry(std::uint32_t attributes) {
    return EntryKind(attributes) == FolderEntry::Kind::File;
}

FolderEntry::Kind EntryKind(std::uint32_t attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return FolderEntry::Kind::Link;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        return FolderEntry::Kind::Folder;
    }
    if (attributes & FILE_ATTRIBUTE_DEVICE) {
        return FolderEntry::Kind::Other;
    }
    return FolderEntry::Kind::File;
}

std::string FolderPrefix(const std::string& path) {
    const auto cut = path.find_last_of("\\/:");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::wstring WithoutLongPathPrefix(const std::wstring& path) {
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        return L"\\\\" + path.substr(8);
    }
    if (path.rfind(L"\\\\?\\", 0) == 0) {
        return path.substr(4);
    }
    return path;
}

std::wstring Wide(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), n);
    return wide;
}

bool Narrow(const std::wstring& wide, std::string& text) {
    text.clear();
    if (wide.empty()) {
        return true;
    }
    const int size = static_cast<int>(wide.size());
    // A UTF-8 ANSI code page has every character; it takes neither flags nor a default.
    const bool utf8 = ::GetACP() == CP_UTF8;
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL lossy = FALSE;
    BOOL* const lossyOut = utf8 ? nullptr : &lossy;
    const int n =
        ::WideCharToMultiByte(CP_ACP, flags, wide.data(), size, nullptr, 0, nullptr, lossyOut);
    if (n <= 0) {
        return false;
    }
    text.resize(static_cast<std::size_t>(n));
    ::WideCharToMultiByte(CP_ACP, flags, wide.data(), size, text.data(), n, nullptr, lossyOut);
    return !lossy;
}

std::string SystemReason(unsigned long error) {
    char* buffer = nullptr;
    const DWORD n = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string reason = n > 0 ? std::string(buffer, n) : std::string();
    ::LocalFree(buffer);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '\t')) {
        reason.pop_back();
    }
    return reason.empty() ? "System error " + std::to_string(error) : reason;
}

}  // namespace windows

namespace {

using windows::SystemReason;
using windows::Wide;

HANDLE Handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

std::intptr_t Stored(HANDLE handle) {
    return reinterpret_cast<std::intptr_t>(handle);
}

std::string LastReason() {
    return SystemReason(::GetLastError());
}

FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::uint64_t SizeOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

// The last write time in the system's 100-nanosecond units.
std::int64_t ModifiedOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
        info.ftLastWriteTime.dwLowDateTime);
}

// What the file system says about `path`, links followed (or not). Opening for no access at all
// is not hindered by what others share, so a file held by another program is still seen.
bool Query(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info, bool followLinks = true) {
    if (path.empty()) {
        return false;
    }
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE h =
        ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool known = ::GetFileType(h) == FILE_TYPE_DISK && ::GetFileInformationByHandle(h, &info);
    ::CloseHandle(h);
    return known;
}

// The file's own full name, links resolved; empty when the system cannot tell it.
std::wstring FinalPath(HANDLE h) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            ::GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) {
            return {};
        }
        if (n < buffer.size()) {
            buffer.resize(n);
            return windows::WithoutLongPathPrefix(buffer);
        }
        buffer.resize(n);
    }
}

// Names the layer keeps for itself are held in UTF-8, so that a folder the ANSI code page
// cannot spell works as well.
std::string Utf8(const std::wstring& wide) {
    if (wide.empty()) {
        return {};
    }
    const int size = static_cast<int>(wide.size());
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), n, nullptr, nullptr);
    return text;
}

std::wstring FromUtf8(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
    return wide;
}

// Creates a new file of a name of our own in the folder `prefix` (UTF-8) leads to, and tells
// its name.
HANDLE CreateTempFile(const std::string& prefix, DWORD flags, std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = NewTemporaryName();
        const HANDLE h = ::CreateFileW(FromUtf8(prefix + name).c_str(), GENERIC_WRITE, 0, nullptr,
                                       CREATE_NEW, flags, nullptr);
        if (h != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) {
            if (h == INVALID_HANDLE_VALUE) {
                name.clear();
            }
            return h;
        }
    }
    name.clear();
    return INVALID_HANDLE_VALUE;
}

// A single ReadFile call moves at most this much.
constexpr std::size_t kMaxTransfer = 1u << 30;

}  // namespace

bool FileExists(const std::string& path) {
    BY_HANDLE_FILE_INFORMATION info{};
    return Query(Wide(path), info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::string& path) {
    BY_HANDLE_FILE_INFORMATION info{};
    return Query(Wide(path), info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IdentifyFile(const std::string& path, FileId& id) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!Query(Wide(path), info)) {
        return false;
    }
    id = IdOf(info);
    return true;
}

std::uint32_t TickCount() {
    return ::GetTickCount();
}

std::vector<FolderEntry> ListFolder(const std::string& folder) {
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(Wide(JoinPath(folder, "*")).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            return {};  // a folder without any entry, as a drive's root can be
        }
        throw OpenError(folder, SystemReason(error));
    }
    std::vector<FolderEntry> entries;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        FolderEntry entry;
        // A name with no form in the ANSI code page is reached through its short name.
        if (!windows::Narrow(name, entry.name) && found.cAlternateFileName[0] != L'\0') {
            windows::Narrow(found.cAlternateFileName, entry.name);
        }
        entry.kind = windows::EntryKind(found.dwFileAttributes);
        entry.size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        // Only files are coded, so only they need an identity.
        BY_HANDLE_FILE_INFORMATION info{};
        if (entry.kind == FolderEntry::Kind::File &&
            Query(Wide(JoinPath(folder, entry.name)), info, false)) {
            entry.id = IdOf(info);
        }
        entries.push_back(std::move(entry));
    } while (::FindNextFileW(search, &found));
    const DWORD error = ::GetLastError();
    ::FindClose(search);
    if (error != ERROR_NO_MORE_FILES) {
        throw OpenError(folder, SystemReason(error));
    }
    return entries;
}

void CheckReplaceable(const std::string& path) {
    const SourceFile source(path, SourceFile::Use::Key);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!Query(Wide(source.ResolvedPath()), info)) {
        throw CreateError(path, LastReason());
    }
    const std::string refusal = windows::ReplaceRefusal(info.dwFileAttributes);
    if (!refusal.empty()) {
        throw CreateError(path, refusal);
    }
    // The folder's rights are not simple to read; creating a file there answers directly. The
    // probe is deleted when it is closed, and by the system should the program end first.
    std::string probeName;
    const HANDLE probe =
        CreateTempFile(windows::FolderPrefix(Utf8(Wide(source.ResolvedPath()))),
                       FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, probeName);
    if (probe == INVALID_HANDLE_VALUE) {
        throw CreateError(path, LastReason());
    }
    ::CloseHandle(probe);
}

SourceFile::SourceFile(const std::string& path, Use) : path_(path) {
    const std::wstring wide = Wide(path);
    // Others may go on reading the file, and may rename or delete it (which ChangedSinceOpen
    // notices, and which the replace-file call needs), but not write it while it is open.
    const HANDLE h =
        wide.empty()
            ? INVALID_HANDLE_VALUE
            : ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = wide.empty() ? ERROR_PATH_NOT_FOUND : ::GetLastError();
        const DWORD attributes =
            wide.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            throw OpenError(path, "It is a folder");
        }
        throw OpenError(path, SystemReason(error));
    }
    handle_ = Stored(h);
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        throw OpenError(path, "It is not a regular file");
    }
    if (!::GetFileInformationByHandle(h, &info)) {
        const std::string reason = LastReason();
        ::CloseHandle(h);
        throw OpenError(path, reason);
    }
    // The name given, when the file's own name has no form in the ANSI code page.
    if (!windows::Narrow(FinalPath(h), resolvedPath_) || resolvedPath_.empty()) {
        resolvedPath_ = path;
    }
    size_ = SizeOf(info);
    id_ = IdOf(info);
    readOnly_ = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    modifiedNs_ = ModifiedOf(info);  // in 100-nanosecond units here
    mode_ = info.dwFileAttributes;   // the file's attributes stand in for the mode
}

SourceFile::~SourceFile() {
    ::CloseHandle(Handle(handle_));
}

std::size_t SourceFile::Read(std::uint8_t* buffer, std::size_t n) {
    std::size_t total = 0;
    while (total < n) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min(n - total, kMaxTransfer));
        if (!::ReadFile(Handle(handle_), buffer + total, want, &got, nullptr)) {
            throw OpenError(path_, LastReason());
        }
        if (got == 0) {
            break;
        }
        total += got;
    }
    return total;
}

std::size_t SourceFile::ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t n) const {
    // A positioned read on a synchronous handle moves the file pointer; it is put back after.
    LARGE_INTEGER saved{};
    const LARGE_INTEGER zero{};
    if (!::SetFilePointerEx(Handle(handle_), zero, &saved, FILE_CURRENT)) {
        throw OpenError(path_, LastReason());
    }
    std::size_t total = 0;
    while (total < n) {
        OVERLAPPED at{};
        const std::uint64_t position = offset + total;
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min(n - total, kMaxTransfer));
        if (!::ReadFile(Handle(handle_), buffer + total, want, &got, &at)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_HANDLE_EOF) {
                break;
            }
            throw OpenError(path_, SystemReason(error));
        }
        if (got == 0) {
            break;
        }
        total += got;
    }
    ::SetFilePointerEx(Handle(handle_), saved, nullptr, FILE_BEGIN);
    return total;
}

bool SourceFile::ChangedSinceOpen() const {
    BY_HANDLE_FILE_INFORMATION now{};
    BY_HANDLE_FILE_INFORMATION named{};
    if (!::GetFileInformationByHandle(Handle(handle_), &now) ||
        !Query(Wide(resolvedPath_), named)) {
        return true;  // a file being deleted can no longer be opened by its name
    }
    return IdOf(named) != id_ || SizeOf(now) != size_ || ModifiedOf(now) != modifiedNs_ ||
           SizeOf(named) != size_ || ModifiedOf(named) != modifiedNs_;
}

namespace {

// The name the replacement takes over: the file's own, asked of the open file itself.
std::wstring ReplacedName(const SourceFile& source, std::intptr_t handle) {
    const std::wstring name = FinalPath(Handle(handle));
    return name.empty() ? Wide(source.ResolvedPath()) : name;
}

}  // namespace

// Here `folder_` holds the folder in UTF-8, with its final separator.
Replacement::Replacement(const SourceFile& source) : source_(source) {
    const std::string refusal = windows::ReplaceRefusal(source.mode_);
    if (!refusal.empty()) {
        throw CreateError(source.path_, refusal);
    }
    folder_ = windows::FolderPrefix(Utf8(ReplacedName(source, source.handle_)));
    const HANDLE h = CreateTempFile(folder_, FILE_ATTRIBUTE_NORMAL, tempName_);
    if (h == INVALID_HANDLE_VALUE) {
        throw CreateError(source.path_, LastReason());
    }
    handle_ = Stored(h);
}

Replacement::~Replacement() {
    Discard();
}

void Replacement::Discard() {
    if (handle_ != -1) {
        ::CloseHandle(Handle(handle_));
        handle_ = -1;
    }
    if (!tempName_.empty()) {
        ::DeleteFileW(FromUtf8(folder_ + tempName_).c_str());
        tempName_.clear();
    }
}

void Replacement::Write(const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
        DWORD written = 0;
        const DWORD want = static_cast<DWORD>(std::min(n, kMaxTransfer));
        if (!::WriteFile(Handle(handle_), data, want, &written, nullptr)) {
            throw CreateError(source_.path_, LastReason());
        }
        if (written == 0) {
            throw CreateError(source_.path_, SystemReason(ERROR_WRITE_FAULT));
        }
        data += written;
        n -= written;
    }
}

void Replacement::Commit(FolderFlush) {
    const std::string& path = source_.path_;
    const HANDLE h = Handle(handle_);
    if (!::FlushFileBuffers(h)) {
        throw CreateError(path, LastReason());
    }
    FILE_BASIC_INFO basic{};  // times left at zero stay as they are
    basic.FileAttributes = windows::ReplacementAttributes(source_.mode_);
    if (!::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic)) {
        throw CreateError(path, LastReason());
    }
    if (source_.ChangedSinceOpen()) {
        throw CreateError(path, "Another program changed the file while it was being coded");
    }
    // The replace-file call opens the new file itself and shares it with no one.
    ::CloseHandle(h);
    handle_ = -1;
    const std::wstring target = ReplacedName(source_, source_.handle_);
    const std::wstring temp = FromUtf8(folder_ + tempName_);
    // The new file takes the old one's name in one step, and with it its creation time, its
    // security, its short name and its other streams; should any of these not carry over, the
    // call fails and the old file stays. The source stays open meanwhile (sharing deletion,
    // which the call needs), so no one writes the old file after the check above. The file
    // system's journal keeps the change of names; Windows has no call to flush a folder.
    if (!::ReplaceFileW(target.c_str(), temp.c_str(), nullptr, 0, nullptr, nullptr)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
            throw CreateError(path, SystemReason(error));  // the old file is untouched
        }
        // The one case the replace-file call cannot finish: the old file is already gone and
        // the complete new one still has its temporary name, so the name is free and a plain
        // move puts the new file in place. (A missing old file is never met otherwise: the
        // check above found it under its name while it is held open.)
        if (!::MoveFileExW(temp.c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            const std::string reason = LastReason();
            tempName_.clear();  // the only copy of the content: it is kept, never deleted
            std::string shown;
            windows::Narrow(temp, shown);
            throw CreateError(path, reason + " The coded content is in \"" + shown + "\"");
        }
    }
    tempName_.clear();
    Discard();
}

// Windows has no call to flush a folder: its file systems keep renames in their journal.
void FlushFolder(const std::string&) {}

}  // namespace velmora::platform
