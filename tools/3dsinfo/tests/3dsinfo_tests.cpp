// 3dsinfo: the summary, JSON and chunk tree of files the toolkit writes and
// of hand-made ones, errors kept per mesh, and the program itself, including
// --resave never leaving a half-written target.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include <unistd.h>

#include "3dsinfo_tool.h"
#include "cli.h"
#include "le_bytes.h"
#include "run_program.h"
#include "sample_3ds.h"
#include "test_files.h"

using json = nlohmann::ordered_json;

namespace {

using testkit::Bytes;
using testkit::ReadText;
using testkit::RunResult;

// Builds one chunk: the tag, then a length that counts the 6-byte header plus the body, then the
// body. An empty body gives length 6, and Chunk(0x0002, Bytes().u32(3)) gives 10, the size the
// tree test expects for that chunk.
Bytes Chunk(uint16_t tag, const Bytes& body = Bytes()) {
    Bytes c;
    c.u16(tag).u32(uint32_t(body.b.size() + 6)).add(body);
    return c;
}

// Gathers an object's keys into a sorted set, so tests compare which fields exist without
// depending on their order in the ordered JSON.
std::set<std::string> Keys(const json& j) {
    std::set<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it)
        out.insert(it.key());
    return out;
}

// A version-1 mesh file from elsewhere: a good mesh, then one whose vertex
// list claims more points than it holds, then another good one.
std::vector<uint8_t> DamagedMeshFile() {
    // One object chunk: its name, then a mesh chunk holding a vertex list whose count field is the
    // given count but which carries only points times three floats. For "bad" the count says 50
    // while only one point's three floats follow.
    auto mesh = [](const char* name, uint16_t count, int points) {
        Bytes v;
        v.u16(count);
        for (int i = 0; i < points * 3; ++i)
            v.f32(float(i));
        return Chunk(0x4000, Bytes().str(name).add(Chunk(0x4100, Chunk(0x4110, v))));
    };
    // The editor body begins with a 0x3D3E chunk holding 1, then the three objects in the order
    // good, bad, fine.
    Bytes editor = Chunk(0x3D3E, Bytes().u32(1));
    editor.add(mesh("good", 2, 2)).add(mesh("bad", 50, 1)).add(mesh("fine", 1, 1));
    // The main chunk holds a 0x0002 chunk with 1, followed by the editor chunk; the raw bytes are
    // returned for writing to disk.
    return Chunk(0x4D4D, Chunk(0x0002, Bytes().u32(1)).add(Chunk(0x3D3D, editor))).b;
}

// Errors are library-wide state. They are cleared before each test, and again after it together
// with the open files, so a test that stops early leaves nothing behind for the next one.
class Info3dsTest : public ::testing::Test {
  protected:
    void SetUp() override { ClearErrors3ds(); }
    void TearDown() override {
        CloseAllFiles3ds();
        ClearErrors3ds();
    }
    // Loads a file and collects its summary.
    static Info3ds Collect(const std::string& path) {
        // Opens, loads, summarises, then deletes the database and closes the file. The Info3ds is
        // taken while the database still exists and is returned after both are gone. Open and load
        // results are not checked here, so damaged files still reach Collect3dsInfo and their
        // problems show up in info.errors.
        File3ds* f = OpenDataFile3ds(path.c_str(), "rb");
        Database3ds* db = nullptr;
        NewDatabase3ds(&db);
        LoadDatabase3ds(f, db);
        Info3ds info = Collect3dsInfo(db);
        DeleteDatabase3ds(&db);
        CloseDataFile3ds(f);
        return info;
    }
};

// Compares the exact key set at each level, so adding or dropping any field in the JSON fails
// here.
TEST_F(Info3dsTest, JsonKeysAreExactlyTheDocumentedOnes) {
    ASSERT_TRUE(WriteSampleMeshFile("info3ds_sample.3ds"));
    json j = Info3dsJson(Collect("info3ds_sample.3ds"));
    EXPECT_EQ(Keys(j), (std::set<std::string>{"kind", "release", "meshes", "keyframer", "errors"}));
    EXPECT_EQ(Keys(j["release"]), (std::set<std::string>{"file", "mesh", "keyframer"}));
    EXPECT_EQ(Keys(j["meshes"][0]),
              (std::set<std::string>{"name", "vertexCount", "faceCount", "texVertexCount", "groups",
                                     "localMatrix", "hidden"}));
    EXPECT_EQ(Keys(j["meshes"][0]["groups"][0]), (std::set<std::string>{"material", "faceCount"}));
    EXPECT_EQ(Keys(j["keyframer"]),
              (std::set<std::string>{"length", "currentFrame", "segment", "nodes"}));
    EXPECT_EQ(Keys(j["keyframer"]["nodes"][0]),
              (std::set<std::string>{"name", "parent", "instance", "posKeys", "rotKeys",
                                     "scaleKeys", "morphKeys", "hideKeys"}));
}

TEST_F(Info3dsTest, DescribesTheSampleFile) {
    ASSERT_TRUE(WriteSampleMeshFile("info3ds_sample.3ds"));
    json j = Info3dsJson(Collect("info3ds_sample.3ds"));
    EXPECT_EQ(j["kind"], 1);
    EXPECT_EQ(j["release"], json::parse(R"({"file": 2, "mesh": 2, "keyframer": 2})"));
    ASSERT_EQ(j["meshes"].size(), 2u);
    const json& box = j["meshes"][0];
    EXPECT_EQ(box["name"], "box");
    EXPECT_EQ(box["vertexCount"], 8);
    EXPECT_EQ(box["faceCount"], 12);
    EXPECT_EQ(box["texVertexCount"], 8);
    // The two groups' face counts, 10 and 2, add up to the box's 12 faces.
    EXPECT_EQ(box["groups"], json::parse(R"([{"material": "WOOD", "faceCount": 10},
                                              {"material": "PAINT", "faceCount": 2}])"));
    // Twelve numbers: the x, y and z axes, then the origin, in the same order the text line below
    // prints them.
    EXPECT_EQ(box["localMatrix"], json::parse("[1,0,0, 0,1,0, 0,0,1, 0.5,0.5,0.5]"));
    EXPECT_EQ(box["hidden"], false);
    EXPECT_EQ(j["meshes"][1]["name"], "pyramid");
    EXPECT_EQ(j["meshes"][1]["texVertexCount"], 0);
    const json& kf = j["keyframer"];
    EXPECT_EQ(kf["length"], 10);
    EXPECT_EQ(kf["currentFrame"], 0);
    EXPECT_EQ(kf["segment"], json::parse("[0, 10]"));
    ASSERT_EQ(kf["nodes"].size(), 2u);
    // The pyramid node names the box as its parent and has an empty instance name.
    EXPECT_EQ(kf["nodes"][1], json::parse(R"({"name": "pyramid", "parent": "box", "instance": "",
        "posKeys": 3, "rotKeys": 3, "scaleKeys": 1, "morphKeys": 0, "hideKeys": 0})"));
    EXPECT_EQ(j["errors"], json::array());

    // Each expected line is searched for on its own, so other lines and their order are free; a
    // miss prints the line and the whole text.
    std::string text = Info3dsText(Collect("info3ds_sample.3ds"));
    for (const char* line :
         {"kind: 1 (mesh file)\n", "release: file 2, mesh 2, keyframer 2\n",
          "  mesh \"box\": 8 vertices, 12 faces, 8 texture coordinates\n",
          "    group \"PAINT\": 2 faces\n",
          "    local matrix: x (1, 0, 0) y (0, 1, 0) z (0, 0, 1) origin (0.5, 0.5, 0.5)\n",
          "    flags: none\n", "keyframer: length 10, current frame 0, segment 0-10\n",
          "  node \"pyramid\": parent \"box\", instance \"\", keys: position 3, rotation 3, "
          "scale 1, morph 0, hide 0\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
}

// Built by hand with no version chunks and no keyframer chunk. The second object, "h", has a
// 0x4010 chunk after its empty mesh chunk, and the test expects it to be reported as hidden.
TEST_F(Info3dsTest, AFileWithoutKeyframerHasNone) {
    testkit::WriteBytes(
        "info3ds_nokf.3ds",
        Chunk(
            0x4D4D,
            Chunk(0x3D3D,
                  Chunk(0x4000, Bytes().str("m").add(Chunk(0x4100)))
                      .add(Chunk(0x4000, Bytes().str("h").add(Chunk(0x4100)).add(Chunk(0x4010))))))
            .b);
    Info3ds info = Collect("info3ds_nokf.3ds");
    json j = Info3dsJson(info);
    EXPECT_TRUE(j["keyframer"].is_null());
    EXPECT_EQ(j["release"]["file"], 3); // no version chunks: reported as 3
    EXPECT_EQ(j["meshes"][1]["hidden"], true);
    // The mesh chunk of "m" is empty, yet the local matrix still has all twelve numbers.
    EXPECT_EQ(j["meshes"][0]["localMatrix"].size(), 12u);
    EXPECT_NE(Info3dsText(info).find("keyframer: none\n"), std::string::npos);
    EXPECT_NE(Info3dsText(info).find("    flags: hidden\n"), std::string::npos);
}

// The "bad" object is left out while "good" and "fine" keep their order. The last error is the
// invalid-chunk text, and the file release reads 0 even though the version chunk holds 1.
TEST_F(Info3dsTest, ADamagedMeshIsReportedAndTheOthersStillShown) {
    testkit::WriteBytes("info3ds_damaged.3ds", DamagedMeshFile());
    Info3ds info = Collect("info3ds_damaged.3ds");
    ASSERT_EQ(info.meshes.size(), 2u);
    EXPECT_EQ(info.meshes[0].name, "good");
    EXPECT_EQ(info.meshes[1].name, "fine");
    ASSERT_FALSE(info.errors.empty());
    EXPECT_EQ(info.errors.back(), ErrorText3ds(ERR_INVALID_CHUNK));
    EXPECT_EQ(info.fileRelease, 0);
}

TEST_F(Info3dsTest, TreeShowsTagsNamesPositionsAndSizes) {
    // Worked sizes: the version chunk is 6 + 4 = 10 bytes at position 6. The editor holds a
    // 10-byte 0x5A5A chunk, so it is 16 bytes at position 16, and its child sits at 16 + 6 = 22.
    // The whole file is 6 + 10 + 16 = 32 bytes.
    Bytes top = Chunk(0x0002, Bytes().u32(3));
    top.add(Chunk(0x3D3D, Chunk(0x5A5A, Bytes().u32(1))));
    std::vector<uint8_t> bytes = Chunk(0x4D4D, top).b;
    testkit::WriteBytes("info3ds_tree.3ds", bytes);
    File3ds* f = OpenDataFile3ds("info3ds_tree.3ds", "rb");
    Database3ds* db = nullptr;
    NewDatabase3ds(&db);
    LoadDatabase3ds(f, db);
    // A tag without a known name is shown as "-", and each nesting level indents two more spaces.
    EXPECT_EQ(ChunkTreeText(db), "0x4D4D TAG_MAIN (position 0, size " +
                                     std::to_string(bytes.size()) +
                                     ")\n"
                                     "  0x0002 TAG_FILE_VERSION (position 6, size 10)\n"
                                     "  0x3D3D TAG_EDITOR (position 16, size 16)\n"
                                     "    0x5A5A - (position 22, size 10)\n");
    // The file opened above is not closed here; TearDown's CloseAllFiles3ds closes it.
    DeleteDatabase3ds(&db);
}

// Loading gives parented nodes a parent-name chunk that only lives in memory;
// the tree shows what the file holds.
TEST_F(Info3dsTest, TreeLeavesOutChunksThatAreNotInTheFile) {
    ASSERT_TRUE(WriteSampleMeshFile("info3ds_sample.3ds"));
    File3ds* f = OpenDataFile3ds("info3ds_sample.3ds", "rb");
    Database3ds* db = nullptr;
    NewDatabase3ds(&db);
    LoadDatabase3ds(f, db);
    Chunk3dsNode* parentName = nullptr;
    // Finding the chunk first shows it really is in memory, so the check below proves the tree
    // text filters it out rather than passing because nothing was loaded.
    SearchChunk3ds(db->topchunk, TAG_PARENT_NAME, &parentName);
    ASSERT_NE(parentName, nullptr); // the sample's pyramid sits on the box
    EXPECT_EQ(ChunkTreeText(db).find("0x80F0"), std::string::npos);
    DeleteDatabase3ds(&db);
}

TEST_F(Info3dsTest, DamagedCopiesOfTheSampleAreReportedNotCrashedOn) {
    ASSERT_TRUE(WriteSampleMeshFile("info3ds_sample.3ds"));
    const std::string good = ReadText("info3ds_sample.3ds");
    // A fixed seed, so every run damages the copies in the same way.
    std::mt19937 rng(1234);
    for (int round = 0; round < 300; ++round) {
        std::string bad = good;
        // Each round overwrites 1 to 4 random bytes, since rng() % 4 is 0 to 3. Rounds 0, 10, 20
        // and so on also cut the file to a random shorter length, which can be empty.
        int flips = 1 + int(rng() % 4);
        for (int i = 0; i < flips; ++i)
            bad[rng() % bad.size()] = char(rng());
        if (round % 10 == 0) bad.resize(rng() % bad.size());
        testkit::WriteText("info3ds_fuzz.3ds", bad);
        ignoreerrors3ds = round % 2 == 1; // also with the continue-after-error switch
        Info3ds info = Collect("info3ds_fuzz.3ds");
        // Reset right away so later tests start with the switch off.
        ignoreerrors3ds = false;
        // Both outputs are made and thrown away, so the test passes as long as nothing crashes or
        // throws. The replace handler keeps dump from throwing on names that are not valid UTF-8.
        Info3dsJson(info).dump(-1, ' ', false, json::error_handler_t::replace);
        Info3dsText(info);
        // Cleared each round so one round's open files and errors do not carry into the next.
        CloseAllFiles3ds();
        ClearErrors3ds();
    }
}

// ------------------------------------------------------------- the program

RunResult Run3dsInfo(const std::string& args) {
    // Splits the argument string into words and runs the 3dsinfo program with them, capturing its
    // status, standard output and standard error.
    return testkit::RunProgram("3dsinfo", testkit::Words(args));
}

// These tests start the program as a separate process; without TALV_BIN_DIR they are skipped
// rather than failed.
class Info3dsProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!getenv("TALV_BIN_DIR")) GTEST_SKIP() << "TALV_BIN_DIR not set";
    }
};

TEST_F(Info3dsProgram, HelpVersionAndUsage) {
    RunResult help = Run3dsInfo("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--resave"), std::string::npos);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(Run3dsInfo("-h").out, help.out);
    RunResult version = Run3dsInfo("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, VersionLine("3dsinfo") + "\n");
    // Each bad command line exits 2, with the usage text on standard error and nothing on standard
    // output. The cases are: no file, an unknown option, --json together with --tree, two files
    // without --resave, and --resave with one or three files.
    for (const char* bad : {"", "--bogus x.3ds", "-x info3ds_prog.3ds", "--json --tree x.3ds",
                            "a.3ds b.3ds", "--resave only.3ds", "--resave a.3ds b.3ds c.3ds"}) {
        RunResult r = Run3dsInfo(bad);
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("usage: 3dsinfo"), std::string::npos) << bad;
        EXPECT_EQ(r.out, "") << bad;
    }
    // After --, a name that starts with a dash is a file.
    EXPECT_NE(Run3dsInfo("-- -x.3ds").err.find("-x.3ds: cannot be opened"), std::string::npos);
}

TEST_F(Info3dsProgram, GoodFileAsTextJsonAndTree) {
    ASSERT_TRUE(WriteSampleMeshFile("info3ds_prog.3ds"));
    RunResult text = Run3dsInfo("info3ds_prog.3ds");
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("mesh \"pyramid\""), std::string::npos);
    EXPECT_EQ(text.err, "");
    RunResult j = Run3dsInfo("--json info3ds_prog.3ds");
    EXPECT_EQ(j.status, 0);
    EXPECT_EQ(json::parse(j.out)["meshes"].size(), 2u);
    RunResult tree = Run3dsInfo("--tree info3ds_prog.3ds");
    EXPECT_EQ(tree.status, 0);
    // rfind(text, 0) == 0 checks that the output starts with the text.
    EXPECT_EQ(tree.out.rfind("0x4D4D TAG_MAIN (position 0", 0), 0u);
    // Eight spaces put the vertex list four levels down, at two spaces a level: main, editor,
    // object, mesh, then the list.
    EXPECT_NE(tree.out.find("\n        0x4110 TAG_VERTEX_LIST (position "), std::string::npos);
}

TEST_F(Info3dsProgram, BadFilesFailWithAReason) {
    testkit::WriteText("info3ds_text.3ds", "just some text, not chunks");
    testkit::WriteText("info3ds_short.3ds", "MM");
    testkit::WriteBytes("info3ds_damaged.3ds", DamagedMeshFile());
    // Each case must exit 1 and name its reason somewhere on standard error; the "MM" file has
    // only 2 bytes.
    const struct {
        const char* args;
        const char* says;
    } cases[] = {{"info3ds_text.3ds", "not a 3DS file"},
                 {"--tree info3ds_short.3ds", "not a 3DS file"},
                 {"info3ds_missing.3ds", "cannot be opened"},
                 {".", "is a folder"},
                 {"--json info3ds_damaged.3ds", ErrorText3ds(ERR_INVALID_CHUNK)}};
    for (const auto& c : cases) {
        RunResult r = Run3dsInfo(c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    }
    // Under those messages, the file and why it cannot be loaded.
    const struct {
        // In the first reason, tag 0x756A is the text's first two characters, j and u, read low
        // byte first.
        const char* args;
        const char* lastLine;
    } reasons[] = {
        {"info3ds_text.3ds", "info3ds_text.3ds: starts with chunk 0x756A, not a 3DS mesh file "
                             "(0x4D4D), project (0xC23D) or material library (0x3DAA)"},
        {"--tree info3ds_short.3ds", "info3ds_short.3ds: the file has 2 bytes, too few for a "
                                     "3DS file"},
        {"info3ds_missing.3ds", "info3ds_missing.3ds: cannot be opened: No such file or "
                                "directory"},
        {".", ".: is a folder, not a file"},
    };
    for (const auto& c : reasons) {
        RunResult r = Run3dsInfo(c.args);
        // Takes the last line of standard error. Searching back from size - 2 skips the final
        // newline and finds the one before the last line. With a single line, rfind gives npos,
        // and npos + 1 wraps to 0, which selects the whole string.
        EXPECT_EQ(r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1),
                  std::string(c.lastLine) + "\n")
            << c.args << ": " << r.err;
    }
    // The main chunk claims 6 + 10 + 6 = 22 bytes; cutting the file to 20 gives the message's
    // "ends at byte 22, the file at 20".
    std::vector<uint8_t> cutBytes =
        Chunk(0x4D4D, Chunk(0x0002, Bytes().u32(3)).add(Chunk(0x3D3D))).b;
    cutBytes.resize(20);
    testkit::WriteBytes("info3ds_cut.3ds", cutBytes);
    RunResult cut = Run3dsInfo("info3ds_cut.3ds");
    EXPECT_EQ(cut.status, 1);
    // The first standard-error line is the short verdict, and the detailed line comes after it.
    EXPECT_EQ(cut.err.rfind("3dsinfo: info3ds_cut.3ds: damaged 3DS file\n", 0), 0u) << cut.err;
    EXPECT_NE(cut.err.find("\ninfo3ds_cut.3ds: chunk 0x4D4D at byte 0 runs past the end of the "
                           "file (it ends at byte 22, the file at 20)\n"),
              std::string::npos)
        << cut.err;
    // The damaged file's JSON still lists the readable meshes and the errors.
    json j = json::parse(Run3dsInfo("--json info3ds_damaged.3ds").out);
    // Even though this run exits 1, standard output still holds JSON with the two readable meshes.
    EXPECT_EQ(j["meshes"].size(), 2u);
    EXPECT_FALSE(j["errors"].empty());
}

TEST_F(Info3dsProgram, ResaveNormalisesAndNeverHalfWrites) {
    // A version-1 file comes back stamped as saving always does.
    testkit::WriteBytes(
        "info3ds_old.3ds",
        Chunk(0x4D4D, Chunk(0x0002, Bytes().u32(1))
                          .add(Chunk(0x3D3D, Chunk(0x4000, Bytes().str("m").add(Chunk(0x4100))))))
            .b);
    // The new file is read back with --json to check both its release numbers and that the mesh
    // name survived.
    RunResult r = Run3dsInfo("--resave info3ds_old.3ds info3ds_new.3ds");
    EXPECT_EQ(r.status, 0) << r.err;
    json j = json::parse(Run3dsInfo("--json info3ds_new.3ds").out);
    EXPECT_EQ(j["release"], json::parse(R"({"file": 2, "mesh": 2, "keyframer": 2})"));
    EXPECT_EQ(j["meshes"][0]["name"], "m");

    // Not over the file being read, however it is named: nothing is written.
    const std::string before = ReadText("info3ds_old.3ds");
    // The plain and ./ spellings name the same file. Both are refused with exit 2, and the source
    // bytes stay identical.
    for (const char* same : {"info3ds_old.3ds", "./info3ds_old.3ds"}) {
        r = Run3dsInfo(std::string("--resave info3ds_old.3ds ") + same);
        EXPECT_EQ(r.status, 2) << same;
        EXPECT_NE(r.err.find("is the file being read"), std::string::npos) << r.err;
        EXPECT_EQ(ReadText("info3ds_old.3ds"), before);
    }

    // Data that fails to read while saving: the target keeps its contents.
    testkit::WriteBytes("info3ds_damaged.3ds", DamagedMeshFile());
    testkit::WriteText("info3ds_keep.3ds", "precious");
    // The damaged source makes saving fail: exit 1, a "saving failed" message, and the existing
    // target still reads "precious".
    r = Run3dsInfo("--resave info3ds_damaged.3ds info3ds_keep.3ds");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("saving failed"), std::string::npos) << r.err;
    EXPECT_EQ(ReadText("info3ds_keep.3ds"), "precious");
    // A target inside a missing folder fails with exit 1.
    EXPECT_EQ(Run3dsInfo("--resave info3ds_old.3ds no_such_dir/out.3ds").status, 1);
    // No test here writes info3ds_text_in.3ds, so the source cannot be read, and the target must
    // again stay unchanged.
    EXPECT_EQ(Run3dsInfo("--resave info3ds_text_in.3ds info3ds_keep.3ds").status, 1);
    EXPECT_EQ(ReadText("info3ds_keep.3ds"), "precious");
}

// Found by fuzzing: an extended-data entry ending in the first bytes of a
// child header made --resave write a file that did not load again.
TEST_F(Info3dsProgram, ResaveOfACutExtendedHeaderLoadsAgain) {
    // The 0x5A5B chunk's declared length covers the whole chunk, header included. resize pads it
    // with zeros to exactly that many bytes, and its 0x5A5C child claims the length less the 8
    // bytes before it.
    const uint32_t length = 0x00065A5A;
    Bytes next;
    next.u16(0x5A5B).u32(length).u16(0).u16(0x5A5C).u32(length - 8);
    next.b.resize(length);
    // The 0x8001 chunk's body is only four bytes, a 0x8002 tag and two zero bytes: the start of a
    // six-byte header, cut short.
    Bytes entry = Bytes().u16(0x8002).u16(0);
    testkit::WriteBytes("info3ds_xcut.3ds", Chunk(0x4D4D, Chunk(0x8001, entry).add(next)).b);
    RunResult r = Run3dsInfo("--resave info3ds_xcut.3ds info3ds_xcut_out.3ds");
    EXPECT_EQ(r.status, 0) << r.err;
    r = Run3dsInfo("--tree info3ds_xcut_out.3ds");
    EXPECT_EQ(r.status, 0) << r.err;
    // The resaved file must load again and still show 0x5A5B one level down, two spaces in.
    EXPECT_NE(r.out.find("  0x5A5B - (position "), std::string::npos) << r.out;
}

// The full path of a program on PATH, or "" when there is none.
std::string OnPath(const std::string& name) {
    // PATH is split on colons. Empty entries are skipped, the first executable match wins, and an
    // unset PATH gives the empty string.
    const char* path = getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    return "";
}

// Long object names under a root: the converter writes a node per object, a
// child node per mesh, and mesh names longer than any 3DS name field.
const char kLongNamesObj[] = "o Cube_Cube_0\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"
                             "o Cube_Cube_1\nv 0 0 1\nv 1 0 1\nv 0 1 1\nf 4 5 6\n"
                             "o Armature_body_mesh\nv 0 0 2\nv 1 0 2\nv 0 1 2\nf 7 8 9\n";

TEST_F(Info3dsProgram, FixMakesAnotherExportersFileReadableWithItsHierarchy) {
    // Made by the converter when it is installed, else the copy it once made.
    testkit::WriteText("scene.obj", kLongNamesObj);
    // If the converter is absent, fails, or writes no scene.3ds, the stored fixture under
    // TALV_SOURCE_DIR is copied in instead.
    std::string assimp = OnPath("assimp");
    bool made = !assimp.empty() &&
                testkit::RunProgram(assimp, {"export", "scene.obj", "scene.3ds"}).status == 0 &&
                testkit::Exists("scene.3ds");
    if (!made) {
        const char* src = getenv("TALV_SOURCE_DIR");
        ASSERT_NE(src, nullptr);
        testkit::WriteBytes("scene.3ds",
                            testkit::ReadBytes(std::string(src) + "/tools/3dsinfo/tests/fixtures/"
                                                                  "assimp_long_names.3ds"));
    }

    // Without --fix, the over-long names stop the load with exit 1, and the message names the
    // first such name and the 10-character limit.
    RunResult strict = Run3dsInfo("scene.3ds");
    EXPECT_EQ(strict.status, 1);
    EXPECT_NE(strict.err.find("object name \"Cube_Cube_0_Cube_Cube_0_0\" at byte "),
              std::string::npos)
        << strict.err;
    EXPECT_NE(strict.err.find("is longer than 10 characters"), std::string::npos);

    // Fixing onto the same file under another spelling is refused with 2, and a later plain run
    // still fails, so nothing was written.
    RunResult same = Run3dsInfo("--fix scene.3ds ./scene.3ds");
    EXPECT_EQ(same.status, 2);
    EXPECT_EQ(Run3dsInfo("scene.3ds").status, 1); // untouched

    RunResult fix = Run3dsInfo("--fix scene.3ds fixed.3ds");
    ASSERT_EQ(fix.status, 0) << fix.err;
    // The first name is cut to its first ten characters. Cutting the second name the same way
    // would give "Cube_Cube_" again, so it becomes "Cube_Cub_1" instead.
    EXPECT_NE(fix.err.find("renamed object \"Cube_Cube_0_Cube_Cube_0_0\" to \"Cube_Cube_\""),
              std::string::npos)
        << fix.err;
    EXPECT_NE(fix.err.find("renamed object \"Cube_Cube_1_Cube_Cube_1_1\" to \"Cube_Cub_1\""),
              std::string::npos)
        << fix.err;

    RunResult read = Run3dsInfo("--json --geometry fixed.3ds");
    ASSERT_EQ(read.status, 0) << read.err;
    json j = json::parse(read.out);
    ASSERT_EQ(j["meshes"].size(), 3u);
    std::set<std::string> meshNames;
    // Every mesh must come back with a name of at most ten characters, three vertices, and one
    // face with corners 0, 1, 2.
    for (const json& m : j["meshes"]) {
        std::string name = m["name"];
        EXPECT_LE(name.size(), 10u);
        meshNames.insert(name);
        ASSERT_EQ(m["vertices"].size(), 3u);
        ASSERT_EQ(m["faces"].size(), 1u);
        EXPECT_EQ(m["faces"][0]["corners"], json::parse("[0, 1, 2]"));
    }
    // Three distinct names, so the renames did not collide.
    EXPECT_EQ(meshNames.size(), 3u);
    // The third object's second vertex, "v 1 0 2" in the OBJ text, survives the fix unchanged.
    EXPECT_EQ(j["meshes"][2]["vertices"][1]["pos"], json::parse("[1.0, 0.0, 2.0]"));

    // Every mesh keeps its node, and every node but the root its parent.
    std::map<std::string, std::string> parentOf;
    // Keyed by name, so duplicate node names would collapse, and the count of 7 therefore also
    // checks that names are distinct.
    for (const json& n : j["keyframer"]["nodes"])
        parentOf[n["name"]] = n["parent"];
    EXPECT_EQ(parentOf.size(), 7u);
    int roots = 0;
    // Exactly one node may have an empty parent, and every other parent name must itself be a
    // node.
    for (auto& [name, parent] : parentOf) {
        if (parent.empty())
            ++roots;
        else
            EXPECT_TRUE(parentOf.count(parent)) << name << " -> " << parent;
    }
    EXPECT_EQ(roots, 1);
    // Each mesh name must have a node, and that node must not be the root.
    for (const std::string& m : meshNames) {
        ASSERT_TRUE(parentOf.count(m)) << m;
        EXPECT_FALSE(parentOf[m].empty()) << m;
    }
}

} // namespace
