#pragma once

// Starting another program from a test under wine. Wine now and then fails to start a process
// for a reason of its own ("Internal error"), not the program's: such a start is tried once more,
// and the retry is reported on the test's output with a line that begins "WINE RETRY:", which
// scripts/test-windows shows after the tests. A program that is missing or not a program is not
// tried again.

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/windows/WindowsFiles.h"

namespace velmora::testing {

inline bool StartProcess(std::wstring& commandLine, DWORD creationFlags, STARTUPINFOW& startup,
                         PROCESS_INFORMATION& process) {
    for (int attempt = 1;; ++attempt) {
        if (::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, creationFlags,
                             nullptr, nullptr, &startup, &process)) {
            return true;
        }
        const DWORD error = ::GetLastError();
        const bool programsOwn = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                                 error == ERROR_BAD_EXE_FORMAT || error == ERROR_ACCESS_DENIED;
        const std::string reason = platform::windows::SystemReason(error);
        if (programsOwn || attempt == 2) {
            ADD_FAILURE() << "the program did not start"
                          << (attempt == 2 ? " on a second try either: " : ": ") << reason;
            return false;
        }
        std::printf("WINE RETRY: %s: the program did not start (%s); starting it once more\n",
                    ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                    reason.c_str());
        std::fflush(stdout);
    }
}

}  // namespace velmora::testing
