// Scene capture: the current scene's model hierarchy, meshes and animation
// turned into an engine model, read through the scene library's calls.
#pragma once

#include <cstdint>

#include "model.h"
#include "saa.h"

// The capture's answer when memory runs out (beside the codes 1 to 5 of the
// deforming-vertex queries).
constexpr int kCaptureNoMemory = 6;

// Builds the node tree and geometry of model (an empty one) from the scene:
// the root is chosen among the nModels models by the number its name starts
// with. 1 built; 0 failed (after its message where there is one).
struct CaptureOptions {
    // 0: join only the copies of one vertex that per-corner data makes (same
    // place within 1e-6 of the node's box diagonal); above 0: join vertices
    // of one node closer than this, chaining as the old weld did.
    float weldDistance = 0.0f;
};
int BuildSceneGeometry(const SAA_Elem* scene, CModel* model, const SAA_Elem* models, int nModels,
                       const CaptureOptions& options = {});

// Samples the scene at every keyed frame of the play range into a new
// animation named name; 0, or the error code 1 to 5 of the first failing
// deforming-vertex query (kCaptureNoMemory when memory runs out).
int CaptureAnimation(const SAA_Elem* scene, CModel* model, const char* name);

// Frees the scene element records the nodes below node (included) hold.
void ReleaseSceneRefs(CModelNode* node);

// Releases the model's scene element records and frees it; null is ignored.
void FreeSceneModel(CModel* model);

// The rotation of a matrix filled by SAA_matrixCreateXYZRotation as the
// model's quaternion; finite for any finite matrix.
Quat SceneMatrixToQuat(const float m[16]);

// Welds coincident vertices of one node byte (squared distance below
// distance2) exactly as removing them one by one in index order would: the
// kept vertices move to the front in order, newIndex[v] (n entries) receives
// the index that vertex v's references take, and the kept count is returned.
uint32_t WeldVertices(CModelVert* verts, uint32_t n, uint32_t* newIndex,
                      float distance2 = 0.00001f);

// Joins each vertex to the first earlier kept vertex of its node byte within
// tolerance[node byte] (256 entries), never through a third vertex, so that
// only copies of one place meet however fine the mesh. Same results as
// WeldVertices.
uint32_t JoinVertexCopies(CModelVert* verts, uint32_t n, uint32_t* newIndex,
                          const float* tolerance);
