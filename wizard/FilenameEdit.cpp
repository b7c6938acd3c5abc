/*
 * A file-name box whose name comes from a shared rule that can ask the file system whether a path
 * exists; browsing starts in that file's folder, and a chosen file is written back in the rule's
 * box form.
 */
#include "FilenameEdit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStyle>

#include "Dialogs.h"
#include "FileNameRule.h"
#include "platform/FileSystem.h"

namespace velmora::wizard {

FilenameEdit::FilenameEdit(QWidget* parent) : BrowseEdit(parent) {
    SetButtonIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
}

QString FilenameEdit::FileName() const {
    // The rule reads UTF-8; the file system is asked in its own encoding of the name.
    const std::string name =
        steps::DeriveFileName(text().toStdString(), [](const std::string& path) {
            return platform::FileExists(
                QFile::encodeName(QString::fromStdString(path)).toStdString());
        });
    return QString::fromStdString(name);
}

void FilenameEdit::SetChosenFile(const QString& path) {
    const std::string name = QDir::toNativeSeparators(path).toStdString();
    setText(QString::fromStdString(steps::BoxTextForFileName(name)));
}

void FilenameEdit::Browse() {
    QString startFolder;
    const QString name = FileName();
    if (!name.isEmpty()) {
        // A relative name resolves against the working folder; a folder that does not exist leaves
        // the start folder empty.
        const QString folder = QFileInfo(name).absolutePath();
        if (QFileInfo(folder).isDir()) {
            startFolder = folder;
        }
    }
    // Cancel leaves the box as it was.
    if (const std::optional<QString> chosen = BrowseForFile(window(), startFolder)) {
        SetChosenFile(*chosen);
    }
}

}  // namespace velmora::wizard
