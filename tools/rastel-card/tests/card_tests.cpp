// The test card: its layout, drawn through the host with the stand-in
// module, the program's command line, and the card the real renderer draws
// against its stored reference image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "bytestream.h"
#include "card.h"
#include "display.h"
#include "enginehost.h"
#include "krt.h"
#include "run_program.h"
#include "pictures.h"
#include "scratch.h"
#include "test_files.h"

namespace {

// STUB_MODULE_DIR and CARD_REFERENCE come from the build: the folder holding the stub rastel.ren,
// and the path of the stored reference PNG.
const std::string kStubDir = STUB_MODULE_DIR;
const std::string kReference = CARD_REFERENCE;

// Screen position of a camera-space point as the pipeline projects it with
// 90-degree fields of view over the whole frame.
void Project(const RastelTestVertex& v, int width, int height, float* sx, float* sy) {
    // hw and hh are half the frame less 0.05. A point with x equal to z on a 640-wide frame lands
    // at 319.95 + 319.9499 ≈ 639.9, just inside the right edge, so points on the field of view
    // stay on screen.
    float hw = (width - 0.1f) / 2, hh = (height - 0.1f) / 2;
    *sx = hw + (hw - 0.0001f) * v.x / v.z;
    *sy = hh - (hh - 0.0001f) * v.y / v.z;
}

// The first 32 polygons must be the light rows. Each is an opaque quad on textures[0] with all
// four vertices at one light, and the lights rise strictly from 32, where the colour bytes are all
// zero, to 223, where they are all 255: 765 / 4 = 191, and 191 + 32 = 223.
TEST(CardLayout, LightRowsWalkTheRangeVertexColoursReach) {
    std::vector<HostTexture> textures(3);
    std::vector<HostTexture*> pointers = {&textures[0], &textures[1], &textures[2]};
    std::vector<RastelTestPolygon> card = CardPolygons(640, 480, pointers);
    ASSERT_GT(card.size(), 32u);
    int previous = 0;
    for (int k = 0; k < 32; ++k) {
        SCOPED_TRACE(k);
        const RastelTestPolygon& p = card[k];
        EXPECT_EQ(p.vertexCount, 4);
        // Polygons point at the record inside a HostTexture, not at the HostTexture itself.
        EXPECT_EQ(p.texture, &textures[0].record);
        EXPECT_EQ(p.variant, RASTEL_SPANS_OPAQUE);
        int light = CardVertexLight(p.vertices[0]);
        for (int i = 1; i < 4; ++i)
            EXPECT_EQ(CardVertexLight(p.vertices[i]), light);
        EXPECT_GT(light, previous);
        previous = light;
        if (k == 0) {
            EXPECT_EQ(light, 32);
        }
        if (k == 31) {
            EXPECT_EQ(light, 223);
        }
    }
}

TEST(CardLayout, EveryVariantAlphaAndClipCaseIsThere) {
    // Three frame sizes of different aspect ratios, so the edge-crossing quads must be placed
    // relative to each frame, not fixed in pixels.
    for (auto [width, height] : {std::pair{640, 480}, std::pair{320, 200}, std::pair{1024, 768}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        // Only two textures are given, so the translucent role wraps round to textures[0]. Every
        // textured quad still has a texture, and a null texture must mean a flat quad.
        std::vector<HostTexture> textures(2);
        std::vector<RastelTestPolygon> card =
            CardPolygons(width, height, {&textures[0], &textures[1]});
        std::set<int> variants, alphas;
        bool keyedTranslucent = false, opaqueTranslucent = false, flatTranslucent = false;
        bool acrossNear = false, acrossLeft = false, acrossRight = false, acrossTop = false,
             acrossBottom = false;
        for (const RastelTestPolygon& p : card) {
            variants.insert(p.variant);
            if (p.translucent) alphas.insert(p.alpha);
            keyedTranslucent |= p.translucent && p.variant == RASTEL_SPANS_KEYED;
            opaqueTranslucent |= p.translucent && p.variant == RASTEL_SPANS_OPAQUE;
            flatTranslucent |= p.translucent && p.variant == RASTEL_SPANS_FLAT;
            // Textures are taken round: the third role falls on the first texture.
            EXPECT_EQ(p.texture == nullptr, p.variant == RASTEL_SPANS_FLAT);
            // Each polygon's depth range comes first; its screen extent is only needed for
            // polygons wholly beyond the near plane.
            float minZ = 1e9f, maxZ = -1e9f, minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
            for (int i = 0; i < p.vertexCount; ++i) {
                minZ = std::min(minZ, p.vertices[i].z);
                maxZ = std::max(maxZ, p.vertices[i].z);
            }
            // The test takes z = 7 as the near plane. A quad with a vertex nearer than that is not
            // projected, because projecting divides by z. It counts as crossing the plane only if
            // another of its vertices lies beyond it.
            if (minZ < 7.0f) {
                acrossNear |= maxZ > 7.0f;
                continue;
            }
            for (int i = 0; i < p.vertexCount; ++i) {
                float sx, sy;
                Project(p.vertices[i], width, height, &sx, &sy);
                minX = std::min(minX, sx);
                maxX = std::max(maxX, sx);
                minY = std::min(minY, sy);
                maxY = std::max(maxY, sy);
            }
            // A quad crosses an edge when its projected extent reaches both sides of that edge's
            // coordinate, for example minX < 0 < maxX for the left edge.
            acrossLeft |= minX < 0 && maxX > 0;
            acrossRight |= minX < width && maxX > width;
            acrossTop |= minY < 0 && maxY > 0;
            acrossBottom |= minY < height && maxY > height;
        }
        // Comparing the whole set checks both that all three variants appear and that no other
        // variant does.
        EXPECT_EQ(variants,
                  (std::set<int>{RASTEL_SPANS_OPAQUE, RASTEL_SPANS_KEYED, RASTEL_SPANS_FLAT}));
        // Each listed alpha, including the extremes 0 and 255, must occur on at least one
        // translucent quad.
        for (int a : {0, 32, 64, 128, 192, 254, 255})
            EXPECT_TRUE(alphas.count(a)) << a;
        // Translucency must appear on the keyed, the opaque and the flat variant each at least
        // once.
        EXPECT_TRUE(keyedTranslucent && opaqueTranslucent && flatTranslucent);
        EXPECT_TRUE(acrossNear);
        EXPECT_TRUE(acrossLeft);
        EXPECT_TRUE(acrossRight);
        EXPECT_TRUE(acrossTop);
        EXPECT_TRUE(acrossBottom);
    }
}

// With an empty texture list, no polygon may refer to a texture or use a textured span variant.
TEST(CardLayout, WithoutTexturesEveryQuadIsFlat) {
    for (const RastelTestPolygon& p : CardPolygons(640, 480, {})) {
        EXPECT_EQ(p.texture, nullptr);
        EXPECT_EQ(p.variant, RASTEL_SPANS_FLAT);
    }
}

TEST(CardTextures, SamplesHaveFourLevelsKeyAndAlpha) {
    KrtPalettePool* pool = KrtPalettePoolCreate();
    std::vector<KrtTexture*> samples = CardSampleTextures(pool);
    ASSERT_EQ(samples.size(), 3u);
    for (KrtTexture* t : samples) {
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->header.width, 64);
        EXPECT_EQ(t->header.levelCount, 4);
        ASSERT_NE(t->palette, nullptr);
    }
    // The brick sample is opaque, so its level 0 has no extra (alpha) block.
    EXPECT_EQ(samples[0]->levels[0].extra, nullptr);
    // The lattice: a hole is texel 0 with alpha 0, a bar is non-zero with alpha 15.
    const KrtLevel& lattice = samples[1]->levels[0];
    // Alpha is stored as two 4-bit values per byte. Texel 0 of the lattice is a hole with texel
    // index 0, so extra[0] is 0. Texels 8 and 9 are a bar at alpha 15, so extra[4] is 0xFF.
    EXPECT_EQ(lattice.data[0], 0);
    EXPECT_EQ(lattice.extra[0], 0);
    EXPECT_NE(lattice.data[8], 0);
    EXPECT_EQ(lattice.extra[4], 0xFF);
    // The glass: alpha 8 inside its opaque frame.
    const KrtLevel& glass = samples[2]->levels[0];
    EXPECT_EQ(glass.extra[0], 0xFF);
    // Texel (32, 32) is number 32 × 64 + 32 = 2080 in a 64-texel row, which is byte 1040 of the
    // alpha block; 0x88 means both texels in that byte have alpha 8.
    EXPECT_EQ(glass.extra[(32 * 64 + 32) / 2], 0x88);
    for (KrtTexture* t : samples)
        KrtFree(t);
    KrtPalettePoolFree(pool);
}

// The card drawn through the host with the stand-in module, headless.
class CardOnStub : public ::testing::Test {
  protected:
    // Every test of the fixture gets the stub module in a 640 x 480 headless mode; an ASSERT
    // failure here skips the test body.
    void SetUp() override {
        host.echo = false;
        std::string error;
        ASSERT_TRUE(EngineHostLoad(&host, EngineModulePath(kStubDir), &error)) << error;
        ASSERT_TRUE(EngineInitMode(&host, 640, 480, DISPLAY_HEADLESS, &error)) << error;
    }
    // Tears down in the same order as the program: first the module, then the display.
    void TearDown() override {
        EngineHostUnload(&host);
        DisplayClose();
    }
    EngineHost host;
};

// All three sample textures are added and uploaded. The drawn count is compared with the polygon
// count of an untextured card, which is as long as the textured one, less the one quad the stub
// skips. Each texture is lent to the module once and given back once.
TEST_F(CardOnStub, SampleTexturesUploadAndEveryLoanIsReleased) {
    std::string error;
    int drawn = CardRender(&host, "", &error);
    // The stand-in skips only the quad that reaches behind the camera.
    EXPECT_EQ(drawn, static_cast<int>(CardPolygons(640, 480, {}).size()) - 1) << error;
    EXPECT_EQ(host.textures.size(), 3u);
    for (auto& t : host.textures)
        EXPECT_NE(t->record.moduleTexture, nullptr);
    EXPECT_EQ(host.loansGiven, 3);
    EXPECT_EQ(host.loansReleased, 3);
    EXPECT_EQ(host.badReleases, 0);
    int width = 0, height = 0;
    // The frame must contain at least one non-zero 16-bit pixel, so something was drawn into the
    // frame the display last received.
    const uint16_t* frame = DisplayLastFrame(host.window, &width, &height);
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(std::any_of(frame, frame + width * height, [](uint16_t p) { return p != 0; }));
}

// The folder holds one KRT saved from the lattice sample and a text file that must be passed over.
// It yields exactly one texture, whose level 0 keeps its alpha.
TEST_F(CardOnStub, TexturesOfAFolder) {
    std::string dir = testkit::ScratchFolder("textures");
    KrtPalettePool* pool = KrtPalettePoolCreate();
    std::vector<KrtTexture*> samples = CardSampleTextures(pool);
    ByteStream* s = OpenFileByteStream((dir + "/b.krt").c_str(), "wb");
    ASSERT_NE(s, nullptr);
    // The lattice is saved under its own palette's key, so it reloads with the same palette.
    EXPECT_EQ(KrtSave(samples[1], samples[1]->palette->key, s), 0);
    EXPECT_EQ(CloseFileByteStream(s), 1);
    for (KrtTexture* t : samples)
        KrtFree(t);
    KrtPalettePoolFree(pool);
    testkit::WriteText(dir + "/notes.txt", "not a texture");

    std::string error;
    std::vector<HostTexture*> textures;
    ASSERT_TRUE(CardAddTextures(&host, dir, &textures, &error)) << error;
    ASSERT_EQ(textures.size(), 1u);
    EXPECT_NE(textures[0]->data.levels[0].alpha, nullptr);
    EXPECT_GT(CardRender(&host, dir, &error), 0) << error;

    // Then the three failure cases, each with its own message: a folder with no KRT file, a folder
    // whose only KRT does not load, and a folder that does not exist.
    std::string empty = testkit::ScratchFolder("empty");
    EXPECT_FALSE(CardAddTextures(&host, empty, &textures, &error));
    EXPECT_EQ(error, empty + ": no KRT textures (*.krt) there");
    std::string bad = testkit::ScratchFolder("bad");
    testkit::WriteBytes(bad + "/x.krt", {1, 2, 3, 4});
    EXPECT_FALSE(CardAddTextures(&host, bad, &textures, &error));
    // rfind with position 0 only matches at the start, so this checks that the error begins with
    // the "Error loading …" prefix.
    EXPECT_EQ(error.rfind("Error loading " + bad + "/x.krt: ", 0), 0u) << error;
    EXPECT_FALSE(CardAddTextures(&host, "no-such-dir", &textures, &error));
    EXPECT_EQ(error, "no-such-dir: not found");
}

// Each mistake must exit with status 2, name itself on stderr, repeat the usage text, and leave no
// card.png behind.
TEST(CardProgram, UsageMistakesSayWhat) {
    struct Case {
        std::string args;
        std::string message;
    } cases[] = {
        {"--size", "--size needs WIDTHxHEIGHT, 16 to 4096 each, not \"\""},
        {"--size 640", "--size needs WIDTHxHEIGHT, 16 to 4096 each, not \"640\""},
        {"--size 8x8", "--size needs WIDTHxHEIGHT, 16 to 4096 each, not \"8x8\""},
        {"--size 640x480x2", "not \"640x480x2\""},
        {"--png", "missing file name after --png"},
        {"--textures", "missing folder after --textures"},
        {"--plugins", "missing folder after --plugins"},
        {"--headless", "--headless needs --png OUT.png: nothing would be shown"},
        {"card.png", "unexpected argument card.png"},
        {"--bogus", "unknown option --bogus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        testkit::RunResult r = testkit::RunProgram("rastel-card", testkit::Words(c.args));
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("usage: rastel-card"), std::string::npos);
        EXPECT_FALSE(testkit::Exists("card.png"));
    }
}

// The first run uses the default 640 x 480 size. The second checks --headless together with --size
// 320x200. Both use the stub module through --plugins.
TEST(CardProgram, WritesThePngWithTheModuleOfAFolder) {
    testkit::RunResult r =
        testkit::RunProgram("rastel-card", {"--plugins", kStubDir, "--png", "card.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("wrote card.png (640 x 480)"), std::string::npos) << r.out;
    testkit::RgbImage png;
    ASSERT_TRUE(testkit::ReadRgbPng("card.png", &png));
    EXPECT_EQ(png.width, 640);
    EXPECT_EQ(png.height, 480);

    r = testkit::RunProgram("rastel-card", {"--headless", "--size", "320x200", "--plugins",
                                            kStubDir, "--png", "small.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(testkit::ReadRgbPng("small.png", &png));
    EXPECT_EQ(png.width, 320);
    EXPECT_EQ(png.height, 200);
}

// Three failures that each exit with status 1: a plugins folder without rastel.ren (and no PNG
// written), a PNG path whose folder does not exist, and a window requested with DISPLAY and
// WAYLAND_DISPLAY removed through env -u.
TEST(CardProgram, FailuresNameTheirCause) {
    std::string empty = testkit::ScratchFolder("plugins");
    testkit::RunResult r =
        testkit::RunProgram("rastel-card", {"--plugins", empty, "--png", "card.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error loading " + empty + "/rastel.ren: not found"), std::string::npos)
        << r.err;
    EXPECT_FALSE(testkit::Exists("card.png"));

    r = testkit::RunProgram("rastel-card",
                            {"--plugins", kStubDir, "--png", "no/such/folder/card.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no/such/folder/card.png: "), std::string::npos) << r.err;

    // Without a screen a window cannot be shown.
    r = testkit::RunProgram("/usr/bin/env",
                            {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                             testkit::ProgramPath("rastel-card"), "--plugins", kStubDir});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no display to show the card on"), std::string::npos) << r.err;
}

// The real renderer's card against the image it drew when it was last
// checked by eye. A 5-bit channel one step apart differs by 8 in the PNG;
// a few pixels on polygon edges may differ more where float rounding moves
// an edge by a pixel.
TEST(CardReference, RealRendererDrawsTheStoredCard) {
    // With no stored reference, the test is skipped rather than failed.
    if (!testkit::Exists(kReference))
        GTEST_SKIP() << "no reference image " << kReference
                     << "; make it with tools/rastel-card/make-reference BUILD_DIR once the "
                        "renderer draws the card as it should";
    // No --plugins option is given, so the program finds the real rastel.ren in its default
    // folders.
    testkit::RunResult r = testkit::RunProgram("rastel-card", {"--png", "card.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    testkit::RgbImage got, want;
    ASSERT_TRUE(testkit::ReadRgbPng("card.png", &got));
    ASSERT_TRUE(testkit::ReadRgbPng(kReference, &want));
    EXPECT_TRUE(testkit::MatchesReference(got, want));
}

} // namespace
