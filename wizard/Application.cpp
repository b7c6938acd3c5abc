#include "Application.h"

#include <QIcon>
#include <exception>

#include "AppInfo.h"
#include "Dialogs.h"

namespace velmora::wizard {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("velmora"));
    setApplicationVersion(QString::fromUtf8(kVersionText));
    // No display name: on X11 Qt appends it to every window title, and the dialogs' titles
    // ("Browse", "Folder with files") are to read exactly as they are set. Message boxes carry
    // the program's title as their own.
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
