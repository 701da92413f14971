/*
 * Opens bitmap plug-in libraries with dlopen, resolves their four exports, checks the interface
 * version, and hands out BitmapIO objects by file extension. LoadFolders walks the folders in the
 * given order and lists each folder's ".bmi" files in sorted order. It skips a base name that is
 * already loaded and records each failure as text in problems_. CreateIoFor goes through the
 * plug-ins in load order and creates an object of each bitmap IO class, returning the first whose
 * extensions match and deleting the others. The libraries stay open until the set is destroyed.
 */
#include "bmm_plugins.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include "bmm.h"

namespace {

std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The plug-in files of a folder, sorted so that the order never depends on
// the file system.
std::vector<std::string> PluginFiles(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return names;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        // The suffix check ignores case, so "Fire.BMI" qualifies; requiring more than four
        // characters leaves out a bare ".bmi" as well as "." and "..".
        if (name.size() > 4 && Lower(name.substr(name.size() - 4)) == ".bmi") names.push_back(name);
    }
    closedir(dir);
    // readdir returns entries in no set order, so sorting is what makes load order and problem
    // order repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

bool BmmLoadPlugin(const std::string& path, BmmPlugin* plugin, std::string* why) {
    *plugin = BmmPlugin();
    // Clearing any earlier error makes the dlerror after a failed dlopen report this call.
    dlerror();
    // RTLD_NOW resolves every symbol now, so a library with missing dependencies fails here rather
    // than on its first call; RTLD_LOCAL keeps one plug-in's symbols from serving another.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* e = dlerror();
        *why = e ? e : "cannot be opened";
        return false;
    }
    BmmPlugin p;
    p.path = path;
    p.handle = handle;
    p.LibDescription = reinterpret_cast<LibDescriptionFn>(dlsym(handle, "LibDescription"));
    p.LibNumberClasses = reinterpret_cast<LibNumberClassesFn>(dlsym(handle, "LibNumberClasses"));
    p.LibClassDesc = reinterpret_cast<LibClassDescFn>(dlsym(handle, "LibClassDesc"));
    p.LibVersion = reinterpret_cast<LibVersionFn>(dlsym(handle, "LibVersion"));
    if (!p.LibDescription || !p.LibNumberClasses || !p.LibClassDesc || !p.LibVersion) {
        *why =
            "not a plug-in (LibDescription, LibNumberClasses, LibClassDesc or LibVersion missing)";
        // Each failure after a successful open closes the handle again, so nothing stays loaded.
        dlclose(handle);
        return false;
    }
    unsigned long version = p.LibVersion();
    if (version != BmmApiVersion) {
        // Even with 16-digit longs the message stays under 96 characters, and snprintf would cut
        // anything longer.
        char text[96];
        snprintf(text, sizeof(text), "built for host version 0x%08lX, this host is 0x%08lX",
                 version, BmmApiVersion);
        *why = text;
        dlclose(handle);
        return false;
    }
    *plugin = p;
    return true;
}

void BmmUnloadPlugin(BmmPlugin* plugin) {
    // A null handle is skipped, and resetting the plug-in makes a second unload do nothing.
    if (plugin->handle) dlclose(plugin->handle);
    *plugin = BmmPlugin();
}

BmmPluginSet::~BmmPluginSet() {
    for (BmmPlugin& p : plugins_)
        BmmUnloadPlugin(&p);
}

int BmmPluginSet::LoadFolders(const std::vector<std::string>& folders) {
    int loaded = 0;
    for (const std::string& folder : folders) {
        for (const std::string& name : PluginFiles(folder)) {
            // Names compare by exact case: "a/x.bmi" hides a later "b/x.bmi" but not "b/X.bmi".
            bool known = std::any_of(plugins_.begin(), plugins_.end(),
                                     [&](const BmmPlugin& p) { return BaseName(p.path) == name; });
            if (known) continue;
            BmmPlugin p;
            std::string why;
            std::string path = folder + "/" + name;
            if (BmmLoadPlugin(path, &p, &why)) {
                plugins_.push_back(p);
                ++loaded;
            } else {
                // A failed file never enters plugins_, so the same name in a later folder is still
                // tried.
                problems_.push_back(path + ": " + why);
            }
        }
    }
    return loaded;
}

BitmapIO* BmmPluginSet::CreateIoFor(const std::string& ext) const {
    std::string wanted = Lower(ext);
    for (const BmmPlugin& p : plugins_) {
        // Class counts and descriptors are asked of the plug-in on every call, not cached.
        int classes = p.LibNumberClasses();
        for (int i = 0; i < classes; ++i) {
            ClassDesc* desc = p.LibClassDesc(i);
            if (!desc || desc->SuperClassID() != BmmIoSuperClassId) continue;
            auto* io = static_cast<BitmapIO*>(desc->Create(0));
            if (!io) continue;
            for (int e = 0; e < io->ExtCount(); ++e) {
                const char* text = io->Ext(e);
                // A null extension is skipped; the matching object is returned live and the caller
                // owns it.
                if (text && Lower(text) == wanted) return io;
            }
            // An object that matched no extension is deleted here, before the next class is tried.
            delete io;
        }
    }
    return nullptr;
}
