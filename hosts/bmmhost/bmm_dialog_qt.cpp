/*
 * Turns a dialog template into a modal Qt window and routes the window's events to the dialog's
 * procedure. BmmDisplayAvailable reads the environment to tell whether a window could appear at
 * all. BmmShowDialogQt scales template units to pixels with the font's metrics, makes a label for
 * each text item and a push button for each other item, and wires button clicks and window
 * rejection to the procedure as command messages. It sends the init message, then runs the event
 * loop. While the loop runs, dlg->onEnd closes the window; dlg->ended and dlg->result decide the
 * answer.
 */
#include "bmm_dialog_qt.h"

#include <cstdlib>
#include <cstring>

#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

namespace {

// An empty value counts the same as an unset one.
bool EnvSet(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

} // namespace

bool BmmDisplayAvailable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || !*platform) return EnvSet("DISPLAY") || EnvSet("WAYLAND_DISPLAY");
    // Prefix comparisons let a platform name that carries options after its name still match.
    if (std::strncmp(platform, "xcb", 3) == 0) return EnvSet("DISPLAY");
    if (std::strncmp(platform, "wayland", 7) == 0) return EnvSet("WAYLAND_DISPLAY");
    // Any other platform, such as offscreen or minimal, answers false.
    return false;
}

intptr_t BmmShowDialogQt(BmmDialog* dlg, void* parentWindow,
                         const std::function<void(QDialog*)>& onShown) {
    const BmmDialogTemplate* t = dlg->tmpl;
    QDialog window(static_cast<QWidget*>(parentWindow));
    window.setWindowTitle(QString::fromUtf8(t->title));
    QFont font(QString::fromUtf8(t->fontName), t->fontPoints);
    window.setFont(font);
    // A dialog unit is a quarter of the font's average character width across
    // and an eighth of its height down.
    QFontMetrics metrics(font);
    double ux = metrics.averageCharWidth() / 4.0;
    double uy = metrics.height() / 8.0;
    // Rounds to the nearest pixel: with an average width of 6, ux is 1.5 and 140 units give
    // int(210.5), which is 210.
    auto px = [](int units, double scale) { return static_cast<int>(units * scale + 0.5); };
    window.setFixedSize(px(t->cx, ux), px(t->cy, uy));
    for (int i = 0; i < t->itemCount; ++i) {
        const BmmDialogItem& item = t->items[i];
        QWidget* w = nullptr;
        if (item.kind == BmmItemKind::Text) {
            w = new QLabel(QString::fromUtf8(item.text), &window);
        } else {
            auto* button = new QPushButton(QString::fromUtf8(item.text), &window);
            int id = item.id;
            // The id is captured by value; dlg is only a pointer, which is sound because the
            // window lives no longer than this call.
            QObject::connect(button, &QPushButton::clicked, [dlg, id] {
                dlg->proc(dlg, BmmMsgCommand, static_cast<uintptr_t>(id), 0);
            });
            if (id == BmmIdOk) button->setDefault(true);
            w = button;
        }
        // Buttons get object names such as "item1", which tests use to find them; text items with
        // id -1 all share "item-1".
        w->setObjectName(QString("item%1").arg(item.id));
        w->setGeometry(px(item.x, ux), px(item.y, uy), px(item.cx, ux), px(item.cy, uy));
    }
    // The capture is by reference to a local window, so onEnd is cleared after exec before that
    // window goes away.
    dlg->onEnd = [&window](intptr_t result) { window.done(static_cast<int>(result)); };
    // The window's close box and Escape reach the procedure as Cancel.
    QObject::connect(&window, &QDialog::rejected, [dlg] {
        // QDialog::done(0) also emits rejected, so the ended check keeps an ending by the
        // procedure from sending an extra Cancel.
        if (!dlg->ended) dlg->proc(dlg, BmmMsgCommand, BmmIdCancel, 0);
    });
    dlg->proc(dlg, BmmMsgInitDialog, 0, 0);
    // A procedure that ends the dialog during init gets its result without any window being shown.
    if (dlg->ended) return dlg->result;
    // A zero-delay timer fires only once exec's event loop runs, so onShown sees the window
    // already up.
    if (onShown) QTimer::singleShot(0, &window, [&window, &onShown] { onShown(&window); });
    window.exec();
    dlg->onEnd = nullptr;
    // A window that was closed without the procedure ending it answers Cancel.
    return dlg->ended ? dlg->result : BmmIdCancel;
}
