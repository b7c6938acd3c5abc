#pragma once

// How a window shows the step model's state: which controls come on and go, in an order that
// keeps screen readers quiet, and which control takes the focus when a page comes up. Controls
// are named by their place in the layout table (PageLayout.h).

#include <optional>
#include <utility>

#include "PageLayout.h"
#include "StepModel.h"

namespace velmora::steps {

// What the window does for each control; it is told only what the model decides.
class StepDisplay {
public:
    virtual ~StepDisplay() = default;

    virtual void ShowControl(int control, bool shown) = 0;
    virtual void EnableControl(int control, bool enabled) = 0;
    virtual void SetCaption(int control, const char* caption) = 0;
    virtual void FocusControl(int control) = 0;
};

// The control that takes the focus when the current page comes up: the file box (the folder box
// while the file box is off) on step 1, the chosen method (`methodIndex`) on step 2, the first
// box of the method's page on step 3, Close on step 4.
int FirstControl(const StepModel& model, int methodIndex);

// Shows the model's state after each change.
class StepPresenter {
public:
    // What comes on comes first, then the focus moves to the page's first control (only when
    // the step or the page has changed since the last time), then the rest goes: hiding or
    // disabling the control that has the focus would pass the focus on first, and a screen
    // reader would read out every control it passes.
    void Show(const StepModel& model, int methodIndex, StepDisplay& display);

private:
    std::optional<std::pair<int, Page>> focusedFor_;  // the step and page the focus was set for
};

}  // namespace velmora::steps
