/*
 * Checks the environment for a display before creating Qt, because Qt ends the process by itself
 * when its platform plugin cannot start. A temporary message handler turns that fatal message into
 * the batch-mode hint. The QApplication is created only when none exists yet, out-of-memory is
 * routed to a message box, and the main dialog then runs modally until it ends.
 */
#include "meshport_dialogs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <QApplication>

#include "meshport_dialogs_qt.h"
#include "model.h"
#include "msgbox_qt.h"

namespace {

// True only for a variable that is set and not empty, so DISPLAY set to "" counts as missing.
bool EnvSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Qt ends the process on its own when the platform plugin cannot start
// (a display that is named but cannot be reached); say what to do instead.
QtMessageHandler previousHandler = nullptr;
// Every message still reaches the handler it replaced, or standard error if there was none. A
// fatal one then prints the batch hint and leaves at once with status 1 through _Exit, which skips
// exit handlers.
void StartupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (previousHandler)
        previousHandler(type, context, text);
    else
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    if (type == QtFatalMsg) {
        std::fputs(NoDisplayMessage().c_str(), stderr);
        std::_Exit(1);
    }
}

void OutOfMemory() {
    QtMsgBox().Show(kMeshportCaption, kMsgNotEnoughMemory, MsgBoxStyle::Ok, MsgBoxIcon::None);
    std::exit(1);
}

} // namespace

bool MeshportDisplayAvailable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // With no platform named, Qt chooses one, so either display variable is enough; a name
    // starting with "xcb" or "wayland" needs its own variable.
    if (!platform || !*platform) return EnvSet("DISPLAY") || EnvSet("WAYLAND_DISPLAY");
    if (std::strncmp(platform, "xcb", 3) == 0) return EnvSet("DISPLAY");
    if (std::strncmp(platform, "wayland", 7) == 0) return EnvSet("WAYLAND_DISPLAY");
    return true; // offscreen, vnc, framebuffer ... need no display server
}

std::string NoDisplayMessage() {
    return "meshport: no display to show the dialog on (DISPLAY is not set or cannot be "
           "opened).\n"
           "Convert without the dialog in batch mode:\n"
           "  meshport [-a NAME | --anim NAME] -o OUT.abc FILE.3ds [FILE.3ds ...]\n";
}

int RunMeshportDialogWith(int argc, char** argv, MeshConverter convert) {
    if (!MeshportDisplayAvailable()) {
        std::fputs(NoDisplayMessage().c_str(), stderr);
        return 1;
    }
    std::unique_ptr<QApplication> app;
    if (!QApplication::instance()) {
        // The startup handler is active only while the QApplication is constructed, where the
        // platform plugin loads, and the previous handler is restored afterwards.
        previousHandler = qInstallMessageHandler(StartupMessageHandler);
        app = std::make_unique<QApplication>(argc, argv);
        qInstallMessageHandler(previousHandler);
    }
    SetModelAllocFailHandler(OutOfMemory);

    MeshportMainDialog dialog(std::move(convert));
    // exec returns once EndDialog calls done(0); its result is ignored, so every way of ending the
    // dialog gives status 0.
    dialog.exec();
    return 0;
}
