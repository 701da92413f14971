// The worldfix program itself: messages, exit status, and that a failure
// never touches the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/wait.h>

#include "sample_world.h"
#include "world_fixtures.h"
#include "worldfix.h"

namespace fs = std::filesystem;

namespace {

struct Result {
    int status;
    std::string out;
};

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

Result RunProgram(const std::vector<std::string>& args) {
    const char* bin = getenv("TALV_BIN_DIR");
    std::string cmd = Quote(std::string(bin ? bin : "../bin") + "/worldfix");
    for (const std::string& a : args)
        cmd += " " + Quote(a);
    Result r{-1, ""};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

fs::path Scratch(const std::string& name) {
    fs::path dir = fs::current_path() / "worldfix_scratch" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::vector<uint8_t> ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& p, const std::vector<uint8_t>& d) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
}

// A compressed copy of the golden world with one textured polygon "a".
std::vector<uint8_t> CompressedWorld() {
    CWorld world;
    EXPECT_EQ(LoadBytes(world, GoldenWorld(false, {}).d), kLoadOk);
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
    fs::path dir = Scratch("failures");
    const std::string good = (dir / "good.ed").string();
    const std::string bad = (dir / "bad.ed").string();
    const std::string old = (dir / "old.ed").string();
    const std::string missing = (dir / "missing.ed").string();
    const std::vector<uint8_t> goodBytes = CompressedWorld();
    std::vector<uint8_t> badBytes = goodBytes;
    badBytes.resize(badBytes.size() - 3);
    Raw oldVersion;
    oldVersion.u32(1246).u8(0);
    WriteFile(good, goodBytes);
    WriteFile(bad, badBytes);
    WriteFile(old, oldVersion.d);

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
    EXPECT_EQ(ReadFile(good), goodBytes);
    EXPECT_EQ(ReadFile(bad), badBytes);
    EXPECT_EQ(ReadFile(old), oldVersion.d);
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
}

TEST(WorldfixProgram, RewritesPlainWithFreshIdsEvenWhenNothingChanged) {
    fs::path dir = Scratch("rewrite");
    const std::string file = (dir / "w.ed").string();
    WriteFile(file, GoldenWorld(false, {}).d);
    Result r = RunProgram({file, "renametexture", "nothing", "x", "extra", "args"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Renamed 0 textures.\n");
    // A fresh process: the root is 0, the brushes 1 and 2, then the nodes.
    EXPECT_EQ(ReadFile(file), GoldenWorld(true, {0, 1, 2, 3, 4}).d);

    WriteFile(file, CompressedWorld());
    r = RunProgram({file, "RenameTexture", "A", "b"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Renamed 1 textures.\n");
    std::vector<uint8_t> saved = ReadFile(file);
    ASSERT_GT(saved.size(), 5u);
    EXPECT_EQ(saved[4], 0);
    CWorld world;
    ASSERT_EQ(LoadBytes(world, saved), kLoadOk);
    EXPECT_STREQ(world.m_Brushes[0]->m_Polys[0]->m_pTexture, "b");
}

TEST(WorldfixProgram, SampleWorldWithTheDemoCommands) {
    fs::path dir = Scratch("sample");
    const std::string file = (dir / "sample.ed").string();
    ASSERT_TRUE(WriteSampleWorld(file));
    std::vector<uint8_t> bytes = ReadFile(file);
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
    ASSERT_EQ(LoadBytes(world, ReadFile(file)), kLoadOk);
    EXPECT_STREQ(world.m_Brushes[0]->m_Polys[0]->m_pTexture, "stone\\WALL");
}

TEST(WorldfixProgram, RunWorldfixInProcess) {
    // The same flow without a terminal: messages go to the stream given.
    fs::path dir = Scratch("inprocess");
    const std::string file = (dir / "w.ed").string();
    WriteFile(file, GoldenWorld(false, {}).d);
    std::ostringstream out;
    EXPECT_EQ(RunWorldfix({file, "SetPropVal", "Real2", "4"}, out), 0);
    EXPECT_EQ(out.str(), "");
    CWorld world;
    ASSERT_EQ(LoadBytes(world, ReadFile(file)), kLoadOk);
    CBaseProp* p = world.m_Root.m_Children[1]->FindProp("Real2");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<CRealProp*>(p)->GetReal(), 4.0f);
}

} // namespace
