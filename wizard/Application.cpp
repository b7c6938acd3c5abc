#include "Application.h"

#include <QIcon>
#include <exception>

#include "AppInfo.h"
#include "Dialogs.h"

namespace velmora::wizard {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("velmora"));
    setApplicationVersion(QString::fromUtf8(kVersionText));
    // Window captions that do not end with this name get it appended on some desktops; the
    // wizard's caption ends with it, so nothing is appended.
    setApplicationDisplayName(QString::fromUtf8(kAppTitle));
    setWindowIcon(QIcon(QStringLiteral(":/velmora/icon.png")));
    // The installed menu entry, velmora.desktop: Wayland desktops take the window's name and
    // icon from it.
    setDesktopFileName(QStringLiteral("velmora"));
}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowErrorBox(activeWindow(), QString::fromLocal8Bit(error.what()));
    }
    return false;
}

}  // namespace velmora::wizard
