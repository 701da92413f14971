// The polygon pipeline: view set-up, transform, clipping, projection, the
// gradient fit, scan conversion, and the diagnostic polygon export.
#include <cmath>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "console_vars.h"
#include "draw_fixture.h"
#include "frame_buffer.h"
#include "poly_pipeline.h"
#include "render_scene.h"

namespace {

constexpr float kHalfPi = 1.57079632679f;

SceneDescription Scene(int width, int height, float fovX, float fovY, float far = 5000.0f) {
    SceneDescription s{};
    s.kind = 2;
    s.viewRect[0] = 0;
    s.viewRect[1] = 0;
    s.viewRect[2] = width;
    s.viewRect[3] = height;
    s.fovX = fovX;
    s.fovY = fovY;
    s.farZ = far;
    s.cameraRot[3] = 1.0f;
    return s;
}

ClipVertex Camera(float x, float y, float z, uint8_t red = 0, uint8_t alpha = 0) {
    ClipVertex v{};
    v.x = x;
    v.y = y;
    v.z = z;
    v.red = red;
    v.alpha = alpha;
    return v;
}

// A fresh context for each test (large: on the heap).
class ContextTest : public ::testing::Test {
  protected:
    // context_ is declared before ctx_, so it is already built when the reference binds; members
    // initialise in declaration order, and swapping the two lines would bind ctx_ through an empty
    // pointer.
    std::unique_ptr<RastelContext> context_ = std::make_unique<RastelContext>();
    RastelContext& ctx_ = *context_;
};
using View = ContextTest;

// With 640 columns, hw and cx are 319.95, and projX matches them because tan(45°) is 1. The point
// (100, 0, 100) then lands at cx + projX·x/z = 319.95 + 319.95 = 639.9. w is 1/z = 0.01 and depth
// is Q·(1 − near/z) with near 7. The combined TransformProjectVertices must agree with the two
// separate calls.
TEST_F(View, FortyFiveDegreesProjectsToTheRightEdge) {
    SceneDescription s = Scene(640, 480, kHalfPi, kHalfPi);
    ASSERT_TRUE(SetUpView(ctx_, &s));
    EXPECT_NEAR(ctx_.view.hw, 319.95f, 1e-4f);
    EXPECT_NEAR(ctx_.view.cx, 319.95f, 1e-4f);
    EXPECT_NEAR(ctx_.view.projX, 319.9499f, 1e-4f);
    EXPECT_NEAR(ctx_.view.hh, 239.95f, 1e-4f);
    ClipVertex v = Camera(100.0f, 0.0f, 100.0f); // world = camera space here
    ClipVertex combined = v;
    TransformVertex(ctx_.view, &v);
    ProjectVertex(ctx_.view, &v);
    EXPECT_NEAR(v.x, 639.8999f, 1e-3f);
    EXPECT_NEAR(v.y, 239.95f, 1e-3f);
    EXPECT_NEAR(v.w, 0.01f, 1e-7f);
    EXPECT_NEAR(v.z, ctx_.view.Q * (1.0f - 7.0f / 100.0f), 1e-6f);
    TransformProjectVertices(ctx_.view, &combined, 1);
    EXPECT_NEAR(combined.x, v.x, 1e-3f);
    EXPECT_NEAR(combined.y, v.y, 1e-3f);
    EXPECT_NEAR(combined.z, v.z, 1e-6f);
    // Depth runs from 0 at the near plane to 1 at the far plane.
    ClipVertex nearV = Camera(0, 0, 7.0f), farV = Camera(0, 0, 5000.0f);
    // At z 7 depth is Q·(1 − 7/7) = 0. At z 5000, Q is 5000/4993 and the factor is 4993/5000, so
    // the product is exactly 1.
    ProjectVertex(ctx_.view, &nearV);
    ProjectVertex(ctx_.view, &farV);
    EXPECT_NEAR(nearV.z, 0.0f, 1e-6f);
    EXPECT_NEAR(farV.z, 1.0f, 1e-6f);
}

// SetUpView clamps farZ. A far of 1 rises to 3, 1e6 falls to 50000, and NaN also becomes 3. nearZ
// stays 7, Q is always far/(far − near), and clipMask 63 has one bit for each of the six frustum
// planes.
TEST_F(View, FarDistanceIsLimited) {
    struct Case {
        float far, expected;
    } cases[] = {{1.0f, 3.0f},
                 {1e6f, 50000.0f},
                 {1000.0f, 1000.0f},
                 {std::numeric_limits<float>::quiet_NaN(), 3.0f}};
    for (const Case& c : cases) {
        SceneDescription s = Scene(64, 48, 1.0f, 0.8f, c.far);
        ASSERT_TRUE(SetUpView(ctx_, &s));
        EXPECT_EQ(ctx_.view.farZ, c.expected);
        EXPECT_EQ(ctx_.view.nearZ, 7.0f);
        EXPECT_FLOAT_EQ(ctx_.view.Q, c.expected / (c.expected - 7.0f));
        EXPECT_EQ(ctx_.view.clipMask, 63u);
    }
}

// Each case breaks one part of a valid scene: zero horizontal fov, a non-finite camera coordinate,
// zero view width, or no description at all. SetUpView must return false for every one.
TEST_F(View, UnusableScenesAreRefused) {
    SceneDescription s = Scene(64, 48, 1.0f, 0.8f);
    s.fovX = 0.0f;
    EXPECT_FALSE(SetUpView(ctx_, &s));
    s = Scene(64, 48, 1.0f, 0.8f);
    s.cameraPos[1] = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(SetUpView(ctx_, &s));
    s = Scene(64, 48, 1.0f, 0.8f);
    s.viewRect[2] = 0;
    EXPECT_FALSE(SetUpView(ctx_, &s));
    EXPECT_FALSE(SetUpView(ctx_, nullptr));
}

// With the camera at x 10 and a quarter turn about y, the world point one unit along +x ends up at
// camera z −1, which is directly behind. Scaling the quaternion by 2 must give the same result, so
// SetUpView normalises the rotation before using it.
TEST_F(View, QuaternionNeedNotBeUnit) {
    // A quarter turn about y, once unit and once twice as long.
    const float h = std::sqrt(0.5f);
    for (float scale : {1.0f, 2.0f}) {
        SceneDescription s = Scene(64, 64, kHalfPi, kHalfPi);
        s.cameraRot[0] = 0.0f;
        s.cameraRot[1] = h * scale;
        s.cameraRot[2] = 0.0f;
        s.cameraRot[3] = h * scale;
        s.cameraPos[0] = 10.0f;
        ASSERT_TRUE(SetUpView(ctx_, &s));
        ClipVertex v = Camera(11.0f, 0.0f, 0.0f);
        TransformVertex(ctx_.view, &v);
        EXPECT_NEAR(v.x, 0.0f, 1e-5f) << scale;
        EXPECT_NEAR(v.y, 0.0f, 1e-5f);
        EXPECT_NEAR(v.z, -1.0f, 1e-5f);
    }
    // A zero quaternion is the identity.
    SceneDescription s = Scene(64, 64, kHalfPi, kHalfPi);
    // Scene leaves the other three components at zero, so this makes the whole quaternion zero.
    s.cameraRot[3] = 0.0f;
    ASSERT_TRUE(SetUpView(ctx_, &s));
    ClipVertex v = Camera(1.0f, 2.0f, 3.0f);
    TransformVertex(ctx_.view, &v);
    EXPECT_NEAR(v.x, 1.0f, 1e-5f);
    EXPECT_NEAR(v.z, 3.0f, 1e-5f);
}

// The camera sits at z −50, so world z 50 is 100 ahead and world z 951 is past the far distance of
// 1000. The lambda returns dot(plane, point) − d, which is positive on the inside. The planes are
// indexed near, far, left, top, right, bottom. The point (60, 0, 10) is 60 ahead at x 60, so it
// lies on the right plane because the half-angle is 45°. corners[2] sits at x = y = 1000 on the
// far plane, which is world z 950.
TEST_F(View, FrustumPlanesAndCorners) {
    SceneDescription s = Scene(64, 64, kHalfPi, kHalfPi, 1000.0f);
    s.cameraPos[2] = -50.0f;
    ASSERT_TRUE(SetUpView(ctx_, &s));
    auto value = [&](int plane, float x, float y, float z) {
        const float* p = ctx_.view.planes[plane];
        return p[0] * x + p[1] * y + p[2] * z - p[3];
    };
    for (int p = 0; p < 6; ++p)
        EXPECT_GT(value(p, 0.0f, 0.0f, 50.0f), 0.0f) << p;  // 100 ahead of the camera
    EXPECT_LT(value(0, 0.0f, 0.0f, -47.0f), 0.0f);          // nearer than 7
    EXPECT_LT(value(1, 0.0f, 0.0f, 951.0f), 0.0f);          // beyond 1000
    EXPECT_LT(value(2, -200.0f, 0.0f, 50.0f), 0.0f);        // left
    EXPECT_LT(value(3, 0.0f, 200.0f, 50.0f), 0.0f);         // top
    EXPECT_LT(value(4, 200.0f, 0.0f, 50.0f), 0.0f);         // right
    EXPECT_LT(value(5, 0.0f, -200.0f, 50.0f), 0.0f);        // bottom
    EXPECT_NEAR(value(4, 60.0f, 0.0f, 10.0f), 0.0f, 1e-3f); // on the right plane
    EXPECT_EQ(ctx_.view.corners[0][2], -50.0f);
    EXPECT_NEAR(ctx_.view.corners[2][0], 1000.0f, 0.1f);
    EXPECT_NEAR(ctx_.view.corners[2][1], 1000.0f, 0.1f);
    EXPECT_NEAR(ctx_.view.corners[2][2], 950.0f, 0.1f);
}

// The identity camera at the origin makes these vertices camera-space coordinates. Near is 7 and
// far is 1000, and out_ holds the 16 vertices passed as the output capacity.
class ClipTest : public ContextTest {
  protected:
    void SetUp() override {
        SceneDescription s = Scene(64, 64, kHalfPi, kHalfPi, 1000.0f);
        ASSERT_TRUE(SetUpView(ctx_, &s));
    }
    ClipVertex out_[16];
};

// Every z is below 7, so both the single-plane clip and the all-plane clip return zero vertices.
TEST_F(ClipTest, TriangleNearerThanNearIsDropped) {
    ClipVertex tri[3] = {Camera(0, 0, 1), Camera(1, 0, 2), Camera(0, 1, 6.99f)};
    const ClipVertex* result;
    EXPECT_EQ(ClipPolygon(ctx_.view, tri, 3, out_, 16, kClipNear, &result), 0);
    ClipVertex* list = tri;
    EXPECT_EQ(ClipToMask(ctx_, ctx_.view, &list, 3, kClipAll), 0);
}

// Vertices exactly on the near or far plane count as inside. When nothing is cut, the input
// pointer comes back unchanged and out_ is not used.
TEST_F(ClipTest, VerticesOnNearAndFarAreInside) {
    ClipVertex tri[3] = {Camera(0, 0, 7.0f), Camera(1, 0, 1000.0f), Camera(0, 1, 500.0f)};
    const ClipVertex* result;
    EXPECT_EQ(ClipPolygon(ctx_.view, tri, 3, out_, 16, kClipNear, &result), 3);
    EXPECT_EQ(result, tri);
    EXPECT_EQ(ClipPolygon(ctx_.view, tri, 3, out_, 16, kClipFar, &result), 3);
    EXPECT_EQ(result, tri);
    ClipVertex* list = tri;
    EXPECT_EQ(ClipToMask(ctx_, ctx_.view, &list, 3, kClipNear | kClipFar), 3);
    EXPECT_EQ(list, tri);
}

// A at z 0 is outside, while B and C at z 14 are inside. On edge C→A the cut falls at t = (14 −
// 7)/14 = 0.5. That gives x 7, red 200→100, alpha 20→15 and u 8→4, and the triangle becomes a
// quad.
TEST_F(ClipTest, TriangleCrossingTheNearPlane) {
    ClipVertex tri[3] = {Camera(0, 0, 0, 0, 10), Camera(0, 14, 14, 200, 20),
                         Camera(14, 0, 14, 200, 20)};
    tri[0].u = 0.0f;
    tri[2].u = 8.0f;
    const ClipVertex* result;
    ASSERT_EQ(ClipPolygon(ctx_.view, tri, 3, out_, 16, kClipNear, &result), 4);
    EXPECT_EQ(result, out_);
    // The walk starts at the last vertex: C, C→A, A→B, B.
    EXPECT_EQ(out_[0].x, 14.0f);
    EXPECT_FLOAT_EQ(out_[1].x, 7.0f);
    EXPECT_EQ(out_[1].z, 7.0f);
    EXPECT_EQ(out_[1].red, 100);
    EXPECT_EQ(out_[1].alpha, 15);
    EXPECT_FLOAT_EQ(out_[1].u, 4.0f);
    EXPECT_FLOAT_EQ(out_[2].y, 7.0f);
    EXPECT_EQ(out_[2].z, 7.0f);
    EXPECT_EQ(out_[3].y, 14.0f);
}

// For a 90° fov each screen plane is |x| = z or |y| = z. One vertex sits at 150 with z 100, beyond
// that plane, and the other two are inside. The result must be a quad with exactly two vertices
// landing exactly on the cut plane.
TEST_F(ClipTest, TriangleCrossingEachScreenEdge) {
    struct Case {
        uint32_t plane;
        ClipVertex outside;
    } cases[] = {{kClipLeft, Camera(-150, 0, 100)},
                 {kClipTop, Camera(0, 150, 100)},
                 {kClipRight, Camera(150, 0, 100)},
                 {kClipBottom, Camera(0, -150, 100)}};
    for (const Case& c : cases) {
        ClipVertex tri[3] = {c.outside, Camera(-10, -10, 100), Camera(10, 10, 100)};
        const ClipVertex* result;
        ASSERT_EQ(ClipPolygon(ctx_.view, tri, 3, out_, 16, c.plane, &result), 4) << c.plane;
        int onPlane = 0;
        for (int i = 0; i < 4; ++i) {
            const ClipVertex& v = out_[i];
            EXPECT_EQ(v.z, 100.0f);
            switch (c.plane) {
            case kClipLeft:
                onPlane += v.x == -v.z;
                break;
            case kClipTop:
                onPlane += v.y == v.z;
                break;
            case kClipRight:
                onPlane += v.x == v.z;
                break;
            default:
                onPlane += v.y == -v.z;
                break;
            }
        }
        EXPECT_EQ(onPlane, 2) << c.plane;
        // Clipped with every plane the same polygon results.
        ClipVertex* list = tri;
        // The other planes do not cut this triangle, so clipping against all of them still gives
        // four vertices.
        EXPECT_EQ(ClipToMask(ctx_, ctx_.view, &list, 3, kClipAll), 4);
    }
}

TEST_F(ClipTest, CornerCutByTwoPlanes) {
    // (150, 150, 100) lies outside both the right and the top plane. Cutting it off twice turns
    // three vertices into five, and every survivor must satisfy x ≤ z and y ≤ z.
    ClipVertex tri[3] = {Camera(150, 150, 100), Camera(0, -10, 100), Camera(-10, 0, 100)};
    ClipVertex* list = tri;
    const int n = ClipToMask(ctx_, ctx_.view, &list, 3, kClipAll);
    ASSERT_EQ(n, 5);
    for (int i = 0; i < n; ++i) {
        EXPECT_LE(list[i].x, list[i].z);
        EXPECT_LE(list[i].y, list[i].z);
    }
}

// Vertex light spans 32 to 223. Dividing by 8 gives shade rows 4 to 27, which is why a white quad
// later reads as row 27.
TEST(VertexLight, ColourBytesGiveLightThirtyTwoTo223) {
    ClipVertex black{}, white{};
    white.red = white.green = white.blue = 255;
    EXPECT_EQ(VertexLight(black), 32);
    EXPECT_EQ(VertexLight(white), 223);
    EXPECT_EQ(VertexLight(black) / 8, 4);
    EXPECT_EQ(VertexLight(white) / 8, 27);
}

// Light falls off linearly with distance up to the radius and is added to the colour, with the
// result held between 0 and 255. A vertex at distance 0 goes from 0 to 251. At distance 10 it
// gains half the strength, and at distance 30 it is untouched. The dark light then pulls v[0] from
// 251 to 0, and v[1] from 126 by 127.5, stopping at 0.
TEST(DynamicLights, BrightLightensDarkDarkens) {
    const float plane[4] = {0, 0, 1, 0};
    PolygonLight bright{{0, 0, 5}, 20.0f, 255, 255, 255}; // luminance 253, strength 251
    PolygonLight dark{{0, 0, 5}, 20.0f, 0, 0, 0};         // strength -255
    PolygonLightNode brightNode{&bright, nullptr}, darkNode{&dark, nullptr};
    ClipVertex v[3] = {Camera(0, 0, 5, 0), Camera(0, 10, 5, 0), Camera(0, 30, 5, 100)};
    ApplyDynamicLights(v, 3, plane, &brightNode);
    EXPECT_EQ(v[0].red, 251);
    EXPECT_EQ(v[1].red, 126); // (1 - 0.5) · 251 = 125.5, rounded to even
    EXPECT_EQ(v[2].red, 100); // out of reach
    ApplyDynamicLights(v, 3, plane, &darkNode);
    EXPECT_EQ(v[0].red, 0);
    // A light farther from the plane than its radius does nothing.
    PolygonLight far{{0, 0, 30}, 20.0f, 255, 255, 255};
    PolygonLightNode farNode{&far, nullptr};
    ApplyDynamicLights(v, 3, plane, &farNode);
    // v[1] is still 0 from the dark light, and the far light changes nothing.
    EXPECT_EQ(v[1].red, 0);
}

TEST(ObjectRotation, BrokenQuaternionsAreNoRotation) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const float h = std::sqrt(0.5f);
    // Where the rotation takes the x axis.
    struct Case {
        float q[4];
        float x[3];
    } cases[] = {
        {{0, 0, 0, 1}, {1, 0, 0}},
        {{0, 0, h, h}, {0, 1, 0}},           // a quarter turn about z
        {{0, 0, 100000, 100000}, {0, 1, 0}}, // the same at the largest size taken
        {{1000, 0, 0, 0}, {1, 0, 0}},        // a half turn about x, long
        {{0, 1000, 0, 0}, {-1, 0, 0}},       // a half turn about y, long
        {{0, 100001, 0, 0}, {1, 0, 0}},      // beyond ±100000: none
        {{0, -200000, 0, 1}, {1, 0, 0}},
        {{0, 1, 0, 1e30f}, {1, 0, 0}}, // one component far out drops all
        {{0, 1, 0, kNaN}, {1, 0, 0}},
        {{kInf, 0, 0, 1}, {1, 0, 0}},
        {{0, 0, -kInf, 0}, {1, 0, 0}},
    };
    // Column 0 of the matrix is the image of the x axis. Only finite quaternions with every
    // component within ±100000 are used; any other input gives the identity.
    for (const Case& c : cases) {
        float r[3][3];
        ObjectRotationMatrix(c.q, r);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(r[i][0], c.x[i], 1e-5f)
                << c.q[0] << " " << c.q[1] << " " << c.q[2] << " " << c.q[3] << " row " << i;
    }
}

using ScanTest = DrawTest;

// This builds a vertex that is already projected, with z 0.5, w 1 and the same grey in all three
// colour bytes.
ClipVertex Screen(float x, float y, uint8_t grey = 0) {
    ClipVertex v{};
    v.x = x;
    v.y = y;
    v.z = 0.5f;
    v.w = 1.0f;
    v.red = v.green = v.blue = grey;
    return v;
}

// Rows run from ceil(top) up to ceil(bottom), not including the last. A top of 10 starts at row 10
// and a top of 10.2 starts at row 11. On row 11 the right edge from (0, top) to (20, 12) is at
// 20·(11 − top)/(12 − top). That is 10 for top 10, and 0.8·20/1.8 ≈ 8.89 for top 10.2.
TEST_F(ScanTest, RowsRunFromCeilToCeil) {
    struct Case {
        float top;
        int first, end;
        float x11;
    } cases[] = {{10.0f, 10, 12, 10.0f}, {10.2f, 11, 12, 0.8f * 20.0f / 1.8f}};
    for (const Case& c : cases) {
        ClipVertex tri[3] = {Screen(0, c.top), Screen(20, 12), Screen(0, 12)};
        int first, end;
        ASSERT_TRUE(ScanConvert(ctx_, ctx_.view.target, tri, 3, &first, &end));
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(end, c.end);
        EXPECT_NEAR(ctx_.pipeline.spanRows[11].rightX, c.x11, 1e-4f);
        EXPECT_EQ(ctx_.pipeline.spanRows[11].leftX, 0.0f);
        EXPECT_EQ(ctx_.pipeline.spanRows[11].leftLight, 32.0f);
    }
}

// Grey 0 gives light 32 and grey 255 gives 223. Over the 10 rows, both edges step (223 − 32)/10 =
// 19.1 per row, and the right edge x steps one column per row.
TEST_F(ScanTest, LightAndXAreStepped) {
    ClipVertex tri[3] = {Screen(4, 0, 0), Screen(14, 10, 255), Screen(4, 10, 255)};
    int first, end;
    ASSERT_TRUE(ScanConvert(ctx_, ctx_.view.target, tri, 3, &first, &end));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(end, 10);
    for (int y = 0; y < 10; ++y) {
        EXPECT_NEAR(ctx_.pipeline.spanRows[y].rightX, 4.0f + y, 1e-4f);
        EXPECT_NEAR(ctx_.pipeline.spanRows[y].rightLight, 32.0f + 19.1f * y, 1e-3f);
        EXPECT_NEAR(ctx_.pipeline.spanRows[y].leftLight, 32.0f + 19.1f * y, 1e-3f);
    }
}

// The triangle starts above row 0 and reaches past the right and bottom of the target. Rows are
// limited to 0..16 and x to columns 0..39. The second triangle lies wholly below the last row, so
// ScanConvert returns false.
TEST_F(ScanTest, RowsAndColumnsStayOnTheTarget) {
    ClipVertex tri[3] = {Screen(-50, -5), Screen(100, 30), Screen(-50, 30)};
    int first, end;
    ASSERT_TRUE(ScanConvert(ctx_, ctx_.view.target, tri, 3, &first, &end));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(end, 16);
    for (int y = 0; y < 16; ++y) {
        EXPECT_GE(ctx_.pipeline.spanRows[y].rightX, 0.0f);
        EXPECT_LE(ctx_.pipeline.spanRows[y].rightX, 39.0f);
        EXPECT_EQ(ctx_.pipeline.spanRows[y].leftX, 0.0f);
    }
    ClipVertex below[3] = {Screen(0, 20), Screen(5, 25), Screen(0, 25)};
    EXPECT_FALSE(ScanConvert(ctx_, ctx_.view.target, below, 3, &first, &end));
}

// Each attribute here is exactly linear in x and y, so the fit must recover the coefficients. Step
// values are the per-pixel slope scaled for fixed-point depth, or multiplied by 16 for the
// 16-pixel steps. Three collinear points give no plane, and a NaN coordinate makes DrawPolygon
// refuse the polygon.
TEST_F(ScanTest, GradientsFitThePlanes) {
    ctx_.textures.binding.scale = 0.5f;
    ClipVertex tri[3] = {Screen(0, 0), Screen(10, 0), Screen(0, 10)};
    auto depth = [](float x, float y) { return 0.001f * x + 0.002f * y + 0.3f; };
    for (ClipVertex& v : tri) {
        v.z = depth(v.x, v.y);
        v.w = 0.5f + 0.01f * v.x;
        v.u = 3.0f * v.x;
    }
    SpanGradients g;
    ASSERT_TRUE(FitGradients(ctx_, tri, 3, &g));
    EXPECT_NEAR(g.depthX, 0.001f, 1e-7f);
    EXPECT_NEAR(g.depthY, 0.002f, 1e-7f);
    EXPECT_NEAR(g.depthOrigin, 0.3f, 1e-7f);
    EXPECT_NEAR(g.depthStep, 4294902, 8); // round(0.001 × 65536 × 65535)
    EXPECT_NEAR(g.wX, 0.01f, 1e-7f);
    EXPECT_NEAR(g.wStep16, 0.16f, 1e-6f);
    // a = w · 0.5 · u at (10, 0): 0.6 · 15 = 9.
    EXPECT_NEAR(g.aX * 10.0f + g.aOrigin, 9.0f, 1e-4f);
    EXPECT_NEAR(g.aStep16, 16.0f * g.aX, 1e-6f);
    ClipVertex line[3] = {Screen(0, 0), Screen(5, 5), Screen(10, 10)};
    EXPECT_FALSE(FitGradients(ctx_, line, 3, &g));
    ClipVertex bad[3] = {Screen(0, 0), Screen(10, 0), Screen(0, 10)};
    bad[1].x = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(DrawPolygon(ctx_, ctx_.view, bad, 3, 0, 255, 0, DrawSpansKeyed));
}

// The scene is 40 by 16 with a horizontal fov of 90° and tan of the vertical half-angle 0.4. At z
// 100, x ±50 projects to about 20 ± 10 and y ±20 to about 8 ± 4, which gives the 20 by 8 rectangle
// used below.
class TestPolygons : public DrawTest {
  protected:
    void SetUp() override {
        DrawTest::SetUp();
        scene_ = Scene(40, 16, kHalfPi, 2.0f * std::atan(0.4f));
        record_.moduleTexture = &texture_;
    }
    // A quad at depth z spanning world x ±50 and y ±20: screen columns about
    // 10..30 and rows 4..12, clockwise on the screen.
    RastelTestPolygon Quad(float z, int variant = RASTEL_SPANS_KEYED) {
        RastelTestPolygon p{};
        p.vertexCount = 4;
        const float xy[4][2] = {{-50, 20}, {50, 20}, {50, -20}, {-50, -20}};
        for (int i = 0; i < 4; ++i) {
            p.vertices[i] = {xy[i][0], xy[i][1], z, 0.0f, 0.0f, 255, 255, 255, 255};
            p.vertices[i].u = xy[i][0] < 0 ? 0.0f : 15.0f;
            p.vertices[i].v = xy[i][1] > 0 ? 0.0f : 7.0f;
        }
        p.texture = &record_;
        p.variant = variant;
        p.alpha = 255;
        p.flatColour = 0x0421;
        return p;
    }
    SceneDescription scene_;
    HostTextureRecord record_{};
};

TEST_F(TestPolygons, TexturedQuadFillsItsRectangle) {
    RastelTestPolygon quad = Quad(100.0f);
    EXPECT_EQ(DrawTestPolygons(ctx_, &scene_, &quad, 1), 1);
    int drawn = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 40; ++x) {
            const bool inside = x >= 10 && x < 30 && y >= 4 && y < 12;
            EXPECT_EQ(Pixel(x, y) != kUntouched, inside) << x << "," << y;
            if (Pixel(x, y) == kUntouched) continue;
            ++drawn;
            EXPECT_EQ(RowOf(Pixel(x, y)), 27); // white vertices: light 223
            EXPECT_LT(Depth(x, y), kFar);
        }
    // 20 columns by 8 rows gives 160 pixels.
    EXPECT_EQ(drawn, 160);
    // After drawing, DrawTestPolygons leaves no texture bound.
    EXPECT_EQ(ctx_.textures.binding.texture, nullptr);
}

// The flat variant, a missing texture, or the DrawFlat console variable each switch to the flat
// colour. Every case still fills the same 160 pixels. MakeTarget clears the target before each
// case.
TEST_F(TestPolygons, VariantsAndFlatFallbacks) {
    struct Case {
        int variant;
        bool texture, drawFlat;
        bool flat;
    } cases[] = {{RASTEL_SPANS_OPAQUE, true, false, false},
                 {RASTEL_SPANS_KEYED, true, false, false},
                 {RASTEL_SPANS_FLAT, true, false, true},
                 {RASTEL_SPANS_KEYED, false, false, true},
                 {RASTEL_SPANS_OPAQUE, true, true, true}};
    for (const Case& c : cases) {
        MakeTarget(40, 16);
        ctx_.cv.DrawFlat = c.drawFlat;
        RastelTestPolygon quad = Quad(100.0f, c.variant);
        if (!c.texture) quad.texture = nullptr;
        EXPECT_EQ(DrawTestPolygons(ctx_, &scene_, &quad, 1), 1);
        EXPECT_EQ(Pixel(20, 8) == 0x0421, c.flat) << c.variant;
        EXPECT_EQ(CountDrawn(), 160);
    }
    ctx_.cv.DrawFlat = 0;
}

// Six entries are rejected: two vertices, nine vertices, unknown variant 7, a NaN coordinate,
// behind the camera, and nearer than the near plane. Only list[6] counts and draws.
TEST_F(TestPolygons, BadAndHiddenPolygonsAreNotCounted) {
    RastelTestPolygon list[7];
    for (RastelTestPolygon& p : list)
        p = Quad(100.0f);
    list[0].vertexCount = 2;
    list[1].vertexCount = 9;
    list[2].variant = 7;
    list[3].vertices[1].x = std::numeric_limits<float>::quiet_NaN();
    list[4] = Quad(-100.0f); // behind the camera
    list[5] = Quad(3.0f);    // wholly nearer than the near plane
    EXPECT_EQ(DrawTestPolygons(ctx_, &scene_, list, 7), 1);
    EXPECT_EQ(CountDrawn(), 160);
}

TEST_F(TestPolygons, NearPlaneCrossingIsClippedAndDrawn) {
    RastelTestPolygon p = Quad(100.0f);
    // After clipping at z 7, the near part projects farther from the centre, so the quad covers
    // more than its 160 pixels.
    p.vertices[0].z = p.vertices[1].z = 2.0f; // the top edge lies behind the near plane
    EXPECT_EQ(DrawTestPolygons(ctx_, &scene_, &p, 1), 1);
    EXPECT_GT(CountDrawn(), 160);
}

// A translucent alpha of 128 stipples the quad, so half of its 160 pixels are drawn.
TEST_F(TestPolygons, TranslucentAlphaStipples) {
    RastelTestPolygon p = Quad(100.0f);
    p.translucent = 1;
    p.alpha = 128;
    EXPECT_EQ(DrawTestPolygons(ctx_, &scene_, &p, 1), 1);
    EXPECT_EQ(CountDrawn(), 80);
}

// A null scene or a null back-buffer pointer returns −1 before anything reaches the target.
TEST_F(TestPolygons, NoBackBufferOrSceneIsRefused) {
    RastelTestPolygon p = Quad(100.0f);
    EXPECT_EQ(DrawTestPolygons(ctx_, nullptr, &p, 1), -1);
    ctx_.back.pixels = nullptr;
    EXPECT_EQ(DrawTestPolygons(ctx_, &scene_, &p, 1), -1);
    EXPECT_EQ(CountDrawn(), 0);
}

// RenderSceneSlot returns 0 in every case. It changes the counter and the view only when both a
// scene and back-buffer pixels are present. Even then it draws nothing here, and the far value of
// 1e9 is clamped to 50000.
TEST_F(TestPolygons, RenderSceneSetsUpTheViewOnlyWithABackBuffer) {
    const uint32_t before = ctx_.scene.counter;
    EXPECT_EQ(RenderSceneSlot(ctx_, nullptr), 0);
    ctx_.back.pixels = nullptr;
    EXPECT_EQ(RenderSceneSlot(ctx_, &scene_), 0);
    EXPECT_EQ(ctx_.scene.counter, before);
    MakeTarget(40, 16);
    scene_.farZ = 1e9f;
    EXPECT_EQ(RenderSceneSlot(ctx_, &scene_), 0);
    EXPECT_EQ(ctx_.scene.counter, before + 1);
    EXPECT_EQ(ctx_.view.farZ, 50000.0f);
    EXPECT_EQ(CountDrawn(), 0);
}

} // namespace

namespace {

// The view is set up directly with the same scene as TestPolygons, so the quad covers the same
// screen rectangle.
class WorldModelPolygon : public DrawTest {
  protected:
    void SetUp() override {
        DrawTest::SetUp();
        SceneDescription s = Scene(40, 16, kHalfPi, 2.0f * std::atan(0.4f));
        ASSERT_TRUE(SetUpView(ctx_, &s));
    }
    // The quad of TestPolygons, as clip vertices in world space.
    void Quad(ClipVertex v[4]) {
        const float xy[4][2] = {{-50, 20}, {50, 20}, {50, -20}, {-50, -20}};
        for (int i = 0; i < 4; ++i) {
            v[i] = ClipVertex{};
            v[i].x = xy[i][0];
            v[i].y = xy[i][1];
            v[i].z = 100.0f;
            v[i].u = xy[i][0] < 0 ? 0.0f : 15.0f;
            v[i].v = xy[i][1] > 0 ? 0.0f : 7.0f;
        }
    }
};

// The quad lies wholly inside the frustum, so skipping clipping with mask 0 must give pixels
// identical to clipping with every plane. The copy is taken before MakeTarget clears the target.
TEST_F(WorldModelPolygon, EmptyMaskDrawsWhatClippingDraws) {
    ClipVertex v[4];
    Quad(v);
    ASSERT_TRUE(DrawWorldModelPolygon(ctx_, ctx_.view, v, 4, nullptr, nullptr, kClipAll, 0,
                                      DrawSpansOpaque));
    const std::vector<uint16_t> clipped = pixels_;
    EXPECT_EQ(CountDrawn(), 160);
    MakeTarget(40, 16);
    Quad(v);
    ASSERT_TRUE(
        DrawWorldModelPolygon(ctx_, ctx_.view, v, 4, nullptr, nullptr, 0, 0, DrawSpansOpaque));
    EXPECT_EQ(pixels_, clipped);
}

TEST_F(WorldModelPolygon, LightsAndFlatFallback) {
    ClipVertex v[4];
    Quad(v);
    // The quad lies on this plane, because −z minus −100 is 0 at z 100. The light is one unit off
    // the plane near the corner (−50, 20), which projects to about pixel (10, 4).
    const float plane[4] = {0, 0, -1, -100};
    PolygonLight light{{-50, 20, 99}, 10.0f, 255, 255, 255};
    PolygonLightNode node{&light, nullptr};
    ASSERT_TRUE(
        DrawWorldModelPolygon(ctx_, ctx_.view, v, 4, plane, &node, kClipAll, 0, DrawSpansOpaque));
    // The lit corner is brighter: red 250 gives light (250 / 4 + 32) = 94, row 11.
    EXPECT_GT(RowOf(Pixel(10, 4)), RowOf(Pixel(29, 11)));
    MakeTarget(40, 16);
    // Binding a null texture makes DrawWorldModelPolygon fill with the flat colour 0x2222.
    ctx_.textures.binding = {nullptr, 0, 1.0f};
    Quad(v);
    ASSERT_TRUE(DrawWorldModelPolygon(ctx_, ctx_.view, v, 4, plane, nullptr, kClipAll, 0x2222,
                                      DrawSpansOpaque));
    EXPECT_EQ(Pixel(20, 8), 0x2222);
}

} // namespace
