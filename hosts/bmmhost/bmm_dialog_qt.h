// Showing a plug-in's dialog resource as a Qt window, for hosts with a display.
// A library of its own, so that the bitmap manager itself needs no Qt.
#pragma once

#include "bmm_dialog.h"

class QDialog;

// True when a Qt window can be shown: a display server is named for the Qt
// platform in use (the offscreen and minimal platforms count as none, since
// nobody could press a button there).
bool BmmDisplayAvailable();

// Shows dlg as a modal QDialog (a QApplication must exist): the title, the
// texts as labels and the buttons at their places, dialog units turned into
// pixels for the template's font. Button presses go to the dialog procedure;
// closing the window is Cancel. Answers the procedure's result, or 2 when the
// window was closed without the procedure ending it. onShown, when given,
// sees the window once it is up (tests press its buttons from there).
intptr_t BmmShowDialogQt(BmmDialog* dlg, void* parentWindow,
                         const std::function<void(QDialog*)>& onShown = {});
