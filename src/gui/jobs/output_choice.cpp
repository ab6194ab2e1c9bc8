// "Save as...": the output name and kind, and the way back to that choice.
#include "gui/jobs/output_choice.h"

#include "engine/catalogue/work_folder.h"
#include "gui/app/main_window.h"
#include "gui/jobs/progress_window.h"
#include "gui/selection/info_texts.h"

namespace tarvel {

// Drops leading directories, one per pass, until at most 50 characters remain; a text already that
// short comes back unchanged.
std::string ShortenPath(std::string text) {
    // The root "/" plays the part of a drive: it is always kept.
    constexpr size_t kKeep = 1;
    for (size_t pass = 0; text.size() > 50; ++pass) {
        // Pass 0 starts just after the root. Later passes start 4 further on, past the "..." and
        // slash already put in: "/data/clips/..." becomes "/.../clips/...", and pass 1 then starts
        // at index 5, the "c".
        size_t from = kKeep + 4 * pass;  // 0-based index of the first character looked at
        while (from + 1 < text.size() && text[from] != '/')
            ++from;
        text = text.substr(0, kKeep) + "..." + (from < text.size() ? text.substr(from) : "");
    }
    return text;
}

// The result keeps its dot. A dot before the last slash belongs to a directory, so "/a.b/clip" has
// no extension.
std::string ExtractFileExt(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return path.substr(dot);
}

// The suffix is added after shortening, so the result can exceed 50 characters. With filter 1
// "/v/clip" gives "/v/clip.drv", with filter 2 "/v/clip_xx.avi"; the extension test is
// case-sensitive.
std::string OutputDisplayName(const std::string& file_name, int filter_index) {
    if (file_name.empty())
        return {};
    const std::string display = ShortenPath(file_name);
    if (filter_index == 1)
        return ExtractFileExt(display) == ".drv" ? display : display + ".drv";
    if (filter_index == 2)
        return ExtractFileExt(display) == ".avi" ? display : display + "_xx.avi";
    return {};
}

void TForm1::Button2Click() {
    // Cleared first so that the checks below don't take an earlier choice for this dialog's
    // answer.
    SaveDialog1.FileName = "";
    SaveDialog1.Execute();
    const std::string name = SaveDialog1.FileName.get();
    const std::string display = OutputDisplayName(name, SaveDialog1.FilterIndex);
    if (!display.empty())
        Label4->setText(QString::fromStdString(display));
    Label4->resize(325, Label4->height());
    if (name.empty()) {
        // The controls are reset before the modal box opens, so they are already disabled while it
        // waits.
        ReturnToOutputChoice(FirstRecordingDate, FirstRecordingTime, LastRecordingDate,
                             LastRecordingTime);
        ShowMessage("Please specify file name!!");
        return;
    }
    for (QWidget* w :
         std::initializer_list<QWidget*>{DateTimePicker1, DateTimePicker2, DateTimePicker3,
                                         DateTimePicker4, Button4, Button5, Button3})
        w->setEnabled(true);
    if (NormalMode())
        EnableChannelBoxes();
    else
        DisableChannelBoxes();
    Label16->setText("Correct 'Time' box and ");
    Label17->setText("'Channels' box ");
}

void TForm1::ReturnToOutputChoice(const std::string& start_date, const std::string& start_time,
                                  const std::string& end_date, const std::string& end_time) {
    // An unknown free space shows as 0 KB; otherwise the division rounds down.
    const auto free_bytes = free_space_bytes(WorkFolderPath);
    Label8->setText(QString("%1 KB ").arg(free_bytes ? *free_bytes / 1024 : 0));
    Form4->ProgressBar1->setValue(0);
    Form4->Label2->setText("0");
    Label4->setText(QString());
    Label4->resize(325, Label4->height());
    SetPickersFromTexts(start_date, start_time, end_date, end_time);
    // Button2 isn't in this list: choosing a name there enables these same seven widgets again.
    for (QWidget* w :
         std::initializer_list<QWidget*>{DateTimePicker1, DateTimePicker2, DateTimePicker3,
                                         DateTimePicker4, Button3, Button4, Button5})
        w->setEnabled(false);
    DisableChannelBoxes();
    Label16->setText(kSaveAsPrompt);
    Label17->setText("button. ");
    Form4->GroupBox1->setTitle(QString());
    Button5Click();
}

}  // namespace tarvel
