/*
 * Implements the SAA C API over one process-wide State that holds the installed scene, its custom
 * values and a generation number. Every element handed out is an opaque 20-byte record that
 * MakeElem fills with a magic word, a kind, the current generation, a model or texture index and a
 * sub-index. Each entry point reads records back through ReadElem, which refuses a wrong kind or
 * another generation. SceneOf, ModelOf, TextureOf and FcurveOf add bounds checks on the way to the
 * data. Results go out only through pointers, and the return value is an SAA status code.
 */
#include "saa.h"

#include <cmath>
#include <cstring>
#include <string>

#include "saa_internal.h"

namespace saa {

// A function-local static, built on the first call; every entry point here shares this one State.
State& GetState() {
    static State state;
    return state;
}

} // namespace saa

namespace {

using saa::GetState;

constexpr uint32_t kMagic = 0x45414153; // "SAAE"

enum Kind : uint32_t { kScene = 1, kModel, kTriangle, kCtrlVertex, kFcurve, kTexture };

// What an element record holds; callers only copy the bytes.
struct ElemData {
    uint32_t magic;
    uint32_t kind;
    // Copied from the state when the record is made; a record whose generation differs from the
    // state's is refused.
    uint32_t generation;
    int32_t index; // model (or texture) index
    int32_t sub;   // triangle, corner or curve within the model
};
// The record must fill SAA_Elem exactly, so that the memcpy in each direction covers every byte.
static_assert(sizeof(ElemData) == sizeof(SAA_Elem), "element records are 20 bytes");

struct KeyData {
    uint32_t magic;
    uint32_t generation;
    double seconds;
};
// A key record may be smaller than SAA_FcurveKey; SAA_fcurveGetKeys zeroes the rest.
static_assert(sizeof(KeyData) <= sizeof(SAA_FcurveKey), "a key fits its record");

// Copied with memcpy, so nothing is assumed about the alignment or layout of SAA_Elem's bytes.
SAA_Elem MakeElem(Kind kind, int32_t index, int32_t sub) {
    ElemData d{kMagic, kind, GetState().generation, index, sub};
    SAA_Elem e;
    std::memcpy(e.data, &d, sizeof d);
    return e;
}

// Checks magic, kind and generation; *out is written only on success.
bool ReadElem(const SAA_Elem* e, Kind kind, ElemData* out) {
    if (!e) return false;
    ElemData d;
    std::memcpy(&d, e->data, sizeof d);
    if (d.magic != kMagic || d.kind != kind || d.generation != GetState().generation) return false;
    *out = d;
    return true;
}

// The installed scene when scene names it; null otherwise.
SaaScene* SceneOf(const SAA_Elem* scene) {
    ElemData d;
    SaaScene* s = GetState().scene;
    // The record's index is not consulted: there is only the one installed scene.
    if (!s || !ReadElem(scene, kScene, &d)) return nullptr;
    return s;
}

// The model an element of the given kind belongs to; null when it names none.
SaaModel* ModelOf(const SAA_Elem* scene, const SAA_Elem* elem, Kind kind = kModel,
                  ElemData* data = nullptr) {
    SaaScene* s = SceneOf(scene);
    ElemData d;
    if (!s || !ReadElem(elem, kind, &d)) return nullptr;
    // With three models, index 3 or -1 gives null; data is written only once the model is known to
    // exist.
    if (d.index < 0 || static_cast<size_t>(d.index) >= s->models.size()) return nullptr;
    if (data) *data = d;
    return &s->models[d.index];
}

bool IsMesh(const SaaModel* m) {
    return m->type == kSaaTypeMesh || m->type == kSaaTypePatchMesh;
}

// Corners hold three vertex indices per triangle, so 7 corners count as 2 triangles and the spare
// corner is ignored.
int NbTriangles(const SaaModel* m) {
    return static_cast<int>(m->corners.size() / 3);
}
// Vertices are stored four doubles each, copied out as one SAA_DVector apiece.
int NbVertices(const SaaModel* m) {
    return static_cast<int>(m->vertices.size() / 4);
}

SaaTexture2D* TextureOf(const SAA_Elem* scene, const SAA_Elem* texture) {
    SaaScene* s = SceneOf(scene);
    ElemData d;
    if (!s || !ReadElem(texture, kTexture, &d)) return nullptr;
    if (d.index < 0 || static_cast<size_t>(d.index) >= s->textures.size()) return nullptr;
    return &s->textures[d.index];
}

// Copies at most size − 1 bytes and always ends with 0: the name "Cube" with size 3 gives "Cu".
// Truncation still counts as success.
int CopyName(const std::string& name, int size, char* buffer) {
    if (!buffer || size <= 0) return SAA_ERROR;
    size_t n = name.size() < static_cast<size_t>(size - 1) ? name.size() : size - 1;
    std::memcpy(buffer, name.data(), n);
    buffer[n] = 0;
    return SAA_SUCCESS;
}

// The handle is accepted only when it is the values object the state holds.
const SaaCustomValues* ValuesOf(SAA_CusvalHandle handle) {
    const saa::State& st = GetState();
    return handle && handle == st.values ? st.values : nullptr;
}

// Curve i gets sub-index first + i. Slots before a null one are already written when the error
// returns.
int ModelFcurves(const SAA_Elem* scene, const SAA_Elem* model, int first, int count,
                 SAA_Elem* out[]) {
    ElemData d;
    if (!ModelOf(scene, model, kModel, &d)) return SAA_ERROR;
    for (int i = 0; i < count; i++) {
        if (!out[i]) return SAA_ERROR;
        *out[i] = MakeElem(kFcurve, d.index, first + i);
    }
    return SAA_SUCCESS;
}

const SaaFcurve* FcurveOf(const SAA_Elem* scene, const SAA_Elem* fcurve) {
    ElemData d;
    SaaModel* m = ModelOf(scene, fcurve, kFcurve, &d);
    // The sub-index must name one of the kSaaCurveCount curves; callers check whether that curve
    // is valid.
    if (!m || d.sub < 0 || d.sub >= kSaaCurveCount) return nullptr;
    return &m->fcurves[d.sub];
}

} // namespace

extern "C" {

// Only a null version fails; later calls report SAA_ALREADY_INITIALISED and change nothing.
int SAA_sceneInitInternal(const char* version) {
    if (!version) return SAA_ERROR;
    saa::State& st = GetState();
    if (st.initialised) return SAA_ALREADY_INITIALISED;
    st.initialised = true;
    return SAA_SUCCESS;
}

int SAA_cusvalGetStringLength(SAA_CusvalHandle values, const char* key, int* length) {
    const SaaCustomValues* v = ValuesOf(values);
    if (!v || !key || !length) return SAA_ERROR;
    auto it = v->text.find(key);
    if (it == v->text.end()) return SAA_ERROR_NOT_FOUND;
    *length = static_cast<int>(it->second.size());
    return SAA_SUCCESS;
}

int SAA_cusvalGetStringValue(SAA_CusvalHandle values, const char* key, int size, char* buffer) {
    const SaaCustomValues* v = ValuesOf(values);
    if (!v || !key) return SAA_ERROR;
    auto it = v->text.find(key);
    if (it == v->text.end()) return SAA_ERROR_NOT_FOUND;
    return CopyName(it->second, size, buffer);
}

int SAA_cusvalGetStateValue(SAA_CusvalHandle values, const char* key, int16_t* value) {
    const SaaCustomValues* v = ValuesOf(values);
    if (!v || !key || !value) return SAA_ERROR;
    auto it = v->state.find(key);
    if (it == v->state.end()) return SAA_ERROR_NOT_FOUND;
    *value = static_cast<int16_t>(it->second);
    return SAA_SUCCESS;
}

int SAA_sceneGetCurrent(SAA_Elem* scene) {
    if (!scene) return SAA_ERROR;
    if (!GetState().scene) return SAA_ERROR_NO_SCENE;
    *scene = MakeElem(kScene, 0, 0);
    return SAA_SUCCESS;
}

int SAA_sceneGetNbModels(const SAA_Elem* scene, int* count) {
    SaaScene* s = SceneOf(scene);
    if (!s || !count) return SAA_ERROR;
    *count = static_cast<int>(s->models.size());
    return SAA_SUCCESS;
}

// Hands out the first count models in order; count may be smaller than the number of models but
// not larger.
int SAA_sceneGetModels(const SAA_Elem* scene, int count, SAA_Elem* models) {
    SaaScene* s = SceneOf(scene);
    if (!s || count < 0 || static_cast<size_t>(count) > s->models.size()) return SAA_ERROR;
    if (count > 0 && !models) return SAA_ERROR;
    for (int i = 0; i < count; i++)
        models[i] = MakeElem(kModel, i, 0);
    return SAA_SUCCESS;
}

int SAA_sceneGetPlayCtrlStartFrame(const SAA_Elem* scene, int* frame) {
    SaaScene* s = SceneOf(scene);
    if (!s || !frame) return SAA_ERROR;
    *frame = s->startFrame;
    return SAA_SUCCESS;
}

int SAA_sceneGetPlayCtrlEndFrame(const SAA_Elem* scene, int* frame) {
    SaaScene* s = SceneOf(scene);
    if (!s || !frame) return SAA_ERROR;
    *frame = s->endFrame;
    return SAA_SUCCESS;
}

int SAA_sceneGetPlayCtrlCurrentFrame(const SAA_Elem* scene, int* frame) {
    SaaScene* s = SceneOf(scene);
    if (!s || !frame) return SAA_ERROR;
    *frame = s->currentFrame;
    return SAA_SUCCESS;
}

int SAA_sceneSetPlayCtrlCurrentFrame(const SAA_Elem* scene, int frame) {
    SaaScene* s = SceneOf(scene);
    if (!s) return SAA_ERROR;
    s->currentFrame = frame;
    // The frame is stored before the evaluate callback runs, so the callback sees the new current
    // frame and may update the scene for it.
    if (s->evaluate) s->evaluate(*s, frame);
    return SAA_SUCCESS;
}

int SAA_seconds2Frame(const SAA_Elem* scene, double seconds) {
    SaaScene* s = SceneOf(scene);
    if (!s || !(s->framesPerSecond > 0)) return 0;
    // Rounds half up: 0.52 s at 24 fps is 12.48, plus 0.5 is 12.98, which gives frame 12. Without
    // a positive frame rate the result is 0.
    double f = std::floor(seconds * s->framesPerSecond + 0.5);
    // Times far outside any play range end up at its ends once clamped.
    if (!(f > -1e9)) return -1000000000;
    if (!(f < 1e9)) return 1000000000;
    return static_cast<int>(f);
}

double SAA_frame2Seconds(const SAA_Elem* scene, int frame) {
    SaaScene* s = SceneOf(scene);
    if (!s || !(s->framesPerSecond > 0)) return 0;
    return frame / s->framesPerSecond;
}

int SAA_elementIsValid(const SAA_Elem* scene, const SAA_Elem* elem) {
    SaaScene* s = SceneOf(scene);
    ElemData d;
    if (!s || !elem) return 0;
    std::memcpy(&d, elem->data, sizeof d);
    // The kind is taken from the record itself, so this checks only magic and generation before
    // the per-kind test.
    if (!ReadElem(elem, static_cast<Kind>(d.kind), &d)) return 0;
    switch (d.kind) {
    case kScene:
        return 1;
    case kModel:
        return ModelOf(scene, elem) != nullptr;
    case kFcurve: {
        const SaaFcurve* c = FcurveOf(scene, elem);
        return c && c->valid;
    }
    case kTexture:
        return TextureOf(scene, elem) != nullptr;
    case kTriangle:
    case kCtrlVertex: {
        SaaModel* m = ModelOf(scene, elem, static_cast<Kind>(d.kind));
        // A model with 2 triangles accepts triangle subs 0 and 1 and control-vertex subs 0 to 5.
        int limit = m ? NbTriangles(m) * (d.kind == kTriangle ? 1 : 3) : 0;
        return m && d.sub >= 0 && d.sub < limit;
    }
    default:
        return 0;
    }
}

int SAA_elementGetHierarchyLevel(const SAA_Elem* scene, const SAA_Elem* elem, int* level) {
    SaaScene* s = SceneOf(scene);
    SaaModel* m = ModelOf(scene, elem);
    if (!m || !level) return SAA_ERROR;
    // A parent chain longer than the model list is a loop in the scene.
    int n = 0;
    // A root model is level 0. For model 2 with parent 1, whose parent is model 0 with no parent,
    // the result is 2. An index out of range, or more steps than there are models, fails.
    for (int p = m->parent; p >= 0; p = s->models[p].parent) {
        if (static_cast<size_t>(p) >= s->models.size() || ++n > static_cast<int>(s->models.size()))
            return SAA_ERROR;
    }
    *level = n;
    return SAA_SUCCESS;
}

int SAA_elementGetName(const SAA_Elem* scene, const SAA_Elem* elem, int size, char* buffer) {
    SaaScene* s = SceneOf(scene);
    ElemData d;
    if (!s || !elem) return SAA_ERROR;
    // Tried as a model, then a texture, then the scene itself; the first kind that matches
    // supplies the name.
    if (SaaModel* m = ModelOf(scene, elem)) return CopyName(m->name, size, buffer);
    if (SaaTexture2D* t = TextureOf(scene, elem)) return CopyName(t->name, size, buffer);
    if (ReadElem(elem, kScene, &d)) return CopyName(s->name, size, buffer);
    return SAA_ERROR;
}

int SAA_modelGetType(const SAA_Elem* scene, const SAA_Elem* model, int* type) {
    SaaModel* m = ModelOf(scene, model);
    if (!m || !type) return SAA_ERROR;
    *type = m->type;
    return SAA_SUCCESS;
}

int SAA_modelGetNbChildren(const SAA_Elem* scene, const SAA_Elem* model, int* count) {
    SaaModel* m = ModelOf(scene, model);
    if (!m || !count) return SAA_ERROR;
    *count = static_cast<int>(m->children.size());
    return SAA_SUCCESS;
}

int SAA_modelGetChildren(const SAA_Elem* scene, const SAA_Elem* model, int count,
                         SAA_Elem* children) {
    SaaScene* s = SceneOf(scene);
    SaaModel* m = ModelOf(scene, model);
    // Children are checked against the model list as they go, so a bad child index leaves earlier
    // entries written.
    if (!m || count < 0 || static_cast<size_t>(count) > m->children.size()) return SAA_ERROR;
    if (count > 0 && !children) return SAA_ERROR;
    for (int i = 0; i < count; i++) {
        int c = m->children[i];
        if (c < 0 || static_cast<size_t>(c) >= s->models.size()) return SAA_ERROR;
        children[i] = MakeElem(kModel, c, 0);
    }
    return SAA_SUCCESS;
}

int SAA_modelGetRotation(const SAA_Elem* scene, const SAA_Elem* model, int, double* x, double* y,
                         double* z) {
    // The unnamed argument is ignored; the stored values are returned as they are.
    SaaModel* m = ModelOf(scene, model);
    if (!m || !x || !y || !z) return SAA_ERROR;
    *x = m->rotation[0];
    *y = m->rotation[1];
    *z = m->rotation[2];
    return SAA_SUCCESS;
}

int SAA_modelGetTranslation(const SAA_Elem* scene, const SAA_Elem* model, int, double* x, double* y,
                            double* z) {
    SaaModel* m = ModelOf(scene, model);
    if (!m || !x || !y || !z) return SAA_ERROR;
    *x = m->translation[0];
    *y = m->translation[1];
    *z = m->translation[2];
    return SAA_SUCCESS;
}

int SAA_modelGetNbTriangles(const SAA_Elem* scene, const SAA_Elem* model, int, int, int* count) {
    SaaModel* m = ModelOf(scene, model);
    // Only mesh and patch-mesh models have triangles.
    if (!m || !count || !IsMesh(m)) return SAA_ERROR;
    *count = NbTriangles(m);
    return SAA_SUCCESS;
}

int SAA_modelGetTriangles(const SAA_Elem* scene, const SAA_Elem* model, int, int, int count,
                          SAA_Elem* triangles) {
    ElemData d;
    SaaModel* m = ModelOf(scene, model, kModel, &d);
    if (!m || !IsMesh(m) || count < 0 || count > NbTriangles(m)) return SAA_ERROR;
    if (count > 0 && !triangles) return SAA_ERROR;
    for (int i = 0; i < count; i++)
        triangles[i] = MakeElem(kTriangle, d.index, i);
    return SAA_SUCCESS;
}

int SAA_triangleGetCtrlVertices(const SAA_Elem* scene, const SAA_Elem* model, int, int, int count,
                                const SAA_Elem* triangles, SAA_Elem* ctrlVertices) {
    ElemData md, td;
    SaaModel* m = ModelOf(scene, model, kModel, &md);
    if (!m || count < 0 || (count > 0 && (!triangles || !ctrlVertices))) return SAA_ERROR;
    for (int i = 0; i < count; i++) {
        // A triangle that belongs to another model, or lies out of range, fails the whole call.
        if (!ReadElem(&triangles[i], kTriangle, &td) || td.index != md.index || td.sub < 0 ||
            td.sub >= NbTriangles(m))
            return SAA_ERROR;
        // Triangle t gives control vertices 3t, 3t + 1 and 3t + 2: triangle 4 gives subs 12, 13
        // and 14, three slots per triangle in ctrlVertices.
        for (int c = 0; c < 3; c++)
            ctrlVertices[3 * i + c] = MakeElem(kCtrlVertex, md.index, 3 * td.sub + c);
    }
    return SAA_SUCCESS;
}

int SAA_ctrlVertexGetIndices(const SAA_Elem* scene, const SAA_Elem* model, int count,
                             const SAA_Elem* ctrlVertices, int* indices) {
    ElemData md, cd;
    SaaModel* m = ModelOf(scene, model, kModel, &md);
    if (!m || count < 0 || (count > 0 && (!ctrlVertices || !indices))) return SAA_ERROR;
    for (int i = 0; i < count; i++) {
        if (!ReadElem(&ctrlVertices[i], kCtrlVertex, &cd) || cd.index != md.index || cd.sub < 0 ||
            static_cast<size_t>(cd.sub) >= m->corners.size())
            return SAA_ERROR;
        // A control vertex's sub is a position in corners, and its value is the vertex index.
        indices[i] = m->corners[cd.sub];
    }
    return SAA_SUCCESS;
}

int SAA_modelGetNbTriVertices(const SAA_Elem* scene, const SAA_Elem* model, int* count) {
    SaaModel* m = ModelOf(scene, model);
    if (!m || !count || !IsMesh(m)) return SAA_ERROR;
    *count = NbVertices(m);
    return SAA_SUCCESS;
}

int SAA_modelGetTriVertices(const SAA_Elem* scene, const SAA_Elem* model, int count,
                            SAA_DVector* vertices) {
    SaaModel* m = ModelOf(scene, model);
    if (!m || !IsMesh(m) || count < 0 || count > NbVertices(m)) return SAA_ERROR;
    if (count > 0 && !vertices) return SAA_ERROR;
    // Copies the first count vertices in stored order.
    for (int i = 0; i < count; i++) {
        const double* v = &m->vertices[4 * static_cast<size_t>(i)];
        vertices[i] = SAA_DVector{v[0], v[1], v[2], v[3]};
    }
    return SAA_SUCCESS;
}

int SAA_modelClearTriangles(const SAA_Elem* scene, const SAA_Elem* model) {
    // Nothing is cleared; any model that exists gives success.
    return ModelOf(scene, model) ? SAA_SUCCESS : SAA_ERROR;
}

int SAA_modelRelationGetT2DGlbElements(const SAA_Elem* scene, const SAA_Elem* model, int count,
                                       SAA_Elem* textures) {
    SaaScene* s = SceneOf(scene);
    SaaModel* m = ModelOf(scene, model);
    if (!m || count < 0 || (count > 0 && !textures)) return SAA_ERROR;
    // A model has at most one texture, so count 0 always succeeds and count 1 needs a texture
    // index in range.
    bool has = m->texture >= 0 && static_cast<size_t>(m->texture) < s->textures.size();
    if (count > (has ? 1 : 0)) return SAA_ERROR_NOT_FOUND;
    if (count == 1) textures[0] = MakeElem(kTexture, m->texture, 0);
    return SAA_SUCCESS;
}

int SAA_triCtrlVertexGetGlobalUVTxtCoords(const SAA_Elem* scene, const SAA_Elem* model, int count,
                                          const SAA_Elem* ctrlVertices, int nTextures,
                                          const SAA_Elem* textures, float* u, float* v) {
    ElemData md, cd;
    SaaModel* m = ModelOf(scene, model, kModel, &md);
    // Only the first element of textures is checked, and the texture does not change the
    // coordinates returned.
    if (!m || count < 0 || nTextures < 1 || !TextureOf(scene, textures)) return SAA_ERROR;
    if (count > 0 && (!ctrlVertices || !u || !v)) return SAA_ERROR;
    // Coordinates come from the per-corner arrays only when both match the corner count; otherwise
    // every u and v is 0.
    bool hasUVs = m->cornerU.size() == m->corners.size() && m->cornerV.size() == m->corners.size();
    for (int i = 0; i < count; i++) {
        if (!ReadElem(&ctrlVertices[i], kCtrlVertex, &cd) || cd.index != md.index || cd.sub < 0 ||
            static_cast<size_t>(cd.sub) >= m->corners.size())
            return SAA_ERROR;
        u[i] = hasUVs ? m->cornerU[cd.sub] : 0.0f;
        v[i] = hasUVs ? m->cornerV[cd.sub] : 0.0f;
    }
    return SAA_SUCCESS;
}

int SAA_texture2DGetCropMin(const SAA_Elem* scene, const SAA_Elem* texture, int* u, int* v) {
    SaaTexture2D* t = TextureOf(scene, texture);
    if (!t || !u || !v) return SAA_ERROR;
    *u = t->cropUMin;
    *v = t->cropVMin;
    return SAA_SUCCESS;
}

int SAA_texture2DGetCropMax(const SAA_Elem* scene, const SAA_Elem* texture, int* u, int* v) {
    SaaTexture2D* t = TextureOf(scene, texture);
    if (!t || !u || !v) return SAA_ERROR;
    *u = t->cropUMax;
    *v = t->cropVMax;
    return SAA_SUCCESS;
}

int SAA_texture2DSetCropMax(const SAA_Elem* scene, const SAA_Elem* texture, int u, int v) {
    SaaTexture2D* t = TextureOf(scene, texture);
    if (!t) return SAA_ERROR;
    // Keeps a value within 0 to size − 1: with width 256, 300 gives 255 and −5 gives 0; a size of
    // 0 gives 0.
    auto clamp = [](int x, int size) {
        return x < 0 ? 0 : (x > size - 1 ? (size > 0 ? size - 1 : 0) : x);
    };
    t->cropUMax = clamp(u, t->width);
    t->cropVMax = clamp(v, t->height);
    return SAA_SUCCESS;
}

int SAA_modelFcurveGetRotation(const SAA_Elem* scene, const SAA_Elem* model, SAA_Elem* x,
                               SAA_Elem* y, SAA_Elem* z) {
    SAA_Elem* out[3] = {x, y, z};
    // The three curves are kSaaRotX and the two indices after it, in X, Y, Z order.
    return ModelFcurves(scene, model, kSaaRotX, 3, out);
}

int SAA_modelFcurveGetTranslation(const SAA_Elem* scene, const SAA_Elem* model, SAA_Elem* x,
                                  SAA_Elem* y, SAA_Elem* z) {
    SAA_Elem* out[3] = {x, y, z};
    return ModelFcurves(scene, model, kSaaTransX, 3, out);
}

int SAA_modelFcurveGetShapeInterpolation(const SAA_Elem* scene, const SAA_Elem* model,
                                         SAA_Elem* curve) {
    SAA_Elem* out[1] = {curve};
    return ModelFcurves(scene, model, kSaaShape, 1, out);
}

int SAA_fcurveGetNbKeys(const SAA_Elem* scene, const SAA_Elem* fcurve, int* count) {
    const SaaFcurve* c = FcurveOf(scene, fcurve);
    // Keys exist only for curves marked valid.
    if (!c || !c->valid || !count) return SAA_ERROR;
    *count = static_cast<int>(c->keySeconds.size());
    return SAA_SUCCESS;
}

int SAA_fcurveGetKeys(const SAA_Elem* scene, const SAA_Elem* fcurve, int count,
                      SAA_FcurveKey* keys) {
    const SaaFcurve* c = FcurveOf(scene, fcurve);
    if (!c || !c->valid || count < 0 || static_cast<size_t>(count) > c->keySeconds.size())
        return SAA_ERROR;
    if (count > 0 && !keys) return SAA_ERROR;
    for (int i = 0; i < count; i++) {
        KeyData k{kMagic, GetState().generation, c->keySeconds[i]};
        // The unused tail is zeroed, so no stale bytes are left in the record.
        std::memset(keys[i].data, 0, sizeof keys[i].data);
        std::memcpy(keys[i].data, &k, sizeof k);
    }
    return SAA_SUCCESS;
}

int SAA_fcurveKeyGetTime(const SAA_Elem* scene, const SAA_FcurveKey* key, double* seconds) {
    KeyData k;
    if (!SceneOf(scene) || !key || !seconds) return SAA_ERROR;
    std::memcpy(&k, key->data, sizeof k);
    // Only magic and generation are checked; the key carries its own time and needs no curve.
    if (k.magic != kMagic || k.generation != GetState().generation) return SAA_ERROR;
    *seconds = k.seconds;
    return SAA_SUCCESS;
}

int SAA_matrixCreateXYZRotation(double x, double y, double z, float matrix[16]) {
    if (!matrix) return SAA_ERROR;
    double cx = std::cos(x), sx = std::sin(x);
    double cy = std::cos(y), sy = std::sin(y);
    double cz = std::cos(z), sz = std::sin(z);
    // R = Rz * Ry * Rx for column vectors; the row-vector form stores its
    // transpose, so M[r * 4 + c] = R[c][r].
    double r[3][3] = {
        {cy * cz, sx * sy * cz - cx * sz, cx * sy * cz + sx * sz},
        {cy * sz, sx * sy * sz + cx * cz, cx * sy * sz - sx * cz},
        {-sy, sx * cy, cx * cy},
    };
    // Row-major floats with the translation part left as identity. For x = y = 0 and z = π/2,
    // element [0][1] is 1 and element [1][0] is −1, so the row vector (1, 0, 0) times the matrix
    // gives (0, 1, 0).
    for (int row = 0; row < 4; row++)
        for (int col = 0; col < 4; col++)
            matrix[row * 4 + col] =
                row < 3 && col < 3 ? static_cast<float>(r[col][row]) : (row == col ? 1.0f : 0.0f);
    return SAA_SUCCESS;
}

} // extern "C"
