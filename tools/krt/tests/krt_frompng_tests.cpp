// krt frompng, topng --via-plugin and about: the tool as the host of krt.bmi.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <png.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bytestream.h"
#include "krt.h"
#include "krt_host.h"
#include "krt_tool.h"
#include "run_program.h"
#include "scratch.h"
#include "test_files.h"

namespace {

using testkit::Exists;
using testkit::ReadBytes;

// The exit status and both captured streams of one in-process run.
struct ToolRun {
    int status;
    std::string out, err;
};

std::string PluginFolder() {
    // The build's plug-in folder, taken from TALV_BIN_DIR; it is "" when unset, which
    // KrtHostOptions takes as the standard folders.
    const char* bin = getenv("TALV_BIN_DIR");
    return bin ? bin : "";
}

// Runs the tool in-process; plug-in commands get the build's plug-in folder.
ToolRun Tool(std::vector<std::string> args, bool plugins = true) {
    // Only the commands that go through the plug-in get --plugins, because plain topng refuses
    // that option with a usage error.
    if (plugins && (args[0] == "frompng" || args[0] == "about" ||
                    std::find(args.begin(), args.end(), "--via-plugin") != args.end())) {
        args.push_back("--plugins");
        args.push_back(PluginFolder());
    }
    // KrtToolMain skips argv[0], so the program name only fills that slot.
    args.insert(args.begin(), "krt");
    // These pointers point into args, which stays alive until KrtToolMain returns.
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    std::ostringstream out, err;
    int status = KrtToolMain(int(argv.size()), argv.data(), out, err);
    return {status, out.str(), err.str()};
}

// A PNG of any kind, written with libpng's own writer: rows of raw samples
// (16-bit ones big-endian, as PNG keeps them).
void WritePng(const std::string& path, int w, int h, int colorType, int depth,
              const std::vector<uint8_t>& samples, const std::vector<png_color>& palette = {},
              bool interlaced = false) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here; setjmp then returns non-zero and the assertion
    // fails the test.
    ASSERT_EQ(setjmp(png_jmpbuf(png)), 0);
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, depth, colorType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
    png_write_info(png, info);
    // All rows are the same length, so the row size is the total divided by h; an 8-pixel row of
    // 4-bit grey is 4 bytes.
    size_t rowBytes = samples.size() / h;
    std::vector<png_bytep> rows(h);
    for (int y = 0; y < h; ++y)
        rows[y] = const_cast<png_bytep>(&samples[y * rowBytes]);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(f);
}

// The RGB pixels of a PNG as 8-bit samples, read with libpng's simple reader.
std::vector<uint8_t> ReadRgb(const std::string& path, int* w, int* h) {
    png_image image;
    memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    // Empty on any failure, which never equals a real image's pixels.
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    // libpng converts any input kind to 8-bit RGB, so results compare directly with the buffers
    // built here.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) return {};
    *w = int(image.width);
    *h = int(image.height);
    return px;
}

// 8-bit RGB samples of a w x h image with at most 60 colours.
std::vector<uint8_t> FewColourRgb(int w, int h) {
    std::vector<uint8_t> px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // k runs from 0 to 59, so the image fits a 256-entry palette without loss; x=1, y=1
            // gives k=16 and the pixel (64, 234, 80).
            int k = (x * 5 + y * 11) % 60;
            px.insert(px.end(), {uint8_t(k * 4), uint8_t(250 - k), uint8_t(k * 37 % 256)});
        }
    return px;
}

// 8-bit RGB samples of a smooth image with thousands of colours.
std::vector<uint8_t> ManyColourRgb(int w, int h) {
    std::vector<uint8_t> px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px.insert(px.end(), {uint8_t(x * 4), uint8_t(y * 4), uint8_t((x + y) * 2)});
    return px;
}

TEST(KrtFromPng, RoundTripOfAFewColourImageGivesBackTheSamePixels) {
    WritePng("in.png", 32, 16, PNG_COLOR_TYPE_RGB, 8, FewColourRgb(32, 16));
    ToolRun r = Tool({"frompng", "in.png", "out.krt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wrote out.krt (32 x 16)\n");
    EXPECT_EQ(r.err, "");
    // The direct export and the plug-in export must both give back the original pixels.
    ASSERT_EQ(Tool({"topng", "out.krt", "back.png"}).status, 0);
    ToolRun via = Tool({"topng", "out.krt", "via.png", "--via-plugin"});
    ASSERT_EQ(via.status, 0) << via.err;
    int w = 0, h = 0;
    EXPECT_EQ(ReadRgb("back.png", &w, &h), FewColourRgb(32, 16));
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 16);
    EXPECT_EQ(ReadRgb("via.png", &w, &h), FewColourRgb(32, 16));

    ToolRun info = Tool({"info", "out.krt"});
    // Only substrings of the listing are checked, so other lines may change freely.
    EXPECT_NE(info.out.find("palette key: 0x12345678 0x23456789"), std::string::npos);
    EXPECT_NE(info.out.find("levels: 1\n"), std::string::npos);
    EXPECT_NE(info.out.find("flags: 0x00000008"), std::string::npos);
}

TEST(KrtFromPng, EveryKindOfPngIsRead) {
    struct Kind {
        const char* name;
        int colorType, depth;
        bool alpha;
    };
    const Kind kinds[] = {
        {"grey 8", PNG_COLOR_TYPE_GRAY, 8, false},
        {"grey 16", PNG_COLOR_TYPE_GRAY, 16, false},
        {"grey 4", PNG_COLOR_TYPE_GRAY, 4, false},
        {"grey + alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, true},
        {"paletted", PNG_COLOR_TYPE_PALETTE, 8, false},
        {"rgb 8", PNG_COLOR_TYPE_RGB, 8, false},
        {"rgb 16", PNG_COLOR_TYPE_RGB, 16, false},
        {"rgba 8", PNG_COLOR_TYPE_RGBA, 8, true},
        {"rgba 16", PNG_COLOR_TYPE_RGBA, 16, true},
    };
    const int w = 8, h = 4;
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        // Samples per pixel for each colour type; paletted pixels hold a single index.
        int channels = k.colorType == PNG_COLOR_TYPE_GRAY         ? 1
                       : k.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                       : k.colorType == PNG_COLOR_TYPE_PALETTE    ? 1
                       : k.colorType == PNG_COLOR_TYPE_RGB        ? 3
                                                                  : 4;
        // Sample values: v for pixel i; each channel of a pixel is the same
        // grey level so that every kind gives the same picture.
        std::vector<uint8_t> samples;
        std::vector<uint8_t> expected; // 8-bit RGB
        std::vector<png_color> palette;
        // 16 grey entries 0, 17, ..., 255, matching the grey levels, so the paletted kind gives
        // the same picture as the others.
        for (int i = 0; i < 16; ++i)
            palette.push_back({uint8_t(i * 17), uint8_t(i * 17), uint8_t(i * 17)});
        std::vector<uint8_t> packed; // for the 4-bit grey kind
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // For example, x=3, y=1 gives level 11 and grey 187.
                int level = (x + y * w) % 16; // 0..15
                uint8_t v = uint8_t(level * 17);
                expected.insert(expected.end(), {v, v, v});
                if (k.depth == 4) {
                    // Two 4-bit pixels share a byte, with even x in the high nibble; an 8-pixel
                    // row fills exactly 4 bytes.
                    if (x % 2 == 0)
                        packed.push_back(uint8_t(level << 4));
                    else
                        packed.back() |= uint8_t(level);
                    continue;
                }
                for (int c = 0; c < channels; ++c) {
                    bool alphaChannel = k.alpha && c == channels - 1;
                    // Paletted samples are indices and alpha is a constant 128; alpha never enters
                    // expected, because it is dropped.
                    uint8_t s = k.colorType == PNG_COLOR_TYPE_PALETTE ? uint8_t(level)
                                : alphaChannel                        ? uint8_t(128)
                                                                      : v;
                    samples.push_back(s);
                    if (k.depth == 16) samples.push_back(s); // v * 257, big-endian
                }
            }
        WritePng("kind.png", w, h, k.colorType, k.depth, k.depth == 4 ? packed : samples,
                 k.colorType == PNG_COLOR_TYPE_PALETTE ? palette : std::vector<png_color>{});
        ToolRun r = Tool({"frompng", "kind.png", "kind.krt"});
        ASSERT_EQ(r.status, 0) << r.err;
        // The alpha kinds must still succeed, but with one warning line on err.
        if (k.alpha)
            EXPECT_EQ(r.err,
                      "krt: kind.png: the alpha channel is dropped (KRT textures have none)\n");
        else
            EXPECT_EQ(r.err, "");
        ASSERT_EQ(Tool({"topng", "kind.krt", "kind_back.png"}).status, 0);
        int bw = 0, bh = 0;
        EXPECT_EQ(ReadRgb("kind_back.png", &bw, &bh), expected);
    }
}

TEST(KrtFromPng, InterlacedImagesAreReadWhole) {
    // Adam7 interlacing, so the reader has to put the passes together into the whole image.
    WritePng("inter.png", 16, 16, PNG_COLOR_TYPE_RGB, 8, FewColourRgb(16, 16), {}, true);
    ASSERT_EQ(Tool({"frompng", "inter.png", "inter.krt"}).status, 0);
    ASSERT_EQ(Tool({"topng", "inter.krt", "inter_back.png"}).status, 0);
    int w = 0, h = 0;
    EXPECT_EQ(ReadRgb("inter_back.png", &w, &h), FewColourRgb(16, 16));
}

TEST(KrtFromPng, ManyColoursGetAGoodPaletteDitheredOrNot) {
    WritePng("smooth.png", 64, 64, PNG_COLOR_TYPE_RGB, 8, ManyColourRgb(64, 64));
    ASSERT_EQ(Tool({"frompng", "smooth.png", "dithered.krt"}).status, 0);
    ASSERT_EQ(Tool({"frompng", "smooth.png", "plain.krt", "--no-dither"}).status, 0);
    // The dithered and plain files must differ, which shows that --no-dither changes the output.
    EXPECT_NE(ReadBytes("dithered.krt"), ReadBytes("plain.krt"));
    for (const char* name : {"dithered", "plain"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(Tool({"topng", std::string(name) + ".krt", "back.png"}).status, 0);
        int w = 0, h = 0;
        std::vector<uint8_t> back = ReadRgb("back.png", &w, &h);
        std::vector<uint8_t> original = ManyColourRgb(64, 64);
        ASSERT_EQ(back.size(), original.size());
        double sum = 0;
        for (size_t i = 0; i < back.size(); ++i)
            sum += (double(back[i]) - original[i]) * (double(back[i]) - original[i]);
        // PSNR in dB is 10·log10(255² / mean squared error); an error of 25 gives about 34.2 dB,
        // which passes the 32 dB bar.
        double psnr = 10 * std::log10(255.0 * 255.0 / (sum / back.size()));
        EXPECT_GT(psnr, 32.0);
    }
}

TEST(KrtFromPng, FramesGetNumberedNames) {
    WritePng("in.png", 4, 4, PNG_COLOR_TYPE_RGB, 8, FewColourRgb(4, 4));
    ToolRun r = Tool({"frompng", "in.png", "fire.krt", "--frame", "5"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Both the message and the file use the numbered name, and the plain name is never created.
    EXPECT_EQ(r.out, "wrote fire0005.krt (4 x 4)\n");
    EXPECT_TRUE(Exists("fire0005.krt"));
    EXPECT_FALSE(Exists("fire.krt"));
}

TEST(KrtFromPng, FailuresSayWhyAndWriteNothing) {
    // 300 is not a power of two; in tall.png it is the height of 6 that fails.
    WritePng("wide.png", 300, 256, PNG_COLOR_TYPE_RGB, 8, std::vector<uint8_t>(300 * 256 * 3));
    WritePng("tall.png", 4, 6, PNG_COLOR_TYPE_RGB, 8, std::vector<uint8_t>(4 * 6 * 3));
    // A power of two, but past the largest side; with alpha, which is not
    // worth a word on a picture that is refused.
    WritePng("photo.png", 512, 512, PNG_COLOR_TYPE_RGBA, 8, std::vector<uint8_t>(512 * 512 * 4));
    testkit::WriteText("text.png", "not an image at all");
    // A directory with a PNG's name, which must be refused as a folder.
    mkdir("folder.png", 0777);
    std::vector<uint8_t> cut;
    WritePng("full.png", 16, 16, PNG_COLOR_TYPE_RGB, 8, ManyColourRgb(16, 16));
    cut = ReadBytes("full.png");
    // Half a valid PNG still starts like one, so it fails while the image is read rather than as
    // "not a PNG".
    cut.resize(cut.size() / 2);
    testkit::WriteBytes("cut.png", cut);
    struct Case {
        const char* input;
        const char* err;
    };
    const Case cases[] = {
        {"wide.png", "krt: out.krt: Image width is not a power of two (2,4,8,16,32,...)\n"
                     "krt: wide.png is 300 x 256; KRT textures are powers of two from 1 to 256 "
                     "on each side\n"},
        {"tall.png", "krt: out.krt: Image height is not a power of two (2,4,8,16,32,...)\n"
                     "krt: tall.png is 4 x 6; KRT textures are powers of two from 1 to 256 on "
                     "each side\n"},
        {"photo.png", "krt: out.krt: Image width is not a power of two (2,4,8,16,32,...)\n"
                      "krt: photo.png is 512 x 512; KRT textures are powers of two from 1 to "
                      "256 on each side\n"},
        {"text.png", "krt: text.png: not a PNG image\n"},
        {"folder.png", "krt: folder.png: is a folder\n"},
        {"missing.png", "krt: missing.png: cannot open: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        ToolRun r = Tool({"frompng", c.input, "out.krt"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        // No failure may leave an output file behind.
        EXPECT_FALSE(Exists("out.krt"));
    }
    ToolRun r = Tool({"frompng", "cut.png", "out.krt"});
    EXPECT_EQ(r.status, 1);
    // Only the prefix is fixed; the rest of the line is libpng's own message.
    EXPECT_EQ(r.err.rfind("krt: cut.png: cannot read the PNG image: ", 0), 0u) << r.err;
    EXPECT_FALSE(Exists("out.krt"));
}

TEST(KrtFromPng, CommandLineMistakes) {
    WritePng("in.png", 4, 4, PNG_COLOR_TYPE_RGB, 8, FewColourRgb(4, 4));
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* errHas;
    };
    const Case cases[] = {
        {{"frompng", "in.png"}, 2, "usage"},
        {{"frompng", "in.png", "a.krt", "b.krt"}, 2, "usage"},
        {{"frompng", "in.png", "a.krt", "--frame"}, 2, "--frame needs a frame number"},
        {{"frompng", "in.png", "a.krt", "--frame", "x5"}, 2, "--frame needs a frame number"},
        {{"frompng", "in.png", "a.krt", "--frame", "-1"}, 2, "frame number from 0 to 9999"},
        {{"frompng", "in.png", "a.krt", "--frame", "10000"}, 2, "frame number from 0 to 9999"},
        {{"frompng", "in.png", "a.krt", "--frame", "99999999999"}, 2, "from 0 to 9999"},
        {{"frompng", "in.png", "a.krt", "--dither"}, 2, "unknown option --dither"},
        {{"frompng", "in.png", "in.png"}, 2, "would replace its own PNG"},
        {{"topng", "a.krt", "b.png", "--via-plugin", "--level", "1"}, 2, "level 0 only"},
        {{"topng", "a.krt", "b.png", "--plugins", "."}, 2, "--plugins goes with --via-plugin"},
        {{"about", "file"}, 2, "about takes no file"},
    };
    for (const Case& c : cases) {
        // The trace names each case by its command and its last argument.
        SCOPED_TRACE(c.args[0] + " " + c.args[c.args.size() - 1]);
        // No --plugins is added, so each case has to fail on its arguments alone.
        ToolRun r = Tool(c.args, false);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    }
    // Frame 7 of "in.png" is "in0007.png", which is not the input.
    WritePng("in0007.png", 4, 4, PNG_COLOR_TYPE_RGB, 8, FewColourRgb(4, 4));
    // The numbered target in0007.png is the input itself, so the command is refused with 2 and
    // in.png is left as it was.
    EXPECT_EQ(Tool({"frompng", "in0007.png", "in.png", "--frame", "7"}).status, 2);
    EXPECT_TRUE(Exists("in.png"));
}

TEST(KrtFromPng, WithoutThePlugInNothingIsWritten) {
    // An empty scratch folder, given as the plug-in folder, has no krt.bmi in it.
    testkit::ScratchFolder("empty");
    WritePng("in.png", 4, 4, PNG_COLOR_TYPE_RGB, 8, FewColourRgb(4, 4));
    ToolRun r = Tool({"frompng", "in.png", "out.krt", "--plugins", "empty"}, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "krt: no bitmap plug-in for .krt files (krt.bmi) in empty\n");
    EXPECT_FALSE(Exists("out.krt"));
    ToolRun via = Tool({"topng", "x.krt", "x.png", "--via-plugin", "--plugins", "empty"}, false);
    EXPECT_EQ(via.status, 1);
}

TEST(KrtToPngViaPlugin, BadFilesAreRefusedWithTheLoadStatus) {
    // The plug-in's load refuses 40 zero bytes, and the message carries the host's result text and
    // code.
    testkit::WriteBytes("bad.krt", std::vector<uint8_t>(40, 0));
    ToolRun r = Tool({"topng", "bad.krt", "out.png", "--via-plugin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              std::string("krt: bad.krt: ") + BmmResultText(BmmInvalidFormat) + " (code 6)\n");
    EXPECT_FALSE(Exists("out.png"));
    ToolRun missing = Tool({"topng", "missing.krt", "out.png", "--via-plugin"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("missing.krt"), std::string::npos);
}

TEST(KrtAbout, WithoutADisplayTheLinesGoToStandardOutput) {
    ToolRun r = Tool({"about"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        r.out.rfind("About KRT Handler for 3DSMax\n  KRT Texture Manager for 3DStudio MAX\n", 0),
        0u)
        << r.out;
    EXPECT_NE(r.out.find("[ OK ]"), std::string::npos);
}

TEST(KrtFromPngProgram, TheProgramFindsThePlugInBesideItself) {
    WritePng("in.png", 8, 8, PNG_COLOR_TYPE_RGB, 8, FewColourRgb(8, 8));
    // Runs the built program with no --plugins, so it has to find krt.bmi by its own search.
    testkit::RunResult r = testkit::RunProgram("krt", {"frompng", "in.png", "out.krt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wrote out.krt (8 x 8)\n");
    testkit::RunResult back =
        testkit::RunProgram("krt", {"topng", "--via-plugin", "out.krt", "b.png"});
    EXPECT_EQ(back.status, 0) << back.err;
    int w = 0, h = 0;
    EXPECT_EQ(ReadRgb("b.png", &w, &h), FewColourRgb(8, 8));
}

} // namespace
