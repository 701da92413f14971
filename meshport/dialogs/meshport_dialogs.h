// Meshport's dialog program: the main dialog with its Options dialog and
// About box. Started without arguments, the meshport program runs this.
#pragma once

#include <string>

#include "meshport_dialog_logic.h"

// Shows the main dialog and returns the exit status: 0 once the dialog has
// ended (Quit, the close box, or a successful conversion). Without a display
// it prints NoDisplayMessage() to standard error and returns 1.
int RunMeshportDialog(int argc, char** argv);

// The same with another conversion in place of ConvertMeshFiles.
int RunMeshportDialogWith(int argc, char** argv, MeshConverter convert);

// True when the environment names a display Qt can open (or a platform that
// needs none, such as offscreen).
bool MeshportDisplayAvailable();

// The error printed when there is no display; it names the batch mode.
std::string NoDisplayMessage();
