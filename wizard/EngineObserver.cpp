#include "Unit1.h"

// The window as the coding engine's observer: what a run shows. The file being coded on the file
// label (and to screen readers, in the gauge's description) and its progress on the gauge, both
// cleared before a run and drawn once a frame; the user's clicks and keys taken between blocks;
// the run's notices, errors and questions in message boxes, where the steps' own messages are
// shown too.

#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>

#include "Dialogs.h"
#include "Gauge.h"
#include "PageTexts.h"
#include "RunTexts.h"

namespace texts = velmora::steps::texts;

namespace {

// About one frame of a screen that refreshes 60 times a second.
constexpr qint64 kFrameMilliseconds = 16;

}  // namespace

void TVelmora::ClearProgressPage() {
    currentFile_.clear();
    lastFrame_.invalidate();
    fileLabel_->setText(QString::fromLatin1(texts::kCurrentFileLabel));
    fileLabel_->setToolTip(QString());
    fileLabel_->adjustSize();
    gauge1_->setAccessibleDescription(fileLabel_->text());
    gauge1_->SetProgress(0);
}

bool TVelmora::FrameDue() const {
    return !lastFrame_.isValid() || lastFrame_.elapsed() >= kFrameMilliseconds;
}

void TVelmora::ShowFrame() {
    // Only the file's name and the gauge change: the page's text above them is not laid out again.
    QRect changed = fileLabel_->geometry() | gauge1_->geometry();
    if (!currentFile_.isEmpty()) {
        // A long name is shortened in its middle so that it stays on the page.
        const int room = group4_->width() - fileLabel_->x() - 8;
        fileLabel_->setText(
            fileLabel_->fontMetrics().elidedText(currentFile_, Qt::ElideMiddle, room));
        fileLabel_->setToolTip(currentFile_);
        fileLabel_->adjustSize();
        // The gauge's description names the file, for a screen reader that reads the progress.
        gauge1_->setAccessibleDescription(currentFile_);
        currentFile_.clear();
        changed |= fileLabel_->geometry();
    }
    group4_->repaint(changed);
}

void TVelmora::FileBegins(const std::string& path, std::uint64_t) {
    const std::string text = velmora::steps::CurrentFileText(path);
    currentFile_ = QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
    if (FrameDue()) {
        lastFrame_.start();
        ShowFrame();  // the first file, or one after a pause: shown before its first block
    }
}

void TVelmora::Progress(int percent) {
    gauge1_->SetProgress(percent);
}

void TVelmora::BlockDone(std::uint64_t, std::uint64_t) {
    if (FrameDue()) {
        lastFrame_.start();
        ShowFrame();
    }
    // The user's clicks and keys, a stop request among them, between blocks.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TVelmora::Notify(const velmora::RunNotice& notice) {
    ShowMessage(velmora::steps::NoticeText(notice));
}

void TVelmora::Error(const velmora::RunError& error) {
    if (steps_.CloseRequested()) {
        return;
    }
    ShowFrame();
    velmora::wizard::ShowErrorBox(
        this, QString::fromLocal8Bit(error.text.data(), static_cast<qsizetype>(error.text.size())));
}

void TVelmora::ShowMessage(const std::string& text) {
    if (steps_.CloseRequested()) {
        return;  // the user has closed the window: nothing more is shown
    }
    ShowFrame();  // the run's last file and its progress, under the message
    velmora::wizard::ShowMessageBox(
        this, QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())));
}

velmora::Resolution TVelmora::Ask(const velmora::RunQuestion& question) {
    if (steps_.CloseRequested()) {
        return velmora::Resolution::Leave;  // the window is closing: nothing more is asked
    }
    ShowFrame();
    const std::string& text = question.text;
    return velmora::wizard::AskInterruptedRun(
        this, QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())));
}
