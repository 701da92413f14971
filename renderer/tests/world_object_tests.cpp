// A world scene's objects: found in the marked leaves, queued once before the
// world's polygons are added (so that dynamic lights reach those polygons),
// and the polygons' light lists emptied when the frame ends.
#include <gtest/gtest.h>

#include "console_vars.h"
#include "draw_fixture.h"
#include "dynamic_lights.h"
#include "mode_setup.h"
#include "object_passes.h"
#include "poly_pipeline.h"
#include "render_scene.h"
#include "span_buffer.h"
#include "world_fixture.h"
#include "world_render.h"

namespace {

constexpr int kW = 64, kH = 48;

class WorldObjects : public DrawTest {
  protected:
    void SetUp() override {
        DrawTest::SetUp();
        MakeTarget(kW, kH);
        ctx_.cv.DrawWorld = 1;
        ctx_.cv.DynamicLight = 1;
        ctx_.cv.DrawModels = 1;
        PoolInitGrow(&ctx_.pools.queuedObject, nullptr, kQueuedObjectNodeSize, 512, 64);
        PoolInitGrow(&ctx_.pools.lightList, nullptr, kLightListNodeSize, 64, 64);
        PoolInitGrow(&ctx_.pools.litPolygon, nullptr, kLightListNodeSize, 64, 64);
        PoolInitGrow(&ctx_.pools.objectQueue, nullptr, kObjectQueueNodeSize, 30, 30);
        ForgetObjectQueues(ctx_);
    }
    void TearDown() override {
        ForgetObjectQueues(ctx_);
        PoolFreeAll(&ctx_.pools.queuedObject);
        PoolFreeAll(&ctx_.pools.lightList);
        PoolFreeAll(&ctx_.pools.litPolygon);
        PoolFreeAll(&ctx_.pools.objectQueue);
        FreeWorldData(ctx_, object_);
        FreeSpanBuffer(ctx_);
        PoolFreeAll(&ctx_.pools.surface); // grown by the first world scene
        DrawTest::TearDown();
    }

    // Two walls facing the camera, one near the light and one far from it,
    // in one leaf; the leaf holds the given objects.
    void Build(std::vector<RenderObject*> inLeaf) {
        near_ = world_.Polygon({{-20, 10, 100}, {0, 10, 100}, {0, -10, 100}, {-20, -10, 100}},
                               world_.Surface(1));
        far_ = world_.Polygon({{500, 10, 900}, {520, 10, 900}, {520, -10, 900}, {500, -10, 900}},
                              world_.Surface(2));
        WorldNode* leaf = world_.Leaf({near_, far_}, {0, 0, 500, 2000});
        WorldNode* farNode = world_.Node(far_, nullptr, leaf);
        world_.Finish(world_.Node(near_, farNode, leaf));
        leafObjects_ = std::move(inLeaf);
        world_.leaves[0].objects = leafObjects_.data();
        world_.leaves[0].objectCount = uint32_t(leafObjects_.size());
        object_ = PrepareWorld(ctx_, &world_.host);
        ASSERT_NE(object_, nullptr);
        scene_ = WorldScene(object_, kW, kH);
        scene_.frameCode = 7;
        ASSERT_TRUE(SetUpView(ctx_, &scene_));
    }

    static RenderDynamicLight Light(float x, float y, float z, float radius, uint32_t flags = 0) {
        RenderDynamicLight l{};
        l.object.type = RENDER_TYPE_LIGHT;
        l.object.flags = RENDER_OBJECT_VISIBLE | flags;
        l.object.position[0] = x;
        l.object.position[1] = y;
        l.object.position[2] = z;
        l.object.red = l.object.green = l.object.blue = 255;
        l.radius = radius;
        return l;
    }

    static int ListLength(const WorldPolygon* p) {
        int n = 0;
        for (const PolygonLightNode* l = p->lights; l; l = l->next)
            ++n;
        return n;
    }

    TestWorld world_;
    WorldPolygon* near_ = nullptr;
    WorldPolygon* far_ = nullptr;
    std::vector<RenderObject*> leafObjects_;
    void* object_ = nullptr;
    SceneDescription scene_{};
};

TEST_F(WorldObjects, LightsInMarkedLeavesReachTheirPolygonsForOneFrame) {
    RenderDynamicLight lamp = Light(-10, 0, 90, 50);
    RenderDynamicLight oneSidedBehind = Light(-10, 0, 110, 50, RENDER_LIGHT_ONE_SIDED);
    RenderDynamicLight off = Light(-10, 0, 90, 50, RENDER_LIGHT_OFF);
    Build({&lamp.object, &oneSidedBehind.object, &off.object});
    ASSERT_NE(object_, nullptr);
    auto* world = static_cast<WorldRenderObject*>(object_);
    DrawWorld(ctx_, &scene_);
    // The lamp in front of the near wall reaches it; the one-sided light
    // behind it does not, the light that is off reaches nothing, and the far
    // wall lies beyond every radius.
    EXPECT_EQ(ListLength(near_), 1);
    EXPECT_EQ(ListLength(far_), 0);
    EXPECT_EQ(ctx_.lights.frame.count, 2);
    EXPECT_EQ(lamp.object.frameCode, 7);
    DrawObjectPasses(ctx_, &scene_);
    EXPECT_EQ(near_->lights, nullptr);
    (void)world;
}

TEST_F(WorldObjects, FortyFirstLightStillLightsPolygonsButIsNotListed) {
    std::vector<RenderDynamicLight> lights;
    for (int i = 0; i < 41; ++i)
        lights.push_back(Light(-10, 0, 90, 50));
    std::vector<RenderObject*> objects;
    for (auto& l : lights)
        objects.push_back(&l.object);
    Build(objects);
    ASSERT_NE(object_, nullptr);
    DrawWorld(ctx_, &scene_);
    EXPECT_EQ(ctx_.lights.frame.count, kMaxFrameLights);
    EXPECT_EQ(ListLength(near_), 41);
    DrawObjectPasses(ctx_, &scene_);
    EXPECT_EQ(near_->lights, nullptr);
}

TEST_F(WorldObjects, LeafObjectsQueuedOnceButThoseExcludedFromThePass) {
    RenderDynamicLight inLeaf = Light(-10, 0, 90, 50);
    RenderDynamicLight excluded = Light(-10, 0, 90, 50, RENDER_OBJECT_NO_PVS);
    Build({&inLeaf.object, &excluded.object});
    ASSERT_NE(object_, nullptr);
    // The excluded light also stands in the scene's own list: it is queued
    // from there, and the light in the leaf listed twice is queued once.
    RenderObject* listed[] = {&excluded.object, &inLeaf.object};
    scene_.objects = listed;
    scene_.objectCount = 2;
    DrawWorld(ctx_, &scene_);
    EXPECT_EQ(ctx_.lights.frame.count, 2);
    EXPECT_EQ(ListLength(near_), 2);
    DrawObjectPasses(ctx_, &scene_);

    // Without the scene list only the leaf's own light is queued.
    scene_.objects = nullptr;
    scene_.objectCount = 0;
    scene_.frameCode = 8;
    ASSERT_TRUE(SetUpView(ctx_, &scene_));
    DrawWorld(ctx_, &scene_);
    EXPECT_EQ(ctx_.lights.frame.count, 1);
    DrawObjectPasses(ctx_, &scene_);
}

TEST_F(WorldObjects, WorldModelsOfTheSceneAreDrawnAfterTheWorld) {
    Build({});
    ASSERT_NE(object_, nullptr);
    // A door: a wall of its own placed 60 units ahead, in the object list.
    TestWorld doorParts;
    WorldPolygon* door = doorParts.Polygon({{-5, 5, 0}, {5, 5, 0}, {5, -5, 0}, {-5, -5, 0}},
                                           doorParts.Surface(0x0333));
    WorldPolygon* doorPolygons[] = {door};
    RenderWorldModel model{};
    model.object.type = RENDER_TYPE_WORLD_MODEL;
    model.object.flags = RENDER_OBJECT_VISIBLE;
    model.object.position[2] = 60;
    model.object.rotation[3] = 1;
    model.object.scale[0] = model.object.scale[1] = model.object.scale[2] = 1;
    model.polygons = doorPolygons;
    model.polygonCount = 1;
    RenderObject* listed[] = {&model.object};
    scene_.objects = listed;
    scene_.objectCount = 1;
    DrawWorld(ctx_, &scene_);
    DrawObjectPasses(ctx_, &scene_);
    EXPECT_EQ(Pixel(kW / 2, kH / 2), 0x0333);
}

} // namespace
