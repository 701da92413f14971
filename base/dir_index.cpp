// Folder trees and their file index.
#include "dir_index.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// Upper-casing of a-z only: names are compared byte by byte otherwise, as the
// world tools always have, whatever the locale.
char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

bool EqualNoCase(const char* a, const char* b) {
    for (; *a && *b; a++, b++)
        if (Upper(*a) != Upper(*b)) return false;
    return *a == *b;
}

const char* FilePart(const char* path) {
    const char* slash = strrchr(path, '\\');
    return slash ? slash + 1 : path;
}

namespace {

// A directory's identity, to notice a link that leads back to a folder
// being read.
struct DirId {
    dev_t dev;
    ino_t ino;
};

// Links to folders are followed like folders; one that leads back to a folder
// on the current path is left out, so the tree stays finite.
void ReadDir(DIR* dir, const std::string& realPath, CDirEntry& entry, std::vector<DirId>& path) {
    struct stat self;
    if (fstat(dirfd(dir), &self) == 0)
        path.push_back({self.st_dev, self.st_ino});
    else
        path.push_back({0, 0});
    while (dirent* d = readdir(dir)) {
        const char* name = d->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        std::string childReal = realPath + "/" + name;
        bool isDir = d->d_type == DT_DIR;
        struct stat st;
        if (d->d_type == DT_DIR || d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) {
            // A link that leads nowhere names no file to point a texture at.
            if (stat(childReal.c_str(), &st) != 0) continue;
            isDir = S_ISDIR(st.st_mode);
            if (isDir && std::any_of(path.begin(), path.end(), [&](const DirId& id) {
                    return id.dev == st.st_dev && id.ino == st.st_ino;
                }))
                continue;
        }
        if (isDir) {
            auto sub = std::make_unique<CDirEntry>();
            sub->m_RelPath = entry.m_RelPath.empty() ? name : entry.m_RelPath + "\\" + name;
            // A folder that cannot be read has no entries.
            if (DIR* child = opendir(childReal.c_str())) {
                ReadDir(child, childReal, *sub, path);
                closedir(child);
            }
            entry.m_Dirs.push_back(std::move(sub));
        } else {
            entry.m_Files.push_back(name);
        }
    }
    path.pop_back();
    // Each new entry goes to the front of its list.
    std::reverse(entry.m_Files.begin(), entry.m_Files.end());
    std::reverse(entry.m_Dirs.begin(), entry.m_Dirs.end());
}

struct UpperKey {
    std::string operator()(const char* name) const {
        std::string key(name);
        for (char& c : key)
            c = Upper(c);
        return key;
    }
};

} // namespace

bool ReadDirTree(const std::string& dir, CDirEntry& root, std::string* why) {
    root.m_RelPath.clear();
    root.m_Files.clear();
    root.m_Dirs.clear();
    DIR* d = opendir(dir.c_str());
    if (!d) {
        if (why) *why = strerror(errno);
        return false;
    }
    std::vector<DirId> path;
    ReadDir(d, dir, root, path);
    closedir(d);
    return true;
}

bool FindInTree(const CDirEntry& dir, const char* name, std::string& found) {
    for (const auto& sub : dir.m_Dirs)
        if (FindInTree(*sub, name, found)) return true;
    for (const std::string& file : dir.m_Files) {
        if (EqualNoCase(file.c_str(), name)) {
            found = dir.m_RelPath.empty() ? file : dir.m_RelPath + "\\" + file;
            return true;
        }
    }
    return false;
}

// The same walk as FindInTree, once for all names: the first path met for a
// name is the one a search would stop at, so later ones are not entered.
void BuildFileIndex(const CDirEntry& tree, CFileIndex& index) {
    for (const auto& sub : tree.m_Dirs)
        BuildFileIndex(*sub, index);
    for (const std::string& file : tree.m_Files) {
        std::string key = UpperKey()(file.c_str());
        if (index.m_Paths.count(key)) continue;
        index.m_Paths.emplace(std::move(key),
                              tree.m_RelPath.empty() ? file : tree.m_RelPath + "\\" + file);
    }
}

const std::string* FindInIndex(const CFileIndex& index, const char* name) {
    auto it = index.m_Paths.find(UpperKey()(name));
    return it == index.m_Paths.end() ? nullptr : &it->second;
}
