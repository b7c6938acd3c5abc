// Where a run begins (Engine::Run) and what every run shares: the plan of a run, progress and
// errors told to the observer.

#include <algorithm>
#include <ctime>
#include <exception>
#include <utility>

#include "base/Messages.h"
#include "base/Refusal.h"
#include "base/StreamError.h"
#include "keys/KeyFile.h"
#include "keys/MethodKey.h"
#include "records/InterruptedRun.h"
#include "runs/Engine.h"
#include "runs/Progress.h"
#include "writing/GroupCommit.h"
#include "writing/ReplaceOrInPlace.h"

namespace velmora {

// Holds a reference to the observer, which must outlive the Engine.
Engine::Engine(RunRequest request, RunObserver& observer)
    : request_(std::move(request)), observer_(observer) {}
Engine::~Engine() = default;

// The observer is told only when the whole percent changes: many blocks of a large file map to the
// same percent, and each repeat is dropped here.
void Engine::ShowProgress(int percent) {
    if (percent != shownProgress_) {
        shownProgress_ = percent;
        observer_.Progress(percent);
    }
}

// Counts a file and its bytes into the run's report once its new content is in place, then passes
// the path on.
void Engine::FileCoded(const std::string& path, std::uint64_t bytes) {
    ++report_.files;
    report_.bytes += bytes;
    observer_.FileCoded(path);
}

// Builds the callback handed to block coding. It reports progress after each block and returns
// whether coding goes on: a stoppable one returns false once stopped_ is set, and an unstoppable
// one always returns true.
BlockObserver Engine::ProgressObserver(bool stoppable) {
    return [this, stoppable](std::uint64_t done, std::uint64_t total) {
        // done is unsigned, so done - 1 at zero would wrap to the largest value; zero bytes done
        // is shown as 0 percent instead.
        ShowProgress(done == 0 ? 0 : ProgressPercent(done - 1, total));
        observer_.BlockDone(done, total);
        return !stoppable || !stopped_;
    };
}

// Runs the request and turns what happened into one outcome, the report and at most one closing
// notice. A refusal is told as a notice and any other std::exception through ShowError, so neither
// leaves this method.
RunOutcome Engine::Run() {
    // Flags and report are reset first because one Engine may run again, and the previous run
    // ended with stopped_ set.
    stopped_ = false;
    failed_ = false;
    report_ = {};
    runStarted_ = static_cast<std::int64_t>(std::time(nullptr));
    const std::uint32_t start = platform::TickCount();
    RunOutcome outcome = RunOutcome::Done;
    try {
        outcome = CodeTarget();
    } catch (const Refusal& refusal) {
        observer_.Notify({refusal.notice(), 0, refusal.what()});
        outcome = RunOutcome::Refused;
    } catch (const std::exception& error) {
        ShowError(error);
        outcome = RunOutcome::Failed;
    }
    const std::uint32_t elapsed = platform::TickCount() - start;  // wraps harmlessly
    // failed_, set during the run, wins over any outcome, a refusal included. A stop only turns
    // Done into Stopped, so a run that failed while being stopped counts as failed.
    if (failed_) {
        outcome = RunOutcome::Failed;
    } else if (outcome == RunOutcome::Done && stopped_) {
        outcome = RunOutcome::Stopped;
    }
    report_.outcome = outcome;
    report_.elapsedMs = elapsed;
    // Refused and Failed get no closing notice here. Done carries whole seconds, so 2500 ms
    // elapsed gives 2.
    if (outcome == RunOutcome::Stopped) {
        observer_.Notify({Notice::UserAbort, 0, {}});
    } else if (outcome == RunOutcome::Done) {
        observer_.Notify({Notice::Done, elapsed / 1000, {}});
    }
    // Left set after the run, so a stoppable block callback still called afterwards asks to stop.
    stopped_ = true;
    return outcome;
}

// Works out what Run would do with the same request without coding anything: each refusal it can
// foresee becomes plan.refused with its notice. With listed, the folder's entries are planned one
// by one instead of only counted.
RunPlan Engine::Plan(bool listed) const {
    RunPlan plan;
    const std::string& fileName = request_.fileName;
    plan.target = request_.Target();
    const int method = request_.method;
    // Every early return goes through this lambda. It marks the plan refused and returns a copy
    // holding whatever was filled in so far, such as target and folder.
    const auto refuse = [&](Notice notice, const std::string& text) {
        plan.refused = true;
        plan.notice = notice;
        plan.refusal = text;
        return plan;
    };
    // This is the same test CodeTarget makes: a fileName that is no existing file means the
    // folder, and when neither exists the plan is refused with NoTarget.
    const bool isFile = platform::FileExists(fileName);
    if (!isFile && !platform::DirectoryExists(plan.target)) {
        return refuse(Notice::NoTarget, messages::kNoTarget);
    }
    platform::FileId keyId;
    const bool hasKey = method == kMethodKeyFile;
    platform::FileId textId;
    // The password text counts only when its file can be identified. The key file must exist, or
    // the plan takes the notice and text of the Refusal that CheckKeyFileExists throws.
    const bool hasText = method == kMethodPasswordText &&
                         platform::IdentifyFile(request_.passwordTextFileName, textId);
    if (hasKey) {
        const std::string& keyPath = request_.keyFileName;
        try {
            CheckKeyFileExists(keyPath);
        } catch (const Refusal& refusal) {
            return refuse(refusal.notice(), refusal.what());
        }
        platform::IdentifyFile(keyPath, keyId);
    }
    // Only a StreamError from here on becomes a refusal; any other exception leaves Plan to its
    // caller.
    try {
        if (!isFile) {
            plan.folder = true;
            const platform::Folder folder(plan.target);
            // What a run at work has on disk is not what a run cut short left: only said when
            // no run holds the folder (the lock is released as the plan is made).
            if (!folder.LockForRun(true)) {
                return refuse(Notice::Other, messages::kAnotherRun);
            }
            if (const std::string refusal = MarkRefusal(folder); !refusal.empty()) {
                return refuse(Notice::Other, refusal);
            }
            if (const std::string refusal = ForeignRunRefusal(folder, nullptr); !refusal.empty()) {
                return refuse(Notice::Other, refusal);
            }
            const KeyInputs inputs{hasKey ? &keyId : nullptr, hasText ? &textId : nullptr};
            if (!listed) {
                CountCoded(folder, inputs, plan.codedFiles, plan.codedBytes);
                plan.interrupted = DescribeInterrupted(folder, nullptr);
                return plan;
            }
            plan.files = PlanFolder(folder.List(), folder.Path(), inputs);
            plan.interrupted = DescribeInterrupted(folder, nullptr);
            const platform::FolderFacts facts = folder.Facts();
            // The rule the run itself follows: room is kept for the copies made before their
            // originals are freed, as much as the files take, up to two groups' worth.
            for (const PlannedFile& file : plan.files) {
                if (file.action == PlannedFile::Action::Code) {
                    ++plan.codedFiles;
                    plan.codedBytes += file.size;
                }
            }
            // Every coded file is totalled before the loop below, because each file's in-place
            // reason is judged against the same reserve taken from this sum.
            const std::uint64_t total = plan.codedBytes;
            const std::uint64_t reserved = std::min<std::uint64_t>(total, 2 * kGroupBytes);
            for (PlannedFile& file : plan.files) {
                if (file.action == PlannedFile::Action::Code) {
                    file.refusal = platform::CodingRefusal(file.facts);
                    file.inPlaceReason = InPlaceReason(file.facts, facts, reserved);
                    // A file whose facts give no in-place reason may still be coded in place by
                    // choice. The folder is asked whether it may be written only for such files,
                    // through the lambda.
                    if (file.inPlaceReason.empty()) {
                        file.inPlaceReason =
                            InPlaceByChoice(file.size, [&] { return folder.MayWrite(file.name); });
                    }
                }
            }
            return plan;
        }
        // For a single file, the lock, mark and foreign-run checks are made on the folder holding
        // it, under the file's own name there.
        const platform::FileLocation location = platform::LocateFile(plan.target);
        const platform::Folder folder(location.folder);
        if (!folder.LockForRun(false)) {
            return refuse(Notice::Other, messages::kAnotherRun);
        }
        if (const std::string refusal = MarkRefusal(folder); !refusal.empty()) {
            return refuse(Notice::Other, refusal);
        }
        // Opened as a run opens it, held for that instant: a run at work on it holds it too.
        const platform::SourceFile source(folder, location.name, plan.target,
                                          platform::SourceFile::Use::Data);
        // Identities are compared, not names, so the key file or password text is caught as the
        // target under any path to it.
        if (hasKey && source.Id() == keyId) {
            return refuse(Notice::KeyFileIsTarget, messages::kKeyFileIsTarget);
        }
        if (hasText && source.Id() == textId) {
            return refuse(Notice::PasswordTextIsTarget, messages::kPasswordTextIsTarget);
        }
        if (const std::string refusal = ForeignRunRefusal(folder, &source); !refusal.empty()) {
            return refuse(Notice::Other, refusal);
        }
        if (const std::string changed = DescribeChangedSince(folder, source); !changed.empty()) {
            return refuse(Notice::Other, changed);
        }
        plan.interrupted = DescribeInterrupted(folder, &source);
        PlannedFile file;
        file.name = file.path = plan.target;
        file.id = source.Id();
        file.size = source.Size();
        file.facts = source.Facts();
        file.refusal = platform::CodingRefusal(file.facts);
        // A single file is judged with no reserve, unlike the files of a folder.
        file.inPlaceReason = InPlaceReason(file.facts, folder.Facts(), 0);
        plan.codedFiles = 1;
        plan.codedBytes = file.size;
        plan.files.push_back(std::move(file));
    } catch (const StreamError& error) {
        return refuse(Notice::Other, error.what());
    }
    return plan;
}

// Gives the observer the exception's message. A StreamError also supplies the kind, path and
// system reason; any other exception uses its whole message as the reason, with the default kind
// and an empty path.
void Engine::ShowError(const std::exception& error) {
    RunError shown;
    shown.text = error.what();
    shown.reason = shown.text;
    if (const auto* stream = dynamic_cast<const StreamError*>(&error)) {
        shown.kind = stream->Kind();
        shown.path = stream->Path();
        shown.reason = stream->Reason();
    }
    observer_.Error(shown);
}

void Engine::NotifyCount(int count) {
    observer_.Notify({Notice::FolderCount, static_cast<std::uint64_t>(count), {}});
}

// Chooses between a folder and a single file and codes it. A missing target throws a Refusal,
// which Run reports as a notice.
RunOutcome Engine::CodeTarget() {
    const std::string& fileName = request_.fileName;
    const std::string& target = request_.Target();
    const bool isFile = platform::FileExists(fileName);
    if (!isFile && !platform::DirectoryExists(target)) {
        throw Refusal(messages::kNoTarget, Notice::NoTarget);
    }
    // The folder branch returns Done whatever it met; Run then turns that into Stopped or Failed
    // from the flags set during coding.
    if (!isFile) {
        CodeFolder(target);
        return RunOutcome::Done;
    }
    // The key is built here only for a single file, from the request's key choice.
    MethodKey key(request_);
    stopped_ = false;
    CodeFile(target, key);
    return RunOutcome::Done;
}

}  // namespace velmora
