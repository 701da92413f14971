// Where the converted meshes and keyframer nodes put the model: at the first
// keyframe of the animation, for readers that play the keyframer and for those
// that do not, deforming nodes included; and as a third-party reader (assimp,
// when installed) shows the file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "bytestream.h"
#include "meshback_fixture.h"
#include "meshport.h"

using namespace mb;

namespace {

using Vec = std::array<float, 3>;

struct MeshPtr {
    MeshRecord3ds* rec = nullptr;
    MeshPtr(Database3ds* db, const char* name) { GetNamedMesh3ds(db, name, &rec); }
    ~MeshPtr() { DeleteMesh3ds(&rec); }
};

// Node and mesh names of the deforming model, its vertices by node.
const struct {
    const char* name;
    int node;
    std::vector<uint32_t> verts;
} kDeformingMeshes[] = {
    {"body", 0, {0, 1, 2, 3}},
    {"arm", 1, {4, 5, 6, 7}},
    {"hand", 2, {8, 9, 10}},
};

const CAnimNode* AnimNodeOf(const CAnimNode* an, int node) {
    if (an->m_pNode && an->m_pNode->m_iIndex == node) return an;
    for (uint32_t i = 0; i < an->m_nChildren; i++)
        if (const CAnimNode* found = AnimNodeOf(&an->m_pChildren[i], node)) return found;
    return nullptr;
}

// A vertex in its node's space at keyframe k: decoded from the bytes for a
// deforming node, else as stored.
Vec NodeSpace(const CModel* model, const CModelAnim* anim, uint32_t k, uint32_t v) {
    const CModelVert& vert = model->m_pVerts[v];
    const CModelNode* node = model->m_pNodes[vert.m_iNode];
    Vec p = {vert.m_vPos[0], vert.m_vPos[1], vert.m_vPos[2]};
    if (!(node->m_Flags & kNodeDeforming)) return p;
    const CAnimNode* an = AnimNodeOf(&anim->m_RootNode, node->m_iIndex);
    for (uint32_t j = 0; j < node->m_nVertexList; j++) {
        if (node->m_pVertexList[j] != v) continue;
        const uint8_t* b = &an->m_pVertData[(k * node->m_nVertexList + j) * 3];
        for (int a = 0; a < 3; a++)
            p[a] = b[a] * an->m_vScale[a] + an->m_vTranslation[a];
    }
    return p;
}

// Each node's transform at keyframe k without the quantization transform: the
// parent's times the node's own rotation and position.
void RigidMatrices(const CAnimNode* an, uint32_t k, const Matrix4& parent,
                   std::vector<Matrix4>& out) {
    Matrix4 local = QuatToMatrix(an->m_pKeyFrames[k].m_Rot);
    for (int i = 0; i < 3; i++)
        local.m[4 * i + 3] = an->m_pKeyFrames[k].m_vPos[i];
    Matrix4 m = MultiplyMatrix(parent, local);
    out[an->m_pNode->m_iIndex] = m;
    for (uint32_t i = 0; i < an->m_nChildren; i++)
        RigidMatrices(&an->m_pChildren[i], k, m, out);
}

// A model matrix in 3DS axes (the axis map is its own inverse).
Matrix4 InFileAxes(const Matrix4& m) {
    Matrix4 a{};
    a.m[0] = -1.0f;
    a.m[6] = a.m[9] = a.m[15] = 1.0f;
    return MultiplyMatrix(a, MultiplyMatrix(m, a));
}

// The meshes of the deforming model hold it as it is at keyframe k of anim,
// and each mesh's matrix, a pure rotation and translation, takes its vertices
// from their node's space there.
void ExpectPlaced(Database3ds* db, CModel* model, CModelAnim* anim, uint32_t k) {
    std::vector<Vec> placed = ModelPositions(model, anim, k);
    for (const auto& m : kDeformingMeshes) {
        SCOPED_TRACE(m.name);
        MeshPtr mesh(db, m.name);
        ASSERT_NE(mesh.rec, nullptr);
        ASSERT_EQ(mesh.rec->vertexCount, m.verts.size());
        const float* l = mesh.rec->localMatrix;
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) {
                float dot =
                    l[3 * i] * l[3 * j] + l[3 * i + 1] * l[3 * j + 1] + l[3 * i + 2] * l[3 * j + 2];
                EXPECT_NEAR(dot, i == j ? 1.0f : 0.0f, 1e-5f) << i << j;
            }
        for (size_t i = 0; i < m.verts.size(); i++) {
            Vec want = ToFileAxes(placed[m.verts[i]]);
            Vec local = ToFileAxes(NodeSpace(model, anim, k, m.verts[i]));
            const float* got = &mesh.rec->vertices[i].x;
            for (int a = 0; a < 3; a++) {
                EXPECT_NEAR(got[a], want[a], 1e-4f) << i << " axis " << a;
                EXPECT_NEAR(l[a] * local[0] + l[3 + a] * local[1] + l[6 + a] * local[2] + l[9 + a],
                            got[a], 1e-4f)
                    << i << " axis " << a;
            }
        }
    }
}

} // namespace

TEST(MeshbackPlacement, DeformingMeshesShowTheFirstKeyframeOfTheChosenAnimation) {
    std::string dir = ScratchFolder("placed");
    fixture::ModelPtr model = MakeDeformingModel();
    WriteModel(model.get(), dir + "/in.abc");
    for (uint32_t a = 0; a < 2; a++) {
        CModelAnim* anim = &model->m_pAnims[a];
        SCOPED_TRACE(anim->m_pName);
        Session s = RunSession({"--anim", anim->m_pName, dir + "/in.abc", dir + "/out.3ds"});
        ASSERT_EQ(s.status, 0) << s.out << s.err;
        Loaded3ds file(dir + "/out.3ds");
        ASSERT_NE(file.db, nullptr);
        ExpectPlaced(file.db, model.get(), anim, 0);
    }
}

TEST(MeshbackPlacement, WithoutAChosenAnimationTheFirstPlacesTheMeshes) {
    fixture::ModelPtr model = MakeDeformingModel();
    ClearErrors3ds();
    Database3ds* db = nullptr;
    NewDatabase3ds(&db);
    StartDatabase3ds(db, DB_MESH_DATA);
    MeshbackNames names;
    ConvertModel(model.get(), nullptr, db, names);
    EXPECT_FALSE(errorflag3ds);
    ExpectPlaced(db, model.get(), &model->m_pAnims[0], 0);
    EXPECT_TRUE(ChildrenOf(ChunkAt(db, {TAG_KEYFRAMER}), TAG_OBJECT_NODE).empty());
    DeleteDatabase3ds(&db);
    ClearErrors3ds();
}

// Played back, the keys give every node its transform at every keyframe, a
// deforming node its own rotation even where its quantization scale is 0.
TEST(MeshbackPlacement, KeysPlayBackEveryNodesTransform) {
    std::string dir = ScratchFolder("placed_keys");
    fixture::ModelPtr model = MakeDeformingModel();
    WriteModel(model.get(), dir + "/in.abc");
    Session s = RunSession({"--anim", "Swing", dir + "/in.abc", dir + "/out.3ds"});
    ASSERT_EQ(s.status, 0) << s.out << s.err;
    Loaded3ds file(dir + "/out.3ds");
    ASSERT_NE(file.db, nullptr);
    CModelAnim* anim = &model->m_pAnims[0];
    std::vector<std::vector<Matrix4>> expected(anim->m_nKeyFrames);
    for (uint32_t k = 0; k < anim->m_nKeyFrames; k++) {
        expected[k].resize(model->m_nNodes);
        RigidMatrices(&anim->m_RootNode, k, IdentityMatrix(), expected[k]);
    }
    const char* names[] = {"body", "arm", "hand", "$$$DUMMY"};
    for (uint32_t n = 0; n < model->m_nNodes; n++) {
        SCOPED_TRACE(names[n]);
        ObjectMotion3ds* rec = nullptr;
        GetIndexedMotion3ds(file.db, n, &rec);
        ASSERT_NE(rec, nullptr);
        EXPECT_STREQ(rec->name, names[n]);
        ASSERT_EQ(rec->rotKeyCount, anim->m_nKeyFrames);
        Matrix4 played = IdentityMatrix();
        for (uint32_t k = 0; k < anim->m_nKeyFrames; k++) {
            Matrix4 want = InFileAxes(expected[k][n]);
            EXPECT_NEAR(rec->positions[k].x, want.m[3], 1e-5f) << k;
            EXPECT_NEAR(rec->positions[k].y, want.m[7], 1e-5f) << k;
            EXPECT_NEAR(rec->positions[k].z, want.m[11], 1e-5f) << k;
            // Each key turns on from the one before it.
            const Rotation3ds& r = rec->rotations[k];
            Quat q{r.x, r.y, r.z, std::cos(r.angle * 0.5f)};
            played = MultiplyMatrix(QuatToMatrix(q), played);
            for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10})
                EXPECT_NEAR(played.m[i], want.m[i], 1e-4f) << k << " element " << i;
        }
        DeleteObjectMotion3ds(&rec);
    }
}

// ---- through a third-party reader ----

namespace {

// The corners of an OBJ file's faces: position and texture coordinates.
struct ObjCorner {
    Vec pos;
    float u, v;
};

std::vector<ObjCorner> ReadObjCorners(const std::string& path) {
    std::ifstream f(path);
    std::vector<Vec> positions;
    std::vector<std::array<float, 2>> uvs;
    std::vector<ObjCorner> corners;
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "v") {
            Vec p{};
            in >> p[0] >> p[1] >> p[2];
            positions.push_back(p);
        } else if (kind == "vt") {
            std::array<float, 2> t{};
            in >> t[0] >> t[1];
            uvs.push_back(t);
        } else if (kind == "f") {
            std::string corner;
            while (in >> corner) {
                size_t v = 0, t = 0;
                if (sscanf(corner.c_str(), "%zu/%zu", &v, &t) != 2 || v == 0 || t == 0 ||
                    v > positions.size() || t > uvs.size())
                    return {};
                corners.push_back({positions[v - 1], uvs[t - 1][0], uvs[t - 1][1]});
            }
        }
    }
    return corners;
}

// The reader turns 3DS's z-up axes to y-up: (x, y, z) -> (x, z, -y); from the
// model's axes that is (-x, y, -z).
Vec ModelToObj(const Vec& p) {
    return {-p[0], p[1], -p[2]};
}

// What the reader shows of a converted file: every corner is a model vertex
// as the model has it at keyframe 0 of anim (within less than a quantization
// step of the models used here), with the texture coordinates of the first
// triangle corner that uses that vertex, and every vertex is shown.
void ExpectReaderShowsTheModel(const std::string& dir, CModel* model, CModelAnim* anim) {
    std::vector<Vec> placed = ModelPositions(model, anim, 0);
    std::vector<int> firstUse(model->m_nVerts, -1);
    for (uint32_t t = 0; t < model->m_nTris; t++)
        for (int c = 0; c < 3; c++)
            if (firstUse[model->m_pTris[t].m_Corners[c]] < 0)
                firstUse[model->m_pTris[t].m_Corners[c]] = static_cast<int>(t * 3 + c);
    CommandRun run = RunCommand(dir, "assimp export out.3ds out.obj");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::vector<ObjCorner> corners = ReadObjCorners(dir + "/out.obj");
    ASSERT_EQ(corners.size(), 3u * model->m_nTris);
    std::vector<bool> shown(model->m_nVerts, false);
    for (const ObjCorner& c : corners) {
        uint32_t found = model->m_nVerts;
        for (uint32_t v = 0; v < model->m_nVerts && found == model->m_nVerts; v++) {
            Vec want = ModelToObj(placed[v]);
            if (std::fabs(c.pos[0] - want[0]) < 1e-3f && std::fabs(c.pos[1] - want[1]) < 1e-3f &&
                std::fabs(c.pos[2] - want[2]) < 1e-3f)
                found = v;
        }
        ASSERT_LT(found, model->m_nVerts)
            << "no vertex at (" << c.pos[0] << ", " << c.pos[1] << ", " << c.pos[2] << ")";
        shown[found] = true;
        int use = firstUse[found];
        ASSERT_GE(use, 0);
        const float* uv = model->m_pTriUVs[use / 3].m_uv[use % 3];
        EXPECT_NEAR(c.u, uv[0], 1e-6f) << found;
        EXPECT_NEAR(c.v, uv[1], 1e-6f) << found;
    }
    for (uint32_t v = 0; v < model->m_nVerts; v++)
        EXPECT_TRUE(shown[v]) << v;
}

class MeshbackThirdParty : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!OnPath("assimp")) GTEST_SKIP() << "assimp is not installed";
    }
};

} // namespace

TEST_F(MeshbackThirdParty, ShowsTheDeformingModelWhereItIs) {
    std::string dir = ScratchFolder("assimp_deforming");
    fixture::ModelPtr model = MakeDeformingModel();
    WriteModel(model.get(), dir + "/in.abc");
    for (uint32_t a = 0; a < 2; a++) {
        SCOPED_TRACE(model->m_pAnims[a].m_pName);
        Session s =
            RunSession({"--anim", model->m_pAnims[a].m_pName, dir + "/in.abc", dir + "/out.3ds"});
        ASSERT_EQ(s.status, 0) << s.out << s.err;
        ExpectReaderShowsTheModel(dir, model.get(), &model->m_pAnims[a]);
    }
}

// A model as the mesh importer makes it (one root with children, every node
// deforming, no strips section), from poses of the deforming model.
TEST_F(MeshbackThirdParty, ShowsAMeshportModelWhereItIs) {
    std::string dir = ScratchFolder("assimp_meshport");
    WriteModel(MakeDeformingModel().get(), dir + "/in.abc");
    Session poses = RunSession({"--poses", dir + "/poses", "--anim", "Swing", dir + "/in.abc"});
    ASSERT_EQ(poses.status, 0) << poses.out << poses.err;
    std::vector<std::string> files;
    for (const std::string& name : ListFolder(dir + "/poses"))
        files.push_back(dir + "/poses/" + name);
    MeshportResult made = ConvertMeshFiles(files, dir + "/made.abc", "Idle");
    ASSERT_EQ(made.status, kMeshportOk) << made.message;

    ByteStream* stream = OpenFileByteStream((dir + "/made.abc").c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    fixture::ModelPtr model(LoadModel(stream));
    CloseFileByteStream(stream);
    ASSERT_NE(model, nullptr);
    Session s = RunSession({dir + "/made.abc", dir + "/out.3ds"});
    ASSERT_EQ(s.status, 0) << s.out << s.err;
    ExpectReaderShowsTheModel(dir, model.get(), &model->m_pAnims[0]);
}
