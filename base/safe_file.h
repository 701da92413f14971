// Replacing a user's file without ever losing it: the new contents go into a
// temporary file beside the target, reach the disk, and only then take the
// target's place. A failed run leaves the original as it was, and no
// temporary file behind.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

// Writes the new contents to file. On failure it returns false and may put
// its own reason in *why (left empty, a generic reason is given).
using FileWriter = std::function<bool(FILE* file, std::string* why)>;
// The same for a writer that opens the file itself by name.
using PathWriter = std::function<bool(const std::string& path, std::string* why)>;

// Replaces target (or creates it) with what write puts into a temporary file
// in the target's folder: flushed, synced, given the target's mode and, where
// the process may, its owner and group, then renamed over it. A symbolic link
// is followed, so the link survives. False with the reason in *why (may be
// null) when the target may not be written or anything fails; the target is
// then untouched and the temporary file removed.
bool ReplaceFile(const std::string& target, const FileWriter& write, std::string* why);

// The same with a writer that is given the temporary file's path.
bool ReplaceFile(const std::string& target, const PathWriter& write, std::string* why);

// True when ReplaceFile may replace or create target: an existing regular file
// the user may write in a folder they may write, or a new name in such a
// folder. False with the reason in *why (may be null). Nothing is created.
bool CanReplaceFile(const std::string& target, std::string* why);
