// Modal dialogs a plug-in describes as data (its dialog resource) and the
// host shows: a Qt window when the host has installed one, otherwise the
// dialog's texts on standard output with its default button pressed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

enum class BmmItemKind { Text, Button };

// One control: kind, id, text and its place in dialog units.
struct BmmDialogItem {
    BmmItemKind kind;
    int id;
    const char* text;
    int x, y, cx, cy;
};

// A dialog resource: its id, title, size in dialog units, font and controls.
struct BmmDialogTemplate {
    int id;
    const char* title;
    int cx, cy;
    int fontPoints;
    const char* fontName;
    const BmmDialogItem* items;
    int itemCount;
};

// Messages a dialog procedure receives.
constexpr unsigned BmmMsgInitDialog = 0x110;
constexpr unsigned BmmMsgCommand = 0x111; // wparam: the control's id

// Control ids of the standard buttons.
constexpr int BmmIdOk = 1;
constexpr int BmmIdCancel = 2;

struct BmmDialog;
// A dialog procedure: answers 1 when it handled the message, else 0.
typedef intptr_t (*BmmDialogProc)(BmmDialog* dlg, unsigned msg, uintptr_t wparam, intptr_t lparam);

// A dialog on screen: the shower's handle for it and its result once ended.
struct BmmDialog {
    const BmmDialogTemplate* tmpl = nullptr;
    BmmDialogProc proc = nullptr;
    bool ended = false;
    intptr_t result = 0;
    std::function<void(intptr_t)> onEnd; // set by the shower: closes its window
};

// Ends dlg with result (the dialog procedure calls it).
void BmmEndDialog(BmmDialog* dlg, intptr_t result);

// Shows dlg modally and answers its result; -1 when it cannot be shown.
using BmmDialogShower = std::function<intptr_t(BmmDialog* dlg, void* parentWindow)>;

// Installs the host's way of showing dialogs (an empty one restores the
// standard-output shower).
void BmmSetDialogShower(BmmDialogShower shower);

// Shows tmpl modally over parentWindow with proc and answers the result the
// procedure ended it with; -1 for a missing template or procedure.
intptr_t BmmDialogBox(const BmmDialogTemplate* tmpl, void* parentWindow, BmmDialogProc proc);

// The standard-output shower: prints the title and every text line, then
// "[ OK ]"-style buttons, and presses the first button (then Cancel) as an
// unattended user would; answers the result, or -1 when the procedure never
// ends the dialog.
intptr_t BmmShowDialogAsText(BmmDialog* dlg, std::string* text);
