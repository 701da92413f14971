// Models built in code for the converter tests, sessions run in memory, and a
// view of written 3DS files through the toolkit.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "meshback.h"
#include "model_fixture.h"
#include "scratch.h"
#include "test_files.h"

namespace mb {

// The test model: body (geometry, root) with children LeftUpperArm
// (geometry, a name too long for 3DS) and helper (no geometry, flag 0x01);
// LeftUpperArm has one child, hand (geometry). Ten vertices, interleaved
// between the nodes in the list:
//   0 body, 1 body, 2 arm, 3 body, 4 arm, 5 arm, 6 hand, 7 hand, 8 hand, 9 body
// vertex i at (i + 0.5, 10 + i, 20 + i) with coordinates (0.01 i, 0.5 + 0.01 i);
// triangles body (0, 1, 3), (0, 3, 9), arm (2, 4, 5), hand (8, 7, 6).
//
// Each animation moves body to (1 + k, 2, 3k) at keyframe k and turns it by
// angles[k] about the model's y axis; the children keep their rotation and
// sit straight above their parent (arm +1, hand +0.5, helper +4 in y).
struct AnimPlan {
    const char* name;
    std::vector<float> angles; // one per keyframe
};
enum : unsigned { kWithStrips = 1, kEmptyGeometryNode = 2 };
fixture::ModelPtr MakeModel(const std::vector<AnimPlan>& anims, unsigned options = 0);

// A model whose meshes move by their own bytes, for the placement tests:
// body (root, rigid: vertices 0-3) with children arm (deforming: 4-7) and
// ghost (flagged with geometry but owning no vertex); arm has one child, hand
// (deforming: 8-10). Triangles body (0, 1, 2), (0, 2, 3), arm (4, 5, 6),
// (4, 6, 7), hand (8, 9, 10); every corner has its own texture coordinates,
// and a vertex's corners differ between the triangles that share it. The
// stored positions of the deforming vertices are their keyframe-0 bytes.
//
// Animations "Swing" (3 keyframes) and "Rest" (2): body moves and turns about
// y, arm turns about x and hand about z relative to their parents; arm's
// quantization scale is 0 on y (all its vertices at one height), so its
// matrix with the quantization transform cannot be inverted. Rest differs
// from Swing in every transform and byte.
fixture::ModelPtr MakeDeformingModel();

// Every vertex of the model in model space at keyframe k of anim, evaluated
// as the engine does (node matrices with the quantization transforms, bytes
// as quantized units); the model's stored positions are left as they were.
std::vector<std::array<float, 3>> ModelPositions(CModel* model, CModelAnim* anim, uint32_t k);

// The two animations most tests use.
extern const AnimPlan kWalk; // 3 keyframes
extern const AnimPlan kWave; // 2 keyframes

// Saves the model as an ABC file.
void WriteModel(CModel* model, const std::string& path);
using testkit::Exists;
using testkit::ListFolder;
using testkit::ReadText;
using testkit::ScratchFolder;
using testkit::WriteText;

struct Session {
    int status;
    std::string out;
    std::string err;
};
Session RunSession(const std::vector<std::string>& args, const std::string& input = "");

// A program run in a folder, its standard input empty.
struct CommandRun {
    int status;
    std::string out;
    std::string err;
};
// The folder of the suite's programs, or "" when the tests run without it.
std::string BinDir();
// Runs command (a shell command line) in dir.
CommandRun RunCommand(const std::string& dir, const std::string& command);
// True when program can be run from the PATH.
bool OnPath(const std::string& program);

// Model axes (x, y, z) as 3DS axes (-x, z, y).
std::array<float, 3> ToFileAxes(const std::array<float, 3>& p);

// The banner every session starts with.
extern const char kBanner[];

// A 3DS file loaded through the toolkit; empty (null db) when it cannot be.
struct Loaded3ds {
    File3ds* file = nullptr;
    Database3ds* db = nullptr;
    explicit Loaded3ds(const std::string& path);
    ~Loaded3ds();
    Loaded3ds(const Loaded3ds&) = delete;
    Loaded3ds& operator=(const Loaded3ds&) = delete;
};

// The chunk tree as lines of hex tags, one space of indent per level;
// memory-only chunks, which are never in a file, are left out.
std::vector<std::string> ChunkTree(Database3ds* db);
// The first chunk along a path of tags from the top chunk (the top's own tag
// not included), or null.
Chunk3dsNode* ChunkAt(Database3ds* db, std::initializer_list<uint16_t> path);
// The children of a chunk with a tag, in file order.
std::vector<Chunk3dsNode*> ChildrenOf(Chunk3dsNode* parent, uint16_t tag);

} // namespace mb
