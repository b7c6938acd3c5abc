// The wizard that codes a file, or every file in a folder, in place.

#include "Application.h"
#include "Look.h"
#include "Unit1.h"

int main(int argc, char** argv) {
    // The program takes no arguments: Qt sees the program's name only.
    int qtArgc = argc > 0 ? 1 : 0;
    velmora::wizard::Application app(qtArgc, argv);
    velmora::wizard::ApplyLook(app);
    TVelmora window;
    window.show();
    return app.exec();
}
