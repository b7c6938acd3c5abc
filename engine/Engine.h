#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Frontend.h"
#include "KeyStream.h"
#include "RunPlan.h"
#include "platform/FileSystem.h"

namespace velmora {

enum class RunOutcome {
    Done,     // every file named was coded
    Stopped,  // a stop request ended the run; the file being coded kept its content
    Refused,  // the inputs did not allow a run; nothing was touched
    Failed,   // a file could not be read or written; the error was shown
};

// What the last run did.
struct RunReport {
    RunOutcome outcome = RunOutcome::Done;
    int files = 0;            // files coded to their end
    std::uint64_t bytes = 0;  // the bytes of those files
    std::uint32_t elapsedMs = 0;
};

// The coding engine. It runs on the caller's thread and talks to the user only through its
// front end, whose PumpMessages() is called between blocks; a stop requested from there is
// seen within one block.
class Engine {
public:
    explicit Engine(Frontend& frontend) : front_(frontend) {}

    // True while no run is in progress, and once a stop has been requested during one.
    bool Stopped() const { return stopped_; }
    void RequestStop() { stopped_ = true; }

    // Codes the target the front end names with the method it names, and tells the outcome.
    RunOutcome RunCoding();
    // What the last run did.
    const RunReport& Report() const { return report_; }
    // What a run would do with the front end's inputs now; touches nothing.
    RunPlan Plan() const;

    // One file with one password, with the lines of a password text, or with a key file.
    // Each clears a stop request made before it began, and returns false when a stop request came
    // first (the file keeps its content), throws StreamError when the file cannot be coded, Refusal
    // when the inputs do not allow it.
    bool CodeWithPassword(const std::string& path, const std::string& password);
    bool CodeWithPasswordText(const std::string& path, const std::vector<std::string>& lines);
    bool CodeWithKeyFile(const std::string& path, const std::string& keyPath);

    // Every file directly inside `folder` with the method index given; returns how many were
    // coded and shows that count.
    int CodeFolder(const std::string& folder, int method);

private:
    RunOutcome CodeTarget();
    // `mustNotBe` is the key file's identity; `listedAs` the identity a folder listing saw at
    // `path`, which must still be there when the file's turn comes.
    bool CodeFile(const std::string& path, KeyStream& key,
                  const platform::FileId* mustNotBe = nullptr,
                  const platform::FileId* listedAs = nullptr,
                  platform::FolderFlush flush = platform::FolderFlush::Now);
    void ShowProgress(int percent);

    Frontend& front_;
    bool stopped_ = true;
    bool failed_ = false;  // an error was shown during the run
    int shownProgress_ = -1;
    RunReport report_;
};

}  // namespace velmora
