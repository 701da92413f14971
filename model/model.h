// The engine model in memory: a tree of named nodes over one shared vertex and
// triangle list, with named animations. Plain records with counts beside
// arrays; a model owns everything it points to.
//
// Built twice from the same sources: `talv_model` for the converters and
// `talv_model_scenecast` (TALV_SCENECAST defined) for the scene exporter, whose
// records carry a few extra members.
#pragma once

#include <cstddef>
#include <cstdint>

struct ByteStream;
class CStream;

// ---- small value records ----

// 4x4 matrix stored row by row; points are column vectors (p' = M * p) and the
// translation sits in elements 3, 7 and 11.
struct Matrix4 {
    float m[16];
};

// Quaternion stored x, y, z, w.
struct Quat {
    float x, y, z, w;
};

struct CBox {
    float m_vMin[3];
    float m_vMax[3];
};

// ---- model records ----

enum : uint8_t {
    kNodeEmpty = 0x01,     // alone: an empty node that pruning removes
    kNodeOwnsVerts = 0x02, // owns [first, end) and gives those vertices its index
    kNodeDeforming = 0x04, // has a vertex list and per-keyframe vertex positions
};

struct CModelNode {
    CModelNode* m_pChildren; // owned array
    uint32_t m_nChildren;
    const char* m_pName; // pooled
    CBox m_Box;
    void* m_pSourceMesh; // during an import only: the mesh the node came from
    int16_t m_iIndex;    // position in the node table
    uint16_t* m_pVertexList;
    uint32_t m_nVertexList;
    uint16_t m_iFirstVert; // during an import only: [first, end) of the model's list
    uint16_t m_iEndVert;
    uint8_t m_Flags;
};

struct CModelVert {
    float m_vPos[3];
    float m_u, m_v; // per-vertex coordinates used with strips
    int8_t m_Normal[3];
    uint8_t m_iNode;
    uint16_t m_iReplacement; // vertex whose coordinates an extra vertex takes
    uint16_t m_iSecondRef;   // carried unchanged
};

struct CModelTri {
    uint16_t m_Corners[3];
    int8_t m_Normal[3];
    uint8_t m_iNode; // node of the first corner's vertex; derived, not stored
};

// Texture coordinates of a triangle's three corners, in corner order.
struct CTriUVs {
    float m_uv[3][2];
};

struct CNodeKeyFrame {
    float m_vPos[3];
    Quat m_Rot;
};
static_assert(sizeof(CNodeKeyFrame) == 28, "keyframe transforms are 28 bytes in files");

struct CAnimKeyFrame {
    uint32_t m_Time;
    CBox m_Box;
    const char* m_pString; // pooled
};

struct CModelAnim;

struct CAnimNode {
    CModelNode* m_pNode;
    CModelAnim* m_pAnim;
    uint8_t* m_pVertData;    // m_nKeyFrames x vertex list count x 3 bytes
    float* m_TempVertices;   // during an import only: unquantized, same shape x floats
    float m_vScale[3];       // size of one quantization step
    float m_vTranslation[3]; // position of quantized value 0
    CNodeKeyFrame* m_pKeyFrames;
    CAnimNode* m_pChildren; // owned, one per child of m_pNode
    uint32_t m_nChildren;
#ifdef TALV_SCENECAST
    CAnimNode* m_pParent;
#endif
};

struct CModelAnim {
    const char* m_pName; // pooled
    uint32_t m_Length;
    float m_vDims[3];
    CAnimNode** m_pDeformNodes; // in deforming-table order
    CBox m_Box;
    float m_Radius;
    CAnimKeyFrame* m_pKeyFrames;
    uint32_t m_nKeyFrames;
    CAnimNode m_RootNode;
#ifdef TALV_SCENECAST
    CAnimNode** m_pAllNodes; // in node-table order
#endif
};

struct CPooledString; // one entry of a model's string pool
struct CStringIndex;  // lookup over a model's string pool

struct CModel {
    CBox m_Box;
    float m_Radius;
    CModelNode m_RootNode;
    CModelNode** m_pNodes; // pre-order, root first
    uint32_t m_nNodes;
    CModelNode** m_pDeformNodes; // nodes with kNodeDeforming, pre-order
    uint32_t m_nDeformNodes;
    uint32_t m_nVerts;
    CModelVert* m_pVerts;
    uint32_t m_nBaseVerts;
    uint32_t m_nTris;
    CModelTri* m_pTris;
    CTriUVs* m_pTriUVs;
    CTriUVs* m_pProjUVs; // computed on load, never stored
    uint32_t m_nLODs;
    float m_LODStartDist;
    float m_LODIncrement;
    float m_LODMaxDist;
    float m_MipMapDistAdd;
#ifdef TALV_SCENECAST
    float m_DrawIndexedDist;
#endif
    uint16_t* m_pLODTable; // m_nLODs + 1 entries
    Matrix4* m_pNodeMatrices;
    uint32_t m_nMatrices;
    const char* m_CommandString; // pooled
    CPooledString* m_pStringPool;
    CStringIndex* m_pStringIndex; // built on first use, so interning stays fast
    uint32_t* m_pStripWords;
    uint32_t m_nStripWords;
    uint16_t* m_pStripShorts;
    uint32_t m_nStripShorts;
    CModelTri** m_pStripTris;
    uint32_t m_nStripTris;
    CModelAnim* m_pAnims;
    uint32_t m_nAnims;
};

// ---- allocation and assertions ----

// Every allocation of the library goes through here and returns zero-filled
// memory. On failure the program's handler runs (the converters show their
// out-of-memory message and exit); without a handler the result is null.
using ModelAllocFailHandler = void (*)();
void SetModelAllocFailHandler(ModelAllocFailHandler handler);
void* ModelAlloc(size_t size);
// count x size with overflow checked; an overflow is an allocation failure.
void* ModelAllocArray(size_t count, size_t size);
void ModelFree(void* p);

// Consistency checks name the source module. Programs that want them reported
// install a handler (which normally ends the program); without one a failed
// check only makes the operation fail.
using ModelAssertHandler = void (*)(const char* expr, const char* module, int line);
void SetModelAssertHandler(ModelAssertHandler handler);
// Returns cond; reports expr through the handler when cond is false.
bool ModelCheck(bool cond, const char* expr, const char* module, int line);
#define MODEL_CHECK(cond, module) ModelCheck((cond), #cond, (module), __LINE__)

// The shared empty string of new records (not a pool entry).
extern const char g_EmptyString[];

// ---- records (model_ops) ----

CModel* CreateModel();
void FreeModel(CModel* model);
const char* InternString(CModel* model, const char* text);
CModelNode* NewNodes(uint32_t count);
CModelAnim* NewAnims(uint32_t count);
CAnimKeyFrame* NewKeyFrames(uint32_t count);
void FreeAnim(CModelAnim* anim);
// Frees a node's children and vertex list, depth first (not the node itself).
void FreeNodeContents(CModelNode* node);
// Frees an anim node's transforms, vertex data, temporary vertices and
// children, depth first (not the record itself).
void FreeAnimNodeContents(CAnimNode* animNode);
int BuildNodeTables(CModel* model);
int BuildDeformingTable(CModel* model);
int AllocNodeMatrices(CModel* model);
int BuildAnimTables(CModel* model, CModelAnim* anim);

// ---- frame evaluation and geometry (model_eval) ----

Matrix4 IdentityMatrix();
Matrix4 MultiplyMatrix(const Matrix4& a, const Matrix4& b); // a * b
Matrix4 QuatToMatrix(const Quat& q);
Quat MatrixToQuat(const Matrix4& m);
Quat SlerpQuat(const Quat& q1, const Quat& q2, float t);
void EvalNodeMatrices(CModel* model, CModelAnim* a, CModelAnim* b, uint32_t kA, uint32_t kB,
                      float t);
void EvalDeformVerts(CModel* model, CModelAnim* a, CModelAnim* b, uint32_t kA, uint32_t kB,
                     float t);
void ExtendBox(CModel* model, CModelAnim* anim, uint32_t kA, uint32_t kB, float t, CBox* box);
void AnimBox(CModel* model, CModelAnim* anim, CBox* box);
void SetAnimRootPosition(CModel* model, CModelAnim* anim, const float pos[3]);
void ComputeTriNormals(CModel* model);
void ComputeVertNormals(CModel* model);
void ComputeProjectedUVs(CModel* model, uint32_t animIndex, uint32_t keyFrame);
#ifdef TALV_SCENECAST
void CopyUVsToVerts(CModel* model);
#endif

// ---- command string and editing (model_command, model_edit) ----

enum { kMaxTokens = 30, kMaxTokenLen = 80 };
// Reads one statement at *cursor into tokens (pointers into tokenBuf, which
// holds kMaxTokens x (kMaxTokenLen + 1) bytes). 1: more may follow; 0: end.
int ParseStatement(const char** cursor, char* tokenBuf, char** tokens, int* nTokens);
void ParseLODKeys(CModel* model);
int PruneNodes(CModelNode* node);
CModelAnim* AppendAnim(CModel* model, uint32_t nKeyFrames, const char* name);
int CopyAnim(CModel* model, CModelAnim* dst, CModelAnim* src);
CModelAnim* FindAnim(CModel* model, const char* name);
void RemoveKeyFrame(CModel* model, uint32_t animIndex, uint32_t keyFrame);
void ThinKeyFrames(CModel* model, uint32_t animIndex, float seconds);
int CopyTriUVs(CModel* dst, CModel* src);
uint32_t TransferUVs(CModel* dst, CModel* src, CModelAnim* dstAnim, CModelAnim* srcAnim);
void DropExtraVerts(CModel* model);

// ---- ABC files (model_save, model_load) ----

extern const char kModelMagicV6[]; // "VestmarkExport Model File v6"
constexpr uint32_t kNoSection = 0xFFFFFFFF; // "no previous section" / end of the chain

void SaveModel(CModel* model, ByteStream* stream);
void SaveModel(CModel* model, CStream* stream);
CModel* LoadModel(ByteStream* stream);
// The reader for either layout: 6, or 5 (the older one the upgrader reads,
// with no vertex lists, transforms-only anim nodes, coordinates kept as stored
// and the command string's LOD keys parsed).
extern const char kModelMagicV5[]; // "VestmarkExport Model File v5"
CModel* LoadModelVersion(ByteStream* stream, int version);
uint32_t BeginSection(ByteStream* stream, const char* name, uint32_t previous);
uint32_t BeginSection(CStream* stream, const char* name, uint32_t previous);
int FindSection(ByteStream* stream, const char* name);
int ReadModelDims(ByteStream* stream, float out[3]);
