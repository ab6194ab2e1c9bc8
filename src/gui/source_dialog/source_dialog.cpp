/*
 * Lets the user pick a folder, or a disk image file, as the source. One stored path is the choice:
 * highlighting a row, opening a folder or a drive, and picking an image all write it through
 * showChoice. Opening goes through setDirectory, which rebuilds the list and moves the drive
 * selector to match. The drives have to be filled before setDirectory runs, because it searches
 * them for the volume that holds the folder. Ok and Cancel both hide the window and then emit
 * answered.
 */
#include "gui/source_dialog/source_dialog.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QStorageInfo>
#include <QStyledItemDelegate>

namespace tarvel {

namespace {
// The full path of a row. The row's text is just the last part of it, so the text cannot be used
// to open the folder.
constexpr int kPathRole = Qt::UserRole;
constexpr int kDepthRole = Qt::UserRole + 1;

// Indents a folder by its depth. The names themselves carry no blanks, so a
// typed letter finds the folder it starts.
class FolderDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The option is const, so a copy is shifted. Only the painting moves, by 10 pixels a
        // level: a row of depth 3 starts 30 pixels in. The item's text stays as it is for the
        // keyboard search.
        QStyleOptionViewItem indented = option;
        indented.rect.adjust(index.data(kDepthRole).toInt() * 10, 0, 0, 0);
        QStyledItemDelegate::paint(painter, indented, index);
    }
};
}  // namespace

SourceDialog::SourceDialog(QWidget* parent) : QWidget(parent, Qt::FramelessWindowHint | Qt::Tool) {
    setObjectName("sourceDialog");
    setWindowTitle("Source");
    setFont(formFont());
    buildLayout();
    connect(okButton_, &QPushButton::clicked, this, &SourceDialog::accept);
    connect(cancelButton_, &QPushButton::clicked, this, &SourceDialog::reject);
    // activated is emitted for the user's own picks, not for setCurrentIndex. With
    // currentIndexChanged, the selection made inside setDirectory would call openDrive and throw
    // the user back to the root of the volume.
    connect(drivePicker_, &QComboBox::activated, this, [this](int) { openDrive(); });
    connect(imageButton_, &QPushButton::clicked, this, [this] {
        // The choice may be an image file picked earlier. The file dialog then starts in the
        // folder of that file, since a file cannot be its directory.
        const QString at =
            QFileInfo(directory_).isFile() ? QFileInfo(directory_).absolutePath() : directory_;
        imageDialog_->setDirectory(at);
        imageDialog_->open();
    });
    connect(imageDialog_, &QFileDialog::fileSelected, this,
            [this](const QString& file) { showChoice(file); });
    connect(folderList_, &QListWidget::itemDoubleClicked, this, &SourceDialog::openFolder);
    // The highlighted folder is the choice (Ok takes it); opening it lists its
    // subfolders.
    connect(folderList_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        // The item is null when the list loses its current row. The choice then stays as it was.
        if (item)
            showChoice(item->data(kPathRole).toString());
    });
    // The list has the focus and sees the keys first, so Enter has to be caught in a filter on it,
    // not in the dialog's keyPressEvent.
    folderList_->installEventFilter(this);
    new WindowDrag(frameBox_, this);
    refreshDrives();
    setDirectory("/");
}

// Every size and position of the window.
void SourceDialog::buildLayout() {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Highlight));  // the active caption colour
    setPalette(pal);
    resize(293, 301);

    surfacePanel_ = new BevelPanel(this, "surfacePanel", QString(), 3);
    surfacePanel_->setGeometry(0, 0, 293, 301);
    // Child widgets inherit the palette, so without one of its own the panel would take over the
    // caption colour set above.
    surfacePanel_->setPalette(ownPalette());
    frameBox_ = new QGroupBox(surfacePanel_);
    frameBox_->setObjectName("frameBox");
    // Leaves 6 pixels on each side: 6 + 281 + 6 = 293 and 6 + 289 + 6 = 301. The positions below
    // are relative to this box.
    frameBox_->setGeometry(6, 6, 281, 289);

    driveCaption_ = new QLabel("Drive ", frameBox_);
    driveCaption_->setObjectName("driveCaption");
    driveCaption_->setGeometry(22, 22, 100, 15);
    drivePicker_ = new QComboBox(frameBox_);
    drivePicker_->setObjectName("drivePicker");
    drivePicker_->setGeometry(22, 38, 238, 21);
    folderCaption_ = new QLabel("Directory", frameBox_);
    folderCaption_->setObjectName("folderCaption");
    folderCaption_->setGeometry(22, 62, 100, 15);
    folderList_ = new QListWidget(frameBox_);
    folderList_->setObjectName("folderList");
    folderList_->setGeometry(22, 78, 238, 123);
    folderList_->setUniformItemSizes(true);
    // setItemDelegate does not take ownership, so the list is made the delegate's parent and
    // deletes it.
    folderList_->setItemDelegate(new FolderDelegate(folderList_));
    pathLine_ = new QLabel(frameBox_);
    pathLine_->setObjectName("pathLine");
    pathLine_->setGeometry(35, 214, 221, 15);
    // A folder name may hold markup such as <b>, which the label would otherwise detect and
    // render.
    pathLine_->setTextFormat(Qt::PlainText);
    okButton_ = new QPushButton("Ok", frameBox_);
    okButton_->setObjectName("okButton");
    okButton_->setGeometry(22, 238, 107, 25);
    cancelButton_ = new QPushButton("Cancel", frameBox_);
    cancelButton_->setObjectName("cancelButton");
    cancelButton_->setGeometry(152, 238, 105, 25);
    imageButton_ = new QPushButton("Open image...", frameBox_);
    imageButton_->setObjectName("imageButton");
    imageButton_->setGeometry(22, 265, 238, 21);
    // Qt's own dialog, so that it is a child the window can find and test
    // programs can drive; it never writes (AcceptOpen, existing files only).
    imageDialog_ = new QFileDialog(this, "Open image");
    imageDialog_->setObjectName("imageDialog");
    imageDialog_->setOption(QFileDialog::DontUseNativeDialog);
    imageDialog_->setAcceptMode(QFileDialog::AcceptOpen);
    imageDialog_->setFileMode(QFileDialog::ExistingFile);
    imageDialog_->setNameFilters(
        {"Disk images (*.dd *.img *.raw *.001 *.E01 *.Ex01 *.aff *.vhd "
         "*.vmdk *.e01 *.ex01)",
         "All files (*)"});
}

void SourceDialog::refreshDrives() {
    drivePicker_->clear();
    QStringList roots;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || !volume.isReady())
            continue;
        const QString root = volume.rootPath();
        // Pseudo file systems hold no recordings.
        const QByteArray type = volume.fileSystemType();
        // A root of such a type is still kept below, as in a container whose "/" is an overlay.
        const bool pseudo = type == "proc" || type == "sysfs" || type == "tmpfs" ||
                            type == "devtmpfs" || type == "cgroup2" || type == "overlay";
        if (pseudo && root != "/")
            continue;
        if (!roots.contains(root))
            roots << root;
    }
    // "/" is offered even if it was not reported as ready, so the selector is never empty and
    // setDirectory finds a match for each absolute path. Sorting puts it first, as it is a prefix
    // of the others.
    if (!roots.contains("/"))
        roots.prepend("/");
    roots.sort();
    drivePicker_->addItems(roots);
}

void SourceDialog::setDirectory(const QString& path) {
    QString clean = QDir::cleanPath(path.isEmpty() ? QString("/") : path);
    // Lasts to the end of the method, so neither clear nor setCurrentRow reaches showChoice. That
    // is why the last line calls it directly.
    const QSignalBlocker quiet(folderList_);  // the list is rebuilt: no choice until done
    folderList_->clear();
    // The ancestors, from "/" down to the current folder, then its subfolders.
    QStringList parts = clean.split('/', Qt::SkipEmptyParts);
    QString walk = "/";
    auto add = [&](const QString& text, const QString& full, int depth) {
        auto* item = new QListWidgetItem(text, folderList_);
        item->setData(kPathRole, full);
        item->setData(kDepthRole, depth);
    };
    add("/", "/", 0);
    // "/a/b" gives the rows "/" (depth 0), "a" with path "/a" (1) and "b" with path "/a/b" (2).
    // The subfolders of b follow at depth 3.
    for (int i = 0; i < parts.size(); ++i) {
        walk = walk == "/" ? "/" + parts[i] : walk + "/" + parts[i];
        add(parts[i], walk, i + 1);
    }
    // Must come before the subfolders are added: at this point the last row is still the opened
    // folder itself.
    folderList_->setCurrentRow(folderList_->count() - 1);
    const QStringList subs =
        QDir(clean).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QString& sub : subs)
        add(sub, clean == "/" ? "/" + sub : clean + "/" + sub, parts.size() + 1);

    // Keep the drive selector on the volume that holds the folder.
    int best = -1, bestLen = -1;
    for (int i = 0; i < drivePicker_->count(); ++i) {
        const QString root = drivePicker_->itemText(i);
        // The added slash keeps "/mnt/ab" from counting as part of a volume mounted at "/mnt/a".
        const bool holds = root == "/" || clean == root || clean.startsWith(root + "/");
        // The longest root wins. For "/media/usb/rec" both "/" (1 character) and "/media/usb" (10)
        // match, and the second is selected.
        if (holds && root.size() > bestLen) {
            best = i;
            bestLen = root.size();
        }
    }
    if (best >= 0)
        drivePicker_->setCurrentIndex(best);
    showChoice(clean);
}

QString sourceLineText(const std::string& chosen, const std::optional<VolumeOrigin>& image) {
    if (!image)
        return QString::fromStdString(chosen);
    return QString::fromStdString(image->imagePath + ", volume " + std::to_string(image->volume) +
                                  " (" + image->fileSystem + ")");
}

// The one place that writes directory_, so the stored choice, the line and its tool tip agree. The
// tool tip shows a path too long for the line in full. The highlight in the list does not move,
// which matters after an image was picked.
void SourceDialog::showChoice(const QString& path) {
    directory_ = path;
    pathLine_->setText(path);
    pathLine_->setToolTip(path);
}

bool SourceDialog::eventFilter(QObject* watched, QEvent* event) {
    // Enter on the folder list opens the highlighted folder, as a double-click does.
    if (watched == folderList_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            openFolder(folderList_->currentItem());
            // The key is used up here, so the list does not handle it a second time after it has
            // been rebuilt.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SourceDialog::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The keys start in the folder list: arrows and letters choose, Tab reaches Ok.
    folderList_->setFocus();
}

// Keys the focused child leaves unhandled arrive here. The class is a plain QWidget, so Escape has
// to be mapped to Cancel by hand.
void SourceDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SourceDialog::accept() {
    hide();
    emit answered(true);
}

// directory_ is not put back to its value from before the dialog was shown, so a listener has to
// go by the flag.
void SourceDialog::reject() {
    hide();
    emit answered(false);
}

void SourceDialog::openDrive() {
    setDirectory(drivePicker_->currentText());
}

// toString makes its own string before setDirectory clears the list, which deletes the item. Null,
// as from Enter with no current row, does nothing.
void SourceDialog::openFolder(QListWidgetItem* item) {
    if (item)
        setDirectory(item->data(kPathRole).toString());
}

}  // namespace tarvel
