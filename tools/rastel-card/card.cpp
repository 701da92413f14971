#include "card.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <strings.h>

#include "bytestream.h"
#include "krt.h"

namespace {

constexpr int kSize = 64;
constexpr int kLevels = 4;

// The card is laid out on a 640 x 480 design and scaled to the frame.
constexpr float kDesignWidth = 640.0f;
constexpr float kDesignHeight = 480.0f;
constexpr float kDepth = 100.0f;     // of most quads
constexpr float kBackDepth = 200.0f; // of the backdrop behind the translucent row

struct Texel {
    uint8_t index;
    uint8_t alpha; // 0..15
};
using Painter = std::function<Texel(int x, int y)>;
using PaletteMaker = std::function<void(int k, uint8_t* rgb)>;

// A 64 x 64 texture of four levels: each level samples level 0's picture.
KrtTexture* MakeTexture(KrtPalettePool* pool, uint32_t key, bool alpha, const PaletteMaker& colour,
                        const Painter& paint) {
    KrtTexture* tex = KrtCreate(kSize, kSize, alpha, kLevels);
    if (!tex) return nullptr;
    uint8_t entries[1024];
    for (int k = 0; k < 256; ++k) {
        entries[k * 4] = 0;
        colour(k, entries + k * 4 + 1);
    }
    tex->palette = KrtPalettePoolFind(pool, key, 0x7A1, entries);
    if (!tex->palette) {
        KrtFree(tex);
        return nullptr;
    }
    for (int i = 0; i < kLevels; ++i) {
        KrtLevel& lv = tex->levels[i];
        for (uint32_t y = 0; y < lv.height; ++y) {
            for (uint32_t x = 0; x < lv.width; ++x) {
                Texel t = paint(static_cast<int>(x << i), static_cast<int>(y << i));
                size_t at = y * lv.pitch + x;
                lv.data[at] = t.index;
                // Four bits a texel, two texels a byte, the first in the low half.
                if (alpha)
                    lv.extra[at / 2] =
                        static_cast<uint8_t>((at & 1) ? (lv.extra[at / 2] & 0x0F) | (t.alpha << 4)
                                                      : (lv.extra[at / 2] & 0xF0) | (t.alpha & 15));
            }
        }
    }
    return tex;
}

RastelTestVertex Vertex(float x, float y, float z, float u, float v, int light) {
    // Colour bytes whose sum is 4 × (light − 32), so that the pipeline's
    // ((b + g + r) / 4 + 32) gives back `light`.
    int sum = std::clamp(light - 32, 0, 191) * 4;
    int b = std::min(sum, 255), g = std::min(sum - b, 255), r = sum - b - g;
    RastelTestVertex out{};
    out.x = x;
    out.y = y;
    out.z = z;
    out.u = u;
    out.v = v;
    out.blue = static_cast<uint8_t>(b);
    out.green = static_cast<uint8_t>(g);
    out.red = static_cast<uint8_t>(r);
    out.alpha = 255;
    return out;
}

// Places quads given in design pixels of the screen at a depth.
struct Layout {
    int width, height;
    const std::vector<HostTexture*>& textures;
    std::vector<RastelTestPolygon> polygons;

    // World x, y of design pixel (sx, sy) at depth z: the inverse of the
    // projection with 90-degree fields of view and the camera at the origin.
    float WorldX(float sx, float z) const {
        float hw = (width - 0.1f) / 2.0f;
        return (sx * width / kDesignWidth - hw) / (hw - 0.0001f) * z;
    }
    float WorldY(float sy, float z) const {
        float hh = (height - 0.1f) / 2.0f;
        return (hh - sy * height / kDesignHeight) / (hh - 0.0001f) * z;
    }
    HostTextureRecord* Texture(int role) const {
        if (textures.empty()) return nullptr;
        return &textures[static_cast<size_t>(role) % textures.size()]->record;
    }

    // A quad from design rectangle (x0, y0)-(x1, y1) at depth z, its texture
    // spanning `texels` texels of level 0; the corners clockwise on screen
    // from the top left, with the lights given for the left and right sides.
    RastelTestPolygon& Quad(float x0, float y0, float x1, float y1, float z, int role, int variant,
                            int lightLeft, int lightRight, float texels = kSize) {
        RastelTestPolygon p{};
        p.vertexCount = 4;
        p.vertices[0] = Vertex(WorldX(x0, z), WorldY(y0, z), z, 0, 0, lightLeft);
        p.vertices[1] = Vertex(WorldX(x1, z), WorldY(y0, z), z, texels, 0, lightRight);
        p.vertices[2] = Vertex(WorldX(x1, z), WorldY(y1, z), z, texels, texels, lightRight);
        p.vertices[3] = Vertex(WorldX(x0, z), WorldY(y1, z), z, 0, texels, lightLeft);
        p.texture = variant == RASTEL_SPANS_FLAT ? nullptr : Texture(role);
        p.variant = p.texture ? variant : RASTEL_SPANS_FLAT;
        p.alpha = 255;
        p.flatColour = static_cast<uint16_t>((12 << 10) | (20 << 5) | 28);
        polygons.push_back(p);
        return polygons.back();
    }
};

uint16_t Rgb555(int r, int g, int b) {
    return static_cast<uint16_t>((r << 10) | (g << 5) | b);
}

} // namespace

std::vector<KrtTexture*> CardSampleTextures(KrtPalettePool* pool) {
    std::vector<KrtTexture*> out;
    // Brick: red bricks of 32 x 16 in a running bond, grey mortar; no alpha.
    out.push_back(MakeTexture(
        pool, 0xB1, false,
        [](int k, uint8_t* rgb) {
            if (k < 128) {
                rgb[0] = static_cast<uint8_t>(120 + k);
                rgb[1] = static_cast<uint8_t>(40 + k / 3);
                rgb[2] = static_cast<uint8_t>(30 + k / 5);
            } else {
                rgb[0] = rgb[1] = rgb[2] = static_cast<uint8_t>(100 + (k - 128) * 3 / 4);
            }
        },
        [](int x, int y) {
            int row = y / 16, shift = (row & 1) * 16;
            int bx = (x + shift) % 32, by = y % 16;
            if (bx < 2 || by < 2) return Texel{static_cast<uint8_t>(128 + ((x ^ y) & 63)), 15};
            int brick = (row * 37 + ((x + shift) / 32) * 53) & 63;
            return Texel{static_cast<uint8_t>(1 + brick + ((x * 3 + y * 7) & 31)), 15};
        }));
    // Lattice: 8 x 8 cells, every other one a hole of texel 0 with alpha 0.
    out.push_back(MakeTexture(
        pool, 0xB2, true,
        [](int k, uint8_t* rgb) {
            rgb[0] = static_cast<uint8_t>(k);
            rgb[1] = static_cast<uint8_t>(255 - k);
            rgb[2] = static_cast<uint8_t>((k * 4) & 255);
        },
        [](int x, int y) {
            if (((x / 8) + (y / 8)) % 2 == 0) return Texel{0, 0};
            return Texel{static_cast<uint8_t>(1 + (x * 3 + y * 5) % 255), 15};
        }));
    // Glass: blue-green rings at alpha 8 inside an opaque white frame.
    out.push_back(MakeTexture(
        pool, 0xB3, true,
        [](int k, uint8_t* rgb) {
            rgb[0] = static_cast<uint8_t>(k / 4);
            rgb[1] = static_cast<uint8_t>(128 + k / 2);
            rgb[2] = static_cast<uint8_t>(255 - k / 4);
            if (k == 255) rgb[0] = rgb[1] = rgb[2] = 255;
        },
        [](int x, int y) {
            if (x < 4 || y < 4 || x >= kSize - 4 || y >= kSize - 4) return Texel{255, 15};
            int dx = x - 32, dy = y - 32;
            return Texel{static_cast<uint8_t>(1 + ((dx * dx + dy * dy) / 8) % 250), 8};
        }));
    return out;
}

bool CardAddTextures(EngineHost* host, const std::string& dir, std::vector<HostTexture*>* out,
                     std::string* error) {
    out->clear();
    if (dir.empty()) {
        KrtPalettePool* pool = KrtPalettePoolCreate();
        if (!pool) {
            *error = "out of memory";
            return false;
        }
        for (KrtTexture* tex : CardSampleTextures(pool)) {
            HostTexture* t = EngineAddKrtTexture(host, tex, "sample");
            if (!t) {
                *error = "the sample textures cannot be made (out of memory)";
                KrtPalettePoolFree(pool);
                return false;
            }
            out->push_back(t);
        }
        KrtPalettePoolFree(pool); // the host keeps copies of the palettes
        return true;
    }
    DIR* d = opendir(dir.c_str());
    if (!d) {
        *error = dir + ": " + OpenFailureText(errno);
        return false;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".krt") == 0)
            names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    std::string firstError;
    for (const std::string& name : names) {
        std::string why;
        HostTexture* t = EngineLoadKrtFile(host, dir + "/" + name, &why);
        if (t)
            out->push_back(t);
        else if (firstError.empty())
            firstError = why;
    }
    if (out->empty()) {
        *error = firstError.empty() ? dir + ": no KRT textures (*.krt) there" : firstError;
        return false;
    }
    return true;
}

int CardVertexLight(const RastelTestVertex& v) {
    return ((v.blue + v.green + v.red) / 4 + 32) & 255;
}

std::vector<RastelTestPolygon> CardPolygons(int width, int height,
                                            const std::vector<HostTexture*>& textures) {
    Layout card{width, height, textures, {}};
    enum { kOpaque = 0, kKeyed = 1, kGlass = 2 };

    // Two rows of 16: the light vertex colours give, from 32 to 223 in 32 steps.
    for (int k = 0; k < 32; ++k) {
        int light = 32 + (k * 191 + 15) / 31;
        float x = 16.0f + (k % 16) * 38.0f, y = k < 16 ? 24.0f : 68.0f;
        card.Quad(x, y, x + 36, y + 40, kDepth, kOpaque, RASTEL_SPANS_OPAQUE, light, light, 36);
    }

    // The span variants, each at full light but the first, whose light runs
    // from left to right.
    const float vy0 = 116, vy1 = 190;
    float x = 16;
    auto next = [&x]() {
        float at = x;
        x += 76;
        return at;
    };
    float at = next();
    card.Quad(at, vy0, at + 70, vy1, kDepth, kOpaque, RASTEL_SPANS_OPAQUE, 32, 223);
    for (int level = 1; level < 3; ++level) {
        at = next();
        card.Quad(at, vy0, at + 70, vy1, kDepth, kOpaque, RASTEL_SPANS_OPAQUE, 200, 200).level =
            level;
    }
    at = next();
    card.Quad(at, vy0, at + 70, vy1, kDepth, kKeyed, RASTEL_SPANS_KEYED, 200, 200);
    at = next();
    RastelTestPolygon& keyedHalf =
        card.Quad(at, vy0, at + 70, vy1, kDepth, kKeyed, RASTEL_SPANS_KEYED, 200, 200);
    keyedHalf.alpha = 128;
    keyedHalf.translucent = 1;
    at = next();
    // Opaque spans with the flag: the texture's own alpha level thins them.
    card.Quad(at, vy0, at + 70, vy1, kDepth, kGlass, RASTEL_SPANS_OPAQUE, 200, 200).translucent = 1;
    at = next();
    card.Quad(at, vy0, at + 70, vy1, kDepth, kOpaque, RASTEL_SPANS_FLAT, 200, 200).flatColour =
        Rgb555(31, 24, 0);
    at = next();
    RastelTestPolygon& flatHalf =
        card.Quad(at, vy0, at + 70, vy1, kDepth, kOpaque, RASTEL_SPANS_FLAT, 200, 200);
    flatHalf.flatColour = Rgb555(0, 31, 12);
    flatHalf.alpha = 128;
    flatHalf.translucent = 1;

    // Translucency: a backdrop, then glass at seven alpha levels in front.
    card.Quad(16, 198, 624, 268, kBackDepth, kOpaque, RASTEL_SPANS_OPAQUE, 160, 160).level = 1;
    const int alphas[] = {0, 32, 64, 128, 192, 254, 255};
    for (int i = 0; i < 7; ++i) {
        float ax = 24 + i * 86.0f;
        RastelTestPolygon& p =
            card.Quad(ax, 204, ax + 78, 262, kDepth, kGlass, RASTEL_SPANS_KEYED, 223, 223);
        p.alpha = alphas[i];
        p.translucent = 1;
    }

    // Near plane: a floor from far in front of the camera to behind it.
    {
        RastelTestPolygon p{};
        p.vertexCount = 4;
        const float floorY = -30, nearZ = 2, farZ = 200;
        const float left = card.WorldX(250, farZ), right = card.WorldX(390, farZ);
        p.vertices[0] = Vertex(left, floorY, farZ, 0, 0, 223);
        p.vertices[1] = Vertex(right, floorY, farZ, 64, 0, 223);
        p.vertices[2] = Vertex(right * nearZ / farZ + 2, floorY, nearZ, 64, 64, 64);
        p.vertices[3] = Vertex(left * nearZ / farZ - 2, floorY, nearZ, 0, 64, 64);
        p.texture = card.Texture(kOpaque);
        p.variant = p.texture ? RASTEL_SPANS_OPAQUE : RASTEL_SPANS_FLAT;
        p.alpha = 255;
        p.flatColour = Rgb555(20, 20, 20);
        card.polygons.push_back(p);
    }

    // Across each screen edge, and one across a corner.
    card.Quad(300, -30, 340, 18, kDepth, kKeyed, RASTEL_SPANS_KEYED, 223, 223);    // top
    card.Quad(-40, 300, 60, 380, kDepth, kOpaque, RASTEL_SPANS_OPAQUE, 223, 223);  // left
    card.Quad(580, 300, 680, 380, kDepth, kOpaque, RASTEL_SPANS_OPAQUE, 223, 223); // right
    card.Quad(440, 430, 540, 530, kDepth, kKeyed, RASTEL_SPANS_KEYED, 223, 223);   // bottom
    card.Quad(-30, 420, 60, 510, kDepth, kOpaque, RASTEL_SPANS_OPAQUE, 120, 223);  // corner
    return card.polygons;
}

int CardRender(EngineHost* host, const std::string& texturesDir, std::string* error) {
    if (!host->modeActive) {
        *error = "no display mode is set";
        return -1;
    }
    if (!host->drawTestPolygons) {
        *error = host->modulePath + ": the module has no RastelDrawTestPolygons export";
        return -1;
    }
    std::vector<HostTexture*> textures;
    if (!CardAddTextures(host, texturesDir, &textures, error)) return -1;
    // A texture the module refuses is left out; with none the quads are flat.
    std::vector<HostTexture*> uploaded;
    for (HostTexture* t : textures)
        if (EngineUploadTexture(host, t)) uploaded.push_back(t);
    int width = static_cast<int>(host->mode.width), height = static_cast<int>(host->mode.height);
    SceneDescription scene = EngineDefaultScene(width, height);
    std::vector<RastelTestPolygon> polygons = CardPolygons(width, height, uploaded);
    if (host->table.ClearBackBuffer) host->table.ClearBackBuffer(nullptr, 1);
    int drawn = host->drawTestPolygons(&scene, polygons.data(), static_cast<int>(polygons.size()));
    if (drawn < 0) {
        *error = host->modulePath + ": the module has no back buffer to draw the card into";
        return -1;
    }
    if (host->table.PresentFrame) host->table.PresentFrame();
    return drawn;
}
