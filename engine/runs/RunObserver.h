#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/Messages.h"
#include "base/StreamError.h"
#include "runs/RunRequest.h"

namespace velmora {

// Something a run has to say, as data: each front end words it its own way.
struct RunNotice {
    Notice kind = Notice::Other;
    // FolderCount: the files coded; Done: the whole seconds the run took.
    std::uint64_t number = 0;
    // What the engine has to say about a refusal or an interrupted run, in its own words.
    std::string text;
};

// A file could not be read or written, or the run could not go on.
struct RunError {
    ErrorKind kind = ErrorKind::Other;
    std::string path;    // the file it is about; empty for ErrorKind::Other
    std::string reason;  // the system's reason
    std::string text;    // the whole sentence: what, which file, and why
};

// What the engine needs the user to decide in the middle of a run.
struct RunQuestion {
    enum class Kind {
        InterruptedRun,  // an earlier run over the target was cut short: `text` describes it
    };
    Kind kind = Kind::InterruptedRun;
    std::string text;
    std::vector<Resolution> choices{Resolution::Finish, Resolution::Undo, Resolution::Leave};
};

// What a run reports as it goes, on the thread that runs it. The window, velmora-cli and the
// tests turn these events into their own words; none of them feeds anything back into the run
// but the answer to a question (a stop goes through Engine::RequestStop).
class RunObserver {
public:
    virtual ~RunObserver() = default;

    // The run begins on a file (`path` as the run names it) of `size` bytes as it was listed;
    // 0 where the size is not known yet: BlockDone() then tells it.
    virtual void FileBegins(const std::string& /*path*/, std::uint64_t /*size*/) {}
    // How far the current file is, in whole percent; sent when it changes.
    virtual void Progress(int /*percent*/) {}
    // Sent after every block: `done` of the `total` bytes of the file being coded. A window that
    // runs the engine on the thread of its own messages dispatches them from here; a stop
    // requested meanwhile is seen before the next block.
    virtual void BlockDone(std::uint64_t /*done*/, std::uint64_t /*total*/) {}
    // A file is coded to its end and its new content is in place.
    virtual void FileCoded(const std::string& /*path*/) {}
    virtual void Notify(const RunNotice& /*notice*/) {}
    virtual void Error(const RunError& /*error*/) {}
    // Without an answer the run is left as it is.
    virtual Resolution Ask(const RunQuestion& /*question*/) { return Resolution::Leave; }
};

}  // namespace velmora
