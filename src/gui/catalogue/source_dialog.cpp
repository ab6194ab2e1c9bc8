/*
 * Lets the user pick the source folder and leaves the answer for TForm1::Button1Click, which waits
 * until the dialog is hidden. Drive choice and double-click both go through SetDirectory, which
 * stores the path, rebuilds the list and matches the drive selector to it. Ok and Cancel differ
 * only in the SourceResult they leave; the path stays readable through Form3 in either case.
 */
#include "gui/catalogue/source_dialog.h"

#include <QApplication>
#include <QDir>
#include <QStorageInfo>

namespace tarvel {

TForm3* Form3 = nullptr;

namespace {
// Holds each row's full path, because the visible text is only an indented folder name.
constexpr int kPathRole = Qt::UserRole;
}

TForm3::TForm3(QWidget* parent) : QWidget(parent, Qt::FramelessWindowHint | Qt::Tool) {
    Form3 = this;
    setObjectName("Form3");
    setWindowTitle("Source");
    setFont(FormFont());
    setAutoFillBackground(true);
    QPalette pal = palette();
    // The child panel gets its own palette below, or it would inherit this highlight colour.
    pal.setColor(QPalette::Window, pal.color(QPalette::Highlight));  // the active caption colour
    setPalette(pal);
    resize(293, 301);

    Panel1 = new TPanel(this, "Panel1", QString(), 3);
    Panel1->setGeometry(0, 0, 293, 301);
    Panel1->setPalette(OwnPalette());
    GroupBox1 = new QGroupBox(Panel1);
    GroupBox1->setObjectName("GroupBox1");
    GroupBox1->setGeometry(6, 6, 281, 289);

    Label1 = new QLabel("Drive ", GroupBox1);
    Label1->setObjectName("Label1");
    Label1->setGeometry(22, 22, 100, 15);
    DriveComboBox1 = new QComboBox(GroupBox1);
    DriveComboBox1->setObjectName("DriveComboBox1");
    DriveComboBox1->setGeometry(22, 38, 238, 21);
    Label2 = new QLabel("Directory", GroupBox1);
    Label2->setObjectName("Label2");
    Label2->setGeometry(22, 62, 100, 15);
    DirectoryListBox1 = new QListWidget(GroupBox1);
    DirectoryListBox1->setObjectName("DirectoryListBox1");
    DirectoryListBox1->setGeometry(22, 78, 238, 123);
    DirectoryListBox1->setUniformItemSizes(true);
    Label3 = new QLabel(GroupBox1);
    Label3->setObjectName("Label3");
    Label3->setGeometry(35, 214, 221, 15);
    Label3->setTextFormat(Qt::PlainText);
    Button1 = new QPushButton("Ok", GroupBox1);
    Button1->setObjectName("Button1");
    Button1->setGeometry(22, 238, 107, 25);
    Button2 = new QPushButton("Cancel", GroupBox1);
    Button2->setObjectName("Button2");
    Button2->setGeometry(152, 238, 105, 25);

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    // activated fires only on a user's choice, so the setCurrentIndex call in SetDirectory does
    // not come back here.
    connect(DriveComboBox1, &QComboBox::activated, this, [this](int) { DriveComboBox1Change(); });
    connect(DirectoryListBox1, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { DirectoryListBox1DblClick(item); });
    new GroupBoxDrag(
        GroupBox1, [this](int x, int y) { GroupBox1MouseDown(x, y); },
        [this](int x, int y) { GroupBox1MouseMove(x, y); }, [this] { GroupBox1MouseUp(); });

    // The drives come first, since SetDirectory looks up the folder's volume among them.
    RefreshDrives();
    SetDirectory("/");
}

// Clears the global only while it still points here, so a dialog created later keeps its
// registration.
TForm3::~TForm3() {
    if (Form3 == this)
        Form3 = nullptr;
}

void TForm3::RefreshDrives() {
    DriveComboBox1->clear();
    QStringList roots;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || !volume.isReady())
            continue;
        const QString root = volume.rootPath();
        // Pseudo file systems hold no recordings.
        const QByteArray type = volume.fileSystemType();
        const bool pseudo = type == "proc" || type == "sysfs" || type == "tmpfs" ||
                            type == "devtmpfs" || type == "cgroup2" || type == "overlay";
        // A root of "/" stays even on a pseudo type such as overlay.
        if (pseudo && root != "/")
            continue;
        if (!roots.contains(root))
            roots << root;
    }
    // With "/" in the list, SetDirectory finds a matching volume for every absolute path.
    if (!roots.contains("/"))
        roots.prepend("/");
    roots.sort();
    DriveComboBox1->addItems(roots);
}

// Rebuilds the whole list for one folder. For "/media/usb" the rows are "/", "media" indented by 2
// and "usb" by 4, then the subfolders of usb indented by 6.
void TForm3::SetDirectory(const QString& path) {
    QString clean = QDir::cleanPath(path.isEmpty() ? QString("/") : path);
    directory_ = clean;
    Label3->setText(clean);
    Label3->setToolTip(clean);

    DirectoryListBox1->clear();
    // The ancestors, from "/" down to the current folder, then its subfolders.
    QStringList parts = clean.split('/', Qt::SkipEmptyParts);
    QString walk = "/";
    auto add = [&](const QString& text, const QString& full, int depth) {
        auto* item = new QListWidgetItem(QString(depth * 2, ' ') + text, DirectoryListBox1);
        item->setData(kPathRole, full);
    };
    add("/", "/", 0);
    for (int i = 0; i < parts.size(); ++i) {
        walk = walk == "/" ? "/" + parts[i] : walk + "/" + parts[i];
        add(parts[i], walk, i + 1);
    }
    // Selects the current folder itself: the last row, as long as the subfolders are not yet
    // added.
    DirectoryListBox1->setCurrentRow(DirectoryListBox1->count() - 1);
    const QStringList subs =
        QDir(clean).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QString& sub : subs)
        add(sub, clean == "/" ? "/" + sub : clean + "/" + sub, parts.size() + 1);

    // Keep the drive selector on the volume that holds the folder.
    int best = -1, best_len = -1;
    for (int i = 0; i < DriveComboBox1->count(); ++i) {
        const QString root = DriveComboBox1->itemText(i);
        // The added slash stops "/media/usb" from claiming "/media/usb2". Among the roots that do
        // hold the folder the longest wins, so "/media/usb" beats "/".
        const bool holds = root == "/" || clean == root || clean.startsWith(root + "/");
        if (holds && root.size() > best_len) {
            best = i;
            best_len = root.size();
        }
    }
    if (best >= 0)
        DriveComboBox1->setCurrentIndex(best);
}

void TForm3::Button1Click() {
    // Hiding ends the wait in TForm1::Button1Click. That loop tests visibility only after this
    // handler has returned, so the result set next is in place by then.
    hide();
    SourceResult = "ok";
}

void TForm3::Button2Click() {
    // Select runs the catalogue only on "ok"; after a cancel it still passes the current folder to
    // SetSource.
    SourceResult = "nook";
    hide();
}

void TForm3::DriveComboBox1Change() {
    SetDirectory(DriveComboBox1->currentText());
}

void TForm3::DirectoryListBox1DblClick(QListWidgetItem* item) {
    // toString yields a separate string, so the path outlives the item that SetDirectory deletes
    // when it clears the list.
    if (item)
        SetDirectory(item->data(kPathRole).toString());
}

}  // namespace tarvel
