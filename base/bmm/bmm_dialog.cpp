/*
 * Runs modal dialogs through one process-wide shower kept in a function-local static. BmmDialogBox
 * builds the BmmDialog on its own stack and passes it to the installed shower, or to the text
 * shower when none is installed. The procedure finishes a dialog through BmmEndDialog, which
 * stores the result and tells the shower via onEnd.
 */
#include "bmm_dialog.h"

#include <cstdio>

namespace {

BmmDialogShower& InstalledShower() {
    static BmmDialogShower shower;
    return shower;
}

} // namespace

void BmmEndDialog(BmmDialog* dlg, intptr_t result) {
    // Only the first end counts: a later call keeps the earlier result and does not call onEnd
    // again.
    if (!dlg || dlg->ended) return;
    dlg->ended = true;
    dlg->result = result;
    if (dlg->onEnd) dlg->onEnd(result);
}

void BmmSetDialogShower(BmmDialogShower shower) {
    InstalledShower() = std::move(shower);
}

intptr_t BmmShowDialogAsText(BmmDialog* dlg, std::string* text) {
    const BmmDialogTemplate* t = dlg->tmpl;
    std::string out = std::string(t->title) + "\n";
    std::string buttons;
    int firstButton = -1;
    for (int i = 0; i < t->itemCount; ++i) {
        const BmmDialogItem& item = t->items[i];
        if (item.kind == BmmItemKind::Text) {
            out += std::string("  ") + item.text + "\n";
        } else {
            buttons += std::string(buttons.empty() ? "  " : " ") + "[ " + item.text + " ]";
            if (firstButton < 0) firstButton = item.id;
        }
    }
    if (!buttons.empty()) out += buttons + "\n";
    *text = out;
    dlg->proc(dlg, BmmMsgInitDialog, 0, 0);
    // Nobody is there to choose: the default button, then Cancel.
    if (!dlg->ended && firstButton >= 0)
        dlg->proc(dlg, BmmMsgCommand, static_cast<uintptr_t>(firstButton), 0);
    if (!dlg->ended) dlg->proc(dlg, BmmMsgCommand, BmmIdCancel, 0);
    // A procedure that ignored both commands leaves the dialog unended, which answers -1.
    return dlg->ended ? dlg->result : -1;
}

intptr_t BmmDialogBox(const BmmDialogTemplate* tmpl, void* parentWindow, BmmDialogProc proc) {
    if (!tmpl || !proc) return -1;
    BmmDialog dlg;
    dlg.tmpl = tmpl;
    dlg.proc = proc;
    // An empty std::function tests false, so installing an empty shower brings back the text path.
    if (InstalledShower()) return InstalledShower()(&dlg, parentWindow);
    std::string text;
    intptr_t result = BmmShowDialogAsText(&dlg, &text);
    fputs(text.c_str(), stdout);
    fflush(stdout);
    return result;
}
