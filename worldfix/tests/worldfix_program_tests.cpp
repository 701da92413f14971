// The worldfix program itself: messages, exit status, and that a failure
// never touches the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "run_program.h"
#include "sample_world.h"
#include "scratch.h"
#include "test_files.h"
#include "world_fixtures.h"
#include "worldfix.h"

namespace fs = std::filesystem;

namespace {

struct Result {
    int status;
    std::string out;
};

Result RunProgram(const std::vector<std::string>& args) {
    testkit::RunResult r = testkit::RunProgram("worldfix", args);
    return {r.status, r.out};
}

using testkit::ReadBytes;
using testkit::ScratchFolder;
using testkit::WriteBytes;

// A compressed copy of the golden world with one textured polygon "a".
std::vector<uint8_t> CompressedWorld() {
    CWorld world;
    EXPECT_EQ(LoadBytes(world, GoldenWorld(false, {}).b), kLoadOk);
    world.m_Brushes[0]->m_Polys[0]->m_pTexture = world.m_StringPool.Add("a");
    return SaveToBytes(world, true);
}

TEST(WorldfixProgram, HelpVersionAndUsage) {
    Result help = RunProgram({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("RenameTexture"), std::string::npos);
    Result version = RunProgram({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.out.find("worldfix"), std::string::npos);
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"file.ed"}}) {
        Result r = RunProgram(args);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.out, "Worldfix <ed file> <command name> <command arguments...>\n");
    }
}

TEST(WorldfixProgram, EveryFailureLeavesTheFileAsItWas) {
    fs::path dir = ScratchFolder("failures");
    const std::string good = (dir / "good.ed").string();
    const std::string bad = (dir / "bad.ed").string();
    const std::string old = (dir / "old.ed").string();
    const std::string missing = (dir / "missing.ed").string();
    const std::vector<uint8_t> goodBytes = CompressedWorld();
    std::vector<uint8_t> badBytes = goodBytes;
    badBytes.resize(badBytes.size() - 3);
    Raw oldVersion;
    oldVersion.u32(1246).u8(0);
    WriteBytes(good, goodBytes);
    WriteBytes(bad, badBytes);
    WriteBytes(old, oldVersion.b);

    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{missing, "RenameTexture", "a", "b"}, "Can't open " + missing + " for reading.\n"},
        {{dir.string(), "RenameTexture", "a", "b"},
         "Can't open " + dir.string() + " for reading.\n"},
        {{bad, "RenameTexture", "a", "b"}, bad + " is an invalid file.\n"},
        {{old, "RenameTexture", "a", "b"}, old + " is an invalid version (1246).\n"},
        {{good, "Rename", "a", "b"}, "Unknown command: Rename\n"},
        {{good, "renameclassprop", "a", "b"},
         "Not enough arguments for command renameclassprop.\n"},
        {{good, "FindFiles", "a", "b"}, "Not enough arguments for command FindFiles.\n"},
        {{good, "RenameTexture", "a", std::string(101, 'x')},
         "Texture name " + std::string(101, 'x') + " is longer than 100 characters.\n"},
    };
    for (const Case& c : cases) {
        Result r = RunProgram(c.args);
        EXPECT_NE(r.status, 0) << c.out;
        EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(ReadBytes(good), goodBytes);
    EXPECT_EQ(ReadBytes(bad), badBytes);
    EXPECT_EQ(ReadBytes(old), oldVersion.b);
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
}

TEST(WorldfixProgram, RewritesPlainWithFreshIdsEvenWhenNothingChanged) {
    fs::path dir = ScratchFolder("rewrite");
    const std::string file = (dir / "w.ed").string();
    WriteBytes(file, GoldenWorld(false, {}).b);
    Result r = RunProgram({file, "renametexture", "nothing", "x", "extra", "args"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Renamed 0 textures.\n");
    // A fresh process: the root is 0, the brushes 1 and 2, then the nodes.
    EXPECT_EQ(ReadBytes(file), GoldenWorld(true, {0, 1, 2, 3, 4}).b);

    WriteBytes(file, CompressedWorld());
    r = RunProgram({file, "RenameTexture", "A", "b"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Renamed 1 textures.\n");
    std::vector<uint8_t> saved = ReadBytes(file);
    ASSERT_GT(saved.size(), 5u);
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
    bool types[8] = {};
    for (CWorldNode* n : objects)
        for (CBaseProp* p : n->m_Props)
            types[p->m_nType] = true;
    for (int t = 0; t < 8; t++)
        EXPECT_TRUE(types[t]) << t;

    fs::create_directories(dir / "textures" / "stone");
    std::ofstream(dir / "textures" / "stone" / "WALL") << "x";
    Result r = RunProgram({file, "RenameTexture", "old\\floor", "floor"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Renamed 2 textures.\n");
    r = RunProgram({file, "FindTextures", (dir / "textures").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Reading directories...\n"
                     "wall set to stone\\WALL\nwall set to stone\\WALL\n"
                     "wall set to stone\\WALL\nwall set to stone\\WALL\n");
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
    std::ostringstream out;
    EXPECT_EQ(RunWorldfix({file, "SetPropVal", "Real2", "4"}, out), 0);
    EXPECT_EQ(out.str(), "");
    CWorld world;
    ASSERT_EQ(LoadBytes(world, ReadBytes(file)), kLoadOk);
    CBaseProp* p = world.m_Root.m_Children[1]->FindProp("Real2");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<CRealProp*>(p)->GetReal(), 4.0f);
}

} // namespace
