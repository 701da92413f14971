/*
 * Starts the dialog program with the real conversion, ConvertMeshFiles.
 */
#include "meshport_dialogs.h"

int RunMeshportDialog(int argc, char** argv) {
    return RunMeshportDialogWith(argc, argv, ConvertMeshFiles);
}
