// Scenes built in code for the exporter's tests, and one export run through
// the plug-in as its host runs it: loaded with dlopen, the scene and custom
// values installed in the scene library, every message recorded.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model.h"
#include "msgbox.h"
#include "saa_scene.h"

namespace scenefix {

// Adds a model under parent (-1: top level); returns its index.
int AddModel(SaaScene& s, const std::string& name, int type = kSaaTypeNull, int parent = -1);
// Gives a model mesh geometry: x, y, z per vertex and three vertex indices per triangle.
void SetMesh(SaaScene& s, int model, const std::vector<double>& xyz,
             const std::vector<int>& corners);
// Adds a mesh of one unit square (vertices 0..3 at x..x+1, y..y+1, z; two
// triangles 0 1 2 and 0 2 3) under parent; returns its index.
int AddQuad(SaaScene& s, const std::string& name, int parent, double x = 0, double y = 0,
            double z = 0);
// Makes curve of model valid with keys at those times (seconds).
void SetKeys(SaaScene& s, int model, SaaCurve curve, const std::vector<double>& seconds);

struct ModelDeleter {
    void operator()(CModel* m) const { FreeModel(m); }
};
using ModelPtr = std::unique_ptr<CModel, ModelDeleter>;

// What one export asks for: the custom values and the answer to the question box.
struct ExportArgs {
    std::string output = "out.abc";
    bool append = false;
    std::string animation = "Walk";
    bool setOutput = true; // false: no "strOutput" value at all
    MsgBoxAnswer answer = MsgBoxAnswer::Yes;
};

// What one export showed and answered.
struct ExportRun {
    int answer = -1;
    std::vector<RecordingMsgBox::Shown> boxes;
    std::vector<std::string> status;
    std::vector<std::string> debug;
    // The texts of the boxes, in order.
    std::vector<std::string> Texts() const;
};

// Runs init of scenecast.so (from the build's bin folder) on scene; the
// plug-in is loaded once per test program. weld is the "strWeld" value (an
// absolute weld distance); empty: none given.
ExportRun RunExport(SaaScene& scene, const ExportArgs& args = {}, const std::string& weld = "");

// Calls the plug-in's cleanup; its answer (-1 when it could not be loaded).
int RunCleanup();

// The ABC model at path (version 6); null when it does not load.
ModelPtr LoadAbc(const std::string& path);
// The node of that name in the model's node table; null when none.
CModelNode* FindNode(CModel* m, const std::string& name);

} // namespace scenefix
