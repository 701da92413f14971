/*
 * Wraps a loaded CModel in an EngineModel whose renderer records are checked and copied out once,
 * then poses instances of that model. EngineLoadModelFile or EngineBuildModel hands the model to
 * FillDefinition. FillDefinition validates every index, builds the level-of-detail and replacement
 * tables, copies vertices and triangles, and points the definition into the model's own vectors.
 * For a pose, EngineFrameAt picks two keyframes and a weight, and Pose evaluates them into the
 * CModel's node matrices and vertices, which every instance of the model shares as scratch. Pose
 * therefore copies that result into the instance right away, and Publish repoints the instance's
 * record at the copies.
 */
#include "engine_models.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "enginehost.h"
#include "load_error.h"
#include "model.h"

namespace {

std::string LoadFailure(const std::string& path, const std::string& why) {
    return "Error loading " + path + ": " + why;
}

// Returns false so that each check can end with a single return statement; a null error pointer
// just drops the message.
bool Refuse(const std::string& name, const std::string& why, std::string* error) {
    if (error) *error = LoadFailure(name, why);
    return false;
}

// Checks every index the module will follow and copies the model into the
// renderer's records.
bool FillDefinition(EngineModel* out, std::string* error) {
    CModel* m = out->model;
    const std::string& name = out->name;
    uint32_t nv = m->m_nVerts, nt = m->m_nTris, nn = m->m_nNodes;
    // A nonzero count with a null array is refused here, before the loops below read through it.
    if (nv > 0 && !m->m_pVerts) return Refuse(name, "the model has no vertex array", error);
    if (nt > 0 && (!m->m_pTris || !m->m_pTriUVs))
        return Refuse(name, "the model has no triangle array", error);
    // Vertex indices are kept as uint16_t in the replacement and LOD tables, so 65536 vertices
    // (indices 0..65535) is the most that fits.
    if (nv > 65536) return Refuse(name, std::to_string(nv) + " vertices, at most 65536", error);
    // At least one node is required, since every vertex and triangle must name a node below nn.
    if (nn == 0 || !m->m_pNodes) return Refuse(name, "the model has no node", error);
    // Pose copies nn matrices out of m_pNodeMatrices, so that array must hold at least nn;
    // AllocNodeMatrices is called when it does not, and its failure is reported as out of memory.
    if (!m->m_pNodeMatrices || m->m_nMatrices < nn) {
        if (!AllocNodeMatrices(m)) return Refuse(name, "out of memory", error);
    }

    for (uint32_t i = 0; i < nv; ++i)
        if (m->m_pVerts[i].m_iNode >= nn)
            return Refuse(name,
                          "vertex " + std::to_string(i) + " names node " +
                              std::to_string(m->m_pVerts[i].m_iNode) + " of " + std::to_string(nn),
                          error);
    for (uint32_t i = 0; i < nt; ++i) {
        const CModelTri& tri = m->m_pTris[i];
        for (int c = 0; c < 3; ++c)
            if (tri.m_Corners[c] >= nv)
                return Refuse(name,
                              "triangle " + std::to_string(i) + " names vertex " +
                                  std::to_string(tri.m_Corners[c]) + " of " + std::to_string(nv),
                              error);
        if (tri.m_iNode >= nn)
            return Refuse(name,
                          "triangle " + std::to_string(i) + " names node " +
                              std::to_string(tri.m_iNode) + " of " + std::to_string(nn),
                          error);
    }

    // Level 0 is the whole model; the table's further entries start the
    // removed vertices of each coarser level.
    uint32_t levels = 1;
    // For example, with nv = 100, level 0's entry is 100: it removes from vertex 100 on, which is
    // nothing. With 65536 vertices the entry is clamped to 65535.
    out->lodFirstRemoved.assign(1, static_cast<uint16_t>(nv > 65535 ? 65535 : nv));
    // Only entries 1..m_nLODs are read below, so the table must hold m_nLODs + 1 entries.
    if (m->m_nLODs > 0) {
        if (!m->m_pLODTable) return Refuse(name, "the model has no LOD table", error);
        if (m->m_nLODs > 65535)
            return Refuse(name, std::to_string(m->m_nLODs) + " levels of detail", error);
        for (uint32_t l = 1; l <= m->m_nLODs; ++l) {
            uint16_t first = m->m_pLODTable[l];
            // An entry equal to nv is allowed; that level removes no vertex.
            if (first > nv)
                return Refuse(name,
                              "level of detail " + std::to_string(l) + " starts at vertex " +
                                  std::to_string(first) + " of " + std::to_string(nv),
                              error);
            out->lodFirstRemoved.push_back(first);
        }
        levels = m->m_nLODs + 1;
    }
    // Only the coarser levels remove vertices. (Level 0's entry cannot say
    // "none" for 65536 vertices; the last one then names itself, harmlessly.)
    uint32_t firstRemovable = nv;
    for (size_t l = 1; l < out->lodFirstRemoved.size(); ++l)
        firstRemovable = std::min<uint32_t>(firstRemovable, out->lodFirstRemoved[l]);

    out->replacements.resize(nv);
    for (uint32_t i = 0; i < nv; ++i) {
        // Casting i to uint16_t is exact, because nv is at most 65536.
        uint16_t r = static_cast<uint16_t>(i);
        if (i >= firstRemovable) {
            r = m->m_pVerts[i].m_iReplacement;
            if (r >= nv)
                return Refuse(name,
                              "vertex " + std::to_string(i) + " collapses into vertex " +
                                  std::to_string(r) + " of " + std::to_string(nv),
                              error);
        }
        out->replacements[i] = r;
    }

    // Deforming vertices hold quantized units that the node matrices undo:
    // keep those of the first keyframe, so that the definition alone draws a pose.
    out->deforming = m->m_nDeformNodes > 0;
    // Must run before the vertex copy below, so that m_vPos holds keyframe 0 of the first
    // animation rather than quantized units.
    if (out->deforming && m->m_nAnims > 0 && m->m_pAnims[0].m_nKeyFrames > 0)
        EvalDeformVerts(m, &m->m_pAnims[0], &m->m_pAnims[0], 0, 0, 0.0f);

    out->vertices.resize(nv);
    for (uint32_t i = 0; i < nv; ++i) {
        const CModelVert& v = m->m_pVerts[i];
        RenderModelVertex& o = out->vertices[i];
        std::memcpy(o.position, v.m_vPos, sizeof(o.position));
        o.u = v.m_u;
        o.v = v.m_v;
        std::memcpy(o.normal, v.m_Normal, sizeof(o.normal));
        o.node = v.m_iNode;
    }
    out->triangles.resize(nt);
    out->triangleUVs.resize(nt);
    for (uint32_t i = 0; i < nt; ++i) {
        const CModelTri& tri = m->m_pTris[i];
        RenderModelTriangle& o = out->triangles[i];
        std::memcpy(o.vertices, tri.m_Corners, sizeof(o.vertices));
        o.node = tri.m_iNode;
        // The UV records are copied as raw bytes, so the two types must have the same size.
        static_assert(sizeof(RenderTriangleUVs) == sizeof(CTriUVs));
        std::memcpy(&out->triangleUVs[i], &m->m_pTriUVs[i], sizeof(RenderTriangleUVs));
    }

    // Every pointer here goes into out's vectors, which are never resized after this point, so the
    // pointers stay valid for the model's lifetime.
    RenderModelDefinition& d = out->definition;
    d.vertices = out->vertices.data();
    d.vertexCount = nv;
    d.triangles = out->triangles.data();
    d.triangleUVs = out->triangleUVs.data();
    d.triangleCount = nt;
    d.nodeCount = nn;
    d.replacements = out->replacements.data();
    d.lodCount = levels;
    d.lodFirstRemoved = out->lodFirstRemoved.data();
    d.lodStartDistance = m->m_LODStartDist;
    d.lodDistancePerLevel = m->m_LODIncrement;
    d.lodMaxDistance = m->m_LODMaxDist;
    d.lightingDistance = m->m_MipMapDistAdd;
    return true;
}

// Null for a missing model, an index past the count, or a null animation array; the pose functions
// rely on this check before they index m_pAnims.
CModelAnim* Animation(const EngineModel* model, uint32_t index) {
    if (!model || !model->model || index >= model->model->m_nAnims || !model->model->m_pAnims)
        return nullptr;
    return &model->model->m_pAnims[index];
}

// Rejects NaN, infinities, zero and negative radii.
bool FiniteRadius(float r) {
    return std::isfinite(r) && r > 0.0f;
}

// Points the module's record at the instance's arrays (they may have moved).
void Publish(EngineModelInstance* inst) {
    RenderModelInstance& r = inst->instance;
    r.model = &inst->model->definition;
    r.nodeMatrices = inst->nodeMatrices.data();
    r.vertexPositions = inst->vertexPositions.empty()
                            ? nullptr
                            : reinterpret_cast<const float(*)[3]>(inst->vertexPositions.data());
    r.hiddenNodes = inst->hiddenNodes.empty() ? nullptr : inst->hiddenNodes.data();
}

// The caller has already checked the animation and keyframes. The same animation is passed as both
// the source and the target of the blend.
bool Pose(EngineModelInstance* inst, uint32_t animation, uint32_t kA, uint32_t kB, float t) {
    CModel* m = inst->model->model;
    CModelAnim* anim = &m->m_pAnims[animation];
    EvalNodeMatrices(m, anim, anim, kA, kB, t);
    uint32_t nn = inst->model->definition.nodeCount;
    inst->nodeMatrices.resize(nn);
    static_assert(sizeof(RenderMatrix) == sizeof(Matrix4));
    // The evaluation wrote into the model's shared scratch, so the matrices are copied out before
    // another instance of this model is posed.
    std::memcpy(inst->nodeMatrices.data(), m->m_pNodeMatrices, nn * sizeof(RenderMatrix));
    if (inst->model->deforming) {
        EvalDeformVerts(m, anim, anim, kA, kB, t);
        uint32_t nv = inst->model->definition.vertexCount;
        inst->vertexPositions.resize(size_t(nv) * 3);
        for (uint32_t i = 0; i < nv; ++i)
            std::memcpy(&inst->vertexPositions[size_t(i) * 3], m->m_pVerts[i].m_vPos,
                        3 * sizeof(float));
    }
    // The animation's radius is used first, then the model's, then 0. For example, an animation
    // radius of NaN with a model radius of 12 gives 12.
    float radius = FiniteRadius(anim->m_Radius) ? anim->m_Radius
                   : FiniteRadius(m->m_Radius)  ? m->m_Radius
                                                : 0.0f;
    inst->instance.frameRadius[0] = inst->instance.frameRadius[1] = radius;
    inst->animation = animation;
    Publish(inst);
    return true;
}

} // namespace

// The EngineModel owns the CModel, so the CModel is freed with it.
EngineModel::~EngineModel() {
    FreeModel(model);
}

// The model is stored in out before FillDefinition runs, so a failed build still frees it when out
// is destroyed. A null model returns early, with nothing to free.
std::unique_ptr<EngineModel> EngineBuildModel(CModel* model, const std::string& name,
                                              std::string* error) {
    if (!model) {
        if (error) *error = LoadFailure(name, "no model");
        return nullptr;
    }
    auto out = std::make_unique<EngineModel>();
    out->model = model;
    out->name = name;
    if (!FillDefinition(out.get(), error)) return nullptr;
    return out;
}

std::unique_ptr<EngineModel> EngineLoadModelFile(const std::string& path, std::string* error) {
    LoadError err;
    // Only version 6 is requested. A load failure with no text from the loader is reported as "not
    // a model file".
    CModel* model = LoadModelFile(path.c_str(), 6, &err);
    if (!model) {
        if (error)
            *error =
                LoadFailure(path, err.text.empty() ? std::string("not a model file") : err.text);
        return nullptr;
    }
    return EngineBuildModel(model, path, error);
}

// For example, with keyframes at 0, 100 and 300 ms: 250 gives kA 1, kB 2 and t 0.75. 600 wraps to
// 0 and shows the last keyframe (1, 2, 1.0). −50 wraps to 250.
bool EngineFrameAt(const CModelAnim* anim, float timeMs, uint32_t* kA, uint32_t* kB, float* t) {
    if (!anim || anim->m_nKeyFrames == 0 || !anim->m_pKeyFrames) return false;
    *kA = *kB = 0;
    *t = 0.0f;
    uint32_t n = anim->m_nKeyFrames;
    // The outputs already name the first keyframe, so each early return poses at that keyframe.
    if (n == 1 || !std::isfinite(timeMs)) return true;
    double length = anim->m_pKeyFrames[n - 1].m_Time;
    // A length of zero or less would make fmod divide by zero, so it gives the first keyframe
    // instead.
    if (length <= 0.0) return true;
    double time = std::fmod(static_cast<double>(timeMs), length);
    if (time < 0.0) time += length;
    const CAnimKeyFrame* keys = anim->m_pKeyFrames;
    // The end of a loop shows the last keyframe, so that the time of the
    // last keyframe poses it.
    if (time == 0.0 && timeMs > 0.0f) {
        *kA = n - 2;
        *kB = n - 1;
        *t = 1.0f;
        return true;
    }
    // A time before the first keyframe's time gives kA = kB = 0 and t = 0.
    if (time < keys[0].m_Time) return true;
    uint32_t i = 0;
    // The loop stops at i = n − 2 at most, so keys[i + 1] always exists; n ≥ 2 here because a
    // single keyframe returned earlier.
    while (i + 2 < n && keys[i + 1].m_Time <= time)
        ++i;
    double from = keys[i].m_Time, to = keys[i + 1].m_Time;
    *kA = i;
    *kB = i + 1;
    // Two keyframes with equal times give a weight of 0 instead of a division by zero.
    double w = to > from ? (time - from) / (to - from) : 0.0;
    *t = static_cast<float>(w < 0.0 ? 0.0 : (w > 1.0 ? 1.0 : w));
    return true;
}

// The first match wins; animations with a null name are skipped.
int EngineFindAnimation(const EngineModel* model, const std::string& name) {
    for (uint32_t i = 0; i < EngineAnimationCount(model); ++i) {
        const char* n = model->model->m_pAnims[i].m_pName;
        if (n && strcasecmp(n, name.c_str()) == 0) return static_cast<int>(i);
    }
    return -1;
}

uint32_t EngineAnimationCount(const EngineModel* model) {
    return model && model->model && model->model->m_pAnims ? model->model->m_nAnims : 0;
}

std::string EngineAnimationName(const EngineModel* model, uint32_t index) {
    CModelAnim* a = Animation(model, index);
    return a && a->m_pName ? a->m_pName : "";
}

// The record is reset, the node matrices are set to the identity, the radius is taken from the
// model, and the result is published before posing. If animation 0 is missing or has no keyframes,
// the instance is still drawable at the origin pose.
void EngineInitInstance(EngineModelInstance* inst, EngineModel* model, HostTexture* skin) {
    inst->model = model;
    RenderObject& o = inst->instance.object;
    o = RenderObject{};
    o.flags = RENDER_OBJECT_VISIBLE;
    o.rotation[3] = 1.0f;
    o.scale[0] = o.scale[1] = o.scale[2] = 1.0f;
    o.red = o.green = o.blue = o.alpha = 255;
    o.type = RENDER_TYPE_MODEL;
    inst->instance.skin = skin ? &skin->record : nullptr;
    inst->hiddenNodes.clear();
    inst->vertexPositions.clear();
    // Until an animation poses it, every node sits at the model's origin.
    inst->nodeMatrices.assign(model->definition.nodeCount, RenderMatrix{});
    // Indices 0, 5, 10 and 15 are the diagonal of the 4×4 matrix.
    for (RenderMatrix& mat : inst->nodeMatrices)
        mat.m[0] = mat.m[5] = mat.m[10] = mat.m[15] = 1.0f;
    inst->instance.frameRadius[0] = inst->instance.frameRadius[1] =
        FiniteRadius(model->model->m_Radius) ? model->model->m_Radius : 0.0f;
    inst->timeMs = 0.0f;
    Publish(inst);
    EnginePoseInstance(inst, 0, 0.0f);
}

bool EnginePoseInstance(EngineModelInstance* inst, uint32_t animation, float timeMs) {
    CModelAnim* anim = Animation(inst->model, animation);
    uint32_t kA, kB;
    float t;
    if (!anim || !EngineFrameAt(anim, timeMs, &kA, &kB, &t)) return false;
    // timeMs is recorded only after a frame is found, so a failed call leaves the instance
    // unchanged.
    inst->timeMs = timeMs;
    return Pose(inst, animation, kA, kB, t);
}

// The pose is the keyframe itself (kA = kB = key, t = 0), and timeMs is set to that keyframe's
// time.
bool EnginePoseInstanceAtKey(EngineModelInstance* inst, uint32_t animation, uint32_t key) {
    CModelAnim* anim = Animation(inst->model, animation);
    if (!anim || key >= anim->m_nKeyFrames || !anim->m_pKeyFrames) return false;
    inst->timeMs = static_cast<float>(anim->m_pKeyFrames[key].m_Time);
    return Pose(inst, animation, key, key, 0.0f);
}

void EngineSetHiddenNodes(EngineModelInstance* inst, const std::vector<uint8_t>& nodes) {
    inst->hiddenNodes = nodes;
    // An empty list stays empty, so Publish gives the module a null list.
    if (!nodes.empty()) inst->hiddenNodes.push_back(0xFF);
    Publish(inst);
}
