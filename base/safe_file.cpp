#include "safe_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void SetWhy(std::string* why, const std::string& text) {
    if (why) *why = text;
}

std::string ErrnoText(int err) {
    return std::strerror(err);
}

// The file a path names once every symbolic link on the last component is
// followed; a link to a file not there yet gives the name it would have.
bool FollowLinks(const std::string& path, std::string* resolved, std::string* why) {
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *resolved = p;
            return true;
        }
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        ssize_t n = readlink(p.c_str(), buf.data(), buf.size());
        if (n < 0 || static_cast<size_t>(n) >= buf.size()) {
            SetWhy(why, n < 0 ? ErrnoText(errno) : "the link changed while it was read");
            return false;
        }
        std::string link(buf.data(), static_cast<size_t>(n));
        p = link[0] == '/' ? link : FolderOf(p) + "/" + link;
    }
    SetWhy(why, ErrnoText(ELOOP));
    return false;
}

// What a replaced file had, so the new one can keep it.
struct TargetInfo {
    bool exists = false;
    struct stat st = {};
};

// The same checks as CanReplaceFile on a path with its links followed.
bool CheckTarget(const std::string& target, TargetInfo* info, std::string* why) {
    if (target.empty()) {
        SetWhy(why, "no file name");
        return false;
    }
    if (stat(target.c_str(), &info->st) == 0) {
        info->exists = true;
        if (S_ISDIR(info->st.st_mode)) {
            SetWhy(why, "is a folder");
            return false;
        }
        if (!S_ISREG(info->st.st_mode)) {
            SetWhy(why, "is not a regular file");
            return false;
        }
        // Renaming over a file needs only the folder's permission: a
        // write-protected file must stay protected, so ask about the file.
        if (access(target.c_str(), W_OK) != 0) {
            SetWhy(why, ErrnoText(errno));
            return false;
        }
    } else if (errno != ENOENT) {
        SetWhy(why, ErrnoText(errno));
        return false;
    }
    std::string folder = FolderOf(target);
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        SetWhy(why, "cannot create a file in " + folder + ": " + ErrnoText(errno));
        return false;
    }
    return true;
}

// The temporary file: a short name, so that any legal target name can be
// replaced, hidden in the target's folder so the rename never crosses disks.
// Removed when the replacement does not go through.
struct TempFile {
    std::string path;
    int fd = -1;
    bool committed = false;

    ~TempFile() {
        if (fd >= 0) close(fd);
        if (!path.empty() && !committed) unlink(path.c_str());
    }

    bool Create(const std::string& target, std::string* why) {
        std::string pattern = FolderOf(target) + "/.talvXXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        fd = mkostemp(buf.data(), O_CLOEXEC);
        if (fd < 0) {
            SetWhy(why, "cannot create a temporary file: " + ErrnoText(errno));
            return false;
        }
        path = buf.data();
        return true;
    }
};

mode_t NewFileMode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Gives the written file the target's owner and mode, makes it durable and
// puts it in the target's place.
bool Commit(TempFile& temp, const std::string& target, const TargetInfo& info, std::string* why) {
    mode_t mode = info.exists ? info.st.st_mode & 07777 : NewFileMode();
    if (info.exists && (info.st.st_uid != geteuid() || info.st.st_gid != getegid())) {
        // Only a privileged process may give a file away; a user may still
        // hand it to a group they belong to.
        if (fchown(temp.fd, info.st.st_uid, info.st.st_gid) != 0)
            (void)!fchown(temp.fd, static_cast<uid_t>(-1), info.st.st_gid);
    }
    // After the owner, since changing the owner clears the set-id bits.
    if (fchmod(temp.fd, mode) != 0) {
        SetWhy(why, ErrnoText(errno));
        return false;
    }
    if (fsync(temp.fd) != 0) {
        SetWhy(why, ErrnoText(errno));
        return false;
    }
    int rc = close(temp.fd);
    temp.fd = -1;
    if (rc != 0) {
        SetWhy(why, ErrnoText(errno));
        return false;
    }
    if (rename(temp.path.c_str(), target.c_str()) != 0) {
        SetWhy(why, ErrnoText(errno));
        return false;
    }
    temp.committed = true;
    // The new name itself must survive a crash too.
    int dir = open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

// Follows links, checks and creates the temporary file: the start every
// replacement shares.
bool Begin(const std::string& linkOrTarget, std::string* target, TargetInfo* info, TempFile* temp,
           std::string* why) {
    if (why) why->clear();
    return FollowLinks(linkOrTarget, target, why) && CheckTarget(*target, info, why) &&
           temp->Create(*target, why);
}

// The reason for a writer's failure when it gave none.
void WriterFailed(std::string* why, int err) {
    if (why && why->empty()) *why = err ? ErrnoText(err) : "the file could not be written";
}

} // namespace

bool ReplaceFile(const std::string& linkOrTarget, const FileWriter& write, std::string* why) {
    std::string target;
    TargetInfo info;
    TempFile temp;
    if (!Begin(linkOrTarget, &target, &info, &temp, why)) return false;
    int fd = dup(temp.fd);
    FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!file) {
        SetWhy(why, ErrnoText(errno));
        if (fd >= 0) close(fd);
        return false;
    }
    std::string writerWhy;
    errno = 0;
    bool ok = false;
    try {
        ok = write(file, &writerWhy);
    } catch (...) {
        fclose(file);
        throw;
    }
    int err = errno;
    if (ok && fflush(file) != 0) {
        ok = false;
        err = errno;
    }
    if (ok && ferror(file)) ok = false;
    if (fclose(file) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        if (why) *why = writerWhy;
        WriterFailed(why, err);
        return false;
    }
    return Commit(temp, target, info, why);
}

bool ReplaceFile(const std::string& linkOrTarget, const PathWriter& write, std::string* why) {
    std::string target;
    TargetInfo info;
    TempFile temp;
    if (!Begin(linkOrTarget, &target, &info, &temp, why)) return false;
    close(temp.fd);
    temp.fd = -1;
    std::string writerWhy;
    errno = 0;
    if (!write(temp.path, &writerWhy)) {
        int err = errno;
        if (why) *why = writerWhy;
        WriterFailed(why, err);
        return false;
    }
    // The writer opened and closed the file by name; take it up again to
    // give it its owner and mode and sync it.
    temp.fd = open(temp.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (temp.fd < 0) {
        SetWhy(why, ErrnoText(errno));
        return false;
    }
    return Commit(temp, target, info, why);
}

bool CanReplaceFile(const std::string& linkOrTarget, std::string* why) {
    std::string target;
    TargetInfo info;
    if (why) why->clear();
    return FollowLinks(linkOrTarget, &target, why) && CheckTarget(target, &info, why);
}
