// The world pass at the core's level: small hand-built worlds drawn through
// the span buffer into a tiny target, checked pixel by pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "console_vars.h"
#include "draw_fixture.h"
#include "frame_buffer.h"
#include "module_services.h"
#include "poly_pipeline.h"
#include "render_scene.h"
#include "sky.h"
#include "sky_box.h"
#include "span_buffer.h"
#include "world_fixture.h"
#include "world_render.h"

namespace {

// Every test draws into this 64 × 48 target. The pixel loops, the pitch used to split the sky
// target's offset, and the area counts all assume this size.
constexpr int kW = 64, kH = 48;

// Pixels [left, right) × [top, bottom) a camera-facing rectangle at depth z
// covers (x, y in world units, camera at the origin looking along +z).
struct Rect {
    // A half-open pixel rectangle: left and top are inside, right and bottom are not.
    int left, top, right, bottom;
    bool Has(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};
// Projects the rectangle's edges with the view's own centre and scale. Screen y grows downward, so
// the top edge comes from y1 and the bottom edge from y0. ceil(e - 0.5) gives the first pixel
// whose centre x + 0.5 lies at or past e. For example, a left edge at 10.3 starts at pixel 10, and
// one at 10.7 starts at pixel 11.
Rect Covered(const ViewSetup& view, float x0, float x1, float y0, float y1, float z) {
    const float l = view.cx + view.projX * (x0 / view.tx) / z;
    const float r = view.cx + view.projX * (x1 / view.tx) / z;
    const float t = view.cy - view.projY * (y1 / view.ty) / z;
    const float b = view.cy - view.projY * (y0 / view.ty) / z;
    // Pixels whose centres lie inside.
    return {int(std::ceil(l - 0.5f)), int(std::ceil(t - 0.5f)), int(std::ceil(r - 0.5f)),
            int(std::ceil(b - 0.5f))};
}

// Fixture for drawing one world scene into the small target, with world and sky drawing switched
// on.
class World : public DrawTest {
  protected:
    void SetUp() override {
        DrawTest::SetUp();
        MakeTarget(kW, kH);
        ctx_.cv.DrawWorld = 1;
        ctx_.cv.DrawSky = 1;
        ctx_.cv.SkyScale = 1.0f;
        // WorldTextureLevel picks level 1 only beyond this distance. The polygons here stand at
        // depths of 100 to 200, so they all sample level 0.
        ctx_.cv.MipmapDist = 375.0f;
        // Clears any binding left in the context, so a test starts with no texture bound.
        UnbindTexture(ctx_);
    }
    void TearDown() override {
        // object_ is nulled after freeing so that a later Draw prepares afresh rather than reusing
        // freed data.
        FreeWorldData(ctx_, object_);
        object_ = nullptr;
        FreeSpanBuffer(ctx_);
        PoolFreeAll(&ctx_.pools.surface); // grown by the first world scene
        DrawTest::TearDown();
    }

    // Prepares the world and draws one scene of it.
    void Draw(TestWorld& w, const float camera[3] = nullptr) {
        // The prepared world is kept across calls, so a second Draw reuses it. Changes to w.data
        // still reach it through its data pointer. A test that builds a different world must free
        // object_ and null it first.
        if (!object_) object_ = PrepareWorld(ctx_, &w.host);
        ASSERT_NE(object_, nullptr);
        // The scene is rebuilt on each call, so the camera falls back to WorldScene's default
        // unless one is given.
        scene_ = WorldScene(object_, kW, kH);
        if (camera)
            for (int i = 0; i < 3; ++i)
                scene_.cameraPos[i] = camera[i];
        ASSERT_TRUE(SetUpView(ctx_, &scene_));
        DrawWorld(ctx_, &scene_);
#if RASTEL_COUNT_WRITES
        // When write counting is built in, every pixel of the target must be counted by the pass
        // exactly once.
        EXPECT_EQ(ctx_.spanBuffer.stats.pixelsCounted, uint32_t(kW * kH));
        EXPECT_EQ(ctx_.spanBuffer.stats.pixelsRewritten, 0u)
            << "pixels drawn by more than one span";
#endif
    }

    // A camera-facing quad at depth z (its plane faces the camera).
    static WorldPolygon* Quad(TestWorld& w, float x0, float x1, float y0, float y1, float z,
                              WorldSurface* s, uint8_t blue = 255, uint8_t green = 255,
                              uint8_t red = 255) {
        // The vertices run top-left, top-right, bottom-right, bottom-left. This order gives the
        // plane a normal toward the camera; the reverse order in PolygonSeenFromBehindIsNotDrawn
        // gives a normal of +z.
        return w.Polygon({{x0, y1, z}, {x1, y1, z}, {x1, y0, z}, {x0, y0, z}}, s, blue, green, red);
    }

    void* object_ = nullptr;
    SceneDescription scene_{};
};

// Two overlapping quads: the one met first in the tree wins wherever both cover a pixel, and the
// pixels outside both still get a depth.
TEST_F(World, EarlierPolygonCoversTheLaterOneAndEachPixelIsWrittenOnce) {
    TestWorld w;
    WorldPolygon* near = Quad(w, -20, 20, -10, 10, 100, w.Surface(0x1111));
    WorldPolygon* far = Quad(w, -60, 30, -30, 5, 200, w.Surface(0x2222));
    WorldNode* leaf = w.Leaf({near, far}, {0, 0, 150, 1000});
    WorldNode* farNode = w.Node(far, nullptr, nullptr);
    WorldNode* root = w.Node(near, farNode, leaf);
    w.Finish(root);
    // The depth buffer is filled with a marker, so the kFar expected outside both quads shows the
    // pass wrote it rather than left it.
    for (int i = 0; i < kW * kH; ++i)
        depth_[i] = 0x12345678u;
    Draw(w);
    const Rect a = Covered(ctx_.view, -20, 20, -10, 10, 100),
               b = Covered(ctx_.view, -60, 30, -30, 5, 200);
    // Guards against an empty rectangle, which would make the loop below check nothing under the
    // first branch.
    ASSERT_LT(a.left, a.right);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            // Where both rectangles cover a pixel, this branch runs first, so the overlap must
            // show the near quad's colour.
            if (a.Has(x, y)) {
                EXPECT_EQ(Pixel(x, y), 0x1111);
                EXPECT_LT(Depth(x, y), DepthToFixed(ctx_.view.Q * (1 - 7.0f / 150)));
            } else if (b.Has(x, y)) {
                EXPECT_EQ(Pixel(x, y), 0x2222);
                // The far quad's depth is only checked to within 70000 fixed-point units of the
                // value from the same formula at its depth.
                EXPECT_NEAR(double(Depth(x, y)),
                            double(DepthToFixed(ctx_.view.Q * (1 - 7.0f / 200))), 70000.0);
            } else {
                EXPECT_EQ(Pixel(x, y), kUntouched);
                EXPECT_EQ(Depth(x, y), kFar);
            }
        }
    // Both quads are taken by the span buffer and none is dropped, even though one hides part of
    // the other.
    EXPECT_EQ(ctx_.spanBuffer.stats.polygonsAdded, 2u);
    EXPECT_EQ(ctx_.spanBuffer.stats.polygonsDropped, 0u);
}

// Rows the polygon does not reach get the farthest depth but no colour. The depth prefill of 7
// shows the overwrite.
TEST_F(World, RowsWithoutSurfaceGetTheFarthestDepthAndKeepTheirColour) {
    TestWorld w;
    WorldPolygon* p = Quad(w, -20, 20, -5, 5, 100, w.Surface(0x0F0F));
    w.Finish(w.Node(p, nullptr, w.Leaf({p}, {0, 0, 100, 100})));
    for (int i = 0; i < kW * kH; ++i)
        depth_[i] = 7;
    Draw(w);
    const Rect r = Covered(ctx_.view, -20, 20, -5, 5, 100);
    for (int y = 0; y < kH; ++y) {
        // Only whole rows above and below the quad are checked. The pixels beside it on its own
        // rows are left out.
        if (y >= r.top && y < r.bottom) continue;
        for (int x = 0; x < kW; ++x) {
            EXPECT_EQ(Depth(x, y), kFar) << x << "," << y;
            EXPECT_EQ(Pixel(x, y), kUntouched) << x << "," << y;
        }
    }
    EXPECT_EQ(Pixel(kW / 2, kH / 2), 0x0F0F);
}

// The s axis is world +x and the t axis is world −y, each offset by 8, so texel coordinates follow
// directly from the world point. The quad covers the whole target.
TEST_F(World, TexturedPolygonTakesItsTexelsFromTheSurfaceAxes) {
    // u = x + 8, v = −y + 8: the texel at a point of the plane z = 100.
    TestWorld w;
    HostTextureRecord record{};
    record.moduleTexture = &texture_;
    const float s[3] = {1, 0, 0}, t[3] = {0, -1, 0};
    WorldSurface* surface = w.Surface(1, 0, &record, s, t);
    surface->offsetS = 8;
    surface->offsetT = 8;
    WorldPolygon* p = Quad(w, -200, 200, -150, 150, 100, surface);
    w.Finish(w.Node(p, nullptr, w.Leaf({p}, {0, 0, 100, 300})));
    Draw(w);
    int checked = 0;
    // Samples a sparse grid, keeping 4 pixels clear of every border.
    for (int y = 4; y < kH - 4; y += 5)
        for (int x = 4; x < kW - 4; x += 7) {
            // The world point seen at the pixel.
            // (The span routine samples the planes at the pixel's corner.)
            const float wx = (float(x) - ctx_.view.cx) / ctx_.view.projX * 100.0f;
            const float wy = (ctx_.view.cy - float(y)) / ctx_.view.projY * 0.75f * 100.0f;
            // u and v wrap at 16, the texture's side. fu and fv are the fractional positions
            // inside the texel.
            const int u = int(std::floor(wx + 8)) & 15, v = int(std::floor(-wy + 8)) & 15;
            const float fu = wx + 8 - std::floor(wx + 8), fv = -wy + 8 - std::floor(-wy + 8);
            // Points within 0.05 of a texel boundary are skipped, since the span routine's
            // rounding may land them in either neighbour.
            if (fu < 0.05f || fu > 0.95f || fv < 0.05f || fv > 0.95f) continue;
            EXPECT_EQ(TexelOf(Pixel(x, y)), 1 + u + 16 * (v & 7)) << x << "," << y;
            EXPECT_EQ(RowOf(Pixel(x, y)), 255 >> 3); // light 252 from white
            ++checked;
        }
    // Ensures the boundary filter left enough samples for the test to mean something.
    EXPECT_GT(checked, 10);
}

// With a visibility set that marks only leaf 0, the second quad stays hidden until DrawAll ignores
// the set.
TEST_F(World, DrawAllDrawsLeavesOutsideTheVisibleSet) {
    TestWorld w;
    WorldPolygon* seen = Quad(w, -30, -10, -5, 5, 100, w.Surface(0x0101));
    WorldPolygon* hidden = Quad(w, 10, 30, -5, 5, 100, w.Surface(0x0202));
    WorldNode* leaf0 = w.Leaf({seen}, {-20, 0, 100, 30});
    WorldNode* leaf1 = w.Leaf({hidden}, {20, 0, 100, 30});
    WorldNode* n1 = w.Node(hidden, nullptr, leaf1);
    WorldNode* root = w.Node(seen, n1, leaf0);
    // One bit per leaf: bit 0 set means only leaf 0 is visible from the root.
    static const uint8_t visible = 0x01; // leaf 0 only
    root->visibility = &visible;
    w.Finish(root);
    w.data.hasVisibility = 1;

    Draw(w);
    // Where the two land in the scene's view.
    const Rect a = Covered(ctx_.view, -30, -10, -5, 5, 100),
               b = Covered(ctx_.view, 10, 30, -5, 5, 100);
    // Both quads span world y −5 to 5 at the same depth, so one row passes through the middle of
    // each.
    const int cy = (a.top + a.bottom) / 2;
    EXPECT_EQ(Pixel((a.left + a.right) / 2, cy), 0x0101);
    EXPECT_EQ(Pixel((b.left + b.right) / 2, cy), kUntouched);

    ctx_.cv.DrawAll = 1;
    // The second Draw reuses the prepared world; only the console variable differs.
    Draw(w);
    EXPECT_EQ(Pixel((b.left + b.right) / 2, cy), 0x0202);
}

// A sliver lower than one pixel crosses no pixel row. It adds no edges, counts as neither added
// nor dropped, and draws nothing.
TEST_F(World, PolygonOnOneRowAddsNoEdges) {
    TestWorld w;
    // Between world y 0.05 and 0.1 at depth 100: less than a pixel high.
    WorldPolygon* p = Quad(w, -20, 20, 0.05f, 0.1f, 100, w.Surface(0x0303));
    w.Finish(w.Node(p, nullptr, w.Leaf({p}, {0, 0, 100, 100})));
    Draw(w);
    EXPECT_EQ(ctx_.spanBuffer.stats.edgesUsed, 0u);
    EXPECT_EQ(ctx_.spanBuffer.stats.polygonsAdded, 0u);
    EXPECT_EQ(CountDrawn(), 0);
}

TEST_F(World, NearlyFullEdgePoolDropsFurtherPolygons) {
    TestWorld w;
    WorldPolygon* p = Quad(w, -20, 20, -5, 5, 100, w.Surface(0x0404));
    p->clipMask = kClipAll;
    w.Finish(w.Node(p, nullptr, w.Leaf({p}, {0, 0, 100, 100})));
    object_ = PrepareWorld(ctx_, &w.host);
    scene_ = WorldScene(object_, kW, kH);
    ASSERT_TRUE(SetUpView(ctx_, &scene_));
    // The span buffer is allocated and emptied by hand, because the polygons are then added
    // directly rather than through DrawWorld.
    ASSERT_TRUE(EnsureSpanBuffer(ctx_));
    ResetSpanBuffer(ctx_);
    // Two edges a quad: 1495 quads use 2990 edges, so one more is taken
    // (2992) and every further one dropped.
    int taken = 0;
    for (int i = 0; i < 1600; ++i)
        taken += AddWorldPolygon(ctx_, ctx_.view, p);
    EXPECT_EQ(taken, 1496);
    EXPECT_EQ(ctx_.spanBuffer.stats.polygonsDropped, 1600u - 1496u);
    EXPECT_EQ(ctx_.spanBuffer.stats.edgesUsed, 2992u);
    // The dropped copies must not disturb the frame: the ones taken still resolve to the quad's
    // colour at the centre.
    ProcessSpanBuffer(ctx_, ctx_.view.target);
    EXPECT_EQ(Pixel(kW / 2, kH / 2), 0x0404);
}

TEST_F(World, PolygonSeenFromBehindIsNotDrawn) {
    TestWorld w;
    // Wound so that its plane faces away from the camera.
    WorldPolygon* p =
        w.Polygon({{-20, -5, 100}, {20, -5, 100}, {20, 5, 100}, {-20, 5, 100}}, w.Surface(0x0505));
    // Confirms that the reversed winding gave a normal pointing away from the camera at the
    // origin.
    ASSERT_GT(p->plane.normal[2], 0.0f);
    // The camera is on the plane's back side, so the leaf is placed on that side. The polygon is
    // then met only from behind.
    w.Finish(w.Node(p, w.Leaf({p}, {0, 0, 100, 100}), nullptr));
    Draw(w);
    EXPECT_EQ(CountDrawn(), 0);
    EXPECT_EQ(ctx_.spanBuffer.stats.polygonsAdded, 0u);
}

TEST_F(World, SkyPortalsAndInvisibleSurfacesAreNotDrawn) {
    for (uint32_t flags : {uint32_t(WORLD_SURFACE_SKY), uint32_t(WORLD_SURFACE_INVISIBLE)}) {
        TestWorld w;
        WorldPolygon* p = Quad(w, -20, 20, -5, 5, 100, w.Surface(0x0606, flags));
        w.Finish(w.Node(p, nullptr, w.Leaf({p}, {0, 0, 100, 100})));
        // Each iteration builds its own world, so the previous one is freed and Draw prepares the
        // new one.
        FreeWorldData(ctx_, object_);
        object_ = nullptr;
        Draw(w);
        EXPECT_EQ(CountDrawn(), 0) << flags;
        // Nothing drawn at the centre also means nothing there wrote a depth.
        EXPECT_EQ(Depth(kW / 2, kH / 2), kFar);
    }
}

// Once the world has sky objects and all six box textures are set, the portal's pixels show the
// box. The portal keeps the farthest depth.
TEST_F(World, SkyBoxFacesShowThroughTheSkyPortal) {
    // Six one-texel-value textures: face f has texel 10 + f.
    std::vector<std::vector<uint8_t>> texels(6);
    SoftTexture faces[6] = {};
    HostTextureRecord records[6] = {};
    for (int f = 0; f < 6; ++f) {
        texels[f].assign(16 * 16, uint8_t(10 + f));
        faces[f].lookup = &lookup_;
        faces[f].levels[0] = {16, 16, texels[f].data()};
        faces[f].levelCount = 1;
        faces[f].alphaLevel = 15;
        records[f].moduleTexture = &faces[f];
        ctx_.sky.boxTextures[f] = &records[f];
    }
    TestWorld w;
    WorldPolygon* portal = Quad(w, -20, 20, -5, 5, 100, w.Surface(0x0707, WORLD_SURFACE_SKY));
    WorldPolygon* wall = Quad(w, -60, -25, -30, 30, 120, w.Surface(0x0808));
    w.Finish(
        w.Node(portal, nullptr, w.Node(wall, nullptr, w.Leaf({portal, wall}, {0, 0, 100, 200}))));
    // A world without sky objects has no sky: the box waits for one.
    Draw(w);
    EXPECT_EQ(Pixel(kW / 2, kH / 2), kUntouched);
    RenderObject marker{}; // drawn by nobody: the box stands for it
    RenderObject* skyObjects[1] = {&marker};
    w.data.skyObjects = skyObjects;
    w.data.skyObjectCount = 1;
    // Clears the first draw's output so that only the second draw's pixels are checked.
    std::fill(pixels_.begin(), pixels_.end(), kUntouched);
    Draw(w);
    const Rect p = Covered(ctx_.view, -20, 20, -5, 5, 100);
    int sky = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint16_t px = Pixel(x, y);
            if (p.Has(x, y)) {
                // Looking along +z, the portal shows face 0, whose texels are all 10 + 0.
                EXPECT_EQ(TexelOf(px), 10) << x << "," << y; // the front face
                EXPECT_EQ(RowOf(px), 31);
                EXPECT_EQ(Depth(x, y), kFar);
                ++sky;
            } else if (px != kUntouched && px != 0x0808) {
                // Only within a pixel of the portal's bounds.
                EXPECT_TRUE(x >= p.left - 1 && x <= p.right && y >= p.top - 1 && y <= p.bottom)
                    << x << "," << y;
            }
        }
    // Every pixel inside the portal's rectangle was counted, so the sky fills it exactly.
    EXPECT_EQ(sky, (p.right - p.left) * (p.bottom - p.top));
    // Without all six, no sky box.
    ctx_.sky.boxTextures[3] = nullptr;
    std::fill(pixels_.begin(), pixels_.end(), kUntouched);
    Draw(w);
    EXPECT_EQ(Pixel(kW / 2, kH / 2), kUntouched);
}

// What the sky objects' drawer saw when it was called.
struct SkyCall {
    int calls = 0;
    RenderObject* const* objects = nullptr;
    uint32_t count = 0;
    RasterTarget raster{};
    ViewSetup view{};
    bool depthCleared = false;
} g_skyCall;

void RecordSkyCall(RastelContext&, const ViewSetup& sky, RenderObject* const* objects,
                   uint32_t count) {
    ++g_skyCall.calls;
    g_skyCall.objects = objects;
    g_skyCall.count = count;
    g_skyCall.raster = sky.target;
    g_skyCall.view = sky;
    // Starts true and stays true only if every depth word inside the sky target holds 0xFFFFFFFF,
    // stepping rows by depthPitchWords.
    g_skyCall.depthCleared = true;
    const RasterTarget& t = sky.target;
    for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x)
            g_skyCall.depthCleared &= t.depth[size_t(y) * t.depthPitchWords + x] == 0xFFFFFFFFu;
}

// With sky objects but no box, the drawer is called once, with a target cut to the portal's bounds
// and a view built from the sky's origin.
TEST_F(World, WithoutASkyBoxTheSkyObjectsAreDrawnInTheSkyView) {
    TestWorld w;
    WorldPolygon* portal = Quad(w, -20, 20, -5, 5, 100, w.Surface(0x0707, WORLD_SURFACE_SKY));
    WorldPolygon* wall = Quad(w, -60, -25, -30, 30, 120, w.Surface(0x0808));
    w.Finish(
        w.Node(portal, nullptr, w.Node(wall, nullptr, w.Leaf({portal, wall}, {0, 0, 100, 200}))));
    RenderObject sun{};
    RenderObject* sky[1] = {&sun};
    w.data.skyObjects = sky;
    w.data.skyObjectCount = 1;
    const float origin[3] = {1000, 2000, 3000};
    std::memcpy(w.data.skyOrigin, origin, sizeof(origin));
    ctx_.cv.SkyScale = 0.5f;
    for (int i = 0; i < kW * kH; ++i)
        depth_[i] = 7;
    ctx_.sky.objectDrawer = RecordSkyCall;
    g_skyCall = SkyCall{};
    Draw(w);

    ASSERT_EQ(g_skyCall.calls, 1);
    EXPECT_EQ(g_skyCall.objects, sky);
    EXPECT_EQ(g_skyCall.count, 1u);
    // The target is the portal's bounds only, its depth cleared to the farthest.
    const Rect p = Covered(ctx_.view, -20, 20, -5, 5, 100);
    const RasterTarget& r = g_skyCall.raster;
    // The sky target points into the full pixel buffer, whose pitch is kW, so its offset gives
    // left and top. For example, an offset of 1000 means left 1000 % 64 = 40 and top 15.
    const ptrdiff_t offset = r.pixels - pixels_.data();
    const int left = int(offset % kW), top = int(offset / kW);
    EXPECT_NEAR(left, p.left, 1);
    EXPECT_NEAR(top, p.top, 1);
    EXPECT_NEAR(left + r.width, p.right, 1);
    EXPECT_NEAR(top + r.height, p.bottom, 1);
    // The depth pointer has the same offset, so here the depth and pixel buffers share the same
    // pitch.
    EXPECT_EQ(r.depth - depth_.data(), offset);
    EXPECT_TRUE(g_skyCall.depthCleared);
    // A corner outside the portal still got kFar from the world pass, replacing the prefill of 7.
    EXPECT_EQ(Depth(kW - 1, 0), kFar); // outside it, the world pass wrote as ever
    // The sky view: from the sky's origin, near 0.01, every axis at SkyScale.
    const ViewSetup& v = g_skyCall.view;
    EXPECT_EQ(std::vector<float>(v.camera, v.camera + 3), std::vector<float>(origin, origin + 3));
    EXPECT_FLOAT_EQ(v.nearZ, 0.01f);
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_FLOAT_EQ(v.toCamera[i][k], 0.5f * ctx_.view.toCamera[i][k]);
    EXPECT_EQ(ctx_.view.camera[0], 0.0f); // and the scene's view as it was
}

// PrepareWorld turns each vertex's red into a weighted sum of the three channels and leaves green
// and blue as they were. This covers world polygons and model polygons alike.
TEST_F(World, PrepareWorldTurnsColoursIntoLightOncePerPolygon) {
    TestWorld w;
    WorldPolygon* shared = Quad(w, -20, 20, -5, 5, 100, w.Surface(1), 10, 20, 30);
    WorldPolygon* white = Quad(w, -20, 20, -5, 5, 120, w.Surface(1), 255, 255, 255);
    // Listed by two leaves and a node: converted once all the same.
    WorldNode* l0 = w.Leaf({shared, white}, {0, 0, 100, 100});
    WorldNode* l1 = w.Leaf({shared}, {0, 0, 100, 100});
    w.Finish(w.Node(shared, l1, w.Node(white, nullptr, l0)));
    TestWorld m;
    // Quad takes blue, green, red in that order, so this polygon has blue 200 and red 0.
    WorldPolygon* modelPolygon = Quad(m, 0, 1, 0, 1, 0, m.Surface(1), 200, 0, 0);
    RenderWorldModel model{};
    WorldPolygon* list[1] = {modelPolygon};
    model.polygons = list;
    model.polygonCount = 1;
    RenderWorldModel* models[1] = {&model};
    w.data.models = models;
    w.data.modelCount = 1;
    object_ = PrepareWorld(ctx_, &w.host);
    ASSERT_NE(object_, nullptr);
    // round(0.2968 × 30 + 0.585 × 20 + 0.109 × 10) = round(21.694)
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(shared->vertices[i].red, 22);
        EXPECT_EQ(shared->vertices[i].green, 20);
        EXPECT_EQ(shared->vertices[i].blue, 10);
        EXPECT_EQ(white->vertices[i].red, 253);       // 0.9908 × 255 = 252.654
        EXPECT_EQ(modelPolygon->vertices[i].red, 22); // 0.109 × 200 = 21.8
    }
    auto* object = static_cast<WorldRenderObject*>(object_);
    EXPECT_EQ(object->data, &w.data);
    EXPECT_EQ(object->sceneStamp, 0xFFFF);
    // Each sky box face vertex sits at a corner of the unit cube, with every coordinate ±1, and is
    // lit white.
    for (const SkyBoxFace& f : object->skyFaces)
        for (const WorldPolygonVertex& v : f.vertices) {
            EXPECT_EQ(v.red, 255);
            for (int a = 0; a < 3; ++a)
                EXPECT_EQ(std::fabs(v.position[a]), 1.0f);
        }
    // Without a host there is nothing to prepare, and no object comes back.
    EXPECT_EQ(PrepareWorld(ctx_, nullptr), nullptr);
}

TEST_F(World, LockPvsKeepsTheViewersLeaf) {
    TestWorld w;
    // A wall at z = 100 splits the world: leaf 0 before it, leaf 1 behind.
    WorldPolygon* wall = Quad(w, -50, 50, -50, 50, 100, w.Surface(1));
    WorldNode* before = w.Leaf({wall}, {0, 0, 50, 60});
    WorldNode* behind = w.Leaf({wall}, {0, 0, 150, 60});
    static const uint8_t onlyBefore = 0x01;
    WorldNode* root = w.Node(wall, behind, before);
    root->visibility = &onlyBefore;
    w.Finish(root);
    // The wall at z = 100 divides the world. The start position lies before it, and the moved
    // position at z = 300 lies behind it.
    const float start[3] = {0, 0, 0}, moved[3] = {0, 0, 300};
    Draw(w, start);
    EXPECT_EQ(ViewerLeaf(ctx_), before);
    ctx_.cv.LockPVS = 1;
    // With the lock on, the viewer's leaf stays the one from the earlier draw, even though the
    // camera has moved behind the wall.
    Draw(w, moved);
    EXPECT_EQ(ViewerLeaf(ctx_), before);
    ctx_.cv.LockPVS = 0;
    Draw(w, moved);
    EXPECT_EQ(ViewerLeaf(ctx_), behind);
}

// The node's back child points to itself. The walk must still end, and the polygon must still be
// drawn.
TEST_F(World, CyclicTreeEndsTheWalk) {
    TestWorld w;
    WorldPolygon* p = Quad(w, -20, 20, -5, 5, 100, w.Surface(0x0909));
    WorldNode* leaf = w.Leaf({p}, {0, 0, 100, 100});
    WorldNode* root = w.Node(p, nullptr, leaf);
    root->back = root; // loops back on itself
    w.Finish(root);
    Draw(w);
    EXPECT_EQ(Pixel(kW / 2, kH / 2), 0x0909);
}

// The leaf lists no polygons, so the world pass draws nothing. The quad reaches the target only
// through DrawWorldModel, placed and turned by each case.
TEST_F(World, WorldModelsAreDrawnFromEitherSideWhereTheyAreVisible) {
    TestWorld w;
    WorldPolygon* p = Quad(w, -10, 10, -5, 5, 0, w.Surface(0x0A0A));
    w.Finish(w.Node(p, nullptr, w.Leaf({}, {0, 0, 0, 1})));
    RenderWorldModel model{};
    WorldPolygon* list[1] = {p};
    model.polygons = list;
    model.polygonCount = 1;
    model.object.scale[0] = model.object.scale[1] = model.object.scale[2] = 1.0f;
    struct Case {
        float z;
        float rotation[4];
        bool drawn;
    } cases[] = {
        {100, {0, 0, 0, 1}, true},   // facing the camera
        {100, {0, 1, 0, 0}, true},   // turned round: its back side, reversed
        {-100, {0, 0, 0, 1}, false}, // behind the camera
    };
    for (const Case& c : cases) {
        std::fill(pixels_.begin(), pixels_.end(), kUntouched);
        std::fill(depth_.begin(), depth_.end(), kFar);
        // Sets up the view and draws the empty world pass before the model is drawn into the same
        // frame.
        Draw(w);
        model.object.position[2] = c.z;
        std::memcpy(model.object.rotation, c.rotation, sizeof c.rotation);
        DrawWorldModel(ctx_, ctx_.view, &model);
        // The polygon pipeline's rule: rows from ceil(y), columns rounded.
        const float l = ctx_.view.cx - ctx_.view.projX * 0.1f,
                    rr = ctx_.view.cx + ctx_.view.projX * 0.1f;
        const float t = ctx_.view.cy - ctx_.view.projY * (5 / 0.75f) / 100,
                    b = ctx_.view.cy + ctx_.view.projY * (5 / 0.75f) / 100;
        // Columns run between the rounded edges, and rows between the ceilings, as the pipeline
        // rasterises. The product is the count of pixels the model must cover.
        const int area = int(std::lrint(rr) - std::lrint(l)) * int(std::ceil(b) - std::ceil(t));
        EXPECT_EQ(Pixel(kW / 2, kH / 2), c.drawn ? 0x0A0A : kUntouched) << c.z;
        EXPECT_EQ(CountDrawn(), c.drawn ? area : 0) << c.z;
    }
}

TEST_F(World, FogLevelComesFromTheLightGrid) {
    TestWorld w;
    WorldPolygon* p = Quad(w, -20, 20, -5, 5, 100, w.Surface(1));
    w.Finish(w.Node(p, nullptr, w.Leaf({p}, {0, 0, 100, 100})));
    // Two samples along x, 400 apart: 0 at the origin, 200 at x = 400.
    static const uint8_t samples[2] = {0, 200};
    // The grid is two samples by one by one, starting at the origin. A camera at x = 100 lies a
    // quarter of the way from 0 to 200, which gives 50.
    w.data.lightGrid = {{0, 0, 0}, {2, 1, 1}, samples};
    ctx_.cv.CoolFog = 1;
    const float camera[3] = {100, 0, 0}; // a quarter of the way: 50
    Draw(w, camera);
    // With CoolFog on, the level is (255 − 50) / 4 = 51 in integer division.
    EXPECT_EQ(ctx_.scene.fogLevel, (255 - 50) / 4);
}

} // namespace
