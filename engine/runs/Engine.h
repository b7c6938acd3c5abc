#pragma once

// engine/runs/: the engine's face and its runs. A front end hands Engine one RunRequest (what to
// code, with which key, what to do about a run cut short) and hears back through a RunObserver,
// as data it words its own way; the run over one file (FileRun.cpp) or a folder (FolderRun.cpp,
// planned by RunPlan.h), the resolution of a run cut short (ResolveInterrupted.cpp) and the
// forgetting of one (ForgetRun.cpp) are here. What it promises: a run reports each file it
// touched and how it ended, truthfully, and a failure never as a success. It uses every part.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "keys/KeyCheck.h"
#include "keys/KeyStream.h"
#include "platform/FileSystem.h"
#include "runs/RunObserver.h"
#include "runs/RunPlan.h"
#include "runs/RunRequest.h"
#include "writing/SafeRewrite.h"

namespace velmora {

class FolderRecord;
class InPlaceCoding;
class MethodKey;
struct EntryStates;
struct JournalFinding;
struct RecordedListing;

// The name `typed` names in `folder` as the folder stores it: on file systems whose names ignore
// case, "case.txt" may be stored as "Case.TXT", and the file is then reached and kept under that.
std::string StoredName(const platform::Folder& folder, const std::string& typed);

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

// The coding engine. It takes one request, runs on the caller's thread, and reports what it does
// as events to its observer; it knows nothing of who called it. A stop requested (from any
// thread) is seen within one block.
//
// A file is replaced by a coded copy where a copy can stand in for it exactly, and coded in place
// through a journal where it cannot. Runs that are cut short are recorded, and the next run over
// the same files offers to finish or undo them rather than coding them blindly.
class Engine {
public:
    Engine(RunRequest request, RunObserver& observer);
    ~Engine();

    // True while no run is in progress, and once a stop has been requested during one.
    bool Stopped() const { return stopped_; }
    void RequestStop() { stopped_ = true; }

    // Codes the target the request names with the method it names, and tells the outcome.
    RunOutcome Run();
    // What the last run did.
    const RunReport& Report() const { return report_; }
    // What a run of the request would do now; touches nothing. Without `listed`, only how many
    // files and bytes it would code, in memory that does not grow with the folder.
    RunPlan Plan(bool listed = true) const;
    // What forgetting the runs over the request's target that were cut short would drop: for a
    // folder, the record of its run, the journals of its files coded in place and its mark; for
    // a file, its entry in its folder's record and its journal (or its part of its group's)
    // alone, so that the run's other files stay recoverable.
    struct LeftBehind {
        std::vector<std::string> items;  // one a line; none when nothing is left
        std::string afterwards;          // what the files are left as
    };
    // Touches nothing. Throws Refusal where a file of the target is another folder's run's.
    LeftBehind LeftByRunsCutShort() const;
    // Drops all of that, on purpose: every file stays exactly as it is now, and no run can
    // finish or undo what those runs did to it. Returns how many things went. Throws
    // StreamError.
    std::size_t ForgetRunsCutShort();
    // Tidies what runs over the target that got to their end, or never began, left: copies
    // left beside its files, journals and records with nothing left to finish or undo (and the
    // folder's mark with them). Needs no key: no file's content changes. Nothing happens while
    // another run holds the target. Throws StreamError.
    void TidyFinishedRuns();

    // Codes the request's file as a run does, without the run around it: nothing is said of the
    // outcome, and the file is opened without asking first whether it exists. Clears a stop
    // request made before it began; returns false when a stop request came first (the file keeps
    // its content), throws StreamError when the file cannot be coded, Refusal when the inputs do
    // not allow it.
    bool CodeRequestedFile();

private:
    RunOutcome CodeTarget();
    // Every file directly inside `folder`; returns how many were coded and tells that count.
    int CodeFolder(const std::string& folder);
    bool CodeFile(const std::string& path, MethodKey& key);
    // Writes the coded content of `source` into `copy`, a new file that stands in for it
    // exactly, and puts the copy in its place; a stop drops the copy.
    bool Replace(const platform::Folder& folder, platform::SourceFile& source,
                 platform::Replacement& copy, MethodKey& key);
    // Codes `source` in place, through a journal; a stop codes back what was done.
    bool CodeInPlace(const platform::Folder& folder, platform::SourceFile& source, MethodKey& key,
                     const std::string& reason);
    // Goes on with a coding in place that a run cut short, as `resolution` says. Returns false
    // when a stop request came first, or there was nothing left to code.
    bool ResumeInPlace(InPlaceCoding& coding, Resolution resolution);

    // Brings the files of `folder` that the record of its run holds, as the folder's listing and
    // `states` find them, to the state wanted: coded, or back to plain. `findings`: what the
    // journals of files coded on their own found, with the key; `listed`: the folder's listing,
    // where the run read it already. Returns the files coded.
    int RunFolder(const platform::Folder& folder, MethodKey& key, FolderRecord& record,
                  const EntryStates& states, bool towardsCoded,
                  const std::map<std::string, JournalFinding>* findings = nullptr,
                  const RecordedListing* listed = nullptr);
    // Finishes or undoes the recorded run over `folder`, once the user chose and the key was
    // checked: its groups of small files through their journal, each as a group, then its files
    // coded on their own, then what is left file by file. Returns the files coded.
    int ResolveFolderRun(const platform::Folder& stateFolder, const platform::Folder& folder,
                         MethodKey& key, FolderRecord& record, bool towardsCoded);

    // Looks for what a run cut short left of the single file `source` (its own journal, or the
    // record of the folder run it belongs to) and deals with it; false when there is nothing.
    bool HandleInterruptedFile(const platform::Folder& folder, platform::SourceFile& source,
                               MethodKey& key, bool& coded);
    // The same for a folder: its run's record, or the journal of one of its files. With
    // `onlyWith`, only a record of a run over that file of the folder counts.
    bool HandleInterruptedFolder(const platform::Folder& folder, MethodKey& key, int& count,
                                 const std::string* onlyWith = nullptr);
    // Resolves, as a group, the small files of `folder` whose group journal outlived the folder's
    // record (its removal reached the disk, the journal's did not); false when there is none.
    bool ResolveGroupWithoutRecord(const platform::Folder& stateFolder,
                                   const platform::Folder& folder, MethodKey& key, int& count);
    // Asks the user about an interrupted run `text` describes, and checks the key against every
    // check of the records and journals it left (`checks`). Throws Refusal when the run is to be
    // left, or the key differs; nothing was written then.
    Resolution AskAboutInterruptedRun(const std::string& text, const std::vector<KeyCheck>& checks,
                                      MethodKey& key);

    BlockObserver ProgressObserver(bool stoppable);
    void ShowProgress(int percent);
    void FileCoded(const std::string& path, std::uint64_t bytes);

    // The outcome of a stop, a refusal or an error, told to the observer.
    void ShowError(const std::exception& error);
    void NotifyCount(int count);

    const RunRequest request_;
    RunObserver& observer_;
    std::atomic<bool> stopped_{true};
    bool failed_ = false;  // an error was shown during the run
    int shownProgress_ = -1;
    std::size_t shownCurrent_ = 0;  // the folder run's job whose name is shown
    RunReport report_;
    std::int64_t runStarted_ = 0;  // wall-clock seconds, for the records
};

}  // namespace velmora
