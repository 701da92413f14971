// What the fuzz targets share: a scratch folder of their own for readers that
// take a file name, and a file written from the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The process's scratch folder under $TMPDIR (or /tmp), made on first use and
// removed with everything in it when the process ends. Aborts when it cannot
// be made: a target must never write elsewhere.
const std::string& FuzzScratchDir();

// The path of name in the scratch folder.
std::string FuzzPath(const std::string& name);

// Writes the bytes to path, replacing it; aborts when that fails.
void FuzzWriteFile(const std::string& path, const uint8_t* data, size_t size);

// Removes everything in the scratch folder (the folder stays).
void FuzzClearScratch();

// Aborts with the message when cond is false: a finding, not bad input.
#define FUZZ_CHECK(cond, msg)                                                                      \
    do {                                                                                           \
        if (!(cond)) FuzzFail(__FILE__, __LINE__, msg);                                            \
    } while (0)
[[noreturn]] void FuzzFail(const char* file, int line, const char* msg);
