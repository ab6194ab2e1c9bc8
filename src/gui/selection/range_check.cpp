// Timer2: the once-a-second range check and size estimate.
#include "engine/selection/estimate.h"
#include "gui/app/main_window.h"

namespace tarvel {

void TForm1::Timer2Timer() {
    const std::string label12 = Label12->text().toStdString();
    EstimateInput input;
    input.start = PickerTime(DateTimePicker1, DateTimePicker2);
    input.end = PickerTime(DateTimePicker3, DateTimePicker4);
    for (int n = 1; n <= 16; ++n)
        input.channels[n - 1] = CheckBox(n)->isChecked();
    input.mode = NormalMode() ? RecordingMode::Normal : RecordingMode::Event;
    input.label12 = label12;
    const EstimateTick tick = Timer2Tick(Estimate, input);
    if (tick.message)
        ShowMessage(QString::fromStdString(*tick.message));
    if (tick.label12)
        Label12->setText(QString::fromStdString(*tick.label12));
}

}  // namespace tarvel
