#pragma once

// The wizard window's controls as both windows lay them out: their given names, what each is,
// where it lies at 96 dots per inch, its text and hint, what screen readers are told of it, and
// the order of the Tab key. The window is kClientWidth × kClientHeight; the six pages lie on its
// right, one shown at a time.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "AppInfo.h"
#include "PageTexts.h"
#include "StepModel.h"

namespace velmora::steps {

inline constexpr int kClientWidth = 570;
inline constexpr int kClientHeight = 312;

enum class ControlKind {
    Panel,         // the sunken panel that holds the artwork
    Artwork,       // the picture
    Link,          // a link label over the artwork: reached with Tab, pressed with Enter or Space
    Page,          // one of the six pages, captioned
    Frame,         // a page's captioned frame, for a toolkit that draws it as a control of its own
    Label,         // a label; one of width 0 takes the size of its text
    FileBox,       // a one-line box for a file's name, with its browse button
    FolderBox,     // a one-line box for a folder's name, with its browse button
    BrowseButton,  // that button: it fills the right end of the box before it in the table
    PasswordBox,   // a one-line box that shows a star for every character
    Memo,          // the password text: many lines, both scroll bars, no wrapping
    Choice,        // one of the three methods, a radio button
    Gauge,         // the run's progress
    Button,        // a push button
};

// One control. The texts are UTF-8 with CR LF line breaks, as the labels show them.
struct ControlLayout {
    std::string_view name;    // the control's given name
    std::string_view parent;  // the page or panel it lies on; empty for the window itself
    ControlKind kind = ControlKind::Label;
    // Relative to the parent; a label of width 0 takes the size of its text.
    int left = 0, top = 0, width = 0, height = 0;
    const char* text = "";       // nullptr for the credits, which CreditsText() gives
    bool wraps = false;          // a label's text breaks into lines within its width
    bool centred = false;        // a label's lines are centred
    const char* hint = nullptr;  // the tooltip
    // What screen readers are told, beyond what the control's kind and text tell: its name
    // (nullptr: the toolkit's own, from its text or its label), and its description: the
    // instructions of up to two labels (each read as SpokenText()), then `more`.
    const char* accessibleName = nullptr;
    std::string_view describedBy[2] = {};
    const char* more = nullptr;
    // The label that names a box (a screen reader reads it as the box's name); empty for none.
    std::string_view labelledBy = {};
    // A label sized to its text that stays on its page: a long text is shortened in its middle.
    bool shortened = false;
};

// The method page's three choices share its height below its caption, one column.
inline constexpr int kChoiceTop = 16;
inline constexpr int kChoiceHeight = (259 - kChoiceTop) / 3;

// In creation order: a parent comes before its children, the artwork before the links drawn
// over it, a page's frame right after the page, a browse button right after its box.
inline constexpr ControlLayout kLayout[] = {
    {"Panel1", "", ControlKind::Panel, 8, 8, 247, 294, "", false, false, nullptr, "Velmora"},
    {"Image1", "Panel1", ControlKind::Artwork, 1, 1, 245, 292, "", false, false, nullptr,
     "Velmora artwork"},
    {"Label16", "Panel1", ControlKind::Link, 6, 4, 0, 0, wizard::kHomeText, false, false,
     texts::kHomePageHint},
    {"Label15", "Panel1", ControlKind::Link, 118, 276, 0, 0, wizard::kArtworkCredit, false, false,
     wizard::kArtworkUrl},

    {"Group1", "", ControlKind::Page, 264, 2, 297, 265, texts::kFilesPageCaption},
    {"Group1Frame", "Group1", ControlKind::Frame, 0, 0, 297, 265, texts::kFilesPageCaption},
    {"Label1", "Group1", ControlKind::Label, 16, 16, 263, 130, texts::kFilesPageText, true},
    {"Label2", "Group1", ControlKind::Label, 16, 168, 0, 0, texts::kFileBoxLabel},
    {"FileName",
     "Group1",
     ControlKind::FileBox,
     16,
     184,
     265,
     21,
     "",
     false,
     false,
     texts::kFileBoxHint,
     nullptr,
     {"Label1"},
     "Alt+Down browses for the file.",
     "Label2"},
    {"FileNameButton", "Group1", ControlKind::BrowseButton, 0, 0, 0, 0, "...", false, false,
     texts::kFileBoxHint, "Browse for the file"},
    {"Label3", "Group1", ControlKind::Label, 16, 216, 0, 0, texts::kFolderBoxLabel},
    {"DirName",
     "Group1",
     ControlKind::FolderBox,
     16,
     232,
     265,
     21,
     "",
     false,
     false,
     texts::kFolderBoxHint,
     nullptr,
     {},
     "Alt+Down browses for the folder.",
     "Label3"},
    {"DirNameButton", "Group1", ControlKind::BrowseButton, 0, 0, 0, 0, "...", false, false,
     texts::kFolderBoxHint, "Browse for the folder"},

    {"Group2", "", ControlKind::Page, 264, 3, 297, 265, texts::kMethodPageCaption, false, false,
     texts::kMethodPageHint},
    {"Group2Frame", "Group2", ControlKind::Frame, 0, 0, 297, 265, texts::kMethodPageCaption},
    {"Group2Item0", "Group2", ControlKind::Choice, 8, kChoiceTop, 281, kChoiceHeight,
     texts::kPasswordMethod, false, false, texts::kMethodPageHint},
    {"Group2Item1", "Group2", ControlKind::Choice, 8, kChoiceTop + kChoiceHeight, 281,
     kChoiceHeight, texts::kPasswordTextMethod, false, false, texts::kMethodPageHint},
    {"Group2Item2", "Group2", ControlKind::Choice, 8, kChoiceTop + 2 * kChoiceHeight, 281,
     kChoiceHeight, texts::kKeyFileMethod, false, false, texts::kMethodPageHint},

    {"Pass1", "", ControlKind::Page, 264, 3, 297, 265, texts::kPasswordPageCaption},
    {"Pass1Frame", "Pass1", ControlKind::Frame, 0, 0, 297, 265, texts::kPasswordPageCaption},
    {"Label4", "Pass1", ControlKind::Label, 16, 32, 265, 89, texts::kPasswordPageNote, true},
    {"Label5", "Pass1", ControlKind::Label, 16, 128, 0, 0, texts::kPasswordLabel},
    {"PassEdit",
     "Pass1",
     ControlKind::PasswordBox,
     16,
     144,
     265,
     21,
     "",
     false,
     false,
     texts::kPasswordHint,
     nullptr,
     {"Label4", "Label6"},
     nullptr,
     "Label5"},
    {"Label14", "Pass1", ControlKind::Label, 16, 168, 0, 0, texts::kRepeatPasswordLabel},
    {"PassEdit2",
     "Pass1",
     ControlKind::PasswordBox,
     16,
     184,
     265,
     21,
     "",
     false,
     false,
     texts::kRepeatPasswordHint,
     nullptr,
     {},
     nullptr,
     "Label14"},
    {"Label6", "Pass1", ControlKind::Label, 16, 208, 265, 39, texts::kPasswordLengthNote, true},

    {"Pass2", "", ControlKind::Page, 264, 3, 297, 265, texts::kPasswordPageCaption},
    {"Pass2Frame", "Pass2", ControlKind::Frame, 0, 0, 297, 265, texts::kPasswordPageCaption},
    {"Label7", "Pass2", ControlKind::Label, 16, 24, 265, 52, texts::kPasswordTextPageText},
    // The memo's hint is read by screen readers only; it is not shown as a tooltip.
    {"Memo1",
     "Pass2",
     ControlKind::Memo,
     16,
     88,
     265,
     161,
     "",
     false,
     false,
     nullptr,
     "Password text, one password a line",
     {"Label7"},
     texts::kPasswordTextHint},

    {"Pass3", "", ControlKind::Page, 264, 3, 297, 265, texts::kPasswordPageCaption},
    {"Pass3Frame", "Pass3", ControlKind::Frame, 0, 0, 297, 265, texts::kPasswordPageCaption},
    {"Label8", "Pass3", ControlKind::Label, 16, 32, 265, 113, texts::kKeyFilePageText},
    {"Label9", "Pass3", ControlKind::Label, 16, 152, 0, 0, texts::kKeyFileBoxLabel},
    {"FilenameEdit1",
     "Pass3",
     ControlKind::FileBox,
     16,
     168,
     265,
     21,
     "",
     false,
     false,
     texts::kKeyFileBoxHint,
     nullptr,
     {"Label8", "Label10"},
     "Alt+Down browses for the key file.",
     "Label9"},
    {"FilenameEdit1Button", "Pass3", ControlKind::BrowseButton, 0, 0, 0, 0, "...", false, false,
     texts::kKeyFileBoxHint, "Browse for the key file"},
    {"Label10", "Pass3", ControlKind::Label, 16, 200, 265, 60, texts::kKeyFileNote},

    // The focus lands on Close on the progress page: the page itself carries its instructions.
    {"Group4",
     "",
     ControlKind::Page,
     264,
     3,
     297,
     265,
     texts::kProgressPageCaption,
     false,
     false,
     nullptr,
     nullptr,
     {"Label11"}},
    {"Group4Frame", "Group4", ControlKind::Frame, 0, 0, 297, 265, texts::kProgressPageCaption},
    {"Label11", "Group4", ControlKind::Label, 16, 32, 265, 65, texts::kProgressPageText},
    {"Label12", "Group4", ControlKind::Label, 16, 96, 0, 0, texts::kProgressLabel},
    // A long name is shortened in its middle so that it stays on the page.
    {"FileLabel",
     "Group4",
     ControlKind::Label,
     16,
     120,
     0,
     0,
     texts::kCurrentFileLabel,
     false,
     false,
     nullptr,
     nullptr,
     {},
     nullptr,
     {},
     true},
    {"Gauge1", "Group4", ControlKind::Gauge, 16, 136, 265, 25, "", false, false, nullptr,
     "Operation progress"},
    {"Label13", "Group4", ControlKind::Label, 16, 168, 265, 92, nullptr, true, true},

    {"Back", "", ControlKind::Button, 352, 278, 65, 25, "<< Back", false, false, "Step back",
     "Back"},
    {"Next", "", ControlKind::Button, 424, 278, 65, 25, "Next >>", false, false, "Next step",
     "Next"},
    {"Cancel", "", ControlKind::Button, 496, 278, 65, 25, kCancelCaption, false, false,
     texts::kCancelHint},
};

inline constexpr int kControlCount = static_cast<int>(std::size(kLayout));

// The place of `name` in kLayout; kControlCount for a name that is not there (which fails to
// compile where the index is a constant).
constexpr int ControlIndex(std::string_view name) {
    for (int i = 0; i < kControlCount; ++i) {
        if (kLayout[i].name == name) {
            return i;
        }
    }
    return kControlCount;
}

// The controls the window's code refers to.
namespace control {
inline constexpr int kPanel1 = ControlIndex("Panel1");
inline constexpr int kFileName = ControlIndex("FileName");
inline constexpr int kFileNameButton = ControlIndex("FileNameButton");
inline constexpr int kDirName = ControlIndex("DirName");
inline constexpr int kDirNameButton = ControlIndex("DirNameButton");
inline constexpr int kMethod0 = ControlIndex("Group2Item0");
inline constexpr int kPassEdit = ControlIndex("PassEdit");
inline constexpr int kMemo1 = ControlIndex("Memo1");
inline constexpr int kFilenameEdit1 = ControlIndex("FilenameEdit1");
inline constexpr int kBack = ControlIndex("Back");
inline constexpr int kNext = ControlIndex("Next");
inline constexpr int kCancel = ControlIndex("Cancel");
}  // namespace control

// The six pages, in the order of Page.
inline constexpr std::array<int, kPageCount> kPageControls = {
    ControlIndex("Group1"), ControlIndex("Group2"), ControlIndex("Pass1"),
    ControlIndex("Pass2"),  ControlIndex("Pass3"),  ControlIndex("Group4"),
};

// The order of the Tab key: each box before its browse button, the buttons, then the links. Of
// the three methods only the chosen one is a stop.
inline constexpr int kTabOrder[] = {
    ControlIndex("FileName"),      ControlIndex("FileNameButton"),
    ControlIndex("DirName"),       ControlIndex("DirNameButton"),
    ControlIndex("Group2Item0"),   ControlIndex("Group2Item1"),
    ControlIndex("Group2Item2"),   ControlIndex("PassEdit"),
    ControlIndex("PassEdit2"),     ControlIndex("Memo1"),
    ControlIndex("FilenameEdit1"), ControlIndex("FilenameEdit1Button"),
    ControlIndex("Back"),          ControlIndex("Next"),
    ControlIndex("Cancel"),        ControlIndex("Label16"),
    ControlIndex("Label15"),
};

// The place of a control's parent in kLayout; -1 for the window.
int ParentIndex(int control);

// The control's place relative to the window's client area.
int ClientLeft(int control);
int ClientTop(int control);

// The control's text: its own, or the credits on the progress page.
std::string ControlText(int control);

// The last page's credits: the version, what the program does, the home page and the artwork's
// credit.
std::string CreditsText();

// A label's text as a screen reader should read it: paragraphs parted by a blank line stay
// apart (one line break); inside one, every run of blanks and line breaks becomes one space.
std::string SpokenText(std::string_view text);

// What screen readers are told of the control beyond its name: the instructions of the labels
// that describe it, then its `more`; lines parted by "\n". Empty for none.
std::string AccessibleDescription(int control);

}  // namespace velmora::steps
