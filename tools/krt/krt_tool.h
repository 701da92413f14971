// The krt user tool: `krt info`, `krt topng` (directly or through the
// krt.bmi plug-in), `krt frompng` and `krt about`, kept apart from main() so
// that every path runs in tests without a process.
#pragma once

#include <ostream>
#include <string>

#include "krt.h"

// Runs the tool on its arguments (argv[0] is the program name). Answers the
// exit status: 0 done, 1 the file could not be used, 2 a usage error.
int KrtToolMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// The readable listing of `krt info`; the texture must have been loaded with
// its sections (never fails).
std::string KrtInfoText(const KrtTexture* tex);
// The same as one JSON object, for scripts (never fails).
std::string KrtInfoJson(const KrtTexture* tex);

// Writes one level as an 8-bit RGB PNG with the palette applied, through a
// temporary file beside the target. On failure answers false with a reason.
bool KrtWritePng(const KrtTexture* tex, int level, const std::string& path, std::string* error);
