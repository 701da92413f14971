// worldinfo: the summary and JSON of loaded worlds, the reasons given for
// bad files, and the program's command line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "cli.h"
#include "run_program.h"
#include "scratch.h"
#include "test_files.h"
#include "world_fixture.h"
#include "worldinfo_tool.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// Each test runs in a scratch folder of its own (the test kit's).
class WorldInfo : public ::testing::Test {
  protected:
    // Writes the bytes into the test's scratch folder and returns the full path, which tests pass
    // both to InspectWorldFile and to the program.
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::string path = testkit::ScratchPath(name);
        testkit::WriteBytes(path, bytes);
        return path;
    }

    // Runs the worldinfo program with these arguments and collects its exit status, standard
    // output and standard error.
    testkit::RunResult Run(const std::vector<std::string>& args) {
        return testkit::RunProgram("worldinfo", args);
    }
};

// Two brushes (the second in no node), a light holding the first brush and
// one property of every type, and a header text with a zero byte in it.
void BuildSample(CWorld& world) {
    // The length of seven keeps the zero byte; the text output must show it escaped as \x00, while
    // the JSON must keep it raw.
    world.m_HeaderText = std::string("made\0by", 7);
    world.m_Root.SetClassName("World");
    world.m_Root.SetName("root");
    // Per the expected output, this brush ends with three vertices and three polygons, one of them
    // the "sky" polygon added next. The second triangle brush has one polygon and is never put in
    // the tree.
    CBrush* wall = AddTriangle(world, "stone\\wall", 2);
    CPolygon* p = wall->AddPolygon();
    p->m_Indices = {2, 1, 0};
    p->m_pTexture = world.m_StringPool.Add("sky");
    AddTriangle(world, "stone\\wall");
    // The light is the root's only child, so the root's childCount is 1 and the light is row 1 in
    // tree order.
    CWorldNode* light = AddNode(world.m_Root, "Light", "lamp \"1\"", kNodeObject2);
    light->m_nFlags = 0x20;
    // Moving the first brush under the light makes it row 2, at depth 2, with parent row 1.
    light->AddChild(wall);
    wall->SetClassName("Brush");
    AddPropTo<CStringProp>(*light, kPropString, "Model")->SetText("models\\lamp.abc");
    float* v = AddPropTo<CVectorProp>(*light, kPropVector, "Pos")->m_Vec;
    v[0] = 1.5f, v[1] = -2, v[2] = 0.1f;
    AddPropTo<CVectorProp2>(*light, kPropVector2, "Color")->m_Vec[0] = 1;
    AddPropTo<CRealProp>(*light, kPropReal, "Radius")->SetReal(300);
    // These bits go into a long property as they are and must come back as the same hex text and
    // the same unsigned number.
    uint32_t bits = 0x7FC00001;
    memcpy(AddPropTo<CRealProp>(*light, kPropLong, "Bits")->m_Value, &bits, 4);
    AddPropTo<CByteProp>(*light, kPropByte, "On")->m_Value = 1;
    // A NaN real prints as "nan" in the text form and becomes null in JSON.
    AddPropTo<CRealProp>(*light, kPropReal2, "Nan")->SetReal(NAN);
    AddPropTo<CRotationProp>(*light, kPropRotation, "Rot")->m_Quat[3] = 1;
    // Its value stays zero; only the property's own flags are set, which print as 0x00000007.
    AddPropTo<CRealProp>(*light, kPropReal, "Flagged")->m_nFlags = 7;
}

TEST_F(WorldInfo, TextShowsHeaderCountsTexturesAndTheTree) {
    CWorld built;
    BuildSample(built);
    // Saved without the second argument, so the first line reads "plain", and the size shown is
    // the length of these bytes.
    std::vector<uint8_t> bytes = SaveToBytes(built);
    std::string path = Write("sample.ed", bytes);

    CWorld world;
    WorldFileInfo info;
    LoadError err;
    ASSERT_TRUE(InspectWorldFile(path, world, &info, &err)) << err.text;
    // Indentation is two spaces per depth level plus two, and property lines go two further than
    // their node. Textures are sorted by name bytes, so "sky" comes before "stone\wall".
    EXPECT_EQ(WorldSummaryText(world, info),
              "file: " + std::to_string(bytes.size()) +
                  " bytes, plain\n"
                  "version: 1247\n"
                  "header text: \"made\\x00by\"\n"
                  "brushes: 2\n"
                  "polygons: 4\n"
                  "vertices: 6\n"
                  "textures: 2\n"
                  "  \"sky\"  1 polygon\n"
                  "  \"stone\\\\wall\"  3 polygons\n"
                  "nodes: 3\n"
                  "  object  class \"World\"  name \"root\"  flags 0x00000008\n"
                  "    object2  class \"Light\"  name \"lamp \\\"1\\\"\"  flags 0x00000020\n"
                  "      \"Model\" string = \"models\\\\lamp.abc\"  flags 0x00000000\n"
                  "      \"Pos\" vector = (1.5, -2, 0.1)  flags 0x00000000\n"
                  "      \"Color\" vector2 = (1, 0, 0)  flags 0x00000000\n"
                  "      \"Radius\" real = 300  flags 0x00000000\n"
                  "      \"Bits\" long = 0x7FC00001  flags 0x00000000\n"
                  "      \"On\" byte = 1  flags 0x00000000\n"
                  "      \"Nan\" real2 = nan  flags 0x00000000\n"
                  "      \"Rot\" rotation = (0, 0, 0, 1)  flags 0x00000000\n"
                  "      \"Flagged\" real = 0  flags 0x00000007\n"
                  "      brush 0 (3 vertices, 3 polygons)  class \"Brush\"  name \"\"  flags "
                  "0x00000000\n");
}

TEST_F(WorldInfo, JsonHoldsTheSameForScripts) {
    CWorld built;
    BuildSample(built);
    // Saved with the second argument true, after which InspectWorldFile is expected to set
    // info.compressed.
    std::string path = Write("sample.ed", SaveToBytes(built, true));
    CWorld world;
    WorldFileInfo info;
    LoadError err;
    ASSERT_TRUE(InspectWorldFile(path, world, &info, &err)) << err.text;
    EXPECT_TRUE(info.compressed);
    json j = WorldSummaryJson(world, info);

    // The keys are gathered into a set, so the check is on the exact set of top-level keys and not
    // on their order.
    std::set<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.insert(it.key());
    EXPECT_EQ(keys, (std::set<std::string>{"fileSize", "compressed", "version", "headerText",
                                           "brushCount", "polygonCount", "vertexCount", "textures",
                                           "brushes", "nodes"}));
    EXPECT_EQ(j["fileSize"], fs::file_size(path));
    EXPECT_EQ(j["compressed"], true);
    EXPECT_EQ(j["headerText"], std::string("made\0by", 7));
    EXPECT_EQ(j["brushCount"], 2);
    EXPECT_EQ(j["polygonCount"], 4);
    EXPECT_EQ(j["vertexCount"], 6);
    EXPECT_EQ(j["textures"], json::parse(R"([{"name":"sky","polygons":1},
                                              {"name":"stone\\wall","polygons":3}])"));
    // The second brush was added but never placed under a node, hence inTree is false.
    EXPECT_EQ(j["brushes"][1], json::parse(R"({"index":1,"vertices":3,"polygons":1,
                                               "inTree":false})"));

    const json& nodes = j["nodes"];
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0]["parent"], -1);
    EXPECT_EQ(nodes[0]["childCount"], 1);
    EXPECT_EQ(nodes[1]["kind"], "object2");
    EXPECT_EQ(nodes[1]["name"], "lamp \"1\"");
    EXPECT_EQ(nodes[1]["parent"], 0);
    EXPECT_EQ(nodes[2]["kind"], "brush");
    EXPECT_EQ(nodes[2]["brush"], 0);
    EXPECT_EQ(nodes[2]["parent"], 1);
    // Non-brush nodes still carry the "brush" key, set to null.
    EXPECT_EQ(nodes[0]["brush"], nullptr);

    const json& props = nodes[1]["properties"];
    // The properties keep the order BuildSample added them in, so index 3 is Radius, 4 Bits, 6 Nan
    // and 8 Flagged.
    ASSERT_EQ(props.size(), 9u);
    EXPECT_EQ(props[0], json::parse(R"({"name":"Model","type":0,"typeName":"string","flags":0,
                                        "value":"models\\lamp.abc"})"));
    EXPECT_EQ(props[1]["value"], json::parse("[1.5, -2, 0.1]"));
    EXPECT_EQ(props[3]["value"], 300.0);
    EXPECT_EQ(props[4]["value"], 0x7FC00001u); // the bits, not a number
    EXPECT_EQ(props[5]["value"], 1);
    EXPECT_EQ(props[6]["value"], nullptr); // JSON has no NaN
    EXPECT_EQ(props[7]["value"], json::parse("[0, 0, 0, 1]"));
    EXPECT_EQ(props[8]["flags"], 7);
    // What the program prints parses back.
    EXPECT_EQ(json::parse(j.dump()), j);
}

TEST_F(WorldInfo, BadFilesGetTheirReason) {
    // An empty world with its last two bytes cut off; the reason gives where the file ends and
    // where the loader needed it to reach.
    Raw cut = RawEmptyWorld();
    cut.b.resize(cut.size() - 2);
    Raw old;
    // Only a version number and one byte, with the version one below the one the loader accepts.
    old.u32(1246).u8(0);
    Raw huge;
    // A header followed by a huge brush count but only about 98 KB of data, so the count cannot
    // fit in what is left of the file.
    RawHeader(huge, 0, "");
    huge.u32(97000000);
    huge.b.resize(huge.size() + 98000);
    struct Case {
        std::string path;
        std::string reason;
    };
    // A path in the scratch folder that is never written, so stat fails with the system's text for
    // a missing file.
    const std::string missing = fs::path(testkit::ScratchPath("missing.ed")).string();
    const Case cases[] = {
        {missing, "No such file or directory"},
        {testkit::ScratchDir(), "is a folder"},
        {Write("cut.ed", cut.b), "file ends at byte 63, expected 65"},
        {Write("old.ed", old.b), "version 1246, expected 1247"},
        {Write("picture.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13}),
         "not a world file (it starts with 89 50 4E 47)"},
        {Write("huge.ed", huge.b),
         "brush count 97000000 at byte 41 needs at least 1.1 GB, file has 98 KB left"},
    };
    // Every failure must leave standard output empty, exit with status 1 and write a single line
    // "worldinfo: PATH: REASON" to standard error.
    for (const Case& c : cases) {
        testkit::RunResult r = Run({c.path});
        EXPECT_EQ(r.status, 1) << c.path;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "worldinfo: " + c.path + ": " + c.reason + "\n");
    }
}

TEST_F(WorldInfo, CommandLine) {
    CWorld built;
    BuildSample(built);
    std::string path = Write("sample.ed", SaveToBytes(built));
    // Help output must start with exactly this text; the mistakes below repeat it on standard
    // error.
    const std::string usage = "usage: worldinfo [--json] [--bsp] FILE.ed\n"
                              "       worldinfo --help | --version\n";

    for (const char* flag : {"--help", "-h"}) {
        testkit::RunResult r = Run({flag});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind(usage, 0), 0u);
        EXPECT_EQ(r.err, "");
    }
    testkit::RunResult r = Run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, VersionLine("worldinfo") + "\n");

    struct Mistake {
        std::vector<std::string> args;
        std::string err;
    };
    // Each mistake exits with status 2 before any file is read. An unknown option or a second file
    // gets its own line ahead of the usage, while a missing file gets the usage alone.
    const Mistake mistakes[] = {
        {{}, usage},
        {{"--json"}, usage},
        {{"-x", path}, "worldinfo: unknown option -x\n" + usage},
        {{path, "--tree"}, "worldinfo: unknown option --tree\n" + usage},
        {{path, path}, "worldinfo: only one file, please\n" + usage},
    };
    for (const Mistake& m : mistakes) {
        testkit::RunResult bad = Run(m.args);
        EXPECT_EQ(bad.status, 2);
        EXPECT_EQ(bad.out, "");
        EXPECT_EQ(bad.err, m.err);
    }

    testkit::RunResult text = Run({path});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out.rfind("file: ", 0), 0u);
    EXPECT_NE(text.out.find("brushes: 2\n"), std::string::npos);
    // After "--" the path is still taken as the file, and a --json given before it still applies.
    testkit::RunResult js = Run({"--json", "--", path});
    EXPECT_EQ(js.status, 0);
    EXPECT_EQ(json::parse(js.out)["brushCount"], 2);
    EXPECT_EQ(js.err, "");
}

} // namespace

namespace {

// A room brush of six quads facing in (corners counter-clockwise about the
// way each faces), all but `skip` (−1: none), with a start in the middle.
void BuildRoom(CWorld& world, int skip) {
    CBrush* brush = world.AddBrush();
    const float lo = 0, hi = 256;
    for (int a = 0; a < 3; a++)
        for (int s = 0; s < 2; s++) {
            // The face number is 2*a+s, for axis a and side s; skip 3 drops the high side of axis
            // 1, which the test calls the ceiling.
            if (2 * a + s == skip) continue;
            // u and v are the other two axes in cyclic order; for example, a = 1 gives u = 2 and v
            // = 0.
            const int u = (a + 1) % 3, v = (a + 2) % 3;
            const bool positive = s == 0; // the low side faces +axis, into the room
            const float uv[4][2] = {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}};
            CPolygon* poly = brush->AddPolygon();
            for (int i = 0; i < 4; i++) {
                // The high side faces the other way, so it takes the same corners in reverse
                // order.
                const float* c = uv[positive ? i : 3 - i];
                float p[3];
                p[a] = s ? hi : lo;
                p[u] = c[0];
                p[v] = c[1];
                // Each polygon gets four fresh vertices, so a full room has 24 vertices and none
                // of them are shared.
                poly->m_Indices.push_back(uint16_t(brush->m_Verts.size()));
                brush->m_Verts.push_back({p[0], p[1], p[2]});
            }
            poly->m_Normal[a] = positive ? 1.0f : -1.0f;
            // The distance is normal times position along the axis. The low wall (normal +1, at 0)
            // gives 0, and the high wall (normal -1, at 256) gives -256.
            poly->m_fDist = positive ? (s ? hi : lo) : -(s ? hi : lo);
            poly->m_pTexture = world.m_StringPool.Add("wall");
        }
    world.m_Root.AddChild(brush);
    // The start sits at the room's centre, (128, 128, 128), and the leak path for the open room
    // begins there.
    CWorldNode* start = AddNode(world.m_Root, "PlayerStart", "Start");
    float* pos = AddPropTo<CVectorProp>(*start, kPropVector, "Pos")->m_Vec;
    pos[0] = pos[1] = pos[2] = 128;
}

TEST_F(WorldInfo, BspCompilesTheLevelAndReportsALeak) {
    CWorld sealed;
    BuildRoom(sealed, -1);
    std::string path = Write("sealed.ed", SaveToBytes(sealed));
    // With both flags, --bsp wins, so the JSON is the level report and not the world summary.
    testkit::RunResult r = Run({"--bsp", "--json", path});
    ASSERT_EQ(r.status, 0) << r.err;
    json j = json::parse(r.out);
    EXPECT_EQ(j["brushes"], 1);
    EXPECT_EQ(j["faces_in"], 6);
    EXPECT_EQ(j["faces_out"], 6);
    // A sealed room must have at least one empty leaf, no leak, and visibility data.
    EXPECT_GE(j["empty_leaves"].get<int>(), 1);
    EXPECT_EQ(j["leaks"], false);
    EXPECT_EQ(j["visibility"], true);
    EXPECT_GE(j["largest_visible"].get<int>(), 1);

    CWorld open;
    BuildRoom(open, 3); // no ceiling
    path = Write("open.ed", SaveToBytes(open));
    r = Run({"--bsp", path});
    ASSERT_EQ(r.status, 0) << r.err;
    // With the ceiling gone, five faces go in, there are no visible sets, and a leak is traced
    // from the start object outward.
    EXPECT_NE(r.out.find("faces: 5 in"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("visible sets: none"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("leak: PlayerStart \"Start\" -> (128, 128, 128) -> "), std::string::npos)
        << r.out;

    CWorld empty;
    // A default world cannot be compiled; the compiler's reason follows the path on standard error
    // and the status is 1.
    path = Write("empty.ed", SaveToBytes(empty));
    r = Run({"--bsp", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("worldinfo: Error compiling " + path + ": "), std::string::npos) << r.err;
}

} // namespace
