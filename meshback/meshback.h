// Meshback: converts one animation of an ABC model into a 3D Studio mesh
// file. Every node with geometry becomes a triangle mesh; with an animation
// chosen, every node also gets a keyframer node with one position and one
// rotation key per keyframe. Model axes (x, y, z) become 3DS axes (-x, z, y).
//
// The whole console session is a library function over streams, so the
// program is a thin shell over RunMeshback.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "3dskey.h"
#include "3dsrobj.h"
#include "model.h"

// ---- output names ----

// 3DS object names hold at most 10 characters. A model node name of fewer
// than 10 characters is used as it is; a longer one becomes "jummi%03d" with
// the index of its first appearance. The same source name always gives the
// same output name. The table grows as needed. Within one file, a node whose
// output name another node already has gets the next free "jummi" name.
struct MeshbackNames {
    std::vector<std::string> source;
    std::vector<std::string> output;
};

// The output name for a model node name, added to the table when new (never fails).
const char* OutputName(MeshbackNames& names, const char* sourceName);

// ---- geometry ----

// The keyframer rotation of a rotation source matrix: its quaternion turned
// into an angle and the (unnormalised) vector part, mapped to 3DS axes (never fails).
Rotation3ds RotationFromMatrix(const Matrix4& m);

// ---- conversion ----

// Stores the global settings, one mesh per geometry node (children before
// their parent) and, when anim is not null, the keyframer settings and one
// object node per model node (each node before its children). The meshes show
// the model at the first keyframe of anim (without one, of the model's first
// animation; a model without animations keeps its stored positions): vertices
// in model space, in 3DS axes, and each mesh's matrix its node's matrix there.
// Failures are recorded on the toolkit's error list; the conversion stops at
// the first, and *why (when given) names the node whose mesh could not be
// made. Mesh names come from (and are added to) names.
void ConvertModel(CModel* model, CModelAnim* anim, Database3ds* db, MeshbackNames& names,
                  std::string* why = nullptr);

// Stores the global settings and one mesh per geometry node, root first and
// each node before its children, with its vertices in model space at
// keyframe keyFrame of anim, in the model's own axes: the file the mesh
// importer reads back as that pose. No keyframer nodes. Failures as above.
void ConvertPose(CModel* model, CModelAnim* anim, uint32_t keyFrame, Database3ds* db,
                 MeshbackNames& names);

// The names of the nodes flagged with geometry that own no vertex, in
// pre-order; the conversions give them no mesh and treat them as dummies.
std::vector<std::string> EmptyGeometryNodes(const CModel* model);

// ---- the console program ----

// One session of `meshback [--anim NAME|N] <file.abc> <file.3ds>` or of
// `meshback --poses OUTDIR [--anim NAME|N] <file.abc>`: args are the
// command-line arguments after the program name; the animation menu is
// answered by one line of in; the program's messages go to out, the reason a
// load failed, warnings, and mistakes in the options to err. Returns the exit
// status: 0 when the file (every pose file) was written, 1 otherwise (nothing
// written), 2 for a bad command line.
int RunMeshback(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                std::ostream& err);

// The model library's allocation-failure handler for the program: prints the
// out-of-memory message on standard output and ends the process with status 1.
[[noreturn]] void MeshbackOutOfMemory();
