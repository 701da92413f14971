// Output palettes and the colour packer. Error diffusion needs the whole
// image, while the packer is handed one row at a time: so CalcOutputPalette
// quantizes and remaps the whole output image at once (libimagequant), keeps
// the result, and a packer made for that palette hands out the remapped rows
// for as long as the rows it is given are that image's.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

#include <libimagequant.h>

#include "bmm.h"

namespace {

struct Quantization {
    int width = 0;
    int height = 0;
    std::vector<BMM_Color_48> palette; // as handed out, 256 entries
    int count = 0;                     // colours in use
    std::vector<BMM_Color_64> source;  // the image the palette was made for
    std::vector<uint8_t> indices;      // its mapping onto the palette
};

// The last output palette worked out; replaced by the next.
std::shared_ptr<const Quantization>& LastQuantization() {
    static std::shared_ptr<const Quantization> last;
    return last;
}

uint16_t Wide(uint8_t v) {
    return static_cast<uint16_t>(v * 257);
}

uint8_t Narrow(uint16_t v) {
    return static_cast<uint8_t>(v >> 8);
}

uint32_t Rgb(const BMM_Color_64& c) {
    return uint32_t(Narrow(c.r)) << 16 | uint32_t(Narrow(c.g)) << 8 | Narrow(c.b);
}

// The exact colours of an image that has at most limit of them: palette in
// order of first appearance, and the index of every pixel. False when it has more.
bool ExactColours(Quantization* q, int limit) {
    std::unordered_map<uint32_t, uint8_t> seen;
    q->indices.resize(q->source.size());
    for (size_t i = 0; i < q->source.size(); ++i) {
        uint32_t rgb = Rgb(q->source[i]);
        auto it = seen.find(rgb);
        if (it == seen.end()) {
            if (static_cast<int>(seen.size()) == limit) return false;
            int index = static_cast<int>(seen.size());
            it = seen.emplace(rgb, static_cast<uint8_t>(index)).first;
            q->palette[index] = {Wide(uint8_t(rgb >> 16)), Wide(uint8_t(rgb >> 8)),
                                 Wide(uint8_t(rgb))};
        }
        q->indices[i] = it->second;
    }
    q->count = static_cast<int>(seen.size());
    return true;
}

// A palette of at most limit colours from libimagequant, and the image
// remapped onto it (dithered when asked).
bool Quantize(Quantization* q, int limit, bool dither) {
    std::vector<liq_color> rgba(q->source.size());
    for (size_t i = 0; i < rgba.size(); ++i) {
        const BMM_Color_64& c = q->source[i];
        rgba[i] = {Narrow(c.r), Narrow(c.g), Narrow(c.b), 255}; // no alpha in the output
    }
    liq_attr* attr = liq_attr_create();
    if (!attr) return false;
    bool ok = false;
    liq_image* image = nullptr;
    liq_result* result = nullptr;
    q->indices.resize(q->source.size());
    if (liq_set_max_colors(attr, limit) == LIQ_OK) {
        image = liq_image_create_rgba(attr, rgba.data(), q->width, q->height, 0);
        if (image && liq_image_quantize(image, attr, &result) == LIQ_OK) {
            liq_set_dithering_level(result, dither ? 1.0f : 0.0f);
            // The palette is final only after remapping, which refines it.
            if (liq_write_remapped_image(result, image, q->indices.data(), q->indices.size()) ==
                LIQ_OK) {
                const liq_palette* pal = liq_get_palette(result);
                q->count = static_cast<int>(std::min<unsigned>(pal->count, unsigned(limit)));
                for (int i = 0; i < q->count; ++i)
                    q->palette[i] = {Wide(pal->entries[i].r), Wide(pal->entries[i].g),
                                     Wide(pal->entries[i].b)};
                ok = q->count > 0;
            }
        }
    }
    if (result) liq_result_destroy(result);
    if (image) liq_image_destroy(image);
    liq_attr_destroy(attr);
    return ok;
}

class Packer : public ColorPacker {
  public:
    Packer(int width, const BMM_Color_48* pal, int count, std::shared_ptr<const Quantization> image)
        : width_(width), palette_(pal, pal + count), image_(std::move(image)) {}

    void PackLine(const BMM_Color_64* in, uint8_t* out, int width) override {
        int y = row_++;
        if (width == width_ && image_ && y < image_->height) {
            const BMM_Color_64* source = &image_->source[size_t(y) * width_];
            if (memcmp(source, in, sizeof(BMM_Color_64) * width) == 0) {
                memcpy(out, &image_->indices[size_t(y) * width_], width);
                return;
            }
        }
        image_.reset(); // another image: its rows no longer line up
        for (int x = 0; x < width; ++x)
            out[x] = Nearest(in[x]);
    }

  private:
    uint8_t Nearest(const BMM_Color_64& c) const {
        int best = 0;
        int64_t bestDistance = INT64_MAX;
        for (size_t i = 0; i < palette_.size(); ++i) {
            int64_t dr = int(Narrow(c.r)) - Narrow(palette_[i].r);
            int64_t dg = int(Narrow(c.g)) - Narrow(palette_[i].g);
            int64_t db = int(Narrow(c.b)) - Narrow(palette_[i].b);
            int64_t d = dr * dr + dg * dg + db * db;
            if (d < bestDistance) {
                bestDistance = d;
                best = static_cast<int>(i);
            }
        }
        return static_cast<uint8_t>(best);
    }

    int width_;
    int row_ = 0;
    std::vector<BMM_Color_48> palette_;
    std::shared_ptr<const Quantization> image_;
};

} // namespace

int BitmapIO::CalcOutputPalette(int palSize, BMM_Color_48* pal) {
    BitmapStorage* storage = map ? map->Storage() : nullptr;
    if (!storage || palSize < 2 || palSize > 256) return 0;
    auto q = std::make_shared<Quantization>();
    try {
        q->width = storage->Width();
        q->height = storage->Height();
        q->palette.assign(256, BMM_Color_48{0, 0, 0});
        q->source.resize(size_t(q->width) * q->height);
        for (int y = 0; y < q->height; ++y)
            if (!storage->GetPixels(0, y, &q->source[size_t(y) * q->width], q->width)) return 0;
        bool dither = TheManager()->Dither();
        if (!ExactColours(q.get(), palSize) && !Quantize(q.get(), palSize, dither)) return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    memcpy(pal, q->palette.data(), sizeof(BMM_Color_48) * palSize);
    LastQuantization() = q;
    return q->count;
}

ColorPacker* BMMNewColorPacker(int width, const BMM_Color_48* pal, int numColors) {
    if (width <= 0 || numColors < 1 || numColors > 256 || !pal) return nullptr;
    std::shared_ptr<const Quantization> last = LastQuantization();
    if (last && (last->width != width || numColors < last->count ||
                 memcmp(last->palette.data(), pal, sizeof(BMM_Color_48) * numColors) != 0))
        last.reset();
    try {
        return new Packer(width, pal, numColors, std::move(last));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
