#include <atomic>

#include <windows.h>

#include "StopSignal.h"

namespace velmora::cli {
namespace {

std::atomic<bool> gStop{false};

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        gStop = true;
        return TRUE;  // handled: the program goes on and stops at the next block
    }
    return FALSE;  // closing the console or ending the session ends the program as usual
}

}  // namespace

void CatchStopSignals() {
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool StopSignalled() {
    return gStop;
}

}  // namespace velmora::cli
