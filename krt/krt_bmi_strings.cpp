/*
 * Keeps the library's string table and about dialog as static data and answers lookups into them.
 * A string is found only after a module handle has been recorded, by a linear search of the table
 * whose match is copied into one shared buffer, so each answer stays valid only until the next
 * lookup. The handle is kept from the first attach until a detach clears it.
 */
#include "krt_bmi_strings.h"

#include <cstring>

namespace {

void* moduleHandle = nullptr;
char stringBuffer[256];

struct StringEntry {
    int id;
    const char* text;
};

const StringEntry kStrings[] = {
    {KrtIdsClassName, "KRT"},
    {KrtIdsCategory, "Bitmap I/O"},
    {KrtIdsLongDesc, "KRT Image File"},
    {KrtIdsLibDesc, "KRT texture file reader and writer (Talverin engine)"},
};

const BmmDialogItem kAboutItems[] = {
    {BmmItemKind::Text, -1, "KRT Texture Manager for 3DStudio MAX", 81, 7, 130, 8},
    {BmmItemKind::Text, -1, "Reads level 0 of KRT textures and writes", 61, 27, 170, 8},
    {BmmItemKind::Text, -1, "images as one-level KRT textures.", 61, 37, 170, 8},
    {BmmItemKind::Text, -1, "Talverin content-pipeline suite", 61, 57, 170, 8},
    {BmmItemKind::Button, BmmIdOk, "OK", 113, 97, 50, 14},
};

const BmmDialogTemplate kAbout = {
    KrtIdAboutDialog,
    "About KRT Handler for 3DSMax",
    282,
    118,
    8,
    "MS Sans Serif",
    kAboutItems,
    static_cast<int>(sizeof(kAboutItems) / sizeof(kAboutItems[0])),
};

} // namespace

// Only the first handle is kept; a second attach before any detach is ignored.
void KrtAttachModule(void* handle) {
    if (!moduleHandle) moduleHandle = handle;
}

void KrtDetachModule() {
    moduleHandle = nullptr;
}

void* KrtModuleHandle() {
    return moduleHandle;
}

const char* KrtGetString(int id) {
    if (!moduleHandle) return nullptr;
    for (const StringEntry& s : kStrings) {
        if (s.id != id) continue;
        // Copying at most size minus one characters and then writing the terminator keeps the
        // buffer terminated even for a text of 255 characters or more.
        strncpy(stringBuffer, s.text, sizeof(stringBuffer) - 1);
        stringBuffer[sizeof(stringBuffer) - 1] = '\0';
        return stringBuffer;
    }
    return nullptr;
}

const BmmDialogTemplate* KrtAboutDialog() {
    return &kAbout;
}

intptr_t KrtAboutProc(BmmDialog* dlg, unsigned msg, uintptr_t wparam, intptr_t) {
    if (msg == BmmMsgInitDialog) return 1;
    if (msg == BmmMsgCommand && (wparam == BmmIdOk || wparam == BmmIdCancel)) {
        BmmEndDialog(dlg, 1);
        return 1;
    }
    return 0;
}
