// Timer2: the once-a-second range check and size estimate.
#include "engine/selection/messages.h"
#include "gui/app/main_window.h"
#include "gui/selection/info_texts.h"

namespace tarvel {

void TForm1::Timer2Timer() {
    // The pickers and boxes are copied into Selection first, so the check and the estimate work
    // from what the form shows now.
    Selection.SetRange(PickerTime(DateTimePicker1, DateTimePicker2),
                       PickerTime(DateTimePicker3, DateTimePicker4));
    Selection.SetChannels(CheckedChannels());
    const EstimateCheck check = Selection.CheckRange();
    if (check.warn)
        ShowNotice(check.problem == RangeProblem::OutOfRange ? Notice::OutOfRange
                                                             : Notice::EndBeforeStart);
    // When the check has just taken a baseline, Label12 keeps its text for this tick.
    if (!check.baseline_taken)
        Label12->setText(MBFigureText(Selection.estimate_mb()));
}

}  // namespace tarvel
