// Samples are written like every other file of the suite: into a temporary
// file beside the target, renamed over it only after a complete write, so a
// failed run never leaves an empty or cut sample behind.
#pragma once

#include <string>

#include "safe_file.h"

// Calls write with the temporary path; commits when it answers true.
template <typename Write> bool WriteSampleFile(const std::string& path, Write write) {
    std::string temp = CreateTempBeside(path);
    if (temp.empty()) return false;
    if (!write(temp) || !CommitTempFile(temp, path)) {
        DiscardTempFile(temp);
        return false;
    }
    return true;
}
