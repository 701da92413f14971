/*
 * Implements the bitmap manager's shared parts, starting with two in-memory pixel storages made by
 * BMMCreateStorage: 8-bit indices with a 256-entry palette, and 16-bit-per-channel colour. A
 * storage has width and height 0 until Allocate succeeds, so InRow rejects every pixel call before
 * that. Bitmap owns the storage it is given and frees it through DeleteThis. Plug-in errors go
 * through BitmapIO::ProcessImageIOError to the single manager from TheManager, which records the
 * last one and can show it in a message box.
 */
#include "bmm.h"

#include <cstring>
#include <new>

#include "msgbox.h"

namespace {

// Both dimensions are 16-bit in every format the host reads, and the pixel
// count is kept where a 64-bit image still fits comfortably in memory.
constexpr int kMaxSide = 65535;
// That is 268,435,456 pixels, or 2 GiB at 8 bytes per true-colour pixel.
constexpr int64_t kMaxPixels = int64_t(1) << 28;

// Both limits matter: 65535 x 65535 passes the side limit but is far above the pixel limit.
bool UsableSize(const BitmapInfo* bi) {
    return bi && bi->Width() > 0 && bi->Height() > 0 && bi->Width() <= kMaxSide &&
           bi->Height() <= kMaxSide && int64_t(bi->Width()) * bi->Height() <= kMaxPixels;
}

class PalettedStorage : public BitmapStorage {
  public:
    PalettedStorage() : BitmapStorage(BmmTypePaletted) {}

    int Allocate(const BitmapInfo* bi, BitmapManager*, int) override {
        if (!UsableSize(bi)) return 0;
        // The image information is copied only after the pixels exist, so a failed allocation
        // leaves the storage's shape unchanged.
        try {
            pixels_.assign(size_t(bi->Width()) * bi->Height(), 0);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        bi_.CopyImageInfo(bi);
        // This replaces whatever type was copied from bi, so the information always matches this
        // storage.
        bi_.SetType(BmmTypePaletted);
        return 1;
    }
    int SetPalette(int start, int count, const BMM_Color_48* pal) override {
        // The range check allows start 250 with count 6 but rejects count 7.
        if (start < 0 || count < 0 || start + count > 256) return 0;
        memcpy(palette_ + start, pal, sizeof(BMM_Color_48) * count);
        return 1;
    }
    int GetPalette(int start, int count, BMM_Color_48* pal) const override {
        if (start < 0 || count < 0 || start + count > 256) return 0;
        memcpy(pal, palette_ + start, sizeof(BMM_Color_48) * count);
        return 1;
    }
    int PutIndexPixels(int x, int y, const uint8_t* pixels, int count) override {
        if (!InRow(x, y, count)) return 0;
        // Pixels are row-major; the offset is computed in size_t.
        memcpy(&pixels_[size_t(y) * Width() + x], pixels, count);
        return 1;
    }
    int GetIndexPixels(int x, int y, uint8_t* pixels, int count) const override {
        if (!InRow(x, y, count)) return 0;
        memcpy(pixels, &pixels_[size_t(y) * Width() + x], count);
        return 1;
    }
    // A paletted storage takes only indices, so colours are refused.
    int PutPixels(int, int, const BMM_Color_64*, int) override { return 0; }
    int GetPixels(int x, int y, BMM_Color_64* pixels, int count) const override {
        if (!InRow(x, y, count)) return 0;
        const uint8_t* row = &pixels_[size_t(y) * Width() + x];
        for (int i = 0; i < count; ++i) {
            const BMM_Color_48& c = palette_[row[i]];
            // Alpha is always opaque, and palette entries never set read as black because the
            // palette starts zeroed.
            pixels[i] = {c.r, c.g, c.b, 0xFFFF};
        }
        return 1;
    }

  private:
    std::vector<uint8_t> pixels_;
    BMM_Color_48 palette_[256] = {};
};

class TrueColorStorage : public BitmapStorage {
  public:
    TrueColorStorage() : BitmapStorage(BmmTypeTrue64) {}

    int Allocate(const BitmapInfo* bi, BitmapManager*, int) override {
        if (!UsableSize(bi)) return 0;
        try {
            // A new true-colour image starts as opaque black.
            pixels_.assign(size_t(bi->Width()) * bi->Height(), BMM_Color_64{0, 0, 0, 0xFFFF});
        } catch (const std::bad_alloc&) {
            return 0;
        }
        bi_.CopyImageInfo(bi);
        bi_.SetType(BmmTypeTrue64);
        return 1;
    }
    int SetPalette(int, int, const BMM_Color_48*) override { return 0; }
    int GetPalette(int, int, BMM_Color_48*) const override { return 0; }
    int PutIndexPixels(int, int, const uint8_t*, int) override { return 0; }
    int GetIndexPixels(int, int, uint8_t*, int) const override { return 0; }
    int PutPixels(int x, int y, const BMM_Color_64* pixels, int count) override {
        if (!InRow(x, y, count)) return 0;
        memcpy(&pixels_[size_t(y) * Width() + x], pixels, sizeof(BMM_Color_64) * count);
        return 1;
    }
    int GetPixels(int x, int y, BMM_Color_64* pixels, int count) const override {
        if (!InRow(x, y, count)) return 0;
        memcpy(pixels, &pixels_[size_t(y) * Width() + x], sizeof(BMM_Color_64) * count);
        return 1;
    }

  private:
    std::vector<BMM_Color_64> pixels_;
};

struct CodeText {
    int code;
    const char* text;
};

// BmmResultText searches this table linearly, so a code missing from it falls through to "unknown
// error".
const CodeText kCodeTexts[] = {
    {BmmOk, "no error"},
    {BmmErrorShown, "error reported"},
    {BmmFileNotFound, "the file cannot be opened"},
    {BmmNoMemory, "not enough memory for the image"},
    {BmmIoError, "the image could not be read or written completely"},
    {BmmInvalidFormat, "the file is not in a format this plug-in reads"},
    {BmmNumberedNameError, "no numbered file name can be made for the frame"},
    {BmmInternalError, "the image file is not open for this operation"},
    {BmmBadFileHeader, "the file header is damaged"},
};

} // namespace

const char* BmmResultText(int code) {
    for (const CodeText& c : kCodeTexts)
        if (c.code == code) return c.text;
    return "unknown error";
}

bool BitmapStorage::InRow(int x, int y, int count) const {
    // The sum is taken in 64 bits so that a large count cannot wrap. With width 100, x 90 passes
    // with count 10 and fails with count 11.
    return x >= 0 && y >= 0 && count >= 0 && y < Height() && int64_t(x) + count <= Width();
}

// A null manager falls back to the process's shared manager.
Bitmap::Bitmap(BitmapManager* manager) : manager_(manager ? manager : TheManager()) {}

Bitmap::~Bitmap() {
    SetStorage(nullptr);
}

void Bitmap::SetStorage(BitmapStorage* storage) {
    // Setting the storage already held does not free it; the old storage frees itself through
    // DeleteThis.
    if (storage_ && storage_ != storage) storage_->DeleteThis();
    storage_ = storage;
}

// The caller now owns the storage, and the destructor frees nothing.
BitmapStorage* Bitmap::ReleaseStorage() {
    BitmapStorage* s = storage_;
    storage_ = nullptr;
    return s;
}

void BitmapManager::ReportError(const std::string& file, const std::string& text, int code) {
    // The error is recorded even when no box is set. The box shows the text alone when there is no
    // file name.
    lastError_ = {file, text, code};
    if (box_)
        box_->Show(caption_, file.empty() ? text : file + ": " + text, MsgBoxStyle::Ok,
                   MsgBoxIcon::Error);
}

void BitmapManager::SetErrorBox(MsgBox* box, const std::string& caption) {
    box_ = box;
    caption_ = caption;
}

BitmapManager* TheManager() {
    // A function-local static, made on first call and shared by every caller in the process.
    static BitmapManager manager;
    return &manager;
}

BitmapStorage* BMMCreateStorage(BitmapManager*, int type) {
    // Out of memory gives null here, not an exception.
    if (type == BmmTypePaletted) return new (std::nothrow) PalettedStorage;
    if (type == BmmTypeTrue64) return new (std::nothrow) TrueColorStorage;
    return nullptr;
}

// Traces: "out/fire.krt" with frame 5 has its base at 4 and its dot at 8, giving
// "out/fire0005.krt". "a.b/c" ignores the dot before the base and gives "a.b/c0005". "out/" is
// rejected.
int BMMCreateNumberedFilename(const std::string& name, int frame, std::string* out) {
    if (name.empty() || frame < 0 || frame > 9999) return 0;
    size_t slash = name.find_last_of('/');
    size_t base = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = name.find_last_of('.');
    // A dot that starts the base name (".krt") is part of the name, not an extension.
    if (dot == std::string::npos || dot <= base) dot = name.size();
    if (dot == base) return 0; // a folder, not a file
    char digits[8];
    // Frames are at most 9999, so four digits and the end byte fit in the buffer.
    snprintf(digits, sizeof(digits), "%04d", frame);
    *out = name.substr(0, dot) + digits + name.substr(dot);
    return 1;
}

BitmapIO::BitmapIO() = default;
BitmapIO::~BitmapIO() = default;

int BitmapIO::ShowImage(void*, BitmapInfo*) {
    return 0;
}

int BitmapIO::ShowControl(void*, unsigned int) {
    return 0;
}

int BitmapIO::ValidatePiData(BitmapInfo*) {
    return 1;
}

unsigned int BitmapIO::ChannelsRequired() {
    return 0;
}

// With a null filename, the name already in info is used.
int BitmapIO::GetImageInfoDlg(void*, BitmapInfo* info, const char* filename) {
    if (filename) info->SetName(filename);
    return GetImageInfo(info);
}

int BitmapIO::GetImageName(BitmapInfo* info, std::string* filename) {
    *filename = info->Name();
    return BmmOk;
}

void* BitmapIO::GetPaviFile(BitmapInfo*) {
    return nullptr;
}

int BitmapIO::EvalMatch(const char*) {
    return 1;
}

int BitmapIO::GetOutputPixels(int x, int y, int count, BMM_Color_64* pixels) {
    // Without an output bitmap or its storage there is nothing to read, so the answer is 0.
    if (!map || !map->Storage()) return 0;
    return map->Storage()->GetPixels(x, y, pixels, count);
}

int BitmapIO::ProcessImageIOError(const BitmapInfo* info, const char* text) {
    // A null info falls back to this object's own image information, and a null text is reported
    // as empty.
    TheManager()->ReportError((info ? info : &bi)->Name(), text ? text : "", BmmErrorShown);
    return BmmErrorShown;
}

int BitmapIO::ProcessImageIOError(const BitmapInfo* info, int code) {
    TheManager()->ReportError((info ? info : &bi)->Name(), BmmResultText(code), code);
    return code;
}
