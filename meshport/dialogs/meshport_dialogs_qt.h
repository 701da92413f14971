// The Qt widgets of Meshport's dialogs. Controls carry their dialog ids as
// object names ("1001", "1", ...); positions and sizes come from the dialog
// templates in dialog units, mapped to pixels by the dialog font's metrics.
#pragma once

#include <functional>
#include <memory>

#include <QDialog>
#include <QFont>
#include <QRect>
#include <QStringList>

#include "meshport_dialog_logic.h"
#include "msgbox_qt.h"

class QCheckBox;
class QFileDialog;
class QLineEdit;
class QListWidget;

// Pixels per dialog unit come from these: x px = du * cx / 4 and
// y px = du * cy / 8, rounded to the nearest pixel.
struct DialogBaseUnits {
    int cx = 0; // average width of "A".."Z" "a".."z"
    int cy = 0; // font height

    QRect Map(int x, int y, int w, int h) const;
};

// The 8-point sans-serif font all three dialogs use.
QFont MeshportDialogFont();
DialogBaseUnits BaseUnitsOf(const QFont& font);

class MeshportOptionsDialog : public QDialog {
  public:
    explicit MeshportOptionsDialog(QWidget* parent = nullptr);
    void SetFields(const OptionsFields& fields);
    OptionsFields Fields() const;

  private:
    QLineEdit* animName_;
    QLineEdit* scale_;
    QCheckBox* deformation_;
    QCheckBox* modifyScaling_;
    QCheckBox* saveUV_;
    QCheckBox* appendAnim_;
};

class MeshportAboutDialog : public QDialog {
  public:
    explicit MeshportAboutDialog(QWidget* parent = nullptr);
    // Only OK closes the About box; Escape and the close box do nothing.
    void reject() override {}
};

class MeshportMainDialog : public QDialog, private MeshportUi {
  public:
    explicit MeshportMainDialog(MeshConverter convert, QWidget* parent = nullptr);

    MeshportDialogLogic& Logic() { return logic_; }

    // Runs a prepared file dialog and gives back the chosen paths (none on
    // cancel). Tests put a stub here instead of the modal dialog.
    std::function<QStringList(QFileDialog&)> runFileDialog;
    // Where the dialog's messages go: a Qt message box over the dialog.
    // Tests put a recording box here.
    MsgBox* messageBox = &qtBox_;

  private:
    void ShowMessage(const std::string& text) override;
    std::vector<std::string> ChooseInputFiles() override;
    std::string ChooseOutputFile() override;
    bool EditOptions(OptionsFields& fields) override;
    void ShowAbout() override;
    void ShowInputFiles(const std::vector<std::string>& files) override;
    std::string OutputText() override;
    void SetOutputText(const std::string& text) override;
    void EndDialog() override;

    MeshportDialogLogic logic_;
    QtMsgBox qtBox_{this};
    QListWidget* list_;
    QLineEdit* output_;
};
