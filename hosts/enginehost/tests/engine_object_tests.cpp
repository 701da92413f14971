// The scene's smaller objects, the light lookup, the camera and the scene
// description of an object list, and a frame drawn through the stand-in module.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "display.h"
#include "engine_objects.h"
#include "enginehost.h"

namespace {

// p_cam = R(q) · (p − eye), with R as the renderer builds it from q.
void ToCamera(const float q[4], const float eye[3], const float p[3], float out[3]) {
    // q is read as (x, y, z, w).
    float x = q[0], y = q[1], z = q[2], w = q[3];
    // s = 2/|q|² lets a quaternion that is not unit still give a rotation; for a unit q it is 2.
    float s = 2.0f / (x * x + y * y + z * z + w * w);
    float r[3][3] = {{1 - s * (y * y + z * z), s * (x * y - z * w), s * (x * z + y * w)},
                     {s * (x * y + z * w), 1 - s * (x * x + z * z), s * (y * z - x * w)},
                     {s * (x * z - y * w), s * (y * z + x * w), 1 - s * (x * x + y * y)}};
    // The offset from the eye is rotated, not the point itself.
    float d[3] = {p[0] - eye[0], p[1] - eye[1], p[2] - eye[2]};
    for (int i = 0; i < 3; ++i)
        out[i] = r[i][0] * d[0] + r[i][1] * d[1] + r[i][2] * d[2];
}

TEST(EngineCamera, LooksAtTheTargetWithUpOnTop) {
    struct Case {
        float eye[3], target[3];
    } cases[] = {
        {{0, 0, 0}, {0, 0, 10}},      {{0, 0, 0}, {0, 0, -10}}, {{5, 2, -3}, {0, 1, 0}},
        {{-100, 50, 0}, {0, 0, 0}},   {{0, 0, 100}, {0, 0, 0}}, {{1, 1, 1}, {1, 21, 1}},
        {{0, 300, 0.01f}, {0, 0, 0}}, {{100, 0, 0}, {0, 0, 0}},
    };
    // For each eye and target the quaternion must be unit and carry the target onto the +z axis at
    // its own distance; tolerances grow with distance, 0.1 for a target 100 away.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.eye[0]) + " " + std::to_string(c.eye[1]) + " " +
                     std::to_string(c.eye[2]));
        float q[4];
        EngineLookAt(c.eye, c.target, q);
        float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        EXPECT_NEAR(len, 1.0f, 1e-4f);
        float cam[3];
        ToCamera(q, c.eye, c.target, cam);
        float dist = std::sqrt((c.target[0] - c.eye[0]) * (c.target[0] - c.eye[0]) +
                               (c.target[1] - c.eye[1]) * (c.target[1] - c.eye[1]) +
                               (c.target[2] - c.eye[2]) * (c.target[2] - c.eye[2]));
        EXPECT_NEAR(cam[0], 0.0f, 1e-3f * dist);
        EXPECT_NEAR(cam[1], 0.0f, 1e-3f * dist);
        EXPECT_NEAR(cam[2], dist, 1e-3f * dist);
        // A point above the target is above it on screen, unless we look
        // straight down or up.
        float above[3] = {c.target[0], c.target[1] + 1, c.target[2]};
        ToCamera(q, c.eye, above, cam);
        // Horizontal distance uses x and z only; for the eye at (0, 300, 0.01) it is 0.01, below
        // 1% of 300, so the up check is skipped for that near-vertical view.
        float horizontal = std::hypot(c.target[0] - c.eye[0], c.target[2] - c.eye[2]);
        if (horizontal > 0.01f * dist) {
            EXPECT_GT(cam[1], 0.0f);
        }
    }
    // Looking along +z is no rotation.
    float eye[3] = {0, 0, 0}, ahead[3] = {0, 0, 1}, q[4];
    EngineLookAt(eye, ahead, q);
    // w of 1 means the identity rotation.
    EXPECT_NEAR(q[3], 1.0f, 1e-6f);
    // x is to the right: looking along +z, +x is on the right.
    float right[3] = {1, 0, 5}, cam[3];
    ToCamera(q, eye, right, cam);
    // Positive camera x is to the right.
    EXPECT_GT(cam[0], 0.0f);
    // A target at the eye keeps the camera unrotated.
    EngineLookAt(eye, eye, q);
    // Compared exactly: a zero-length view direction yields the plain identity.
    EXPECT_EQ(q[3], 1.0f);
}

TEST(EngineScene, ObjectListCameraAndLight) {
    const float lightAt[3] = {1, 2, 3}, spriteAt[3] = {0, 5, 0};
    // Position, radius 40, then red 255, green 128 and blue 0.
    RenderDynamicLight light = EngineMakeDynamicLight(lightAt, 40, 255, 128, 0);
    // A sprite with no texture at spriteAt with scale 0.5.
    RenderSprite sprite = EngineMakeSprite(nullptr, spriteAt, 0.5f);
    RenderObject* objects[] = {&light.object, &sprite.object};
    EngineLight world;
    // The world light the scene's lightAt callback hands back.
    world.rgb[0] = 10;
    world.rgb[1] = 20;
    world.rgb[2] = 30;
    world.alpha = 77;
    float eye[3] = {0, 0, -100}, target[3] = {0, 0, 0};
    // Object scenes report kind 2. The wider side gets a 90-degree field and the other is narrowed
    // by the aspect: 800 by 400 gives fovX π/2 and tan(fovY/2) = 1 × 400/800 = 0.5.
    SceneDescription s = EngineObjectScene(800, 400, eye, target, objects, 2, &world);
    EXPECT_EQ(s.kind, 2);
    EXPECT_EQ(s.objects, objects);
    EXPECT_EQ(s.objectCount, 2);
    EXPECT_EQ(s.viewRect[2], 800);
    EXPECT_EQ(s.viewRect[3], 400);
    EXPECT_NEAR(s.fovX, 1.5707963f, 1e-6f);
    EXPECT_NEAR(std::tan(s.fovY / 2), 0.5f, 1e-6f);
    EXPECT_EQ(s.cameraPos[2], -100.0f);
    // The eye looks along +z at the target, so the rotation is the identity.
    EXPECT_NEAR(s.cameraRot[3], 1.0f, 1e-6f);
    EXPECT_EQ(s.colourScale[1], 1.0f);
    ASSERT_NE(s.lightAt, nullptr);
    float rgb[3];
    uint8_t alpha = 0;
    // lightAt is called with its user pointer and a point; here it returns the EngineLight's rgb
    // as floats and its alpha.
    s.lightAt(s.lightAtUser, eye, rgb, &alpha);
    EXPECT_EQ(rgb[0], 10.0f);
    EXPECT_EQ(rgb[2], 30.0f);
    EXPECT_EQ(alpha, 77);
    // Without a world light there is no lookup.
    EXPECT_EQ(EngineObjectScene(100, 200, eye, target, nullptr, 0, nullptr).lightAt, nullptr);
    // A tall 100 by 200 view swaps the roles: fovY is π/2 and tan(fovX/2) = 0.5.
    SceneDescription tall = EngineObjectScene(100, 200, eye, target, nullptr, 0, nullptr);
    EXPECT_NEAR(tall.fovY, 1.5707963f, 1e-6f);
    EXPECT_NEAR(std::tan(tall.fovX / 2), 0.5f, 1e-6f);

    EXPECT_EQ(light.object.type, RENDER_TYPE_LIGHT);
    EXPECT_EQ(light.object.red, 255);
    EXPECT_EQ(light.object.green, 128);
    EXPECT_EQ(light.radius, 40.0f);
    EXPECT_EQ(light.object.position[2], 3.0f);
    EXPECT_EQ(sprite.object.type, RENDER_TYPE_SPRITE);
    EXPECT_EQ(sprite.object.scale[1], 0.5f);
    EXPECT_EQ(sprite.texture, nullptr);
    EXPECT_EQ(sprite.object.flags & RENDER_OBJECT_VISIBLE,
              static_cast<uint32_t>(RENDER_OBJECT_VISIBLE));
}

TEST(EngineParticles, StayInsideTheirSphereAndMove) {
    EngineParticleSystem ps;
    const float origin[3] = {0, 0, 0};
    // 1500 particles around the origin; the checks read the resulting radius from the system
    // rather than from these arguments.
    EngineInitParticles(&ps, 1500, origin, 20, 50, nullptr);
    ASSERT_EQ(ps.system.particleCount, 1500u);
    // The render system points into the host object's vector, so resizing that vector would leave
    // the system pointing at freed storage.
    EXPECT_EQ(ps.system.particles, ps.particles.data());
    EXPECT_EQ(ps.system.object.type, RENDER_TYPE_PARTICLES);
    EXPECT_GT(ps.system.particleSize, 0.0f);
    std::vector<RenderParticle> before = ps.particles;
    // At every time, even one far past the others, each particle stays within the system's radius
    // and at or above y 0.
    for (float time : {0.0f, 333.0f, 1000.0f, 1999.0f, 123456.0f}) {
        EngineMoveParticles(&ps, time);
        for (const RenderParticle& p : ps.particles) {
            float r = std::sqrt(p.position[0] * p.position[0] + p.position[1] * p.position[1] +
                                p.position[2] * p.position[2]);
            ASSERT_LE(r, ps.system.radius) << time;
            ASSERT_GE(p.position[1], 0.0f);
        }
    }
    // Compared with the initial layout, more than 1400 of the 1500 must have changed height by 500
    // ms.
    EngineMoveParticles(&ps, 500.0f);
    int moved = 0;
    for (size_t i = 0; i < before.size(); ++i)
        moved += before[i].position[1] != ps.particles[i].position[1];
    EXPECT_GT(moved, 1400);
    // Colours vary between particles.
    EXPECT_NE(ps.particles[0].green, ps.particles[1499].green);
}

TEST(EnginePolyGridTest, WavesWithinTheHeightRange) {
    EnginePolyGrid pg;
    const float corner[3] = {-8, 0, -4};
    // A 17 by 9 grid from the corner (-8, 0, -4) with alpha 128: one height per point, 153 in all,
    // and a 256-entry palette.
    EngineInitPolyGrid(&pg, 17, 9, corner, nullptr, 128);
    EXPECT_EQ(pg.grid.object.type, RENDER_TYPE_POLY_GRID);
    EXPECT_EQ(pg.grid.object.alpha, 128);
    EXPECT_EQ(pg.grid.width, 17u);
    EXPECT_EQ(pg.grid.height, 9u);
    ASSERT_EQ(pg.heights.size(), 17u * 9u);
    ASSERT_EQ(pg.colours.size(), 256u);
    EXPECT_EQ(pg.grid.colours, pg.colours.data());
    // The palette's red rises from entry 0 to entry 255.
    EXPECT_LT(pg.colours[0].red, pg.colours[255].red);
    EngineWavePolyGrid(&pg, 0);
    std::vector<int8_t> first = pg.heights;
    EngineWavePolyGrid(&pg, 700);
    // Waving at another time changes the heights.
    EXPECT_NE(first, pg.heights);
    // Heights stay within ±60, inside the int8 range.
    for (int8_t h : pg.heights) {
        EXPECT_LE(h, 60);
        EXPECT_GE(h, -60);
    }
}

// A whole frame through the stand-in module: cleared, rendered, presented.
TEST(EngineFrame, DrawsThroughTheModule) {
    EngineHost host;
    host.echo = false;
    std::string error;
    // Drawing before a module is loaded fails.
    EXPECT_FALSE(EngineDrawScene(&host, nullptr));
    // Loads the stub module from its build folder, then opens a 64 by 48 headless display.
    ASSERT_TRUE(EngineHostLoad(&host, EngineModulePath(STUB_MODULE_DIR), &error)) << error;
    ASSERT_TRUE(EngineInitMode(&host, 64, 48, DISPLAY_HEADLESS, &error)) << error;
    // Sets a console variable through the module; the test expects its value, 1234, in the last
    // pixel of the presented frame.
    EngineRunConsoleLine(&host, "StubVar 1234");
    float eye[3] = {0, 0, -50}, target[3] = {0, 0, 0};
    SceneDescription scene = EngineObjectScene(64, 48, eye, target, nullptr, 0, nullptr);
    EXPECT_TRUE(EngineDrawScene(&host, &scene));
    int w = 0, h = 0;
    // DisplayLastFrame returns the last presented 16-bit frame and fills in its size.
    const uint16_t* frame = DisplayLastFrame(host.window, &w, &h);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame[w * h - 1], 1234);
    // The module is unloaded before the display is closed.
    EngineHostUnload(&host);
    DisplayClose();
}

} // namespace
