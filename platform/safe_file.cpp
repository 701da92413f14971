/*
 * Replaces a file by way of a temporary file in its own folder, which keeps both on one file
 * system so the final rename is a single step. CreateTempBeside checks that the target may be
 * written and creates a unique empty file; the caller fills it, then either CommitTempFile syncs
 * it, gives it the target's mode and renames it over the target, or DiscardTempFile deletes it.
 * Both steps resolve a symbolic link to the file it names, so the rename replaces that file and
 * the link remains.
 */
#include "safe_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// For "a.txt" this gives ".", for "/a.txt" it gives "/", and for "d/e/a.txt" it gives "d/e".
std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A link is replaced through to the file it names, so the link survives.
std::string ResolveLink(const std::string& target) {
    struct stat st;
    // Only an existing link is resolved; a missing path, a plain file or a failed realpath leaves
    // the given path unchanged.
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    char* real = realpath(target.c_str(), nullptr);
    if (!real) return target;
    std::string resolved(real);
    free(real);
    return resolved;
}

} // namespace

std::string CreateTempBeside(const std::string& linkOrTarget) {
    std::string target = ResolveLink(linkOrTarget);
    // Renaming needs only the folder's permission; a write-protected file
    // must stay protected.
    if (!CanWriteFile(target)) return "";
    std::string pattern = target + ".tmpXXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    // mkstemp replaces the six X's in the buffer and creates the file exclusively, so two runs
    // never share a temporary name.
    int fd = mkstemp(buf.data());
    if (fd < 0) return "";
    close(fd);
    return std::string(buf.data());
}

bool CommitTempFile(const std::string& tempPath, const std::string& linkOrTarget) {
    std::string target = ResolveLink(linkOrTarget);
    int fd = open(tempPath.c_str(), O_RDONLY);
    if (fd < 0) {
        DiscardTempFile(tempPath);
        return false;
    }
    // The data is flushed before the rename; otherwise a crash could leave the target name on a
    // file whose contents never reached the disk.
    bool ok = fsync(fd) == 0;
    close(fd);

    mode_t mode;
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        // umask can only be read by setting it, so the old mask is put back at once; a mask of 022
        // gives a new file mode 0644.
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (ok) ok = chmod(tempPath.c_str(), mode) == 0;
    if (ok) ok = rename(tempPath.c_str(), target.c_str()) == 0;
    if (!ok) DiscardTempFile(tempPath);
    return ok;
}

void DiscardTempFile(const std::string& tempPath) {
    if (!tempPath.empty()) unlink(tempPath.c_str());
}

bool CanWriteFile(const std::string& target) {
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return false;
        return access(target.c_str(), W_OK) == 0 && access(FolderOf(target).c_str(), W_OK) == 0;
    }
    return access(FolderOf(target).c_str(), W_OK) == 0;
}
