#include "sample_poses.h"

#include <cmath>
#include <cstring>

#include "3dsrobj.h"
#include "Dbase3ds.h"
#include "sample_3ds.h"
#include "sample_file.h"

namespace {

constexpr int kPoses = 3;
constexpr float kDegrees = 3.14159265f / 180.0f;

// A part of the figure: a box turned about the z axis through a pivot (a
// shoulder, the neck) by an angle per pose.
struct Part {
    const char* name;
    float lo[3], hi[3];
    float pivot[3];
    float angle[kPoses]; // degrees
};

const Part kParts[] = {
    {"body", {-0.5f, 0.0f, -0.25f}, {0.5f, 1.5f, 0.25f}, {0.0f, 0.0f, 0.0f}, {0, 0, 0}},
    {"head", {-0.3f, 1.6f, -0.3f}, {0.3f, 2.2f, 0.3f}, {0.0f, 1.55f, 0.0f}, {0, 10, -15}},
    {"arm_l", {0.55f, 0.3f, -0.15f}, {0.8f, 1.45f, 0.15f}, {0.675f, 1.45f, 0.0f}, {0, 90, 160}},
    {"arm_r",
     {-0.8f, 0.3f, -0.15f},
     {-0.55f, 1.45f, 0.15f},
     {-0.675f, 1.45f, 0.0f},
     {0, -90, -160}},
};

// The corners of a box: 0 (lo lo lo), 1 (hi lo lo), 2 (hi hi lo), 3 (lo hi lo),
// then the same four at the high z; 1 picks hi.
const int kCornerX[8] = {0, 1, 1, 0, 0, 1, 1, 0};
const int kCornerY[8] = {0, 0, 1, 1, 0, 0, 1, 1};
// Twelve triangles wound counter-clockwise seen from outside.
const uint16_t kBoxFaces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7},
                                   {0, 1, 5}, {0, 5, 4}, {3, 7, 6}, {3, 6, 2},
                                   {0, 4, 7}, {0, 7, 3}, {1, 2, 6}, {1, 6, 5}};

// The figure's extent in x and y at rest, for the texture projection.
const float kFigureLo[2] = {-0.8f, 0.0f};
const float kFigureHi[2] = {0.8f, 2.2f};

bool WritePose(const std::string& path, int pose) {
    ClearErrors3ds();
    File3ds* file = OpenDataFile3ds(path.c_str(), "w");
    Database3ds* db = nullptr;
    bool ok = file && !errorflag3ds;
    if (ok) {
        db = NewSampleMeshDatabase();
        ok = db && !errorflag3ds;
    }
    for (const Part& part : kParts) {
        if (!ok) break;
        MeshRecord3ds* mesh = nullptr;
        NewMesh3ds(&mesh, 8, 12, MESH_TEXVERTS);
        if (!mesh || errorflag3ds) {
            ok = false;
            break;
        }
        strcpy(mesh->name, part.name);
        float turn = part.angle[pose] * kDegrees;
        float c = std::cos(turn), s = std::sin(turn);
        for (int i = 0; i < 8; i++) {
            float p[3] = {kCornerX[i] ? part.hi[0] : part.lo[0],
                          kCornerY[i] ? part.hi[1] : part.lo[1], i >= 4 ? part.hi[2] : part.lo[2]};
            // The texture is projected onto the front of the figure at rest.
            mesh->texVertices[i].u =
                0.05f + 0.9f * (p[0] - kFigureLo[0]) / (kFigureHi[0] - kFigureLo[0]);
            mesh->texVertices[i].v =
                0.05f + 0.9f * (p[1] - kFigureLo[1]) / (kFigureHi[1] - kFigureLo[1]);
            float dx = p[0] - part.pivot[0], dy = p[1] - part.pivot[1];
            mesh->vertices[i].x = part.pivot[0] + c * dx - s * dy;
            mesh->vertices[i].y = part.pivot[1] + s * dx + c * dy;
            mesh->vertices[i].z = p[2];
        }
        for (int f = 0; f < 12; f++) {
            mesh->faces[f].v1 = kBoxFaces[f][0];
            mesh->faces[f].v2 = kBoxFaces[f][1];
            mesh->faces[f].v3 = kBoxFaces[f][2];
            mesh->faces[f].flags = 7; // all three edges visible
        }
        CenterMeshMatrix3ds(mesh);
        StoreMesh3ds(db, mesh);
        DeleteMesh3ds(&mesh);
        ok = !errorflag3ds;
    }
    if (ok) {
        SaveDatabase3ds(file, db);
        ok = !errorflag3ds;
    }
    if (db) DeleteDatabase3ds(&db);
    if (file) CloseDataFile3ds(file);
    ok = ok && !errorflag3ds;
    ClearErrors3ds();
    return ok;
}

} // namespace

bool WriteSamplePoseSet(const std::string& dir, std::vector<std::string>* files) {
    for (int pose = 0; pose < kPoses; pose++) {
        std::string path = dir + "/figure_" + std::to_string(pose) + ".3ds";
        if (!WriteSampleFile(path,
                             [pose](const std::string& temp) { return WritePose(temp, pose); }))
            return false;
        if (files) files->push_back(path);
    }
    return true;
}
