// The host side of the scene library: what a host program (or a test) sets
// up before it runs a plug-in, and the user-interface services the plug-in
// reaches through the host: message boxes, the status bar and debugger output.
// One instance per process: the library is shared by the host and its plug-ins.
#pragma once

#include <string>
#include <vector>

#include "msgbox.h"
#include "saa_scene.h"

// Makes scene the one every SAA_ call answers from (null: none); the host
// keeps it alive while plug-ins run. The element records of an earlier scene
// stop being valid.
void SaaSetScene(SaaScene* scene);
// The installed scene; null when none.
SaaScene* SaaGetScene();

// Installs the custom values a plug-in reads and returns the handle to pass
// to its init (null values: none; the handle is then null too).
void* SaaSetCustomValues(SaaCustomValues* values);

// Message boxes go to box (null: the default StderrMsgBox).
void SaaSetMsgBox(MsgBox* box);
// Shows a box through the installed one and returns its answer.
MsgBoxAnswer SaaShowMessage(const std::string& caption, const std::string& text, MsgBoxStyle style,
                            MsgBoxIcon icon);
// Sets the host's status bar: recorded, and printed as "status: TEXT".
void SaaSetStatusText(const char* text);
// Debugger output: recorded as given, and printed after "debug: ".
void SaaDebugOutput(const char* text);
// Whether status and debugger texts are also printed on standard error (on at start).
void SaaSetEcho(bool on);
// The status texts and debugger outputs recorded since the last clear.
const std::vector<std::string>& SaaStatusTexts();
const std::vector<std::string>& SaaDebugOutputs();
// Forgets the recorded status and debugger texts.
void SaaClearRecorded();

// The exports a plug-in gives its host: init runs one job with the handle of
// the custom values and answers 0 or a failure code; cleanup answers 0.
extern "C" {
typedef int (*SaaPluginInit)(void* customValues);
typedef int (*SaaPluginCleanup)(void);
}
