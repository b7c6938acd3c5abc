#pragma once

#include <QWidget>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "Engine.h"
#include "Frontend.h"
#include "PageLayout.h"
#include "StepDisplay.h"
#include "StepModel.h"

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
// fixed-size window, and the front end through which the coding engine talks to the user.
class TVelmora : public QWidget,
                 public velmora::Frontend,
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

    // velmora::Frontend
    void SetProgress(int percent) override;
    void SetCurrentFile(const std::string& text) override;
    void RepaintProgressPage() override;
    void PumpMessages() override;
    void ShowMessage(const std::string& text) override;
    void ShowError(const std::string& text) override;
    void StepBack() override;
    velmora::Resolution AskInterruptedRun(const std::string& text) override;
    std::string Password() const override;
    std::string PasswordRepeat() const override;
    std::shared_ptr<const std::string> PasswordText() const override;
    std::string KeyFileName() const override;
    std::string FileName() const override;
    std::string FolderName() const override;
    int MethodIndex() const override;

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
    void StepChanged() override;
    void ClearProgressPage() override;
    void RunCoding() override;
    bool RunStopped() const override;
    void RequestStop() override;
    void CloseWindow() override;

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

    velmora::Engine engine_{*this};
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
};
