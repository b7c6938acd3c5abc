#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "../StateStore.h"
#include "WindowsFiles.h"
#include "base/Paths.h"
#include "base/StreamError.h"

namespace velmora::platform {
namespace {

using windows::SystemReason;

HANDLE Handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

std::string LastReason() {
    return SystemReason(::GetLastError());
}

// The user's folder for data that stays on this computer: %LOCALAPPDATA%, else where the system
// keeps it; empty when neither is known.
std::wstring LocalAppData() {
    const DWORD n = ::GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
    if (n > 1) {
        std::wstring value(n, L'\0');
        const DWORD got = ::GetEnvironmentVariableW(L"LOCALAPPDATA", value.data(), n);
        value.resize(got < n ? got : 0);
        if (!value.empty()) {
            return value;
        }
    }
    wchar_t* known = nullptr;
    std::wstring value;
    if (::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known) == S_OK) {
        value = known;
    }
    ::CoTaskMemFree(known);
    return value;
}

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// `path` in the ANSI code page, through its short name where the long one has no form there;
// false when neither has.
bool AnsiPath(const std::wstring& path, std::string& text) {
    if (windows::Narrow(path, text)) {
        return true;
    }
    const DWORD n = ::GetShortPathNameW(path.c_str(), nullptr, 0);
    if (n == 0) {
        return false;
    }
    std::wstring shortPath(n, L'\0');
    const DWORD got = ::GetShortPathNameW(path.c_str(), shortPath.data(), n);
    shortPath.resize(got < n ? got : 0);
    return !shortPath.empty() && windows::Narrow(shortPath, text);
}

}  // namespace

std::string StateFolderPath(bool create) {
    const std::wstring base = LocalAppData();
    if (base.empty()) {
        if (!create) {
            return {};
        }
        throw CreateError("%LOCALAPPDATA%\\Velmora",
                          "No folder for local application data is known");
    }
    const std::wstring folder = base + (base.back() == L'\\' ? L"" : L"\\") + L"Velmora";
    if (!create && !IsFolder(folder)) {
        return {};
    }
    std::string shown;
    windows::Narrow(folder, shown);
    if (create) {
        // Made inside the user's own folder, whose access list it takes: private to the user.
        for (const std::wstring& path : {base, folder}) {
            if (!::CreateDirectoryW(path.c_str(), nullptr) &&
                ::GetLastError() != ERROR_ALREADY_EXISTS) {
                throw CreateError(shown, LastReason());
            }
        }
    }
    std::string path;
    if (!AnsiPath(folder, path)) {
        throw CreateError(shown, "Its name cannot be written in this system's code page");
    }
    return path;
}

RecordFile::RecordFile(const Folder& folder, const std::string& name, Mode mode)
    : folder_(folder), name_(name), path_(JoinPath(folder.Path(), name)) {
    // Shared for reading only: a second run cannot write the same record meanwhile. Opened for
    // deleting too, so that Remove() takes this very file away, whatever took its name since.
    const HANDLE h =
        ::CreateFileW(windows::PathIn(folder, name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                      FILE_SHARE_READ, nullptr, mode == Mode::Create ? CREATE_NEW : OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        throw(mode == Mode::Create ? CreateError : OpenError)(path_, LastReason());
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
}

RecordFile::~RecordFile() {
    if (Handle(handle_) != INVALID_HANDLE_VALUE) {
        ::CloseHandle(Handle(handle_));
    }
}

std::uint64_t RecordFile::Size() const {
    LARGE_INTEGER size{};
    return ::GetFileSizeEx(Handle(handle_), &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

std::size_t RecordFile::ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t n) const {
    return windows::ReadAt(handle_, offset, buffer, n, path_);
}

void RecordFile::WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
    windows::WriteAt(handle_, offset, data, n, path_);
}

void RecordFile::Reserve(std::uint64_t size) {
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    if (::SetFileInformationByHandle(Handle(handle_), FileAllocationInfo, &allocation,
                                     sizeof allocation)) {
        return;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_CALL_NOT_IMPLEMENTED && error != ERROR_NOT_SUPPORTED &&
        error != ERROR_INVALID_PARAMETER) {
        throw CreateError(path_, SystemReason(error));
    }
    // Where the system cannot take room alone (wine), the file is made that long: a file not
    // marked sparse has all of its room taken.
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (Size() < size &&
        !::SetFileInformationByHandle(Handle(handle_), FileEndOfFileInfo, &end, sizeof end)) {
        throw CreateError(path_, LastReason());
    }
}

void RecordFile::Flush() {
    if (!::FlushFileBuffers(Handle(handle_))) {
        throw CreateError(path_, LastReason());
    }
}

void RecordFile::Remove() {
    windows::MarkForDeletion(handle_);
    ::CloseHandle(Handle(handle_));
    handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
}

}  // namespace velmora::platform
