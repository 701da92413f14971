/*
 * Defines the message texts declared in meshport.h, which the dialog shows in message boxes
 * captioned kMeshportCaption and the batch mode prints to standard error.
 */
#include "meshport.h"

const char kMeshportCaption[] = "MESHPORT";
const char kMsgNoOutput[] = " ERROR: Output filename is NULL! Not saved!";
const char kMsgNoInput[] = " ERROR: No input files selected! Nothing to convert!";
const char kMsgListBox[] = " ERROR: Something MYSTERIOUS happened with the listbox!";
const char kMsgLoadFailed[] =
    " ERROR: Something went wrong while loading the files. Are they REAL 3D Studio mesh files?";
const char kMsgNotEnoughMemory[] = "ERROR: Not enough memory!";
