// Samples are written like every other file of the suite: into a temporary
// file beside the target, renamed over it only after a complete write, so a
// failed run never leaves an empty or cut sample behind.
#pragma once

#include <string>

#include "safe_file.h"

// Calls write with the temporary path; the sample replaces path when it
// answers true. False when the sample could not be written.
template <typename Write> bool WriteSampleFile(const std::string& path, Write write) {
    return ReplaceFile(
        path, PathWriter([&write](const std::string& temp, std::string*) { return write(temp); }),
        nullptr);
}
