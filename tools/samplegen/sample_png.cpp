/*
 * Paints a 128 x 128 RGB picture into memory and writes it as a PNG, through libpng's simplified
 * API, into the temporary file WriteSampleFile provides. The picture is computed once, before the
 * write.
 */
#include "sample_png.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <png.h>
#include <vector>

#include "sample_file.h"

namespace {

constexpr int kSide = 128;

uint8_t Clamp(double v) {
    // Clamps to 0..255 and rounds: 254.7 gives 255, and -3 gives 0.
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v + 0.5);
}

// A lit sphere over a sky gradient with a brick-like band: smooth shading
// and sharp edges, the two things a palette has to serve.
std::vector<uint8_t> Picture() {
    std::vector<uint8_t> rgb(size_t(kSide) * kSide * 3);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            double u = (x + 0.5) / kSide, v = (y + 0.5) / kSide;
            double r = 90 + 120 * v, g = 140 + 80 * v, b = 230 - 40 * v; // sky
            if (v > 0.8) {                                               // bricks
                bool mortar = (y % 8 == 0) || ((x + (y / 8 % 2) * 8) % 16 == 0);
                r = mortar ? 200 : 150 + 30 * std::sin(x * 0.7);
                g = mortar ? 195 : 70 + 10 * std::cos(y * 1.3);
                b = mortar ? 185 : 50;
            }
            double dx = u - 0.45, dy = v - 0.42, d2 = dx * dx + dy * dy;
            // Painted last, the sphere covers both sky and bricks. Light is the dot product of the
            // surface point with the light direction, divided by the radius to make it a unit
            // normal: at the centre dz = 0.3 and light is 0.62, so red is 164.
            if (d2 < 0.09) { // sphere of radius 0.3, lit from the upper left
                double dz = std::sqrt(0.09 - d2);
                double light = std::max(0.0, (-dx * 0.5 - dy * 0.6 + dz * 0.62) / 0.3);
                r = 40 + 200 * light;
                g = 25 + 120 * light;
                b = 20 + 60 * light + 60 * light * light * light;
            }
            uint8_t* p = &rgb[(size_t(y) * kSide + x) * 3];
            p[0] = Clamp(r);
            p[1] = Clamp(g);
            p[2] = Clamp(b);
        }
    return rgb;
}

} // namespace

bool WriteSamplePng(const std::string& path) {
    std::vector<uint8_t> rgb = Picture();
    return WriteSampleFile(path, [&](const std::string& temp) {
        png_image image;
        memset(&image, 0, sizeof(image));
        image.version = PNG_IMAGE_VERSION;
        image.width = kSide;
        image.height = kSide;
        image.format = PNG_FORMAT_RGB;
        bool ok =
            png_image_write_to_file(&image, temp.c_str(), 0, rgb.data(), kSide * 3, nullptr) != 0;
        png_image_free(&image);
        return ok;
    });
}
