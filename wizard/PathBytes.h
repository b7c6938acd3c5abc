#pragma once

#include <QFile>
#include <QString>
#include <string>

namespace velmora::wizard {

// A path as the window holds it, in the bytes the file system names it with.
inline std::string PathBytes(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

}  // namespace velmora::wizard
