// The scene the scene-library stand-in answers from: what a scene file holds,
// in the shape the SAA_ calls hand it out. A loader (or a test) fills it; the
// SAA_ calls only read it, except the current frame and the crop maximum.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

// Model types as the scene library reports them; 2 and 4 are meshes.
constexpr int kSaaTypeNull = 0;
constexpr int kSaaTypeMesh = 2;
constexpr int kSaaTypePatchMesh = 4;
constexpr int kSaaTypeCamera = 6;
constexpr int kSaaTypeLight = 7;

// One function curve: valid or not, and its keys' times in seconds.
struct SaaFcurve {
    bool valid = false;
    std::vector<double> keySeconds;
};

// The function curves of a model, in the order the capture asks for them.
enum SaaCurve {
    kSaaRotX,
    kSaaRotY,
    kSaaRotZ,
    kSaaTransX,
    kSaaTransY,
    kSaaTransZ,
    kSaaShape,
    kSaaCurveCount
};

// A 2D texture: image size and crop rectangle in pixels (maximum inclusive,
// so an uncropped image has cropMax = size - 1). Setting the crop maximum
// clamps it to size - 1, which is how a caller finds the size.
struct SaaTexture2D {
    std::string name;
    int width = 0, height = 0;
    int cropUMin = 0, cropVMin = 0;
    int cropUMax = 0, cropVMax = 0;
};

struct SaaModel {
    std::string name;
    int type = kSaaTypeNull;
    int parent = -1;           // index into SaaScene::models, -1 for a top-level model
    std::vector<int> children; // indices into SaaScene::models, in order

    // Mesh data (types 2 and 4). The vertices are the current frame's
    // (evaluate rewrites them for a deforming mesh).
    std::vector<double> vertices; // four doubles per vertex: x, y, z, w (w is 1)
    std::vector<int> corners;     // three vertex indices per triangle
    std::vector<float> cornerU;   // global texture coordinates per corner,
    std::vector<float> cornerV;   //   empty without a texture
    int texture = -1;             // index into SaaScene::textures, -1 for none

    // Local transform at the current frame: XYZ Euler angles in radians (as
    // SAA_matrixCreateXYZRotation takes them) and a translation.
    double rotation[3] = {0, 0, 0};
    double translation[3] = {0, 0, 0};

    SaaFcurve fcurves[kSaaCurveCount];
};

struct SaaScene {
    std::string name;
    std::vector<SaaModel> models; // every model; SAA_sceneGetModels lists them in this order
    std::vector<SaaTexture2D> textures;
    double framesPerSecond = 30;
    int startFrame = 0, endFrame = 0, currentFrame = 0;
    // Sets every model's rotation, translation and (for deforming meshes)
    // vertices for the frame; empty for a scene that does not move.
    std::function<void(SaaScene& scene, double frame)> evaluate;
};

// The plug-in's custom values, by key: texts and states.
struct SaaCustomValues {
    std::map<std::string, std::string> text;
    std::map<std::string, int> state;
};
