#pragma once

namespace velmora::cli {

// SIGINT and SIGTERM become a stop request instead of ending the program at once, so that the
// file being coded keeps its content.
void CatchStopSignals();
bool StopSignalled();

}  // namespace velmora::cli
