// The resources of krt.bmi: its string table and its about dialog, kept as
// data inside the library, and the module handle they are looked up through.
#pragma once

#include <cstdint>

#include "bmm_dialog.h"

// String ids of the table.
constexpr int KrtIdsClassName = 26; // "KRT": class name and short description
constexpr int KrtIdsCategory = 27;  // "Bitmap I/O"
constexpr int KrtIdsLongDesc = 28;  // "KRT Image File"
constexpr int KrtIdsLibDesc = 32;   // the library's description

// The id of the about dialog resource.
constexpr int KrtIdAboutDialog = 101;

// Records the library's module handle when none is recorded yet (at load).
void KrtAttachModule(void* handle);
// Forgets the module handle (at unload).
void KrtDetachModule();
// The recorded module handle; null before the library is attached.
void* KrtModuleHandle();

// The text of id, copied into the one 256-character buffer every lookup
// shares (each lookup overwrites the last answer); null when no module handle
// is recorded or the table has no such id.
const char* KrtGetString(int id);

// The about dialog resource.
const BmmDialogTemplate* KrtAboutDialog();

// The about dialog's procedure: answers 1 to the initialisation and ends the
// dialog with 1 on a command from control 1 or 2; 0 for anything else.
intptr_t KrtAboutProc(BmmDialog* dlg, unsigned msg, uintptr_t wparam, intptr_t lparam);
