/*
 * Makes the figure sample and its skin. WriteSampleFigure writes the three-pose set into a hidden
 * temporary folder beside the output, converts it with Meshport into one model with a Wave
 * animation, and removes the folder whether or not that worked. WriteSampleFigureSkin builds a 64
 * x 64 paletted KRT with four levels. Its palette has eight colour bands of 32 shades, and every
 * level is filled from the same level-0 pattern: bands by height and an 8-texel check.
 */
#include "sample_figure.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "krt.h"
#include "meshport.h"
#include "sample_krt.h"
#include "sample_poses.h"

namespace {

constexpr int kSkinSize = 64;
constexpr int kSkinLevels = 4;

// Removes only the entries directly inside dir, then dir itself; this is enough for the flat pose
// folder.
void RemoveFolder(const std::string& dir) {
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") unlink((dir + "/" + name).c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

// "out/figure.abc" gives "out", "figure.abc" gives "." and "/figure.abc" gives "/".
std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// Palette: 8 bands of 32 shades; index = band × 32 + shade.
void SkinPalette(uint8_t entries[1024]) {
    const uint8_t bands[8][3] = {{70, 50, 40},   {40, 70, 150},  {40, 110, 180},  {200, 60, 50},
                                 {220, 120, 40}, {230, 190, 60}, {240, 200, 170}, {120, 80, 50}};
    for (int k = 0; k < 256; ++k) {
        int band = k / 32, shade = k % 32;
        entries[k * 4] = 0;
        for (int c = 0; c < 3; ++c) {
            // Shade 0 scales the band colour by 20 / 40 and shade 31 by 51 / 40, clamped to 255:
            // red 200 gives 100 at shade 0 and 255 at shade 31. Byte 0 of each entry is left 0.
            int v = bands[band][c] * (20 + shade) / 40;
            entries[k * 4 + 1 + c] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
    }
}

// Texel (x, y) of level 0: its band by height (y grows downwards, the
// figure's feet at the bottom of the square), a check of 8 texels lighter.
uint8_t SkinTexel(int x, int y) {
    // Rows 0 to 7 get band 7 and rows 56 to 63 get band 0. The shade is 12, or 22 on the lighter
    // checks, less 8 on the first row and column of each 8 x 8 cell. Texel (0, 0) is therefore 7 ×
    // 32 + 4 = 228.
    int band = 7 - y * 8 / kSkinSize;
    int check = ((x / 8) + (y / 8)) & 1;
    int shade = 12 + 10 * check + (x % 8 == 0 || y % 8 == 0 ? -8 : 0);
    return static_cast<uint8_t>(band * 32 + shade);
}

} // namespace

bool WriteSampleFigure(const std::string& path) {
    std::string pattern = FolderOf(path) + "/.figure-poses-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    // mkdtemp needs a writable, NUL-terminated buffer ending in XXXXXX, and replaces the Xs in
    // place; a false return leaves nothing to clean up.
    if (!mkdtemp(buf.data())) return false;
    std::string poses = buf.data();
    std::vector<std::string> files;
    bool ok = WriteSamplePoseSet(poses, &files);
    // Meshport writes through a temporary file of its own and replaces the
    // output only after a complete write.
    ok = ok && ConvertMeshFiles(files, path, "Wave").status == kMeshportOk;
    RemoveFolder(poses);
    return ok;
}

bool WriteSampleFigureSkin(const std::string& path) {
    KrtPalettePool* pool = KrtPalettePoolCreate();
    KrtTexture* tex = KrtCreate(kSkinSize, kSkinSize, false, kSkinLevels);
    bool ok = pool && tex;
    if (ok) {
        uint8_t entries[1024];
        SkinPalette(entries);
        tex->palette = KrtPalettePoolFind(pool, 0x5F16A0E1, 0x5F16A0E2, entries);
        ok = tex->palette != nullptr;
    }
    // ok guards the loop, so tex is only dereferenced when it and its palette exist.
    for (int i = 0; ok && i < tex->header.levelCount; ++i) {
        const KrtLevel& lv = tex->levels[i];
        for (uint32_t y = 0; y < lv.height; ++y)
            for (uint32_t x = 0; x < lv.width; ++x)
                lv.data[y * lv.pitch + x] =
                    SkinTexel(static_cast<int>(x << i), static_cast<int>(y << i));
    }
    // Both the texture and the pool are freed on every path, even when saving was skipped or
    // failed.
    ok = ok && SaveSampleKrt(path, tex);
    KrtFree(tex);
    KrtPalettePoolFree(pool);
    return ok;
}
