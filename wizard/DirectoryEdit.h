#pragma once

#include "BrowseEdit.h"

namespace velmora::wizard {

// A box for a folder, read as its plain text; the browse button opens the folder chooser.
class DirectoryEdit : public BrowseEdit {
    Q_OBJECT
public:
    explicit DirectoryEdit(QWidget* parent = nullptr);

    // Puts a chosen folder in the box, without a final separator unless it is a root.
    void SetChosenFolder(const QString& path);

public slots:
    void Browse() override;
};

}  // namespace velmora::wizard
