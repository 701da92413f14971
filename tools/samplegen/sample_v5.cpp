// Nothing in the suite writes version 5 any more, so the sample is laid out
// field by field here: the same section chain as version 6, with node records
// without vertex lists and anim-node records holding only transforms.
#include "sample_v5.h"

#include <cmath>
#include <cstdint>

#include "bytestream.h"
#include "model.h"
#include "sample_file.h"

namespace {

void Point(ByteStream* s, float x, float y, float z) {
    StreamWrite(s, x);
    StreamWrite(s, y);
    StreamWrite(s, z);
}

struct V5Node {
    const char* name;
    uint8_t flags;
    uint32_t children;
};

// Pre-order: body, then head and arm as its children.
const V5Node kNodes[] = {{"body", 0x02, 2}, {"head", 0x02, 0}, {"arm", 0x02, 0}};

struct V5Anim {
    const char* name;
    uint32_t keys;
};
const V5Anim kAnims[] = {{"Idle", 2}, {"Wave", 3}};

// Two triangles per node: a unit quad in the node's own space.
const float kQuad[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

// Lays the file out field by field into file.
bool WriteV5Fields(const std::string& file) {
    ByteStream* s = OpenFileByteStream(file.c_str(), "wb");
    if (!s) return false;
    const uint32_t nNodes = 3, nVerts = 12, nTris = 6;

    uint32_t next = BeginSection(s, "Header", kNoSection);
    s->WriteString(s, "VestmarkExport Model File v5");
    s->WriteString(s, "LODSTARTDIST 150;LODMAXDIST 9000");

    next = BeginSection(s, "Geometry", next);
    Point(s, -1, -1, -1);
    Point(s, 3, 3, 1);
    StreamWrite<uint32_t>(s, 0); // LOD count
    StreamWrite<uint16_t>(s, 0); // LOD table
    StreamWrite<uint32_t>(s, nTris);
    for (uint32_t t = 0; t < nTris; t++) {
        // Quad n is split into (0, 1, 2) and (0, 2, 3) of its four vertices.
        const uint16_t quadCorners[2][3] = {{0, 1, 2}, {0, 2, 3}};
        const uint16_t* q = quadCorners[t % 2];
        uint16_t base = static_cast<uint16_t>((t / 2) * 4);
        for (int k = 0; k < 3; k++) { // coordinates of 0 are kept as stored
            StreamWrite(s, kQuad[q[k]][0]);
            StreamWrite(s, kQuad[q[k]][1]);
        }
        for (int k = 0; k < 3; k++)
            StreamWrite<uint16_t>(s, static_cast<uint16_t>(base + q[k]));
        int8_t n[3] = {0, 0, 127};
        s->Write(s, n, 3);
    }
    StreamWrite(s, nVerts);
    StreamWrite(s, nVerts); // base vertex count
    for (uint32_t v = 0; v < nVerts; v++) {
        Point(s, kQuad[v % 4][0], kQuad[v % 4][1], kQuad[v % 4][2]);
        int8_t n[3] = {0, 0, 127};
        s->Write(s, n, 3);
        StreamWrite<uint8_t>(s, static_cast<uint8_t>(v / 4));
        StreamWrite<uint16_t>(s, 0);
        StreamWrite<uint16_t>(s, 0);
    }

    next = BeginSection(s, "Nodes", next);
    for (uint32_t i = 0; i < nNodes; i++) {
        Point(s, 0, 0, 0);
        Point(s, 1, 1, 0);
        s->WriteString(s, kNodes[i].name);
        StreamWrite<int16_t>(s, static_cast<int16_t>(i));
        StreamWrite(s, kNodes[i].flags);
        StreamWrite(s, kNodes[i].children);
    }

    next = BeginSection(s, "Animation", next);
    StreamWrite<uint32_t>(s, 2);
    for (const V5Anim& a : kAnims) {
        s->WriteString(s, a.name);
        StreamWrite<uint32_t>(s, (a.keys - 1) * 100);
        Point(s, -1, -1, -1);
        Point(s, 3, 3, 1);
        StreamWrite(s, a.keys);
        for (uint32_t k = 0; k < a.keys; k++) {
            StreamWrite<uint32_t>(s, k * 100);
            Point(s, -1, -1, -1);
            Point(s, 3, 3, 1);
            s->WriteString(s, "");
        }
        for (uint32_t i = 0; i < nNodes; i++) {
            for (uint32_t k = 0; k < a.keys; k++) {
                // Children sit beside the body; the arm turns about z per keyframe.
                Point(s, i == 0 ? 0.0f : 1.0f, i == 1 ? 1.0f : 0.0f, 0);
                float half = (i == 2) ? 0.25f * static_cast<float>(k) : 0.0f;
                Point(s, 0, 0, std::sin(half));
                StreamWrite(s, std::cos(half));
            }
        }
    }

    next = BeginSection(s, "AnimDims", next);
    Point(s, 2, 2, 1);
    Point(s, 2, 2, 1);

    BeginSection(s, "TriStrips", next);
    StreamWrite<uint32_t>(s, 3);
    for (uint16_t v : {0, 1, 3})
        StreamWrite(s, v);
    StreamWrite<uint32_t>(s, 2);
    for (uint32_t v : {7u, 0xDEADBEEFu})
        StreamWrite(s, v);
    StreamWrite<uint32_t>(s, 2);
    for (uint16_t t : {0, 5})
        StreamWrite(s, t);
    for (uint32_t v = 0; v < nVerts; v++) {
        StreamWrite(s, kQuad[v % 4][0]);
        StreamWrite(s, kQuad[v % 4][1]);
    }

    return CloseFileByteStream(s) == 1;
}

} // namespace

bool WriteSampleModelV5(const std::string& path) {
    return WriteSampleFile(path, WriteV5Fields);
}
