// Pose sets: one 3DS file per keyframe after the geometry file, which the mesh
// importer turns back into the model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "bytestream.h"
#include "meshback_fixture.h"
#include "meshport.h"

using namespace mb;

namespace {

// Returns null when the file cannot be opened; otherwise the stream is closed after LoadModel, and
// the result, which may still be null, goes to the caller in a ModelPtr.
fixture::ModelPtr LoadFile(const std::string& path) {
    ByteStream* stream = OpenFileByteStream(path.c_str(), "rb");
    if (!stream) return nullptr;
    fixture::ModelPtr model(LoadModel(stream));
    CloseFileByteStream(stream);
    return model;
}

// Depth-first search of the animation node tree for the node whose m_pNode is node; the first
// match in preorder wins, and null means no node of the tree refers to it.
const CAnimNode* AnimNodeOf(const CAnimNode* an, const CModelNode* node) {
    if (an->m_pNode == node) return an;
    for (uint32_t i = 0; i < an->m_nChildren; i++)
        if (const CAnimNode* found = AnimNodeOf(&an->m_pChildren[i], node)) return found;
    return nullptr;
}

// Builds the names a pose set is expected to have, with the index zero-padded to three digits: a
// count of 4 gives pose_000.3ds through pose_003.3ds.
std::vector<std::string> PoseNames(uint32_t count) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; i++) {
        char text[32];
        snprintf(text, sizeof(text), "pose_%03u.3ds", i);
        names.push_back(text);
    }
    return names;
}

// One entry per named object under the editor chunk, in file order; an object whose data has no
// text gives an empty string, so the positions still line up with the objects.
std::vector<std::string> MeshNames(Database3ds* db) {
    std::vector<std::string> names;
    for (Chunk3dsNode* c : ChildrenOf(ChunkAt(db, {TAG_EDITOR}), TAG_NAMED_OBJECT)) {
        auto* d = static_cast<StringData3ds*>(ReadChunkData3ds(c));
        names.push_back(d && d->text ? d->text : "");
    }
    return names;
}

// Writes the poses of anim (by name) of the model file in, gives them to the
// mesh importer and loads what it made.
fixture::ModelPtr PosesBack(const std::string& dir, const std::string& in, const char* anim) {
    // Clearing the folder first keeps files from an earlier round out of the list handed to the
    // importer.
    std::filesystem::remove_all(dir + "/poses");
    Session s = RunSession({"--poses", dir + "/poses", "--anim", anim, in});
    EXPECT_EQ(s.status, 0) << s.out << s.err;
    std::vector<std::string> files;
    // The files go to the importer in the order ListFolder gives them, so pose_000.3ds, the
    // geometry file, comes first.
    for (const std::string& name : ListFolder(dir + "/poses"))
        files.push_back(dir + "/poses/" + name);
    MeshportResult made = ConvertMeshFiles(files, dir + "/back.abc", anim);
    EXPECT_EQ(made.status, kMeshportOk) << made.message;
    return LoadFile(dir + "/back.abc");
}

// The same model: the nodes with vertices by name; each node's vertices and
// triangles, in their order, with the same corners and texture coordinates;
// the keyframe count; and at every keyframe each vertex where the original has
// it, within one quantization step. toBack is given, by vertex of the
// original, the vertex of back.
void ExpectSameModel(CModel* original, CModelAnim* anim, CModel* back,
                     std::vector<uint32_t>& toBack) {
    // Filled with zeros and sized before the count checks, so the caller can index it even after
    // an early return.
    toBack.assign(original->m_nVerts, 0);
    EXPECT_EQ(back->m_nVerts, original->m_nVerts);
    EXPECT_EQ(back->m_nTris, original->m_nTris);
    EXPECT_EQ(back->m_nAnims, 1u);
    // The loops below index back with the original's counts, so they must not run when the counts
    // differ.
    if (back->m_nVerts != original->m_nVerts || back->m_nTris != original->m_nTris ||
        back->m_nAnims != 1)
        return;
    CModelAnim* backAnim = &back->m_pAnims[0];
    EXPECT_EQ(backAnim->m_nKeyFrames, anim->m_nKeyFrames);
    // For each vertex, the texture pair of the first corner that uses it, taking triangles in
    // order and corners 0 to 2; a vertex that no triangle uses keeps null, but only corners are
    // looked up later.
    std::vector<const float*> firstUVs(original->m_nVerts, nullptr);
    for (uint32_t t = 0; t < original->m_nTris; t++)
        for (int c = 0; c < 3; c++)
            if (!firstUVs[original->m_pTris[t].m_Corners[c]])
                firstUVs[original->m_pTris[t].m_Corners[c]] = original->m_pTriUVs[t].m_uv[c];
    for (uint32_t n = 0; n < original->m_nNodes; n++) {
        const char* name = original->m_pNodes[n]->m_pName;
        std::vector<uint32_t> verts, backVerts, tris, backTris;
        for (uint32_t v = 0; v < original->m_nVerts; v++)
            if (original->m_pVerts[v].m_iNode == n) verts.push_back(v);
        for (uint32_t t = 0; t < original->m_nTris; t++)
            if (original->m_pTris[t].m_iNode == n) tris.push_back(t);
        // A node without vertices gets no mesh in the pose files, so there is nothing to match in
        // back.
        if (verts.empty()) continue;
        uint32_t b = 0;
        while (b < back->m_nNodes && strcmp(back->m_pNodes[b]->m_pName, name) != 0)
            b++;
        ASSERT_LT(b, back->m_nNodes) << name;
        for (uint32_t v = 0; v < back->m_nVerts; v++)
            if (back->m_pVerts[v].m_iNode == b) backVerts.push_back(v);
        for (uint32_t t = 0; t < back->m_nTris; t++)
            if (back->m_pTris[t].m_iNode == b) backTris.push_back(t);
        ASSERT_EQ(backVerts.size(), verts.size()) << name;
        ASSERT_EQ(backTris.size(), tris.size()) << name;
        // Vertices are matched by position within their node: the i-th vertex of the original's
        // node is the i-th of back's node with the same name. For example, original arm vertices
        // 4..7 against back arm vertices 4..7 give toBack[4] = 4.
        for (size_t i = 0; i < verts.size(); i++)
            toBack[verts[i]] = backVerts[i];
        for (size_t i = 0; i < tris.size(); i++)
            for (int c = 0; c < 3; c++) {
                const CModelTri& t = original->m_pTris[tris[i]];
                // Corners are compared through toBack, so the global indices of the two models may
                // differ as long as each node keeps its order.
                EXPECT_EQ(back->m_pTris[backTris[i]].m_Corners[c], toBack[t.m_Corners[c]])
                    << name << " triangle " << i;
                // A 3DS vertex has one pair of texture coordinates: that of
                // the first corner using it (all of them, in a model the
                // importer made).
                const float* uv = firstUVs[t.m_Corners[c]];
                for (int a = 0; a < 2; a++)
                    EXPECT_FLOAT_EQ(back->m_pTriUVs[backTris[i]].m_uv[c][a], uv[a])
                        << name << " triangle " << i;
            }
    }
    // Bounded by both keyframe counts, so a count mismatch, already reported above, does not index
    // past back's keyframes.
    for (uint32_t k = 0; k < anim->m_nKeyFrames && k < backAnim->m_nKeyFrames; k++) {
        std::vector<std::array<float, 3>> want = ModelPositions(original, anim, k);
        std::vector<std::array<float, 3>> got = ModelPositions(back, backAnim, k);
        for (uint32_t v = 0; v < original->m_nVerts; v++) {
            uint32_t bv = toBack[v];
            // The tolerance comes from the animation node of back's vertex, so each axis may
            // differ by that node's m_vScale plus 1e-5.
            const CAnimNode* an =
                AnimNodeOf(&backAnim->m_RootNode, back->m_pNodes[back->m_pVerts[bv].m_iNode]);
            ASSERT_NE(an, nullptr);
            for (int a = 0; a < 3; a++)
                EXPECT_NEAR(got[bv][a], want[v][a], an->m_vScale[a] + 1e-5f)
                    << "keyframe " << k << " vertex " << v << " axis " << a;
        }
    }
}

} // namespace

// ABC -> poses -> the mesh importer gives back the model; for a model the
// importer made, vertex for vertex and triangle for triangle.
TEST(MeshbackPoses, RoundTripThroughTheMeshImporter) {
    std::string dir = ScratchFolder("poses_round_trip");
    WriteModel(MakeDeformingModel().get(), dir + "/in.abc");
    Session s = RunSession({"--poses", dir + "/poses", "--anim", "Swing", dir + "/in.abc"});
    ASSERT_EQ(s.status, 0) << s.out << s.err;
    EXPECT_EQ(s.out, std::string(kBanner) + " Converting animation Swing ...\n" +
                         " Poses of animation Swing written into " + dir +
                         "/poses: pose_000.3ds (geometry) to pose_003.3ds.\n");
    EXPECT_EQ(s.err, " WARNING: Node \"ghost\" has no vertices; it gets no mesh.\n");
    // The set holds one file more than the animation has keyframes, because the geometry file
    // comes first, as the layout test shows.
    EXPECT_EQ(ListFolder(dir + "/poses"), PoseNames(4));

    fixture::ModelPtr original = LoadFile(dir + "/in.abc");
    ASSERT_NE(original, nullptr);
    fixture::ModelPtr back = PosesBack(dir, dir + "/in.abc", "Swing");
    ASSERT_NE(back, nullptr);
    // The nodes with vertices, root first (the ghost has none).
    std::vector<std::string> names;
    for (uint32_t n = 0; n < back->m_nNodes; n++)
        names.push_back(back->m_pNodes[n]->m_pName);
    // The ghost node, which has no vertices, gets no mesh and so no node in back; the order
    // follows the meshes in the files.
    EXPECT_EQ(names, (std::vector<std::string>{"body", "arm", "hand"}));
    std::vector<uint32_t> toBack;
    ExpectSameModel(original.get(), &original->m_pAnims[0], back.get(), toBack);

    // Once more from what the importer made: the same lists, in their order.
    std::filesystem::rename(dir + "/back.abc", dir + "/made.abc");
    fixture::ModelPtr again = PosesBack(dir, dir + "/made.abc", "Swing");
    ASSERT_NE(again, nullptr);
    ExpectSameModel(back.get(), &back->m_pAnims[0], again.get(), toBack);
    // From a model the importer made, each vertex maps to itself: global vertex order survives the
    // second round unchanged.
    for (uint32_t v = 0; v < toBack.size(); v++)
        EXPECT_EQ(toBack[v], v);
}

// The importer takes a file's coordinates as the model's and reverses each
// face; the meshes come root first so that the first becomes the root.
TEST(MeshbackPoses, PoseFilesHoldTheModelInItsOwnAxesRootFirst) {
    std::string dir = ScratchFolder("poses_layout");
    fixture::ModelPtr model = MakeDeformingModel();
    WriteModel(model.get(), dir + "/in.abc");
    // The animation is chosen by its number in the listing (1 is Walk and 2 is Wave in the refusal
    // test), here the second one, m_pAnims[1].
    Session s = RunSession({"--poses", dir + "/poses", "--anim", "2", dir + "/in.abc"});
    ASSERT_EQ(s.status, 0) << s.out << s.err;
    CModelAnim* anim = &model->m_pAnims[1]; // Rest: two keyframes
    ASSERT_EQ(ListFolder(dir + "/poses"), PoseNames(3));
    const struct {
        const char* name;
        std::vector<uint32_t> verts;
        std::vector<uint32_t> tris;
    } meshes[] = {
        {"body", {0, 1, 2, 3}, {0, 1}}, {"arm", {4, 5, 6, 7}, {2, 3}}, {"hand", {8, 9, 10}, {4}}};
    for (uint32_t f = 0; f < 3; f++) {
        SCOPED_TRACE(f);
        // File 0 holds the geometry taken at keyframe 0, and file f from 1 on holds keyframe f-1.
        // With Rest's two keyframes, files 0, 1 and 2 take keyframes 0, 0 and 1.
        uint32_t k = f == 0 ? 0 : f - 1;
        std::vector<std::array<float, 3>> placed = ModelPositions(model.get(), anim, k);
        Loaded3ds file(dir + "/poses/" + PoseNames(3)[f]);
        ASSERT_NE(file.db, nullptr);
        EXPECT_EQ(MeshNames(file.db), (std::vector<std::string>{"body", "arm", "hand"}));
        // The files carry no object nodes in their keyframer chunk; each one is a plain pose.
        EXPECT_TRUE(ChildrenOf(ChunkAt(file.db, {TAG_KEYFRAMER}), TAG_OBJECT_NODE).empty());
        for (const auto& m : meshes) {
            SCOPED_TRACE(m.name);
            MeshRecord3ds* rec = nullptr;
            GetNamedMesh3ds(file.db, m.name, &rec);
            ASSERT_NE(rec, nullptr);
            ASSERT_EQ(rec->vertexCount, m.verts.size());
            for (size_t i = 0; i < m.verts.size(); i++)
                for (int a = 0; a < 3; a++)
                    EXPECT_NEAR((&rec->vertices[i].x)[a], placed[m.verts[i]][a], 1e-4f) << i;
            // Identity axes: the vertices are written already placed, in the model's own
            // coordinates.
            const float axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
            for (int i = 0; i < 9; i++)
                EXPECT_EQ(rec->localMatrix[i], axes[i]);
            ASSERT_EQ(rec->faceCount, m.tris.size());
            for (size_t t = 0; t < m.tris.size(); t++) {
                const uint16_t* c = model->m_pTris[m.tris[t]].m_Corners;
                // Face corners are local to the mesh, that is, the global index minus the mesh's
                // first vertex, in reversed order. An arm triangle with corners (4, 5, 6) would be
                // expected as v1 = 2, v2 = 1, v3 = 0.
                uint32_t first = m.verts[0];
                EXPECT_EQ(rec->faces[t].v1, c[2] - first);
                EXPECT_EQ(rec->faces[t].v2, c[1] - first);
                EXPECT_EQ(rec->faces[t].v3, c[0] - first);
            }
            // Frees the record that GetNamedMesh3ds allocated.
            DeleteMesh3ds(&rec);
        }
    }
}

// Every case must exit with status 1 and leave the folder exactly as it was set up.
TEST(MeshbackPoses, RefusalsWriteNothing) {
    std::string dir = ScratchFolder("poses_refused");
    WriteModel(MakeModel({kWalk, kWave}).get(), dir + "/in.abc");
    WriteModel(MakeModel({}).get(), dir + "/static.abc");
    WriteText(dir + "/file", "keep me");
    // A model file named like one of the pose files it would give.
    std::filesystem::create_directories(dir + "/poses");
    // An ABC copy carrying the name of the set's second file: run from it, the pose set would
    // overwrite its own input.
    std::filesystem::copy_file(dir + "/in.abc", dir + "/poses/pose_001.3ds");
    const struct {
        std::vector<std::string> args;
        std::string input;
        // The input field is the text fed to the program's standard input; "0\n" answers the
        // animation prompt with Quit.
        std::string out; // after the banner
        std::string err;
    } cases[] = {
        {{"--poses", dir + "/file", dir + "/in.abc"},
         "1\n",
         "",
         " ERROR: " + dir + "/file is not a folder.\n"},
        {{"--poses", dir + "/new", dir + "/static.abc"},
         "",
         "",
         " ERROR: The ABC file has no animation; there are no poses to write.\n"},
        {{"--poses", dir + "/new", "--anim", "Run", dir + "/in.abc"},
         "",
         "",
         " ERROR: The ABC file has no animation \"Run\" (it has: 1) Walk, 2) Wave).\n"},
        {{"--poses", dir + "/poses", "--anim", "Wave", dir + "/poses/pose_001.3ds"},
         "",
         " Converting animation Wave ...\n",
         " ERROR: The pose file " + dir +
             "/poses/pose_001.3ds would overwrite the ABC file; nothing written.\n"},
        {{"--poses", dir + "/new", dir + "/in.abc"},
         "0\n",
         " Which animation you wish to convert ?\n 0) Quit\n 1) Walk\n 2) Wave\nNothing "
         "converted.\n",
         ""},
    };
    for (const auto& c : cases) {
        // Failures are labelled by the --poses folder argument.
        SCOPED_TRACE(c.args[1]);
        Session s = RunSession(c.args, c.input);
        EXPECT_EQ(s.status, 1);
        EXPECT_EQ(s.out, kBanner + c.out);
        EXPECT_EQ(s.err, c.err);
        // The folder checks run after every case, so a case that writes anything fails even if its
        // messages match.
        EXPECT_EQ(ListFolder(dir),
                  (std::vector<std::string>{"file", "in.abc", "poses", "static.abc"}));
        EXPECT_EQ(ListFolder(dir + "/poses"), (std::vector<std::string>{"pose_001.3ds"}));
        EXPECT_EQ(ReadText(dir + "/file"), "keep me");
    }
}

TEST(MeshbackPoses, LeftOverPoseFilesAreNamed) {
    std::string dir = ScratchFolder("poses_left_over");
    // The model has one animation and the run names none, so no choice is asked for.
    WriteModel(MakeModel({kWave}).get(), dir + "/in.abc");
    std::filesystem::create_directories(dir + "/poses");
    // pose_001.3ds belongs to the new set of three; pose_007.3ds and pose_0010.3ds look like pose
    // names but fall outside it; notes.txt does not look like a pose name and draws no warning.
    for (const char* name : {"pose_001.3ds", "pose_007.3ds", "pose_0010.3ds", "notes.txt"})
        WriteText(dir + "/poses/" + name, "old");
    Session s = RunSession({"--poses", dir + "/poses", dir + "/in.abc"});
    EXPECT_EQ(s.status, 0) << s.out << s.err;
    // The set's own files are replaced; the others are named, not removed.
    EXPECT_EQ(s.err, " WARNING: " + dir +
                         "/poses also holds pose_0010.3ds, pose_007.3ds, not poses of this "
                         "animation; remove them before giving the folder to meshport.\n");
    EXPECT_EQ(ListFolder(dir + "/poses"),
              (std::vector<std::string>{"notes.txt", "pose_000.3ds", "pose_001.3ds",
                                        "pose_0010.3ds", "pose_002.3ds", "pose_007.3ds"}));
    // Loading as 3DS shows that the planted text in pose_001.3ds was replaced, while pose_007.3ds
    // still holds it.
    Loaded3ds file(dir + "/poses/pose_001.3ds");
    EXPECT_NE(file.db, nullptr);
    EXPECT_EQ(ReadText(dir + "/poses/pose_007.3ds"), "old");
}
