// Where a host finds its plug-ins.
#include "plugin_dirs.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

std::string ProgramFolder() {
    char buf[PATH_MAX];
    // readlink adds no terminator, so the string is built from the n bytes it returns; one byte of
    // the buffer is kept spare.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return "";
    std::string exe(buf, static_cast<size_t>(n));
    size_t slash = exe.find_last_of('/');
    // "/usr/bin/tool" gives "/usr/bin", and a program at the root, "/tool", gives "/".
    return slash == std::string::npos ? "" : (slash == 0 ? "/" : exe.substr(0, slash));
}

std::vector<std::string> PluginFolders(const std::string& override) {
    if (!override.empty()) return {override};
    std::string own = ProgramFolder();
    if (own.empty()) return {};
    return {own, own + "/../lib/talverin"};
}

std::string PluginPath(const std::string& override, const std::string& file) {
    std::vector<std::string> folders = PluginFolders(override);
    if (folders.empty()) return file;
    for (const std::string& folder : folders) {
        struct stat st;
        std::string path = folder + "/" + file;
        // Only a regular file counts, so a folder with the plug-in's name is passed over.
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
    }
    return folders.front() + "/" + file;
}
