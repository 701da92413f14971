// The message box of a Qt program: a modal QMessageBox. A library of its own,
// so that programs without a window do not link Qt.
#pragma once

#include "msgbox.h"

class QWidget;

class QtMsgBox : public MsgBox {
  public:
    // Boxes are shown over parent (may be null); a QApplication must exist.
    explicit QtMsgBox(QWidget* parent = nullptr) : parent_(parent) {}
    MsgBoxAnswer Show(const std::string& caption, const std::string& text, MsgBoxStyle style,
                      MsgBoxIcon icon) override;

  private:
    QWidget* parent_;
};
