// Loading bitmap plug-ins as the host does: every "*.bmi" file of the plug-in
// folders is opened with dlopen and asked through its four exports.
#pragma once

#include <string>
#include <vector>

#include "classdesc.h"
#include "plugin_dirs.h"

class BitmapIO;

struct BmmPlugin {
    std::string path;
    void* handle = nullptr;
    LibDescriptionFn LibDescription = nullptr;
    LibNumberClassesFn LibNumberClasses = nullptr;
    LibClassDescFn LibClassDesc = nullptr;
    LibVersionFn LibVersion = nullptr;
};

// Opens one plug-in library and looks up its exports; checks it was built for
// this host's interface version. False with the reason in *why.
bool BmmLoadPlugin(const std::string& path, BmmPlugin* plugin, std::string* why);

// Closes a plug-in opened by BmmLoadPlugin (a closed one is ignored).
void BmmUnloadPlugin(BmmPlugin* plugin);

// The plug-ins of the host: loaded from folders, kept open until destroyed.
class BmmPluginSet {
  public:
    BmmPluginSet() = default;
    ~BmmPluginSet();
    BmmPluginSet(const BmmPluginSet&) = delete;
    BmmPluginSet& operator=(const BmmPluginSet&) = delete;

    // Loads every "*.bmi" of folders, in order; a file name already loaded
    // from an earlier folder is skipped. Plug-ins that fail are listed in
    // Problems(). Answers the number loaded.
    int LoadFolders(const std::vector<std::string>& folders);
    // A new BitmapIO of the first bitmap class whose extensions include ext
    // (without the dot, any case); null when no plug-in reads it. The caller
    // deletes it before the set goes.
    BitmapIO* CreateIoFor(const std::string& ext) const;

    const std::vector<BmmPlugin>& Plugins() const { return plugins_; }
    // "PATH: reason" for every plug-in that could not be loaded.
    const std::vector<std::string>& Problems() const { return problems_; }

  private:
    std::vector<BmmPlugin> plugins_;
    std::vector<std::string> problems_;
};
