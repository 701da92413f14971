// The scene's objects at the core's level: models, sprites, particle
// systems, poly grids and dynamic lights drawn into small frames with a
// camera at the origin looking along +z (90° each way, y up).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "console_vars.h"
#include "draw_fixture.h"
#include "dynamic_lights.h"
#include "mode_setup.h"
#include "model_draw.h"
#include "object_passes.h"
#include "object_types.h"
#include "particles.h"
#include "poly_grids.h"
#include "poly_pipeline.h"
#include "sprites.h"
#include "stipple.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A model built triangle by triangle; each node's matrix is the identity.
struct TestModel {
    std::vector<RenderModelVertex> vertices;
    std::vector<RenderModelTriangle> triangles;
    std::vector<RenderTriangleUVs> uvs;
    std::vector<RenderMatrix> nodes;
    std::vector<uint16_t> replacements, firstRemoved;
    RenderModelDefinition def{};
    RenderModelInstance instance{};

    // Entries 0, 5, 10 and 15 are the diagonal of the 4 × 4 matrix, so every node starts as the
    // identity.
    explicit TestModel(int nodeCount = 1) {
        RenderMatrix identity{};
        identity.m[0] = identity.m[5] = identity.m[10] = identity.m[15] = 1.0f;
        nodes.assign(size_t(nodeCount), identity);
    }
    // Corners in model space, in the order that faces the camera: top left,
    // top right, bottom left as seen from the origin.
    void Add(int node, const float (&p)[3][3], const int8_t normal[3] = nullptr) {
        RenderModelTriangle t{};
        for (int k = 0; k < 3; ++k) {
            RenderModelVertex v{};
            for (int i = 0; i < 3; ++i) {
                v.position[i] = p[k][i];
                v.normal[i] = normal ? normal[i] : 0;
            }
            v.node = uint8_t(node);
            // Every triangle gets three new vertices and shares none, so vertex k of triangle i
            // has index 3·i + k; the replacement tables in
            // RemovedVerticesCollapseIntoTheirReplacement rely on that numbering.
            t.vertices[k] = uint16_t(vertices.size());
            vertices.push_back(v);
        }
        t.node = uint8_t(node);
        triangles.push_back(t);
        uvs.push_back(RenderTriangleUVs{{{0, 0}, {1, 0}, {0, 1}}});
    }
    // A square of side 2·h centred at (x, y) in model space, as two triangles.
    void AddSquare(int node, float x, float y, float h, const int8_t normal[3] = nullptr) {
        // Both halves keep the top-left, top-right, bottom-left order, so the whole square faces
        // the camera; each square adds six vertices.
        Add(node, {{x - h, y + h, 0}, {x + h, y + h, 0}, {x - h, y - h, 0}}, normal);
        Add(node, {{x + h, y + h, 0}, {x + h, y - h, 0}, {x - h, y - h, 0}}, normal);
    }
    // Points the definition at the vectors' storage, so a test may change def fields afterwards
    // but must not grow the vectors. The LOD distances lie far beyond any test depth, so the
    // instance stays at level 0 unless a test lowers them.
    RenderModelInstance* Finish(float z, int lodCount = 1) {
        def.vertices = vertices.data();
        def.vertexCount = uint32_t(vertices.size());
        def.triangles = triangles.data();
        def.triangleUVs = uvs.data();
        def.triangleCount = uint32_t(triangles.size());
        def.nodeCount = uint32_t(nodes.size());
        def.lodCount = uint32_t(lodCount);
        // By default each level's first removed vertex is the vertex count, so no vertex is ever
        // replaced.
        if (firstRemoved.empty()) firstRemoved.assign(size_t(lodCount), uint16_t(vertices.size()));
        // Empty replacements leave def.replacements null, as the value-initialised def holds it.
        if (!replacements.empty()) def.replacements = replacements.data();
        def.lodFirstRemoved = firstRemoved.data();
        def.lodStartDistance = 100000.0f;
        def.lodDistancePerLevel = 50.0f;
        def.lodMaxDistance = 200000.0f;
        RenderObject& o = instance.object;
        o.flags = RENDER_OBJECT_VISIBLE;
        o.position[2] = z;
        // The rotation is stored with w last, so (0, 0, 0, 1) means no turn.
        o.rotation[3] = 1.0f;
        o.scale[0] = o.scale[1] = o.scale[2] = 1.0f;
        o.red = o.green = o.blue = 100;
        o.alpha = 255;
        o.type = RENDER_TYPE_MODEL;
        instance.model = &def;
        instance.nodeMatrices = nodes.data();
        instance.frameRadius[0] = instance.frameRadius[1] = 30.0f;
        return &instance;
    }
};

class Objects : public DrawTest {
  protected:
    // Order matters here. DrawTest::SetUp clears every setting before the defaults are restored,
    // and the pools are set up before the start hooks run and freed after the stop hooks in
    // TearDown. The 64 × 64 target is made before View, which sets up the view from the context.
    void SetUp() override {
        DrawTest::SetUp();
        // Objects are drawn with the settings a new context has.
        ResetConsoleDefaults(ctx_.cv);
        PoolInit(&ctx_.pools.objectQueue, nullptr, kObjectQueueNodeSize, 30);
        PoolInit(&ctx_.pools.queuedObject, nullptr, kQueuedObjectNodeSize, 512);
        RunObjectTypeStartHooks(ctx_);
        MakeTarget(64, 64);
        scene_.kind = 2;
        scene_.viewRect[2] = 64;
        scene_.viewRect[3] = 64;
        // A quarter turn each way on a square view puts a camera-space point with |x| = z on the
        // view's edge.
        scene_.fovX = scene_.fovY = float(M_PI / 2);
        scene_.farZ = 5000.0f;
        scene_.cameraRot[3] = 1.0f;
        for (float& c : scene_.colourScale)
            c = 1.0f;
        for (float& c : scene_.modelDirectional)
            c = 160.0f;
        // Objects whose frameCode already equals 1 count as queued in this scene and are skipped.
        scene_.frameCode = 1;
        // Sprites and skins given record_ draw with the fixture's texture.
        record_.moduleTexture = &texture_;
        View();
    }
    void TearDown() override {
        RunObjectTypeStopHooks(ctx_);
        PoolFreeAll(&ctx_.pools.objectQueue);
        PoolFreeAll(&ctx_.pools.queuedObject);
        DrawTest::TearDown();
    }
    // Sets up the view and the start of a frame.
    void View() {
        // ASSERT_TRUE here returns only from View, not from the calling test.
        ASSERT_TRUE(SetUpView(ctx_, &scene_));
        BeginObjectFrame(ctx_);
    }
    int CountColour(uint16_t colour) const {
        int n = 0;
        for (uint16_t p : pixels_)
            n += p == colour;
        return n;
    }
    // Screen position of a camera-space point.
    int ScreenX(float x, float z) const { return int(ctx_.view.cx + ctx_.view.projX * x / z); }

    SceneDescription scene_{};
    HostTextureRecord record_{};
};

// ---- models ----

TEST_F(Objects, LevelOfDetailByDistance) {
    TestModel m;
    m.Finish(100.0f, 4);
    m.def.lodStartDistance = 100.0f;
    m.def.lodDistancePerLevel = 50.0f;
    m.def.lodMaxDistance = 1000.0f;
    // The start is 100, each level spans 50 and the maximum is 1000, so 175 lies 1.5 levels in and
    // gives level 2. LodOffset adds to the level, which is then held to 0..lodCount − 1: 175 with
    // offset 1 and three levels gives 2, and offset −5 gives 0. Any distance past the maximum
    // gives −1.
    struct Case {
        float distance;
        int lodOffset, lodCount, level;
    } cases[] = {
        {50.0f, 0, 4, 0},  {100.0f, 0, 4, 0},  {175.0f, 0, 4, 2},  {175.0f, 1, 4, 3},
        {175.0f, 1, 3, 2}, {175.0f, -5, 4, 0}, {1000.0f, 0, 4, 3}, {1000.5f, 0, 4, -1},
    };
    for (const Case& c : cases) {
        ctx_.cv.LodScale = 1.0f;
        ctx_.cv.LodOffset = c.lodOffset;
        m.def.lodCount = uint32_t(c.lodCount);
        EXPECT_EQ(ModelLodLevel(ctx_, &m.def, c.distance), c.level)
            << c.distance << " " << c.lodOffset;
    }
    ctx_.cv.LodScale = 2.0f; // the distances double
    ctx_.cv.LodOffset = 0;
    m.def.lodCount = 4;
    // 350 / 2 = 175, the level-2 case above.
    EXPECT_EQ(ModelLodLevel(ctx_, &m.def, 350.0f), 2);
}

TEST_F(Objects, DrawnLevelStartsAtTwiceItsIndexAndNeedsTheTriangles) {
    TestModel m;
    for (int i = 0; i < 4; ++i)
        m.AddSquare(0, -90.0f + 60.0f * i, 0.0f, 20.0f); // 8 triangles
    // Once the distances below are set, depth 175 puts this model at level 2, as in
    // LevelOfDetailByDistance.
    RenderModelInstance* inst = m.Finish(175.0f, 4);
    m.def.lodStartDistance = 100.0f;
    m.def.lodDistancePerLevel = 50.0f;
    m.def.lodMaxDistance = 1000.0f;
    EXPECT_EQ(DrawModelInstance(ctx_, ctx_.view, inst), 4); // level 2: triangles 4..7
    EXPECT_EQ(ctx_.models.stats.level, 2);
    ctx_.cv.LodOffset = 1;
    EXPECT_EQ(DrawModelInstance(ctx_, ctx_.view, inst), 2); // level 3: triangles 6, 7
    EXPECT_EQ(ctx_.models.stats.level, 3);
    m.def.triangleCount = 6; // 2 × 3 is not below 6
    EXPECT_EQ(DrawModelInstance(ctx_, ctx_.view, inst), -1);
}

TEST_F(Objects, BeyondTheMaximumDistanceNothingIsDrawn) {
    TestModel m;
    m.AddSquare(0, 0.0f, 0.0f, 20.0f);
    RenderModelInstance* inst = m.Finish(600.0f);
    // The per-level step stays 50 from Finish; with one level, every distance up to the maximum
    // gives level 0.
    m.def.lodStartDistance = 100.0f;
    m.def.lodMaxDistance = 500.0f;
    EXPECT_EQ(DrawModelInstance(ctx_, ctx_.view, inst), -1);
    EXPECT_EQ(CountDrawn(), 0);
    m.def.lodMaxDistance = 700.0f;
    EXPECT_EQ(DrawModelInstance(ctx_, ctx_.view, inst), 2);
    EXPECT_GT(CountDrawn(), 0);
}

TEST_F(Objects, OnlyTrianglesFacingTheViewerWithAreaAboveOneAndAHalf) {
    auto at = [](float x, float y) {
        ClipVertex v{};
        v.x = x;
        v.y = y;
        return v;
    };
    struct Case {
        ClipVertex a, b, c;
        bool faces;
    } cases[] = {
        {at(0, 0), at(10, 0), at(0, 10), true},
        {at(0, 0), at(0, 10), at(10, 0), false},     // the other winding
        {at(0, 0), at(1.5f, 0), at(0, 0.5f), false}, // 0.75
        {at(0, 0), at(1.5f, 0), at(0, 1), false},    // exactly 1.5
        {at(0, 0), at(2, 0), at(0, 1), true},        // 2
    };
    // The area must be strictly above 1.5, and the corners must keep the winding of the first
    // case.
    for (const Case& c : cases)
        EXPECT_EQ(ModelTriangleFaces(c.a, c.b, c.c), c.faces);

    TestModel m;
    // The first triangle keeps the facing corner order; the second lists the same kind of corners
    // with the first two swapped.
    m.Add(0, {{-10, 10, 0}, {10, 10, 0}, {-10, -10, 0}});
    m.Add(0, {{10, -10, 0}, {10, 10, 0}, {-10, -10, 0}}); // turned away
    EXPECT_EQ(DrawModelInstance(ctx_, ctx_.view, m.Finish(50.0f)), 1);
    // Only the first triangle's pixels: the lower right corner stays.
    EXPECT_NE(Pixel(ScreenX(-8, 50), 64 - ScreenX(8, 50)), kUntouched);
    EXPECT_EQ(Pixel(ScreenX(8, 50), 64 - ScreenX(-8, 50)), kUntouched);
}

TEST_F(Objects, NormalAlongTheLightTakesRampEntryFifteen) {
    // The light direction (0, 2, 1) / √5 as signed bytes of length 127.
    const int8_t along[3] = {0, 114, 57}, against[3] = {0, -114, -57};
    TestModel m;
    m.AddSquare(0, -10.0f, 0.0f, 6.0f, along);
    m.AddSquare(0, 10.0f, 0.0f, 6.0f, against);
    RenderModelInstance* inst = m.Finish(50.0f);
    EXPECT_EQ(DrawModelInstance(ctx_, ctx_.view, inst), 4);
    // No skin is set, so both squares are flat-shaded from the ramp.
    EXPECT_EQ(ctx_.models.stats.textured, 0);
    // Base 100, directional 160 limited to 155: entry k = 100 + k · 155 / 16.
    EXPECT_EQ(ctx_.models.stats.ramp[0][0], 100);
    // Entry 15 gives 100 + 145.3 = 245.3, read as 245; entry 8 gives 177.5, read as 178.
    EXPECT_EQ(ctx_.models.stats.ramp[15][1], 245);
    EXPECT_EQ(ctx_.models.stats.ramp[8][2], 178);
    // The square lit along the light takes entry 15, which is 245 in each channel; the one facing
    // away takes entry 0, the base of 100.
    EXPECT_EQ(Pixel(ScreenX(-10, 50), 32), Pack555(245, 245, 245));
    EXPECT_EQ(Pixel(ScreenX(10, 50), 32), Pack555(100, 100, 100));
}

TEST_F(Objects, SceneColourOnlyAndTint) {
    TestModel m;
    m.AddSquare(0, 0.0f, 0.0f, 6.0f);
    RenderModelInstance* inst = m.Finish(50.0f);
    scene_.colourScale[0] = 0.5f;
    View();
    inst->object.flags |= RENDER_OBJECT_SCENE_COLOUR;
    DrawModelInstance(ctx_, ctx_.view, inst);
    // Base 100 · 0.5 = 50; directional (255 − 50) · 0.5 = 102.5.
    EXPECT_EQ(ctx_.models.stats.ramp[0][0], 50);
    // Only red is scaled, so green keeps its base of 100.
    EXPECT_EQ(ctx_.models.stats.ramp[0][1], 100);
    EXPECT_EQ(ctx_.models.stats.ramp[8][0], 101); // 50 + 8 · 102.5 / 16 = 101.25
    inst->object.flags = RENDER_OBJECT_VISIBLE | RENDER_OBJECT_TINTED;
    scene_.colourScale[0] = 1.0f;
    View();
    DrawModelInstance(ctx_, ctx_.view, inst);
    EXPECT_EQ(ctx_.models.stats.ramp[0][0], 0); // tinted: black base
    inst->object.alpha = 200;                   // not tinted below alpha 255
    DrawModelInstance(ctx_, ctx_.view, inst);
    EXPECT_EQ(ctx_.models.stats.ramp[0][0], 100);
}

TEST_F(Objects, HiddenNodeRemovesItsTriangles) {
    TestModel m(5);
    for (int node = 0; node < 5; ++node)
        m.AddSquare(node, -20.0f + 10.0f * node, 0.0f, 3.0f);
    RenderModelInstance* inst = m.Finish(50.0f);
    // The list ends at 0xFF. Hiding node 3 leaves 5 × 2 − 2 = 8 triangles drawn, and only that
    // square's centre stays untouched.
    const uint8_t hidden[] = {3, 0xFF};
    inst->hiddenNodes = hidden;
    EXPECT_EQ(DrawModelInstance(ctx_, ctx_.view, inst), 8);
    for (int node = 0; node < 5; ++node)
        EXPECT_EQ(Pixel(ScreenX(-20.0f + 10.0f * node, 50), 32) == kUntouched, node == 3) << node;
}

TEST_F(Objects, WarbleTableSwingsBetweenTheScaleAndOne) {
    ctx_.cv.WarbleScale = 0.92f;
    ModelTypeStart(ctx_);
    // Entries 0, 8 and 24 of the 32 lie a quarter period apart: the midpoint 0.96 between 0.92 and
    // 1, then the top at 1, then the bottom at 0.92.
    EXPECT_NEAR(ctx_.models.warbleTable[0], 0.96f, 1e-6);
    EXPECT_NEAR(ctx_.models.warbleTable[8], 1.0f, 1e-6);
    EXPECT_NEAR(ctx_.models.warbleTable[24], 0.92f, 1e-6);
    // Each delta is the step to the next entry, wrapping from 31 back to 0.
    for (int i = 0; i < 32; ++i)
        EXPECT_NEAR(ctx_.models.warbleDelta[i],
                    ctx_.models.warbleTable[(i + 1) & 31] - ctx_.models.warbleTable[i], 1e-7);
    ctx_.cv.WarbleScale = 1.5f; // beyond 1 the swing is gone
    ModelTypeStart(ctx_);
    for (float f : ctx_.models.warbleTable)
        EXPECT_FLOAT_EQ(f, 1.5f);
}

TEST_F(Objects, DynamicLightsDarkenBelowHalfBrightness) {
    TestModel m;
    m.AddSquare(0, 0.0f, 0.0f, 6.0f);
    RenderModelInstance* inst = m.Finish(50.0f);
    // Worked through the formula: light 0 gives 100 − 255 · 0.35 = 10.75, about 11; light 100
    // gives 100 − 55 · 0.35 = 80.75, about 81; light 255 gives 189.25.
    struct Case {
        uint8_t light;
        int base;
    } cases[] = {{0, 11}, {100, 81}, {128, 100}, {255, 189}};
    // At half the radius: base 100 + (2 · light − 255) · 0.5 · 0.7.
    for (const Case& c : cases) {
        // Each View starts a new frame and empties the light list, so exactly one light is listed
        // per case. It sits 10 units from the square's centre, half of its radius of 20.
        View();
        RenderDynamicLight light{};
        light.object.type = RENDER_TYPE_LIGHT;
        light.object.position[0] = 10.0f;
        light.object.position[2] = 50.0f;
        light.object.red = light.object.green = light.object.blue = c.light;
        light.radius = 20.0f;
        QueueObjectByType(ctx_, ctx_.view, ctx_.queues, &light.object);
        ASSERT_EQ(ctx_.lights.frame.count, 1);
        DrawModelInstance(ctx_, ctx_.view, inst);
        EXPECT_NEAR(ctx_.models.stats.ramp[0][0], c.base, 1) << int(c.light);
    }
    // With LightModels off, the listed light is ignored and the base is 100 again.
    ctx_.cv.LightModels = 0;
    DrawModelInstance(ctx_, ctx_.view, inst);
    EXPECT_EQ(ctx_.models.stats.ramp[0][0], 100);
}

TEST_F(Objects, FrameLightListHoldsForty) {
    // Forty-two lights go to a list that holds kMaxFrameLights, so the last two are dropped.
    std::vector<RenderDynamicLight> lights(42);
    for (RenderDynamicLight& l : lights) {
        l.object.type = RENDER_TYPE_LIGHT;
        l.radius = 10.0f;
        QueueObjectByType(ctx_, ctx_.view, ctx_.queues, &l.object);
    }
    EXPECT_EQ(ctx_.lights.frame.count, kMaxFrameLights);
    BeginObjectFrame(ctx_);
    EXPECT_EQ(ctx_.lights.frame.count, 0);
    // After the frame is cleared, no light enters the list if it is flagged not-listed or off, or
    // if DynamicLight is 0.
    lights[0].object.flags = RENDER_LIGHT_NOT_LISTED;
    lights[1].object.flags = RENDER_LIGHT_OFF;
    QueueObjectByType(ctx_, ctx_.view, ctx_.queues, &lights[0].object);
    QueueObjectByType(ctx_, ctx_.view, ctx_.queues, &lights[1].object);
    EXPECT_EQ(ctx_.lights.frame.count, 0);
    ctx_.cv.DynamicLight = 0;
    QueueObjectByType(ctx_, ctx_.view, ctx_.queues, &lights[2].object);
    EXPECT_EQ(ctx_.lights.frame.count, 0);
}

TEST_F(Objects, NonFiniteInstancesAreSkippedAndWildQuaternionsReset) {
    TestModel m;
    m.AddSquare(0, 0.0f, 0.0f, 6.0f);
    RenderModelInstance* inst = m.Finish(50.0f);
    // A non-finite position or scale makes the draw return −1 without touching a pixel.
    inst->object.position[0] = kNaN;
    EXPECT_EQ(DrawModelInstance(ctx_, ctx_.view, inst), -1);
    inst->object.position[0] = 0.0f;
    inst->object.scale[1] = kInf;
    EXPECT_EQ(DrawModelInstance(ctx_, ctx_.view, inst), -1);
    EXPECT_EQ(CountDrawn(), 0);
    inst->object.scale[1] = 1.0f;
    EXPECT_EQ(DrawModelInstance(ctx_, ctx_.view, inst), 2);
    // The upright picture is copied before MakeTarget gives fresh pixels to compare against.
    const std::vector<uint16_t> upright = pixels_;
    MakeTarget(64, 64);
    // A quaternion with a component beyond ±100000 is no rotation; a large
    // but valid one turns the square upside down (seen from behind: culled).
    inst->object.rotation[0] = 200000.0f;
    EXPECT_EQ(DrawModelInstance(ctx_, ctx_.view, inst), 2);
    EXPECT_EQ(pixels_, upright);
    // The quaternion (1000, 0, 0, 0) points along a half turn about x, so the square is seen from
    // behind. No triangle faces the camera, which gives 0 rather than −1.
    inst->object.rotation[0] = 1000.0f;
    inst->object.rotation[3] = 0.0f;
    EXPECT_EQ(DrawModelInstance(ctx_, ctx_.view, inst), 0);
}

TEST_F(Objects, RemovedVerticesCollapseIntoTheirReplacement) {
    TestModel m;
    m.AddSquare(0, -10.0f, 0.0f, 6.0f); // triangles 0, 1 (vertices 0..5)
    m.AddSquare(0, 10.0f, 0.0f, 6.0f);  // triangles 2, 3 (vertices 6..11)
    // Level 1 removes vertices 9..11, each collapsing into vertex 8, so that
    // triangle 3 has no area left.
    m.replacements = {0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 8, 8};
    // Level 0 removes nothing, since its first removed vertex is 12, the vertex count. Level 1
    // starts at triangle 2, and triangle 3's corners 9, 10 and 11 all become 8, so only triangle 2
    // is drawn.
    m.firstRemoved = {12, 9};
    RenderModelInstance* inst = m.Finish(50.0f, 2);
    ctx_.cv.LodOffset = 1;
    EXPECT_EQ(DrawModelInstance(ctx_, ctx_.view, inst), 1);
    ctx_.cv.LodOffset = 0;
    EXPECT_EQ(DrawModelInstance(ctx_, ctx_.view, inst), 4);
}

TEST_F(Objects, ModelHookMayDropTheSkinAndLowerTheNearDistance) {
    // The hook lambda captures nothing, so it hands its results back through statics; calls is
    // reset because statics outlive a single test.
    static ModelHookRecord seen;
    static int calls;
    calls = 0;
    TestModel m;
    // A square reaching from depth 3 to 12: the near plane at 7 cuts it.
    m.Add(0, {{-4, 4, -5}, {4, 4, -5}, {-4, -4, 4}});
    RenderModelInstance* inst = m.Finish(8.0f);
    inst->skin = &record_;
    scene_.modelHook = [](void* record, uint32_t user) {
        seen = *static_cast<ModelHookRecord*>(record);
        ++calls;
        // The hook sets textured from bit 0 of the user value and copies the near-clip bit of the
        // user value into the record's flags.
        static_cast<ModelHookRecord*>(record)->textured = int32_t(user & 1);
        static_cast<ModelHookRecord*>(record)->flags |= user & RENDER_MODEL_NEAR_CLIP;
        return 0;
    };
    scene_.modelHookUser = 1;
    View();
    EXPECT_EQ(DrawModelInstance(ctx_, ctx_.view, inst), 1);
    EXPECT_EQ(calls, 1);
    // The copy is taken before the hook writes, so it shows the record as prepared: textured,
    // because a skin is set, and carrying the object's own flags.
    EXPECT_EQ(seen.instance, inst);
    EXPECT_EQ(seen.textured, 1);
    EXPECT_EQ(seen.flags, RENDER_OBJECT_VISIBLE);
    EXPECT_EQ(ctx_.models.stats.textured, 1);
    const int clipped = CountDrawn();
    MakeTarget(64, 64);
    scene_.modelHookUser = RENDER_MODEL_NEAR_CLIP; // textured cleared, near lowered
    View();
    EXPECT_EQ(DrawModelInstance(ctx_, ctx_.view, inst), 1);
    EXPECT_EQ(ctx_.models.stats.textured, 0);
    // With the near-clip bit set, more of the triangle survives and the view reports a near
    // distance of 7.
    EXPECT_GT(CountDrawn(), clipped);
    EXPECT_EQ(ctx_.view.nearZ, 7.0f);
}

TEST_F(Objects, TranslucentModelsAreStippledWithAFlippingPhase) {
    TestModel m;
    m.AddSquare(0, 0.0f, 0.0f, 10.0f);
    RenderModelInstance* inst = m.Finish(30.0f);
    inst->skin = &record_;
    DrawModelInstance(ctx_, ctx_.view, inst);
    const int opaque = CountDrawn();
    MakeTarget(64, 64);
    inst->object.alpha = 128;
    // The phase is read before the draw. Alpha 128 flips it and keeps between a quarter and three
    // quarters of the opaque pixel count.
    const int phase = ctx_.stipplePhase;
    DrawModelInstance(ctx_, ctx_.view, inst);
    EXPECT_NE(ctx_.stipplePhase, phase);
    EXPECT_GT(CountDrawn(), opaque / 4);
    EXPECT_LT(CountDrawn(), opaque * 3 / 4);
}

TEST_F(Objects, SkinLevelFollowsTheModelDistances) {
    TestModel m;
    m.AddSquare(0, 0.0f, 0.0f, 60.0f);
    RenderModelInstance* inst = m.Finish(200.0f);
    inst->skin = &record_;
    // Level 1 is 8 × 8 over the same texel storage as level 0.
    SoftTextureLevel levels[2] = {texture_.levels[0], {8, 8, texels_.data()}};
    texture_.levels[1] = levels[1];
    texture_.levelCount = 2;
    m.def.lightingDistance = 0.0f;
    DrawModelInstance(ctx_, ctx_.view, inst); // 200 > ModelDist1 (150): level 1, 8 texels wide
    EXPECT_EQ(ctx_.models.stats.textured, 1);
    std::vector<int> texels;
    for (int x = 0; x < 64; ++x)
        if (Pixel(x, 32) != kUntouched) texels.push_back(TexelOf(Pixel(x, 32)));
    EXPECT_GT(texels.size(), 10u);
    // Texel values are 1 + u + 16·(v & 7), so u ≤ 7 caps them at 120, while level 0 can reach 128.
    int most = 0;
    for (int t : texels)
        most = t > most ? t : most;
    EXPECT_LE(most, 1 + 7 + 16 * 7); // never beyond column 7
}

// ---- sprites ----

RenderSprite MakeSprite(HostTextureRecord* texture, float x, float y, float z) {
    // Quarter scale gives a half-size of 4 world units, which is 16 × scale as
    // GrowingSpritesScaleWithDepth shows. Every sprite made here takes the scene colour.
    RenderSprite s{};
    s.object.flags = RENDER_OBJECT_VISIBLE | RENDER_OBJECT_SCENE_COLOUR;
    s.object.position[0] = x;
    s.object.position[1] = y;
    s.object.position[2] = z;
    s.object.rotation[3] = 1.0f;
    s.object.scale[0] = s.object.scale[1] = 0.25f;
    s.object.red = s.object.green = s.object.blue = 255;
    s.object.alpha = 255;
    s.object.type = RENDER_TYPE_SPRITE;
    s.texture = texture;
    return s;
}

TEST_F(Objects, SpriteDepthAndLevel) {
    struct Case {
        float z;
        bool drawn;
        int level;
    } cases[] = {{6.0f, false, -1}, {7.0f, false, -1},  {100.0f, true, 0}, {800.0f, true, 0},
                 {900.0f, true, 1}, {1400.0f, true, 2}, {1900.0f, true, 3}};
    for (const Case& c : cases) {
        MakeTarget(64, 64);
        RenderSprite s = MakeSprite(&record_, 0.0f, 0.0f, c.z);
        // The half-size is 16 · z / 64 = z / 4, so every case projects to about the same size and
        // only depth picks the level: level 0 up to 800, then levels 1, 2 and 3 at 900, 1400 and
        // 1900.
        s.object.scale[0] = s.object.scale[1] = c.z / 64.0f; // a similar size on screen
        // Preset to −1 so the undrawn cases at 6 and 7 show the level left untouched.
        ctx_.spriteStats.level = -1;
        EXPECT_EQ(DrawSprite(ctx_, ctx_.view, &s), c.drawn) << c.z;
        EXPECT_EQ(ctx_.spriteStats.level, c.level) << c.z;
        EXPECT_EQ(CountDrawn() > 0, c.drawn) << c.z;
    }
}

TEST_F(Objects, GrowingSpritesScaleWithDepth) {
    struct Case {
        float z, factor;
    } cases[] = {{10.0f, 0.1f}, {255.0f, 1.05f}, {500.0f, 2.0f}, {900.0f, 2.0f}};
    // The half-size is 16 × scale times a depth factor: 0.1 at 10, 1.05 at 255, and 2 at both 500
    // and 900, where it stops growing.
    for (const Case& c : cases) {
        RenderSprite s = MakeSprite(&record_, 0.0f, 0.0f, c.z);
        s.object.flags |= RENDER_SPRITE_GROWS;
        s.object.scale[0] = 1.0f;
        s.object.scale[1] = 0.5f;
        DrawSprite(ctx_, ctx_.view, &s);
        EXPECT_NEAR(ctx_.spriteStats.halfWidth, 16.0f * c.factor, 1e-3) << c.z;
        EXPECT_NEAR(ctx_.spriteStats.halfHeight, 8.0f * c.factor, 1e-3) << c.z;
    }
}

TEST_F(Objects, SpritesAreClippedToTheViewAndDepthTested) {
    // Half-size 4 at depth 20 reaches past the left edge.
    RenderSprite s = MakeSprite(&record_, -19.0f, 0.0f, 20.0f);
    EXPECT_TRUE(DrawSprite(ctx_, ctx_.view, &s));
    // The sprite spans x from −23 to −15 at depth 20. Its left end is off screen, so drawn pixels
    // start at column 0 and stop near the right end.
    const int left = ScreenX(-23.0f, 20.0f), right = ScreenX(-15.0f, 20.0f);
    EXPECT_LT(left, 0);
    EXPECT_NE(Pixel(0, 32), kUntouched);
    EXPECT_NE(Pixel(right - 1, 32), kUntouched);
    EXPECT_EQ(Pixel(right + 2, 32), kUntouched);
    // Something nearer hides it.
    MakeTarget(64, 64);
    // With every depth at 1000, DrawSprite still reports true because it reached DrawPolygon, yet
    // no pixel passes the depth test.
    for (uint32_t& d : depth_)
        d = 1000;
    EXPECT_TRUE(DrawSprite(ctx_, ctx_.view, &s));
    EXPECT_EQ(CountDrawn(), 0);
    // Wholly outside: not drawn at all.
    RenderSprite away = MakeSprite(&record_, -200.0f, 0.0f, 20.0f);
    EXPECT_FALSE(DrawSprite(ctx_, ctx_.view, &away));
}

TEST_F(Objects, SpriteListsAndTheFrameCode) {
    RenderSprite first = MakeSprite(&record_, -10.0f, 0.0f, 40.0f);
    first.object.flags |= RENDER_SPRITE_FIRST_LIST;
    RenderSprite second = MakeSprite(&record_, 10.0f, 0.0f, 40.0f);
    RenderSprite hidden = MakeSprite(&record_, 0.0f, 10.0f, 40.0f);
    hidden.object.flags |= RENDER_OBJECT_NOT_DRAWN;
    RenderSprite invisible = MakeSprite(&record_, 0.0f, -10.0f, 40.0f);
    invisible.object.flags &= ~uint32_t(RENDER_OBJECT_VISIBLE);
    RenderSprite queued = MakeSprite(&record_, 0.0f, 0.0f, 40.0f);
    queued.object.frameCode = 1; // already queued in this scene
    RenderSprite odd = MakeSprite(&record_, 0.0f, 0.0f, 40.0f);
    odd.object.type = 11;
    // Eight entries, including a null one, with second appearing twice.
    RenderObject* list[] = {&first.object,     &second.object, &hidden.object, nullptr,
                            &invisible.object, &queued.object, &odd.object,    &second.object};
    scene_.objects = list;
    scene_.objectCount = 8;
    uint32_t ticks = 0;
    scene_.spriteTicks = &ticks;
    View();
    DrawObjectPasses(ctx_, &scene_);
    EXPECT_EQ(ctx_.spriteStats.drawn, 2u); // second once, though listed twice
    // Queuing sets frameCode to the scene's 1, and that is what stops second being drawn again.
    // Hidden keeps 0. Odd, of type 11, is still marked, though it is not counted among the sprites
    // drawn.
    EXPECT_EQ(first.object.frameCode, 1);
    EXPECT_EQ(hidden.object.frameCode, 0);
    EXPECT_EQ(odd.object.frameCode, 1);
    EXPECT_GT(ticks, 0u);
    // Column 32 on the row of height +10, where hidden would be drawn, stays untouched.
    EXPECT_EQ(Pixel(32, ScreenX(-10.0f, 40.0f)), kUntouched);
}

TEST_F(Objects, RotatableSpritesTurnWithTheirRotation) {
    // 16 × 4 world units at depth 20; turned a quarter about the view axis
    // it stands upright.
    auto extent = [&](float angle) {
        MakeTarget(64, 64);
        RenderSprite s = MakeSprite(&record_, 0.0f, 0.0f, 20.0f);
        s.object.flags |= RENDER_SPRITE_ROTATABLE;
        // Scales of 0.5 and 0.125 give half-sizes of 8 and 2, a 16 × 4 quad. The turn is the
        // quaternion (0, 0, sin a/2, cos a/2) about z.
        s.object.scale[0] = 0.5f;
        s.object.scale[1] = 0.125f;
        s.object.rotation[2] = std::sin(angle / 2);
        s.object.rotation[3] = std::cos(angle / 2);
        EXPECT_TRUE(DrawSprite(ctx_, ctx_.view, &s));
        int wide = 0, high = 0;
        for (int x = 0; x < 64; ++x)
            wide += Pixel(x, 32) != kUntouched;
        for (int y = 0; y < 64; ++y)
            high += Pixel(32, y) != kUntouched;
        return std::pair<int, int>(wide, high);
    };
    const auto flat = extent(0.0f), upright = extent(float(M_PI / 2));
    // Flat, the sprite is more than three times wider than tall, and upright it is the reverse;
    // its long side covers the same number of pixels within 2.
    EXPECT_GT(flat.first, 3 * flat.second);
    EXPECT_GT(upright.second, 3 * upright.first);
    EXPECT_NEAR(flat.first, upright.second, 2);
}

// ---- particles ----

RenderParticleSystem MakeSystem(const std::vector<RenderParticle>& particles, float size) {
    // The system points at the vector's data, which must outlive it.
    RenderParticleSystem s{};
    s.object.flags = RENDER_OBJECT_VISIBLE;
    s.object.rotation[3] = 1.0f;
    s.object.scale[0] = s.object.scale[1] = s.object.scale[2] = 1.0f;
    s.object.red = s.object.green = s.object.blue = 255;
    s.object.alpha = 255;
    s.object.type = RENDER_TYPE_PARTICLES;
    s.radius = 1000.0f;
    s.particleSize = size;
    s.particles = particles.data();
    s.particleCount = uint32_t(particles.size());
    return s;
}

RenderParticle Particle(float x, float y, float z, uint8_t grey = 200) {
    return RenderParticle{{x, y, z}, grey, grey, grey, 255};
}

TEST_F(Objects, ParticleIsADiamondAtItsDepth) {
    // Size 2 at depth 100: rows of 1, 3, 5, 3, 1 pixels.
    const float size = 2.5f * 100.0f / (ctx_.view.right - ctx_.view.left) / 0.5f;
    std::vector<RenderParticle> p = {Particle(0.0f, 0.0f, 100.0f)};
    RenderParticleSystem s = MakeSystem(p, size);
    DrawParticleSystem(ctx_, ctx_.view, &s);
    EXPECT_EQ(ctx_.particles.stats.particlesDrawn, 1u);
    // A size-2 diamond holds the cells with |dx| + |dy| ≤ 2, which is 1 + 3 + 5 + 3 + 1 = 13
    // pixels.
    EXPECT_EQ(CountDrawn(), 13);
    const int cx = int(lrintf(ctx_.view.cx)), cy = int(lrintf(ctx_.view.cy));
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -3; dx <= 3; ++dx)
            EXPECT_EQ(Pixel(cx + dx, cy + dy) != kUntouched, std::abs(dx) + std::abs(dy) <= 2)
                << dx << " " << dy;
    EXPECT_EQ(Pixel(cx, cy), Pack555(200, 200, 200));
    EXPECT_EQ(Depth(cx, cy),
              uint32_t(double(ctx_.view.Q * (1.0f - 7.0f / 100.0f)) * 65535.0 * 65535.0));
    // A nearer particle of another colour covers it; a farther one does not.
    std::vector<RenderParticle> q = {Particle(0.0f, 0.0f, 200.0f, 0),
                                     Particle(0.0f, 0.0f, 90.0f, 8)};
    RenderParticleSystem t = MakeSystem(q, size);
    DrawParticleSystem(ctx_, ctx_.view, &t);
    // The particle at 200 loses to the first one, while the one at 90 wins and leaves grey 8.
    EXPECT_EQ(Pixel(cx, cy), Pack555(8, 8, 8));
}

TEST_F(Objects, ParticlesJustOutsideTheViewAreNotDrawn) {
    // An x or −y of 100.5 at depth 100 lies just past the quarter-turn edge; depth 6 is too near,
    // and 5001 lies beyond farZ of 5000.
    std::vector<RenderParticle> p = {Particle(100.5f, 0.0f, 100.0f),
                                     Particle(0.0f, -100.5f, 100.0f), Particle(0.0f, 0.0f, 6.0f),
                                     Particle(0.0f, 0.0f, 5001.0f)};
    RenderParticleSystem s = MakeSystem(p, 40.0f);
    DrawParticleSystem(ctx_, ctx_.view, &s);
    EXPECT_EQ(ctx_.particles.stats.particlesDrawn, 0u);
    EXPECT_EQ(CountDrawn(), 0);
    // Just inside, a large diamond is cut at the view's edge.
    std::vector<RenderParticle> in = {Particle(99.0f, 0.0f, 100.0f)};
    RenderParticleSystem t = MakeSystem(in, 40.0f);
    DrawParticleSystem(ctx_, ctx_.view, &t);
    EXPECT_GT(CountDrawn(), 0);
    // At x = 99 the diamond's centre sits near the right edge, so the left half stays empty.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 32; ++x)
            EXPECT_EQ(Pixel(x, y), kUntouched);
}

TEST_F(Objects, ParticlesAreDrawnInBatchesOfSevenHundred) {
    // 1500 = 700 + 700 + 100.
    std::vector<RenderParticle> p(1500, Particle(0.0f, 0.0f, 100.0f));
    RenderParticleSystem s = MakeSystem(p, 1.0f);
    DrawParticleSystem(ctx_, ctx_.view, &s);
    ASSERT_EQ(ctx_.particles.stats.batches, 3u);
    EXPECT_EQ(ctx_.particles.stats.batchSizes[0], 700u);
    EXPECT_EQ(ctx_.particles.stats.batchSizes[1], 700u);
    EXPECT_EQ(ctx_.particles.stats.batchSizes[2], 100u);
    EXPECT_EQ(ctx_.particles.stats.particlesDrawn, 1500u);
}

TEST_F(Objects, ParticleSystemsOutsideTheViewAreNotQueued) {
    std::vector<RenderParticle> p = {Particle(0.0f, 0.0f, 0.0f)};
    RenderParticleSystem s = MakeSystem(p, 10.0f);
    s.radius = 5.0f;
    s.object.position[0] = -500.0f;
    s.object.position[2] = 100.0f;
    RenderObject* list[] = {&s.object};
    scene_.objects = list;
    scene_.objectCount = 1;
    View();
    DrawObjectPasses(ctx_, &scene_);
    EXPECT_EQ(ctx_.particles.stats.batches, 0u);
    // The system is moved into view, and frameCode is cleared so the second pass cannot take it as
    // already queued under the same scene code.
    s.object.position[0] = 0.0f;
    s.object.frameCode = 0;
    DrawObjectPasses(ctx_, &scene_);
    EXPECT_EQ(ctx_.particles.stats.batches, 1u);
}

// ---- poly grids and the order ----

struct TestGrid {
    // Four heights for a 2 × 2 grid; colours holds one entry for each height + 128.
    std::vector<int8_t> heights = std::vector<int8_t>(4, 0);
    std::vector<RenderGridColour> colours;
    RenderPolyGrid grid{};
    TestGrid(float red, float green, uint8_t alpha) {
        colours.assign(256, RenderGridColour{red, green, 0.0f, 255.0f});
        RenderObject& o = grid.object;
        o.flags = RENDER_OBJECT_VISIBLE;
        o.position[0] = -20.0f;
        o.position[1] = -10.0f;
        o.position[2] = 30.0f;
        o.rotation[3] = 1.0f;
        // Placed at height −10, below the camera, with scale 40.
        o.scale[0] = o.scale[1] = o.scale[2] = 40.0f;
        o.alpha = alpha;
        o.type = RENDER_TYPE_POLY_GRID;
        grid.heights = heights.data();
        grid.width = grid.height = 2;
        grid.colours = colours.data();
    }
};

TEST_F(Objects, OpaqueGridsComeBeforeTranslucentOnes) {
    const uint16_t red = Pack555(255, 0, 0), green = Pack555(0, 255, 0);
    for (int redFirst = 0; redFirst < 2; ++redFirst) {
        MakeTarget(64, 64);
        // Whichever grid is translucent, at alpha 128, is listed first, yet only the opaque grid's
        // colour shows and the translucent one leaves no pixel of its own.
        TestGrid a(255.0f, 0.0f, redFirst ? 255 : 128), b(0.0f, 255.0f, redFirst ? 128 : 255);
        // The translucent grid comes first in the list.
        RenderObject* list[] = {redFirst ? &b.grid.object : &a.grid.object,
                                redFirst ? &a.grid.object : &b.grid.object};
        scene_.objects = list;
        scene_.objectCount = 2;
        scene_.frameCode = uint16_t(10 + redFirst);
        View();
        DrawObjectPasses(ctx_, &scene_);
        EXPECT_EQ(ctx_.grids.stats.grids, 2u);
        EXPECT_GT(CountColour(redFirst ? red : green), 100);
        EXPECT_EQ(CountColour(redFirst ? green : red), 0);
        // The floor lies below the horizon.
        EXPECT_EQ(Pixel(32, 10), kUntouched);
        EXPECT_NE(Pixel(32, 40), kUntouched);
    }
}

TEST_F(Objects, LoweredGridsSitOneHundredAndTwentyEightBelow) {
    TestGrid plain(255.0f, 0.0f, 255);
    plain.heights = {5, 5, 5, 5};
    plain.grid.heights = plain.heights.data();
    plain.grid.object.scale[1] = 1.0f;
    plain.grid.object.position[1] = -15.0f; // heights of 5 at −10
    DrawPolyGrid(ctx_, ctx_.view, &plain.grid);
    const std::vector<uint16_t> expected = pixels_;
    EXPECT_GT(CountDrawn(), 100);
    MakeTarget(64, 64);
    TestGrid lowered(255.0f, 0.0f, 255);
    lowered.heights = {5, 5, 5, 5};
    lowered.grid.heights = lowered.heights.data();
    lowered.grid.object.flags |= RENDER_GRID_LOWERED;
    lowered.grid.object.scale[1] = 1.0f;
    // 113 + 5 − 128 = −10, so the lowered grid lies on the same surface as the plain one and gives
    // the same pixels.
    lowered.grid.object.position[1] = 113.0f;
    DrawPolyGrid(ctx_, ctx_.view, &lowered.grid);
    EXPECT_EQ(pixels_, expected);
    // The colour comes from the entry of height + 128.
    MakeTarget(64, 64);
    // Height 5 reads colour entry 5 + 128 = 133.
    plain.colours[133] = RenderGridColour{0.0f, 0.0f, 255.0f, 255.0f};
    DrawPolyGrid(ctx_, ctx_.view, &plain.grid);
    EXPECT_EQ(Pixel(32, 40), Pack555(0, 0, 255));
}

TEST_F(Objects, ModelsDrawBetweenTheSpriteLists) {
    // A model square and two sprites at one depth: the first sprite list
    // draws before the model, the second after it, and equal depths keep
    // what came first.
    TestModel m;
    m.AddSquare(0, 0.0f, 0.0f, 8.0f);
    RenderModelInstance* inst = m.Finish(40.0f);
    // The sprites at x −4 and 4 cover x from −8 to 0 and from 0 to 8 on the model square's plane.
    RenderSprite first = MakeSprite(&record_, -4.0f, 0.0f, 40.0f);
    first.object.flags |= RENDER_SPRITE_FIRST_LIST;
    RenderSprite second = MakeSprite(&record_, 4.0f, 0.0f, 40.0f);
    // The list order is second, model, first, but the pixels show first drawn before the model and
    // second after it.
    RenderObject* list[] = {&second.object, &inst->object, &first.object};
    scene_.objects = list;
    scene_.objectCount = 3;
    uint32_t modelTicks = 0;
    scene_.modelTicks = &modelTicks;
    View();
    DrawObjectPasses(ctx_, &scene_);
    const uint16_t modelColour = Pixel(32, 32 - 6);
    // Lookup outputs have a row of at most 31 and a texel of at least 1, so a row above 31 or a
    // texel of 0 marks a direct 5-5-5 colour, that of the flat-shaded model.
    EXPECT_EQ(RowOf(modelColour) > 31 || TexelOf(modelColour) == 0, true); // flat 5-5-5
    EXPECT_NE(Pixel(ScreenX(-5.0f, 40.0f), 32), modelColour);              // first sprite wins
    EXPECT_EQ(Pixel(ScreenX(5.0f, 40.0f), 32), modelColour);               // model wins over second
    EXPECT_GT(modelTicks, 0u);
}

} // namespace
