#pragma once

// What the fault tests share: comparing contents, a child process that tells what it found, and
// a small file system of the test's own.

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace velmora::testing {

// Compares file contents without printing them: the sizes and the first differing position.
inline ::testing::AssertionResult SameBytes(const std::string& actual,
                                            const std::string& expected) {
    if (actual == expected) {
        return ::testing::AssertionSuccess();
    }
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) {
        ++at;
    }
    return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                         << " were expected, first differing at " << at;
}

// Runs `body` in a child process and returns what it returned: the problems it found, empty for
// none. A child that does not end normally is a problem too.
inline std::string InChild(const std::function<std::string()>& body) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return std::string("pipe: ") + std::strerror(errno);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        const std::string problems = body();
        const char* at = problems.data();
        std::size_t left = problems.size();
        while (left > 0) {
            const ssize_t n = ::write(pipeFds[1], at, left);
            if (n <= 0) {
                break;
            }
            at += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string problems;
    char buffer[512];
    ssize_t n = 0;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        problems.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        problems += "the child did not end normally (status " + std::to_string(status) + ")";
    }
    return problems;
}

// Collects the differences a child finds, as EXPECT_EQ would report them.
class Problems {
public:
    template <typename A, typename B>
    void Equal(const A& actual, const B& expected, const std::string& what) {
        if (!(actual == expected)) {
            text_ += what + ": " + ::testing::PrintToString(actual) + "\n";
        }
    }
    void Same(const std::string& actual, const std::string& expected, const std::string& what) {
        const ::testing::AssertionResult same = SameBytes(actual, expected);
        if (!same) {
            text_ += what + ": " + same.message() + "\n";
        }
    }
    void Check(bool ok, const std::string& what) {
        if (!ok) {
            text_ += what + "\n";
        }
    }
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

// A tmpfs of `bytes` mounted at an existing folder, in a mount namespace of this process's own,
// so that nobody else sees it and it vanishes with the process at the latest. Only root can
// mount; Error() tells why it could not.
class Tmpfs {
public:
    Tmpfs(const std::string& path, std::size_t bytes) : path_(path) {
        if (::geteuid() != 0) {
            error_ = "mounting a file system needs root";
            return;
        }
        static bool ownNamespace = false;
        if (!ownNamespace) {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                error_ = std::string("no mount namespace of its own: ") + std::strerror(errno);
                return;
            }
            ownNamespace = true;
        }
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("velmora-test", path.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            error_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~Tmpfs() {
        if (mounted_) {
            ::umount2(path_.c_str(), MNT_DETACH);
        }
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;

    const std::string& Error() const { return error_; }
    // Makes the file system read-only or writable again; false with errno when it cannot.
    bool Remount(bool readOnly) const {
        const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
        return ::mount(nullptr, path_.c_str(), nullptr, flags, nullptr) == 0;
    }

private:
    std::string path_;
    std::string error_;
    bool mounted_ = false;
};

}  // namespace velmora::testing
