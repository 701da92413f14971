/*
 * Shared command-line helpers: the build's version line, telling options from file names, and
 * checking that an output name does not denote one of the inputs. SameFile compares device and
 * inode when both names exist, answers false when only one exists, and compares absolute names
 * when neither does; InputNamedAsOutput applies it to each input in turn.
 */
#include "cli.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

#ifndef TALV_VERSION
#define TALV_VERSION "0"
#endif

const char* TalvVersion() {
    return TALV_VERSION;
}

std::string VersionLine(const char* program) {
    return std::string(program) + " " + TalvVersion();
}

namespace {

// The absolute form of a path whose file need not exist: its folder resolved.
std::string AbsoluteName(const std::string& path) {
    // Only the folder is resolved, so a file that does not exist yet still gets an absolute name;
    // e.g. "out/a.png" run from /work becomes "/work/out/a.png".
    size_t slash = path.find_last_of('/');
    std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    char buf[PATH_MAX];
    // When the folder cannot be resolved the path is compared as it was given.
    if (!realpath(folder.c_str(), buf)) return path;
    return std::string(buf) + "/" + leaf;
}

} // namespace

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    bool ha = stat(a.c_str(), &sa) == 0, hb = stat(b.c_str(), &sb) == 0;
    if (ha && hb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (ha != hb) return false;
    return AbsoluteName(a) == AbsoluteName(b);
}

std::string InputNamedAsOutput(const std::string& output, const std::vector<std::string>& inputs) {
    for (const std::string& in : inputs)
        if (SameFile(output, in)) return in;
    return "";
}

bool IsOption(const std::string& arg) {
    // Requiring more than one character keeps "-" alone a file name.
    return arg.size() > 1 && arg[0] == '-';
}
