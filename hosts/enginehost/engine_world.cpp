/*
 * Turns an editor world into the engine's renderable world and serves it to the host afterwards.
 * EngineBuildWorld reads the objects (lights, start, model placements, sky), checks every brush
 * polygon and gives each accepted one a surface with texture axes, a texture and a flat colour. It
 * then compiles the brushes that stay put into a tree, cuts the compiled faces into fan pieces,
 * lights their corners and packs them into one polygon block, and links leaves, node chains,
 * visibility rows, world models and a light grid. The built world's vertex records point into its
 * positions array, so that array must not grow once they exist. EnginePrepareWorld hands the
 * result to the module and EngineReleaseWorld takes it back; EngineWorldScene,
 * EngineWorldPlaceObject and EngineWorldLightAt are used while it is prepared.
 */
#include "engine_world.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <sys/stat.h>

#include "enginehost.h"
#include "krt.h"
#include "world.h"
#include "dir_index.h"

namespace {

// Lowers only the ASCII letters A to Z and leaves every other byte as it is, so names compare
// without regard to case.
std::string Lower(const char* text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Only `text` is lowered, so `part` must already be lower-case to match; every call here passes a
// lower-case word.
bool Contains(const char* text, const char* part) {
    return Lower(text).find(part) != std::string::npos;
}

// False for a folder, for a missing path and for any failure of stat.
bool IsFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A vector property by one of the names (types 1 and 2).
const CVectorProp* FindVector(const CWorldNode& node, std::initializer_list<const char*> names) {
    // The names are tried in the order given, so the first name wins even when a later name's
    // property comes earlier in the list; names compare without regard to case.
    for (const char* name : names)
        for (CBaseProp* p : node.m_Props)
            if ((p->m_nType == kPropVector || p->m_nType == kPropVector2) &&
                strcmp(Lower(p->m_Name).c_str(), Lower(name).c_str()) == 0)
                return static_cast<const CVectorProp*>(p);
    return nullptr;
}

// A number property (types 3 and 6) by name; `fallback` when missing or not finite.
float FindReal(const CWorldNode& node, const char* name, float fallback) {
    // The first property of that name decides: when it is not finite, later properties of the same
    // name are not looked at.
    for (CBaseProp* p : node.m_Props)
        if ((p->m_nType == kPropReal || p->m_nType == kPropReal2) &&
            Lower(p->m_Name) == Lower(name)) {
            float v = static_cast<const CRealProp*>(p)->GetReal();
            return std::isfinite(v) ? v : fallback;
        }
    return fallback;
}

bool Finite3(const float v[3]) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Holds for a unit quaternion. Example: q = (0, 0.7071, 0, 0.7071), a quarter turn about +y, with
// v = (0, 0, 1) gives c = (0.7071, 0, 0) and d = (0, 0, −0.5), so out = (1, 0, 0).
void QuatRotate(const float q[4], const float v[3], float out[3]) {
    // v + 2w (u × v) + 2 u × (u × v), u the vector part.
    float ux = q[0], uy = q[1], uz = q[2], w = q[3];
    float cx = uy * v[2] - uz * v[1], cy = uz * v[0] - ux * v[2], cz = ux * v[1] - uy * v[0];
    float dx = uy * cz - uz * cy, dy = uz * cx - ux * cz, dz = ux * cy - uy * cx;
    out[0] = v[0] + 2 * (w * cx + dx);
    out[1] = v[1] + 2 * (w * cy + dy);
    out[2] = v[2] + 2 * (w * cz + dz);
}

// The builder keeps only lights whose radius is above zero, so the division in LightAt never meets
// a zero radius. The colour can exceed 1 when the brightness does.
struct Light {
    float position[3];
    float colour[3]; // 0..1, brightness included
    float radius;
};

// Light at a point from every light whose side of the plane the point faces
// (no plane: every light), ambient included; 0..1 a component, unclamped.
void LightAt(const std::vector<Light>& lights, const float ambient[3], const float p[3],
             const double* plane, float out[3]) {
    // The fall-off is linear: with radius 300, a point 150 units away gets half the light's
    // colour, and a point at 300 or beyond gets none.
    for (int k = 0; k < 3; k++)
        out[k] = ambient[k];
    for (const Light& l : lights) {
        float d[3] = {l.position[0] - p[0], l.position[1] - p[1], l.position[2] - p[2]};
        // Only the plane's normal is used: a light whose direction from the point points behind
        // the surface adds nothing. Lights exactly in the plane still count.
        if (plane && d[0] * plane[0] + d[1] * plane[1] + d[2] * plane[2] < 0) continue;
        float dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (dist >= l.radius) continue;
        float f = 1.0f - dist / l.radius;
        for (int k = 0; k < 3; k++)
            out[k] += l.colour[k] * f;
    }
}

// Light over a polygon as a + b x + c y in its plane: the least-squares fit
// of its corners' light.
struct LightFit {
    // `tried` is set even when the fit fails, so each surface is fitted at most once; `ok` is set
    // only when the coefficients below were solved.
    bool tried = false, ok = false;
    double origin[3], x[3], y[3];
    double coef[3][3]; // per colour: a, b, c
};

// The normal must have unit length (PolygonPlane gives one), so that x and y below come out as
// unit axes at right angles.
void FitLight(const std::vector<Light>& lights, const float ambient[3],
              const std::vector<std::array<float, 3>>& corners, const double plane[4],
              LightFit* fit) {
    fit->tried = true;
    // With fewer than three corners the fit stays not ok and the caller lights each corner on its
    // own.
    if (corners.size() < 3) return;
    const double n[3] = {plane[0], plane[1], plane[2]};
    // An axis across the plane: the normal crossed with its least component's axis.
    int least = 0;
    // Example: for the normal (0, 0, 1) the least component is the first, e = (1, 0, 0), x = n × e
    // = (0, 1, 0) and y = n × x = (−1, 0, 0).
    for (int k = 1; k < 3; k++)
        if (std::fabs(n[k]) < std::fabs(n[least])) least = k;
    double e[3] = {0, 0, 0};
    e[least] = 1;
    double x[3] = {n[1] * e[2] - n[2] * e[1], n[2] * e[0] - n[0] * e[2], n[0] * e[1] - n[1] * e[0]};
    double len = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    // A zero or non-finite normal leaves no axis across the plane.
    if (!(len > 1e-9)) return;
    for (double& c : x)
        c /= len;
    double y[3] = {n[1] * x[2] - n[2] * x[1], n[2] * x[0] - n[0] * x[2], n[0] * x[1] - n[1] * x[0]};
    for (int k = 0; k < 3; k++)
        fit->origin[k] = corners[0][size_t(k)], fit->x[k] = x[k], fit->y[k] = y[k];
    // Normal equations of [1 u v] against each colour.
    double m[3][3] = {}, r[3][3] = {};
    // Each corner adds its row [1, u, v] to m = Σ row·rowᵀ and its light times the row to r, one
    // column of r for each colour.
    for (const auto& c : corners) {
        double d[3] = {c[0] - fit->origin[0], c[1] - fit->origin[1], c[2] - fit->origin[2]};
        double row[3] = {1, d[0] * x[0] + d[1] * x[1] + d[2] * x[2],
                         d[0] * y[0] + d[1] * y[1] + d[2] * y[2]};
        float l[3];
        LightAt(lights, ambient, c.data(), plane, l);
        for (int i = 0; i < 3; i++) {
            for (int j = 0; j < 3; j++)
                m[i][j] += row[i] * row[j];
            for (int k = 0; k < 3; k++)
                r[k][i] += row[i] * l[k];
        }
    }
    auto det3 = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
               a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    double det = det3(m);
    // Corners that lie on one line in the plane make the matrix singular; the threshold grows with
    // the spread of u and v, so large polygons are judged relative to their size.
    if (!(std::fabs(det) > 1e-9 * (1 + std::fabs(m[1][1] * m[2][2])))) return;
    // Cramer's rule, one colour at a time.
    for (int k = 0; k < 3; k++)
        for (int col = 0; col < 3; col++) {
            // Each colour's coefficient col is det(m with column col replaced by that colour's r)
            // over det(m).
            double a[3][3];
            for (int i = 0; i < 3; i++)
                for (int j = 0; j < 3; j++)
                    a[i][j] = j == col ? r[k][i] : m[i][j];
            fit->coef[k][col] = det3(a) / det;
        }
    fit->ok = true;
}

// Measures the point against the fit's origin and axes; any distance off the plane is ignored, so
// a point need not lie exactly on it.
void EvaluateFit(const LightFit& fit, const float p[3], float out[3]) {
    double d[3] = {p[0] - fit.origin[0], p[1] - fit.origin[1], p[2] - fit.origin[2]};
    double u = d[0] * fit.x[0] + d[1] * fit.x[1] + d[2] * fit.x[2];
    double v = d[0] * fit.y[0] + d[1] * fit.y[1] + d[2] * fit.y[2];
    for (int k = 0; k < 3; k++)
        out[k] = float(fit.coef[k][0] + fit.coef[k][1] * u + fit.coef[k][2] * v);
}

// Rounds to the nearest step and clamps: 0.5 becomes 128, 1.3 becomes 255, and −0.2 becomes 0.
uint8_t Byte(float v01) {
    float v = v01 * 255.0f + 0.5f;
    return uint8_t(v <= 0 ? 0 : v >= 255 ? 255 : v);
}

// Keeps the top five bits of each component, red highest: (160, 160, 160) gives 20 in each field,
// 0x5294. Components must lie in 0..255, or they spill into the next field.
uint16_t Colour555(int r, int g, int b) {
    return uint16_t(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
}

// ---- textures ----

struct TextureFinder {
    // The module's host, used to create and load textures.
    EngineHost* host;
    // Each texture folder with its file index, searched in the order the options list them.
    std::vector<std::pair<std::string, CFileIndex>> folders;
    // Holds failures too (as the checkerboard, or null when even that cannot be made), so each
    // missing name warns once.
    std::map<std::string, HostTexture*> byName; // by lower-case name
    HostTexture* checkerboard = nullptr;
    // Every texture handed out, the checkerboard included.
    std::vector<HostTexture*> used;
    // The caller's warning list, which receives a line for each missing or unreadable name.
    std::vector<std::string>* warnings;

    // Made once, on first need, and shared by every missing texture. Texel values 1 and 2 pick
    // palette entries 1 and 2, four bytes each with the colour in bytes 1 to 3 (the layout
    // MeanColour reads). Null when the texture or the palette pool cannot be made.
    HostTexture* Checkerboard() {
        if (checkerboard) return checkerboard;
        if (!host->krtPalettes) host->krtPalettes = KrtPalettePoolCreate();
        KrtTexture* tex = KrtCreate(64, 64, false, 4);
        if (!tex || !host->krtPalettes) {
            KrtFree(tex);
            return nullptr;
        }
        uint8_t entries[1024] = {};
        // Entry 1 magenta, entry 2 dark grey: unmistakably not a real texture.
        entries[4 + 1] = 255, entries[4 + 2] = 0, entries[4 + 3] = 255;
        entries[8 + 1] = 40, entries[8 + 2] = 40, entries[8 + 3] = 40;
        tex->palette = KrtPalettePoolFind(host->krtPalettes, 0x4348454B, 0x45524244, entries);
        for (int i = 0; i < tex->header.levelCount; i++) {
            const KrtLevel& lv = tex->levels[i];
            // The square's side halves with each level (8, 4, 2, then 1 from the fourth level on),
            // so the smaller levels show the pattern rather than one blur.
            uint32_t square = std::max<uint32_t>(1, 8u >> i);
            for (uint32_t y = 0; y < lv.height; y++)
                for (uint32_t x = 0; x < lv.width; x++)
                    lv.data[y * lv.pitch + x] = uint8_t((((x / square) ^ (y / square)) & 1) + 1);
        }
        checkerboard = EngineAddKrtTexture(host, tex, "checkerboard");
        if (checkerboard) used.push_back(checkerboard);
        return checkerboard;
    }

    // The texture of that name from the folders, or null with why not.
    HostTexture* Load(const char* name, std::string* why) {
        // Only the file part of the name is looked up, first as written and then with ".krt"
        // added. The first folder that lists it decides, even when reading it fails, so later
        // folders are not tried. Nothing is cached here: the sky box uses this directly, so its
        // names never enter byName.
        const char* part = FilePart(name);
        HostTexture* found = nullptr;
        *why = "not found";
        for (const auto& [dir, index] : folders) {
            const std::string* rel = FindInIndex(index, part);
            if (!rel) rel = FindInIndex(index, (std::string(part) + ".krt").c_str());
            if (!rel) continue;
            std::string path = dir + "/" + *rel;
            // Only the indexed relative part has its backslashes turned into slashes; the folder's
            // own path is left as given.
            std::replace(path.begin() + long(dir.size()), path.end(), '\\', '/');
            std::string error;
            found = EngineLoadKrtFile(host, path, &error);
            if (found) {
                used.push_back(found);
            } else {
                *why = error;
            }
            break;
        }
        return found;
    }

    // The texture of that name; a missing one is a checkerboard and a warning.
    HostTexture* Find(const char* name) {
        // The cache key is the lower-cased name, so "Wall" and "wall" share one texture and one
        // warning.
        std::string key = Lower(name);
        auto it = byName.find(key);
        if (it != byName.end()) return it->second;
        std::string why;
        HostTexture* found = Load(name, &why);
        if (!found) {
            warnings->push_back("Warning: texture " + std::string(name) + " " +
                                (why == "not found" ? "not found" : "unreadable (" + why + ")") +
                                "; drawn as a checkerboard");
            found = Checkerboard();
        }
        byName.emplace(key, found);
        return found;
    }
};

// The 5-5-5 mean colour of a texture's smallest level, for flat drawing.
uint16_t MeanColour(const HostTexture* t) {
    // A null texture or one without levels is plain grey (160 a component), as is every surface
    // when there is no host.
    if (!t || t->data.levelCount == 0) return Colour555(160, 160, 160);
    const TextureDataLevel& lv = t->data.levels[t->data.levelCount - 1];
    // The texels are palette indices; each entry is four bytes with red, green and blue in bytes 1
    // to 3.
    const KrtPalette* pal = t->krt->palette;
    uint64_t sum[3] = {0, 0, 0}, n = 0;
    for (uint32_t y = 0; y < lv.height; y++)
        for (uint32_t x = 0; x < lv.width; x++) {
            const uint8_t* e = &pal->entries[4 * lv.texels[y * lv.pitch + x]];
            sum[0] += e[1], sum[1] += e[2], sum[2] += e[3], n++;
        }
    // A smallest level with no texels gives black.
    if (!n) return 0;
    return Colour555(int(sum[0] / n), int(sum[1] / n), int(sum[2] / n));
}

// ---- polygons ----

// An editor polygon checked and made ready: corners as global position
// indices, its plane, and the surface it will use.
struct Prepared {
    // Indices into the world's positions, straight corners removed, turning counter-clockwise
    // about the plane's normal.
    std::vector<uint32_t> corners;
    // Unit normal and distance: a point p lies on the plane when n·p = plane[3].
    double plane[4];
    uint32_t surface;
};

// Distance a corner may lie off its polygon's plane.
constexpr double kPlaneEpsilon = 0.01;

// Newell's plane of the corners (three floats each in `positions`): the
// way they turn counter-clockwise; false when they enclose no area.
bool PolygonPlane(const std::vector<float>& positions, const std::vector<uint32_t>& corners,
                  double plane[4]) {
    // Example: the square (0,0,0), (1,0,0), (1,1,0), (0,1,0) sums to n = (0, 0, 2), twice its
    // area, so the plane is (0, 0, 1) at distance 0, the normal pointing to where the corners turn
    // counter-clockwise.
    double n[3] = {0, 0, 0}, c[3] = {0, 0, 0};
    size_t count = corners.size();
    for (size_t i = 0; i < count; i++) {
        const float* a = &positions[3 * size_t(corners[i])];
        const float* b = &positions[3 * size_t(corners[(i + 1) % count])];
        n[0] += (double(a[1]) - b[1]) * (double(a[2]) + b[2]);
        n[1] += (double(a[2]) - b[2]) * (double(a[0]) + b[0]);
        n[2] += (double(a[0]) - b[0]) * (double(a[1]) + b[1]);
        for (int k = 0; k < 3; k++)
            c[k] += a[k];
    }
    double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (!(len > 1e-9) || !std::isfinite(len)) return false;
    for (int k = 0; k < 3; k++)
        plane[k] = n[k] / len;
    // The distance is taken through the corners' mean point, so a slightly bent polygon gets a
    // plane between its corners rather than through the first one.
    plane[3] = (plane[0] * c[0] + plane[1] * c[1] + plane[2] * c[2]) / double(count);
    return true;
}

// Checks one editor polygon: finite corners in range, at least three
// distinct, flat and convex. On success appends its positions; "" or the
// reason it is left out.
std::string PreparePolygon(const CBrush& brush, const CPolygon& poly, std::vector<float>& positions,
                           std::vector<uint32_t>& brushBase, Prepared* out) {
    // brushBase maps each brush vertex index to its global position index and is shared by the
    // brush's polygons, so corners they share get one position. Corners are appended as they are
    // met, before the later checks.
    std::vector<uint32_t> corners;
    for (uint16_t index : poly.m_Indices) {
        if (index >= brush.m_Verts.size()) return "a corner index out of range";
        const CVertex& v = brush.m_Verts[index];
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
            return "non-finite coordinates";
        // Beyond this the float arithmetic of splitting and drawing loses whole units.
        if (std::fabs(v.x) > 1e7f || std::fabs(v.y) > 1e7f || std::fabs(v.z) > 1e7f)
            return "coordinates out of range";
        if (brushBase[index] == UINT32_MAX) {
            brushBase[index] = uint32_t(positions.size() / 3);
            positions.insert(positions.end(), {v.x, v.y, v.z});
        }
        uint32_t g = brushBase[index];
        // A corner index repeated next to itself counts once, and a closing repeat of the first
        // corner is removed below.
        if (corners.empty() || corners.back() != g) corners.push_back(g);
    }
    while (corners.size() > 1 && corners.front() == corners.back())
        corners.pop_back();
    // Corners at identical coordinates under different indices are treated as the same point here.
    auto same = [&](uint32_t a, uint32_t b) {
        return memcmp(&positions[3 * size_t(a)], &positions[3 * size_t(b)], 3 * sizeof(float)) == 0;
    };
    std::vector<uint32_t> distinct;
    for (uint32_t c : corners)
        if (distinct.empty() || !same(distinct.back(), c)) distinct.push_back(c);
    while (distinct.size() > 1 && same(distinct.front(), distinct.back()))
        distinct.pop_back();
    if (distinct.size() < 3) return "fewer than three distinct corners";
    if (!PolygonPlane(positions, distinct, out->plane)) return "no area";
    double size = 0;
    for (uint32_t c : distinct) {
        // Every corner's distance from the plane is measured; the largest must stay within
        // kPlaneEpsilon.
        double d = out->plane[0] * positions[3 * size_t(c)] +
                   out->plane[1] * positions[3 * size_t(c) + 1] +
                   out->plane[2] * positions[3 * size_t(c) + 2] - out->plane[3];
        size = std::max(size, std::fabs(d));
    }
    if (size > kPlaneEpsilon) return "not flat";
    // Convex: every turn the same way round the normal (straight corners dropped).
    std::vector<uint32_t> convex;
    size_t n = distinct.size();
    for (size_t i = 0; i < n; i++) {
        const float* a = &positions[3 * size_t(distinct[(i + n - 1) % n])];
        const float* b = &positions[3 * size_t(distinct[i])];
        const float* c = &positions[3 * size_t(distinct[(i + 1) % n])];
        double e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        double e2[3] = {c[0] - b[0], c[1] - b[1], c[2] - b[2]};
        double x[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                       e1[0] * e2[1] - e1[1] * e2[0]};
        // The turn is (e1 × e2)·n, compared with a tolerance scaled by the two edge lengths so
        // that it does not depend on the polygon's size. Example: a square with an extra corner
        // halfway along one edge gives that corner a turn of zero, so it is dropped and four
        // corners remain.
        double turn = x[0] * out->plane[0] + x[1] * out->plane[1] + x[2] * out->plane[2];
        double scale = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]) *
                       std::sqrt(e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2]);
        if (turn < -1e-6 * scale) return "not convex";
        if (turn > 1e-6 * scale) convex.push_back(distinct[i]);
    }
    // Dropping straight corners can leave fewer than three, as when every corner lies on one line
    // within tolerance.
    if (convex.size() < 3) return "fewer than three distinct corners";
    out->corners = std::move(convex);
    return "";
}

// Per polygon record: the corners and the surface it uses.
struct Output {
    // Global position indices; for a piece, the fan's centre comes first.
    std::vector<uint32_t> corners;
    // Points into a Prepared or a compiled face, both kept alive until the records are written.
    const double* plane;
    uint32_t surface;
    float offset[3]; // subtracted from positions (world models)
};

// Rounded up to a multiple of 8 so that the next record in the block stays aligned: a 45-byte
// record takes 48.
size_t PolygonBytes(size_t corners) {
    size_t bytes = offsetof(WorldPolygon, vertices) + corners * sizeof(WorldPolygonVertex);
    return (bytes + 7) & ~size_t(7);
}

// The walk never tests a node without a parent, and brush nodes are passed over; any other
// ancestor whose class name contains one of the words, anywhere in it, makes the brush movable.
bool IsMovable(const CWorldNode* node) {
    for (; node && node->m_pParent; node = node->m_pParent) {
        if (node->m_nKind == kNodeBrush) continue;
        for (const char* word : {"door", "mov", "platform", "rotat", "lift", "worldmodel"})
            if (Contains(node->m_ClassName, word)) return true;
    }
    return false;
}

// Declared ahead because EngineBuildWorld finds each placement's leaf with it; the definition
// stands after EngineWorldFindLeaf.
int32_t ObjectLeaf(const EngineWorld* world, const float position[3]);

// The movable object a brush belongs to (its nearest movable ancestor).
const CWorldNode* MovableOwner(const CWorldNode* node) {
    // The same test as IsMovable, giving back the node found, so brushes under one such object
    // form one world model.
    for (; node && node->m_pParent; node = node->m_pParent) {
        if (node->m_nKind == kNodeBrush) continue;
        for (const char* word : {"door", "mov", "platform", "rotat", "lift", "worldmodel"})
            if (Contains(node->m_ClassName, word)) return node;
    }
    return nullptr;
}

} // namespace

void EngineTextureAxes(const CPolygon& polygon, const float normal[3], const float firstCorner[3],
                       float axisS[3], float axisT[3], float* offsetS, float* offsetT) {
    // The base axes follow the normal's largest component: when it is y, S runs along x and T
    // along z; when it is x, S along z and T along −y; otherwise S along x and T along −y. Ties go
    // to y, then to x.
    float ax = std::fabs(normal[0]), ay = std::fabs(normal[1]), az = std::fabs(normal[2]);
    float u0[3], v0[3];
    if (ay >= ax && ay >= az) {
        const float u[3] = {1, 0, 0}, v[3] = {0, 0, 1};
        memcpy(u0, u, sizeof(u0)), memcpy(v0, v, sizeof(v0));
    } else if (ax >= az) {
        const float u[3] = {0, 0, 1}, v[3] = {0, -1, 0};
        memcpy(u0, u, sizeof(u0)), memcpy(v0, v, sizeof(v0));
    } else {
        const float u[3] = {1, 0, 0}, v[3] = {0, -1, 0};
        memcpy(u0, u, sizeof(u0)), memcpy(v0, v, sizeof(v0));
    }
    // A scale that is zero, nearly zero or not finite counts as 1, so the division below stays
    // finite.
    auto usable = [](float s) { return std::isfinite(s) && std::fabs(s) > 1e-6f ? s : 1.0f; };
    float r = std::isfinite(polygon.m_fRotation) ? polygon.m_fRotation : 0.0f;
    float c = std::cos(r), s = std::sin(r);
    float su = usable(polygon.m_fScaleU), sv = usable(polygon.m_fScaleV);
    // Rotation turns both axes in their plane; dividing by the scale stretches the picture.
    // Example: normal (0, 1, 0), rotation 0 and scale 2 give axisS = (0.5, 0, 0), so a corner at x
    // = 64 gets s = 32 plus the offset.
    for (int k = 0; k < 3; k++) {
        axisS[k] = (c * u0[k] + s * v0[k]) / su;
        axisT[k] = (-s * u0[k] + c * v0[k]) / sv;
    }
    *offsetS = std::isfinite(polygon.m_fOffsetU) ? polygon.m_fOffsetU : 0.0f;
    *offsetT = std::isfinite(polygon.m_fOffsetV) ? polygon.m_fOffsetV : 0.0f;
    // With the origin at the first corner the offsets are shifted so that that corner maps to
    // exactly the written offsets.
    if (polygon.m_nTexOrigin) {
        *offsetS -=
            axisS[0] * firstCorner[0] + axisS[1] * firstCorner[1] + axisS[2] * firstCorner[2];
        *offsetT -=
            axisT[0] * firstCorner[0] + axisT[1] * firstCorner[1] + axisT[2] * firstCorner[2];
    }
}

void EngineCameraQuaternion(float yaw, float pitch, float q[4]) {
    // The camera's own turn: about +y by yaw after one about +x by −pitch
    // (looking up is +pitch). The renderer wants the opposite turn, world
    // into camera space, as EngineLookAt gives it: the conjugate.
    float sy = std::sin(yaw / 2), cy = std::cos(yaw / 2);
    float sx = std::sin(-pitch / 2), cx = std::cos(-pitch / 2);
    // Yaw 0 and pitch 0 give (0, 0, 0, 1), no turn: the camera then looks along +z, which is the
    // direction the start yaw measures from.
    q[0] = -(cy * sx);
    q[1] = -(sy * cx);
    q[2] = sy * sx;
    q[3] = cy * cx;
}

std::unique_ptr<EngineWorld> EngineBuildWorld(EngineHost* host, const CWorld& source,
                                              const std::string& folder,
                                              const EngineWorldOptions& options,
                                              std::vector<std::string>* warnings,
                                              std::string* error) {
    // Warnings are optional: without a list of the caller's they are collected and dropped.
    std::vector<std::string> ownWarnings;
    if (!warnings) warnings = &ownWarnings;
    auto world = std::make_unique<EngineWorld>();
    EngineWorld& w = *world;

    // Objects: lights, the start, model placements, the ambient level.
    std::vector<CWorldNode*> objects;
    // The world is only read here; CollectObjects is not declared const.
    const_cast<CWorld&>(source).CollectObjects(objects);
    // The ambient default is 0.25 a component; a finite AmbientLight on the root replaces it,
    // clamped to 0..1.
    w.ambient[0] = w.ambient[1] = w.ambient[2] = 0.25f;
    if (const CVectorProp* a = FindVector(source.m_Root, {"AmbientLight"}); a && Finite3(a->m_Vec))
        for (int k = 0; k < 3; k++)
            w.ambient[k] = std::clamp(a->m_Vec[k], 0.0f, 1.0f);
    std::vector<Light> lights;
    const CWorldNode* startObject = nullptr;
    std::vector<const CWorldNode*> skyModelNodes; // sky objects that name a model
    for (const CWorldNode* node : objects) {
        if (node->m_nKind == kNodeBrush) continue;
        const CVectorProp* pos = FindVector(*node, {"Pos", "Position"});
        bool placed = pos && Finite3(pos->m_Vec);
        if (Contains(node->m_ClassName, "light") && placed) {
            Light l;
            memcpy(l.position, pos->m_Vec, sizeof(l.position));
            float colour[3] = {1, 1, 1};
            if (const CVectorProp* c = FindVector(*node, {"Color", "Colour"});
                c && Finite3(c->m_Vec))
                memcpy(colour, c->m_Vec, sizeof(colour));
            // A colour with any component above 1 is taken as 0..255: (255, 128, 0) becomes (1,
            // 0.502, 0). The brightness then multiplies it, and a negative result becomes 0.
            float top = std::max({colour[0], colour[1], colour[2]});
            float scale = top > 1.0f ? 1.0f / 255.0f : 1.0f;
            float brightness = FindReal(*node, "Brightness", 1.0f);
            for (int k = 0; k < 3; k++)
                l.colour[k] = std::max(0.0f, colour[k] * scale * brightness);
            l.radius = FindReal(*node, "Radius", 300.0f);
            // A radius of zero or less drops the light; a non-finite one falls back to 300 in
            // FindReal.
            if (l.radius > 0) lights.push_back(l);
        }
        // The first placed object whose class name holds "start" or "player" becomes the start, in
        // the order CollectObjects gives.
        if (!startObject && placed &&
            (Contains(node->m_ClassName, "start") || Contains(node->m_ClassName, "player")))
            startObject = node;
        // The first string property ending in ".abc" (any case) makes one placement for the
        // object; later ones are ignored. An unplaced object keeps the placement's default
        // position.
        for (CBaseProp* p : node->m_Props) {
            if (p->m_nType != kPropString) continue;
            std::string text = static_cast<CStringProp*>(p)->m_Text;
            if (text.size() < 4 || Lower(text.c_str() + text.size() - 4) != ".abc") continue;
            EngineWorldPlacement placement;
            placement.className = node->m_ClassName;
            placement.name = node->m_Name;
            placement.sky = Contains(node->m_ClassName, "sky");
            if (placement.sky) skyModelNodes.push_back(node);
            if (placed) memcpy(placement.position, pos->m_Vec, sizeof(placement.position));
            for (CBaseProp* r : node->m_Props)
                if (r->m_nType == kPropRotation) {
                    const float* q = static_cast<CRotationProp*>(r)->m_Quat;
                    float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
                    // Only the first rotation property is read; one of zero or non-finite length
                    // leaves the placement's default rotation.
                    if (std::isfinite(len) && len > 1e-6f)
                        for (int k = 0; k < 4; k++)
                            placement.rotation[k] = q[k] / len;
                    break;
                }
            // As written with slashes beside the world, else its file part there.
            std::string slashed = text;
            std::replace(slashed.begin(), slashed.end(), '\\', '/');
            // An empty folder leaves the path as written, relative to the working folder.
            std::string base = folder.empty() ? "" : folder + "/";
            placement.modelFile = base + slashed;
            // The file part beside the world is tried only when the path as written names no file,
            // and is used only when it is one.
            if (!IsFile(placement.modelFile) && IsFile(base + FilePart(text.c_str())))
                placement.modelFile = base + FilePart(text.c_str());
            w.placements.push_back(std::move(placement));
            break;
        }
    }

    // Polygons: checked, split into the tree's and the world models'.
    TextureFinder textures{host, {}, {}, nullptr, {}, warnings};
    // Without a host no folder is read and no texture is loaded, so every surface keeps a flat
    // colour.
    if (host)
        for (const std::string& dir : options.textureFolders) {
            CDirEntry tree;
            std::string why;
            if (!ReadDirTree(dir, tree, &why)) {
                warnings->push_back("Warning: cannot read texture folder " + dir + ": " + why);
                continue;
            }
            CFileIndex index;
            BuildFileIndex(tree, index);
            textures.folders.emplace_back(dir, std::move(index));
        }

    // The sky box: six textures named by the first sky object with a "SkyBox".
    for (const CWorldNode* node : objects) {
        if (node->m_nKind == kNodeBrush || !Contains(node->m_ClassName, "sky")) continue;
        for (CBaseProp* p : node->m_Props)
            if (p->m_nType == kPropString && Lower(p->m_Name) == "skybox") {
                w.skyBoxName = static_cast<CStringProp*>(p)->m_Text;
                break;
            }
        if (!w.skyBoxName.empty()) break;
    }
    // The six faces are loaded without the checkerboard; if any is missing all six are cleared, so
    // the box is used whole or not at all, and only the first missing face is named.
    if (host && !w.skyBoxName.empty()) {
        std::string missing;
        for (int f = 0; f < 6; f++) {
            std::string name = w.skyBoxName + kSkyBoxSuffixes[f];
            std::string why;
            w.skyBox[f] = textures.Load(name.c_str(), &why);
            if (!w.skyBox[f] && missing.empty())
                missing = name + (why == "not found" ? " not found" : " unreadable (" + why + ")");
        }
        if (!missing.empty()) {
            warnings->push_back("Warning: sky box " + w.skyBoxName + ": texture " + missing +
                                "; the sky objects are drawn instead");
            for (HostTexture*& t : w.skyBox)
                t = nullptr;
        }
    }
    std::vector<Prepared> treeInput;
    struct ModelPart {
        const CWorldNode* owner;
        std::vector<Prepared> polygons;
    };
    std::vector<ModelPart> parts;
    // Indexed by surface number: the editor polygon that each accepted polygon came from.
    std::vector<const CPolygon*> surfaceSource;
    // The host's surface of each polygon of the brushes that stay put, in
    // the level compiler's numbering (UINT32_MAX: left out).
    std::vector<uint32_t> levelSurfaces;
    // Counts every refused polygon; only the first kWorldMaxPolygonWarnings are named one by one.
    size_t refused = 0;
    for (const auto& brushPtr : source.m_Brushes) {
        const CBrush& brush = *brushPtr;
        const CWorldNode* owner = IsMovable(&brush) ? MovableOwner(&brush) : nullptr;
        // A fresh map per brush: positions are shared inside a brush, never between brushes.
        std::vector<uint32_t> base(brush.m_Verts.size(), UINT32_MAX);
        for (size_t pi = 0; pi < brush.m_Polys.size(); pi++) {
            const CPolygon& poly = *brush.m_Polys[pi];
            // An entry is pushed for every polygon of a brush that stays put, refused or not, in
            // brush then polygon order, so that the compiler's face number indexes this list.
            if (!owner) {
                w.stats.inputPolygons++;
                levelSurfaces.push_back(UINT32_MAX);
            }
            Prepared p;
            std::string why = PreparePolygon(brush, poly, w.positions, base, &p);
            if (!why.empty()) {
                if (refused < kWorldMaxPolygonWarnings)
                    warnings->push_back("Warning: polygon " + std::to_string(pi) + " of brush " +
                                        std::to_string(&brushPtr - &source.m_Brushes[0]) +
                                        " left out: " + why);
                refused++;
                continue;
            }
            // Checked before the polygon takes a surface number, so the numbers stay below the
            // limit.
            if (surfaceSource.size() >= kWorldMaxBuiltPolygons) {
                *error = "the world is too complex (more than " +
                         std::to_string(kWorldMaxBuiltPolygons) + " polygons)";
                return nullptr;
            }
            // Each accepted polygon gets a surface of its own, shared later by all its pieces.
            p.surface = uint32_t(surfaceSource.size());
            surfaceSource.push_back(&poly);
            if (!owner) levelSurfaces.back() = p.surface;
            if (owner) {
                // Brushes of one owner join one part only when they come one after another;
                // otherwise the owner yields several parts and so several models.
                if (parts.empty() || parts.back().owner != owner) parts.push_back({owner, {}});
                parts.back().polygons.push_back(std::move(p));
            } else {
                treeInput.push_back(std::move(p));
            }
        }
    }
    if (refused > kWorldMaxPolygonWarnings)
        warnings->push_back("Warning: " + std::to_string(refused - kWorldMaxPolygonWarnings) +
                            " more polygons left out");
    w.stats.refusedPolygons = refused;

    // The box of every accepted corner (the positions hold only those).
    size_t pointCount = w.positions.size() / 3;
    // With no accepted corner the box is the single point at the origin.
    for (int k = 0; k < 3; k++) {
        w.boxMin[k] = pointCount ? w.positions[size_t(k)] : 0;
        w.boxMax[k] = w.boxMin[k];
    }
    for (size_t i = 0; i < pointCount; i++)
        for (int k = 0; k < 3; k++) {
            w.boxMin[k] = std::min(w.boxMin[k], w.positions[3 * i + size_t(k)]);
            w.boxMax[k] = std::max(w.boxMax[k], w.positions[3 * i + size_t(k)]);
        }

    // Surfaces: texture axes, texture, flags, flat colour.
    w.surfaces.resize(surfaceSource.size());
    w.surfaceTextures.resize(surfaceSource.size());
    // Surfaces are numbered by acceptance, so each call fills its own slot whatever order the
    // calls come in.
    auto prepareSurface = [&](const Prepared& p) {
        const CPolygon& poly = *surfaceSource[p.surface];
        WorldSurface& s = w.surfaces[p.surface];
        float normal[3] = {float(p.plane[0]), float(p.plane[1]), float(p.plane[2])};
        // The first corner as written, even when a straight corner was dropped.
        float first[3];
        const CBrush* brush = poly.m_pBrush;
        // The brush vertex is used only when the polygon's brush is known and the index is in
        // range; otherwise the first kept corner stands in.
        if (brush && !poly.m_Indices.empty() && poly.m_Indices[0] < brush->m_Verts.size()) {
            const CVertex& v = brush->m_Verts[poly.m_Indices[0]];
            first[0] = v.x, first[1] = v.y, first[2] = v.z;
        } else {
            memcpy(first, &w.positions[3 * size_t(p.corners[0])], sizeof(first));
        }
        EngineTextureAxes(poly, normal, first, s.axisS, s.axisT, &s.offsetS, &s.offsetT);
        const char* part = FilePart(poly.m_pTexture);
        w.surfaceTextures[p.surface] = poly.m_pTexture;
        // The file part decides: any name holding "sky" is drawn as sky with a light-blue flat
        // colour, and exactly "invisible" is not drawn; only other names load a texture.
        if (Contains(part, "sky")) {
            s.flags |= WORLD_SURFACE_SKY;
            s.identity = Colour555(120, 170, 255);
        } else if (Lower(part) == "invisible") {
            s.flags |= WORLD_SURFACE_INVISIBLE;
        } else if (host) {
            HostTexture* t = textures.Find(poly.m_pTexture);
            s.texture = t ? &t->record : nullptr;
            s.identity = MeanColour(t);
        } else {
            s.identity = Colour555(160, 160, 160);
        }
    };
    for (const Prepared& p : treeInput)
        prepareSurface(p);
    for (const ModelPart& part : parts)
        for (const Prepared& p : part.polygons)
            prepareSurface(p);
    // Stays null until the world models are built near the end.
    w.data.models = nullptr;

    // The level: the brushes that stay put, compiled. The compiler numbers
    // every polygon of those brushes; the host keeps only those it accepted,
    // each with its corners as checked and the plane they turn about.
    std::vector<const Prepared*> preparedOf(surfaceSource.size(), nullptr);
    for (const Prepared& p : treeInput)
        preparedOf[p.surface] = &p;
    LevelInput levelInput =
        LevelInputFromWorld(source, [](const CWorldNode* brush) { return !IsMovable(brush); });
    // Each face takes the checked corners and plane of its accepted polygon and the host's surface
    // number in place of the compiler's; faces whose polygon was refused are dropped.
    for (LevelInputBrush& brush : levelInput.brushes) {
        std::vector<LevelInputFace> kept;
        for (LevelInputFace& face : brush.faces) {
            uint32_t s =
                face.surface < levelSurfaces.size() ? levelSurfaces[face.surface] : UINT32_MAX;
            if (s == UINT32_MAX || !preparedOf[s]) continue;
            const Prepared& p = *preparedOf[s];
            face.surface = s;
            face.points.clear();
            for (uint32_t c : p.corners)
                face.points.push_back({w.positions[3 * size_t(c)], w.positions[3 * size_t(c) + 1],
                                       w.positions[3 * size_t(c) + 2]});
            memcpy(face.plane, p.plane, sizeof(face.plane));
            kept.push_back(std::move(face));
        }
        brush.faces = std::move(kept);
    }
    CompiledLevel level;
    LevelError levelError;
    w.stats.compiled = CompileLevel(levelInput, LevelOptions(), &level, &levelError);
    if (!w.stats.compiled) {
        // Nothing to build from is a world of one empty leaf; anything else is refused.
        if (levelError.code != LEVEL_EMPTY) {
            *error = levelError.text;
            return nullptr;
        }
        // One empty leaf round the world's box.
        level = CompiledLevel();
        LevelLeaf leaf{};
        double r2 = 0;
        // The sphere holds the whole box. Example: the box (0,0,0) to (200,100,200) gives the
        // centre (100, 50, 100) and a radius of 150 + 1 = 151.
        for (int k = 0; k < 3; k++) {
            leaf.sphere[k] = (double(w.boxMin[k]) + w.boxMax[k]) / 2;
            r2 += (double(w.boxMax[k]) - w.boxMin[k]) * (double(w.boxMax[k]) - w.boxMin[k]) / 4;
        }
        leaf.sphere[3] = std::sqrt(r2) + 1;
        leaf.top = -1;
        level.leaves.push_back(leaf);
        level.root = -1;
    }
    // Without objects there is nothing whose outside to fill: the host's
    // camera then stands outside the world, so the compiler's note is no news.
    for (const std::string& line : level.warnings)
        if (!levelInput.objects.empty() || line.find("no objects") == std::string::npos)
            warnings->push_back(line);
    // The leak path is written as points rounded to whole units, joined by arrows.
    if (level.stats.leak.leaks) {
        std::string path;
        for (const LevelPoint& p : level.stats.leak.path) {
            char text[96];
            snprintf(text, sizeof(text), "%s(%.0f, %.0f, %.0f)", path.empty() ? "" : " -> ", p[0],
                     p[1], p[2]);
            path += text;
        }
        warnings->push_back("Warning: the leak runs from " + level.stats.leak.object + ": " + path);
    }
    w.stats.level = level.stats;
    w.stats.maxDepth = level.stats.depth;

    // Texture offsets near zero over each polygon, so that texels stay exact
    // far from the origin (whole repeats only: the picture does not move).
    auto nearZero = [&](WorldSurface& s, const std::vector<LevelPoint>& points) {
        const HostTexture* t = reinterpret_cast<const HostTexture*>(s.texture);
        if (!t || t->data.levelCount == 0) return;
        double axisS[3], axisT[3], offsetS = s.offsetS, offsetT = s.offsetT;
        for (int k = 0; k < 3; k++)
            axisS[k] = s.axisS[k], axisT[k] = s.axisT[k];
        LevelNearZeroOffsets(axisS, axisT, &offsetS, &offsetT, t->data.levels[0].width,
                             t->data.levels[0].height, points);
        s.offsetS = float(offsetS);
        s.offsetT = float(offsetT);
    };
    // Tree polygons are measured in world space, where they are drawn.
    for (const Prepared& p : treeInput) {
        std::vector<LevelPoint> points;
        for (uint32_t c : p.corners)
            points.push_back({w.positions[3 * size_t(c)], w.positions[3 * size_t(c) + 1],
                              w.positions[3 * size_t(c) + 2]});
        nearZero(w.surfaces[p.surface], points);
    }

    // The tree's polygons: one per compiled face, long ones in fan pieces,
    // each with corners of its own.
    std::vector<Output> outputs;
    std::vector<std::pair<size_t, size_t>> facePieces(level.faces.size()); // into outputs
    for (size_t f = 0; f < level.faces.size(); f++) {
        const LevelFace& face = level.faces[f];
        // Corners turning about the plane, whichever way the input ran.
        std::vector<LevelPoint> points = face.points;
        // Newell's sum again: when it points against the face's plane the corners are reversed, so
        // every piece turns counter-clockwise about its plane.
        double n[3] = {0, 0, 0};
        for (size_t i = 0; i < points.size(); i++) {
            const LevelPoint& a = points[i];
            const LevelPoint& b = points[(i + 1) % points.size()];
            n[0] += (a[1] - b[1]) * (a[2] + b[2]);
            n[1] += (a[2] - b[2]) * (a[0] + b[0]);
            n[2] += (a[0] - b[0]) * (a[1] + b[1]);
        }
        if (n[0] * face.plane[0] + n[1] * face.plane[1] + n[2] * face.plane[2] < 0)
            std::reverse(points.begin(), points.end());
        // Each compiled face gets positions of its own, appended after the input corners.
        uint32_t base = uint32_t(w.positions.size() / 3);
        for (const LevelPoint& p : points)
            w.positions.insert(w.positions.end(), {float(p[0]), float(p[1]), float(p[2])});
        // Each piece is the first corner and a run of consecutive corners, the next run starting
        // on the last corner of the previous so that pieces share an edge. Example: with a limit
        // of 6, a 10-corner face becomes (0,1,2,3,4,5) and (0,5,6,7,8,9).
        size_t first = outputs.size(), count = points.size(), at = 1;
        while (at + 1 < count) {
            size_t end = std::min(count, at + size_t(kWorldMaxPolygonVertices) - 1);
            Output o{{base}, face.plane, face.surface, {0, 0, 0}};
            for (size_t c = at; c < end; c++)
                o.corners.push_back(base + uint32_t(c));
            outputs.push_back(std::move(o));
            at = end - 1;
        }
        // The first piece's index in outputs and the number of pieces.
        facePieces[f] = {first, outputs.size() - first};
    }
    const size_t treeCount = outputs.size();
    w.stats.treePolygons = treeCount;

    // World model polygons, in their owner's space.
    std::vector<std::pair<size_t, size_t>> modelRanges; // into outputs
    std::vector<std::array<float, 3>> modelPositions;
    for (const ModelPart& part : parts) {
        float origin[3];
        // A placed owner's model turns about its position; otherwise about the centre of its
        // polygons' box.
        const CVectorProp* pos = FindVector(*part.owner, {"Pos", "Position"});
        if (pos && Finite3(pos->m_Vec)) {
            memcpy(origin, pos->m_Vec, sizeof(origin));
        } else {
            // No position: the centre of its polygons' box.
            float mn[3] = {1e30f, 1e30f, 1e30f}, mx[3] = {-1e30f, -1e30f, -1e30f};
            for (const Prepared& p : part.polygons)
                for (uint32_t c : p.corners)
                    for (int k = 0; k < 3; k++) {
                        mn[k] = std::min(mn[k], w.positions[3 * size_t(c) + size_t(k)]);
                        mx[k] = std::max(mx[k], w.positions[3 * size_t(c) + size_t(k)]);
                    }
            for (int k = 0; k < 3; k++)
                origin[k] = (mn[k] + mx[k]) / 2;
        }
        size_t first = outputs.size();
        for (const Prepared& p : part.polygons) {
            // Long polygons become fan pieces here too.
            size_t n = p.corners.size(), at = 1;
            while (at + 1 < n) {
                size_t end = std::min(n, at + size_t(kWorldMaxPolygonVertices) - 1);
                // The corners still name world-space positions here; the offset is subtracted when
                // the model's own positions are made below.
                Output o{{p.corners[0]}, p.plane, p.surface, {origin[0], origin[1], origin[2]}};
                o.corners.insert(o.corners.end(), p.corners.begin() + long(at),
                                 p.corners.begin() + long(end));
                outputs.push_back(std::move(o));
                at = end - 1;
            }
        }
        modelRanges.emplace_back(first, outputs.size());
        modelPositions.push_back({origin[0], origin[1], origin[2]});
        // The surface axes move with the polygons: u = S · (p + origin) + offset.
        for (const Prepared& p : part.polygons) {
            WorldSurface& s = w.surfaces[p.surface];
            // Example: with origin x = 100 and axisS = (0.5, 0, 0), the offset grows by 50, so a
            // corner at world x = 130, local 30, still gets s = 65 plus the old offset.
            s.offsetS += s.axisS[0] * origin[0] + s.axisS[1] * origin[1] + s.axisS[2] * origin[2];
            s.offsetT += s.axisT[0] * origin[0] + s.axisT[1] * origin[1] + s.axisT[2] * origin[2];
            std::vector<LevelPoint> local;
            for (uint32_t c : p.corners)
                local.push_back({w.positions[3 * size_t(c)] - origin[0],
                                 w.positions[3 * size_t(c) + 1] - origin[1],
                                 w.positions[3 * size_t(c) + 2] - origin[2]});
            nearZero(s, local);
        }
    }

    // Model polygons need positions of their own (moved into model space).
    std::vector<float> modelSpace;
    // For each model piece, where its own corner positions begin once they are appended after the
    // current positions.
    std::vector<uint32_t> modelCornerBase(outputs.size(), 0);
    for (size_t i = treeCount; i < outputs.size(); i++) {
        // Model pieces share no positions, not even along the edges between fan pieces.
        modelCornerBase[i] = uint32_t(w.positions.size() / 3 + modelSpace.size() / 3);
        for (uint32_t c : outputs[i].corners)
            for (int k = 0; k < 3; k++)
                modelSpace.push_back(w.positions[3 * size_t(c) + size_t(k)] - outputs[i].offset[k]);
    }
    // World-space positions of model corners are kept for lighting below.
    std::vector<float> worldPositions = w.positions;
    w.positions.insert(w.positions.end(), modelSpace.begin(), modelSpace.end());
    // The positions are final from here on: the vertex records keep pointers into them, so nothing
    // may be appended later.
    w.positions.shrink_to_fit();

    // Light: a whole face is lit at its corners; the pieces of a split one
    // take the plane's best fit of its original corners' light, so that they
    // meet without steps.
    std::vector<int> facesOfSurface(w.surfaces.size(), 0);
    for (const LevelFace& f : level.faces)
        facesOfSurface[f.surface]++;
    std::vector<LightFit> fits(w.surfaces.size());
    std::vector<uint8_t> pieceFitted(treeCount, 0);
    for (size_t f = 0; f < level.faces.size(); f++) {
        const LevelFace& face = level.faces[f];
        const Prepared& p = *preparedOf[face.surface];
        // A face is whole when it is its surface's only face, has as many points as the polygon
        // has corners, and each point lies within 0.01 of one of them.
        bool whole = facesOfSurface[face.surface] == 1 && face.points.size() == p.corners.size();
        for (const LevelPoint& q : face.points) {
            bool corner = false;
            for (uint32_t c : p.corners)
                corner = corner || (std::fabs(q[0] - w.positions[3 * size_t(c)]) < 0.01 &&
                                    std::fabs(q[1] - w.positions[3 * size_t(c) + 1]) < 0.01 &&
                                    std::fabs(q[2] - w.positions[3 * size_t(c) + 2]) < 0.01);
            whole = whole && corner;
        }
        if (whole) continue;
        LightFit& fit = fits[face.surface];
        // The fit uses the polygon's corners as checked, not the face's points, so every piece of
        // one surface shares one fit.
        if (!fit.tried) {
            std::vector<std::array<float, 3>> corners;
            for (uint32_t c : p.corners)
                corners.push_back({w.positions[3 * size_t(c)], w.positions[3 * size_t(c) + 1],
                                   w.positions[3 * size_t(c) + 2]});
            FitLight(lights, w.ambient, corners, p.plane, &fit);
        }
        // A fit that failed leaves its pieces lit at each corner, like a whole face.
        if (!fit.ok) continue;
        for (size_t i = facePieces[f].first; i < facePieces[f].first + facePieces[f].second; i++)
            pieceFitted[i] = 1;
    }

    // The polygon records, back to back in one block.
    size_t bytes = 0;
    for (const Output& o : outputs)
        bytes += PolygonBytes(o.corners.size());
    // Whole 64-bit words keep every record aligned; the extra word means even a world without
    // polygons gets a block.
    w.polygonBlock = std::make_unique<uint64_t[]>(bytes / 8 + 1);
    std::vector<WorldPolygon*> records(outputs.size());
    uint8_t* at = reinterpret_cast<uint8_t*>(w.polygonBlock.get());
    for (size_t i = 0; i < outputs.size(); i++) {
        const Output& o = outputs[i];
        // Each record is built in place in the block, and its vertices follow it inside the bytes
        // PolygonBytes counted.
        auto* poly = new (at) WorldPolygon{};
        at += PolygonBytes(o.corners.size());
        records[i] = poly;
        for (int k = 0; k < 3; k++)
            poly->plane.normal[k] = float(o.plane[k]);
        bool model = i >= treeCount;
        // A model polygon's corners were moved by −offset, so the plane's distance drops by
        // n·offset. Example: n = (0, 0, 1) at distance 100 with an origin at z = 40 becomes
        // distance 60.
        poly->plane.distance =
            float(o.plane[3] - (model ? o.plane[0] * o.offset[0] + o.plane[1] * o.offset[1] +
                                            o.plane[2] * o.offset[2]
                                      : 0.0));
        poly->surface = &w.surfaces[o.surface];
        poly->lights = nullptr;
        // Its own flat colour, so that splits show as different colours.
        uint32_t h = uint32_t(i) * 2654435761u;
        poly->identity = Colour555(int(64 + (h >> 24) % 192), int(64 + (h >> 16) % 192),
                                   int(64 + (h >> 8) % 192));
        poly->sceneStamp = 0;
        poly->clipMask = 0;
        poly->vertexCount = uint16_t(o.corners.size());
        WorldPolygonVertex* v = poly->vertices;
        const WorldSurface& s = *poly->surface;
        for (size_t c = 0; c < o.corners.size(); c++) {
            // Tree pieces use the shared face positions; a model piece uses its own run of copies.
            uint32_t index = model ? modelCornerBase[i] + uint32_t(c) : o.corners[c];
            const float* p = &w.positions[3 * size_t(index)];
            const float* wp = &worldPositions[3 * size_t(o.corners[c])];
            v[c].position = p;
            // Texture coordinates are summed in double, so large positions and offsets lose less
            // before the final rounding.
            v[c].u = float(double(s.axisS[0]) * p[0] + double(s.axisS[1]) * p[1] +
                           double(s.axisS[2]) * p[2] + s.offsetS);
            v[c].v = float(double(s.axisT[0]) * p[0] + double(s.axisT[1]) * p[1] +
                           double(s.axisT[2]) * p[2] + s.offsetT);
            float light[3];
            // Fitted tree pieces read the surface's fit; model polygons and every other piece are
            // lit at each corner, facing lights only.
            if (i < treeCount && pieceFitted[i])
                EvaluateFit(fits[o.surface], wp, light);
            else
                LightAt(lights, w.ambient, wp, o.plane, light);
            v[c].red = Byte(light[0]);
            v[c].green = Byte(light[1]);
            v[c].blue = Byte(light[2]);
            v[c].alpha = 255;
            // The first corner starts the box; model boxes are in model space.
            for (int k = 0; k < 3; k++) {
                poly->boxMin[k] = c ? std::min(poly->boxMin[k], p[k]) : p[k];
                poly->boxMax[k] = c ? std::max(poly->boxMax[k], p[k]) : p[k];
            }
        }
    }
    // The tree's records come first in records, so its first treeCount entries are exactly the
    // tree's polygons.
    w.treePolygons.assign(records.begin(), records.begin() + long(treeCount));
    w.polygons = records;
    for (const WorldPolygon* p : w.polygons)
        for (uint16_t c = 0; c < p->vertexCount; c++) {
            const WorldPolygonVertex& v = p->vertices[c];
            // Saved in blue, green, red, alpha order, which EnginePrepareWorld restores in the
            // same order before each preparation.
            w.vertexColours.insert(w.vertexColours.end(), {v.blue, v.green, v.red, v.alpha});
        }

    // Leaves: one per compiled leaf, listing its faces' pieces.
    size_t leafCount = level.leaves.size();
    const bool visible = !level.visibility.empty();
    w.visibility = level.visibility;
    w.leaves.resize(leafCount);
    w.leafObjects.resize(leafCount);
    w.leafSolid.resize(leafCount);
    size_t refs = 0;
    // The references are counted and reserved first, so that the pointers each leaf keeps into the
    // array stay valid while it fills.
    for (const LevelLeaf& leaf : level.leaves)
        for (uint32_t f : leaf.faces)
            refs += facePieces[f].second;
    w.leafPolygonRefs.reserve(refs);
    for (size_t i = 0; i < leafCount; i++) {
        const LevelLeaf& leaf = level.leaves[i];
        WorldLeaf& l = w.leaves[i];
        for (int k = 0; k < 4; k++)
            l.sphere[k] = float(leaf.sphere[k]);
        // A leaf's polygons are its compiled faces' pieces, which lie together in the shared
        // array.
        l.polygons = w.leafPolygonRefs.data() + w.leafPolygonRefs.size();
        for (uint32_t f : leaf.faces)
            for (size_t k = 0; k < facePieces[f].second; k++)
                w.leafPolygonRefs.push_back(records[facePieces[f].first + k]);
        l.polygonCount = uint16_t(w.leafPolygonRefs.data() + w.leafPolygonRefs.size() - l.polygons);
        l.sceneStamp = 0;
        w.leafSolid[i] = leaf.solid;
    }

    // Nodes. The module draws one polygon per node, from the front of its
    // plane, so each compiled node becomes a chain: its faces facing along
    // the plane, then (with the plane flipped) those facing against it, which
    // keeps the order front, faces, back from either side. The module reads
    // a visible set only from inner nodes, so each empty leaf's row stands on
    // the root of its detail nodes, or on a pass-through node above it.
    std::vector<size_t> chainAt(level.nodes.size()), chainLength(level.nodes.size());
    size_t nodeCount = 0;
    for (size_t i = 0; i < level.nodes.size(); i++) {
        size_t pieces = 0;
        for (uint32_t f : level.nodes[i].faces)
            pieces += facePieces[f].second;
        chainAt[i] = nodeCount;
        chainLength[i] = std::max<size_t>(1, pieces);
        nodeCount += chainLength[i];
    }
    const size_t leafNodes = nodeCount;
    nodeCount += leafCount;
    // Only with visibility, and only for an empty leaf whose top is itself a leaf, is a
    // pass-through node made.
    std::vector<size_t> passThrough(leafCount, SIZE_MAX);
    for (size_t i = 0; i < leafCount; i++)
        if (visible && !level.leaves[i].solid && LevelIsLeaf(level.leaves[i].top))
            passThrough[i] = nodeCount++;
    w.nodes.assign(nodeCount, WorldNode{});
    w.planes.assign(nodeCount, WorldPlane{});
    for (size_t i = 0; i < leafCount; i++) {
        WorldNode& n = w.nodes[leafNodes + i];
        n.flags = 1;
        n.leaf = &w.leaves[i];
        n.plane = &w.planes[leafNodes + i];
        memcpy(n.sphere, w.leaves[i].sphere, sizeof(n.sphere));
        if (passThrough[i] == SIZE_MAX) continue;
        // Every point lies in front of 0 · p = −1.
        WorldNode& pass = w.nodes[passThrough[i]];
        // Its normal stays zero and its back stays null, so every walk through it goes on to the
        // leaf.
        w.planes[passThrough[i]].distance = -1;
        pass.plane = &w.planes[passThrough[i]];
        pass.front = &n;
        pass.visibility = &w.visibility[i * level.rowBytes];
        memcpy(pass.sphere, n.sphere, sizeof(pass.sphere));
    }
    // An inner node's reference leads to the first node of its chain; a leaf's leads to its
    // pass-through node when it has one, else to its leaf node.
    auto child = [&](int32_t ref) {
        if (!LevelIsLeaf(ref)) return &w.nodes[chainAt[size_t(ref)]];
        size_t leaf = LevelLeafOf(ref);
        return &w.nodes[passThrough[leaf] != SIZE_MAX ? passThrough[leaf] : leafNodes + leaf];
    };
    auto draws = [](const WorldNode* n) { return n && (n->flags & WORLD_NODE_DRAWS); };
    // Children come after their parents: backwards, every child is complete.
    for (size_t i = level.nodes.size(); i-- > 0;) {
        const LevelNode& b = level.nodes[i];
        std::vector<WorldPolygon*> along, against;
        for (uint32_t f : b.faces) {
            const double* fp = level.faces[f].plane;
            // A face whose plane agrees with the node's goes with the node's front; the others go
            // on the flipped side.
            bool same = fp[0] * b.plane[0] + fp[1] * b.plane[1] + fp[2] * b.plane[2] > 0;
            for (size_t k = 0; k < facePieces[f].second; k++)
                (same ? along : against).push_back(records[facePieces[f].first + k]);
        }
        WorldNode* front = child(b.front);
        WorldNode* back = child(b.back);
        WorldNode* chain = &w.nodes[chainAt[i]];
        WorldPlane* planes = &w.planes[chainAt[i]];
        // Built from the far end so that each node's DRAWS sees its children.
        auto make = [&](size_t index, bool flipped, WorldPolygon* polygon, WorldNode* nodeFront,
                        WorldNode* nodeBack) {
            WorldNode& n = chain[index];
            double sign = flipped ? -1 : 1;
            for (int k = 0; k < 3; k++)
                planes[index].normal[k] = float(sign * b.plane[k]);
            planes[index].distance = float(sign * b.plane[3]);
            n.plane = &planes[index];
            n.polygon = polygon;
            n.front = nodeFront;
            n.back = nodeBack;
            for (int k = 0; k < 4; k++)
                n.sphere[k] = float(b.sphere[k]);
            bool drawn = polygon &&
                         !(polygon->surface->flags & (WORLD_SURFACE_SKY | WORLD_SURFACE_INVISIBLE));
            if (drawn || draws(nodeFront) || draws(nodeBack)) n.flags |= WORLD_NODE_DRAWS;
        };
        // A compiled node without faces still needs one node, with no polygon, to split the space.
        if (along.empty() && against.empty()) {
            make(0, false, nullptr, front, back);
            continue;
        }
        // Chain layout: against[0..m) first (the entry), then along[0..k).
        size_t m = against.size(), k = along.size();
        for (size_t j = k; j-- > 0;) {
            WorldNode* next = j + 1 < k ? &chain[m + j + 1] : front;
            WorldNode* behind = j == 0 && m == 0 ? back : nullptr;
            make(m + j, false, along[j], next, behind);
        }
        for (size_t j = m; j-- > 0;) {
            WorldNode* next = j + 1 < m ? &chain[j + 1] : back;
            WorldNode* behind = j == 0 ? (k > 0 ? &chain[m] : front) : nullptr;
            make(j, true, against[j], next, behind);
        }
    }
    // A leaf whose top is an inner node has its row on the first node of that node's chain; rows
    // are rowBytes apart, in leaf order.
    for (size_t i = 0; i < leafCount; i++) {
        const LevelLeaf& leaf = level.leaves[i];
        if (visible && !leaf.solid && !LevelIsLeaf(leaf.top))
            w.nodes[chainAt[size_t(leaf.top)]].visibility = &w.visibility[i * level.rowBytes];
    }
    // Inner nodes count every chain node and every pass-through node.
    w.stats.innerNodes = nodeCount - leafCount;
    w.stats.leaves = leafCount;
    w.data.root = leafCount == 0 ? nullptr : child(level.root);
    w.data.leaves = w.leaves.data();
    w.data.leafCount = uint32_t(leafCount);
    w.data.hasVisibility = visible ? 1 : 0;

    // World models; their reference lists share one array, sized first.
    w.modelPolygonRefs.reserve(outputs.size() - treeCount);
    for (size_t m = 0; m < modelRanges.size(); m++) {
        // Each model starts visible at its origin, unturned, scale 1 and white, and owns nothing:
        // its polygons live in the world's block.
        auto model = std::make_unique<RenderWorldModel>();
        model->object.flags = RENDER_OBJECT_VISIBLE;
        model->object.type = RENDER_TYPE_WORLD_MODEL;
        memcpy(model->object.position, modelPositions[m].data(), sizeof(model->object.position));
        model->object.rotation[3] = 1;
        model->object.scale[0] = model->object.scale[1] = model->object.scale[2] = 1;
        model->object.red = model->object.green = model->object.blue = model->object.alpha = 255;
        auto [first, end] = modelRanges[m];
        model->polygons = w.modelPolygonRefs.data() + w.modelPolygonRefs.size();
        for (size_t i = first; i < end; i++)
            w.modelPolygonRefs.push_back(records[i]);
        model->polygonCount = uint32_t(end - first);
        w.stats.modelPolygons += end - first;
        w.modelList.push_back(model.get());
        w.models.push_back(std::move(model));
    }
    w.data.models = w.modelList.empty() ? nullptr : w.modelList.data();
    w.data.modelCount = uint32_t(w.modelList.size());

    // The light grid over the box, when it stays a sensible size.
    size_t size[3], samples = 1;
    for (int k = 0; k < 3; k++) {
        // Each axis takes the whole steps across the box plus two, so the samples reach past the
        // far side. Example: a box 1000 units across with a step of 100 gives 12 samples; a world
        // with no corners gives none and so no grid.
        double span = (double(w.boxMax[k]) - double(w.boxMin[k])) / kWorldLightGridStep;
        size[k] = pointCount ? size_t(std::min(span, 1e7)) + 2 : 0;
        // The running product stops just above the limit instead of growing, so the size check
        // cannot overflow.
        samples = samples * size[k] > kWorldMaxLightGridSamples ? kWorldMaxLightGridSamples + 1
                                                                : samples * size[k];
    }
    if (samples > kWorldMaxLightGridSamples) {
        warnings->push_back("Warning: the world is too large for a light grid; fog is not lit");
    } else if (samples > 0) {
        w.gridSamples.resize(samples);
        w.gridColours.resize(samples * 3);
        size_t i = 0;
        // x changes fastest, then y, then z: the order EngineWorldLightAt indexes the samples in.
        for (size_t z = 0; z < size[2]; z++)
            for (size_t y = 0; y < size[1]; y++)
                for (size_t x = 0; x < size[0]; x++, i++) {
                    float p[3] = {w.boxMin[0] + kWorldLightGridStep * float(x),
                                  w.boxMin[1] + kWorldLightGridStep * float(y),
                                  w.boxMin[2] + kWorldLightGridStep * float(z)};
                    float l[3];
                    LightAt(lights, w.ambient, p, nullptr, l);
                    for (int k = 0; k < 3; k++)
                        w.gridColours[3 * i + size_t(k)] = Byte(l[k]);
                    // Each sample is the light's brightness, the weighted sum of its components
                    // each capped at 1, as one byte for the fog.
                    w.gridSamples[i] =
                        Byte(0.299f * std::min(l[0], 1.0f) + 0.587f * std::min(l[1], 1.0f) +
                             0.114f * std::min(l[2], 1.0f));
                }
        memcpy(w.data.lightGrid.origin, w.boxMin, sizeof(w.boxMin));
        for (int k = 0; k < 3; k++)
            w.data.lightGrid.size[k] = uint32_t(size[k]);
        w.data.lightGrid.samples = w.gridSamples.data();
    }

    // The sky camera stands at a sky object when there is one, else mid-world.
    for (int k = 0; k < 3; k++)
        w.data.skyOrigin[k] = (w.boxMin[k] + w.boxMax[k]) / 2;
    // The first placed sky object wins; without one the centre of the box stays.
    for (const CWorldNode* node : objects)
        if (node->m_nKind != kNodeBrush && Contains(node->m_ClassName, "sky"))
            if (const CVectorProp* pos = FindVector(*node, {"Pos", "Position"});
                pos && Finite3(pos->m_Vec)) {
                memcpy(w.data.skyOrigin, pos->m_Vec, sizeof(w.data.skyOrigin));
                break;
            }

    // The start camera.
    if (startObject) {
        // Its position is known to be finite: only a placed object becomes the start.
        const CVectorProp* pos = FindVector(*startObject, {"Pos", "Position"});
        memcpy(w.start.position, pos->m_Vec, sizeof(w.start.position));
        w.start.fromStartObject = true;
        if (const CVectorProp* r = FindVector(*startObject, {"Rotation", "Angles"});
            r && std::isfinite(r->m_Vec[1])) {
            w.start.yaw = r->m_Vec[1];
        } else {
            for (CBaseProp* p : startObject->m_Props)
                if (p->m_nType == kPropRotation) {
                    const float* q = static_cast<CRotationProp*>(p)->m_Quat;
                    const float ahead[3] = {0, 0, 1};
                    float f[3];
                    // The turned +z gives the direction of view; a view straight up or down keeps
                    // the default yaw and pitch.
                    QuatRotate(q, ahead, f);
                    if (Finite3(f) && (f[0] != 0 || f[2] != 0)) {
                        w.start.yaw = std::atan2(f[0], f[2]);
                        float len = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
                        w.start.pitch = std::asin(std::clamp(f[1] / len, -1.0f, 1.0f));
                    }
                    break;
                }
        }
    } else {
        // Outside the box, in front of its −z face and a little above, looking at the centre.
        float c[3], r = 0;
        for (int k = 0; k < 3; k++) {
            c[k] = (w.boxMin[k] + w.boxMax[k]) / 2;
            r = std::max(r, (w.boxMax[k] - w.boxMin[k]) / 2);
        }
        // Example: the box (0,0,0) to (100,100,100) gives c = (50, 50, 50) and r = 64, so the
        // camera stands at (50, 82, −96) with yaw 0 and pitch atan2(−32, 146), about −0.22,
        // looking slightly down.
        r = std::max(r, 64.0f);
        float p[3] = {c[0], c[1] + r * 0.5f, w.boxMin[2] - r * 1.5f};
        memcpy(w.start.position, p, sizeof(p));
        float d[3] = {c[0] - p[0], c[1] - p[1], c[2] - p[2]};
        w.start.yaw = std::atan2(d[0], d[2]);
        w.start.pitch = std::atan2(d[1], std::sqrt(d[0] * d[0] + d[2] * d[2]));
    }

    // Each placement's leaf is found once the tree exists, so models can be put into leaves when
    // they load.
    for (EngineWorldPlacement& p : w.placements)
        p.leaf = ObjectLeaf(&w, p.position);
    w.host.data = &w.data;
    // An estimate of the built data; each grid point costs four bytes, one brightness and three
    // colour bytes.
    w.stats.bytes = w.positions.size() * sizeof(float) + bytes +
                    w.nodes.size() * sizeof(WorldNode) + w.leaves.size() * sizeof(WorldLeaf) +
                    w.leafPolygonRefs.size() * sizeof(WorldPolygon*) +
                    w.surfaces.size() * sizeof(WorldSurface) + w.gridSamples.size() * 4 +
                    w.vertexColours.size();
    // The sky objects: those that name a model are added by whoever loads the
    // model (EngineWorldAddSkyObject); the others stand in the list undrawn,
    // so that the world has a sky to show.
    for (const CWorldNode* node : objects)
        if (node->m_nKind != kNodeBrush && Contains(node->m_ClassName, "sky")) {
            if (std::find(skyModelNodes.begin(), skyModelNodes.end(), node) != skyModelNodes.end())
                continue;
            // The marker keeps no flags, so it is not drawn; skyMarkers owns it and skyObjects
            // only points to it.
            auto marker = std::make_unique<RenderObject>();
            *marker = RenderObject{};
            marker->type = RENDER_TYPE_PLAIN;
            marker->rotation[3] = 1.0f;
            for (float& c : marker->scale)
                c = 1.0f;
            if (const CVectorProp* pos = FindVector(*node, {"Pos", "Position"});
                pos && Finite3(pos->m_Vec))
                memcpy(marker->position, pos->m_Vec, sizeof(marker->position));
            w.skyObjects.push_back(marker.get());
            w.skyMarkers.push_back(std::move(marker));
        }
    w.data.skyObjects = w.skyObjects.empty() ? nullptr : w.skyObjects.data();
    w.data.skyObjectCount = uint32_t(w.skyObjects.size());
    (void)textures.used;
    return world;
}

std::unique_ptr<EngineWorld> EngineLoadWorld(EngineHost* host, const std::string& path,
                                             const EngineWorldOptions& options,
                                             std::vector<std::string>* warnings,
                                             std::string* error) {
    // Every failure is reported as the path followed by the reason.
    auto fail = [&](const std::string& why) {
        *error = "Error loading " + path + ": " + why;
        return nullptr;
    };
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return fail(strerror(errno));
    if (S_ISDIR(st.st_mode)) return fail("is a folder");
    CFileStream file;
    if (!file.Open(path.c_str(), "rb")) return fail(strerror(errno));
    CWorld world;
    uint32_t version = 0;
    LoadError err;
    // `version` receives the file's version, which the message reports when it is the wrong one.
    int result = world.Load(file, version, &err);
    if (result == kLoadWrongVersion)
        return fail("not a world file of version " + std::to_string(kWorldVersion) + " (version " +
                    std::to_string(version) + ")");
    if (result != kLoadOk) return fail(err.text.empty() ? "not a valid world file" : err.text);
    size_t slash = path.find_last_of('/');
    // Model files named in the world are looked for beside the world file, or in the working
    // folder when the path has no slash.
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string why;
    auto built = EngineBuildWorld(host, world, folder, options, warnings, &why);
    if (!built) return fail(why);
    return built;
}

bool EnginePrepareWorld(EngineHost* host, EngineWorld* world) {
    // Any earlier preparation is released first, so preparing twice does not leave the old data
    // with the module.
    if (!host || !host->table.PrepareWorld) return false;
    EngineReleaseWorld(world);
    // The module turns the colours into light in place: a second preparation
    // must start from the colours as built, not from the light of the first.
    size_t at = 0;
    for (WorldPolygon* p : world->polygons)
        for (uint16_t c = 0; c < p->vertexCount && at + 4 <= world->vertexColours.size();
             c++, at += 4) {
            WorldPolygonVertex& v = p->vertices[c];
            v.blue = world->vertexColours[at];
            v.green = world->vertexColours[at + 1];
            v.red = world->vertexColours[at + 2];
            v.alpha = world->vertexColours[at + 3];
        }
    // Each texture is uploaded at most once; those already on the module are left alone.
    for (const WorldSurface& s : world->surfaces)
        if (s.texture && !s.texture->moduleTexture)
            EngineUploadTexture(host, reinterpret_cast<HostTexture*>(s.texture));
    // The world remembers the host that prepared it, so release goes back to the same module.
    world->prepared = host->table.PrepareWorld(&world->host);
    world->preparedBy = world->prepared ? host : nullptr;
    if (!world->prepared) return false;
    // The module keeps the sky box until the next world sets or clears it.
    HostTextureRecord* six[6] = {};
    bool box = true;
    // Only a box with all six faces uploaded is passed; otherwise six null entries clear the
    // module's sky box.
    for (int f = 0; f < 6; f++) {
        HostTexture* t = world->skyBox[f];
        if (t && !t->record.moduleTexture) EngineUploadTexture(host, t);
        box = box && t && t->record.moduleTexture;
    }
    if (box)
        for (int f = 0; f < 6; f++)
            six[f] = &world->skyBox[f]->record;
    if (host->table.SetSkyBoxTextures) host->table.SetSkyBoxTextures(six);
    return true;
}

void EngineReleaseWorld(EngineWorld* world) {
    // The sky box is cleared before the world is freed, and both go through the host that prepared
    // it; calling this twice does nothing the second time.
    if (world->prepared && world->preparedBy && world->preparedBy->table.SetSkyBoxTextures)
        world->preparedBy->table.SetSkyBoxTextures(nullptr);
    if (world->prepared && world->preparedBy && world->preparedBy->table.FreeWorldData)
        world->preparedBy->table.FreeWorldData(world->prepared);
    world->prepared = nullptr;
    world->preparedBy = nullptr;
}

int32_t EngineWorldFindLeaf(const EngineWorld* world, const float point[3]) {
    const WorldNode* node = world->data.root;
    if (!node) return -1;
    // A point within 0.001 of a plane counts as behind it. The step count stops the walk once it
    // exceeds the number of nodes, giving −1.
    for (size_t steps = 0; !(node->flags & WORLD_NODE_LEAF); steps++) {
        const WorldPlane& p = *node->plane;
        float d =
            p.normal[0] * point[0] + p.normal[1] * point[1] + p.normal[2] * point[2] - p.distance;
        const WorldNode* next = d > 0.001f ? node->front : node->back;
        // A chain's middle nodes have one child: a point on the plane goes on.
        if (!next) next = d > 0.001f ? node->back : node->front;
        if (!next || steps > world->nodes.size()) return -1;
        node = next;
    }
    // The leaf's index in the world's leaf array.
    return int32_t(node->leaf - world->leaves.data());
}

namespace {

// The leaf of an object: where it stands, or the nearest empty leaf a few
// units away when that is solid (a model standing on the floor).
int32_t ObjectLeaf(const EngineWorld* world, const float position[3]) {
    // Nearby points are tried in order of distance, 1 unit first and 64 at most, and for each
    // distance y before x before z and + before −, so an object resting on a floor finds the empty
    // leaf just above. When none is empty the solid leaf is kept.
    int32_t leaf = EngineWorldFindLeaf(world, position);
    if (leaf < 0 || world->leafSolid.empty() || !world->leafSolid[size_t(leaf)]) return leaf;
    for (float step : {1.0f, 4.0f, 16.0f, 64.0f})
        for (int axis : {1, 0, 2})
            for (float sign : {1.0f, -1.0f}) {
                float p[3] = {position[0], position[1], position[2]};
                p[axis] += sign * step;
                int32_t near = EngineWorldFindLeaf(world, p);
                if (near >= 0 && !world->leafSolid[size_t(near)]) return near;
            }
    return leaf;
}

} // namespace

void EngineWorldAddSkyObject(EngineWorld* world, RenderObject* object) {
    // The object is not owned; the shared pointer is refreshed after each addition because the
    // list may move.
    world->skyObjects.push_back(object);
    world->data.skyObjects = world->skyObjects.data();
    world->data.skyObjectCount = uint32_t(world->skyObjects.size());
}

// False when no leaf is found (no tree, or the walk gave up); the object is not owned.
bool EngineWorldPlaceObject(EngineWorld* world, RenderObject* object) {
    int32_t leaf = ObjectLeaf(world, object->position);
    if (leaf < 0) return false;
    auto& list = world->leafObjects[size_t(leaf)];
    list.push_back(object);
    // The leaf's pointer is refreshed each time because the list may move as it grows.
    world->leaves[size_t(leaf)].objects = list.data();
    world->leaves[size_t(leaf)].objectCount = uint32_t(list.size());
    return true;
}

void EngineWorldLightAt(void* user, const float position[3], float rgb[3], uint8_t* alpha) {
    const auto* w = static_cast<const EngineWorld*>(user);
    const WorldLightGrid& g = w->data.lightGrid;
    // Without a grid every point gets the ambient light on the 0..255 scale, with its brightness
    // as the alpha.
    if (!g.samples) {
        for (int k = 0; k < 3; k++)
            rgb[k] = w->ambient[k] * 255.0f;
        if (alpha)
            *alpha = Byte(0.299f * w->ambient[0] + 0.587f * w->ambient[1] + 0.114f * w->ambient[2]);
        return;
    }
    // Trilinear between the eight samples around the point, clamped to the grid.
    size_t base[3];
    float t[3];
    for (int k = 0; k < 3; k++) {
        // The position in steps is clamped to the grid, and base stops one short of the last
        // sample, so base + 1 is always inside. Example: with 12 samples, f = 11 gives base 10 and
        // t = 1, all weight on the last sample; with one sample, base and t are 0.
        float f = (position[k] - g.origin[k]) / kWorldLightGridStep;
        float top = float(g.size[k] - 1);
        f = std::isfinite(f) ? std::clamp(f, 0.0f, top) : 0.0f;
        base[k] = std::min(size_t(f), size_t(g.size[k] > 1 ? g.size[k] - 2 : 0));
        t[k] = g.size[k] > 1 ? f - float(base[k]) : 0.0f;
    }
    float sum[4] = {0, 0, 0, 0};
    for (int c = 0; c < 8; c++) {
        size_t at[3];
        float weight = 1;
        for (int k = 0; k < 3; k++) {
            size_t step = (c >> k) & 1;
            at[k] = std::min(base[k] + step, size_t(g.size[k] - 1));
            weight *= step ? t[k] : 1 - t[k];
        }
        // Indexed in the order the grid was filled: x fastest, then y, then z.
        size_t i = (at[2] * g.size[1] + at[1]) * g.size[0] + at[0];
        for (int k = 0; k < 3; k++)
            sum[k] += weight * w->gridColours[3 * i + size_t(k)];
        sum[3] += weight * g.samples[i];
    }
    // The colour is on the 0..255 scale of the grid's bytes, as the renderer's light lookup takes
    // it.
    for (int k = 0; k < 3; k++)
        rgb[k] = sum[k];
    if (alpha) *alpha = uint8_t(std::clamp(sum[3] + 0.5f, 0.0f, 255.0f));
}

SceneDescription EngineWorldScene(EngineWorld* world, int width, int height, float x, float y,
                                  float z, float yaw, float pitch) {
    // The world is drawn only once it is prepared: scene.world is whatever the module returned,
    // null otherwise.
    SceneDescription scene = EngineDefaultScene(width, height);
    scene.kind = 1;
    scene.world = world->prepared;
    scene.fovX = float(M_PI / 2);
    // The vertical field narrows with the window's shape: 640 × 480 gives 2·atan(0.75), about
    // 73.7°. A zero width counts as 1.
    scene.fovY =
        2 * std::atan(std::tan(scene.fovX / 2) * float(height) / float(std::max(width, 1)));
    float span = 0;
    for (int k = 0; k < 3; k++)
        span += (world->boxMax[k] - world->boxMin[k]) * (world->boxMax[k] - world->boxMin[k]);
    // Twice the box's diagonal plus 1000, and never below 1000: a diagonal of 500 gives 2000.
    scene.farZ = std::max(1000.0f, 2 * std::sqrt(span) + 1000.0f);
    scene.cameraPos[0] = x;
    scene.cameraPos[1] = y;
    scene.cameraPos[2] = z;
    EngineCameraQuaternion(yaw, pitch, scene.cameraRot);
    for (int k = 0; k < 3; k++)
        scene.modelAmbient[k] = world->ambient[k] * 255.0f;
    scene.lightAt = EngineWorldLightAt;
    scene.lightAtUser = world;
    return scene;
}
