/*
 * A folder box whose browse button opens the folder chooser at the box's folder when that folder
 * exists, and whose chosen folder is written back with native separators.
 */
#include "DirectoryEdit.h"

#include <QDir>
#include <QFileInfo>
#include <QStyle>

#include "Dialogs.h"

namespace velmora::wizard {

DirectoryEdit::DirectoryEdit(QWidget* parent) : BrowseEdit(parent) {
    SetButtonIcon(style()->standardIcon(QStyle::SP_DirIcon));
}

void DirectoryEdit::SetChosenFolder(const QString& path) {
    QString folder = QDir::fromNativeSeparators(path);
    // Each final '/' is dropped unless a root would be left: "D:/work//" becomes "D:/work", while
    // "C:/" and "/" stay as they are.
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')) && !QDir(folder).isRoot()) {
        folder.chop(1);
    }
    setText(QDir::toNativeSeparators(folder));
}

void DirectoryEdit::Browse() {
    const QString current = text();
    const QString startFolder =
        !current.isEmpty() && QFileInfo(current).isDir() ? current : QString();
    // Cancel leaves the text unchanged.
    if (const std::optional<QString> chosen = BrowseForFolder(window(), startFolder)) {
        SetChosenFolder(*chosen);
    }
}

}  // namespace velmora::wizard
