// velmora-fs-probe FOLDER: tries, in a scratch folder made inside FOLDER, each system call the
// engine relies on or might rely on, and prints one line per fact: "name<TAB>result". The
// result is "ok" (with a detail where one matters) or the errno name the call failed with.
// Run as root: `scripts/test-filesystems --facts` runs it on every file system of the matrix
// and prints the facts side by side (docs/filesystems.md).
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/msdos_fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Set once in main to the given folder plus "/velmora-fs-probe" before any probe runs; every
// helper builds its names under it.
std::string folder;

std::string Path(const std::string& name) {
    return folder + "/" + name;
}

// Reads errno as the last failed call left it, so it must run before anything else can change
// errno. It gives the symbolic name, such as "EIO", or the bare number when the C library knows no
// name.
std::string Failed() {
    const char* name = strerrorname_np(errno);
    return name != nullptr ? name : std::to_string(errno);
}

// A tab between name and result lets the facts from several file systems be lined up by name.
void Fact(const std::string& name, const std::string& result) {
    std::printf("%s\t%s\n", name.c_str(), result.c_str());
}

// Any non-negative return counts as success, which fits both calls returning 0 and calls returning
// a descriptor.
void Check(const std::string& name, int rc) {
    Fact(name, rc >= 0 ? "ok" : Failed());
}

// Writes `n` bytes at `offset`, or ends the probe: every later fact depends on it.
void WriteAt(int fd, const void* data, std::size_t n, off_t offset) {
    // A short write counts as a failure too, since the facts that follow assume the whole range
    // was written.
    if (::pwrite(fd, data, n, offset) != static_cast<ssize_t>(n)) {
        std::fprintf(stderr, "velmora-fs-probe: cannot write: %s\n", std::strerror(errno));
        std::exit(1);
    }
}

// Creates or truncates the file, fills it with `bytes` 'x' bytes and returns a read-write
// descriptor that the caller must close. With bytes 0 nothing is written, which leaves an empty
// file for the space probes.
int MakeFile(const std::string& name, std::size_t bytes = 4096) {
    const int fd = ::open(Path(name).c_str(), O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "velmora-fs-probe: cannot create %s: %s\n", Path(name).c_str(),
                     std::strerror(errno));
        std::exit(1);
    }
    const std::vector<char> data(bytes, 'x');
    if (bytes > 0 && ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(bytes)) {
        std::fprintf(stderr, "velmora-fs-probe: cannot write %s\n", Path(name).c_str());
        std::exit(1);
    }
    return fd;
}

// If the folder cannot be opened, the list is empty. Names come in readdir order, which the file
// system decides.
std::vector<std::string> Names() {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(dir);
    }
    return names;
}

// For example {"a", "b"} gives "a b", and an empty list gives "(none)".
std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) {
        if (!text.empty()) {
            text += ' ';
        }
        text += name;
    }
    return text.empty() ? "(none)" : text;
}

// Only unlinks, so a subfolder would stay behind; Attributes removes its own folder with rmdir for
// that reason.
void RemoveAll() {
    for (const auto& name : Names()) {
        ::unlink(Path(name).c_str());
    }
}

// O_TMPFILE makes a file with no name in the folder. linkat through its /proc/self/fd entry with
// AT_SYMLINK_FOLLOW then tries to give it one.
void Link() {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    Check("O_TMPFILE", fd);
    if (fd >= 0) {
        const std::string proc = "/proc/self/fd/" + std::to_string(fd);
        Check("linkat of an O_TMPFILE file",
              ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, Path("tmpfile-named").c_str(),
                       AT_SYMLINK_FOLLOW));
        ::close(fd);
    }
    ::close(MakeFile("a"));
    Check("link (hard link)", ::link(Path("a").c_str(), Path("a-link").c_str()));
    Check("symlink", ::symlink("a", Path("a-symlink").c_str()));
    ::close(MakeFile("b"));
    // "a" exists from above, so this renames b over an existing file.
    Check("renameat over a file",
          ::renameat(AT_FDCWD, Path("b").c_str(), AT_FDCWD, Path("a").c_str()));
    ::close(MakeFile("b"));
    // "c" does not exist yet, so where RENAME_NOREPLACE is supported this succeeds.
    Check("renameat2 RENAME_NOREPLACE",
          ::renameat2(AT_FDCWD, Path("b").c_str(), AT_FDCWD, Path("c").c_str(), RENAME_NOREPLACE));
    ::close(MakeFile("d"));
    // Both "c" and "d" exist here, so the flag asks for their names to be swapped.
    Check("renameat2 RENAME_EXCHANGE",
          ::renameat2(AT_FDCWD, Path("c").c_str(), AT_FDCWD, Path("d").c_str(), RENAME_EXCHANGE));
    RemoveAll();

    // What a rename over a file that another program still holds open leaves behind.
    const int held = MakeFile("held");
    ::close(MakeFile("new"));
    ::renameat(AT_FDCWD, Path("new").c_str(), AT_FDCWD, Path("held").c_str());
    // Any name other than "held" is an entry the file system kept for the replaced file, which is
    // still open.
    std::vector<std::string> extra;
    for (const auto& name : Names()) {
        if (name != "held") {
            extra.push_back(name);
        }
    }
    Fact("names after a rename over an open file", Joined(extra));
    ::close(held);
    Fact("... and after it is closed", Joined(Names()));
    RemoveAll();
}

// Tries each flush call on a file, then fsync on the folder's own descriptor.
void Flush() {
    const int fd = MakeFile("f");
    Check("fsync of a file", ::fsync(fd));
    Check("fdatasync", ::fdatasync(fd));
    // The range 0 to 4096 is exactly the file MakeFile wrote.
    Check("sync_file_range", ::sync_file_range(fd, 0, 4096, SYNC_FILE_RANGE_WRITE));
    Check("syncfs", ::syncfs(fd));
    ::close(fd);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Check("fsync of a folder", ::fsync(dir));
    ::close(dir);
    RemoveAll();
}

// The whole MiB is written after fallocate, so the punch test has allocated blocks to free even
// when fallocate failed.
void Space() {
    constexpr off_t kSize = 1 << 20;
    int fd = MakeFile("s", 0);
    Check("fallocate", ::fallocate(fd, 0, 0, kSize));
    struct stat st {};
    const std::vector<char> data(kSize, 'x');
    WriteAt(fd, data.data(), data.size(), 0);
    ::fsync(fd);
    ::fstat(fd, &st);
    // st_blocks counts 512-byte units; `before` is taken with the full MiB written and flushed.
    const auto before = st.st_blocks;
    // Punches the first half and keeps the size. A lower block count afterwards shows the space
    // was really freed.
    const int punched = ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, kSize / 2);
    ::fsync(fd);
    ::fstat(fd, &st);
    Fact("fallocate PUNCH_HOLE", punched < 0 ? Failed()
                                             : "ok, blocks " + std::to_string(before) + " -> " +
                                                   std::to_string(st.st_blocks));
    ::close(fd);

    // A file written only at its end: does SEEK_HOLE find the gap, and is it stored sparse?
    fd = MakeFile("h", 0);
    // Writes at offset 1048576 - 4096 = 1044480, so the file is 1 MiB long but its first 1044480
    // bytes were never written.
    WriteAt(fd, data.data(), 4096, kSize - 4096);
    ::fsync(fd);
    // A file system that tracks holes reports a hole at 0 and data at 1044480. One that does not
    // reports the hole at the end, 1048576, and data at 0.
    const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
    const off_t next = ::lseek(fd, 0, SEEK_DATA);
    ::fstat(fd, &st);
    // st_blocks * 512 turns the block count into bytes.
    Fact("SEEK_HOLE / SEEK_DATA from 0 in a 1 MiB file written only in its last 4 KiB",
         hole < 0 ? Failed()
                  : "hole at " + std::to_string(hole) + ", data at " + std::to_string(next) + ", " +
                        std::to_string(st.st_blocks * 512) + " bytes allocated");
    ::close(fd);
    RemoveAll();
}

void Locks() {
    const int fd = MakeFile("l");
    // LOCK_NB makes a refused lock fail at once instead of waiting.
    Check("flock LOCK_EX", ::flock(fd, LOCK_EX | LOCK_NB));
    const int other = ::open(Path("l").c_str(), O_RDONLY | O_CLOEXEC);
    // A second open of the same file gets its own lock. If the first lock holds, this fails with
    // EWOULDBLOCK; if it is granted, the exclusive lock was not kept.
    const int second = ::flock(other, LOCK_EX | LOCK_NB);
    Fact("flock from a second open", second == 0 ? "granted (not exclusive)" : Failed());
    ::close(other);
    ::close(fd);
    // The lease is tried on a fresh read-only descriptor after both earlier descriptors are
    // closed, so their opens do not stand in the way.
    const int reader = ::open(Path("l").c_str(), O_RDONLY | O_CLOEXEC);
    Check("F_SETLEASE F_RDLCK", ::fcntl(reader, F_SETLEASE, F_RDLCK));
    ::fcntl(reader, F_SETLEASE, F_UNLCK);
    Check("F_SETLEASE F_WRLCK", ::fcntl(reader, F_SETLEASE, F_WRLCK));
    ::close(reader);
    RemoveAll();
}

// For example, 1 s and 5 ns give 1000000005. The 64-bit product keeps large second counts from
// overflowing.
std::int64_t Ns(const statx_timestamp& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// How far a time read back lies below the time that was set: "exact" or "-N ns".
std::string Rounding(std::int64_t set, std::int64_t read) {
    // For example, set ...789 and read ...700 give "-89 ns".
    return set == read ? "exact" : "-" + std::to_string(set - read) + " ns";
}

void Times() {
    const int fd = MakeFile("t");
    struct statx sx {};
    ::statx(fd, "", AT_EMPTY_PATH, STATX_ALL | STATX_BTIME, &sx);
    // stx_mask says which fields the file system filled in. Without STATX_BTIME, the creation time
    // is unknown there.
    Fact("statx btime", (sx.stx_mask & STATX_BTIME) != 0 ? "ok" : "not in the mask");
    // An odd time set by futimens comes back rounded to the file system's resolution.
    constexpr std::int64_t kSet = 1'700'000'001'123'456'789;
    // Splits kSet into 1700000001 s and 123456789 ns. The first entry is atime and the second
    // mtime, both set to the same value.
    const timespec times[2] = {{kSet / 1'000'000'000, kSet % 1'000'000'000},
                               {kSet / 1'000'000'000, kSet % 1'000'000'000}};
    ::futimens(fd, times);
    ::statx(fd, "", AT_EMPTY_PATH, STATX_ALL, &sx);
    Fact("mtime set to ...1.123456789 s, read back", Rounding(kSet, Ns(sx.stx_mtime)));
    Fact("atime set to ...1.123456789 s, read back", Rounding(kSet, Ns(sx.stx_atime)));
    // Taken after futimens, so a write that stamps the current clock shows up as a change.
    const auto mtimeBefore = Ns(sx.stx_mtime);
    const auto ctimeBefore = Ns(sx.stx_ctime);
    WriteAt(fd, "y", 1, 0);
    ::fsync(fd);
    ::statx(fd, "", AT_EMPTY_PATH, STATX_ALL, &sx);
    Fact("a write (pwrite + fsync) changes mtime / ctime",
         std::string(Ns(sx.stx_mtime) != mtimeBefore ? "yes" : "no") + " / " +
             (Ns(sx.stx_ctime) != ctimeBefore ? "yes" : "no"));
    ::close(fd);
    RemoveAll();
}

// Keeps the setuid, setgid and sticky bits as well as the permissions. For example, 0100644 gives
// "0644".
std::string Octal(mode_t mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", mode & 07777);
    return text;
}

void Owners() {
    const int fd = MakeFile("o");
    struct stat st {};
    ::fstat(fd, &st);
    // Reports the mode as the process umask and the file system left it, which may differ from the
    // 0644 that was asked for.
    Fact("mode of a new file made with 0644", Octal(st.st_mode));
    const int chmodded = ::fchmod(fd, 0640);
    ::fstat(fd, &st);
    Fact("fchmod 0640", chmodded < 0 ? Failed() : "ok, mode now " + Octal(st.st_mode));
    // A change to the owner it already has, which shows whether the file system accepts fchown at
    // all.
    const int same = ::fchown(fd, st.st_uid, st.st_gid);
    Fact("fchown to the same owner", same < 0 ? Failed() : "ok");
    // Reads the owner back afterwards, because success alone does not show what the file now
    // holds.
    const int other = ::fchown(fd, 65534, 65534);
    ::fstat(fd, &st);
    Fact("fchown 65534:65534",
         other < 0 ? Failed()
                   : "ok, now " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid));
    ::close(fd);
    RemoveAll();
}

// A POSIX ACL in the kernel's xattr form: user::rw- user:65534:rwx group::r-- mask::rwx other::---
std::vector<char> AclValue() {
    // Field order and widths fix the layout at 8 bytes; the static_assert rejects any padding that
    // would shift the entries.
    struct Entry {
        std::uint16_t tag, perm;
        std::uint32_t id;
    };
    static_assert(sizeof(Entry) == 8);
    constexpr std::uint32_t kVersion = 2;
    constexpr Entry kEntries[] = {
        {0x01, 6, 0xffffffff}, {0x02, 7, 65534},      {0x04, 4, 0xffffffff},
        {0x10, 7, 0xffffffff}, {0x20, 0, 0xffffffff},
    };
    // A 4-byte version followed by five 8-byte entries gives a 44-byte value.
    std::vector<char> value(sizeof kVersion + sizeof kEntries);
    std::memcpy(value.data(), &kVersion, sizeof kVersion);
    std::memcpy(value.data() + sizeof kVersion, kEntries, sizeof kEntries);
    return value;
}

void Attributes() {
    const int fd = MakeFile("x");
    std::vector<char> names(4096);
    // The buffer receives the names one after another, each ending in NUL; `listed` is their total
    // length.
    const ssize_t listed = ::flistxattr(fd, names.data(), names.size());
    std::string list;
    // Steps past each name and its NUL. When `listed` is 0 or negative, the loop never runs.
    for (ssize_t at = 0; listed > 0 && at < listed; at += std::strlen(&names[at]) + 1) {
        if (!list.empty()) {
            list += ' ';
        }
        list += &names[at];
    }
    Fact("xattr names of a new file", listed < 0 ? Failed() : list.empty() ? "(none)" : list);
    Check("setxattr user.velmora", ::fsetxattr(fd, "user.velmora", "1", 1, 0));
    const auto acl = AclValue();
    const int set = ::fsetxattr(fd, "system.posix_acl_access", acl.data(), acl.size(), 0);
    // A null buffer with size 0 asks only for the length of the stored value.
    const ssize_t back = ::fgetxattr(fd, "system.posix_acl_access", nullptr, 0);
    Fact("ACL set, then read back",
         std::string(set < 0 ? Failed() : "set ok") + ", " +
             (back < 0 ? "read " + Failed() : "read " + std::to_string(back) + " bytes"));

    // Starts at 0, so the printed value is defined even when the ioctl writes nothing.
    std::uint32_t value = 0;
    const int fat = ::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &value);
    char attributes[16];
    std::snprintf(attributes, sizeof attributes, "ok, 0x%02x", value);
    Fact("ioctl FAT_IOCTL_GET_ATTRIBUTES", fat < 0 ? Failed() : attributes);
    int flags = 0;
    const int got = ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
    Fact("ioctl FS_IOC_GETFLAGS (lsattr)", got < 0 ? Failed() : "ok, " + std::to_string(flags));
    // Zeroed first, so the hex text never shows uninitialised bytes.
    unsigned char be[4] = {};
    const ssize_t ntfs = ::fgetxattr(fd, "system.ntfs_attrib_be", be, sizeof be);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%02x%02x%02x%02x", be[0], be[1], be[2], be[3]);
    Fact("getxattr system.ntfs_attrib_be", ntfs < 0 ? Failed() : std::string("ok, ") + hex);
    ::close(fd);
    RemoveAll();

    // A default ACL on a folder: what a file made in it gets.
    const std::string sub = Path("acl-folder");
    ::mkdir(sub.c_str(), 0755);
    // A default ACL on a folder is meant to pass to files created inside it; the child created
    // below shows whether that happens.
    const int def = ::setxattr(sub.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0);
    if (def < 0) {
        Fact("default ACL on a folder: a new 0640 file's ACL", "setting it: " + Failed());
    } else {
        const std::string child = sub + "/child";
        ::close(::open(child.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0640));
        const ssize_t inherited = ::getxattr(child.c_str(), "system.posix_acl_access", nullptr, 0);
        Fact("default ACL on a folder: a new 0640 file's ACL",
             inherited < 0 ? "none (" + Failed() + ")"
                           : "inherited, " + std::to_string(inherited) + " bytes");
        ::unlink(child.c_str());
    }
    ::rmdir(sub.c_str());
}

void CaseAndNames() {
    ::close(MakeFile("Case.TXT"));
    // Inode numbers cannot tell: a FUSE file system served through libfuse's path interface
    // gives each path a number of its own. The listing holds only the stored name.
    struct stat st {};
    // Looks the file up under a lower-case spelling of the stored name.
    const int found = ::stat(Path("case.txt").c_str(), &st);
    // stat alone could find another file really named case.txt. Requiring the listing to hold
    // exactly "Case.TXT" rules that out; this relies on earlier probes leaving the folder empty.
    const bool insensitive = found == 0 && Joined(Names()) == "Case.TXT";
    Fact("stat case.txt when only Case.TXT is stored", insensitive ? "found (case-insensitive)"
                                                       : found < 0 ? Failed()
                                                                   : "another file");
    if (insensitive) {
        // What a replacement named in another case does to the stored name.
        ::close(MakeFile("new"));
        ::renameat(AT_FDCWD, Path("new").c_str(), AT_FDCWD, Path("case.txt").c_str());
        // Shows whether the stored name keeps its old spelling or takes the new one.
        Fact("rename a new file to case.txt over Case.TXT: names now", Joined(Names()));
        ::renameat(AT_FDCWD, Path("case.txt").c_str(), AT_FDCWD, Path("CASE.txt").c_str());
        Fact("rename case.txt to CASE.txt: names now", Joined(Names()));
        // O_EXCL with yet another spelling should fail with EEXIST where names ignore case.
        const int excl =
            ::open(Path("cASE.TXT").c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        Fact("open cASE.TXT with O_CREAT and O_EXCL", excl < 0 ? Failed() : "created");
        if (excl >= 0) {
            ::close(excl);
        }
    }
    RemoveAll();
    // O_EXCL reports a failure to create the name instead of opening something already there.
    const int utf8 =
        ::open(Path("na\xc3\xafve").c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (utf8 < 0) {
        Fact("a UTF-8 name (na\\xc3\\xafve) listed as", "creating it: " + Failed());
        return;
    }
    ::close(utf8);
    // Prints the listing with bytes below 0x80 as they are and the rest as \xNN, so any change the
    // file system makes to the stored bytes can be seen.
    Fact("a UTF-8 name (na\\xc3\\xafve) listed as", [] {
        std::string shown;
        for (unsigned char c : Joined(Names())) {
            char hex[8];
            // "\x%02x" needs four characters plus NUL, which fits in 8.
            std::snprintf(hex, sizeof hex, c < 0x80 ? "%c" : "\\x%02x", c);
            shown += hex;
        }
        return shown;
    }());
    RemoveAll();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velmora-fs-probe FOLDER\n");
        return 2;
    }
    // Line buffering sends each fact out as soon as it is printed, even if a later call ends the
    // process abnormally.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    folder = std::string(argv[1]) + "/velmora-fs-probe";
    // EEXIST is accepted so a folder from an earlier run is reused; the RemoveAll below empties
    // it.
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "velmora-fs-probe: cannot make %s: %s\n", folder.c_str(),
                     std::strerror(errno));
        return 1;
    }
    RemoveAll();
    struct statfs fs {};
    ::statfs(folder.c_str(), &fs);
    char type[16];
    // Printed in hex, the form in which file system type numbers are usually compared.
    std::snprintf(type, sizeof type, "0x%lx", static_cast<unsigned long>(fs.f_type));
    Fact("statfs f_type", type);
    Fact("statfs f_namelen", std::to_string(fs.f_namelen));
    // Each probe removes its own files before returning, so the next one starts in an empty
    // folder. CaseAndNames depends on this.
    Link();
    Flush();
    Space();
    Locks();
    Times();
    Owners();
    Attributes();
    CaseAndNames();
    // Leaves the folder empty so the rmdir below can remove it.
    RemoveAll();
    ::rmdir(folder.c_str());
    return 0;
}
