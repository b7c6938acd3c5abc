#pragma once

// The wizard's controls by id, and their names. Every child window has the id of its place in the
// shared layout table (steps/PageLayout.h) plus kFirstControlId; the test tool that lists the
// window's controls prints their names.

#include <string_view>

#include "PageLayout.h"

namespace velmora::win32 {

// 1 and 2 are the dialog manager's OK and Cancel: the ids start above them.
inline constexpr int kFirstControlId = 100;
inline constexpr int kControlEnd = kFirstControlId + steps::kControlCount;

constexpr int IdOf(std::string_view name) {
    return kFirstControlId + steps::ControlIndex(name);
}

inline constexpr int kPanel1 = IdOf("Panel1");
inline constexpr int kImage1 = IdOf("Image1");
inline constexpr int kLabel16 = IdOf("Label16");
inline constexpr int kLabel15 = IdOf("Label15");
inline constexpr int kGroup1 = IdOf("Group1");
inline constexpr int kGroup1Frame = IdOf("Group1Frame");
inline constexpr int kLabel1 = IdOf("Label1");
inline constexpr int kLabel2 = IdOf("Label2");
inline constexpr int kFileName = IdOf("FileName");
inline constexpr int kFileNameButton = IdOf("FileNameButton");
inline constexpr int kLabel3 = IdOf("Label3");
inline constexpr int kDirName = IdOf("DirName");
inline constexpr int kDirNameButton = IdOf("DirNameButton");
inline constexpr int kGroup2 = IdOf("Group2");
inline constexpr int kGroup2Frame = IdOf("Group2Frame");
inline constexpr int kMethod0 = IdOf("Group2Item0");
inline constexpr int kMethod1 = IdOf("Group2Item1");
inline constexpr int kMethod2 = IdOf("Group2Item2");
inline constexpr int kPass1 = IdOf("Pass1");
inline constexpr int kPass1Frame = IdOf("Pass1Frame");
inline constexpr int kLabel4 = IdOf("Label4");
inline constexpr int kLabel5 = IdOf("Label5");
inline constexpr int kPassEdit = IdOf("PassEdit");
inline constexpr int kLabel14 = IdOf("Label14");
inline constexpr int kPassEdit2 = IdOf("PassEdit2");
inline constexpr int kLabel6 = IdOf("Label6");
inline constexpr int kPass2 = IdOf("Pass2");
inline constexpr int kPass2Frame = IdOf("Pass2Frame");
inline constexpr int kLabel7 = IdOf("Label7");
inline constexpr int kMemo1 = IdOf("Memo1");
inline constexpr int kPass3 = IdOf("Pass3");
inline constexpr int kPass3Frame = IdOf("Pass3Frame");
inline constexpr int kLabel8 = IdOf("Label8");
inline constexpr int kLabel9 = IdOf("Label9");
inline constexpr int kFilenameEdit1 = IdOf("FilenameEdit1");
inline constexpr int kFilenameEdit1Button = IdOf("FilenameEdit1Button");
inline constexpr int kLabel10 = IdOf("Label10");
inline constexpr int kGroup4 = IdOf("Group4");
inline constexpr int kGroup4Frame = IdOf("Group4Frame");
inline constexpr int kLabel11 = IdOf("Label11");
inline constexpr int kLabel12 = IdOf("Label12");
inline constexpr int kFileLabel = IdOf("FileLabel");
inline constexpr int kGauge1 = IdOf("Gauge1");
inline constexpr int kLabel13 = IdOf("Label13");
inline constexpr int kBack = IdOf("Back");
inline constexpr int kNext = IdOf("Next");
inline constexpr int kCancel = IdOf("Cancel");

// The place in the layout table of a control id.
constexpr int LayoutIndex(int id) {
    return id - kFirstControlId;
}

// The name of a control id, or nullptr for an id that is not the wizard's.
inline const char* ControlName(int id) {
    // The table's names are string literals, so their views end in a NUL.
    return id >= kFirstControlId && id < kControlEnd ? steps::kLayout[LayoutIndex(id)].name.data()
                                                     : nullptr;
}

}  // namespace velmora::win32
