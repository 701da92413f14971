/*
 * Reads PNG files through libpng's simplified API into packed 8-bit RGB. Compares two such
 * pictures pixel by pixel, allowing a small share of pixels whose largest channel difference
 * exceeds a step.
 */
#include "pictures.h"

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace testkit {

bool ReadRgbPng(const std::string& path, RgbImage* out) {
    png_image image;
    // The simplified API needs a zeroed struct with only version set before reading begins.
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // The format is set after begin_read, so finish_read converts whatever the file stores to
    // 8-bit RGB.
    image.format = PNG_FORMAT_RGB;
    out->width = static_cast<int>(image.width);
    out->height = static_cast<int>(image.height);
    // PNG_IMAGE_SIZE depends on the format set above. Row stride 0 then means tightly packed rows.
    out->bytes.resize(PNG_IMAGE_SIZE(image));
    bool ok = png_image_finish_read(&image, nullptr, out->bytes.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

testing::AssertionResult MatchesReference(const RgbImage& got, const RgbImage& want, int step) {
    if (got.width != want.width || got.height != want.height)
        return testing::AssertionFailure()
               << "the picture is " << got.width << " x " << got.height << ", its reference "
               << want.width << " x " << want.height;
    size_t far = 0;
    int worst = 0;
    for (size_t i = 0; i + 2 < got.bytes.size(); i += 3) {
        int d = 0;
        for (size_t c = 0; c < 3; ++c)
            d = std::max(d, std::abs(got.bytes[i + c] - want.bytes[i + c]));
        if (d > step) far++;
        worst = std::max(worst, d);
    }
    const size_t pixels = got.bytes.size() / 3;
    // Integer division: 640 × 480 = 307200 pixels allow 153 far pixels, and pictures under 2000
    // pixels allow none.
    if (far > pixels / 2000)
        return testing::AssertionFailure()
               << far << " pixels differ by more than " << step << " (worst " << worst << ")";
    return testing::AssertionSuccess();
}

} // namespace testkit
