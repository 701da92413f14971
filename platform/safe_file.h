// Replacing a user's file without ever losing it: write a temporary file
// beside the target, then rename it over the target only after a complete,
// successful write. A failed run leaves the original as it was.
#pragma once

#include <string>

// Creates an empty temporary file in the target's folder and returns its path,
// or "" when the folder cannot be written or the target exists and may not be
// written (renaming over it would bypass its protection).
std::string CreateTempBeside(const std::string& target);

// Flushes the temporary file to disk, gives it the target's permissions (or the
// usual ones for a new file) and renames it over the target. On failure the
// temporary file is removed and false is returned; the target is untouched.
bool CommitTempFile(const std::string& tempPath, const std::string& target);

// Removes a temporary file that will not be committed.
void DiscardTempFile(const std::string& tempPath);

// True when the target could be written: an existing file we may write, or a
// new name in a folder we may write. Nothing is created or truncated.
bool CanWriteFile(const std::string& target);
