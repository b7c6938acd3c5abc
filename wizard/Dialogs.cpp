/*
 * Builds the program's message box, error box, interrupted-run question and file and folder
 * dialogs. Each Show, Ask and Browse function first hands the call to the responder, if one is
 * set, and then opens no window. Otherwise it builds the dialog with the matching Make function
 * and runs it modally. The Make functions return the dialog owned by the caller, so it can be run
 * or inspected separately. InterruptedRunAnswer reads the answer back from the button that was
 * clicked.
 */
#include "Dialogs.h"

#include <QComboBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "AppInfo.h"

namespace velmora::wizard {
namespace {

// Set only by SetDialogResponder and never deleted here; while it is null, real dialogs open.
DialogResponder* g_responder = nullptr;

// A modal box with the program's title, the icon and the text, without buttons yet.
std::unique_ptr<QMessageBox> MakeBareBox(QWidget* parent, QMessageBox::Icon icon,
                                         const QString& text) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setWindowTitle(QString::fromUtf8(kAppTitle));
    box->setIcon(icon);
    // Plain text, so a message that contains "<" or "&" is shown literally and not read as rich
    // text.
    box->setTextFormat(Qt::PlainText);
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    box->setText(shown);
    // Blocks input to every window of the program while the box is open.
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

std::unique_ptr<QMessageBox> MakeBox(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
    auto box = MakeBareBox(parent, icon, text);
    QPushButton* ok = box->addButton(QMessageBox::Ok);
    // Ok is both the default button and the escape button, so Enter and Esc both close the box
    // with it.
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    return box;
}

// The question box's buttons in their order, with the answer each gives.
struct Answer {
    const char* caption;
    Resolution resolution;
};
// The buttons are added in this order, which is the order they appear in.
constexpr Answer kAnswers[] = {
    {"Finish it", Resolution::Finish},
    {"Undo it", Resolution::Undo},
    {"Leave it", Resolution::Leave},
};
// Each button of the question box carries its answer.
constexpr char kAnswerProperty[] = "velmoraAnswer";

}  // namespace

void SetDialogResponder(DialogResponder* responder) {
    g_responder = responder;
}

QString ErrorBoxText(const QString& text) {
    // Adds a full stop only where one is missing: "Disk full" becomes "Disk full.", and "Done."
    // stays as it is.
    return text.endsWith(QLatin1Char('.')) ? text : text + QLatin1Char('.');
}

std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, const QString& text) {
    return MakeBox(parent, QMessageBox::NoIcon, text);
}

std::unique_ptr<QMessageBox> MakeErrorBox(QWidget* parent, const QString& text) {
    return MakeBox(parent, QMessageBox::Critical, ErrorBoxText(text));
}

std::unique_ptr<QMessageBox> MakeInterruptedRunBox(QWidget* parent, const QString& text) {
    auto box = MakeBareBox(parent, QMessageBox::Warning, text);
    QPushButton* leave = nullptr;
    for (const Answer& answer : kAnswers) {
        // One role for all three keeps them in this order whatever the desktop's button order.
        QPushButton* button =
            box->addButton(QString::fromLatin1(answer.caption), QMessageBox::ActionRole);
        // Stored as an int and read back by InterruptedRunAnswer.
        button->setProperty(kAnswerProperty, static_cast<int>(answer.resolution));
        if (answer.resolution == Resolution::Leave) {
            leave = button;
        }
    }
    // The answer that touches nothing is the one a stray Enter or Esc gives.
    box->setDefaultButton(leave);
    box->setEscapeButton(leave);
    return box;
}

// If no button was clicked, or the clicked one carries no answer, the result is Leave, the same as
// Esc.
Resolution InterruptedRunAnswer(const QMessageBox& box) {
    const QAbstractButton* clicked = box.clickedButton();
    const QVariant answer = clicked != nullptr ? clicked->property(kAnswerProperty) : QVariant();
    return answer.isValid() ? static_cast<Resolution>(answer.toInt()) : Resolution::Leave;
}

std::unique_ptr<QFileDialog> MakeFileDialog(QWidget* parent, const QString& startFolder) {
    auto dialog = std::make_unique<QFileDialog>(parent, QStringLiteral("Browse"), startFolder);
    // Qt's own dialog on every system, so that the filter below behaves the same everywhere.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Any file mode accepts a typed name as well as one picked from the list.
    dialog->setFileMode(QFileDialog::AnyFile);
    // "*.*" would hide every name without a dot; the one filter matches all names and keeps the
    // familiar label.
    dialog->setNameFilter(QStringLiteral("All files (*)"));
    // The combo box is looked up by Qt's own object name. If it is not found, or holds a different
    // number of items, the label keeps the filter's text, and the filter itself stays "*" either
    // way.
    if (auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        types != nullptr && types->count() == 1) {
        types->setItemText(0, QStringLiteral("All files (*.*)"));
    }
    return dialog;
}

std::unique_ptr<QFileDialog> MakeFolderDialog(QWidget* parent, const QString& startFolder) {
    auto dialog =
        std::make_unique<QFileDialog>(parent, QStringLiteral("Folder with files"), startFolder);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::Directory);
    // Only folders are listed, so the dialog offers nothing else to pick.
    dialog->setOption(QFileDialog::ShowDirsOnly);
    return dialog;
}

void ShowMessageBox(QWidget* parent, const QString& text) {
    if (g_responder != nullptr) {
        g_responder->Message(text);
        return;
    }
    // The box is deleted when exec returns, because the temporary pointer that owns it goes out of
    // scope.
    MakeMessageBox(parent, text)->exec();
}

void ShowErrorBox(QWidget* parent, const QString& text) {
    if (g_responder != nullptr) {
        g_responder->Error(ErrorBoxText(text));
        return;
    }
    MakeErrorBox(parent, text)->exec();
}

Resolution AskInterruptedRun(QWidget* parent, const QString& text) {
    if (g_responder != nullptr) {
        // The responder's answer is returned as it is, and no box opens.
        return g_responder->InterruptedRun(text);
    }
    auto box = MakeInterruptedRunBox(parent, text);
    box->exec();
    return InterruptedRunAnswer(*box);
}

std::optional<QString> BrowseForFile(QWidget* parent, const QString& startFolder) {
    if (g_responder != nullptr) {
        return g_responder->OpenFile(startFolder);
    }
    auto dialog = MakeFileDialog(parent, startFolder);
    // A cancelled dialog, or one with nothing selected, gives no path; otherwise the first
    // selected path is returned.
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog->selectedFiles().constFirst();
}

std::optional<QString> BrowseForFolder(QWidget* parent, const QString& startFolder) {
    if (g_responder != nullptr) {
        return g_responder->ChooseFolder(startFolder);
    }
    auto dialog = MakeFolderDialog(parent, startFolder);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog->selectedFiles().constFirst();
}

}  // namespace velmora::wizard
