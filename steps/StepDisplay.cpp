/*
 * Turns a StepModel's state into calls on a StepDisplay. FirstControl picks the control to focus,
 * and StepPresenter::Show turns controls on, sets the caption and focus, then turns controls off.
 * The presenter keeps the step and page it last focused for, so Show is meant to run after every
 * model change.
 */
#include "StepDisplay.h"

#include <algorithm>

namespace velmora::steps {

int FirstControl(const StepModel& model, int methodIndex) {
    switch (model.CurrentStep()) {
        case 1:
            return model.FileBoxEnabled() ? control::kFileName : control::kDirName;
        case 2:
            // Clamping keeps the focus on one of the three method controls for any index; for
            // example, 5 gives kMethod0 + 2 and -1 gives kMethod0.
            return control::kMethod0 + std::clamp(methodIndex, 0, 2);
        case 3:
            return model.PageVisible(Page::Password)       ? control::kPassEdit
                   : model.PageVisible(Page::PasswordText) ? control::kMemo1
                                                           : control::kFilenameEdit1;
        default:
            return control::kCancel;
    }
}

void StepPresenter::Show(const StepModel& model, int methodIndex, StepDisplay& display) {
    // Read from the model once, so the enabling pass and the disabling pass act on the same
    // values.
    const std::pair<int, bool> enabled[] = {
        {control::kBack, model.BackEnabled()},
        {control::kNext, model.NextEnabled()},
        {control::kFileName, model.FileBoxEnabled()},
        {control::kFileNameButton, model.FileBoxEnabled()},
        {control::kDirName, model.FolderBoxEnabled()},
        {control::kDirNameButton, model.FolderBoxEnabled()},
    };
    for (std::size_t i = 0; i < kPageCount; ++i) {
        if (model.PageVisible(static_cast<Page>(i))) {
            display.ShowControl(kPageControls[i], true);
        }
    }
    for (const auto& [id, on] : enabled) {
        if (on) {
            display.EnableControl(id, true);
        }
    }
    display.SetCaption(control::kCancel, model.CancelCaption());
    const std::pair<int, Page> shown{model.CurrentStep(), model.VisiblePage()};
    // The first call always focuses, since focusedFor_ starts empty.
    if (shown != focusedFor_) {
        focusedFor_ = shown;
        display.FocusControl(FirstControl(model, methodIndex));
    }
    for (const auto& [id, on] : enabled) {
        if (!on) {
            display.EnableControl(id, false);
        }
    }
    for (std::size_t i = 0; i < kPageCount; ++i) {
        if (!model.PageVisible(static_cast<Page>(i))) {
            display.ShowControl(kPageControls[i], false);
        }
    }
}

}  // namespace velmora::steps
