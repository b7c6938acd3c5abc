// A run over one file: it is opened through its folder, what a run cut short left of it is dealt
// with first, and it is then replaced by an exact copy or coded in place (ReplaceOrInPlace.h
// decides which).

#include <ctime>
#include <memory>

#include "base/Messages.h"
#include "base/Paths.h"
#include "base/Refusal.h"
#include "base/StreamError.h"
#include "keys/KeyFile.h"
#include "keys/MethodKey.h"
#include "records/InterruptedRun.h"
#include "records/StateFolder.h"
#include "runs/Engine.h"
#include "writing/InPlaceCoding.h"
#include "writing/ReplaceOrInPlace.h"

namespace velmora {

std::string StoredName(const platform::Folder& folder, const std::string& typed) {
    // Only where names ignore case can the name typed differ from the one stored.
    if (folder.Facts().fileSystem == platform::FileSystemKind::KeepsAttributes) {
        return typed;
    }
    std::string found;
    for (const platform::FolderEntry& entry : folder.List()) {
        if (entry.name == typed) {
            return typed;
        }
        if (SameNameIgnoringCase(entry.name, typed)) {
            if (!found.empty()) {
                return typed;  // more than one: the system decides
            }
            found = entry.name;
        }
    }
    return found.empty() ? typed : found;
}

bool Engine::CodeRequestedFile() {
    MethodKey key(request_);
    stopped_ = false;
    return CodeFile(request_.fileName, key);
}

bool Engine::CodeFile(const std::string& path, MethodKey& key) {
    if (runStarted_ == 0) {
        runStarted_ = static_cast<std::int64_t>(std::time(nullptr));
    }
    key.CheckChangesSomething();
    observer_.FileBegins(path, 0);
    // The file is reached through its folder, opened once: every later step acts on these two.
    platform::FileLocation location = platform::LocateFile(path);
    const platform::Folder folder(location.folder);
    location.name = StoredName(folder, location.name);
    // No run over the folder at the same time; a run over another of its files may go on.
    if (!folder.LockForRun(false)) {
        throw Refusal(messages::kAnotherRun, Notice::Other);
    }
    if (const std::string refusal = MarkRefusal(folder); !refusal.empty()) {
        throw Refusal(refusal, Notice::Other);
    }
    // A folder run over this file that was cut short is finished or undone as a whole first.
    int count = 0;
    if (HandleInterruptedFolder(folder, key, count, &location.name)) {
        NotifyCount(count);
        return count > 0;
    }
    // Held from here on: a run over the same file is refused when it opens it.
    platform::SourceFile source(folder, location.name, path, platform::SourceFile::Use::Data);
    RemoveLeftCopies(folder, {location.name});
    if (key.KeyFileId() != nullptr && source.Id() == *key.KeyFileId()) {
        throw Refusal(messages::kKeyFileIsTarget, Notice::KeyFileIsTarget);
    }
    if (key.PasswordTextId() != nullptr && source.Id() == *key.PasswordTextId()) {
        throw Refusal(messages::kPasswordTextIsTarget, Notice::PasswordTextIsTarget);
    }
    bool coded = false;
    if (HandleInterruptedFile(folder, source, key, coded)) {
        return coded;
    }
    if (const std::string refusal = platform::CodingRefusal(source.Facts()); !refusal.empty()) {
        throw CreateError(path, refusal);
    }
    shownProgress_ = -1;
    ShowProgress(0);
    if (source.Size() == 0) {
        coded = true;  // nothing to code: the file is left as it is
    } else {
        std::string inPlaceReason = InPlaceReason(source.Facts(), folder.Facts(), 0);
        std::unique_ptr<platform::Replacement> copy;
        if (inPlaceReason.empty()) {
            copy = MakeExactCopy(folder, source, inPlaceReason);
        }
        coded = copy != nullptr ? Replace(folder, source, *copy, key)
                                : CodeInPlace(folder, source, key, inPlaceReason);
    }
    // After a stop the gauge stays where the run stopped.
    if (coded) {
        ShowProgress(100);
        FileCoded(path, source.Size());
    }
    return coded;
}

bool Engine::Replace(const platform::Folder& folder, platform::SourceFile& source,
                     platform::Replacement& copy, MethodKey& key) {
    if (!RewriteFile(source, key.Stream(), copy, ProgressObserver(true))) {
        return false;
    }
    copy.Finish();
    // The swap is on disk before the original is freed (when `source` is closed).
    const SwapOutcome outcome =
        PutCopiesInPlace(folder, {{source, copy}}, Durability::EachFile, nullptr);
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    return true;
}

bool Engine::CodeInPlace(const platform::Folder& folder, platform::SourceFile& source,
                         MethodKey& key, const std::string& reason) {
    const auto state = OpenStateFolder();
    std::unique_ptr<InPlaceCoding> coding;
    try {
        coding = InPlaceCoding::Start(*state, folder, source, key.Stream(), key.Check(),
                                      key.Secret(), runStarted_);
    } catch (const StreamError& error) {
        throw StreamError(std::string(error.what()) + " (The file cannot be replaced, since " +
                          reason + ", so it would be coded in place.)");
    }
    try {
        if (!coding->Forward(ProgressObserver(true))) {
            // A stop leaves the file as it was: what was coded is coded back, and the gauge
            // goes back with it.
            coding->Back(ProgressObserver(false));
            coding->Finish();
            return false;
        }
        coding->Finish();
        return true;
    } catch (const StreamError& error) {
        if (coding->Abandon()) {
            throw StreamError(std::string(error.what()) + ". The file is as it was");
        }
        throw StreamError(std::string(error.what()) + ". The file is coded up to byte " +
                          std::to_string(coding->State().codedUpTo) + " of " +
                          std::to_string(coding->State().size) +
                          "; the next run over it offers to finish or undo that");
    }
}

bool Engine::ResumeInPlace(InPlaceCoding& coding, Resolution resolution) {
    shownProgress_ = -1;
    ShowProgress(0);
    const std::uint64_t from = coding.State().codedUpTo;
    if (resolution == Resolution::Undo) {
        coding.Back(ProgressObserver(false));
    } else if (!coding.Forward(ProgressObserver(true))) {
        // A stop leaves the file as this run found it: what it coded is coded back. The
        // journal stays, and the next run asks again.
        coding.Back(ProgressObserver(false), from);
        return false;
    }
    coding.Finish();
    ShowProgress(100);
    // A run that had coded the file to its end and was cut short only as it tidied up leaves
    // nothing to code: it is finished, and this run coded nothing.
    return coding.State().codedUpTo != from;
}

}  // namespace velmora
