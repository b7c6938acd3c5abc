// The Windows side of the file layer, on the Win32 calls alone. The engine's paths are bytes in
// the ANSI code page; they become UTF-16 only here, at the system's door.
//
// Windows opens files by full name only, so the steps that POSIX takes relative to the folder's
// descriptor take a path joined from the folder's own full name here, as the system told it when
// the folder was opened. The folder is held open without sharing deletion, so no one can rename
// or remove it meanwhile; every file opened through it is checked to be the one the listing (or
// the first opening) found, by its file index and volume serial number.

#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "../FileSystem.h"
#include "../StateStore.h"
#include "WindowsFiles.h"
#include "base/Paths.h"
#include "base/StreamError.h"
#include "base/TemporaryName.h"

namespace velmora::platform {

namespace windows {

std::uint32_t ReplacementAttributes(std::uint32_t attributes) {
    return FILE_ATTRIBUTE_ARCHIVE |
           (attributes & (FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_TEMPORARY));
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

FileLocation SplitPath(const std::string& path) {
    const auto cut = path.find_last_of("\\/:");
    if (cut == std::string::npos) {
        return {".", path};
    }
    // A drive's colon, and the separator of a root ("\" or "C:\"), stay with the folder.
    const bool keep = path[cut] == ':' || cut == 0 || path[cut - 1] == ':';
    return {path.substr(0, keep ? cut + 1 : cut), path.substr(cut + 1)};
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

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE Handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

std::intptr_t Stored(HANDLE handle) {
    return reinterpret_cast<std::intptr_t>(handle);
}

bool Valid(std::intptr_t handle) {
    return Handle(handle) != INVALID_HANDLE_VALUE;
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

FileFacts FactsOf(const BY_HANDLE_FILE_INFORMATION& info) {
    FileFacts facts;
    facts.size = SizeOf(info);
    facts.mode = info.dwFileAttributes;  // the attributes stand in for the mode
    facts.links = info.nNumberOfLinks;
    // Owner and group stay givable: an owner a new file cannot be given shows as it is made.
    return facts;
}

// Opens `path` only to ask about it, sharing everything so that no one is hindered and a file
// held by another program is still seen. A link is not followed unless `follow`.
HANDLE OpenToAsk(const std::wstring& path, bool follow) {
    if (path.empty()) {
        ::SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         flags, nullptr);
}

// What the file system says about `path`; false when nothing is there, or not on a disk.
bool Query(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info, bool follow) {
    const HANDLE h = OpenToAsk(path, follow);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool known = ::GetFileType(h) == FILE_TYPE_DISK && ::GetFileInformationByHandle(h, &info);
    ::CloseHandle(h);
    return known;
}

// The size, times and state of an open file; false when the system cannot tell them.
bool StampOf(HANDLE h, FileStamp& stamp, bool& deletePending, DWORD& links) {
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
        !::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) {
        return false;
    }
    // In 100-nanosecond units; a file system without a change time (FAT) gives 0.
    stamp = {static_cast<std::uint64_t>(standard.EndOfFile.QuadPart), basic.LastWriteTime.QuadPart,
             basic.ChangeTime.QuadPart};
    deletePending = standard.DeletePending != FALSE;
    links = standard.NumberOfLinks;
    return true;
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

// `path` made absolute by the system's rules; `path` itself when it cannot be.
std::wstring FullPath(const std::wstring& path) {
    const DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) {
        return path;
    }
    std::wstring full(n, L'\0');
    const DWORD got = ::GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    if (got == 0 || got >= n) {
        return path;
    }
    full.resize(got);
    return full;
}

std::wstring Joined(const std::wstring& folder, const std::wstring& name) {
    if (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) {
        return folder + name;
    }
    return folder + L'\\' + name;
}

// The full names of the open folders, by folder. A Folder keeps the name it was opened by, for
// messages; the paths of the files in it are joined from the name the system gave the open
// folder, kept here.
class FolderNames {
public:
    void Set(const Folder* folder, std::wstring name) {
        std::unique_lock lock(mutex_);
        names_[folder] = std::move(name);
    }
    void Forget(const Folder* folder) {
        std::unique_lock lock(mutex_);
        names_.erase(folder);
    }
    std::wstring Get(const Folder* folder) const {
        std::shared_lock lock(mutex_);
        const auto found = names_.find(folder);
        return found == names_.end() ? std::wstring() : found->second;
    }

private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<const Folder*, std::wstring> names_;
};

FolderNames& OpenFolders() {
    static FolderNames names;
    return names;
}

std::wstring FolderName(const Folder& folder) {
    std::wstring name = OpenFolders().Get(&folder);
    return name.empty() ? FullPath(Wide(folder.Path())) : name;
}

// Creates a new file of a name of our own in `folder`, and tells its name: `wanted` where it is
// given (a file left under it by a run cut short is removed first), or a new one.
HANDLE CreateTempFile(const Folder& folder, DWORD access, DWORD flags, std::string& name,
                      const std::string& wanted = {}) {
    const std::wstring base = FolderName(folder);
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (!wanted.empty() && attempt > 0) {
            if (attempt > 1) {
                break;
            }
            ::DeleteFileW(Joined(base, Wide(wanted)).c_str());
        }
        name = wanted.empty() ? NewTemporaryName() : wanted;
        const HANDLE h = ::CreateFileW(Joined(base, Wide(name)).c_str(), access, 0, nullptr,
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

// Gives the new file `copy` the owner of `source` where the two differ; false when the system
// does not let the user give that owner (which only an administrator may give freely).
bool KeepOwner(HANDLE source, HANDLE copy) {
    PSID sourceOwner = nullptr;
    PSID copyOwner = nullptr;
    PSECURITY_DESCRIPTOR sourceSecurity = nullptr;
    PSECURITY_DESCRIPTOR copySecurity = nullptr;
    const bool known =
        ::GetSecurityInfo(source, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &sourceOwner, nullptr,
                          nullptr, nullptr, &sourceSecurity) == ERROR_SUCCESS &&
        ::GetSecurityInfo(copy, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &copyOwner, nullptr,
                          nullptr, nullptr, &copySecurity) == ERROR_SUCCESS;
    bool kept = true;
    // A file system without security (FAT) has no owners to keep.
    if (known && sourceOwner != nullptr && copyOwner != nullptr &&
        !::EqualSid(sourceOwner, copyOwner)) {
        const HANDLE owner = ::ReOpenFile(copy, WRITE_OWNER, kShareAll, 0);
        kept = owner != INVALID_HANDLE_VALUE &&
               ::SetSecurityInfo(owner, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, sourceOwner,
                                 nullptr, nullptr, nullptr) == ERROR_SUCCESS;
        if (owner != INVALID_HANDLE_VALUE) {
            ::CloseHandle(owner);
        }
    }
    ::LocalFree(sourceSecurity);
    ::LocalFree(copySecurity);
    return kept;
}

}  // namespace

std::wstring windows::PathIn(const Folder& folder, const std::string& name) {
    return Joined(FolderName(folder), Wide(name));
}

namespace {

// A single read or write call moves at most this much.
constexpr std::size_t kMaxTransfer = 1u << 30;

OVERLAPPED At(std::uint64_t position) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    return at;
}

}  // namespace

std::size_t windows::ReadAt(std::intptr_t handle, std::uint64_t offset, std::uint8_t* buffer,
                            std::size_t n, const std::string& path) {
    std::size_t total = 0;
    while (total < n) {
        OVERLAPPED at = At(offset + total);
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min(n - total, kMaxTransfer));
        if (!::ReadFile(Handle(handle), buffer + total, want, &got, &at)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_HANDLE_EOF) {
                break;
            }
            throw OpenError(path, SystemReason(error));
        }
        if (got == 0) {
            break;
        }
        total += got;
    }
    return total;
}

void windows::WriteAt(std::intptr_t handle, std::uint64_t offset, const std::uint8_t* data,
                      std::size_t n, const std::string& path) {
    while (n > 0) {
        OVERLAPPED at = At(offset);
        DWORD written = 0;
        const DWORD want = static_cast<DWORD>(std::min(n, kMaxTransfer));
        if (!::WriteFile(Handle(handle), data, want, &written, &at)) {
            throw CreateError(path, LastReason());
        }
        if (written == 0) {
            throw CreateError(path, SystemReason(ERROR_WRITE_FAULT));
        }
        data += written;
        offset += written;
        n -= written;
    }
}

bool windows::MarkForDeletion(std::intptr_t handle) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(Handle(handle), FileDispositionInfo, &disposition,
                                        sizeof disposition) != 0;
}

bool FileExists(const std::string& path) {
    BY_HANDLE_FILE_INFORMATION info{};
    return Query(Wide(path), info, true) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::string& path) {
    BY_HANDLE_FILE_INFORMATION info{};
    return Query(Wide(path), info, true) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IdentifyFile(const std::string& path, FileId& id) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!Query(Wide(path), info, true)) {
        return false;
    }
    id = IdOf(info);
    return true;
}

std::uint32_t TickCount() {
    return ::GetTickCount();
}

int CopyWriters() {
    return std::thread::hardware_concurrency() > 1 ? 2 : 1;
}

bool TicksCounted() {
    return false;
}

GroupLimit LimitGroup(GroupLimit engine, bool /*inPlace*/) {
    return engine;
}

bool FlushesFileSystem() {
    return false;  // flushing a volume needs an administrator
}

std::size_t InPlaceBlockBytes(std::size_t engine) {
    return engine;
}

// Windows limits a process's handles by memory alone, and the layer uses handles, not the C
// library's descriptors (whose limit _setmaxstdio raises): nothing to raise.
std::size_t AllowManyOpenFiles() {
    return std::size_t{1} << 16;
}

FileLocation LocateFile(const std::string& path) {
    const std::wstring wide = Wide(path);
    const DWORD attributes =
        wide.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        // The link stays a link: the file it leads to is coded, in its own folder. A resolved
        // name the ANSI code page cannot spell leaves the link to be refused as one.
        const HANDLE h = OpenToAsk(wide, true);
        std::string resolved;
        if (h != INVALID_HANDLE_VALUE) {
            const bool named = windows::Narrow(FinalPath(h), resolved) && !resolved.empty();
            ::CloseHandle(h);
            if (named) {
                return windows::SplitPath(resolved);
            }
        }
    }
    return windows::SplitPath(path);
}

// ---- Folder ----------------------------------------------------------------------------------

Folder::Folder(const std::string& path) : path_(path) {
    const std::wstring wide = Wide(path);
    // Not shared for deletion: while it is open no one can rename or remove the folder, so the
    // paths joined from its name keep leading into it. Others may still change its entries.
    const HANDLE h = wide.empty()
                         ? INVALID_HANDLE_VALUE
                         : ::CreateFileW(wide.c_str(),
                                         FILE_LIST_DIRECTORY | FILE_TRAVERSE |
                                             FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        throw OpenError(path, SystemReason(wide.empty() ? ERROR_PATH_NOT_FOUND : ::GetLastError()));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) {
        const std::string reason = LastReason();
        ::CloseHandle(h);
        throw OpenError(path, reason);
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::CloseHandle(h);
        throw OpenError(path, "It is not a folder");
    }
    handle_ = Stored(h);
    id_ = IdOf(info);
    std::wstring name = FinalPath(h);
    OpenFolders().Set(this, name.empty() ? FullPath(wide) : std::move(name));
}

Folder::~Folder() {
    if (runLock_ != -1) {
        ::CloseHandle(Handle(runLock_));
    }
    OpenFolders().Forget(this);
    ::CloseHandle(Handle(handle_));
}

std::vector<FolderEntry> Folder::List() const {
    std::vector<FolderEntry> entries;
    ForEach([&](const FolderEntry& entry) { entries.push_back(entry); });
    return entries;
}

void Folder::ForEach(const std::function<void(const FolderEntry&)>& each, Listing) const {
    // A handle of its own, so that the listing starts afresh and disturbs no other.
    const HANDLE h = ::ReOpenFile(Handle(handle_), FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll,
                                  FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE) {
        throw OpenError(path_, LastReason());
    }
    const std::unique_ptr<void, BOOL(WINAPI*)(HANDLE)> closer(h, ::CloseHandle);
    const std::wstring folder = FolderName(*this);
    std::vector<std::uint64_t> buffer(8192);  // 64 KiB, aligned for the records
    DWORD error = ERROR_SUCCESS;
    for (bool first = true;; first = false) {
        if (!::GetFileInformationByHandleEx(
                h, first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo, buffer.data(),
                static_cast<DWORD>(buffer.size() * sizeof buffer[0]))) {
            error = ::GetLastError();
            // A folder without any entry, as a drive's root can be, has none to give at all.
            if (error == ERROR_NO_MORE_FILES || (first && error == ERROR_FILE_NOT_FOUND)) {
                error = ERROR_SUCCESS;
            }
            break;
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.data());
        for (;;) {
            const auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes);
            const std::wstring name(record->FileName, record->FileNameLength / sizeof(WCHAR));
            if (name != L"." && name != L"..") {
                FolderEntry entry;
                // A name with no form in the ANSI code page is reached through its short name.
                if (!windows::Narrow(name, entry.name) && record->ShortNameLength > 0) {
                    windows::Narrow(
                        std::wstring(record->ShortName, record->ShortNameLength / sizeof(WCHAR)),
                        entry.name);
                }
                entry.kind = windows::EntryKind(record->FileAttributes);
                entry.id = {id_.device, static_cast<std::uint64_t>(record->FileId.QuadPart)};
                entry.facts.size = static_cast<std::uint64_t>(record->EndOfFile.QuadPart);
                entry.facts.mode = record->FileAttributes;
                // The same size and times as the file's own handle tells (StampOf).
                entry.stamp = {entry.facts.size, record->LastWriteTime.QuadPart,
                               record->ChangeTime.QuadPart};
                // The listing does not tell a file's number of names; the file itself does.
                BY_HANDLE_FILE_INFORMATION info{};
                if (entry.kind == FolderEntry::Kind::File &&
                    Query(Joined(folder, name), info, false)) {
                    entry.id = IdOf(info);
                    entry.facts = FactsOf(info);
                }
                each(entry);
            }
            if (record->NextEntryOffset == 0) {
                break;
            }
            bytes += record->NextEntryOffset;
        }
    }
    if (error != ERROR_SUCCESS) {
        throw OpenError(path_, SystemReason(error));
    }
}

FolderFacts Folder::Facts() const {
    FolderFacts facts;
    std::wstring folder = FolderName(*this);
    if (!folder.empty() && folder.back() != L'\\') {
        folder += L'\\';
    }
    ULARGE_INTEGER available{};
    if (::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) {
        facts.freeSpace = available.QuadPart;  // within the user's quota
    }
    // A folder's rights are not simple to read; making a file in it answers directly. The probe
    // is removed when it is closed, and by the system should the program end first.
    std::string probeName;
    const HANDLE probe = CreateTempFile(
        *this, DELETE, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, probeName);
    if (probe != INVALID_HANDLE_VALUE) {
        ::CloseHandle(probe);
        facts.writable = true;
    }
    return facts;
}

namespace {

// The user's rights let `name` in `folder` be opened for `access`. A file another program holds
// without sharing that access is no matter of rights: it counts as allowed.
bool MayOpen(const Folder& folder, const std::string& name, DWORD access) {
    const HANDLE h = ::CreateFileW(windows::PathIn(folder, name).c_str(), access, kShareAll,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return ::GetLastError() == ERROR_SHARING_VIOLATION;
    }
    ::CloseHandle(h);
    return true;
}

}  // namespace

bool Folder::MayRead(const std::string& name) const {
    return MayOpen(*this, name, FILE_READ_DATA);
}

bool Folder::MayWrite(const std::string& name) const {
    return MayOpen(*this, name, FILE_WRITE_DATA);
}

bool Folder::MayReadAndWrite(const std::string& name) const {
    return MayOpen(*this, name, FILE_READ_DATA | FILE_WRITE_DATA);
}

bool Folder::Identify(const std::string& name, FileId& id) const {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!Query(windows::PathIn(*this, name), info, false)) {
        return false;
    }
    id = IdOf(info);
    return true;
}

std::string Folder::RealPath() const {
    std::string path;
    if (!windows::Narrow(FolderName(*this), path)) {
        return path_;
    }
    return path;
}

void Folder::Remove(const std::string& name) const {
    ::DeleteFileW(windows::PathIn(*this, name).c_str());
}

void Folder::Rename(const std::string& from, const std::string& to) const {
    // Without MOVEFILE_REPLACE_EXISTING, a name that is taken is refused.
    if (!::MoveFileExW(windows::PathIn(*this, from).c_str(), windows::PathIn(*this, to).c_str(),
                       MOVEFILE_WRITE_THROUGH)) {
        throw CreateError(path_ + "\\" + to, LastReason());
    }
}

std::uint32_t CurrentUser() {
    return 0;
}

std::string UserName(std::uint32_t owner) {
    return std::to_string(owner);
}

bool Folder::LockForRun(bool exclusive) const {
    // A folder's own handle takes no byte-range lock: a file of the user's state folder named
    // after the folder does, and the system releases it when the program ends (the file goes
    // with the last handle on it).
    if (runLock_ == -1) {
        std::string state;
        try {
            state = StateFolderPath();
        } catch (const StreamError&) {
            return true;  // nowhere to keep it: nothing else could be kept there either
        }
        char name[96];
        std::snprintf(name, sizeof name, "\\run-%llx-%llx.lock",
                      static_cast<unsigned long long>(id_.device),
                      static_cast<unsigned long long>(id_.inode));
        const HANDLE h = ::CreateFileW(
            Wide(state + name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll, nullptr,
            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            return false;
        }
        runLock_ = Stored(h);
    }
    OVERLAPPED at{};
    ::UnlockFileEx(Handle(runLock_), 0, 1, 0, &at);
    return ::LockFileEx(Handle(runLock_),
                        (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                        0, &at) != 0;
}

bool Folder::Flush() const {
    // Windows documents no flush of a folder. It is asked for anyway, on a handle that may add
    // files (a flush needs one that may write): wine makes it the system's flush of the folder,
    // and a Windows file system that does not flush folders refuses it, which is then the answer.
    const HANDLE h = ::ReOpenFile(Handle(handle_), FILE_ADD_FILE | SYNCHRONIZE, kShareAll,
                                  FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool flushed = ::FlushFileBuffers(h) != 0;
    ::CloseHandle(h);
    return flushed;
}

bool Folder::FlushesFilesAsOne() const {
    return FlushesFileSystem();
}

bool Folder::FlushFileSystem() const {
    // Flushing a whole volume needs an administrator. Instead each new file is flushed when it is
    // finished (Replacement::Finish), which is what a group needs on disk before its swaps.
    return true;
}

// ---- SourceFile ------------------------------------------------------------------------------

SourceFile::SourceFile(const Folder& folder, const std::string& name, const std::string& shown,
                       Use use)
    : path_(shown), name_(name), folder_(&folder) {
    Open(0, name, false, use);
}

SourceFile::SourceFile(const std::string& path, Use use) : path_(path), name_(path) {
    Open(0, path, true, use);
}

namespace {

// How a file being coded is shared: others may go on reading it, and may rename or delete it
// (which ChangedSinceOpen notices, and which the replace-file call needs), but not write it while
// it is open. A key file is only read, and shared for anything.
DWORD ShareFor(SourceFile::Use use) {
    return use != SourceFile::Use::Key ? FILE_SHARE_READ | FILE_SHARE_DELETE : kShareAll;
}

}  // namespace

// The first parameter is the POSIX side's folder descriptor; here the folder is `folder_`, and
// without one `name` is a path.
void SourceFile::Open(int, const std::string& name, bool follow, Use use) {
    const std::wstring path = folder_ != nullptr ? windows::PathIn(*folder_, name) : Wide(name);
    const DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE h = path.empty() ? INVALID_HANDLE_VALUE
                                  : ::CreateFileW(path.c_str(), GENERIC_READ, ShareFor(use),
                                                  nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = path.empty() ? ERROR_PATH_NOT_FOUND : ::GetLastError();
        const DWORD attributes =
            path.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            throw OpenError(path_, !follow && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
                                       ? "It is a symbolic link"
                                       : "It is a folder");
        }
        throw OpenError(path_, SystemReason(error));
    }
    const auto refuse = [&](const std::string& reason) {
        ::CloseHandle(h);
        return OpenError(path_, reason);
    };
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        throw refuse("It is not a regular file");
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) {
        throw refuse(LastReason());
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        throw refuse("It is a folder");
    }
    if (!follow && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        throw refuse("It is a symbolic link");
    }
    handle_ = Stored(h);
    id_ = IdOf(info);
    facts_ = FactsOf(info);
    attributes_ = info.dwFileAttributes;
    stamp_ = Stamp();
}

SourceFile::~SourceFile() {
    if (writeHandle_ != handle_ && Valid(writeHandle_)) {
        ::CloseHandle(Handle(writeHandle_));
    }
    if (Valid(handle_)) {
        ::CloseHandle(Handle(handle_));
    }
}

std::string CodingRefusal(const FileFacts& facts) {
    // The attributes stand in for the mode. A hidden or system file is the system's or another
    // program's business, and is left alone like a read-only one.
    if (facts.mode & FILE_ATTRIBUTE_READONLY) {
        return "The file is read-only";
    }
    if (facts.mode & FILE_ATTRIBUTE_HIDDEN) {
        return "The file is hidden";
    }
    if (facts.mode & FILE_ATTRIBUTE_SYSTEM) {
        return "The file is a system file";
    }
    return {};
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
    // A positioned read on a synchronous handle moves the file's position; it is put back after.
    // (Reads at positions from several threads, as a large key file gets, need no position.)
    LARGE_INTEGER saved{};
    const LARGE_INTEGER zero{};
    if (!::SetFilePointerEx(Handle(handle_), zero, &saved, FILE_CURRENT)) {
        throw OpenError(path_, LastReason());
    }
    const std::size_t got = windows::ReadAt(handle_, offset, buffer, n, path_);
    ::SetFilePointerEx(Handle(handle_), saved, nullptr, FILE_BEGIN);
    return got;
}

FileStamp SourceFile::Stamp() const {
    FileStamp stamp;
    bool deletePending = false;
    DWORD links = 0;
    if (!StampOf(Handle(handle_), stamp, deletePending, links) || deletePending) {
        return {};  // a file on its way out is not the file that was opened
    }
    return stamp;
}

bool SourceFile::ChangedSinceOpen() const {
    BY_HANDLE_FILE_INFORMATION named{};
    const bool found = folder_ != nullptr ? Query(windows::PathIn(*folder_, name_), named, false)
                                          : Query(Wide(path_), named, true);
    return !found || IdOf(named) != id_ || Stamp() != stamp_;
}

void SourceFile::OpenForWriting() {
    if (Valid(writeHandle_)) {
        return;
    }
    // The handle that reads does not share writing, not even with this program, so the file is
    // opened again for both. Until then it is unlocked for a moment: whatever changes it meanwhile
    // shows as a change (the stamp stays the one of the first opening), and a file put in its
    // place is refused by its identity.
    const std::wstring path = folder_ != nullptr ? windows::PathIn(*folder_, name_) : Wide(path_);
    ::CloseHandle(Handle(handle_));
    handle_ = Stored(INVALID_HANDLE_VALUE);
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   folder_ != nullptr ? FILE_FLAG_OPEN_REPARSE_POINT : 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        throw CreateError(path_, LastReason());
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
        IdOf(info) != id_) {
        ::CloseHandle(h);
        throw CreateError(path_, "The file was replaced while it was being coded");
    }
    handle_ = writeHandle_ = Stored(h);
}

void SourceFile::WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
    // Runs of zero bytes are written as they are: Windows makes holes only in files marked
    // sparse, and marking a file changes its attributes.
    windows::WriteAt(writeHandle_, offset, data, n, path_);
    // What this write changed is not someone else's change.
    stamp_ = Stamp();
}

void SourceFile::FlushWrites() {
    if (!::FlushFileBuffers(Handle(writeHandle_))) {
        throw CreateError(path_, LastReason());
    }
}

void SourceFile::StartFlush(std::uint64_t, std::size_t) {}

// ---- Replacement -----------------------------------------------------------------------------

Replacement::Replacement(const Folder& folder, const SourceFile& source)
    : folder_(folder), source_(source) {
    // The listing may be older than a name given to the file since.
    if (source.facts_.links > 1) {
        throw NotExact({CopyShortfall::Kind::Names, source.facts_.links, {}});
    }
    // Windows has no unnamed files: the copy has from the start the one name that the record of
    // a run can know beforehand.
    const HANDLE h =
        CreateTempFile(folder, GENERIC_WRITE | READ_CONTROL | DELETE, FILE_ATTRIBUTE_NORMAL,
                       tempName_, TemporaryNameFor(source.name_));
    if (h == INVALID_HANDLE_VALUE) {
        throw CreateError(source.path_, LastReason());
    }
    handle_ = Stored(h);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) {
        const std::string reason = LastReason();
        Discard();
        throw CreateError(source.path_, reason);
    }
    id_ = IdOf(info);
    // The replace-file call keeps the original's access list, creation time, short name, other
    // streams, encryption and compression, but not its owner: the new file must have that.
    if (!KeepOwner(Handle(source.handle_), h)) {
        Discard();
        throw NotExact({CopyShortfall::Kind::Owner, 0, {}});
    }
}

Replacement::~Replacement() {
    Discard();
}

void Replacement::Discard() {
    HANDLE h = Handle(handle_);
    handle_ = Stored(INVALID_HANDLE_VALUE);
    if (!tempName_.empty()) {
        // Removed through a handle, so that nothing else that took its name meanwhile goes.
        bool ours = h != INVALID_HANDLE_VALUE;
        if (!ours) {
            h = ::CreateFileW(windows::PathIn(folder_, tempName_).c_str(),
                              DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            BY_HANDLE_FILE_INFORMATION info{};
            ours = h != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(h, &info) &&
                   IdOf(info) == id_;
        }
        if (ours) {
            windows::MarkForDeletion(Stored(h));
        }
        tempName_.clear();
    }
    if (h != INVALID_HANDLE_VALUE) {
        ::CloseHandle(h);
    }
}

void Replacement::Write(const std::uint8_t* data, std::size_t n) {
    // Zero bytes are written too: a file is sparse on Windows only when marked so.
    windows::WriteAt(handle_, written_, data, n, source_.path_);
    written_ += n;
}

void Replacement::Finish() {
    // Made durable here, on the thread that wrote it, since no flush of the whole file system is
    // open to users (Folder::FlushFileSystem relies on it).
    if (!::FlushFileBuffers(Handle(handle_))) {
        throw CreateError(source_.path_, LastReason());
    }
    writingOut_ = written_;
}

void Replacement::Name() {
    // The new file has had its name of its own from the start.
}

FileStamp Replacement::Stamp() const {
    FileStamp stamp;
    bool deletePending = false;
    DWORD links = 0;
    StampOf(Handle(handle_), stamp, deletePending, links);
    return stamp;
}

void Replacement::Flush() {
    if (writingOut_ != written_ && !::FlushFileBuffers(Handle(handle_))) {
        throw CreateError(source_.path_, LastReason());
    }
    writingOut_ = written_;
}

void Replacement::Commit() {
    const std::string& path = source_.path_;
    const HANDLE h = Handle(handle_);
    FILE_BASIC_INFO basic{};  // times left at zero stay as they are
    basic.FileAttributes = windows::ReplacementAttributes(source_.facts_.mode);
    if (!::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic)) {
        throw CreateError(path, LastReason());
    }
    if (source_.ChangedSinceOpen()) {
        throw CreateError(path, "Another program changed the file while it was being coded");
    }
    FileStamp stamp;
    bool deletePending = false;
    DWORD links = 1;
    if (StampOf(Handle(source_.handle_), stamp, deletePending, links) && links > 1) {
        throw CreateError(path, "The file was given another name while it was being coded");
    }
    // The replace-file call opens the new file itself and shares it with no one.
    ::CloseHandle(h);
    handle_ = Stored(INVALID_HANDLE_VALUE);
    // The file's long name, asked of the open file: a name from the listing may be its short
    // name, which a rename would make the new file's only name.
    const std::wstring finalPath = FinalPath(Handle(source_.handle_));
    const std::wstring longName = finalPath.substr(finalPath.find_last_of(L'\\') + 1);
    const std::wstring target = longName.empty() ? windows::PathIn(folder_, source_.name_)
                                                 : Joined(FolderName(folder_), longName);
    const std::wstring temp = windows::PathIn(folder_, tempName_);
    // The new file takes the old one's name in one step, keeping its own file index, and with it
    // the old one's creation time, security, short name and other streams; should any of these
    // not carry over, the call fails and the old file stays. The source stays open meanwhile
    // (sharing deletion, which the call needs), so no one writes the old file after the check
    // above. Between that check and the call, someone who may change the folder's entries could
    // still put another file under either name: Windows has no call that swaps two open files.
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
}

}  // namespace velmora::platform
