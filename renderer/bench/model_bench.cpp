// Fifty instances of a 2 000-triangle textured model on a 640 × 480 frame:
// frames per second of Rastel's model drawing, and, where EGL and OpenGL ES
// are present, of Mesa's llvmpipe drawing the same triangles (textured,
// depth-tested, back faces culled) on a surfaceless display.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "bench_target.h"
#include "console_vars.h"
#include "model_draw.h"
#include "poly_pipeline.h"

#ifdef TALV_HAVE_EGL
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#endif

namespace {

// kStacks rings of kSlices quads, two triangles each; the grid has (20 + 1) × (50 + 1) = 1 071
// corners, so every corner index fits the uint16_t that triangles use.
constexpr int kStacks = 20, kSlices = 50; // 2 × 20 × 50 = 2 000 triangles
// Both benchmarks draw kColumns × kRows = 50 instances, placed by InstancePosition.
constexpr int kColumns = 10, kRows = 5;
// kDepth is the nearest instance depth; kRadius scales the unit sphere and is also each instance's
// frameRadius.
constexpr float kRadius = 30.0f, kDepth = 200.0f;

// A sphere with its texture wrapped once around.
struct Sphere {
    std::vector<RenderModelVertex> vertices;
    std::vector<RenderModelTriangle> triangles;
    std::vector<RenderTriangleUVs> uvs;
    // Set to the vertex count once the grid is built; def.lodFirstRemoved points here.
    uint16_t firstRemoved = 0;
    // def holds raw pointers into this object's vectors and fields, so the vectors must not grow
    // after the constructor, and a copied or moved Sphere would keep pointing at the old storage.
    RenderModelDefinition def{};
    // The node matrix of the model's single node; the constructor puts ones on its diagonal.
    RenderMatrix identity{};

    Sphere() {
        for (int s = 0; s <= kStacks; ++s)
            for (int k = 0; k <= kSlices; ++k) {
                // theta runs from 0 at s = 0 to π at s = kStacks, so y = cos theta goes from
                // +kRadius down to −kRadius; phi goes once round, so k = kSlices lands on the same
                // place as k = 0.
                const float theta = float(M_PI) * float(s) / kStacks;
                const float phi = 2.0f * float(M_PI) * float(k) / kSlices;
                const float n[3] = {std::sin(theta) * std::cos(phi), std::cos(theta),
                                    std::sin(theta) * std::sin(phi)};
                RenderModelVertex v{};
                for (int i = 0; i < 3; ++i) {
                    v.position[i] = n[i] * kRadius;
                    // The unit normal is scaled to −127..127 and rounded; e.g. a component of 0.5
                    // gives lrint(63.5) = 64.
                    v.normal[i] = int8_t(std::lrint(n[i] * 127.0f));
                }
                // The seam column k = kSlices gets u = 1, while k = 0 at the same place has u = 0,
                // so the texture wraps once instead of running back across the last slice.
                v.u = float(k) / kSlices;
                v.v = float(s) / kStacks;
                vertices.push_back(v);
            }
        // Row stride is kSlices + 1 = 51; e.g. at(1, 0) = 51.
        auto at = [](int s, int k) { return uint16_t(s * (kSlices + 1) + k); };
        // Appends one triangle and its UV record, copied from the three corners' u and v; it reads
        // vertices, so the grid must already be built.
        auto add = [&](uint16_t a, uint16_t b, uint16_t c) {
            RenderModelTriangle t{};
            t.vertices[0] = a;
            t.vertices[1] = b;
            t.vertices[2] = c;
            triangles.push_back(t);
            RenderTriangleUVs uv{};
            for (int i = 0; i < 3; ++i) {
                uv.uv[i][0] = vertices[t.vertices[i]].u;
                uv.uv[i][1] = vertices[t.vertices[i]].v;
            }
            uvs.push_back(uv);
        };
        for (int s = 0; s < kStacks; ++s)
            for (int k = 0; k < kSlices; ++k) {
                // Each cell splits into two triangles along the diagonal from (s, k + 1) to (s +
                // 1, k); this corner order sets the winding that back-face culling tests.
                add(at(s, k), at(s, k + 1), at(s + 1, k));
                add(at(s, k + 1), at(s + 1, k + 1), at(s + 1, k));
            }
        firstRemoved = uint16_t(vertices.size());
        // Indices 0, 5, 10 and 15 are the diagonal of a 16-element 4 × 4 matrix; the other
        // elements stay zero from value-initialisation.
        identity.m[0] = identity.m[5] = identity.m[10] = identity.m[15] = 1.0f;
        def.vertices = vertices.data();
        def.vertexCount = uint32_t(vertices.size());
        def.triangles = triangles.data();
        def.triangleUVs = uvs.data();
        def.triangleCount = uint32_t(triangles.size());
        // One node and one level of detail, so each per-level array is one element long; for
        // lodFirstRemoved that element is firstRemoved.
        def.nodeCount = 1;
        def.lodCount = 1;
        def.lodFirstRemoved = &firstRemoved;
        // The instances lie at depths 200 to 220, plus a radius of 30, far short of
        // lodStartDistance.
        def.lodStartDistance = 10000.0f;
        def.lodDistancePerLevel = 100.0f;
        def.lodMaxDistance = 20000.0f;
    }
};

// Instance i goes to column i % 10 and row i / 10, centred on the view axis; z steps by 10 with i
// % 3, so neighbours lie at different depths. E.g. i = 23: x = (3 − 4.5) × 36 = −54, y = 0, z =
// 220.
void InstancePosition(int i, float p[3]) {
    // x spans −162..162 and y spans −112..112. At depth 200 the view covers ±200 across and ±150
    // up and down, so even the nearest spheres stay on screen. Centres 36 apart against a diameter
    // of 60 make neighbours overlap.
    p[0] = (float(i % kColumns) - 4.5f) * 36.0f;
    p[1] = (float(i / kColumns) - 2.0f) * 56.0f;
    p[2] = kDepth + float(i % 3) * 10.0f;
}

// Each iteration draws every instance through DrawModelInstance. Argument 0 fills the frame;
// argument 1 does only the geometry work. Both runs report frames per second and triangles per
// frame.
void RastelModels(benchmark::State& state) {
    BenchTarget target;
    RastelContext& ctx = target.ctx;
    // ModelTypeStart and ModelTypeFrame run once before the view is set up, and ModelTypeStop runs
    // only after the loop.
    ModelTypeStart(ctx);
    ModelTypeFrame(ctx);
    SceneDescription scene{};
    scene.kind = 2;
    scene.viewRect[2] = BenchTarget::kWidth;
    scene.viewRect[3] = BenchTarget::kHeight;
    // A 90° horizontal view over 640 pixels; the vertical half-angle has tangent 0.75 = 480 / 640.
    scene.fovX = 1.5707963f;
    scene.fovY = 2.0f * 0.6435011f;
    // Equals the far depth that the llvmpipe vertex shader maps to +1.
    scene.farZ = 5000.0f;
    scene.cameraRot[3] = 1.0f;
    scene.colourScale[0] = scene.colourScale[1] = scene.colourScale[2] = 1.0f;
    scene.modelDirectional[0] = scene.modelDirectional[1] = scene.modelDirectional[2] = 100.0f;
    SetUpView(ctx, &scene);
    Sphere sphere;
    // The skin only points at the target's prepared texture, so nothing is uploaded inside the
    // timed loop.
    HostTextureRecord skin{};
    skin.moduleTexture = &target.texture;
    std::vector<RenderModelInstance> instances(kColumns * kRows);
    for (int i = 0; i < int(instances.size()); ++i) {
        RenderModelInstance& m = instances[i];
        m.object.flags = RENDER_OBJECT_VISIBLE;
        InstancePosition(i, m.object.position);
        m.object.rotation[3] = 1.0f;
        m.object.scale[0] = m.object.scale[1] = m.object.scale[2] = 1.0f;
        m.object.red = m.object.green = m.object.blue = 120;
        m.object.alpha = 255;
        m.object.type = RENDER_TYPE_MODEL;
        m.model = &sphere.def;
        m.skin = &skin;
        m.nodeMatrices = &sphere.identity;
        m.frameRadius[0] = m.frameRadius[1] = kRadius;
    }
    // Argument 1: the geometry alone (lighting, transform, culling, clipping,
    // triangle set-up), without a raster target to fill.
    if (state.range(0) == 1) ctx.view.target.pixels = nullptr;
    // Sums DrawModelInstance's return over every instance and frame; divided by frames it gives
    // triangles/frame.
    int64_t frames = 0, triangles = 0;
    for (auto _ : state) {
        // Depth and colour are cleared inside the timed region in both modes, so the two arguments
        // differ only by the pixel fill.
        target.ClearDepth();
        std::fill(target.pixels.begin(), target.pixels.end(), uint16_t(0));
        for (RenderModelInstance& m : instances)
            triangles += DrawModelInstance(ctx, ctx.view, &m);
        ++frames;
        benchmark::DoNotOptimize(target.pixels.data());
    }
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    // Reports 0 for a run with no frames rather than dividing by zero.
    state.counters["triangles/frame"] = frames ? double(triangles) / double(frames) : 0.0;

    ModelTypeStop(ctx);
}
// Two runs, fill and geometry only, each timed by wall clock for at least 2 s.
BENCHMARK(RastelModels)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

#ifdef TALV_HAVE_EGL

// Creates, loads and compiles one shader and returns its name for LlvmpipeModels to attach and
// link.
GLuint Compile(GLenum kind, const char* source) {
    GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &source, nullptr);
    glCompileShader(s);
    return s;
}

// Renders the same fifty spheres with Mesa's llvmpipe into an off-screen frame buffer and reports
// frames per second. It skips with an error when it gets no surfaceless display, no context or an
// incomplete frame buffer.
void LlvmpipeModels(benchmark::State& state) {
    // Mesa's software rasterizer, whatever hardware the machine has.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    // Both variables are set before eglInitialize, so the driver loaded for the display sees them;
    // they stay set for the rest of the process.
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    // The surfaceless platform is reached through the extension entry point; without it, display
    // stays EGL_NO_DISPLAY and the run is skipped.
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    EGLDisplay display = getPlatformDisplay ? getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA,
                                                                 EGL_DEFAULT_DISPLAY, nullptr)
                                            : EGL_NO_DISPLAY;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) {
        state.SkipWithError("no surfaceless EGL display");
        return;
    }
    const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLConfig config;
    EGLint count = 0;
    // Asks for at most one ES 2 config; if none matches, count stays 0 and the context is created
    // with EGL_NO_CONFIG_KHR.
    eglChooseConfig(display, configAttribs, &config, 1, &count);
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint contextAttribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, count ? config : EGL_NO_CONFIG_KHR,
                                          EGL_NO_CONTEXT, contextAttribs);
    // No surfaces are bound; all drawing goes to the frame buffer object built below.
    if (context == EGL_NO_CONTEXT ||
        !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        state.SkipWithError("no OpenGL ES context");
        eglTerminate(display);
        return;
    }
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // Labelling with GL_RENDERER shows which driver actually drew.
    state.SetLabel(renderer ? renderer : "?");

    // A 640 × 480 frame of 5-6-5 colour and 16-bit depth, as close to
    // Rastel's as the API offers.
    const int w = BenchTarget::kWidth, h = BenchTarget::kHeight;
    GLuint fb, colour, depth;
    glGenFramebuffers(1, &fb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGB565, w, h);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, w, h);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        state.SkipWithError("incomplete frame buffer");
        return;
    }
    glViewport(0, 0, w, h);

    // The same 256 × 256 texels through the same lookup row.
    BenchTarget target;
    std::vector<uint16_t> rgb(256 * 256);
    for (uint32_t y = 0; y < 256; ++y)
        for (uint32_t x = 0; x < 256; ++x) {
            // Each texel index goes through lookup row 20 to a 16-bit pixel. The source is read at
            // TiledOffset(x, y, 256), while rgb is written in plain row order, y × 256 + x, as
            // glTexImage2D expects.
            const uint16_t p = target.lookup.rows[20][target.texels[TiledOffset(x, y, 256)]];
            // Moves three 5-bit fields (bits 10–14, 5–9, 0–4) into 5-6-5: red to bits 11–15, green
            // to bits 6–10 with the low green bit 0, blue unchanged. E.g. 0x7FFF becomes 0xFFDF.
            rgb[y * 256 + x] = uint16_t(((p >> 10) & 31) << 11 | ((p >> 5) & 31) << 6 | (p & 31));
        }
    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 256, 256, 0, GL_RGB, GL_UNSIGNED_SHORT_5_6_5,
                 rgb.data());
    // With no mipmap levels, the minifying filter must be a non-mipmap one, or OpenGL ES treats
    // the texture as incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

    // The model's triangles, three corners each with their own coordinates.
    Sphere sphere;
    std::vector<float> data;
    // Non-indexed: 2 000 triangles × 3 corners × 5 floats (x, y, z, then u, v) = 30 000 floats,
    // with each corner's UV taken from its triangle's record.
    for (size_t t = 0; t < sphere.triangles.size(); ++t)
        for (int k = 0; k < 3; ++k) {
            const RenderModelVertex& v = sphere.vertices[sphere.triangles[t].vertices[k]];
            data.insert(data.end(), {v.position[0], v.position[1], v.position[2],
                                     sphere.uvs[t].uv[k][0], sphere.uvs[t].uv[k][1]});
        }
    GLuint buffer;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(data.size() * sizeof(float)), data.data(),
                 GL_STATIC_DRAW);

    // Clip w is the camera z, so x / z gives the 90° horizontal view and y / 0.75 / z the matching
    // vertical one. z × 1.0028 − 14.02 maps depth about 7 to −1 and 5000 to +1, perspective depth
    // for near 7 and far 5000.
    const char* vs = "attribute vec3 p; attribute vec2 t; uniform vec3 o; varying vec2 uv;\n"
                     "void main() { vec3 c = p + o; uv = t;\n"
                     "  gl_Position = vec4(c.x, c.y / 0.75, c.z * 1.0028 - 14.02, c.z); }\n";
    const char* fs = "precision mediump float; varying vec2 uv; uniform sampler2D s;\n"
                     "void main() { gl_FragColor = texture2D(s, uv); }\n";
    GLuint program = glCreateProgram();
    glAttachShader(program, Compile(GL_VERTEX_SHADER, vs));
    glAttachShader(program, Compile(GL_FRAGMENT_SHADER, fs));
    // Locations must be bound before glLinkProgram to take effect; 0 and 1 match the
    // glVertexAttribPointer calls below.
    glBindAttribLocation(program, 0, "p");
    glBindAttribLocation(program, 1, "t");
    glLinkProgram(program);
    glUseProgram(program);
    const GLint offset = glGetUniformLocation(program, "o");
    // The sampler reads texture unit 0, where the texture is bound.
    glUniform1i(glGetUniformLocation(program, "s"), 0);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    // Each corner takes 20 bytes: position at offset 0, UV at offset 12.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(float), nullptr);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float),
                          reinterpret_cast<void*>(3 * sizeof(float)));
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CW); // Rastel's front faces, with y up
    glCullFace(GL_BACK);
    glClearColor(0, 0, 0, 1);

    // 6 000 corners per draw, with one glDrawArrays per instance and the offset uniform changed
    // between draws.
    const GLsizei corners = GLsizei(sphere.triangles.size() * 3);
    int64_t frames = 0;
    uint16_t pixel[2];
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        for (int i = 0; i < kColumns * kRows; ++i) {
            float p[3];
            InstancePosition(i, p);
            // The same offsets as the Rastel instances, added to every corner in the vertex
            // shader.
            glUniform3f(offset, p[0], p[1], p[2]);
            glDrawArrays(GL_TRIANGLES, 0, corners);
        }
        // Reading a pixel waits for the frame to be finished.
        glReadPixels(w / 2, h / 2, 1, 1, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, pixel);
        ++frames;
    }
    benchmark::DoNotOptimize(pixel[0]);
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    // The context is released before it is destroyed and the display terminated.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, context);
    eglTerminate(display);
}
// Wall-clock timing, so work the driver does on other threads counts too.
BENCHMARK(LlvmpipeModels)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

#endif

} // namespace
