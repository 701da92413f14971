// Meshport's conversion: a list of 3DS files holding the same meshes becomes
// one model with one vertex animation. The first file gives the geometry,
// every further file one keyframe. The dialog and the batch command line both
// call ConvertMeshFiles.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct CModel;
struct CModelAnim;

// The texts the user sees, shared by the dialog (message boxes captioned
// "MESHPORT") and the batch mode (standard error).
extern const char kMeshportCaption[]; // "MESHPORT"
extern const char kMsgNoOutput[];     // " ERROR: Output filename is NULL! Not saved!"
extern const char kMsgNoInput[];      // " ERROR: No input files selected! Nothing to convert!"
extern const char kMsgListBox[];      // " ERROR: Something MYSTERIOUS happened with the listbox!"
extern const char kMsgLoadFailed[];   // " ERROR: Something went wrong while loading the files. ..."
extern const char kMsgNotEnoughMemory[]; // "ERROR: Not enough memory!"

enum MeshportStatus {
    kMeshportOk = 0,
    kMeshportNoOutput,      // empty output name
    kMeshportNoInput,       // empty file list
    kMeshportLoadFailed,    // a file could not be read as a 3DS mesh file
    kMeshportCountMismatch, // a later file's mesh has another vertex count
    kMeshportWriteFailed,   // the output could not be opened or written
    kMeshportOutputIsInput, // the output names one of the input files
};

struct MeshportResult {
    MeshportResult() = default;
    MeshportResult(MeshportStatus s, std::string text) : status(s), message(std::move(text)) {}

    MeshportStatus status = kMeshportOk;
    std::string message; // the text to show the user; empty on success
    // The line under the message: the failing file and the reason ("pose.3ds:
    // not found", "figure_3.3ds has 2 meshes, figure_0.3ds has 4"); may be empty.
    std::string detail;
    // What was written, on success.
    uint32_t nodes = 0, vertices = 0, keyFrames = 0;
};

// Converts files, in the order given, into the model file output with one
// animation named animName. Nothing is written unless the whole conversion
// succeeds; an existing output file is replaced only then, and never when it
// is one of the files. On failure the result's status, message and detail
// say what went wrong.
MeshportResult ConvertMeshFiles(const std::vector<std::string>& files, const std::string& output,
                                const std::string& animName);

// True when file name a comes before b in natural order: runs of digits
// compare as numbers (walk_2 before walk_10), other characters without regard
// to ASCII case; names equal that way (walk_01, walk_1) go by their bytes.
bool NaturalLess(const std::string& a, const std::string& b);

// ---- the conversion's steps ----
//
// ConvertMeshFiles runs them in this order on a model made by CreateModel:
// ImportFirstFile with the first file, ImportNextFile for each further file,
// then FinishImport. They are declared here for tests.

struct CAnimNode;

// Texts of the failures the conversion adds to the shared ones.
extern const char kMsgCountMismatch[]; // " Count Mismatch ! %d vs. %d" (mesh's, node's count)
extern const char kMsgTooManyVerts[];  // more vertices than 16-bit corners can address
extern const char kMsgTooManyMeshes[]; // more meshes than 8-bit vertex node numbers can address
extern const char kMsgWriteFailed[];   // the output could not be opened or written
extern const char kMsgOutputIsInput[]; // the output names one of the input files

constexpr uint32_t kMaxModelVerts = 65536;
constexpr uint32_t kMaxModelNodes = 256;

enum MeshportImport {
    kImportFailed = 0, // not a readable 3DS mesh file, or meshes the model cannot take
    kImportOk = 1,
    kImportCountMismatch, // a mesh of a later file has another vertex count than its node
    kImportTooManyVerts,  // the first file's meshes hold more than kMaxModelVerts vertices
    kImportTooManyMeshes, // the first file holds more than kMaxModelNodes meshes
    kImportTooFewMeshes,  // a later file holds fewer meshes than the first
};

// The counts behind kImportCountMismatch and kImportTooFewMeshes.
struct MeshportCounts {
    int meshCount = 0;       // vertices of the later file's mesh
    int nodeCount = 0;       // vertices of the node it poses
    std::string meshName;    // that mesh's name, quoted
    std::string nodeName;    // the node's name (its mesh's in the first file), quoted
    uint32_t fileMeshes = 0; // the meshes a later file holds, when too few
};

// Builds the model's nodes, vertices and triangles from the meshes of the
// first file, adds the animation (nKeyFrames keyframes at 0, 100, ...) named
// animName, and stores keyframe 0 from this file. On failure *why (when
// given) says what is wrong with the file ("not found", "holds no mesh", ...).
MeshportImport ImportFirstFile(CModel* pModel, const char* name, uint32_t nKeyFrames,
                               const char* animName, std::string* why = nullptr);
// Stores keyframe keyFrame of the model's animation from a later file; its
// meshes are matched to the nodes by their place in the file's mesh list.
// On kImportCountMismatch and kImportTooFewMeshes, *mismatch (when given)
// holds the counts; on kImportFailed *why (when given) says why.
MeshportImport ImportNextFile(CModel* pModel, const char* name, uint32_t keyFrame,
                              MeshportCounts* mismatch, std::string* why = nullptr);
// Quantizes the stored positions and computes the keyframe and animation
// boxes and the animation's dimensions. 1 success, 0 failure.
int FinishImport(CModel* pModel, CModelAnim* pAnim);
// Turns a deforming anim node's unquantized positions into bytes with a
// per-axis scale and translation. 1 success, 0 failure.
int QuantizeAnimNode(CAnimNode* pNode);
