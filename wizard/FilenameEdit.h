#pragma once

#include "BrowseEdit.h"

namespace velmora::wizard {

// A box for a file name. What it names is FileName(), derived from its text; the browse button
// opens the file-open dialog.
class FilenameEdit : public BrowseEdit {
    Q_OBJECT
public:
    explicit FilenameEdit(QWidget* parent = nullptr);

    QString FileName() const;
    // Puts a chosen file's name in the box, quoted when it holds a blank.
    void SetChosenFile(const QString& path);

public slots:
    void Browse() override;
};

}  // namespace velmora::wizard
