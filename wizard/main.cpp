// The wizard that codes a file, or every file in a folder, in place.
//   velmora [PATH...]
// A path (or a file URI, as file managers pass them) starts the window with it on step 1.

#include <QFile>
#include <string>
#include <vector>

#include "Application.h"
#include "Look.h"
#include "Unit1.h"

int main(int argc, char** argv) {
    // Every argument is a path: Qt sees the program's name only, and takes no options from them.
    int qtArgc = argc > 0 ? 1 : 0;
    velmora::wizard::Application app(qtArgc, argv);
    velmora::wizard::ApplyLook(app);
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.push_back(QFile::decodeName(argv[i]).toStdString());
    }
    TVelmora window;
    window.show();
    window.OpenWith(arguments);
    return app.exec();
}
