// Output palettes and the colour packer: exact colours for small palettes,
// a good quantization with dithering for the rest.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "bmm.h"

namespace {

// A BitmapIO whose output is set straight from a test.
class OutputIo : public BitmapIO {
  public:
    // Only OpenOutput does real work: it hands CalcOutputPalette its bitmap through map. The other
    // members answer empty or success.
    int ExtCount() override { return 0; }
    const char* Ext(int) override { return ""; }
    const char* LongDesc() override { return ""; }
    const char* ShortDesc() override { return ""; }
    const char* AuthorName() override { return ""; }
    const char* CopyrightMessage() override { return ""; }
    unsigned int Version() override { return 1; }
    int Capability() override { return 0; }
    void ShowAbout(void*) override {}
    int LoadConfigure(void*) override { return 1; }
    int SaveConfigure(void*) override { return 1; }
    int EvaluateConfigure() override { return 1; }
    int GetImageInfo(BitmapInfo*) override { return BmmOk; }
    BitmapStorage* Load(BitmapInfo*, Bitmap*, int*) override { return nullptr; }
    int OpenOutput(BitmapInfo* info, Bitmap* bitmap) override {
        bi = *info;
        map = bitmap;
        return BmmOk;
    }
    int Write(int) override { return BmmOk; }
    int Close(int) override { return 0; }
};

// Spreads an 8-bit value over 16 bits so its top byte is the value again, e.g. 255 * 257 = 65535
// and 65535 >> 8 = 255.
uint16_t Wide(int v) {
    return static_cast<uint16_t>(v * 257);
}

// A w x h true-colour image made by colour(x, y) (8-bit channels).
template <class F> void Fill(Bitmap* map, int w, int h, F colour) {
    BitmapInfo bi;
    bi.SetWidth(w);
    bi.SetHeight(h);
    BitmapStorage* s = BMMCreateStorage(map->Manager(), BmmTypeTrue64);
    ASSERT_EQ(s->Allocate(&bi, map->Manager(), BmmOpenWrite), 1);
    std::vector<BMM_Color_64> row(w);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint32_t c = colour(x, y);
            // Alpha is opaque; the palette code ignores it anyway.
            row[x] = {Wide(c >> 16 & 255), Wide(c >> 8 & 255), Wide(c & 255), 0xFFFF};
        }
        s->PutPixels(0, y, row.data(), w);
    }
    map->SetStorage(s);
}

// Packs every row of map's image onto pal.
std::vector<uint8_t> PackAll(Bitmap* map, const BMM_Color_48* pal) {
    BitmapStorage* s = map->Storage();
    int w = s->Width(), h = s->Height();
    std::vector<uint8_t> out(size_t(w) * h);
    // Passing 256 matches the whole palette CalcOutputPalette copied out (unused entries stay
    // zero), so the packer hands back the stored remapped rows rather than searching for nearest
    // colours.
    ColorPacker* packer = BMMNewColorPacker(w, pal, 256);
    EXPECT_NE(packer, nullptr);
    std::vector<BMM_Color_64> row(w);
    for (int y = 0; y < h; ++y) {
        s->GetPixels(0, y, row.data(), w);
        packer->PackLine(row.data(), &out[size_t(y) * w], w);
    }
    packer->DeleteThis();
    return out;
}

// PSNR of the packed image against map's colours, over the 8-bit channels.
double Psnr(Bitmap* map, const BMM_Color_48* pal, const std::vector<uint8_t>& idx) {
    BitmapStorage* s = map->Storage();
    int w = s->Width(), h = s->Height();
    double sum = 0;
    std::vector<BMM_Color_64> row(w);
    for (int y = 0; y < h; ++y) {
        s->GetPixels(0, y, row.data(), w);
        for (int x = 0; x < w; ++x) {
            const BMM_Color_48& p = pal[idx[size_t(y) * w + x]];
            double d[3] = {double(row[x].r >> 8) - (p.r >> 8), double(row[x].g >> 8) - (p.g >> 8),
                           double(row[x].b >> 8) - (p.b >> 8)};
            sum += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        }
    }
    // Mean squared error per channel, over all three channels of every pixel.
    double mse = sum / (3.0 * w * h);
    // An exact match has zero error and no finite logarithm, so it is reported as 99.
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

uint32_t Smooth(int x, int y) {
    // With x and y in 0..63 the red and green pair alone is unique per pixel, giving 4096 colours.
    return uint32_t(x * 4) << 16 | uint32_t(y * 4) << 8 | uint32_t((x + y) * 2);
}

struct Palettes : ::testing::Test {
    // Dithering is a setting of the shared manager, so it is restored for the tests that follow.
    void TearDown() override { TheManager()->SetDither(true); }
    OutputIo io;
    Bitmap map;
    BitmapInfo bi;
    BMM_Color_48 pal[256];
};

TEST_F(Palettes, AnImageOfAtMost256ColoursKeepsItsExactColours) {
    for (int colours : {1, 200, 256}) {
        SCOPED_TRACE(colours);
        Fill(&map, 32, 16, [&](int x, int y) {
            // Red equals k, so distinct k give distinct colours; with 512 pixels, colours = 256
            // uses each k twice and colours = 1 makes a single colour.
            int k = (y * 32 + x) % colours;
            return uint32_t(k) << 16 | uint32_t(255 - k) << 8 | uint32_t(k * 7 % 256);
        });
        io.OpenOutput(&bi, &map);
        // An image within the limit takes the exact-colour path, whose count is the number of
        // distinct colours.
        ASSERT_EQ(io.CalcOutputPalette(256, pal), colours);
        std::vector<uint8_t> idx = PackAll(&map, pal);
        EXPECT_EQ(Psnr(&map, pal, idx), 99.0); // every pixel exact
        std::set<int> used(idx.begin(), idx.end());
        // Exact palettes list colours in order of first appearance, so every entry up to the count
        // is used.
        EXPECT_EQ(int(used.size()), colours);
    }
}

TEST_F(Palettes, AnImageOfManyColoursIsQuantizedWell) {
    Fill(&map, 64, 64, Smooth); // 4096 colours
    io.OpenOutput(&bi, &map);
    int count = io.CalcOutputPalette(256, pal);
    EXPECT_GT(count, 128);
    EXPECT_LE(count, 256);
    std::vector<uint8_t> dithered = PackAll(&map, pal);
    EXPECT_GT(Psnr(&map, pal, dithered), 32.0);
    for (uint8_t i : dithered)
        EXPECT_LT(int(i), count);

    // The second run remaps without error diffusion, so the indices must differ from the dithered
    // ones.
    TheManager()->SetDither(false);
    ASSERT_GT(io.CalcOutputPalette(256, pal), 0);
    std::vector<uint8_t> plain = PackAll(&map, pal);
    EXPECT_GT(Psnr(&map, pal, plain), 35.0);
    EXPECT_NE(plain, dithered);
}

TEST_F(Palettes, SmallerPalettesHoldAtMostTheirSize) {
    Fill(&map, 64, 64, Smooth);
    io.OpenOutput(&bi, &map);
    EXPECT_LE(io.CalcOutputPalette(16, pal), 16);
    // Sizes below 2 or above 256 are refused with 0.
    EXPECT_EQ(io.CalcOutputPalette(1, pal), 0);
    EXPECT_EQ(io.CalcOutputPalette(257, pal), 0);
}

TEST_F(Palettes, RowsOfAnotherImageGetTheNearestColour) {
    // Reds 0, 60, 120 and 180 across four pixels, so the exact palette has four entries.
    Fill(&map, 4, 1, [](int x, int) { return uint32_t(x * 60) << 16; });
    io.OpenOutput(&bi, &map);
    ASSERT_EQ(io.CalcOutputPalette(256, pal), 4);
    ColorPacker* packer = BMMNewColorPacker(4, pal, 256);
    ASSERT_NE(packer, nullptr);
    // These rows differ from the image the palette was made for, so the packer drops the stored
    // rows and picks the nearest entry.
    const BMM_Color_64 other[4] = {{Wide(178), 0, 0, 0xFFFF},
                                   {Wide(2), 0, 0, 0xFFFF},
                                   {Wide(62), 0, 0, 0xFFFF},
                                   {Wide(119), 0, 0, 0xFFFF}};
    uint8_t out[4];
    packer->PackLine(other, out, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(pal[out[i]].r >> 8, int(std::lround((other[i].r >> 8) / 60.0)) * 60) << i;
    packer->DeleteThis();
}

TEST(ColorPacker, RefusesBadArguments) {
    BMM_Color_48 pal[256] = {};
    // Each case breaks one rule: zero width, no colours, more than 256 colours, or no palette.
    EXPECT_EQ(BMMNewColorPacker(0, pal, 256), nullptr);
    EXPECT_EQ(BMMNewColorPacker(4, pal, 0), nullptr);
    EXPECT_EQ(BMMNewColorPacker(4, pal, 257), nullptr);
    EXPECT_EQ(BMMNewColorPacker(4, nullptr, 256), nullptr);
}

} // namespace
