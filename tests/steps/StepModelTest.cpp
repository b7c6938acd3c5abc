// The wizard's steps without a window: a fake window holds the boxes' texts, a fake file system
// the files and folders that exist, and a run is whatever the test makes it do.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "RunTexts.h"
#include "StepModel.h"

namespace velmora::steps {
namespace {

class FakeWindow : public StepWindow {
public:
    std::string fileBox;
    std::string folderBox;
    std::string keyFileBox;
    int method = 0;
    std::string password;
    std::string passwordText;
    bool passwordsAgree = true;

    std::set<std::string> files;
    std::set<std::string> folders;

    StepModel* model = nullptr;
    bool stopped = true;  // the engine's flag: idle
    std::function<void()> duringRun;
    std::vector<std::string> events;  // "run", "clear", "stop", "close"
    int changes = 0;

    std::string FileBoxText() const override { return fileBox; }
    std::string FolderBoxText() const override { return folderBox; }
    std::string KeyFileBoxText() const override { return keyFileBox; }
    int MethodIndex() const override { return method; }
    bool PasswordBoxEmpty() const override { return password.empty(); }
    bool PasswordTextEmpty() const override { return passwordText.empty(); }
    bool PasswordsAgree() const override { return passwordsAgree; }
    void ShowMessage(const std::string& text) override { events.push_back("message: " + text); }

    void StepChanged() override { ++changes; }
    void ClearProgressPage() override { events.push_back("clear"); }
    void RunCoding() override {
        events.push_back("run");
        stopped = false;
        if (duringRun) {
            duringRun();
        }
        stopped = true;
    }
    bool RunStopped() const override { return stopped; }
    void RequestStop() override {
        events.push_back("stop");
        stopped = true;
    }
    // As a real window does: closing asks the model first.
    void CloseWindow() override {
        if (model->CloseQuery()) {
            events.push_back("close");
        }
    }

    FileProbe Probe() {
        return {[this](const std::string& p) { return files.count(p) != 0; },
                [this](const std::string& p) { return folders.count(p) != 0; }};
    }
};

class StepModelTest : public ::testing::Test {
protected:
    StepModelTest() {
        window.files = {"/data/report", "/data/two words.txt", "/keys/k.bin"};
        window.folders = {"/data", "/"};
        window.model = &model;
        model.FormCreate();
    }

    // Step 1 with an existing file, then the method, then step 3.
    void ToStepThree(int method) {
        window.fileBox = "/data/report";
        model.NextClick();
        window.method = method;
        model.NextClick();
        ASSERT_EQ(model.CurrentStep(), 3);
    }

    void ExpectStep(int step, Page page, bool back, bool next, const std::string& cancel) {
        EXPECT_EQ(model.CurrentStep(), step);
        for (std::size_t i = 0; i < kPageCount; ++i) {
            EXPECT_EQ(model.PageVisible(static_cast<Page>(i)), static_cast<Page>(i) == page)
                << "page " << i;
        }
        EXPECT_EQ(model.BackEnabled(), back);
        EXPECT_EQ(model.NextEnabled(), next);
        EXPECT_EQ(model.CancelCaption(), cancel);
    }

    FakeWindow window;
    StepModel model{window, window.Probe()};
};

TEST_F(StepModelTest, StartsOnStepOne) {
    ExpectStep(1, Page::Files, false, true, "Cancel");
    EXPECT_TRUE(model.FileBoxEnabled());
    EXPECT_TRUE(model.FolderBoxEnabled());
    EXPECT_GT(window.changes, 0);
    // Back on step 1 stays there; unknown steps change nothing.
    model.BackClick();
    model.GoToStep(0);
    model.GoToStep(5);
    ExpectStep(1, Page::Files, false, true, "Cancel");
}

TEST_F(StepModelTest, StepTwoNeedsAFileNamedByTheWholeTextOrAFolder) {
    struct Case {
        const char* name;
        std::string file;
        std::string folder;
        int step;
    };
    const Case cases[] = {
        {"both empty", "", "", 1},
        {"missing file", "/data/missing", "", 1},
        {"missing folder", "", "/nowhere", 1},
        {"folder in the file box", "/data", "", 1},
        {"file in the folder box", "", "/data/report", 1},
        {"existing file", "/data/report", "", 2},
        {"existing file, quoted", "\"/data/report\"", "", 2},
        {"existing file, blanks around", "  /data/report ", "", 2},
        {"name with a blank, unquoted", "/data/two words.txt", "", 2},
        {"name with a blank, quoted", "\"/data/two words.txt\"", "", 2},
        // The rule reads "/data/report", which exists: a typo must not code it.
        {"typo after a blank", "/data/report final.do", "", 1},
        {"quoted, then more", "\"/data/report\" x", "", 1},
        {"existing folder", "", "/data", 2},
        {"a typo, yet an existing folder", "/data/report final.do", "/data", 2},
    };
    for (const Case& c : cases) {
        model.FormCreate();
        window.fileBox = c.file;
        window.folderBox = c.folder;
        model.NextClick();
        EXPECT_EQ(model.CurrentStep(), c.step) << c.name;
        EXPECT_EQ(model.VisiblePage(), c.step == 1 ? Page::Files : Page::Method) << c.name;
        EXPECT_EQ(model.BackEnabled(), c.step == 2) << c.name;
    }
    EXPECT_TRUE(window.events.empty());
}

TEST_F(StepModelTest, StepThreeShowsThePageOfTheMethod) {
    const Page pages[] = {Page::Password, Page::PasswordText, Page::KeyFile};
    for (int method = 0; method < 3; ++method) {
        model.FormCreate();
        ToStepThree(method);
        ExpectStep(3, pages[method], true, true, "Cancel");
        model.BackClick();
        ExpectStep(2, Page::Method, true, true, "Cancel");
    }
    // No method chosen: step 3 shows no page, and step 4 cannot be entered from it.
    window.method = -1;
    model.NextClick();
    EXPECT_EQ(model.CurrentStep(), 3);
    for (std::size_t i = 0; i < kPageCount; ++i) {
        EXPECT_FALSE(model.PageVisible(static_cast<Page>(i)));
    }
    window.password = "pw";
    model.NextClick();
    EXPECT_EQ(model.CurrentStep(), 3);
}

TEST_F(StepModelTest, BackFromStepThreeRechecksTheTarget) {
    ToStepThree(0);
    window.files.erase("/data/report");
    model.BackClick();
    ExpectStep(3, Page::Password, true, true, "Cancel");
    // Back to step 1 from step 2 disables Back.
    window.files.insert("/data/report");
    model.BackClick();
    model.BackClick();
    ExpectStep(1, Page::Files, false, true, "Cancel");
}

TEST_F(StepModelTest, StepFourNeedsTheMethodsInput) {
    struct Case {
        const char* name;
        int method;
        std::string password;
        std::string text;
        std::string keyBox;
        bool runs;
    };
    const Case cases[] = {
        {"no password (the second box is not looked at)", 0, "", "", "", false},
        {"password", 0, "secret", "", "", true},
        {"empty text", 1, "secret", "", "", false},
        {"text of line breaks only", 1, "", "\n\n", "", true},
        {"no key file", 2, "secret", "lines", "", false},
        {"missing key file", 2, "", "", "/keys/missing", false},
        {"key file is a folder", 2, "", "", "/data", false},
        {"key file", 2, "", "", "/keys/k.bin", true},
        {"key file, quoted", 2, "", "", "\"/keys/k.bin\"", true},
    };
    for (const Case& c : cases) {
        model.FormCreate();
        window.events.clear();
        ToStepThree(c.method);
        window.password = c.password;
        window.passwordText = c.text;
        window.keyFileBox = c.keyBox;
        model.NextClick();
        if (c.runs) {
            ExpectStep(4, Page::Progress, true, false, "Close");
            EXPECT_EQ(window.events, (std::vector<std::string>{"clear", "run"})) << c.name;
        } else {
            ExpectStep(3, model.VisiblePage(), true, true, "Cancel");
            EXPECT_NE(model.VisiblePage(), Page::Progress) << c.name;
            EXPECT_TRUE(window.events.empty()) << c.name;
        }
    }
}

// After a run the window stays on step 4; Back leads to step 3, where Next runs again from a
// clean progress page.
TEST_F(StepModelTest, AfterARunBackAndNextRunAgain) {
    ToStepThree(1);
    window.passwordText = "a\nb";
    model.NextClick();
    ExpectStep(4, Page::Progress, true, false, "Close");
    model.NextClick();  // Next is disabled on step 4, and does nothing there
    EXPECT_EQ(window.events, (std::vector<std::string>{"clear", "run"}));
    model.BackClick();
    ExpectStep(3, Page::PasswordText, true, true, "Cancel");
    model.NextClick();
    EXPECT_EQ(window.events, (std::vector<std::string>{"clear", "run", "clear", "run"}));
}

TEST_F(StepModelTest, NavigationIsLockedDuringARun) {
    ToStepThree(0);
    window.password = "pw";
    bool checked = false;
    window.duringRun = [&] {
        checked = true;
        EXPECT_TRUE(model.Running());
        ExpectStep(4, Page::Progress, false, false, "Close");
        model.NextClick();
        EXPECT_EQ(model.CurrentStep(), 4);
        EXPECT_EQ(window.events, (std::vector<std::string>{"clear", "run"}));
    };
    model.NextClick();
    EXPECT_TRUE(checked);
    EXPECT_FALSE(model.Running());
    ExpectStep(4, Page::Progress, true, false, "Close");
}

// A step back while a run is in progress goes to step 3.
TEST_F(StepModelTest, StepBackDuringARun) {
    ToStepThree(0);
    window.password = "one";
    window.duringRun = [&] { model.BackClick(); };
    model.NextClick();
    ExpectStep(3, Page::Password, true, true, "Cancel");
}

// Two password boxes that differ send the user back to step 3 before anything runs; a target that
// is gone is said first, by the run, and the other methods have one box only.
TEST_F(StepModelTest, PasswordsThatDifferStepBackInsteadOfRunning) {
    const std::string differ = std::string("message: ") + messages::kPasswordsDiffer;
    struct Case {
        const char* name;
        int method;
        bool agree;
        bool targetGone;
        std::vector<std::string> events;
        int step;
    };
    const std::vector<Case> cases = {
        {"passwords agree", 0, true, false, {"clear", "run"}, 4},
        {"passwords differ", 0, false, false, {"clear", differ}, 3},
        {"differ, target gone", 0, false, true, {"clear", "run"}, 4},
        {"password text", 1, false, false, {"clear", "run"}, 4},
        {"key file", 2, false, false, {"clear", "run"}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWindow w;
        w.files = {"/data/report", "/keys/k.bin"};
        w.folders = {"/data"};
        StepModel m{w, w.Probe()};
        w.model = &m;
        m.FormCreate();
        w.fileBox = "/data/report";
        m.NextClick();
        w.method = c.method;
        m.NextClick();
        w.password = w.passwordText = "pw";
        w.keyFileBox = "/keys/k.bin";
        w.passwordsAgree = c.agree;
        if (c.targetGone) {
            w.files.erase("/data/report");
        }
        m.NextClick();
        EXPECT_EQ(w.events, c.events);
        EXPECT_EQ(m.CurrentStep(), c.step);
        EXPECT_FALSE(m.Running());
    }
}

TEST_F(StepModelTest, CancelClosesWhenIdleAndStopsARun) {
    // On steps 1 to 3, and after a run.
    for (int step = 1; step <= 4; ++step) {
        model.FormCreate();
        window.events.clear();
        if (step > 1) {
            window.fileBox = "/data/report";
            model.NextClick();
        }
        if (step > 2) {
            window.method = 0;
            model.NextClick();
        }
        if (step > 3) {
            window.password = "pw";
            model.NextClick();
            window.events.clear();
        }
        ASSERT_EQ(model.CurrentStep(), step);
        model.CancelClick();
        EXPECT_EQ(window.events, std::vector<std::string>{"close"}) << "step " << step;
    }

    // During a run the first press stops it; a second one closes once the run has unwound.
    model.BackClick();
    window.events.clear();
    window.duringRun = [&] {
        model.CancelClick();
        EXPECT_EQ(window.events.back(), "stop");
        EXPECT_TRUE(model.Running());
        model.CancelClick();
        EXPECT_TRUE(model.CloseRequested());
        EXPECT_EQ(window.events.back(), "stop");
    };
    model.NextClick();
    EXPECT_EQ(window.events, (std::vector<std::string>{"clear", "run", "stop", "stop", "close"}));
}

// A run that an error left with the engine's flag cleared: the first Cancel only sets it.
TEST_F(StepModelTest, CancelAfterARunThatLeftTheFlagCleared) {
    ToStepThree(0);
    window.password = "pw";
    model.NextClick();
    window.stopped = false;
    window.events.clear();
    model.CancelClick();
    EXPECT_EQ(window.events, std::vector<std::string>{"stop"});
    model.CancelClick();
    EXPECT_EQ(window.events, (std::vector<std::string>{"stop", "close"}));
}

TEST_F(StepModelTest, ClosingTheWindowDuringARunStopsItFirst) {
    EXPECT_TRUE(model.CloseQuery());
    ToStepThree(0);
    window.password = "pw";
    window.duringRun = [&] {
        EXPECT_FALSE(model.CloseQuery());
        EXPECT_TRUE(model.CloseRequested());
        EXPECT_EQ(window.events.back(), "stop");
    };
    model.NextClick();
    EXPECT_EQ(window.events, (std::vector<std::string>{"clear", "run", "stop", "close"}));
    // A later run starts with no close pending.
    window.duringRun = [&] { EXPECT_FALSE(model.CloseRequested()); };
    model.BackClick();
    model.NextClick();
}

// Enter goes on as Next does, entry conditions included, up to the run and no further; Esc is
// Cancel: it stops a run, and otherwise closes the window.
TEST_F(StepModelTest, EnterGoesOnAndEscapeCancels) {
    model.EnterPressed();  // no file yet
    ExpectStep(1, Page::Files, false, true, "Cancel");
    window.fileBox = "/data/report";
    model.EnterPressed();
    ExpectStep(2, Page::Method, true, true, "Cancel");
    model.EnterPressed();
    ExpectStep(3, Page::Password, true, true, "Cancel");
    model.EnterPressed();  // no password yet
    ExpectStep(3, Page::Password, true, true, "Cancel");
    window.password = "pw";
    window.duringRun = [&] {
        model.EnterPressed();  // nothing during a run
        EXPECT_EQ(window.events, (std::vector<std::string>{"clear", "run"}));
        model.EscapePressed();
        EXPECT_EQ(window.events.back(), "stop");
        EXPECT_TRUE(model.Running());
    };
    model.EnterPressed();
    ExpectStep(4, Page::Progress, true, false, "Close");
    model.EnterPressed();  // Next is off after a run: Enter neither runs again nor goes back
    EXPECT_EQ(window.events, (std::vector<std::string>{"clear", "run", "stop"}));
    model.EscapePressed();
    EXPECT_EQ(window.events.back(), "close");
}

TEST_F(StepModelTest, FileAndFolderBoxesSwitchEachOtherOff) {
    struct Case {
        const char* name;
        std::string file;
        std::string folder;
        bool fileBoxOn;
        bool folderBoxOn;
    };
    const Case cases[] = {
        {"both empty", "", "", true, true},
        {"a name in the file box", "a", "", true, false},
        {"blanks name no file", "   ", "", true, true},
        {"empty quotes name no file", "\"\"", "", true, true},
        {"a folder", "", "b", false, true},
        {"blanks in the folder box count", "", " ", false, true},
    };
    for (const Case& c : cases) {
        window.fileBox = c.file;
        window.folderBox = c.folder;
        model.FileNameChange();
        model.DirNameChange();
        EXPECT_EQ(model.FileBoxEnabled(), c.fileBoxOn) << c.name;
        EXPECT_EQ(model.FolderBoxEnabled(), c.folderBoxOn) << c.name;
    }
}

TEST_F(StepModelTest, FileBoxesGiveTheNamesOfTheRule) {
    window.fileBox = "/data/two words.txt";
    EXPECT_EQ(model.FileName(), "/data/two words.txt");
    window.fileBox = "/data/no such.txt";
    EXPECT_EQ(model.FileName(), "/data/no");
    window.keyFileBox = "\"/keys/a b\"";
    EXPECT_EQ(model.KeyFileName(), "/keys/a b");
}

}  // namespace
}  // namespace velmora::steps
