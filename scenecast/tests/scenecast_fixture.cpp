/*
 * Builds test scenes directly in SaaScene's model vector and drives one export through the
 * plug-in's init entry point. The scene helpers append models by index and link each one into its
 * parent's children. Mesh vertices are stored as four values each. RunExport installs the custom
 * values, a recording message box and the scene through the Saa setters, calls init, then clears
 * them and collects the boxes, status texts and debug outputs. The shared library is opened on
 * first use, and its two entry points are reused by every later run and cleanup.
 */
#include "scenecast_fixture.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "saa_host.h"

namespace scenefix {

// The index is taken before push_back, so it names the new model. parent must already be a valid
// index, because the new model is added to that model's children.
int AddModel(SaaScene& s, const std::string& name, int type, int parent) {
    int index = static_cast<int>(s.models.size());
    SaaModel m;
    m.name = name;
    m.type = type;
    m.parent = parent;
    s.models.push_back(m);
    if (parent >= 0) s.models[parent].children.push_back(index);
    return index;
}

void SetMesh(SaaScene& s, int model, const std::vector<double>& xyz,
             const std::vector<int>& corners) {
    SaaModel& m = s.models[model];
    m.vertices.clear();
    // Each whole triple becomes x, y, z, 1. One or two leftover values are dropped: 7 values give
    // two vertices, or 8 doubles.
    for (size_t i = 0; i + 2 < xyz.size(); i += 3)
        m.vertices.insert(m.vertices.end(), {xyz[i], xyz[i + 1], xyz[i + 2], 1.0});
    m.corners = corners;
}

int AddQuad(SaaScene& s, const std::string& name, int parent, double x, double y, double z) {
    int q = AddModel(s, name, kSaaTypeMesh, parent);
    SetMesh(s, q, {x, y, z, x + 1, y, z, x + 1, y + 1, z, x, y + 1, z}, {0, 1, 2, 0, 2, 3});
    return q;
}

void SetKeys(SaaScene& s, int model, SaaCurve curve, const std::vector<double>& seconds) {
    // Assignment replaces whatever keys that curve held before.
    s.models[model].fcurves[curve] = SaaFcurve{true, seconds};
}

std::vector<std::string> ExportRun::Texts() const {
    std::vector<std::string> texts;
    for (const auto& b : boxes)
        texts.push_back(b.text);
    return texts;
}

namespace {

struct Plugin {
    SaaPluginInit init = nullptr;
    SaaPluginCleanup cleanup = nullptr;
};

const Plugin& LoadPlugin() {
    // The lambda runs once per program, as a function-local static. A failed load is reported once
    // and leaves both pointers null, so later runs return early.
    static Plugin plugin = [] {
        Plugin p;
        const char* dir = std::getenv("TALV_BIN_DIR");
        std::string path = std::string(dir ? dir : ".") + "/scenecast.so";
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            ADD_FAILURE() << "cannot load " << path << ": " << dlerror();
            return p;
        }
        p.init = reinterpret_cast<SaaPluginInit>(dlsym(handle, "init"));
        p.cleanup = reinterpret_cast<SaaPluginCleanup>(dlsym(handle, "cleanup"));
        if (!p.init || !p.cleanup) ADD_FAILURE() << "scenecast.so lacks init or cleanup";
        return p;
    }();
    return plugin;
}

} // namespace

ExportRun RunExport(SaaScene& scene, const ExportArgs& args, const std::string& weld) {
    ExportRun run;
    SaaPluginInit init = LoadPlugin().init;
    // Without init, the run keeps answer -1 and empty lists.
    if (!init) return run;
    SaaCustomValues values;
    if (args.setOutput) values.text["strOutput"] = args.output;
    values.text["strAnimation"] = args.animation;
    values.state["bAppendAnimInfo"] = args.append ? 1 : 0;
    if (!weld.empty()) values.text["strWeld"] = weld;
    RecordingMsgBox box;
    box.answer = args.answer;
    SaaSetEcho(false);
    // Earlier runs' recordings are cleared first, so status and debug hold only this run's output.
    SaaClearRecorded();
    SaaSetMsgBox(&box);
    SaaSetScene(&scene);
    run.answer = init(SaaSetCustomValues(&values));
    // values and box are locals, so the scene library's pointers to them and to scene are cleared
    // before they go out of scope.
    SaaSetCustomValues(nullptr);
    SaaSetScene(nullptr);
    SaaSetMsgBox(nullptr);
    run.boxes = box.shown;
    run.status = SaaStatusTexts();
    run.debug = SaaDebugOutputs();
    return run;
}

int RunCleanup() {
    SaaPluginCleanup cleanup = LoadPlugin().cleanup;
    // Returns -1 when the plug-in did not load.
    return cleanup ? cleanup() : -1;
}

ModelPtr LoadAbc(const std::string& path) {
    // ModelPtr hands the model to FreeModel when it is released.
    return ModelPtr(LoadModelFile(path.c_str(), 6));
}

CModelNode* FindNode(CModel* m, const std::string& name) {
    // A null model skips the loop, and the first node whose name matches wins.
    for (uint32_t i = 0; m && i < m->m_nNodes; i++)
        if (name == m->m_pNodes[i]->m_pName) return m->m_pNodes[i];
    return nullptr;
}

} // namespace scenefix
