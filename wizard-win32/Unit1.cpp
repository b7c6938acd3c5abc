#include "Unit1.h"

// The window itself: its making and its end. Its parts live in files of their own: the controls
// (Controls.cpp), their layout at the monitor's DPI (LayoutAndDpi.cpp), the window procedures
// (WindowProcedures.cpp), the keys and the message loop (Keys.cpp), the steps (Steps.cpp) and
// the front end through which the engine talks to the user (EngineFrontend.cpp).

#include "AppInfo.h"
#include "WizardControls.h"

namespace velmora::win32 {

TVelmora::TVelmora(HINSTANCE instance) : instance_(instance), steps_(*this, AnsiFileProbe()) {}

TVelmora::~TVelmora() {
    if (window_ != nullptr && ::IsWindow(window_)) {
        ::DestroyWindow(window_);
    }
    if (windowFont_ != nullptr) {
        ::DeleteObject(windowFont_);
    }
    if (linkFont_ != nullptr) {
        ::DeleteObject(linkFont_);
    }
}

HWND TVelmora::Control(int id) const {
    return controls_[static_cast<std::size_t>(LayoutIndex(id))];
}

bool TVelmora::Create(int show) {
    if (!RegisterWindowClasses()) {
        return false;
    }

    window_ = ::CreateWindowExW(0, kWindowClass, FromUtf8(wizard::kWindowCaption).c_str(),
                                kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT, steps::kClientWidth,
                                steps::kClientHeight, nullptr, nullptr, instance_, this);
    if (window_ == nullptr) {
        return false;
    }
    dpi_ = MonitorDpi(window_);
    MakeFonts();
    CreateControls();
    AddHints();
    Layout();

    CentreOnMonitor();
    ::DragAcceptFiles(window_, TRUE);

    steps_.FormCreate();
    ::ShowWindow(window_, show);
    ::UpdateWindow(window_);
    return true;
}

}  // namespace velmora::win32
