// The source folder dialog: a drive selector of the mounted volumes and a
// folder list of the current folder's ancestors and subfolders (a double-click
// opens a folder, so does Enter; the highlighted folder is the choice; a typed
// letter jumps to a folder). "Open image..." beside them chooses a disk image
// file instead (read without mounting, see engine/io/source_volume.h). Select
// shows it without making it modal and goes on once the user has answered
// with Ok or Cancel (Escape).
#pragma once

#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QWidget>

#include "engine/io/source_volume.h"
#include "gui/common/widgets.h"

namespace tarvel {

class SourceDialog : public QWidget {
    Q_OBJECT
  public:
    explicit SourceDialog(QWidget* parent = nullptr);

    // The chosen folder: the one highlighted in the list (the opened one
    // until another is highlighted).
    QString directory() const { return directory_; }
    void setDirectory(const QString& path);
    // Fills the drive selector with the mounted volumes.
    void refreshDrives();
    // The file dialog of "Open image..." (shown by its button; the choice it
    // returns becomes the dialog's choice).
    QFileDialog* imageDialog() const { return imageDialog_; }

  public slots:
    void accept();  // Ok
    void reject();  // Cancel

  signals:
    // The user answered: Ok (`accepted`) or Cancel; the window is hidden.
    void answered(bool accepted);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void buildLayout();
    void showChoice(const QString& path);
    void openDrive();
    void openFolder(QListWidgetItem* item);

    QString directory_;
    BevelPanel* surfacePanel_;
    QGroupBox* frameBox_;
    QLabel* driveCaption_;
    QComboBox* drivePicker_;
    QLabel* folderCaption_;
    QListWidget* folderList_;
    QLabel* pathLine_;
    QPushButton* okButton_;
    QPushButton* cancelButton_;
    QPushButton* imageButton_;
    QFileDialog* imageDialog_;
};

// What the From line shows for a source: the folder, or the image and the
// volume read from it ("disk.E01, volume 1 (fat32)").
QString sourceLineText(const std::string& chosen, const std::optional<VolumeOrigin>& image);

}  // namespace tarvel
