// Small models built in code for the file, command and editing tests, and
// helpers to move them through memory streams.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "le_bytes.h"
#include "model.h"

namespace fixture {

struct ModelDeleter {
    void operator()(CModel* m) const { FreeModel(m); }
};
using ModelPtr = std::unique_ptr<CModel, ModelDeleter>;
using Bytes = std::vector<uint8_t>;

// Gives node children with the given names (zeroed otherwise); returns them.
CModelNode* AddChildren(CModel* m, CModelNode* node, std::initializer_list<const char*> names);
void SetVertexList(CModelNode* node, std::initializer_list<uint16_t> list);
// Node tables and matrices, as after any completed node tree.
void FinishNodes(CModel* m);
// Vertices and triangles; the triangle coordinates are inside (0, 1).
void SetGeometry(CModel* m, uint32_t nVerts, std::initializer_list<uint16_t> corners);

// The model of the 425-byte example: one node "root" (flags 0x06, vertex list
// 0, 1, 2), three vertices, one triangle, animation "Idle" with one keyframe.
ModelPtr MakeExampleModel();
// A model whose node tree is one chain of depth nodes below the root.
ModelPtr MakeChain(int depth);

// root(0x02) -> body(0x06: 0,1,2), arm(0x02) -> hand(0x06: 3,4,5); six
// vertices, four triangles, LOD table, strips, a command string, animations
// "Walk" (3 keyframes) and "Idle" (2 keyframes) with distinct data everywhere.
ModelPtr MakeRichModel();

Bytes SaveToBytes(CModel* m);
// Loads through a memory ByteStream; null when LoadModel refuses.
ModelPtr LoadFromBytes(const Bytes& bytes, const ModelLoadOptions& options = {});
// Loads through a file ByteStream (a file name in the test's scratch folder).
ModelPtr LoadFromFile(const Bytes& bytes, const std::string& name,
                      const ModelLoadOptions& options = {});

using testkit::GetU32;
using testkit::PutU16;
using testkit::PutU32;

// The section chain of a saved file.
struct Section {
    std::string name;
    uint32_t start;     // position of the header
    uint32_t nextField; // position of its next field
    uint32_t body;      // first byte of the body
    uint32_t end;       // one past the body
};
std::vector<Section> ReadSections(const Bytes& b);
const Section* FindIn(const std::vector<Section>& sections, const std::string& name);
// A file made of the given named bodies, chained in the given order.
Bytes Rechain(const std::vector<std::pair<std::string, Bytes>>& sections);
Bytes BodyOf(const Bytes& src, const Section& s);

} // namespace fixture
