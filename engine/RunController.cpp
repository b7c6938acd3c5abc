/*
 * Runs one coding pass for the front end. RunCoding clears the stop and failure flags, times the
 * pass and calls CodeTarget, which checks the inputs and then codes a folder, or a single file by
 * the chosen method. RunCoding turns refusals and other exceptions into messages and returns one
 * RunOutcome.
 */
#include <exception>

#include "Engine.h"
#include "Messages.h"
#include "Refusal.h"
#include "StreamError.h"

namespace velmora {

RunOutcome Engine::RunCoding() {
    stopped_ = false;
    failed_ = false;
    const std::uint32_t start = platform::TickCount();
    RunOutcome outcome = RunOutcome::Done;
    try {
        outcome = CodeTarget();
    } catch (const Refusal& refusal) {
        // Refusal is caught first because it derives from std::runtime_error; otherwise it would
        // be shown as an error and counted as a failure.
        front_.ShowMessage(refusal.what());
        outcome = RunOutcome::Refused;
    } catch (const std::exception& error) {
        front_.ShowError(error.what());
        outcome = RunOutcome::Failed;
    }
    const std::uint32_t elapsed = platform::TickCount() - start;  // wraps harmlessly
    // A failure recorded in failed_ outranks whatever CodeTarget returned or threw. A stop request
    // turns only Done into Stopped, so a refused run stays Refused.
    if (failed_) {
        outcome = RunOutcome::Failed;
    } else if (outcome == RunOutcome::Done && stopped_) {
        outcome = RunOutcome::Stopped;
    }
    if (outcome == RunOutcome::Stopped) {
        front_.ShowMessage(messages::kUserAbort);
    } else if (outcome == RunOutcome::Done) {
        // Whole seconds, truncated: 2999 ms shows as 2.
        front_.ShowMessage(messages::kDone + std::to_string(elapsed / 1000));
    }
    stopped_ = true;
    return outcome;
}

RunOutcome Engine::CodeTarget() {
    const std::string fileName = front_.FileName();
    // A non-empty file name is the target even when it names a folder: isFile is then false, and
    // DirectoryExists decides.
    const std::string target = !fileName.empty() ? fileName : front_.FolderName();
    const int method = front_.MethodIndex();
    const bool isFile = platform::FileExists(fileName);
    if (!isFile && !platform::DirectoryExists(target)) {
        throw Refusal(messages::kNoTarget);
    }
    // The two password boxes are compared once, before any file is touched.
    if (method == kMethodPassword && front_.Password() != front_.PasswordRepeat()) {
        front_.ShowMessage(messages::kPasswordsDiffer);
        front_.StepBack();
        // The mismatch is returned rather than thrown, so RunCoding shows no second message. The
        // check comes before the folder branch, so it guards folder runs as well.
        return RunOutcome::Refused;
    }
    if (!isFile) {
        CodeFolder(target, method);
        return RunOutcome::Done;
    }
    switch (method) {
        case kMethodPassword:
            CodeWithPassword(target, front_.Password());
            break;
        case kMethodPasswordText:
            CodeWithPasswordText(target, front_.PasswordLines());
            break;
        case kMethodKeyFile: {
            const std::string keyPath = front_.KeyFileName();
            // The key file's existence is checked only for a file target; CodeFolder receives just
            // the method.
            if (!platform::FileExists(keyPath)) {
                throw Refusal(messages::kKeyFileMissing);
            }
            CodeWithKeyFile(target, keyPath);
            break;
        }
        default:
            throw Refusal("Unknown method of encryption");
    }
    return RunOutcome::Done;
}

}  // namespace velmora
