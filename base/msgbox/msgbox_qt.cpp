/*
 * Maps the portable message box onto a modal QMessageBox. The style picks the standard buttons
 * and, for OK/Cancel and Yes/No, the Escape button. The icon maps through QtIcon, where Error
 * shows as Critical and anything unmapped as no icon. The button exec() returns is mapped back to
 * an answer.
 */
#include "msgbox_qt.h"

#include <QMessageBox>

namespace {

QMessageBox::Icon QtIcon(MsgBoxIcon icon) {
    switch (icon) {
    case MsgBoxIcon::Information:
        return QMessageBox::Information;
    case MsgBoxIcon::Warning:
        return QMessageBox::Warning;
    case MsgBoxIcon::Error:
        return QMessageBox::Critical;
    case MsgBoxIcon::Question:
        return QMessageBox::Question;
    default:
        return QMessageBox::NoIcon;
    }
}

} // namespace

MsgBoxAnswer QtMsgBox::Show(const std::string& caption, const std::string& text, MsgBoxStyle style,
                            MsgBoxIcon icon) {
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    if (style == MsgBoxStyle::OkCancel) buttons = QMessageBox::Ok | QMessageBox::Cancel;
    if (style == MsgBoxStyle::YesNo) buttons = QMessageBox::Yes | QMessageBox::No;
    QMessageBox box(QtIcon(icon), QString::fromUtf8(caption.c_str()),
                    QString::fromUtf8(text.c_str()), buttons, parent_);
    // Escape and the close box answer as the box's "leave it" button does.
    if (style == MsgBoxStyle::OkCancel) box.setEscapeButton(QMessageBox::Cancel);
    if (style == MsgBoxStyle::YesNo) box.setEscapeButton(QMessageBox::No);
    // exec() blocks until the box is closed and returns the standard button pressed; any result
    // not listed falls back to the unattended answer.
    switch (box.exec()) {
    case QMessageBox::Ok:
        return MsgBoxAnswer::Ok;
    case QMessageBox::Yes:
        return MsgBoxAnswer::Yes;
    case QMessageBox::No:
        return MsgBoxAnswer::No;
    case QMessageBox::Cancel:
        return MsgBoxAnswer::Cancel;
    default:
        return style == MsgBoxStyle::Ok ? MsgBoxAnswer::Ok : UnattendedAnswer(style);
    }
}
