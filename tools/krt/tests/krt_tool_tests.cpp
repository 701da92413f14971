/*
 * Tests the krt tool mostly in-process, by calling KrtToolMain with string streams in place of
 * stdout and stderr; the last test also runs it as a separate program. Most tests build a fixture
 * with WriteTestKrt in the working directory, run a subcommand (info, info --json, topng), check
 * the status and output text, then remove their files. The expected statuses are 0 for success, 1
 * for a file or load failure and 2 for a usage error. Texel values and the Red, Green and Blue
 * helpers are simple formulas, so the PNG test can recompute every expected colour.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <png.h>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bytestream.h"
#include "krt.h"
#include "krt_tool.h"
#include "run_program.h"
#include "test_files.h"

namespace {

// Exit status of KrtToolMain together with everything it wrote to each stream.
struct ToolRun {
    int status;
    std::string out, err;
};

ToolRun Tool(std::vector<std::string> args) {
    // The tool sees "krt" as argv[0], so callers pass only the subcommand and its arguments.
    args.insert(args.begin(), "krt");
    std::vector<const char*> argv;
    // The pointers stay valid because args is not changed again before KrtToolMain returns.
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    std::ostringstream out, err;
    int status = KrtToolMain(int(argv.size()), argv.data(), out, err);
    return {status, out.str(), err.str()};
}

// Entry k of the test palette is (0, k, 255 - k, 3k).
uint8_t Red(int k) {
    return uint8_t(k);
}
uint8_t Green(int k) {
    return uint8_t(255 - k);
}
uint8_t Blue(int k) {
    // The product wraps through the byte cast, so for example k = 100 gives 300 − 256 = 44.
    return uint8_t(k * 3);
}

// An 8 x 8 texture with 2 levels, extra blocks and the sections "first" and "second".
void WriteTestKrt(const std::string& path) {
    KrtPalettePool* pool = KrtPalettePoolCreate();
    KrtTexture* t = KrtCreate(8, 8, true, 2);
    uint8_t entries[1024];
    for (int k = 0; k < 256; ++k) {
        // Each palette entry takes 4 bytes: a zero byte, then red, green and blue.
        entries[k * 4] = 0;
        entries[k * 4 + 1] = Red(k);
        entries[k * 4 + 2] = Green(k);
        entries[k * 4 + 3] = Blue(k);
    }
    // This key pair is what the info tests later expect as "palette key".
    t->palette = KrtPalettePoolFind(pool, 0x12345678, 0x23456789, entries);
    // Texel k of level i holds k × 4 + i as a byte; for example, level 1 texel 3 holds 13.
    for (int i = 0; i < 2; ++i)
        for (uint64_t k = 0; k < KrtLevelSize(8, 8, i); ++k)
            t->levels[i].data[k] = uint8_t(k * 4 + i);
    KrtAddSection(t, "first", "abc", 3);
    KrtAddSection(t, "second", "hello world", 11);
    ByteStream* s = OpenFileByteStream(path.c_str(), "wb");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(KrtSave(t, nullptr, s), 0);
    ASSERT_EQ(CloseFileByteStream(s), 1);
    KrtFree(t);
    KrtPalettePoolFree(pool);
}

using testkit::Exists;
using testkit::ReadText;
using testkit::WriteText;

} // namespace

TEST(KrtTool, InfoListsHeaderLevelsExtraBlocksSectionsAndKey) {
    WriteTestKrt("tool_info.krt");
    ToolRun r = Tool({"info", "tool_info.krt"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The extra sizes are half a byte per texel: 64 texels give 32 bytes and 16 give 8. The totals
    // are 64 + 16 = 80 and 32 + 8 = 40.
    EXPECT_EQ(r.out, "size: 8 x 8\n"
                     "version: -2\n"
                     "flags: 0x0000000a (extra blocks, sections)\n"
                     "reserved words: 0x00000000 0x00000000 0x00000000 0x00000000\n"
                     "palette key: 0x12345678 0x23456789\n"
                     "levels: 2\n"
                     "  0: 8 x 8, 64 bytes, extra 32 bytes\n"
                     "  1: 4 x 4, 16 bytes, extra 8 bytes\n"
                     "level data: 80 bytes\n"
                     "extra blocks: 40 bytes\n"
                     "sections: 2\n"
                     "  \"first\", 3 bytes\n"
                     "  \"second\", 11 bytes\n");
    remove("tool_info.krt");
}

TEST(KrtTool, InfoJsonHasTheDocumentedKeys) {
    WriteTestKrt("tool_json.krt");
    ToolRun r = Tool({"info", "--json", "tool_json.krt"});
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["width"], 8);
    EXPECT_EQ(j["height"], 8);
    ASSERT_EQ(j["levels"].size(), 2u);
    EXPECT_EQ(j["levels"][1],
              (nlohmann::json{{"width", 4}, {"height", 4}, {"size", 16}, {"extraSize", 8}}));
    // The value 10 is the same 0x0000000a that the text output shows.
    EXPECT_EQ(j["flags"], 10);
    EXPECT_EQ(j["sectionCount"], 2);
    EXPECT_EQ(j["sections"][0]["name"], "first");
    EXPECT_EQ(j["sections"][1], (nlohmann::json{{"name", "second"}, {"length", 11}}));
    EXPECT_EQ(j["paletteKey"], (nlohmann::json{0x12345678, 0x23456789}));
    remove("tool_json.krt");
}

TEST(KrtTool, InfoJsonSurvivesSectionNamesThatAreNotUtf8) {
    WriteTestKrt("tool_utf.krt");
    std::string bytes = ReadText("tool_utf.krt");
    // The first match is the stored section name, and overwriting its first byte with 0xFF makes
    // it invalid UTF-8. The JSON output must still parse.
    size_t at = bytes.find("first");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = char(0xFF);
    WriteText("tool_utf.krt", bytes);
    ToolRun r = Tool({"info", "--json", "tool_utf.krt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NO_THROW(nlohmann::json::parse(r.out));
    remove("tool_utf.krt");
}

TEST(KrtTool, TopngWritesTheLevelWithThePaletteApplied) {
    WriteTestKrt("tool_png.krt");
    for (int level : {0, 1}) {
        SCOPED_TRACE(level);
        std::vector<std::string> args = {"topng", "tool_png.krt", "tool_png.png"};
        if (level) args.insert(args.end(), {"--level", "1"});
        ToolRun r = Tool(args);
        ASSERT_EQ(r.status, 0) << r.err;

        png_image image;
        memset(&image, 0, sizeof(image));
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&image, "tool_png.png"));
        // The side halves with each level: 8 for level 0, 4 for level 1.
        uint32_t side = 8 >> level;
        EXPECT_EQ(image.width, side);
        EXPECT_EQ(image.height, side);
        EXPECT_EQ(image.format, uint32_t(PNG_FORMAT_RGB));
        // Asking libpng for RGB makes each pixel 3 bytes, which the loop's k × 3 indexing relies
        // on.
        image.format = PNG_FORMAT_RGB;
        std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
        for (uint32_t k = 0; k < side * side; ++k) {
            // This recomputes the fixture's texel value with the same byte wrap, so it also serves
            // as the palette index.
            int index = uint8_t(k * 4 + level);
            ASSERT_EQ(rgb[k * 3], Red(index)) << k;
            ASSERT_EQ(rgb[k * 3 + 1], Green(index)) << k;
            ASSERT_EQ(rgb[k * 3 + 2], Blue(index)) << k;
        }
    }
    remove("tool_png.krt");
    remove("tool_png.png");
}

TEST(KrtTool, TopngFailuresLeaveTheTargetAlone) {
    WriteTestKrt("tool_keep.krt");
    WriteText("tool_keep.png", "precious");
    // A zero-filled 36-byte file that the tool rejects with a message naming the version.
    WriteText("tool_bad.krt", std::string(36, '\0'));
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* reason;
    } cases[] = {
        {{"topng", "tool_keep.krt", "tool_keep.png", "--level", "2"},
         1,
         "krt: tool_keep.krt: no level 2 (the texture has 2)\n"},
        {{"topng", "tool_bad.krt", "tool_keep.png"}, 1, "version"},
        {{"topng", "missing.krt", "tool_keep.png"}, 1, "cannot open"},
        {{"topng", "tool_keep.krt", "tool_keep.png", "--level", "x"}, 2, "--level"},
        {{"topng", "tool_keep.krt"}, 2, "usage"},
        {{"topng", "tool_keep.krt", "tool_keep.png", "--bogus"}, 2, "unknown option --bogus"},
    };
    // Every case must leave "precious" untouched. So a bad level, a bad texture, a missing file or
    // an argument error must each stop the tool before the output file is opened.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.reason);
        ToolRun r = Tool(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(ReadText("tool_keep.png"), "precious");
    }
    remove("tool_keep.krt");
    remove("tool_keep.png");
    remove("tool_bad.krt");
}

TEST(KrtTool, TopngRefusesToReplaceItsOwnInput) {
    WriteTestKrt("tool_self.krt");
    std::string before = ReadText("tool_self.krt");
    // Both spellings name the same file, so the check cannot be plain string equality. Status 2
    // puts this with the usage errors.
    for (const char* out : {"tool_self.krt", "./tool_self.krt"}) {
        ToolRun r = Tool({"topng", "tool_self.krt", out});
        EXPECT_EQ(r.status, 2) << out;
        EXPECT_NE(r.err.find("would replace its own texture"), std::string::npos) << r.err;
        EXPECT_EQ(ReadText("tool_self.krt"), before) << out;
    }
    remove("tool_self.krt");
}

TEST(KrtTool, TopngRefusesAnEmptyLevel) {
    // A 6 x 3 texture with 3 levels: level 2 is 1 x 0.
    KrtTexture* t = KrtCreate(6, 3, false, 3);
    KrtPalettePool* pool = KrtPalettePoolCreate();
    uint8_t entries[1024] = {};
    t->palette = KrtPalettePoolFind(pool, 0, 0, entries);
    std::string why;
    // A 6 x 3 texture gives 6 >> 2 = 1 and 3 >> 2 = 0 at level 2. It fails with a reason
    // containing "empty" and creates no file.
    EXPECT_FALSE(KrtWritePng(t, 2, "tool_empty.png", &why));
    EXPECT_NE(why.find("empty"), std::string::npos);
    EXPECT_FALSE(Exists("tool_empty.png"));
    // Level 1 is 3 x 1, which is not empty, so the same call succeeds there.
    EXPECT_TRUE(KrtWritePng(t, 1, "tool_empty.png", &why)) << why;
    remove("tool_empty.png");
    KrtFree(t);
    KrtPalettePoolFree(pool);
}

TEST(KrtTool, LoadErrorsGiveAReason) {
    KrtHeader h = {};
    h.version = 0;
    // Only a header is written, with version 0, to trigger the version error.
    WriteText("tool_v0.krt", std::string(reinterpret_cast<char*>(&h), sizeof(h)));
    WriteTestKrt("tool_cut.krt");
    std::string full = ReadText("tool_cut.krt");
    // Dropping the last 5 bytes cuts into the data of the last section. The error must then report
    // where that section starts, how long it claims to be and where the file ends.
    WriteText("tool_cut.krt", full.substr(0, full.size() - 5));
    struct Case {
        const char* file;
        const char* reason;
    } cases[] = {
        {"tool_v0.krt", "version"},
        {"tool_cut.krt",
         "cut short (code 66)\ntool_cut.krt: section 1 at byte 1223 claims 11 bytes, "
         "but the file ends at byte 1261\n"},
        {"no_such.krt", "krt: cannot open no_such.krt\nno_such.krt: not found\n"},
        {".", ".: is a folder\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // In both output modes a failed load writes nothing to stdout and gives status 1.
        for (bool json : {false, true}) {
            ToolRun r = json ? Tool({"info", "--json", c.file}) : Tool({"info", c.file});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        }
    }
    remove("tool_v0.krt");
    remove("tool_cut.krt");
}

TEST(KrtTool, UsageErrors) {
    // Each of these argument lists is a usage error: status 2, with "usage" somewhere in stderr.
    for (std::vector<std::string> args :
         std::vector<std::vector<std::string>>{{},
                                               {"frobnicate"},
                                               {"info"},
                                               {"info", "a.krt", "b.krt"},
                                               {"info", "--xml", "a.krt"},
                                               {"--bogus"},
                                               {"topng", "-x", "a.krt", "b.png"}}) {
        ToolRun r = Tool(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("usage"), std::string::npos);
    }
}

TEST(KrtToolProgram, AnswersHelpVersionAndFailsOnABadFile) {
    // The test needs the variable TALV_BIN_DIR and stops at once if it is not set.
    ASSERT_NE(getenv("TALV_BIN_DIR"), nullptr);
    // The text is long enough to be read as a header, so the failure comes from its contents, not
    // from its length.
    WriteText("prog_bad.krt", "not a texture at all, but long enough to hold a header");
    testkit::RunResult help = testkit::RunProgram("krt", {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("topng"), std::string::npos);
    testkit::RunResult version = testkit::RunProgram("krt", {"--version"});
    EXPECT_EQ(version.status, 0);
    // rfind with position 0 matches only at the start, so this checks that the version output
    // begins with "krt ".
    EXPECT_EQ(version.out.rfind("krt ", 0), 0u);
    testkit::RunResult bad = testkit::RunProgram("krt", {"info", "prog_bad.krt"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("prog_bad.krt"), std::string::npos);
    remove("prog_bad.krt");
}
