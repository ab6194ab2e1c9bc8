// The source folder dialog: a drive selector of the mounted volumes and a folder
// list of the current folder's ancestors and subfolders; double-click opens a
// folder. Shown without being modal while Select waits for it.
#pragma once

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QWidget>

#include "gui/app/platform.h"

namespace tarvel {

class TForm3 : public QWidget {
    Q_OBJECT
  public:
    explicit TForm3(QWidget* parent = nullptr);
    ~TForm3() override;

    TPanel* Panel1;
    QGroupBox* GroupBox1;
    QLabel *Label1, *Label2, *Label3;
    QComboBox* DriveComboBox1;
    QListWidget* DirectoryListBox1;
    QPushButton *Button1, *Button2;

    // "ok" after Ok, "nook" after Cancel, empty at creation.
    std::string SourceResult;

    // The folder list's current path (DirectoryListBox1.Directory).
    QString Directory() const { return directory_; }
    void SetDirectory(const QString& path);
    // Fills the drive selector with the mounted volumes.
    void RefreshDrives();

    void Button1Click();  // Ok
    void Button2Click();  // Cancel
    void DriveComboBox1Change();
    void DirectoryListBox1DblClick(QListWidgetItem* item);

    DragState Drag;
    void GroupBox1MouseDown(int x, int y) { Drag.MouseDown(x, y); }
    void GroupBox1MouseMove(int x, int y) { Drag.MouseMove(this, x, y); }
    void GroupBox1MouseUp() { Drag.MouseUp(); }

  private:
    QString directory_;
};

extern TForm3* Form3;

}  // namespace tarvel
