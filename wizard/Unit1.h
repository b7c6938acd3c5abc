#pragma once

#include <QElapsedTimer>
#include <QWidget>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "PageLayout.h"
#include "StepDisplay.h"
#include "StepModel.h"
#include "runs/Engine.h"
#include "runs/RunObserver.h"
#include "runs/RunRequest.h"

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMimeData;
class QPlainTextEdit;
class QPushButton;

namespace velmora::wizard {
class BrowseEdit;
class DirectoryEdit;
class FilenameEdit;
class Gauge;
class LinkLabel;
class Panel;
}  // namespace velmora::wizard

// The wizard window: four steps (the file or folder, the method, the password, the run) on one
// fixed-size window. It hands the coding engine its request and shows the run's events; the
// engine runs on the window's thread, which answers the user between blocks.
class TVelmora : public QWidget,
                 public velmora::RunObserver,
                 private velmora::steps::StepWindow,
                 private velmora::steps::StepDisplay {
    Q_OBJECT
public:
    explicit TVelmora(QWidget* parent = nullptr);
    ~TVelmora() override;

    // The step shown, 1 to 4.
    int CurrentStep() const { return steps_.CurrentStep(); }
    // A run is in progress.
    bool Running() const { return steps_.Running(); }
    // Takes the paths the program was started with (UTF-8): the first one goes into its box on
    // step 1 as if typed, and the box that holds it takes the focus, so that Enter goes on; with
    // more than one, a message names the one taken. Call once the window is shown.
    void OpenWith(const std::vector<std::string>& arguments);

    // velmora::RunObserver
    void FileBegins(const std::string& path, std::uint64_t size) override;
    void Progress(int percent) override;
    void BlockDone(std::uint64_t done, std::uint64_t total) override;
    void Notify(const velmora::RunNotice& notice) override;
    void Error(const velmora::RunError& error) override;
    velmora::Resolution Ask(const velmora::RunQuestion& question) override;

    // The inputs of a run, in the engine's bytes.
    std::string Password() const;
    std::shared_ptr<const std::string> PasswordText() const;
    std::string KeyFileName() const;
    std::string FileName() const;
    std::string FolderName() const;
    int MethodIndex() const override;
    // The request of the boxes as they are now. Throws Refusal when the password cannot be
    // turned into bytes.
    velmora::RunRequest Request() const;

public slots:
    void NextClick();
    void BackClick();
    void CancelClick();
    void FileNameChange();
    void DirNameChange();
    void Label15Click();
    void Label16Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Enter presses the focused button, or else goes to the next step; Esc acts as Cancel.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormCreate();
    void FormClose();
    void FocusPage();

    // velmora::steps::StepWindow
    std::string FileBoxText() const override;
    std::string FolderBoxText() const override;
    std::string KeyFileBoxText() const override;
    bool PasswordBoxEmpty() const override;
    bool PasswordTextEmpty() const override;
    bool PasswordsAgree() const override;
    void ShowMessage(const std::string& text) override;
    void StepChanged() override;
    void ClearProgressPage() override;
    void RunCoding() override;
    bool RunStopped() const override;
    void RequestStop() override;
    void CloseWindow() override;

    // A run's progress is drawn at most once a frame of the screen: a folder of small files begins
    // thousands of files a second, and drawing each would cost more than coding it. The gauge and
    // the current file are told at once and drawn when the frame is due, and before the run shows
    // anything else.
    bool FrameDue() const;
    void ShowFrame();

    // The box a drag may be dropped into, or none.
    velmora::wizard::BrowseEdit* DropBox(const QMimeData* mime) const;

    // velmora::steps::StepDisplay
    void ShowControl(int control, bool shown) override;
    void EnableControl(int control, bool enabled) override;
    void SetCaption(int control, const char* caption) override;
    void FocusControl(int control) override;

    // Makes the control laid out at `index` of the shared layout, inside its parent, which is
    // made already; nullptr for a page's frame, which a group box draws itself.
    QWidget* MakeControl(int index);
    void BuildControls();
    void ConnectControls();
    void SetTabOrder();

    // The run in progress, or the last one.
    std::unique_ptr<velmora::Engine> engine_;
    velmora::steps::StepModel steps_;
    velmora::steps::StepPresenter presenter_;

    // Every control, at its place in the shared layout.
    std::array<QWidget*, velmora::steps::kControlCount> controls_{};
    velmora::wizard::LinkLabel* label15_ = nullptr;
    velmora::wizard::LinkLabel* label16_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* cancel_ = nullptr;
    velmora::wizard::FilenameEdit* fileName_ = nullptr;
    velmora::wizard::DirectoryEdit* dirName_ = nullptr;
    QButtonGroup* methods_ = nullptr;
    QLineEdit* passEdit_ = nullptr;
    QLineEdit* passEdit2_ = nullptr;
    QPlainTextEdit* memo1_ = nullptr;
    velmora::wizard::FilenameEdit* filenameEdit1_ = nullptr;
    QGroupBox* group4_ = nullptr;
    QLabel* fileLabel_ = nullptr;
    velmora::wizard::Gauge* gauge1_ = nullptr;

    QElapsedTimer lastFrame_;  // when the run's progress was last drawn
    QString currentFile_;      // the file being coded, once shown on FileLabel ("" when it is)
};
