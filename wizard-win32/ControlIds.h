#pragma once

// The wizard's controls by id, and their names. The window gives every child window one of these
// ids; the test tool that lists the window's controls prints the names.

namespace velmora::win32 {

enum ControlId : int {
    // 1 and 2 are the dialog manager's OK and Cancel: not used.
    kPanel1 = 100,
    kImage1,
    kLabel16,
    kLabel15,
    kGroup1,
    kGroup1Frame,
    kLabel1,
    kLabel2,
    kFileName,
    kFileNameButton,
    kLabel3,
    kDirName,
    kDirNameButton,
    kGroup2,
    kGroup2Frame,
    kMethod0,
    kMethod1,
    kMethod2,
    kPass1,
    kPass1Frame,
    kLabel4,
    kLabel5,
    kPassEdit,
    kLabel14,
    kPassEdit2,
    kLabel6,
    kPass2,
    kPass2Frame,
    kLabel7,
    kMemo1,
    kPass3,
    kPass3Frame,
    kLabel8,
    kLabel9,
    kFilenameEdit1,
    kFilenameEdit1Button,
    kLabel10,
    kGroup4,
    kGroup4Frame,
    kLabel11,
    kLabel12,
    kFileLabel,
    kGauge1,
    kLabel13,
    kBack,
    kNext,
    kCancel,
    kControlEnd,
};

// The name of a control id, or nullptr for an id that is not the wizard's.
inline const char* ControlName(int id) {
    static const char* const names[] = {
        "Panel1",        "Image1",         "Label16",       "Label15",
        "Group1",        "Group1Frame",    "Label1",        "Label2",
        "FileName",      "FileNameButton", "Label3",        "DirName",
        "DirNameButton", "Group2",         "Group2Frame",   "Group2Item0",
        "Group2Item1",   "Group2Item2",    "Pass1",         "Pass1Frame",
        "Label4",        "Label5",         "PassEdit",      "Label14",
        "PassEdit2",     "Label6",         "Pass2",         "Pass2Frame",
        "Label7",        "Memo1",          "Pass3",         "Pass3Frame",
        "Label8",        "Label9",         "FilenameEdit1", "FilenameEdit1Button",
        "Label10",       "Group4",         "Group4Frame",   "Label11",
        "Label12",       "FileLabel",      "Gauge1",        "Label13",
        "Back",          "Next",           "Cancel",
    };
    static_assert(sizeof(names) / sizeof(names[0]) == kControlEnd - kPanel1);
    return id >= kPanel1 && id < kControlEnd ? names[id - kPanel1] : nullptr;
}

}  // namespace velmora::win32
