#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Messages.h"

namespace velmora {

// What to do about a run that was cut short (by a stop, an error, a crash or a power cut) and
// left a file or a folder partly coded.
enum class Resolution {
    Finish,  // code what is left, with the same key
    Undo,    // code back what was coded, with the same key
    Leave,   // touch nothing
};

// What the engine needs from the window (or the terminal) that drives it: the operations it
// reports through and the inputs it reads. The wizard, velmora-cli and the tests implement it.
class Frontend {
public:
    virtual ~Frontend() = default;

    // Operations.
    virtual void SetProgress(int percent) = 0;
    virtual void SetCurrentFile(const std::string& text) = 0;
    virtual void RepaintProgressPage() = 0;
    // Dispatches whatever the user did meanwhile; a stop request is made from here.
    virtual void PumpMessages() = 0;
    virtual void ShowMessage(const std::string& text) = 0;
    // Every message of the engine comes through here, with what it is about. The window shows
    // the text as it is; a terminal may word it its own way.
    virtual void Notify(Notice /*notice*/, const std::string& text) { ShowMessage(text); }
    virtual void ShowError(const std::string& text) = 0;
    virtual void StepBack() = 0;
    // A file is coded to its end and its new content is in place (`path` as the run names it).
    virtual void FileCoded(const std::string& /*path*/) {}
    // Asks what to do about an interrupted run that `text` describes. Without an answer the run
    // is left as it is.
    virtual Resolution AskInterruptedRun(const std::string& /*text*/) { return Resolution::Leave; }

    // Inputs. Texts are bytes; passwords are used exactly as given.
    virtual std::string Password() const = 0;
    virtual std::string PasswordRepeat() const = 0;
    // The password text as typed or read: every line of it is a password of its own. It is
    // shared rather than copied, since a text read from a file may be many megabytes.
    virtual std::shared_ptr<const std::string> PasswordText() const = 0;
    virtual std::string KeyFileName() const = 0;
    // The file the password text was read from, where it came from a file: it is not coded.
    virtual std::string PasswordTextFileName() const { return {}; }
    virtual std::string FileName() const = 0;
    virtual std::string FolderName() const = 0;
    virtual int MethodIndex() const = 0;
};

// The method index of the second wizard step.
enum Method : int {
    kMethodPassword = 0,
    kMethodPasswordText = 1,
    kMethodKeyFile = 2,
};

}  // namespace velmora
