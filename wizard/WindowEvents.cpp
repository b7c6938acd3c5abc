#include "Unit1.h"

// The window's own events: its close (put off while a run unwinds; the typed passwords go with
// the window), the keys it handles itself (Enter and Esc), and a file or folder dropped onto it.

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QUrl>

#include "DirectoryEdit.h"
#include "FilenameEdit.h"
#include "PathBytes.h"
#include "platform/FileSystem.h"

using velmora::wizard::BrowseEdit;
using velmora::wizard::PathBytes;

namespace {

// The local file or folder a drag carries, when it carries exactly one.
QString DraggedPath(const QMimeData* mime) {
    if (mime == nullptr || !mime->hasUrls()) {
        return {};
    }
    const QList<QUrl> urls = mime->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile()) {
        return {};
    }
    return urls.front().toLocalFile();
}

}  // namespace

// The window closes (no run is in progress: a close during one waits for it to unwind): the
// passwords typed into it go with it, rather than stay in its boxes and their undo histories
// until the program ends.
void TVelmora::FormClose() {
    passEdit_->setText(QString());
    passEdit2_->setText(QString());
    memo1_->clear();
}

void TVelmora::closeEvent(QCloseEvent* event) {
    if (!steps_.CloseQuery()) {
        // The run stops; the window closes when it has unwound and the file it was coding is
        // left as it was.
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

void TVelmora::keyPressEvent(QKeyEvent* event) {
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (!plain) {
                break;
            }
            event->accept();
            // Held down, Enter would run through the steps into a run.
            if (event->isAutoRepeat()) {
                return;
            }
            // The buttons keep their look (no default button's frame): Enter is handled here.
            if (auto* button = qobject_cast<QAbstractButton*>(focusWidget());
                button != nullptr && qobject_cast<QRadioButton*>(button) == nullptr) {
                button->click();
            } else {
                steps_.EnterPressed();
            }
            return;
        case Qt::Key_Escape:
            if (!plain) {
                break;
            }
            event->accept();
            if (!event->isAutoRepeat()) {
                steps_.EscapePressed();
            }
            return;
        default:
            break;
    }
    QWidget::keyPressEvent(event);
}

// ---- Dropped files ---------------------------------------------------------------------------

BrowseEdit* TVelmora::DropBox(const QMimeData* mime) const {
    if (steps_.CurrentStep() != 1 || steps_.Running()) {
        return nullptr;
    }
    const QString path = DraggedPath(mime);
    if (path.isEmpty()) {
        return nullptr;
    }
    if (velmora::platform::FileExists(PathBytes(path))) {
        return fileName_->isEnabled() ? fileName_ : nullptr;
    }
    if (velmora::platform::DirectoryExists(PathBytes(path))) {
        return dirName_->isEnabled() ? dirName_ : nullptr;
    }
    return nullptr;
}

void TVelmora::dragEnterEvent(QDragEnterEvent* event) {
    if (DropBox(event->mimeData()) != nullptr) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void TVelmora::dropEvent(QDropEvent* event) {
    BrowseEdit* box = DropBox(event->mimeData());
    if (box == nullptr) {
        event->ignore();
        return;
    }
    const QString path = DraggedPath(event->mimeData());
    if (box == fileName_) {
        fileName_->SetChosenFile(path);
    } else {
        dirName_->SetChosenFolder(path);
    }
    box->setFocus(Qt::OtherFocusReason);
    event->acceptProposedAction();
}
