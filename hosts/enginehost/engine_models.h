// Models as the engine hands them to the renderer: definitions built from
// ABC models of the model library, and instances posed per frame between two
// keyframes of an animation.
//
// A definition is checked when it is built (every index within its array),
// so the module may read it without bounds checks. An instance owns the
// per-frame data the module reads through its RenderModelInstance: one
// matrix per node and, for models with deforming nodes, the positions of
// every vertex.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rastel_host.h"

struct CModel;
struct CModelAnim;
struct HostTexture;

struct EngineModel {
    RenderModelDefinition definition{}; // points into the arrays below
    std::string name;                   // the file it came from
    CModel* model = nullptr;            // owned; its matrices and vertices are evaluation scratch
    std::vector<RenderModelVertex> vertices;
    std::vector<RenderModelTriangle> triangles;
    std::vector<RenderTriangleUVs> triangleUVs;
    std::vector<uint16_t> replacements;
    std::vector<uint16_t> lodFirstRemoved;
    bool deforming = false; // some node moves its own vertices per keyframe

    EngineModel() = default;
    EngineModel(const EngineModel&) = delete;
    EngineModel& operator=(const EngineModel&) = delete;
    ~EngineModel();
};

// Builds the definition of a loaded model; the model passes to the result
// (freed on failure). Levels of detail: level 0 removes nothing, level l of
// the model's table (1 .. LOD count) removes the vertices from entry l on.
// Null with "Error loading NAME: reason" in *error when a triangle names a
// vertex or node outside its array, a vertex names a node outside the node
// table, a level names a vertex past the vertex count, or a vertex a level
// removes takes the place of a vertex outside the array.
std::unique_ptr<EngineModel> EngineBuildModel(CModel* model, const std::string& name,
                                              std::string* error);
// Loads an ABC file (version 6) and builds its definition. Null with "Error
// loading PATH: reason" in *error.
std::unique_ptr<EngineModel> EngineLoadModelFile(const std::string& path, std::string* error);

// The keyframes a time falls between in an animation: time in ms from the
// animation's start, taken round its length (the last keyframe's time) so
// that animations loop, a whole number of lengths after 0 being the last
// keyframe; *t is the weight of *kB. An animation of one
// keyframe, or a time that is not finite, gives its first keyframe. False
// when the animation has no keyframes.
bool EngineFrameAt(const CModelAnim* anim, float timeMs, uint32_t* kA, uint32_t* kB, float* t);

// The index of the animation named `name` (without regard to case), or -1.
int EngineFindAnimation(const EngineModel* model, const std::string& name);
// The number of animations, and the name of one ("" when out of range).
uint32_t EngineAnimationCount(const EngineModel* model);
std::string EngineAnimationName(const EngineModel* model, uint32_t index);

struct EngineModelInstance {
    RenderModelInstance instance{}; // first member: the module's object pointer is this record's
    EngineModel* model = nullptr;
    std::vector<RenderMatrix> nodeMatrices;
    std::vector<float> vertexPositions; // 3 a vertex, deforming models only
    std::vector<uint8_t> hiddenNodes;   // ended by 0xFF when not empty
    uint32_t animation = 0;
    float timeMs = 0.0f;

    EngineModelInstance() = default;
    EngineModelInstance(const EngineModelInstance&) = delete;
    EngineModelInstance& operator=(const EngineModelInstance&) = delete;
};

// Makes an instance of the model at the origin, unrotated, scale 1, white,
// opaque and visible, with the skin (or none: drawn flat), posed at the
// first keyframe of its first animation.
void EngineInitInstance(EngineModelInstance* inst, EngineModel* model, HostTexture* skin);
// Poses the instance at timeMs of animation `animation`: node matrices by
// the model's frame evaluation between the two keyframes of that time, the
// deforming vertices likewise, and the frame radii from the animation's
// radius (the model's when the animation has none). False, leaving the pose
// as it was, when the model has no such animation or it has no keyframes.
bool EnginePoseInstance(EngineModelInstance* inst, uint32_t animation, float timeMs);
// Poses the instance exactly at one keyframe; false as above, or when the
// keyframe does not exist.
bool EnginePoseInstanceAtKey(EngineModelInstance* inst, uint32_t animation, uint32_t key);
// Hides the nodes listed (indices); an empty list shows every node.
void EngineSetHiddenNodes(EngineModelInstance* inst, const std::vector<uint8_t>& nodes);
