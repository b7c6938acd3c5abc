// The windows' shared layout against the geometry the Windows window is checked for on screen
// (tests/windows-wizard/expected-controls.txt), what screen readers are read from it, and the
// order in which a window shows a step.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ListingQuote.h"
#include "PageLayout.h"
#include "StepDisplay.h"
#include "StepModel.h"

namespace velmora::steps {
namespace {

// The checked-in geometry: NAME CLASS X Y WIDTH HEIGHT "TEXT" a line, in the window's client
// area; "-" for a size that follows the text.
std::map<std::string, std::string> ExpectedControls() {
    // The path comes from the VELMORA_EXPECTED_CONTROLS macro. If the file fails to open, the map
    // stays empty and the first control lookup fails.
    std::ifstream file(VELMORA_EXPECTED_CONTROLS);
    EXPECT_TRUE(file) << VELMORA_EXPECTED_CONTROLS;
    std::map<std::string, std::string> expected;
    std::string line;
    while (std::getline(file, line)) {
        // Blank lines and lines starting with # are skipped.
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::string name, cls;
        // NAME becomes the map key. CLASS is read only to skip it and is not compared.
        fields >> name >> cls;
        std::string rest;
        std::getline(fields, rest);
        // The value is the rest of the line with leading blanks removed, for example X Y WIDTH
        // HEIGHT "TEXT".
        expected[name] = rest.substr(rest.find_first_not_of(' '));
    }
    return expected;
}

TEST(PageLayoutTest, PlacesEveryControlWhereTheWindowsAreCheckedForIt) {
    const std::map<std::string, std::string> expected = ExpectedControls();
    std::set<std::string> laidOut;
    // Every entry of kLayout must have a line in the file. The set of names then lets the final
    // size check catch file lines that match no control.
    for (int i = 0; i < kControlCount; ++i) {
        const ControlLayout& layout = kLayout[i];
        const std::string name(layout.name);
        laidOut.insert(name);
        const auto found = expected.find(name);
        ASSERT_NE(found, expected.end()) << name << " is not in the expected controls";
        std::ostringstream place;
        if (layout.kind == ControlKind::BrowseButton) {
            // Placed by its box at run time: only its text is the table's.
            place << found->second.substr(0, found->second.find('"'));
        } else {
            // Positions are in client coordinates. A zero width stands for a size that follows the
            // text, written "- -" as in the file.
            place << ClientLeft(i) << ' ' << ClientTop(i) << ' ';
            if (layout.width == 0) {
                place << "- - ";
            } else {
                place << layout.width << ' ' << layout.height << ' ';
            }
        }
        // ListingQuote puts the control's text in the file's quoted form, so the whole rest of the
        // line must match exactly.
        EXPECT_EQ(place.str() + velmora::test::ListingQuote(ControlText(i)), found->second) << name;
    }
    EXPECT_EQ(laidOut.size(), expected.size()) << "the expected controls name one more";
}

TEST(PageLayoutTest, ParentsComeFirstAndBrowseButtonsAndFramesFollowTheirControl) {
    for (int i = 0; i < kControlCount; ++i) {
        const ControlLayout& layout = kLayout[i];
        // Each control's parent comes earlier in kLayout.
        EXPECT_LT(ParentIndex(i), i) << layout.name;
        if (layout.kind == ControlKind::BrowseButton) {
            // A browse button sits directly after the file box or folder box it belongs to.
            const ControlKind box = kLayout[i - 1].kind;
            EXPECT_TRUE(box == ControlKind::FileBox || box == ControlKind::FolderBox)
                << layout.name;
        }
        if (layout.kind == ControlKind::Frame) {
            // A frame sits directly after its page and has that page as its parent.
            EXPECT_EQ(kLayout[i - 1].kind, ControlKind::Page) << layout.name;
            EXPECT_EQ(ParentIndex(i), i - 1) << layout.name;
        }
        for (const std::string_view label : layout.describedBy) {
            // An empty label is allowed. Any other label must be a name whose index is below
            // kControlCount.
            EXPECT_TRUE(label.empty() || ControlIndex(label) < kControlCount) << label;
        }
    }
    std::set<int> stops(std::begin(kTabOrder), std::end(kTabOrder));
    // Equal sizes mean the tab order names no control twice.
    EXPECT_EQ(stops.size(), std::size(kTabOrder));
    EXPECT_FALSE(stops.count(kControlCount)) << "the tab order names a control not laid out";
}

TEST(PageLayoutTest, ScreenReadersHearTheInstructionsAsParagraphs) {
    // Line breaks inside a paragraph become one blank, and runs of blanks collapse: "one\r\ntwo
    // three" gives "one two three". An empty or all-blank line ends a paragraph, and each ending
    // gives one "\n".
    EXPECT_EQ(SpokenText("one\r\ntwo  three\r\n\r\nfour\r\n \r\nfive"),
              "one two three\nfour\nfive");
    // Text that is only blanks and breaks is spoken as nothing.
    EXPECT_EQ(SpokenText("  \r\n"), "");
    EXPECT_EQ(AccessibleDescription(ControlIndex("DirName")), "Alt+Down browses for the folder.");
    const std::string keyFile = AccessibleDescription(ControlIndex("FilenameEdit1"));
    // rfind with position 0 returning 0 checks that the description starts with this text.
    EXPECT_EQ(keyFile.rfind("This is the example of Key-Coding.\nIn order to Encrypt", 0), 0u)
        << keyFile;
    // The key file's instructions are followed, after a newline, by the browse hint.
    EXPECT_NE(keyFile.find("( IT MUST BE NOT CODED!!! )\nAlt+Down browses for the key file."),
              std::string::npos)
        << keyFile;
    // A control with no description gives an empty string.
    EXPECT_EQ(AccessibleDescription(ControlIndex("Label1")), "");
}

// A window that records what it is told, and which control has the focus.
class RecordingDisplay : public StepDisplay {
public:
    // Records show, hide and focus calls in order. Enable calls only update the disabled set.
    std::vector<std::string> calls;
    std::set<int> shown;
    std::set<int> disabled;
    // Stays -1 until the first FocusControl call.
    int focus = -1;
    // The calls that hid or disabled the focused control while it had the focus.
    int focusLost = 0;

    void ShowControl(int control, bool on) override {
        calls.push_back(std::string(on ? "show " : "hide ") + std::string(kLayout[control].name));
        if (on) {
            shown.insert(control);
        } else {
            shown.erase(control);
            // Hiding counts as losing the focus when the hidden control is the parent of the
            // focused one.
            focusLost += control == ParentIndex(focus) ? 1 : 0;
        }
    }
    void EnableControl(int control, bool on) override {
        if (on) {
            disabled.erase(control);
        } else {
            disabled.insert(control);
            // Disabling counts as losing the focus only for the focused control itself.
            focusLost += control == focus ? 1 : 0;
        }
    }
    // Captions are not checked, so they are dropped.
    void SetCaption(int, const char*) override {}
    void FocusControl(int control) override {
        calls.push_back("focus " + std::string(kLayout[control].name));
        focus = control;
    }
};

// A window stub whose box texts and method each test sets directly. StepChanged renders the model
// through the presenter into the display, so model must be set before any step change.
class ShowWindow : public StepWindow {
public:
    StepPresenter presenter;
    RecordingDisplay display;
    StepModel* model = nullptr;
    // Starts as the one file that both tests' predicates say exists.
    std::string fileBox = "/data/report";
    std::string folderBox;
    int method = 1;

    std::string FileBoxText() const override { return fileBox; }
    std::string FolderBoxText() const override { return folderBox; }
    std::string KeyFileBoxText() const override { return {}; }
    int MethodIndex() const override { return method; }
    // The password checks always pass, so the next steps are never held back by them.
    bool PasswordBoxEmpty() const override { return true; }
    bool PasswordTextEmpty() const override { return true; }
    bool PasswordsAgree() const override { return true; }
    void ShowMessage(const std::string&) override {}
    void StepChanged() override { presenter.Show(*model, method, display); }
    void ClearProgressPage() override {}
    void RunCoding() override {}
    bool RunStopped() const override { return true; }
    void RequestStop() override {}
    void CloseWindow() override {}
};

TEST(StepPresenterTest, TheNewPageComesAndTakesTheFocusBeforeTheOldOneGoes) {
    ShowWindow window;
    // The model gets two predicates: the first is true only for "/data/report", the second only
    // for "/data".
    StepModel model(window, {[](const std::string& p) { return p == "/data/report"; },
                             [](const std::string& p) { return p == "/data"; }});
    window.model = &model;
    model.FormCreate();
    EXPECT_EQ(window.display.focus, ControlIndex("FileName"));
    // Clearing the calls leaves only NextClick's calls to compare.
    window.display.calls.clear();

    model.NextClick();
    // Step 2: the method page shows, the chosen method takes the focus, then step 1's page goes.
    const std::vector<std::string> toStepTwo = {"show Group2", "focus Group2Item1", "hide Group1",
                                                "hide Pass1",  "hide Pass2",        "hide Pass3",
                                                "hide Group4"};
    // The new page is shown and takes the focus before any page is hidden, so no hide takes the
    // focus away.
    EXPECT_EQ(window.display.calls, toStepTwo);
    model.NextClick();
    // With method 1, step 3 focuses Memo1, and no hide or disable has taken the focus from the
    // focused control.
    EXPECT_EQ(window.display.focus, ControlIndex("Memo1"));
    EXPECT_EQ(window.display.focusLost, 0);
    EXPECT_TRUE(window.display.shown.count(ControlIndex("Pass2")));
    EXPECT_FALSE(window.display.shown.count(ControlIndex("Group2")));
    EXPECT_FALSE(window.display.disabled.count(ControlIndex("Back")));

    // A change that leaves the step and page as they are does not move the focus.
    window.display.calls.clear();
    // The focus is moved to Back by hand. The two BackClicks return to step 1, which focuses
    // FileName again.
    window.display.focus = ControlIndex("Back");
    model.BackClick();
    model.BackClick();
    EXPECT_EQ(window.display.focus, ControlIndex("FileName"));
    window.display.calls.clear();
    window.folderBox = "/data";
    // Emptying the file box and filling the folder box are edits that stay on step 1 and its page.
    // They must make no focus call; they leave FileName and its button disabled and DirName
    // enabled.
    window.fileBox.clear();
    model.FileNameChange();
    model.DirNameChange();
    for (const std::string& call : window.display.calls) {
        EXPECT_EQ(call.rfind("focus", 0), std::string::npos) << call;
    }
    EXPECT_TRUE(window.display.disabled.count(ControlIndex("FileName")));
    EXPECT_TRUE(window.display.disabled.count(ControlIndex("FileNameButton")));
    EXPECT_FALSE(window.display.disabled.count(ControlIndex("DirName")));
}

TEST(StepPresenterTest, EachStepFocusesItsFirstControl) {
    ShowWindow window;
    StepModel model(window, {[](const std::string& p) { return p == "/data/report"; },
                             [](const std::string&) { return false; }});
    window.model = &model;
    model.FormCreate();
    struct Case {
        int method;
        const char* first;  // on step 2, then on step 3
        const char* third;
    };
    for (const Case& c :
         {Case{0, "Group2Item0", "PassEdit"}, Case{1, "Group2Item1", "Memo1"},
          Case{2, "Group2Item2", "FilenameEdit1"}, Case{7, "Group2Item2", "FilenameEdit1"}}) {
        window.method = c.method;
        model.GoToStep(2);
        EXPECT_EQ(FirstControl(model, c.method), ControlIndex(c.first)) << c.method;
        model.GoToStep(3);
        // The focus on step 3 is checked only for methods 0 to 2.
        if (c.method <= 2) {
            EXPECT_EQ(window.display.focus, ControlIndex(c.third)) << c.method;
        }
        // Each round returns to step 1, so the last check expects the focus on FileName.
        model.GoToStep(1);
    }
    EXPECT_EQ(window.display.focus, ControlIndex("FileName"));
}

}  // namespace
}  // namespace velmora::steps
