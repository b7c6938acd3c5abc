// The wizard that codes a file, or every file in a folder, in place: the Windows window.
//   velmora.exe [PATH...]
// A path (as Explorer's Send To passes it, or a file URI) starts the window with it on step 1.

#include <windows.h>

#include <commctrl.h>
#include <ole2.h>

#include "Unit1.h"
#include "Win32Support.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    // The shell's folder browser needs OLE on this thread.
    const bool ole = SUCCEEDED(::OleInitialize(nullptr));
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
    int status = 1;
    {
        velmora::win32::TVelmora window(instance);
        if (window.Create(show)) {
            // The wide command line: paths beyond the ANSI code page arrive whole.
            window.OpenWith(velmora::win32::CommandLineArguments(::GetCommandLineW()));
            status = window.Run();
        }
    }
    if (ole) {
        ::OleUninitialize();
    }
    return status;
}
