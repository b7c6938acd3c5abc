#include "StopSignal.h"

#include <signal.h>

#include <csignal>

namespace velmora::cli {
namespace {

volatile std::sig_atomic_t gStop = 0;

extern "C" void OnStopSignal(int) {
    gStop = 1;
}

}  // namespace

void CatchStopSignals() {
    // Without SA_RESTART, so that a password prompt waiting for input is interrupted too.
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
#ifdef SIGXFSZ
    // Writing past a file-size limit must fail as an error of that write, not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

bool StopSignalled() {
    return gStop != 0;
}

}  // namespace velmora::cli
