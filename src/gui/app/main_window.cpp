/*
 * Builds the tool's frameless main window from widgets at fixed pixel positions and routes their
 * signals to the form's handlers. The constructor first creates the widgets and connections, then
 * puts them in their starting state, where little more than choosing a source is possible. Closing
 * and destruction both stop the workers before any window goes away.
 */
#include "gui/app/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <ctime>

#include "engine/catalogue/work_folder.h"
#include "gui/catalogue/source_dialog.h"
#include "gui/jobs/progress_window.h"
#include "gui/jobs/worker.h"
#include "gui/selection/event_grid.h"

namespace tarvel {

// Points to the form constructed last, and is null before the first one and after that form is
// destroyed.
TForm1* Form1 = nullptr;

namespace {

// Returns the widget it was given, so a helper can create, name and position it in one expression
// with its type kept.
template <class W>
W* place(W* w, const char* name, int x, int y, int width, int height) {
    w->setObjectName(name);
    w->setGeometry(x, y, width, height);
    return w;
}

QLabel* label(QWidget* parent, const char* name, const QString& text, int x, int y, int width,
              int height = 15) {
    return place(new QLabel(text, parent), name, x, y, width, height);
}

QPushButton* button(QWidget* parent, const char* name, const QString& text, int x, int y, int width,
                    int height = 25) {
    return place(new QPushButton(text, parent), name, x, y, width, height);
}

QGroupBox* group(QWidget* parent, const char* name, const QString& title, int x, int y, int width,
                 int height) {
    return place(new QGroupBox(title, parent), name, x, y, width, height);
}

// A label with the window colour behind it (the source and output lines).
void window_colour(QLabel* l) {
    // A label paints no background of its own by default; without this the palette change below
    // would not show.
    l->setAutoFillBackground(true);
    QPalette pal = l->palette();
    // The fill uses the Window role, so that role takes the Base colour, the one entry fields have
    // as background.
    pal.setColor(QPalette::Window, pal.color(QPalette::Base));
    l->setPalette(pal);
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent, Qt::FramelessWindowHint) {
    // Set before the layout is built, so the form can already be reached through Form1 while most
    // of its widget pointers are not yet assigned.
    Form1 = this;
    setObjectName("Form1");
    setWindowTitle("Tarvel Tool");
    setFont(FormFont());
    // Has to run before FormCreate, which uses the widgets, timers and check boxes made here.
    BuildLayout();
    FormCreate();
}

TForm1::~TForm1() {
    // Covers a form destroyed without being closed. After a normal close this is the second call,
    // so StopWorkers has to bear being repeated.
    StopWorkers();
    // A form constructed later may have taken the pointer over; that one must stay registered.
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::BuildLayout() {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Shadow));  // the window frame colour
    setPalette(pal);
    resize(479, 421);

    Panel1 = new TPanel(this, "Panel1", QString(), 3);
    Panel1->setGeometry(0, 0, 479, 421);
    // Child widgets inherit their parent's palette, so without its own the panel would take on the
    // frame colour set above.
    Panel1->setPalette(OwnPalette());

    GroupBox4 = group(Panel1, "GroupBox4", "Tarvel Tool", 6, 6, 467, 409);
    Label1 = label(GroupBox4, "Label1", "From :", 14, 24, 40);
    Label3 = label(GroupBox4, "Label3", QString(), 56, 24, 325);
    Label2 = label(GroupBox4, "Label2", "Save : ", 14, 46, 40);
    Label4 = label(GroupBox4, "Label4", QString(), 56, 46, 325);
    window_colour(Label3);
    window_colour(Label4);
    Button1 = button(GroupBox4, "Button1", "Select", 388, 19, 69, 25);
    Button2 = button(GroupBox4, "Button2", "Save as...", 388, 42, 69, 25);
    Button1->setGeometry(388, 16, 69, 25);

    Panel2 = new TPanel(GroupBox4, "Panel2", "Normal");
    Panel2->setGeometry(264, 72, 89, 25);
    Panel2->SetSingleBorder(true);
    Panel2->OnClick = [this] { Panel2Click(); };
    Panel3 = new TPanel(GroupBox4, "Panel3", "Event");
    Panel3->setGeometry(352, 72, 89, 25);
    Panel3->OnClick = [this] { Panel3Click(); };

    GroupBox1 = group(GroupBox4, "GroupBox1", "Time", 14, 104, 227, 80);
    Label5 = label(GroupBox1, "Label5", "Start", 10, 26, 34);
    Label6 = label(GroupBox1, "Label6", "End ", 10, 52, 34);
    // Pickers 1 and 2 are the date and time of the Start row, 3 and 4 those of the End row.
    DateTimePicker1 = MakeDatePicker(GroupBox1, "DateTimePicker1");
    DateTimePicker1->setGeometry(46, 22, 96, 22);
    DateTimePicker2 = MakeTimePicker(GroupBox1, "DateTimePicker2");
    DateTimePicker2->setGeometry(146, 22, 72, 22);
    DateTimePicker3 = MakeDatePicker(GroupBox1, "DateTimePicker3");
    DateTimePicker3->setGeometry(46, 48, 96, 22);
    DateTimePicker4 = MakeTimePicker(GroupBox1, "DateTimePicker4");
    DateTimePicker4->setGeometry(146, 48, 72, 22);

    GroupBox3 = group(GroupBox4, "GroupBox3", "Channels", 248, 104, 209, 266);
    for (int n = 1; n <= 16; ++n) {
        // Two columns of eight, filled downwards: n = 9 gives column 1, row 0, at x 114, y 22.
        // Names and captions count from 1, the CheckBoxes array from 0.
        const int column = (n - 1) / 8, row = (n - 1) % 8;
        auto* box = new QCheckBox(QString("Channel%1").arg(n), GroupBox3);
        box->setObjectName(QString("CheckBox%1").arg(n));
        box->setGeometry(14 + column * 100, 22 + row * 24, 90, 20);
        CheckBoxes[n - 1] = box;
    }
    Button4 = button(GroupBox3, "Button4", "Clear", 14, 226, 82);
    Button5 = button(GroupBox3, "Button5", "All", 114, 226, 82);

    GroupBox2 = group(GroupBox4, "GroupBox2", "Info", 14, 188, 227, 182);
    Label18 = label(GroupBox2, "Label18", QString(), 8, 18, 40);
    Label19 = label(GroupBox2, "Label19", QString(), 50, 18, 170);
    Label20 = label(GroupBox2, "Label20", QString(), 8, 34, 40);
    Label21 = label(GroupBox2, "Label21", QString(), 50, 34, 170);
    Label15 = label(GroupBox2, "Label15", "Message : ", 8, 56, 60);
    Label16 = label(GroupBox2, "Label16", QString(), 68, 56, 154);
    Label17 = label(GroupBox2, "Label17", QString(), 68, 72, 154);
    Label7 = label(GroupBox2, "Label7", QString(), 8, 94, 96);
    Label8 = label(GroupBox2, "Label8", QString(), 104, 94, 118);
    Label9 = label(GroupBox2, "Label9", QString(), 8, 114, 214);
    Label10 = label(GroupBox2, "Label10", QString(), 104, 130, 118);
    Label11 = label(GroupBox2, "Label11", QString(), 8, 146, 214);
    Label12 = label(GroupBox2, "Label12", QString(), 104, 162, 118);

    Button7 = button(GroupBox4, "Button7", "Update", 14, 376, 75);
    Button6 = button(GroupBox4, "Button6", "Terminate", 94, 376, 75);
    Button9 = button(GroupBox4, "Button9", "rbxf", 174, 376, 75);
    Button3 = button(GroupBox4, "Button3", "Ok", 300, 376, 75);
    Button8 = button(GroupBox4, "Button8", "Cancel", 382, 376, 75);
    Button8->setToolTip(QString::fromUtf8("\xe9\x97\x9c\xe9\x96\x89"));

    // A child of the form, not of Panel1, so it does not inherit the panel's palette and is given
    // the same one here. Being created after Panel1, it is stacked above it where the two overlap.
    GroupBox5 = group(this, "GroupBox5", "EventList", 464, 30, 9, 361);
    GroupBox5->setAutoFillBackground(true);
    GroupBox5->setPalette(OwnPalette());
    StringGrid1 = new QTableWidget(15, 5, GroupBox5);
    StringGrid1->setObjectName("StringGrid1");
    SetupEventGrid(StringGrid1);

    // The timers belong to the form and do not run yet; FormCreate sets their intervals.
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer2 = new QTimer(this);
    Timer2->setObjectName("Timer2");
    Timer3 = new QTimer(this);
    Timer3->setObjectName("Timer3");

    // The lambdas hold a bare this. Naming the form as context as well ties each connection to its
    // lifetime.
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
    connect(Button6, &QPushButton::clicked, this, [this] { Button6Click(); });
    connect(Button7, &QPushButton::clicked, this, [this] { Button7Click(); });
    connect(Button8, &QPushButton::clicked, this, [this] { Button8Click(); });
    connect(Button9, &QPushButton::clicked, this, [this] { Button9Click(); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(Timer2, &QTimer::timeout, this, [this] { Timer2Timer(); });
    connect(Timer3, &QTimer::timeout, this, [this] { Timer3Timer(); });
    // Qt passes row then column, both from 0; the handler takes the column first and the row from
    // 1, so a press on row 0, column 2 arrives as (2, 1).
    connect(StringGrid1, &QTableWidget::cellPressed, this,
            [this](int row, int col) { StringGrid1SelectCell(col, row + 1); });
    // The cell can be ignored because a double click follows a press, which has already passed it
    // to StringGrid1SelectCell.
    connect(StringGrid1, &QTableWidget::cellDoubleClicked, this,
            [this](int, int) { StringGrid1DblClick(); });
    // A frameless window has no system title bar, so mouse presses, moves and releases on
    // GroupBox4 go to the form's own handlers.
    new GroupBoxDrag(
        GroupBox4, [this](int x, int y) { GroupBox4MouseDown(x, y); },
        [this](int x, int y) { GroupBox4MouseMove(x, y); }, [this] { GroupBox4MouseUp(); });
}

void TForm1::FormCreate() {
    // The form is 8 pixels wider than Panel1 (487 against 479), which leaves a strip of the frame
    // colour at the right edge.
    resize(487, height());
    Panel1->resize(479, Panel1->height());
    GroupBox5->resize(0, GroupBox5->height());
    GroupBox5->hide();
    Button9->hide();
    NoChannelFlag = 0;
    Label3->resize(325, Label3->height());
    Label4->resize(325, Label4->height());
    Button6->hide();
    Button7->hide();
    // Setting an interval does not start a timer, so all three stay idle until something starts
    // them.
    Timer1->setInterval(500);
    Timer2->setInterval(1000);
    Timer3->setInterval(500);
    Timer1->stop();
    Timer2->stop();
    Timer3->stop();
    DisableChannelBoxes();
    // Together with the hidden buttons this leaves Button1 (Select) and Button8 (Cancel) as the
    // push buttons that can be used, in line with the message set below.
    for (QWidget* w : std::initializer_list<QWidget*>{DateTimePicker1, DateTimePicker2,
                                                      DateTimePicker3, DateTimePicker4, Panel2,
                                                      Panel3, Button2, Button3, Button4, Button5})
        w->setEnabled(false);
    // Called directly as a function: disabled boxes can still be ticked from code, so all 16
    // channels start selected.
    Button5Click();
    Label16->setText("Please click 'Select' ");
    Label17->setText("button. ");
    // When no work folder can be prepared, WorkFolderPath keeps the value it had, and SetSource
    // below still receives it.
    if (auto folder = PrepareWorkFolder())
        WorkFolderPath = *folder;
    Selection.SetSource(ChosenDirectory(), WorkFolderPath);
    // The same texts that timeText(0) and dateText(0) produce.
    EpochTimeText = "0:0:0";
    EpochDateText = "1970/1/1";
    // A second table of the same boxes, indexed by channel number, so it must have room for index
    // 16.
    for (int n = 1; n <= 16; ++n)
        ChannelBoxes[n] = CheckBoxes[n - 1];
}

// Element 0 of the result is Channel1 and element 15 is Channel16, while CheckBox() is asked by
// channel number.
std::array<bool, 16> TForm1::CheckedChannels() const {
    std::array<bool, 16> channels{};
    for (int n = 1; n <= 16; ++n)
        channels[n - 1] = CheckBox(n)->isChecked();
    return channels;
}

// Disabling keeps the ticks, so CheckedChannels still reports the last choice while the boxes are
// locked.
void TForm1::DisableChannelBoxes() {
    for (auto* box : CheckBoxes)
        box->setEnabled(false);
}

void TForm1::EnableChannelBoxes() {
    for (auto* box : CheckBoxes)
        box->setEnabled(true);
}

void TForm1::Button4Click() {
    for (auto* box : CheckBoxes)
        box->setChecked(false);
}

void TForm1::Button5Click() {
    for (auto* box : CheckBoxes)
        box->setChecked(true);
}

// close() goes through closeEvent, so Cancel stops the workers too.
void TForm1::Button8Click() {
    close();
}

void TForm1::closeEvent(QCloseEvent* event) {
    // The worker reports to these windows: stop it (its files are closed complete)
    // before they go.
    StopWorkers();
    // Either window may not exist at this point, hence the null tests.
    if (Form3)
        Form3->close();
    if (Form4)
        Form4->close();
    // Accepted in every case: a running job is stopped and cannot hold the window open.
    event->accept();
}

}  // namespace tarvel
