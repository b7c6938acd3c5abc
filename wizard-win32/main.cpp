// The wizard that codes a file, or every file in a folder, in place: the Windows window.

#include <windows.h>

#include <commctrl.h>
#include <ole2.h>

#include "Unit1.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    // The program takes no arguments. The shell's folder browser needs OLE on this thread.
    const bool ole = SUCCEEDED(::OleInitialize(nullptr));
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
    int status = 1;
    {
        velmora::win32::TVelmora window(instance);
        if (window.Create(show)) {
            status = window.Run();
        }
    }
    if (ole) {
        ::OleUninitialize();
    }
    return status;
}
