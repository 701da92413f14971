// The engine model in memory: a tree of named nodes over one shared vertex and
// triangle list, with named animations. Plain records with counts beside
// arrays; a model owns everything it points to.
//
// One library for every program. Where the scene exporter works differently
// from the converters, it asks for it by name: a load option, an evaluation
// mode. Its extra members are always present and harmless to the others.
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
    CAnimNode* m_pParent; // set by BuildAnimTables; null for the root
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
    CAnimNode** m_pAllNodes; // in node-table order, filled by BuildAnimTables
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
    float m_DrawIndexedDist; // the scene exporter's; the converters never read it
    uint16_t* m_pLODTable;   // m_nLODs + 1 entries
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
// Installs the handler every failed allocation calls (null: none).
void SetModelAllocFailHandler(ModelAllocFailHandler handler);
// size zero-filled bytes; null (after the handler) when memory runs out.
void* ModelAlloc(size_t size);
// count x size with overflow checked; an overflow is an allocation failure.
void* ModelAllocArray(size_t count, size_t size);
// Frees what ModelAlloc gave; null is ignored.
void ModelFree(void* p);

// Consistency checks name the source module. Programs that want them reported
// install a handler (which normally ends the program); without one a failed
// check only makes the operation fail.
using ModelAssertHandler = void (*)(const char* expr, const char* module, int line);
// Installs the handler failed checks call (null: none).
void SetModelAssertHandler(ModelAssertHandler handler);
// Returns cond; reports expr through the handler when cond is false.
bool ModelCheck(bool cond, const char* expr, const char* module, int line);
#define MODEL_CHECK(cond, module) ModelCheck((cond), #cond, (module), __LINE__)

// The shared empty string of new records (not a pool entry).
extern const char g_EmptyString[];

// ---- records (model_ops) ----

// A new empty model with the default LOD settings; null when memory runs out.
CModel* CreateModel();
// Frees the model and everything it owns; null is ignored.
void FreeModel(CModel* model);
// The model's pooled copy of text (the same pointer for equal texts); null
// when memory runs out.
const char* InternString(CModel* model, const char* text);
// count zeroed nodes named ""; null when memory runs out.
CModelNode* NewNodes(uint32_t count);
// count zeroed animations named ""; null when memory runs out.
CModelAnim* NewAnims(uint32_t count);
// count zeroed keyframes with empty strings; null when memory runs out.
CAnimKeyFrame* NewKeyFrames(uint32_t count);
// Frees what an animation holds (not the record itself); null is ignored.
void FreeAnim(CModelAnim* anim);
// Frees a node's children and vertex list, depth first (not the node itself).
void FreeNodeContents(CModelNode* node);
// Frees an anim node's transforms, vertex data, temporary vertices and
// children, depth first (not the record itself).
void FreeAnimNodeContents(CAnimNode* animNode);
// Rebuilds the pre-order node table and renumbers the nodes; 0 when memory runs out.
int BuildNodeTables(CModel* model);
// Rebuilds the table of deforming nodes from the node table; 0 when memory runs out.
int BuildDeformingTable(CModel* model);
// One evaluation matrix per node; 0 when memory runs out.
int AllocNodeMatrices(CModel* model);
// Rebuilds the animation's tables of anim nodes (the deforming ones, and all
// in node-table order) and links every anim node to its parent; 0 when memory
// runs out.
int BuildAnimTables(CModel* model, CModelAnim* anim);

// ---- frame evaluation and geometry (model_eval) ----

// The identity matrix.
Matrix4 IdentityMatrix();
// The product a * b.
Matrix4 MultiplyMatrix(const Matrix4& a, const Matrix4& b);
// The general 4x4 inverse by cofactors; a matrix whose determinant is exactly
// 0 has none and comes back unchanged.
Matrix4 InvertMatrix(const Matrix4& m);
// The rotation matrix of a quaternion of any length (the zero one gives identity).
Matrix4 QuatToMatrix(const Quat& q);
// The quaternion of a rotation matrix; a matrix that is no rotation still
// gives finite numbers.
Quat MatrixToQuat(const Matrix4& m);
// Spherical interpolation from q1 (t = 0) to q2 (t = 1) the short way round.
Quat SlerpQuat(const Quat& q1, const Quat& q2, float t);
// What evaluation between two different animations does with deforming nodes
// (within one animation both agree). The converters blend them like every
// node. The scene exporter does not: its deforming nodes keep A's transform
// and take B's quantization and B's vertex bytes unblended.
enum class DeformBlend : uint8_t { Interpolate, TakeB };
// Fills the model's node matrices at weight t between keyframe kA of a and kB
// of b; does nothing when an argument is missing or a keyframe out of range.
void EvalNodeMatrices(CModel* model, CModelAnim* a, CModelAnim* b, uint32_t kA, uint32_t kB,
                      float t, DeformBlend blend = DeformBlend::Interpolate);
// Sets the deforming nodes' vertex positions at weight t between the two
// keyframes; does nothing when an argument is missing or a keyframe out of range.
void EvalDeformVerts(CModel* model, CModelAnim* a, CModelAnim* b, uint32_t kA, uint32_t kB, float t,
                     DeformBlend blend = DeformBlend::Interpolate);
// Widens box by every vertex posed at weight t between keyframes kA and kB;
// does nothing when an argument is missing or a keyframe out of range.
void ExtendBox(CModel* model, CModelAnim* anim, uint32_t kA, uint32_t kB, float t, CBox* box);
// The box of the whole animation, sampled between keyframes; the empty
// starting box when there is no model or animation.
void AnimBox(CModel* model, CModelAnim* anim, CBox* box);
// Puts the root at pos in every keyframe and widens the animation and model
// boxes; does nothing when an argument is missing.
void SetAnimRootPosition(CModel* model, CModelAnim* anim, const float pos[3]);
// Recomputes every triangle's normal; does nothing without triangles.
void ComputeTriNormals(CModel* model);
// Recomputes every vertex normal from its triangles; does nothing without vertices.
void ComputeVertNormals(CModel* model);
// Texture coordinates projected from the model posed at the keyframe; does
// nothing when the animation or keyframe does not exist.
void ComputeProjectedUVs(CModel* model, uint32_t animIndex, uint32_t keyFrame);
// Copies the triangles' texture coordinates into their corner vertices (later
// triangles win), then gives each extra vertex its replacement's.
void CopyUVsToVerts(CModel* model);

// ---- command string and editing (model_command, model_edit) ----

enum { kMaxTokens = 30, kMaxTokenLen = 80 };
// Reads one statement at *cursor into tokens (pointers into tokenBuf, which
// holds kMaxTokens x (kMaxTokenLen + 1) bytes). 1: more may follow; 0: end.
int ParseStatement(const char** cursor, char* tokenBuf, char** tokens, int* nTokens);
// Sets the LOD settings (and the indexed-draw distance) from the command
// string's key-value statements; a value that is no number reads as 0,
// whatever the process locale.
void ParseLODKeys(CModel* model);
// Removes empty childless nodes below node; 1 when node itself may go.
int PruneNodes(CModelNode* node);
// Adds an animation of nKeyFrames keyframes (at 0, 100, ...) named name;
// null when memory runs out.
CModelAnim* AppendAnim(CModel* model, uint32_t nKeyFrames, const char* name);
// Makes dst a copy of src; 0 when memory runs out or the trees differ.
int CopyAnim(CModel* model, CModelAnim* dst, CModelAnim* src);
// The first animation of that name, ignoring case; null when none.
CModelAnim* FindAnim(CModel* model, const char* name);
// Removes one keyframe; ignored when the animation or keyframe does not exist.
void RemoveKeyFrame(CModel* model, uint32_t animIndex, uint32_t keyFrame);
// Drops keyframes closer than seconds to the last kept one; ignored when the
// animation does not exist.
void ThinKeyFrames(CModel* model, uint32_t animIndex, float seconds);
// Copies every triangle's texture coordinates; 0 when the triangle counts differ.
int CopyTriUVs(CModel* dst, CModel* src);
// Gives dst's triangles the coordinates of src's triangles in the same place;
// the number matched (0 when an argument is missing).
uint32_t TransferUVs(CModel* dst, CModel* src, CModelAnim* dstAnim, CModelAnim* srcAnim);
// Cuts the vertex list to the base vertices and the LOD count to 0.
void DropExtraVerts(CModel* model);

// ---- ABC files (model_save, model_load) ----

struct LoadError;

extern const char kModelMagicV6[];          // "VestmarkExport Model File v6"
extern const char kModelMagicV5[];          // "VestmarkExport Model File v5"
constexpr uint32_t kNoSection = 0xFFFFFFFF; // "no previous section" / end of the chain

// What a reader does beyond reading the file. The scene exporter, which adds
// animations to models it reads, wants both: version 6 files' LOD settings
// parsed too (version 5 always has them parsed), and at the end the
// triangles' texture coordinates copied into the vertices (CopyUVsToVerts).
struct ModelLoadOptions {
    bool m_ParseLODKeys = false;
    bool m_CopyUVsToVerts = false;
};
inline constexpr ModelLoadOptions kSceneExporterLoad{true, true};

// Writes the model as a version-6 file; writes nothing for a null model or
// command string (failures show in the stream's own state).
void SaveModel(CModel* model, ByteStream* stream);
// The same through a CStream, which throws CTalvIOException on a failed write
// while its switch is on.
void SaveModel(CModel* model, CStream* stream);
// Reads a version-6 model; null when the stream holds none, with the reason
// (code, byte offset, text) in err when given.
CModel* LoadModel(ByteStream* stream, LoadError* err = nullptr,
                  const ModelLoadOptions& options = {});
// The reader for either layout: 6, or 5 (the older one the upgrader reads,
// with no vertex lists, transforms-only anim nodes, coordinates kept as stored
// and the command string's LOD keys parsed). Null, with err filled, on failure.
CModel* LoadModelVersion(ByteStream* stream, int version, LoadError* err = nullptr,
                         const ModelLoadOptions& options = {});
// Opens path and reads a model of that version; null on failure, with err
// filled (LOAD_CANNOT_OPEN when the file could not be opened).
CModel* LoadModelFile(const char* path, int version, LoadError* err = nullptr,
                      const ModelLoadOptions& options = {});
// Reads a version-6 model file as LoadModelFile does; a version-5 one is
// refused with the way forward in err ("version-5 model; convert it to
// version 6 with uplevel"), or "damaged version-5 model: ..." when it is.
CModel* LoadCurrentModelFile(const char* path, LoadError* err = nullptr);
// Starts a section: patches the previous section's next field (unless
// previous is kNoSection) and writes the header; the position of its next field.
uint32_t BeginSection(ByteStream* stream, const char* name, uint32_t previous);
// The same through a CStream.
uint32_t BeginSection(CStream* stream, const char* name, uint32_t previous);
// 1 with the stream at the named section's body; 0 when it is absent or the
// chain is broken.
int FindSection(ByteStream* stream, const char* name);
// The first animation's dimensions without loading the model; 0 when they
// cannot be read.
int ReadModelDims(ByteStream* stream, float out[3]);
