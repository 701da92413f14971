// The samplegen program's command line, run as users run it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

#include "bytestream.h"
#include "krt.h"
#include "load_error.h"
#include "model.h"

namespace {

// The exit status, or −1 when the program did not exit normally, and the full text of its two
// output streams.
struct Outcome {
    int status;
    std::string out, err;
};

// Reads a whole file into a string. A file that cannot be opened yields an empty string.
std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class Samplegen : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* bin = getenv("TALV_BIN_DIR");
        // Every test is skipped when TALV_BIN_DIR is unset, so the suite still runs where the
        // program has not been built.
        if (!bin) GTEST_SKIP() << "TALV_BIN_DIR is not set";
        program_ = std::string(bin) + "/samplegen";
    }
    Outcome Run(const std::string& args) {
        // args goes through the shell unquoted, so "a b" arrives as two arguments. The streams are
        // captured in files in the working folder, read back and then removed.
        std::string cmd = program_ + " " + args + " >samplegen.out 2>samplegen.err";
        int raw = system(cmd.c_str());
        // WEXITSTATUS is meaningful only after a normal exit, so any other ending is recorded as
        // −1.
        Outcome r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp("samplegen.out"),
                  Slurp("samplegen.err")};
        remove("samplegen.out");
        remove("samplegen.err");
        return r;
    }
    std::string program_;
};

TEST_F(Samplegen, HelpVersionAndUsageMistakes) {
    for (const char* help : {"-h", "--help"}) {
        Outcome r = Run(help);
        EXPECT_EQ(r.status, 0) << help;
        // rfind with position 0 returns 0 only when the text starts with the usage line.
        EXPECT_EQ(r.out.rfind("usage: samplegen OUTDIR\n", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
    Outcome v = Run("--version");
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out.rfind("samplegen ", 0), 0u);

    const struct {
        const char* args;
        const char* err;
    } mistakes[] = {
        {"", "samplegen: no folder given\nusage: samplegen OUTDIR\n"},
        {"a b", "samplegen: only one folder, please\nusage: samplegen OUTDIR\n"},
        // Once taken for the folder's name: now refused, and nothing is made.
        {"--bogus", "samplegen: unknown option --bogus\nusage: samplegen OUTDIR\n"},
    };
    for (const auto& m : mistakes) {
        Outcome r = Run(m.args);
        EXPECT_EQ(r.status, 2) << m.args;
        EXPECT_EQ(r.err, m.err) << m.args;
        EXPECT_EQ(r.out, "") << m.args;
    }
    // The refused option must not have created a folder named after it.
    EXPECT_FALSE(std::filesystem::exists("--bogus"));
}

TEST_F(Samplegen, WritesTheSamplesOrSaysWhyNot) {
    std::filesystem::remove_all("samplegen_out");
    Outcome r = Run("samplegen_out");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists("samplegen_out/sample.abc"));
    EXPECT_TRUE(std::filesystem::exists("samplegen_out/poses/figure_2.3ds"));
    EXPECT_TRUE(std::filesystem::exists("samplegen_out/sample.gltf"));
    EXPECT_TRUE(std::filesystem::exists("samplegen_out/sample.png"));

    // The figure: the pose set converted, every part a deforming node, one
    // animation of two keyframes; no pose folder is left behind.
    LoadError err;
    CModel* figure = LoadModelFile("samplegen_out/figure.abc", 6, &err);
    ASSERT_NE(figure, nullptr) << err.text;
    // Four boxes of 8 corners and 12 triangles each give 32 vertices and 48 triangles.
    EXPECT_EQ(figure->m_nDeformNodes, 4u);
    EXPECT_EQ(figure->m_nVerts, 32u);
    EXPECT_EQ(figure->m_nTris, 48u);
    ASSERT_EQ(figure->m_nAnims, 1u);
    EXPECT_STREQ(figure->m_pAnims[0].m_pName, "Wave");
    EXPECT_EQ(figure->m_pAnims[0].m_nKeyFrames, 2u);
    FreeModel(figure);
    for (const auto& entry : std::filesystem::directory_iterator("samplegen_out"))
        EXPECT_NE(entry.path().filename().string().rfind(".figure-poses", 0), 0u) << entry.path();

    // Its skin: 64 x 64, four levels, a palette, no alpha.
    KrtPalettePool* pool = KrtPalettePoolCreate();
    ByteStream* in = OpenFileByteStream("samplegen_out/figure.krt", "rb");
    ASSERT_NE(in, nullptr);
    KrtTexture* skin = nullptr;
    EXPECT_EQ(KrtLoad(in, pool, &skin, false, &err), KrtOk) << err.text;
    CloseFileByteStream(in);
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->header.width, 64);
    EXPECT_EQ(skin->header.levelCount, 4);
    EXPECT_NE(skin->palette, nullptr);
    EXPECT_EQ(skin->header.flags & KrtFlagExtraBlocks, 0);
    KrtFree(skin);
    KrtPalettePoolFree(pool);

    // The level, its textures beside it, and the model it places.
    EXPECT_TRUE(std::filesystem::exists("samplegen_out/level.ed"));
    for (const char* t : {"wall", "floor", "ceiling", "pillar", "door"})
        EXPECT_TRUE(std::filesystem::exists(std::string("samplegen_out/textures/") + t + ".krt"))
            << t;
    EXPECT_NE(r.out.find("level.ed"), std::string::npos) << r.out;
    std::filesystem::remove_all("samplegen_out");

    // A plain file is put where a folder is expected. The checks after the loop confirm that it is
    // refused both as the folder and as a parent, and that its contents are left unchanged.
    std::ofstream("samplegen_file") << "a file, not a folder";
    const struct {
        const char* dir;
        const char* err;
    } refused[] = {
        {"samplegen_file",
         "samplegen: samplegen_file is a file, not a folder; name a folder for the samples\n"},
        {"samplegen_file/sub",
         "samplegen: cannot create folder samplegen_file/sub: Not a directory\n"},
    };
    for (const auto& c : refused) {
        r = Run(c.dir);
        // These failures exit with 1, unlike the 2 given for a bad command line.
        EXPECT_EQ(r.status, 1) << c.dir;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(Slurp("samplegen_file"), "a file, not a folder");
    remove("samplegen_file");
}

} // namespace
