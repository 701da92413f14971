// The worldfix program itself: messages, exit status, and that a failure
// never touches the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli.h"
#include "run_program.h"
#include "sample_world.h"
#include "scratch.h"
#include "test_files.h"
#include "world_fixture.h"
#include "worldfix.h"

namespace fs = std::filesystem;

namespace {

// Exit status and both captured streams of one run of the program, so that each test can check all
// three together.
struct Result {
    int status;
    std::string out;
    std::string err;
};

// Runs the worldfix program through testkit with these arguments and copies its result into the
// local Result.
Result RunProgram(const std::vector<std::string>& args) {
    testkit::RunResult r = testkit::RunProgram("worldfix", args);
    return {r.status, r.out, r.err};
}

// Must match the program's own usage text byte for byte, because the help output and standard
// error are compared against it.
const std::string kUsageLine =
    "usage: worldfix [--dry-run] <ed file> <command name> <command arguments...>\n"
    "       worldfix --help | --version\n";

using testkit::ReadBytes;
using testkit::ScratchFolder;
using testkit::WriteBytes;

// The same scratch folder that ScratchFolder gives, as a path.
fs::path Scratch(const std::string& name) {
    return fs::path(ScratchFolder(name));
}

// A compressed copy of the golden world with one textured polygon "a".
std::vector<uint8_t> CompressedWorld() {
    // Loads the plain golden world, points the first polygon of the first brush at a pooled "a",
    // and saves it compressed. Tests then start from a compressed file that the program will
    // rewrite plain.
    CWorld world;
    EXPECT_EQ(LoadBytes(world, GoldenWorld(false, {}).b), kLoadOk);
    world.m_Brushes[0]->m_Polys[0]->m_pTexture = world.m_StringPool.Add("a");
    return SaveToBytes(world, true);
}

TEST(WorldfixProgram, HelpVersionAndUsage) {
    // Both spellings must print the usage first and then the command list, with status 0 and
    // nothing on standard error. rfind at position 0 checks only the prefix.
    for (const char* flag : {"--help", "-h"}) {
        Result help = RunProgram({flag});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind(kUsageLine, 0), 0u);
        EXPECT_NE(help.out.find("FindFiles <directory> <class> <property name>"),
                  std::string::npos);
        EXPECT_EQ(help.err, "");
    }
    Result version = RunProgram({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, VersionLine("worldfix") + "\n");
    // The program's own usage line stays where it always went; the full
    // usage goes to standard error, and the status says "bad command line".
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"file.ed"}, {"--dry-run", "file.ed"}, {"--", "-h"}}) {
        // Each of these leaves fewer than two positional arguments. "--" ends the options, so an
        // "-h" after it is taken as the file name and is not help.
        Result r = RunProgram(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "Worldfix <ed file> <command name> <command arguments...>\n");
        EXPECT_EQ(r.err, kUsageLine);
    }
    // An unknown option before the file name is refused at once with status 2 and nothing on
    // standard output. Standard error names the option, then gives the usage.
    for (const char* option : {"-x", "--frobnicate", "--dry"}) {
        Result r = RunProgram({option, "file.ed", "RenameTexture", "a", "b"});
        EXPECT_EQ(r.status, 2) << option;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("worldfix: unknown option ") + option + "\n" + kUsageLine);
    }
}

TEST(WorldfixProgram, EveryFailureLeavesTheFileAsItWas) {
    fs::path dir = ScratchFolder("failures");
    const std::string good = (dir / "good.ed").string();
    const std::string bad = (dir / "bad.ed").string();
    const std::string old = (dir / "old.ed").string();
    const std::string missing = (dir / "missing.ed").string();
    // The good, truncated, wrong-version and foreign files are written once here. After all the
    // cases run, their bytes are compared with these.
    const std::vector<uint8_t> goodBytes = CompressedWorld();
    std::vector<uint8_t> badBytes = goodBytes;
    // Cutting three bytes off the end makes the load run out of data inside a chunk.
    badBytes.resize(badBytes.size() - 3);
    Raw oldVersion;
    // A version number one below the 1247 that the case expects the program to want, then one
    // byte.
    oldVersion.u32(1246).u8(0);
    WriteBytes(good, goodBytes);
    WriteBytes(bad, badBytes);
    WriteBytes(old, oldVersion.b);
    const std::string png = (dir / "picture.png").string();
    // A file that is not a world at all. The case expects a version error on standard output and
    // the file's first bytes, in hex, on standard error.
    const std::vector<uint8_t> pngBytes = {0x89, 'P',  'N', 'G', '\r', '\n',
                                           0x1A, '\n', 0,   0,   0,    13};
    WriteBytes(png, pngBytes);

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err; // what standard error starts with
    };
    // Status 1 is a failure during load or inside a command. Status 2 is a usage mistake found
    // after the file loaded. Neither writes the file.
    const Case cases[] = {
        {{missing, "RenameTexture", "a", "b"},
         1,
         "Can't open " + missing + " for reading.\n",
         missing + ": No such file or directory\n"},
        {{dir.string(), "RenameTexture", "a", "b"},
         1,
         "Can't open " + dir.string() + " for reading.\n",
         dir.string() + ": is a folder\n"},
        {{bad, "RenameTexture", "a", "b"},
         1,
         bad + " is an invalid file.\n",
         bad + ": file ends at byte " + std::to_string(badBytes.size()) + ", chunk 0 at byte "},
        {{old, "RenameTexture", "a", "b"},
         1,
         old + " is an invalid version (1246).\n",
         old + ": version 1246, expected 1247\n"},
        {{png, "RenameTexture", "a", "b"},
         1,
         png + " is an invalid version (1196314761).\n",
         png + ": not a world file (it starts with 89 50 4E 47)\n"},
        {{good, "Rename", "a", "b"}, 2, "Unknown command: Rename\n", kUsageLine},
        {{good, "renameclassprop", "a", "b"},
         2,
         "Not enough arguments for command renameclassprop.\n",
         kUsageLine},
        {{good, "FindFiles", "a", "b"},
         2,
         "Not enough arguments for command FindFiles.\n",
         kUsageLine},
        {{good, "RenameTexture", "a", std::string(101, 'x')},
         1,
         "",
         "Texture name " + std::string(101, 'x') + " is longer than 100 characters.\n"},
        {{good, "SetPropVal", "Real2", "fast"}, 1, "", "SetPropVal: \"fast\" is not a number.\n"},
        {{good, "FindTextures", missing},
         1,
         "",
         "FindTextures: cannot read folder " + missing + ": No such file or directory\n"},
    };
    for (const Case& c : cases) {
        Result r = RunProgram(c.args);
        EXPECT_EQ(r.status, c.status) << c.out << c.err;
        EXPECT_EQ(r.out, c.out);
        // Standard error is matched only at its start, so the tail of a load error, such as the
        // chunk's offset, is not pinned.
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    }
    EXPECT_EQ(ReadBytes(good), goodBytes);
    EXPECT_EQ(ReadBytes(bad), badBytes);
    EXPECT_EQ(ReadBytes(old), oldVersion.b);
    EXPECT_EQ(ReadBytes(png), pngBytes);
    EXPECT_FALSE(fs::exists(missing));
    // Only the four files written above remain. No temporary file from a save is left behind, and
    // the missing file was not created.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4);
}

TEST(WorldfixProgram, RewritesPlainWithFreshIdsEvenWhenNothingChanged) {
    fs::path dir = ScratchFolder("rewrite");
    const std::string file = (dir / "w.ed").string();
    WriteBytes(file, GoldenWorld(false, {}).b);
    // The lower-case command name and the extra arguments still run, because names match ignoring
    // case and arguments past the minimum are ignored. The file is saved even though nothing
    // changed.
    Result r = RunProgram({file, "renametexture", "nothing", "x", "extra", "args"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Renamed 0 textures.\n");
    // A fresh process: the root is 0, the brushes 1 and 2, then the nodes.
    EXPECT_EQ(ReadBytes(file), GoldenWorld(true, {0, 1, 2, 3, 4}).b);

    WriteBytes(file, CompressedWorld());
    // "A" matches the stored "a" because texture names are compared ignoring case.
    r = RunProgram({file, "RenameTexture", "A", "b"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Renamed 1 textures.\n");
    std::vector<uint8_t> saved = ReadBytes(file);
    ASSERT_GT(saved.size(), 5u);
    // Byte 4 is zero in the saved file, which is the uncompressed form the help text says is
    // always written.
    EXPECT_EQ(saved[4], 0);
    CWorld world;
    ASSERT_EQ(LoadBytes(world, saved), kLoadOk);
    EXPECT_STREQ(world.m_Brushes[0]->m_Polys[0]->m_pTexture, "b");
}

TEST(WorldfixProgram, SampleWorldWithTheDemoCommands) {
    fs::path dir = ScratchFolder("sample");
    const std::string file = (dir / "sample.ed").string();
    ASSERT_TRUE(WriteSampleWorld(file));
    std::vector<uint8_t> bytes = ReadBytes(file);
    ASSERT_GT(bytes.size(), 5u);
    EXPECT_NE(bytes[4], 0); // compressed

    CWorld world;
    ASSERT_EQ(LoadBytes(world, bytes), kLoadOk);
    std::vector<CWorldNode*> objects;
    world.CollectObjects(objects);
    // One flag for each property type from 0 to 7. The sample must use all eight, so that the demo
    // commands meet every type.
    bool types[8] = {};
    for (CWorldNode* n : objects)
        for (CBaseProp* p : n->m_Props)
            types[p->m_nType] = true;
    for (int t = 0; t < 8; t++)
        EXPECT_TRUE(types[t]) << t;

    fs::create_directories(dir / "textures" / "stone");
    // A single file WALL under textures/stone is the only entry the folder index can find.
    std::ofstream(dir / "textures" / "stone" / "WALL") << "x";
    Result r = RunProgram({file, "RenameTexture", "old\\floor", "floor"});
    EXPECT_EQ(r.status, 0);
    // Two polygons in the sample used "old\floor".
    EXPECT_EQ(r.out, "Renamed 2 textures.\n");
    r = RunProgram({file, "FindTextures", (dir / "textures").string()});
    EXPECT_EQ(r.status, 0);
    // "wall" is found as stone\WALL and reported once, although four polygons change. Four other
    // names have no file in the folder.
    EXPECT_EQ(r.out, "Reading directories...\n"
                     "wall set to stone\\WALL\n"
                     "FindTextures: 4 polygons changed, 4 texture names not found\n");
    // Only the status is checked here. The texture set by FindTextures must survive this further
    // rewrite.
    r = RunProgram({file, "EulerToRotation", "Rotation"});
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(LoadBytes(world, ReadBytes(file)), kLoadOk);
    EXPECT_STREQ(world.m_Brushes[0]->m_Polys[0]->m_pTexture, "stone\\WALL");
}

TEST(WorldfixProgram, RunWorldfixInProcess) {
    // The same flow without a terminal: messages go to the stream given.
    fs::path dir = ScratchFolder("inprocess");
    const std::string file = (dir / "w.ed").string();
    WriteBytes(file, GoldenWorld(false, {}).b);
    std::ostringstream out, err;
    // RunWorldfix takes the arguments without the program name and returns the exit status instead
    // of exiting.
    EXPECT_EQ(RunWorldfix({file, "SetPropVal", "Real2", "4"}, out, err), 0);
    EXPECT_EQ(out.str(), "SetPropVal: 1 property set to 4\n");
    EXPECT_EQ(err.str(), "");
    CWorld world;
    ASSERT_EQ(LoadBytes(world, ReadBytes(file)), kLoadOk);
    // In the golden world, the second child of the root is the object that holds Real2.
    CBaseProp* p = world.m_Root.m_Children[1]->FindProp("Real2");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<CRealProp*>(p)->GetReal(), 4.0f);
}

TEST(WorldfixProgram, DryRunReportsAndWritesNothing) {
    fs::path dir = Scratch("dryrun");
    const std::string file = (dir / "w.ed").string();
    const std::vector<uint8_t> packed = CompressedWorld();
    WriteBytes(file, packed);
    // Wherever it stands, even after the arguments a command ignores.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--dry-run", file, "RenameTexture", "a", "b"},
          {file, "RenameTexture", "a", "b", "--dry-run"}}) {
        // In both positions, the program must report the change and leave the packed bytes
        // untouched.
        Result r = RunProgram(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "Renamed 1 textures.\nDry run: " + file + " not written.\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadBytes(file), packed);
    }
    // After "--" it is an argument like any other.
    Result r = RunProgram({"--", file, "RenameProp", "--dry-run", "x"});
    // Here "--dry-run" is RenameProp's first argument. Nothing matches, yet the file is rewritten
    // plain, so its bytes change.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "RenameProp: nothing matched\n");
    EXPECT_NE(ReadBytes(file), packed);
}

TEST(WorldfixProgram, AHostileWorldIsRefusedWithItsReason) {
    // A header, then a plain body claiming 97 million brushes in 98 KB.
    fs::path dir = Scratch("hostile");
    const std::string file = (dir / "huge.ed").string();
    Raw r;
    // A plain header with no extra text, then the brush count directly after it.
    RawHeader(r, 0, "");
    r.u32(97000000);
    // Zero padding makes the file big enough to hold the count but far too small for what the
    // count claims.
    r.b.resize(r.size() + 98000);
    WriteBytes(file, r.b);
    Result res = RunProgram({file, "RenameTexture", "a", "b"});
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, file + " is an invalid file.\n");
    // The reason on standard error names the count, its byte offset, the size it needs and the
    // bytes left.
    EXPECT_EQ(res.err, file + ": brush count 97000000 at byte 41 needs at least 1.1 GB, file has "
                              "98 KB left\n");
    // The refused file is left byte for byte.
    EXPECT_EQ(ReadBytes(file), r.b);
}

} // namespace
