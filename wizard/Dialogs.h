#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "runs/RunRequest.h"

class QFileDialog;
class QMessageBox;
class QWidget;

namespace velmora::wizard {

// Answers the window's modal boxes and file dialogs in their place. Tests install one so that
// nothing waits on a modal loop, and see every text the user would have been shown.
class DialogResponder {
public:
    virtual ~DialogResponder() = default;
    virtual void Message(const QString& text) = 0;
    virtual void Error(const QString& text) = 0;
    // The answer to the question about a run that was cut short.
    virtual Resolution InterruptedRun(const QString& text) = 0;
    // The chosen path, or nothing for Cancel.
    virtual std::optional<QString> OpenFile(const QString& startFolder) = 0;
    virtual std::optional<QString> ChooseFolder(const QString& startFolder) = 0;
};

// Routes every box and dialog to `responder` from now on; nullptr restores the real ones.
void SetDialogResponder(DialogResponder* responder);

// The message box: the program's title, no icon, the text ("\r\n" breaks a line), one OK button
// that also answers Enter and Esc; modal.
void ShowMessageBox(QWidget* parent, const QString& text);

// The error box: the program's title, the stop icon and the text with a full stop added when it
// has none.
void ShowErrorBox(QWidget* parent, const QString& text);

// The question about a run that was cut short: the program's title, the warning icon, the text
// ("\r\n" breaks a line) and the buttons "Finish it", "Undo it" and "Leave it"; Enter, Esc and
// the close box answer "Leave it", which touches nothing. Modal.
Resolution AskInterruptedRun(QWidget* parent, const QString& text);

// The file-open dialog of the file boxes; a name that does not exist may be given.
std::optional<QString> BrowseForFile(QWidget* parent, const QString& startFolder);

// The folder chooser of the folder box.
std::optional<QString> BrowseForFolder(QWidget* parent, const QString& startFolder);

// The text of the error box for an error's text.
QString ErrorBoxText(const QString& text);

// The real boxes and dialogs, made ready but not run.
std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, const QString& text);
std::unique_ptr<QMessageBox> MakeErrorBox(QWidget* parent, const QString& text);
std::unique_ptr<QMessageBox> MakeInterruptedRunBox(QWidget* parent, const QString& text);
// The answer a closed question box gave.
Resolution InterruptedRunAnswer(const QMessageBox& box);
std::unique_ptr<QFileDialog> MakeFileDialog(QWidget* parent, const QString& startFolder);
std::unique_ptr<QFileDialog> MakeFolderDialog(QWidget* parent, const QString& startFolder);

}  // namespace velmora::wizard
