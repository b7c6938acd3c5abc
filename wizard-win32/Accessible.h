#pragma once

// What screen readers learn of the window's controls beyond what the system's own accessible
// objects tell: a control answers WM_GETOBJECT with the system's object for it, in which some
// properties are replaced (a role, a name, a description, a value).

#include <windows.h>

#include <string>

namespace velmora::win32 {

struct Annotation {
    enum class Value {
        Standard,  // as the system's object tells it
        Hidden,    // never told: the control holds a password
        Percent,   // the percentage kept in the control's GWLP_USERDATA, as "N%"
    };

    LONG role = 0;             // a ROLE_SYSTEM_ value; 0 keeps the system's
    std::wstring name;         // empty keeps the system's
    std::wstring description;  // told as it is, unless `descriptionFrom` names a control
    int descriptionFrom = 0;   // a control id beside this one whose text is the description
    Value value = Value::Standard;
    DWORD addedStates = 0;       // STATE_SYSTEM_ flags told on top of the system's
    std::wstring defaultAction;  // empty keeps the system's
};

// Makes `control` answer screen readers as `annotation` says; `annotation` must live as long as
// the control does.
void Annotate(HWND control, const Annotation* annotation);

}  // namespace velmora::win32
