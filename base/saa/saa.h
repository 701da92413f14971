// The scene library's calls (SAA_...), as the scene exporter plug-in makes
// them: C linkage, 0 for success and a non-zero code otherwise, every scene
// object handed out as a 20-byte element record the caller copies and never
// looks inside. They answer from the scene the host installed (saa_host.h).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Answer codes.
enum {
    SAA_SUCCESS = 0,
    SAA_ERROR = 1,          // a bad argument or a call the scene cannot answer
    SAA_ERROR_NO_SCENE = 2, // no scene installed
    SAA_ALREADY_INITIALISED = 3,
    SAA_ERROR_NOT_FOUND = 4, // no such custom value, texture or object
};

// A scene, model, triangle, control vertex, function curve or texture.
typedef struct SAA_Elem {
    uint8_t data[20];
} SAA_Elem;

// One key of a function curve (36 bytes); SAA_fcurveKeyGetTime reads its time.
typedef struct SAA_FcurveKey {
    uint8_t data[36];
} SAA_FcurveKey;

// A tri-vertex: x, y, z and a fourth value (1).
typedef struct SAA_DVector {
    double x, y, z, w;
} SAA_DVector;

// Model types (SAA_modelGetType); 2 and 4 are meshes.
enum {
    SAA_MODEL_NULL = 0,
    SAA_MODEL_MESH = 2,
    SAA_MODEL_PATCH = 4,
    SAA_MODEL_CAMERA = 6,
    SAA_MODEL_LIGHT = 7
};

// Handle of a plug-in's custom values, as the host gives it to the plug-in.
typedef void* SAA_CusvalHandle;

// ---- library and custom values ----

// Starts a plug-in's use of the library; 0 the first time, 3 when already started.
int SAA_sceneInitInternal(const char* version);
// The length (without terminator) of the text stored under key; non-zero when none.
int SAA_cusvalGetStringLength(SAA_CusvalHandle values, const char* key, int* length);
// Copies at most size - 1 bytes of the text under key into buffer and ends it
// with 0; non-zero when there is no such text or no room.
int SAA_cusvalGetStringValue(SAA_CusvalHandle values, const char* key, int size, char* buffer);
// The state stored under key as a 16-bit value; non-zero when there is none.
int SAA_cusvalGetStateValue(SAA_CusvalHandle values, const char* key, int16_t* value);

// ---- scene and play control ----

// The element of the current scene; non-zero without one.
int SAA_sceneGetCurrent(SAA_Elem* scene);
// The number of models of the scene, at every level; non-zero on a bad scene.
int SAA_sceneGetNbModels(const SAA_Elem* scene, int* count);
// The first count models of the scene in its order; non-zero when it has fewer.
int SAA_sceneGetModels(const SAA_Elem* scene, int count, SAA_Elem* models);
// The play control's first frame; non-zero on a bad scene.
int SAA_sceneGetPlayCtrlStartFrame(const SAA_Elem* scene, int* frame);
// The play control's last frame; non-zero on a bad scene.
int SAA_sceneGetPlayCtrlEndFrame(const SAA_Elem* scene, int* frame);
// The current frame; non-zero on a bad scene.
int SAA_sceneGetPlayCtrlCurrentFrame(const SAA_Elem* scene, int* frame);
// Makes frame current and poses every model for it; non-zero on a bad scene.
int SAA_sceneSetPlayCtrlCurrentFrame(const SAA_Elem* scene, int frame);
// Frame number nearest to a time in seconds (0 on a bad scene).
int SAA_seconds2Frame(const SAA_Elem* scene, double seconds);
// Time in seconds of a frame number (0 on a bad scene).
double SAA_frame2Seconds(const SAA_Elem* scene, int frame);

// ---- elements and models ----

// Non-zero when elem names an existing object of the scene.
int SAA_elementIsValid(const SAA_Elem* scene, const SAA_Elem* elem);
// 0 for a top-level model, 1 for its children and so on; non-zero answer on a bad model.
int SAA_elementGetHierarchyLevel(const SAA_Elem* scene, const SAA_Elem* elem, int* level);
// At most size - 1 bytes of the name, ended with 0; non-zero on a bad element or size.
int SAA_elementGetName(const SAA_Elem* scene, const SAA_Elem* elem, int size, char* buffer);
// The model's type (SAA_MODEL_...); non-zero on a bad model.
int SAA_modelGetType(const SAA_Elem* scene, const SAA_Elem* model, int* type);
// The number of children; non-zero on a bad model.
int SAA_modelGetNbChildren(const SAA_Elem* scene, const SAA_Elem* model, int* count);
// The first count children in order; non-zero when the model has fewer.
int SAA_modelGetChildren(const SAA_Elem* scene, const SAA_Elem* model, int count,
                         SAA_Elem* children);
// Rotation at the current frame as XYZ Euler angles in radians; non-zero on a bad model.
int SAA_modelGetRotation(const SAA_Elem* scene, const SAA_Elem* model, int space, double* x,
                         double* y, double* z);
// Translation at the current frame; non-zero on a bad model.
int SAA_modelGetTranslation(const SAA_Elem* scene, const SAA_Elem* model, int space, double* x,
                            double* y, double* z);

// ---- mesh geometry ----

// The number of triangles of a mesh (mode and id are passed through); non-zero
// on a bad model or one that is no mesh.
int SAA_modelGetNbTriangles(const SAA_Elem* scene, const SAA_Elem* model, int mode, int id,
                            int* count);
// The first count triangles' elements; non-zero when the mesh has fewer.
int SAA_modelGetTriangles(const SAA_Elem* scene, const SAA_Elem* model, int mode, int id, int count,
                          SAA_Elem* triangles);
// The three control vertices of each of count triangles; non-zero on a bad triangle.
int SAA_triangleGetCtrlVertices(const SAA_Elem* scene, const SAA_Elem* model, int mode, int id,
                                int count, const SAA_Elem* triangles, SAA_Elem* ctrlVertices);
// The tri-vertex index of each of count control vertices; non-zero on a bad one.
int SAA_ctrlVertexGetIndices(const SAA_Elem* scene, const SAA_Elem* model, int count,
                             const SAA_Elem* ctrlVertices, int* indices);
// The number of tri-vertices at the current frame; non-zero on a bad mesh.
int SAA_modelGetNbTriVertices(const SAA_Elem* scene, const SAA_Elem* model, int* count);
// The first count tri-vertices at the current frame; non-zero when the mesh has fewer.
int SAA_modelGetTriVertices(const SAA_Elem* scene, const SAA_Elem* model, int count,
                            SAA_DVector* vertices);
// Releases what the triangle queries handed out; non-zero on a bad model.
int SAA_modelClearTriangles(const SAA_Elem* scene, const SAA_Elem* model);

// ---- textures ----

// The model's first count global 2D textures; non-zero when it has fewer.
int SAA_modelRelationGetT2DGlbElements(const SAA_Elem* scene, const SAA_Elem* model, int count,
                                       SAA_Elem* textures);
// Texture coordinates of count control vertices for the first of nTextures
// textures; non-zero on a bad control vertex or texture.
int SAA_triCtrlVertexGetGlobalUVTxtCoords(const SAA_Elem* scene, const SAA_Elem* model, int count,
                                          const SAA_Elem* ctrlVertices, int nTextures,
                                          const SAA_Elem* textures, float* u, float* v);
// The crop rectangle's first corner in pixels; non-zero on a bad texture.
int SAA_texture2DGetCropMin(const SAA_Elem* scene, const SAA_Elem* texture, int* u, int* v);
// The crop rectangle's last corner in pixels (inclusive); non-zero on a bad texture.
int SAA_texture2DGetCropMax(const SAA_Elem* scene, const SAA_Elem* texture, int* u, int* v);
// Sets the last corner, clamped to the image (width - 1, height - 1); non-zero on a bad texture.
int SAA_texture2DSetCropMax(const SAA_Elem* scene, const SAA_Elem* texture, int u, int v);

// ---- function curves ----

// The model's rotation curves about x, y and z; non-zero on a bad model.
int SAA_modelFcurveGetRotation(const SAA_Elem* scene, const SAA_Elem* model, SAA_Elem* x,
                               SAA_Elem* y, SAA_Elem* z);
// The model's translation curves along x, y and z; non-zero on a bad model.
int SAA_modelFcurveGetTranslation(const SAA_Elem* scene, const SAA_Elem* model, SAA_Elem* x,
                                  SAA_Elem* y, SAA_Elem* z);
// The model's shape-interpolation curve; non-zero on a bad model.
int SAA_modelFcurveGetShapeInterpolation(const SAA_Elem* scene, const SAA_Elem* model,
                                         SAA_Elem* curve);
// The number of keys; non-zero on a curve that is not valid.
int SAA_fcurveGetNbKeys(const SAA_Elem* scene, const SAA_Elem* fcurve, int* count);
// The first count keys; non-zero when the curve has fewer.
int SAA_fcurveGetKeys(const SAA_Elem* scene, const SAA_Elem* fcurve, int count,
                      SAA_FcurveKey* keys);
// A key's time in seconds; non-zero on a key the library did not hand out.
int SAA_fcurveKeyGetTime(const SAA_Elem* scene, const SAA_FcurveKey* key, double* seconds);

// ---- matrices ----

// The rotation by x, then y, then z radians (about the axes X, Y, Z) as 16
// floats for row vectors (p' = p M, M[r * 4 + c], translation row 3 zero).
int SAA_matrixCreateXYZRotation(double x, double y, double z, float matrix[16]);

#ifdef __cplusplus
}
#endif
