/*
 * Checks the meshback converter from its name mapping and rotation conversion up to whole sessions
 * and the built program. Most tests build a model with the fixture, save it into a scratch folder,
 * run a session in memory with scripted standard input, and load the written 3DS file through
 * Loaded3ds to compare its chunk tree, mesh records or motion records with values derived from the
 * fixture's numbers. The program tests run the executable as a process and skip unless
 * TALV_BIN_DIR is set; the memory test runs the out-of-memory handler in a child process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>

#include "meshback_fixture.h"
#include "run_program.h"

using namespace mb;

namespace {

// Tolerance for values that pass through sines, cosines and matrix products; exact comparisons are
// used where the converter only copies or negates.
constexpr float kEps = 1e-5f;

// Fills entries in storage order and leaves the rest zero; the half-turn case lists all sixteen,
// giving the diagonal (1, -1, -1, 1).
Matrix4 Mat(std::initializer_list<float> values) {
    Matrix4 m{};
    int i = 0;
    for (float v : values)
        m.m[i++] = v;
    return m;
}

// Rotation by angle about a unit axis (x, y, z) as the model library builds it.
Matrix4 AxisRotation(float angle, float x, float y, float z) {
    // Builds the half-angle quaternion (x s, y s, z s, cos(angle/2)) with s = sin(angle/2) and
    // lets QuatToMatrix turn it into a matrix; the axis must have unit length for this to be a
    // rotation.
    float s = std::sin(angle * 0.5f);
    return QuatToMatrix(Quat{x * s, y * s, z * s, std::cos(angle * 0.5f)});
}

std::string Text(Chunk3dsNode* c) {
    auto* d = static_cast<StringData3ds*>(ReadChunkData3ds(c));
    return d && d->text ? d->text : "<none>";
}

// A null chunk gives null without reaching the toolkit, so a failed ChunkAt lookup can be passed
// straight in; the caller picks the record type that matches the tag.
template <class T> const T* Data(Chunk3dsNode* c) {
    return static_cast<const T*>(c ? ReadChunkData3ds(c) : nullptr);
}

// Declared ahead because the session tests use it before its definition among the file tests.
std::vector<std::string> ExpectedTree(int meshes, const std::vector<bool>& nodeIsDummy,
                                      bool animated);

// One node with 65536 vertices, one more than a 3DS mesh can count; no
// animation.
fixture::ModelPtr MakeHugeModel() {
    // 0x10000 is 65536, one more than a 16-bit count holds; the vertices are only allocated, there
    // are no triangles, and the node is rejected on its count alone.
    fixture::ModelPtr m(CreateModel());
    m->m_RootNode.m_pName = InternString(m.get(), "big");
    m->m_RootNode.m_Flags = kNodeOwnsVerts;
    fixture::FinishNodes(m.get());
    m->m_nVerts = m->m_nBaseVerts = 0x10000;
    m->m_pVerts = static_cast<CModelVert*>(ModelAllocArray(0x10000, sizeof(CModelVert)));
    return m;
}

// The converted file of a session, with the model it came from.
std::string Convert(const std::string& dir, CModel* model, const std::string& input = "") {
    // Saves the model as in.abc, converts it to out.3ds with input as the menu answers and returns
    // the output path. A failed session is reported with EXPECT, not ASSERT, so the caller still
    // gets the path and its load then fails visibly.
    WriteModel(model, dir + "/in.abc");
    Session s = RunSession({dir + "/in.abc", dir + "/out.3ds"}, input);
    EXPECT_EQ(s.status, 0) << s.out;
    return dir + "/out.3ds";
}

} // namespace

// ---- output names ----

TEST(MeshbackNames, ShortNamesKeptLongOnesNumberedByFirstAppearance) {
    // Names of up to nine characters pass through; longer ones become "jummi" plus the index of
    // their first appearance, counted over every distinct name including short and empty ones:
    // ninechars is 0, tencharsXX 1, the empty name 2, the long name 3 and tencharsXY 4.
    MeshbackNames names;
    const struct {
        const char* source;
        const char* output;
    } cases[] = {
        {"ninechars", "ninechars"}, // 9 characters: kept
        {"tencharsXX", "jummi001"}, // 10: numbered by its index
        {"", ""},                   // empty names are names too
        {"a much longer node name", "jummi003"},
        {"tencharsXX", "jummi001"}, // the same name always maps the same way
        {"ninechars", "ninechars"},
        {"tencharsXY", "jummi004"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(OutputName(names, c.source), c.output) << c.source;
    // Repeats add no entries, leaving five distinct names.
    EXPECT_EQ(names.source.size(), 5u);
}

TEST(MeshbackNames, TableGrowsPastTheOldLimit) {
    MeshbackNames names;
    // The long names take indices 0 to 1099 in order.
    for (int i = 0; i < 1100; i++)
        OutputName(names, ("long node name " + std::to_string(i)).c_str());
    // Past 999 the number gets a fourth digit, while index 0 keeps its three.
    EXPECT_STREQ(OutputName(names, "long node name 1099"), "jummi1099");
    EXPECT_STREQ(OutputName(names, "long node name 0"), "jummi000");
    EXPECT_STREQ(OutputName(names, "short"), "short");
    // The 1100 long names plus "short", which is recorded as well.
    EXPECT_EQ(names.source.size(), 1101u);
}

// ---- geometry ----

TEST(MeshbackGeometry, RotationKeyMapsTheAxisAndKeepsItUnnormalised) {
    // RotationFromMatrix returns the angle and the quaternion's vector part mapped to 3DS axes
    // without normalising it, so each expected axis component has length sin(angle / 2); the
    // identity gives angle 0 and a zero axis.
    const float pi = 3.14159265f;
    const struct {
        const char* what;
        Matrix4 m;
        Rotation3ds expected;
    } cases[] = {
        {"identity", IdentityMatrix(), {0, 0, 0, 0}},
        // Model x becomes -x in 3DS, y becomes z and z becomes y; the axis is
        // the quaternion's vector part, sin(angle / 2) long.
        {"about x", AxisRotation(0.5f, 1, 0, 0), {0.5f, -std::sin(0.25f), 0, 0}},
        {"about y", AxisRotation(0.5f, 0, 1, 0), {0.5f, 0, 0, std::sin(0.25f)}},
        {"about z", AxisRotation(0.5f, 0, 0, 1), {0.5f, 0, std::sin(0.25f), 0}},
        // The half-turn case of the quaternion conversion: (0.125, 0, 0, 0).
        {"half turn about x",
         Mat({1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}),
         {pi, -0.125f, 0, 0}},
    };
    // Each field is checked on its own so a failure names both the case and the field.
    for (const auto& c : cases) {
        Rotation3ds r = RotationFromMatrix(c.m);
        EXPECT_NEAR(r.angle, c.expected.angle, kEps) << c.what;
        EXPECT_NEAR(r.x, c.expected.x, kEps) << c.what;
        EXPECT_NEAR(r.y, c.expected.y, kEps) << c.what;
        EXPECT_NEAR(r.z, c.expected.z, kEps) << c.what;
    }
}

// Calls ConvertModel directly on a fresh mesh database with no animation; the failure shows only
// as the first entry of the toolkit's error list, and no named object may have been added. Errors
// are cleared before and after so other tests start with an empty list.
TEST(MeshbackGeometry, MeshTooLargeForSixteenBitCountsIsAnError) {
    fixture::ModelPtr m = MakeHugeModel();
    ClearErrors3ds();
    Database3ds* db = nullptr;
    NewDatabase3ds(&db);
    StartDatabase3ds(db, DB_MESH_DATA);
    MeshbackNames names;
    ConvertModel(m.get(), nullptr, db, names);
    EXPECT_EQ(GetErrorList3ds()[0].code, ERR_INVALID_DATA);
    EXPECT_EQ(ChunkAt(db, {TAG_EDITOR, TAG_NAMED_OBJECT}), nullptr);
    DeleteDatabase3ds(&db);
    ClearErrors3ds();
}

// ---- the session's messages ----

TEST(MeshbackSession, HelpAndVersionAnswerWithoutTheBanner) {
    // Help and version print their text with no banner first; rfind at position 0 is a prefix
    // check.
    Session help = RunSession({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: meshback <file.abc> <file.3ds>\n", 0), 0u) << help.out;
    Session version = RunSession({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("meshback ", 0), 0u) << version.out;
}

TEST(MeshbackSession, FailuresBeforeTheMenu) {
    // Argument mistakes give status 2 and file problems 1; standard output keeps the banner plus a
    // fixed message while standard error names the path and cause. Each case gets "1\n", which
    // would choose an animation had the menu been reached.
    std::string dir = ScratchFolder("early");
    WriteModel(MakeModel({kWalk, kWave}).get(), dir + "/two.abc");
    // An explicit length keeps the embedded zero byte among the 30 bytes written.
    WriteText(dir + "/v5.abc", std::string("\x1c\0VestmarkExport Model File v5", 30));
    WriteText(dir + "/empty.abc", "");
    // The leading space belongs to the expected text, as in the other messages.
    const std::string usage = " USAGE: meshback <file.abc> <file.3ds>\n";
    const std::string shortUsage = "usage: meshback <file.abc> <file.3ds>\n"
                                   "       meshback --anim NAME|N <file.abc> <file.3ds>\n"
                                   "       meshback --poses OUTDIR [--anim NAME|N] <file.abc>\n";
    const std::string notLoaded = " ERROR: Incorrect ABC file version or corrupted file.\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string message;
        std::string err;
    } cases[] = {
        {{}, 2, usage, shortUsage},
        {{dir + "/two.abc"}, 2, usage, shortUsage},
        {{dir + "/two.abc", dir + "/out.3ds", "extra"},
         2,
         usage,
         "meshback: too many arguments\n" + shortUsage},
        {{"--bogus", dir + "/two.abc", dir + "/out.3ds"},
         2,
         usage,
         "meshback: unknown option --bogus\n" + shortUsage},
        {{dir + "/missing.abc", dir + "/out.3ds"},
         1,
         " ERROR: File to be converted not found. \n",
         dir + "/missing.abc: not found\n"},
        {{dir, dir + "/out.3ds"},
         1,
         " ERROR: File to be converted not found. \n",
         dir + ": is a folder\n"},
        {{dir + "/v5.abc", dir + "/out.3ds"},
         1,
         notLoaded,
         dir + "/v5.abc: not a model file (no section header at byte 0)\n"},
        {{dir + "/empty.abc", dir + "/out.3ds"},
         1,
         notLoaded,
         dir + "/empty.abc: the file is empty\n"},
        // Reported before the menu is shown, although nothing is created yet.
        {{dir + "/two.abc", dir + "/no/such/folder.3ds"},
         1,
         " ERROR: Cannot write file!\n",
         dir + "/no/such/folder.3ds: cannot create a file in " + dir +
             "/no/such: No such file or directory\n"},
        {{dir + "/two.abc", dir}, 1, " ERROR: Cannot write file!\n", dir + ": is a folder\n"},
    };
    for (const auto& c : cases) {
        Session s = RunSession(c.args, "1\n");
        EXPECT_EQ(s.status, c.status) << c.message;
        EXPECT_EQ(s.out, kBanner + c.message);
        EXPECT_EQ(s.err, c.err);
    }
    // No case creates any file, not even an empty output.
    EXPECT_EQ(ListFolder(dir), (std::vector<std::string>{"empty.abc", "two.abc", "v5.abc"}));
}

// The same file reached through "./" must still count as the model, so comparing the two argument
// strings alone would not be enough; the session stops with status 2 and the model's bytes stay as
// they were.
TEST(MeshbackSession, TheOutputMayNotBeTheModelItself) {
    std::string dir = ScratchFolder("self");
    WriteModel(MakeModel({kWalk}).get(), dir + "/m.abc");
    std::string before = ReadText(dir + "/m.abc");
    for (const std::string& out : {dir + "/m.abc", dir + "/./m.abc"}) {
        Session s = RunSession({dir + "/m.abc", out});
        EXPECT_EQ(s.status, 2) << out;
        EXPECT_EQ(s.out, kBanner);
        EXPECT_EQ(s.err, "meshback: the 3DS file would replace the model " + dir +
                             "/m.abc; give it another name\n");
        EXPECT_EQ(ReadText(dir + "/m.abc"), before);
    }
    EXPECT_EQ(ListFolder(dir), (std::vector<std::string>{"m.abc"}));
}

// With no animation or exactly one nothing is asked, so the "2\n" left on input is never read; a
// static model still converts, with a notice instead of the animation line.
TEST(MeshbackSession, StaticModelAndSingleAnimationConvertWithoutAsking) {
    std::string dir = ScratchFolder("direct");
    const struct {
        std::vector<AnimPlan> anims;
        std::string message;
    } cases[] = {
        {{}, "The ABC file contains no animation data, exporting only static geometry.\n"},
        {{kWave}, " Converting animation Wave ...\n"},
    };
    for (const auto& c : cases) {
        WriteModel(MakeModel(c.anims).get(), dir + "/in.abc");
        // No question is asked.
        Session s = RunSession({dir + "/in.abc", dir + "/out.3ds"}, "2\n");
        EXPECT_EQ(s.status, 0);
        EXPECT_EQ(s.out, kBanner + c.message + " ABC File was succesfully converted into " + dir +
                             "/out.3ds.\n");
        // Only the output appears beside the model.
        EXPECT_EQ(ListFolder(dir), (std::vector<std::string>{"in.abc", "out.3ds"}));
    }
}

// Only the first line counts, and the number at its start, after spaces, is the choice. Anything
// outside 1 to the number of animations, unparsable or too large quits with status 1 and leaves an
// existing output untouched; "1abc" still picks 1, while "\n1\n" reads an empty first line and
// quits.
TEST(MeshbackSession, MenuAnswers) {
    std::string dir = ScratchFolder("menu");
    WriteModel(MakeModel({kWalk, kWave}).get(), dir + "/in.abc");
    const std::string menu = std::string(kBanner) + " Which animation you wish to convert ?\n" +
                             " 0) Quit\n 1) Walk\n 2) Wave\n";
    const std::string done = " ABC File was succesfully converted into " + dir + "/out.3ds.\n";
    const struct {
        const char* input;
        uint32_t keys; // keys of the converted animation; 0: nothing converted
    } cases[] = {
        {"1\n", 3},
        {"2\n", 2},
        {"  2\n", 2},
        {"2", 2},      // a last line without its line break
        {"1abc\n", 3}, // the number at the start counts
        {"0\n", 0},
        {"3\n", 0},
        {"-1\n", 0},
        {"walk\n", 0}, // text reads as 0
        {"\n1\n", 0},  // only the first line is read
        {"99999999999999999999999\n", 0},
        {"", 0}, // end of input
    };
    for (const auto& c : cases) {
        // An existing output file stays as it is until a conversion succeeds.
        WriteText(dir + "/out.3ds", "keep me");
        Session s = RunSession({dir + "/in.abc", dir + "/out.3ds"}, c.input);
        EXPECT_EQ(ListFolder(dir), (std::vector<std::string>{"in.abc", "out.3ds"})) << c.input;
        // Zero keys mark a quit: status 1, the menu followed by "Nothing converted.", and the
        // placeholder bytes still in place.
        if (c.keys == 0) {
            EXPECT_EQ(s.status, 1) << c.input;
            EXPECT_EQ(s.out, menu + "Nothing converted.\n") << c.input;
            EXPECT_EQ(ReadText(dir + "/out.3ds"), "keep me") << c.input;
            continue;
        }
        EXPECT_EQ(s.status, 0) << c.input;
        EXPECT_EQ(s.out, menu + done) << c.input;
        // The keyframer header's length equals the chosen animation's keyframe count, which tells
        // which animation was converted.
        Loaded3ds file(dir + "/out.3ds");
        auto* header = Data<KfHeaderData3ds>(ChunkAt(file.db, {TAG_KEYFRAMER, TAG_KF_HEADER}));
        ASSERT_NE(header, nullptr) << c.input;
        EXPECT_EQ(header->animLength, c.keys) << c.input;
    }
}

// The value of --anim is matched against names first, case-sensitively, and only then read as a
// 1-based number: "1" picks the third animation, which has that name and one key, "3" picks the
// same one by number and "02" reads as 2. The option may come before or after the two paths. A
// miss gives status 1, the list of names on standard error and no output file.
TEST(MeshbackSession, AnimOptionPicksWithoutTheMenu) {
    std::string dir = ScratchFolder("anim_option");
    // An animation named like a number is found by its name first.
    WriteModel(MakeModel({kWalk, kWave, {"1", {0.0f}}}).get(), dir + "/in.abc");
    WriteModel(MakeModel({}).get(), dir + "/static.abc");
    const std::string in = dir + "/in.abc", out = dir + "/out.3ds";
    const struct {
        std::vector<std::string> args;
        int status;
        uint32_t keys;       // keys of the converted animation
        std::string message; // standard output after the banner
        std::string err;
    } cases[] = {
        {{"--anim", "Wave", in, out}, 0, 2, " Converting animation Wave ...\n", ""},
        {{in, out, "--anim", "Walk"}, 0, 3, " Converting animation Walk ...\n", ""},
        {{"--anim", "2", in, out}, 0, 2, " Converting animation Wave ...\n", ""},
        {{"--anim", "1", in, out}, 0, 1, " Converting animation 1 ...\n", ""},
        {{"--anim", "3", in, out}, 0, 1, " Converting animation 1 ...\n", ""},
        {{"--anim", "4", in, out},
         1,
         0,
         "",
         " ERROR: The ABC file has no animation \"4\" (it has: 1) Walk, 2) Wave, 3) 1).\n"},
        {{"--anim", "02", in, out}, 0, 2, " Converting animation Wave ...\n", ""},
        {{"--anim", "", in, out},
         1,
         0,
         "",
         " ERROR: The ABC file has no animation \"\" (it has: 1) Walk, 2) Wave, 3) 1).\n"},
        {{"--anim", "walk", in, out},
         1,
         0,
         "",
         " ERROR: The ABC file has no animation \"walk\" (it has: 1) Walk, 2) Wave, 3) 1).\n"},
        {{"--anim", "1", dir + "/static.abc", out},
         1,
         0,
         "",
         " ERROR: The ABC file has no animation \"1\"; it has none.\n"},
    };
    for (const auto& c : cases) {
        // Labels each case by its second argument.
        SCOPED_TRACE(c.args[1]);
        // Removes an earlier case's output so Exists reflects only this session.
        std::filesystem::remove(out);
        Session s = RunSession(c.args, "2\n");
        EXPECT_EQ(s.status, c.status);
        EXPECT_EQ(s.err, c.err);
        // Failures add nothing after the banner on standard output.
        if (c.status != 0) {
            EXPECT_EQ(s.out, kBanner + c.message);
            EXPECT_FALSE(Exists(out));
            continue;
        }
        EXPECT_EQ(s.out,
                  kBanner + c.message + " ABC File was succesfully converted into " + out + ".\n");
        Loaded3ds file(out);
        auto* header = Data<KfHeaderData3ds>(ChunkAt(file.db, {TAG_KEYFRAMER, TAG_KF_HEADER}));
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->animLength, c.keys);
    }
}

// An option without its value, an option given twice, or --poses with no model or more than one
// give status 2, the banner with the short usage line on standard output, and on standard error a
// message starting "meshback: " that includes the usage text.
TEST(MeshbackSession, OptionMistakesExitWithTwo) {
    const std::vector<std::string> cases[] = {
        {"--anim"},
        {"a.abc", "b.3ds", "--anim"},
        {"--anim", "1", "--anim", "2", "a.abc", "b.3ds"},
        {"--poses"},
        {"--poses", "dir"},
        {"--poses", "dir", "a.abc", "b.abc"},
        {"--poses", "dir", "--poses", "dir2", "a.abc"},
    };
    for (const auto& args : cases) {
        Session s = RunSession(args);
        EXPECT_EQ(s.status, 2) << args.size();
        EXPECT_EQ(s.out, kBanner + std::string(" USAGE: meshback <file.abc> <file.3ds>\n"))
            << args.size();
        EXPECT_EQ(s.err.rfind("meshback: ", 0), 0u) << s.err;
        EXPECT_NE(s.err.find("usage: meshback"), std::string::npos) << s.err;
    }
}

// The node "empty" is flagged with geometry but owns no vertex: the session still succeeds, with a
// warning on standard error, writes three meshes, and makes both helper and empty dummy keyframer
// nodes.
TEST(MeshbackSession, GeometryNodeWithoutVerticesGetsNoMeshAndAWarning) {
    std::string dir = ScratchFolder("empty_node");
    WriteModel(MakeModel({kWalk}, kEmptyGeometryNode).get(), dir + "/in.abc");
    Session s = RunSession({dir + "/in.abc", dir + "/out.3ds"});
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.err, " WARNING: Node \"empty\" has no vertices; it gets no mesh.\n");
    EXPECT_EQ(s.out, std::string(kBanner) + " Converting animation Walk ...\n" +
                         " ABC File was succesfully converted into " + dir + "/out.3ds.\n");
    Loaded3ds file(dir + "/out.3ds");
    ASSERT_NE(file.db, nullptr);
    // Pre-order: body, LeftUpperArm, hand, helper, empty; the last two are dummies.
    EXPECT_EQ(ChunkTree(file.db), ExpectedTree(3, {false, false, false, true, true}, true));
    std::vector<std::string> kfNames;
    // Keyframer nodes are read in file order, which is pre-order; each name comes from the node's
    // header chunk.
    for (Chunk3dsNode* node : ChildrenOf(ChunkAt(file.db, {TAG_KEYFRAMER}), TAG_OBJECT_NODE)) {
        Chunk3dsNode* hdr = nullptr;
        FindNextChunk3ds(node->children, TAG_NODE_HEADER, &hdr);
        kfNames.push_back(Data<NodeHeaderData3ds>(hdr)->name);
    }
    EXPECT_EQ(kfNames,
              (std::vector<std::string>{"body", "jummi001", "hand", "$$$DUMMY", "$$$DUMMY"}));
}

// The huge model makes the toolkit report ERR_INVALID_DATA: status 1, the toolkit's text on
// standard output and the node's counts on standard error. Without an earlier output no file
// appears; with one, its bytes stay unchanged.
TEST(MeshbackSession, ToolkitFailureIsReportedAndLeavesNoFile) {
    // A mesh too large for the 16-bit counts of a 3DS mesh.
    std::string dir = ScratchFolder("too_large");
    WriteModel(MakeHugeModel().get(), dir + "/in.abc");
    for (bool existing : {false, true}) {
        if (existing) WriteText(dir + "/out.3ds", "keep me");
        Session s = RunSession({dir + "/in.abc", dir + "/out.3ds"});
        EXPECT_EQ(s.status, 1);
        EXPECT_EQ(s.out, std::string(kBanner) +
                             "The ABC file contains no animation data, exporting only static "
                             "geometry.\n ERROR: " +
                             ErrorText3ds(ERR_INVALID_DATA) + "\n");
        EXPECT_EQ(s.err, dir + "/in.abc: node \"big\" has 65536 vertices and 0 triangles; a 3DS "
                               "mesh holds at most 65535 of each\n");
        if (existing) {
            EXPECT_EQ(ListFolder(dir), (std::vector<std::string>{"in.abc", "out.3ds"}));
            EXPECT_EQ(ReadText(dir + "/out.3ds"), "keep me");
        } else {
            EXPECT_EQ(ListFolder(dir), (std::vector<std::string>{"in.abc"}));
        }
    }
}

// The failed session's toolkit errors must not stop the next session run in the same process.
TEST(MeshbackSession, EarlierToolkitErrorsDoNotSpoilALaterSession) {
    std::string dir = ScratchFolder("stale");
    WriteModel(MakeHugeModel().get(), dir + "/bad.abc");
    WriteModel(MakeModel({kWalk}).get(), dir + "/good.abc");
    EXPECT_EQ(RunSession({dir + "/bad.abc", dir + "/bad.3ds"}).status, 1);
    EXPECT_EQ(RunSession({dir + "/good.abc", dir + "/good.3ds"}).status, 0);
    EXPECT_TRUE(Exists(dir + "/good.3ds"));
}

// ---- the written file ----

namespace {

// The chunk tree of a written file: settings, one object per mesh, and the
// keyframer with one node per model node when an animation was converted.
std::vector<std::string> ExpectedTree(int meshes, const std::vector<bool>& nodeIsDummy,
                                      bool animated) {
    std::vector<std::string> t = {"4D4D",   " 0002",   " 3D3D",  "  3D3E", "  0100",
                                  "  1400", "  1420",  "  1450", "  1460", "  1500",
                                  "  2100", "   0010", "   0013"};
    for (int i = 0; i < meshes; i++)
        t.insert(t.end(),
                 {"  4000", "   4100", "    4110", "    4140", "    4160", "    4165", "    4120"});
    t.insert(t.end(), {" B000", "  B00A"});
    if (!animated) return t;
    t.push_back("  B009");
    for (bool dummy : nodeIsDummy) {
        t.insert(t.end(), {"  B002", "   B030", "   B010"});
        // A dummy node has no line here.
        if (!dummy) t.push_back("   B014");
        t.insert(t.end(), {"   B013", "   B020", "   B021"});
    }
    return t;
}

// Checks the fixed scene settings a written file carries: versions 3, master scale 1, the shadow
// values, map size 512, zero constants and a 0.3 grey ambient light in both colour chunks. Each
// lookup is dereferenced directly, so callers compare the chunk tree first.
void ExpectSettings(Database3ds* db) {
    EXPECT_EQ(Data<LongData3ds>(ChunkAt(db, {TAG_FILE_VERSION}))->value, 3u);
    EXPECT_EQ(Data<LongData3ds>(ChunkAt(db, {TAG_EDITOR, TAG_MESH_VERSION}))->value, 3u);
    const struct {
        uint16_t tag;
        float value;
    } floats[] = {{TAG_MASTER_SCALE, 1.0f},
                  {TAG_LO_SHADOW_BIAS, 1.0f},
                  {TAG_SHADOW_FILTER, 3.0f},
                  {TAG_RAY_BIAS, 1.0f}};
    for (const auto& f : floats)
        EXPECT_EQ(Data<FloatData3ds>(ChunkAt(db, {TAG_EDITOR, f.tag}))->value, f.value) << f.tag;
    EXPECT_EQ(Data<ShortData3ds>(ChunkAt(db, {TAG_EDITOR, TAG_SHADOW_MAP_SIZE}))->value, 512);
    const Point3ds* consts = &Data<PointData3ds>(ChunkAt(db, {TAG_EDITOR, TAG_O_CONSTS}))->point;
    EXPECT_EQ(consts->x, 0.0f);
    EXPECT_EQ(consts->y, 0.0f);
    EXPECT_EQ(consts->z, 0.0f);
    for (uint16_t tag : {TAG_COLOR_F, TAG_LIN_COLOR_F}) {
        const ColorF3ds* c = Data<ColorF3ds>(ChunkAt(db, {TAG_EDITOR, TAG_AMBIENT_LIGHT, tag}));
        EXPECT_EQ(c->r, 0.3f);
        EXPECT_EQ(c->g, 0.3f);
        EXPECT_EQ(c->b, 0.3f);
    }
}

} // namespace

// Without an animation the keyframer holds only its header, with length 30, revision 5 and an
// empty file name.
TEST(MeshbackFile, StaticModelHasMeshesAndAnEmptyKeyframer) {
    std::string path = Convert(ScratchFolder("static_tree"), MakeModel({}).get());
    Loaded3ds file(path);
    ASSERT_NE(file.db, nullptr);
    EXPECT_EQ(ChunkTree(file.db), ExpectedTree(3, {}, false));
    ExpectSettings(file.db);
    const KfHeaderData3ds* header =
        Data<KfHeaderData3ds>(ChunkAt(file.db, {TAG_KEYFRAMER, TAG_KF_HEADER}));
    EXPECT_EQ(header->revision, 5);
    EXPECT_STREQ(header->filename, "");
    EXPECT_EQ(header->animLength, 30u);
}

TEST(MeshbackFile, AnimatedModelHasOneKeyframerNodePerModelNode) {
    // Answer 1 converts Walk, so the header's length is 3.
    std::string path = Convert(ScratchFolder("anim_tree"), MakeModel({kWalk, kWave}).get(), "1\n");
    Loaded3ds file(path);
    ASSERT_NE(file.db, nullptr);
    // Pre-order: body, LeftUpperArm, hand, helper (the dummy).
    EXPECT_EQ(ChunkTree(file.db), ExpectedTree(3, {false, false, false, true}, true));
    ExpectSettings(file.db);
    Chunk3dsNode* kf = ChunkAt(file.db, {TAG_KEYFRAMER});
    const KfHeaderData3ds* header =
        Data<KfHeaderData3ds>(ChunkAt(file.db, {TAG_KEYFRAMER, TAG_KF_HEADER}));
    EXPECT_EQ(header->revision, 5);
    EXPECT_STREQ(header->filename, "");
    EXPECT_EQ(header->animLength, 3u);
    EXPECT_EQ(Data<LongData3ds>(ChunkAt(file.db, {TAG_KEYFRAMER, TAG_KF_CURTIME}))->value, 0u);

    // Node ids follow pre-order from 0; the arm's long name becomes jummi001 and the helper is
    // written as a dummy.
    const char* names[] = {"body", "jummi001", "hand", "$$$DUMMY"};
    std::vector<Chunk3dsNode*> nodes = ChildrenOf(kf, TAG_OBJECT_NODE);
    ASSERT_EQ(nodes.size(), 4u);
    for (size_t i = 0; i < nodes.size(); i++) {
        Chunk3dsNode* id = nullptr;
        FindNextChunk3ds(nodes[i]->children, TAG_NODE_ID, &id);
        EXPECT_EQ(Data<NodeIdData3ds>(id)->id, static_cast<int16_t>(i));
        Chunk3dsNode* hdrChunk = nullptr;
        FindNextChunk3ds(nodes[i]->children, TAG_NODE_HEADER, &hdrChunk);
        const NodeHeaderData3ds* hdr = Data<NodeHeaderData3ds>(hdrChunk);
        EXPECT_STREQ(hdr->name, names[i]);
        EXPECT_EQ(hdr->flags1, 0);
        EXPECT_EQ(hdr->flags2, 0);
        // Every node is written without a parent, as a flat list.
        EXPECT_EQ(hdr->parent, -1);
        // Bounding box and pivot, where present, are all zero.
        for (uint16_t tag : {TAG_BOUNDBOX, TAG_PIVOT}) {
            Chunk3dsNode* c = nullptr;
            FindNextChunk3ds(nodes[i]->children, tag, &c);
            if (!c) continue; // no box for the dummy, as the tree shows
            const float* v = tag == TAG_PIVOT ? &Data<PointData3ds>(c)->point.x
                                              : &Data<BoundBoxData3ds>(c)->min.x;
            for (int k = 0; k < (tag == TAG_PIVOT ? 3 : 6); k++)
                EXPECT_EQ(v[k], 0.0f) << names[i] << " " << tag;
        }
    }
}

// The toolkit replaces an object of the same name, so two nodes that would
// share a 3DS name must not share it: each keeps its mesh, and each keyframer
// node names the mesh of its own model node.
TEST(MeshbackFile, NodesThatWouldShareANameKeepTheirOwnMeshes) {
    // Meshes are stored hand, arm, body, so names are claimed in that order. Renamed "body", the
    // hand takes that name first, the arm gets jummi001 and the real body, its name taken,
    // jummi002; renamed "jummi001", the hand keeps it, the arm gets jummi002 and body stays body.
    const struct {
        const char* handName;
        std::vector<std::string> meshes;  // in stored order: hand, arm, body
        std::vector<std::string> kfNames; // pre-order: body, arm, hand, helper
    } cases[] = {
        {"body", {"body", "jummi001", "jummi002"}, {"jummi002", "jummi001", "body", "$$$DUMMY"}},
        {"jummi001",
         {"jummi001", "jummi002", "body"},
         {"body", "jummi002", "jummi001", "$$$DUMMY"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handName);
        fixture::ModelPtr model = MakeModel({kWalk});
        // Pre-order index 2 is the hand.
        model->m_pNodes[2]->m_pName = InternString(model.get(), c.handName);
        Loaded3ds file(Convert(ScratchFolder("shared_names"), model.get()));
        ASSERT_NE(file.db, nullptr);
        std::vector<std::string> objects;
        for (Chunk3dsNode* obj : ChildrenOf(ChunkAt(file.db, {TAG_EDITOR}), TAG_NAMED_OBJECT))
            objects.push_back(Text(obj));
        EXPECT_EQ(objects, c.meshes);
        std::vector<std::string> kfNames;
        for (Chunk3dsNode* node : ChildrenOf(ChunkAt(file.db, {TAG_KEYFRAMER}), TAG_OBJECT_NODE)) {
            Chunk3dsNode* hdr = nullptr;
            FindNextChunk3ds(node->children, TAG_NODE_HEADER, &hdr);
            kfNames.push_back(Data<NodeHeaderData3ds>(hdr)->name);
        }
        EXPECT_EQ(kfNames, c.kfNames);
        // The hand's mesh is the one with the hand's three vertices.
        MeshRecord3ds* rec = nullptr;
        // Looked up by the name the keyframer gives the hand, so that name and the mesh must
        // agree.
        GetNamedMesh3ds(file.db, c.kfNames[2].c_str(), &rec);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->vertexCount, 3);
        DeleteMesh3ds(&rec);
    }
}

TEST(MeshbackFile, SingleDeformingNodeWithOneKeyFrame) {
    // The shape of what the mesh importer writes: one node with flags 0x06,
    // one animation with a single keyframe.
    std::string path = Convert(ScratchFolder("example"), fixture::MakeExampleModel().get());
    Loaded3ds file(path);
    ASSERT_NE(file.db, nullptr);
    EXPECT_EQ(ChunkTree(file.db), ExpectedTree(1, {false}, true));
    ObjectMotion3ds* rec = nullptr;
    // Index 0 is the first keyframer node; one keyframe gives one position key and one rotation
    // key.
    GetIndexedMotion3ds(file.db, 0, &rec);
    ASSERT_NE(rec, nullptr);
    EXPECT_STREQ(rec->name, "root");
    EXPECT_EQ(rec->posKeyCount, 1u);
    EXPECT_EQ(rec->rotKeyCount, 1u);
    DeleteObjectMotion3ds(&rec);
}

// Meshes come in post-order: hand, arm, body. A mesh lists its node's vertices by ascending model
// index, and each face keeps its first corner and swaps the other two: body's (0, 1, 3) becomes
// mesh (0, 1, 2), written (0, 2, 1), and hand's (8, 7, 6) becomes (2, 1, 0), written (2, 0, 1).
// The runs with and without strips must place the vertices the same way.
TEST(MeshbackFile, MeshesInPostOrderWithMirroredAxesAndReversedCorners) {
    for (bool strips : {false, true}) {
        SCOPED_TRACE(strips ? "strips" : "no strips");
        fixture::ModelPtr model = MakeModel({kWalk}, strips ? unsigned{kWithStrips} : 0u);
        // Where the model has its vertices at Walk's first keyframe.
        std::vector<std::array<float, 3>> placed =
            ModelPositions(model.get(), &model->m_pAnims[0], 0);
        std::string path = Convert(ScratchFolder("meshes"), model.get());
        Loaded3ds file(path);
        ASSERT_NE(file.db, nullptr);
        std::vector<std::string> objects;
        for (Chunk3dsNode* c : ChildrenOf(ChunkAt(file.db, {TAG_EDITOR}), TAG_NAMED_OBJECT))
            objects.push_back(Text(c));
        EXPECT_EQ(objects, (std::vector<std::string>{"hand", "jummi001", "body"}));

        const struct {
            const char* name;
            std::vector<uint32_t> modelVerts;      // in mesh order
            std::vector<std::array<int, 3>> faces; // a, b, c
            // Without strips: the triangle and corner that first use each vertex.
            std::vector<std::array<int, 2>> firstCorners;
        } meshes[] = {
            {"body", {0, 1, 3, 9}, {{0, 2, 1}, {0, 3, 2}}, {{0, 0}, {0, 1}, {0, 2}, {1, 2}}},
            {"jummi001", {2, 4, 5}, {{0, 2, 1}}, {{2, 0}, {2, 1}, {2, 2}}},
            {"hand", {6, 7, 8}, {{2, 0, 1}}, {{3, 2}, {3, 1}, {3, 0}}},
        };
        for (const auto& m : meshes) {
            SCOPED_TRACE(m.name);
            MeshRecord3ds* rec = nullptr;
            GetNamedMesh3ds(file.db, m.name, &rec);
            ASSERT_NE(rec, nullptr);
            ASSERT_EQ(rec->vertexCount, m.modelVerts.size());
            ASSERT_EQ(rec->texVertexCount, m.modelVerts.size());
            // Twelve floats: the three axes at [a], [3 + a] and [6 + a], the translation at [9 +
            // a].
            const float* axes = rec->localMatrix;
            for (size_t i = 0; i < m.modelVerts.size(); i++) {
                uint32_t v = m.modelVerts[i];
                // In model space, model axes (x, y, z) as 3DS axes (-x, z, y).
                const std::array<float, 3>& p = placed[v];
                // Mesh vertices are the model-space positions at Walk's key 0, in 3DS axes.
                const float expected[3] = {-p[0], p[2], p[1]};
                const float* got = &rec->vertices[i].x;
                for (int a = 0; a < 3; a++)
                    EXPECT_NEAR(got[a], expected[a], kEps) << i;
                // The mesh's matrix takes the vertex from its node's space (in
                // 3DS axes) to where it is: it is the node's matrix.
                const float* s = model->m_pVerts[v].m_vPos;
                const float local[3] = {-s[0], s[2], s[1]};
                for (int a = 0; a < 3; a++)
                    EXPECT_NEAR(axes[a] * local[0] + axes[3 + a] * local[1] +
                                    axes[6 + a] * local[2] + axes[9 + a],
                                got[a], 1e-4f)
                        << i;
                // Without strips a vertex takes the coordinates of the first corner that uses it,
                // so hand's vertex 6 is first met at triangle 3, corner 2; with strips the
                // vertex's own u and v are used, read as two adjacent floats.
                const auto& fc = m.firstCorners[i];
                const float* uv =
                    strips ? &model->m_pVerts[v].m_u : model->m_pTriUVs[fc[0]].m_uv[fc[1]];
                EXPECT_FLOAT_EQ(rec->texVertices[i].u, uv[0]) << i;
                EXPECT_FLOAT_EQ(rec->texVertices[i].v, uv[1]) << i;
            }
            ASSERT_EQ(rec->faceCount, m.faces.size());
            for (size_t f = 0; f < m.faces.size(); f++) {
                EXPECT_EQ(rec->faces[f].v1, m.faces[f][0]) << f;
                EXPECT_EQ(rec->faces[f].v2, m.faces[f][1]) << f;
                EXPECT_EQ(rec->faces[f].v3, m.faces[f][2]) << f;
                // Every face carries flags 7.
                EXPECT_EQ(rec->faces[f].flags, 7) << f;
            }
            // No vertex flags, smoothing groups, mapping or mesh colour are written.
            EXPECT_EQ(rec->vertexFlagCount, 0);
            EXPECT_EQ(rec->groupCount, 0);
            EXPECT_EQ(rec->smoothing, nullptr);
            EXPECT_FALSE(rec->hasMapping);
            EXPECT_EQ(rec->meshColor, 0);
            DeleteMesh3ds(&rec);
        }
    }
}

// With no animation the vertices are the stored positions in 3DS axes, compared exactly, and the
// local matrix has unit axes with its translation at the centre of their box: body's 3DS x runs
// from -0.5 to -9.5, so the centre's x is -5.
TEST(MeshbackFile, StaticModelKeepsStoredPositionsAroundTheMeshCentre) {
    fixture::ModelPtr model = MakeModel({});
    Loaded3ds file(Convert(ScratchFolder("static_meshes"), model.get()));
    ASSERT_NE(file.db, nullptr);
    MeshRecord3ds* rec = nullptr;
    GetNamedMesh3ds(file.db, "body", &rec);
    ASSERT_NE(rec, nullptr);
    const uint32_t verts[] = {0, 1, 3, 9};
    ASSERT_EQ(rec->vertexCount, 4);
    float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
    for (int i = 0; i < 4; i++) {
        const float* s = model->m_pVerts[verts[i]].m_vPos;
        const float expected[3] = {-s[0], s[2], s[1]};
        for (int a = 0; a < 3; a++) {
            EXPECT_EQ((&rec->vertices[i].x)[a], expected[a]) << i;
            lo[a] = std::min(lo[a], expected[a]);
            hi[a] = std::max(hi[a], expected[a]);
        }
    }
    const float axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(rec->localMatrix[i], axes[i]);
    for (int a = 0; a < 3; a++)
        EXPECT_FLOAT_EQ(rec->localMatrix[9 + a], (lo[a] + hi[a]) * 0.5f);
    DeleteMesh3ds(&rec);
}

// Each node's position key is its mapped model-space position (-(1 + k), 3k, 2 + up), since
// turning the body about y leaves points straight above it in place. Children keep identity
// rotation, so every node has the body's rotation keys; for Walk they turn by 0.4, 0.5 and 0.8.
TEST(MeshbackFile, KeysGiveMappedPositionsAbsoluteThenRelativeRotations) {
    const AnimPlan* plans[] = {&kWalk, &kWave};
    for (int choice = 1; choice <= 2; choice++) {
        const AnimPlan& plan = *plans[choice - 1];
        // Each choice converts the two-animation model afresh with that menu answer.
        std::string path = Convert(ScratchFolder("keys"), MakeModel({kWalk, kWave}).get(),
                                   std::to_string(choice) + "\n");
        Loaded3ds file(path);
        ASSERT_NE(file.db, nullptr);
        const struct {
            const char* name;
            float up; // the node's height above the body
        } nodes[] = {{"body", 0.0f}, {"jummi001", 1.0f}, {"hand", 1.5f}, {"$$$DUMMY", 4.0f}};
        uint32_t nKeys = static_cast<uint32_t>(plan.angles.size());
        for (uint32_t n = 0; n < 4; n++) {
            ObjectMotion3ds* rec = nullptr;
            GetIndexedMotion3ds(file.db, n, &rec);
            ASSERT_NE(rec, nullptr);
            EXPECT_STREQ(rec->name, nodes[n].name);
            EXPECT_STREQ(rec->parent, "");
            ASSERT_EQ(rec->posKeyCount, nKeys);
            ASSERT_EQ(rec->rotKeyCount, nKeys);
            // Only position and rotation keys are written.
            EXPECT_EQ(rec->scaleKeyCount + rec->morphKeyCount + rec->hideKeyCount, 0u);
            for (uint32_t k = 0; k < nKeys; k++) {
                for (const KeyFields3ds* key : {&rec->posKeys[k], &rec->rotKeys[k]}) {
                    EXPECT_EQ(key->time, k);
                    EXPECT_EQ(key->flags, 0);
                }
                // Body at (1 + k, 2, 3k); the children straight above it.
                EXPECT_NEAR(rec->positions[k].x, -(1.0f + k), kEps) << nodes[n].name << k;
                EXPECT_NEAR(rec->positions[k].y, 3.0f * k, kEps) << nodes[n].name << k;
                EXPECT_NEAR(rec->positions[k].z, 2.0f + nodes[n].up, kEps) << nodes[n].name << k;
                // Every node turns with the body about model y (3DS z): the
                // first key by the whole angle, later ones by the step.
                float turn = k == 0 ? plan.angles[0] : plan.angles[k] - plan.angles[k - 1];
                const Rotation3ds& r = rec->rotations[k];
                EXPECT_NEAR(r.angle, turn, kEps) << nodes[n].name << k;
                EXPECT_NEAR(r.x, 0.0f, kEps) << nodes[n].name << k;
                EXPECT_NEAR(r.y, 0.0f, kEps) << nodes[n].name << k;
                EXPECT_NEAR(r.z, std::sin(turn * 0.5f), kEps) << nodes[n].name << k;
            }
            DeleteObjectMotion3ds(&rec);
        }
    }
}

// ---- the program ----

namespace {

struct ProgramRun {
    int status;
    std::string out;
};

// Runs the built meshback in dir with args split into words and input as standard input, keeping
// the status and standard output.
ProgramRun RunProgram(const std::string& dir, const std::string& args, const std::string& input) {
    testkit::RunResult r = testkit::RunProgram("meshback", testkit::Words(args), input, dir);
    return ProgramRun{r.status, r.out};
}

class MeshbackProgram : public ::testing::Test {
  protected:
    // Skips each test when the folder of the built programs is not given.
    void SetUp() override {
        if (!getenv("TALV_BIN_DIR")) GTEST_SKIP() << "TALV_BIN_DIR not set";
    }
};

} // namespace

TEST_F(MeshbackProgram, ConvertsWithTheMenuOnStandardInput) {
    std::string dir = ScratchFolder("program");
    WriteModel(MakeModel({kWalk, kWave}).get(), dir + "/in.abc");
    // Answer 0 quits: status 1 and no output file.
    ProgramRun quit = RunProgram(dir, "in.abc out.3ds", "0\n");
    EXPECT_EQ(quit.status, 1);
    EXPECT_FALSE(Exists(dir + "/out.3ds"));

    ProgramRun run = RunProgram(dir, "in.abc out.3ds", "2\n");
    EXPECT_EQ(run.status, 0);
    // The output path appears as given, relative to the folder the program ran in.
    EXPECT_EQ(run.out, std::string(kBanner) +
                           " Which animation you wish to convert ?\n 0) Quit\n 1) Walk\n 2) Wave\n"
                           " ABC File was succesfully converted into out.3ds.\n");
    Loaded3ds file(dir + "/out.3ds");
    EXPECT_EQ(ChunkTree(file.db), ExpectedTree(3, {false, false, false, true}, true));
}

TEST_F(MeshbackProgram, TheSampleModelConvertsWithAWarning) {
    std::string dir = ScratchFolder("sample");
    // samplegen writes sample.abc into the folder; its root has no vertices, so only body and head
    // get meshes while all three nodes reach the keyframer.
    ASSERT_EQ(RunCommand(dir, "'" + BinDir() + "/samplegen' .").status, 0);
    CommandRun run = RunCommand(dir, "'" + BinDir() + "/meshback' sample.abc out.3ds");
    EXPECT_EQ(run.status, 0) << run.out;
    // Its root is flagged with geometry but owns no vertex.
    EXPECT_EQ(run.err, " WARNING: Node \"root\" has no vertices; it gets no mesh.\n");
    Loaded3ds file(dir + "/out.3ds");
    ASSERT_NE(file.db, nullptr);
    std::vector<std::string> objects;
    for (Chunk3dsNode* c : ChildrenOf(ChunkAt(file.db, {TAG_EDITOR}), TAG_NAMED_OBJECT))
        objects.push_back(Text(c));
    EXPECT_EQ(objects, (std::vector<std::string>{"body", "head"}));
    EXPECT_EQ(ChildrenOf(ChunkAt(file.db, {TAG_KEYFRAMER}), TAG_OBJECT_NODE).size(), 3u);
}

// An unknown option gives status 2 after the banner; "-h" answers like "--help", with no banner.
TEST_F(MeshbackProgram, UsageHelpAndVersion) {
    std::string dir = ScratchFolder("program_args");
    const struct {
        const char* args;
        int status;
        std::string start;
    } cases[] = {
        {"", 2, std::string(kBanner) + " USAGE: meshback <file.abc> <file.3ds>\n"},
        {"-x a.abc b.3ds", 2, std::string(kBanner) + " USAGE: meshback <file.abc> <file.3ds>\n"},
        {"--help", 0, "usage: meshback <file.abc> <file.3ds>\n"},
        {"-h", 0, "usage: meshback <file.abc> <file.3ds>\n"},
        {"--version", 0, "meshback "},
    };
    for (const auto& c : cases) {
        ProgramRun r = RunProgram(dir, c.args, "");
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.out.rfind(c.start, 0), 0u) << c.args << ": " << r.out;
    }
}

// Runs in a child process: standard output goes to a file, the converter's handler is installed,
// and an allocation that cannot succeed must make it print its message and exit with 1. Exit code
// 3 marks a failed redirect and 2 a handler that returned; the parent then reads the file, which
// is written in the working folder.
TEST(MeshbackMemory, HandlerPrintsTheMessageAndExitsWithOne) {
    EXPECT_EXIT(
        {
            if (!freopen("meshback_oom.txt", "w", stdout)) std::_Exit(3);
            SetModelAllocFailHandler(MeshbackOutOfMemory);
            ModelAllocArray(SIZE_MAX, 2);
            std::_Exit(2);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(ReadText("meshback_oom.txt"), "ERROR: Not enough memory!\n");
}
