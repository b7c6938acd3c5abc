#pragma once

#include <QApplication>

namespace velmora::wizard {

// The application object: the program's title and icon, and the error box for any error that
// leaves an event handler, after which the program goes on.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace velmora::wizard
