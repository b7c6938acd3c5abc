#pragma once

// The wizard's four steps without any window toolkit: which step and page show, when a step may
// be entered, what Back, Next and Cancel do and show, the lock while a run is in progress, and
// the file and folder boxes that switch each other off. The Qt window and the Windows window
// both drive one of these and show what it says.

#include <array>
#include <cstddef>
#include <functional>
#include <string>

namespace velmora::steps {

// The six pages on the window's right side, one of which shows at a time.
enum class Page {
    Files,         // step 1: the file and folder boxes (Group1)
    Method,        // step 2: the three methods (Group2)
    Password,      // step 3, method 0: the two password boxes (Pass1)
    PasswordText,  // step 3, method 1: the password text (Pass2)
    KeyFile,       // step 3, method 2: the key-file box (Pass3)
    Progress,      // step 4: the run's progress (Group4)
};
inline constexpr std::size_t kPageCount = 6;

inline constexpr char kCancelCaption[] = "Cancel";
inline constexpr char kCloseCaption[] = "Close";

// What the model needs from its window: the inputs it decides on, and the few things only the
// window can do. Texts are UTF-8.
class StepWindow {
public:
    virtual ~StepWindow() = default;

    virtual std::string FileBoxText() const = 0;
    virtual std::string FolderBoxText() const = 0;
    virtual std::string KeyFileBoxText() const = 0;
    virtual int MethodIndex() const = 0;
    virtual bool PasswordBoxEmpty() const = 0;
    virtual bool PasswordTextEmpty() const = 0;
    // The two password boxes of step 3 hold the same text.
    virtual bool PasswordsAgree() const = 0;
    // Shows `text` (a message of the run's, in the system's code page) in a message box.
    virtual void ShowMessage(const std::string& text) = 0;

    // The model's state changed: show its pages, buttons and boxes.
    virtual void StepChanged() = 0;
    // The progress page shows "Current File:" and an empty gauge.
    virtual void ClearProgressPage() = 0;
    // Runs the coding engine; returns when the run is over. The window's messages are pumped
    // meanwhile (from the engine's events), so the model's handlers may be called from inside.
    virtual void RunCoding() = 0;
    // The engine's flag: no run in progress, or a stop was requested.
    virtual bool RunStopped() const = 0;
    virtual void RequestStop() = 0;
    // Closes the window; the program ends.
    virtual void CloseWindow() = 0;
};

// Tells whether a file, or a folder, exists at a name (UTF-8).
using ExistsFn = std::function<bool(const std::string& path)>;

struct FileProbe {
    ExistsFn fileExists;       // a regular file, not a folder
    ExistsFn directoryExists;  // a folder
};

class StepModel {
public:
    StepModel(StepWindow& window, FileProbe probe);

    // Step 1, Back off, Next on, Cancel captioned "Cancel", both boxes on.
    void FormCreate();

    int CurrentStep() const { return currentStep_; }
    bool PageVisible(Page page) const { return visible_[static_cast<std::size_t>(page)]; }
    // The page shown (the first visible one).
    Page VisiblePage() const;
    bool BackEnabled() const { return backAllowed_ && !running_; }
    bool NextEnabled() const { return nextAllowed_ && !running_; }
    const char* CancelCaption() const { return cancelCaption_; }
    bool FileBoxEnabled() const { return fileBoxEnabled_; }
    bool FolderBoxEnabled() const { return folderBoxEnabled_; }
    // A run is in progress.
    bool Running() const { return running_; }
    // The window was asked to close during a run: it closes once the run has unwound, and
    // nothing more is shown meanwhile.
    bool CloseRequested() const { return closeRequested_; }

    // The names the file boxes give (UTF-8).
    std::string FileName() const;
    std::string KeyFileName() const;

    // Shows step `step` when its entry condition holds; entering step 4 runs the coding and
    // returns when the run is over. Any other step, or one whose condition fails, changes nothing.
    void GoToStep(int step);
    void NextClick();
    void BackClick();
    void CancelClick();
    void FileNameChange();
    void DirNameChange();
    // The keys that act on the whole window (where the focus is not on a button, which Enter
    // presses): Enter goes on to the next step from steps 1 to 3, as Next does, with the same
    // entry conditions; Esc acts as Cancel.
    void EnterPressed();
    void EscapePressed();
    // The window's close box (or the system's close command): true when the window may close
    // now; during a run it stops the run instead and closes once the run has unwound.
    bool CloseQuery();

    void HidePasswordPages();
    void ShowPasswordPage();

private:
    bool StepTwoAllowed() const;
    bool StepFourAllowed() const;
    // A run with a password is about to begin on a target that exists, and its two password
    // boxes differ.
    bool PasswordsDiffer() const;
    void Show(Page page, bool shown) { visible_[static_cast<std::size_t>(page)] = shown; }
    void RunCoding();

    StepWindow& window_;
    FileProbe probe_;
    int currentStep_ = 1;
    std::array<bool, kPageCount> visible_{};
    bool backAllowed_ = false;
    bool nextAllowed_ = true;
    const char* cancelCaption_ = kCancelCaption;
    bool fileBoxEnabled_ = true;
    bool folderBoxEnabled_ = true;
    bool running_ = false;
    bool closeRequested_ = false;
};

}  // namespace velmora::steps
