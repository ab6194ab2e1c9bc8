// The progress window of a running export: bar and percentage, the activity line
// in its group box caption, Pause/Resume and Cancel/Ok, and the megabytes
// written per channel.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <array>

#include "gui/app/platform.h"

namespace tarvel {

class TForm4 : public QWidget {
    Q_OBJECT
  public:
    explicit TForm4(QWidget* parent = nullptr);
    ~TForm4() override;

    QProgressBar* ProgressBar1;
    QLabel *Label2, *Label3;
    QPushButton *Button1, *Button2;
    QGroupBox* GroupBox1;
    TPanel* Panel1;
    QLabel* Label1;
    QGroupBox* GroupBox2;
    QLabel *Label4, *Label5, *Label6, *Label7, *Label8, *Label9, *Label10, *Label11, *Label12,
        *Label13, *Label14, *Label15, *Label16, *Label17, *Label18;
    // The size label of channel c is SizeLabel(c).
    QLabel* SizeLabel(int channel) const { return size_labels_[channel - 1]; }

    // "nook" from construction on; "ok" once Button2 has closed the window.
    std::string CloseStatus = "nook";

    void FormCreate();
    void Button1Click();
    void Button2Click();
    void ClearSizeLabels();

    DragState Drag;
    void GroupBox1MouseDown(int x, int y) { Drag.MouseDown(x, y); }
    void GroupBox1MouseMove(int x, int y) { Drag.MouseMove(this, x, y); }
    void GroupBox1MouseUp() { Drag.MouseUp(); }

  private:
    std::array<QLabel*, 16> size_labels_{};
};

extern TForm4* Form4;

}  // namespace tarvel
