/*
 * Builds the fixed-layout progress window and passes its button clicks on to the main window
 * through Form1, which may be null. The constructor publishes the window in the global Form4,
 * creates the widgets, connects them and only then runs FormCreate. No progress is worked out
 * here: the worker's queued calls write into the public widgets, after testing Form4, so that all
 * widget access stays on the window's thread.
 */
#include "gui/jobs/progress_window.h"

#include <QApplication>

#include "gui/app/main_window.h"

namespace tarvel {

TForm4* Form4 = nullptr;

namespace {
QLabel* size_label(QWidget* parent, const char* name, int x, int y) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setGeometry(x, y, 150, 15);
    return l;
}
}  // namespace

TForm4::TForm4(QWidget* parent) : QWidget(parent, Qt::FramelessWindowHint | Qt::Tool) {
    Form4 = this;
    setObjectName("Form4");
    setFont(FormFont());
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Midlight));  // the 3D light colour
    setPalette(pal);
    resize(336, 288);

    Panel1 = new TPanel(this, "Panel1", QString(), 3);
    Panel1->setGeometry(0, 0, 336, 289);
    Panel1->setPalette(pal);
    GroupBox1 = new QGroupBox(Panel1);
    GroupBox1->setObjectName("GroupBox1");
    GroupBox1->setGeometry(6, 6, 324, 118);
    ProgressBar1 = new QProgressBar(GroupBox1);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setGeometry(8, 24, 305, 25);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    // The bar's own text is off because Label2 and Label3 show the percentage below it.
    ProgressBar1->setTextVisible(false);
    Label2 = new QLabel(GroupBox1);
    Label2->setObjectName("Label2");
    Label2->setGeometry(230, 56, 47, 15);
    // Right-aligned to end at x 277, just before Label3 at 279, so the number stays next to its
    // percent sign whether it has one digit or three.
    Label2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label3 = new QLabel(GroupBox1);
    Label3->setObjectName("Label3");
    Label3->setGeometry(279, 56, 30, 15);
    Button1 = new QPushButton("Pause ", GroupBox1);
    Button1->setObjectName("Button1");
    Button1->setGeometry(40, 80, 113, 25);
    Button2 = new QPushButton("Cancel ", GroupBox1);
    Button2->setObjectName("Button2");
    Button2->setGeometry(168, 80, 113, 25);

    GroupBox2 = new QGroupBox("file(s) size", Panel1);
    GroupBox2->setObjectName("GroupBox2");
    GroupBox2->setGeometry(8, 128, 321, 153);
    Label1 = size_label(GroupBox2, "Label1", 8, 16);
    Label4 = size_label(GroupBox2, "Label4", 8, 32);
    Label5 = size_label(GroupBox2, "Label5", 8, 48);
    Label6 = size_label(GroupBox2, "Label6", 8, 64);
    Label7 = size_label(GroupBox2, "Label7", 8, 80);
    Label8 = size_label(GroupBox2, "Label8", 8, 96);
    Label9 = size_label(GroupBox2, "Label9", 8, 112);
    Label10 = size_label(GroupBox2, "Label10", 8, 128);
    Label11 = size_label(GroupBox2, "Label11", 160, 16);
    Label12 = size_label(GroupBox2, "Label12", 160, 32);
    Label13 = size_label(GroupBox2, "Label13", 160, 48);
    Label14 = size_label(GroupBox2, "Label14", 160, 64);
    Label15 = size_label(GroupBox2, "Label15", 160, 80);
    Label16 = size_label(GroupBox2, "Label16", 160, 96);
    Label17 = size_label(GroupBox2, "Label17", 160, 112);
    Label18 = size_label(GroupBox2, "Label18", 160, 128);
    // Index is channel minus 1, down the left column and then the right: SizeLabel(1) is Label1,
    // SizeLabel(2) is Label4 and SizeLabel(9) is Label11. Label2 and Label3 belong to the
    // percentage and must stay out.
    size_labels_ = {Label1,  Label4,  Label5,  Label6,  Label7,  Label8,  Label9,  Label10,
                    Label11, Label12, Label13, Label14, Label15, Label16, Label17, Label18};

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    // A frameless window has no title bar to drag, so the group box serves as the handle.
    new GroupBoxDrag(
        GroupBox1, [this](int x, int y) { GroupBox1MouseDown(x, y); },
        [this](int x, int y) { GroupBox1MouseMove(x, y); }, [this] { GroupBox1MouseUp(); });
    // Must come after the labels are created, since it writes to them.
    FormCreate();
}

TForm4::~TForm4() {
    // A window built later has already taken over Form4, and destroying the older one must not
    // clear that pointer.
    if (Form4 == this)
        Form4 = nullptr;
}

void TForm4::FormCreate() {
    Label2->setText("0");
    Label3->setText("% ");
}

void TForm4::Button1Click() {
    if (Form1)
        Form1->Button3Click();
}

void TForm4::Button2Click() {
    if (Button2->text() == "Cancel" && Form1)
        Form1->Button6Click();
    if (Form1) {
        Form1->Label16->setText(QString());
        Form1->Label17->setText(QString());
    }
    // Hidden, not deleted: Form4 stays valid, and progress calls still in the queue find their
    // widgets.
    hide();
    CloseStatus = "ok";
}

// Empties the same sixteen labels that size_labels_ holds and leaves the percentage alone.
void TForm4::ClearSizeLabels() {
    Label1->setText(QString());
    for (QLabel* l : {Label4, Label5, Label6, Label7, Label8, Label9, Label10, Label11, Label12,
                      Label13, Label14, Label15, Label16, Label17, Label18})
        l->setText(QString());
}

}  // namespace tarvel
