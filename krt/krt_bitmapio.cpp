/*
 * Plugs KRT textures into the host's bitmap I/O interface as a paletted format with the extension
 * krt. Reading opens a file stream, loads the texture with a fresh palette pool through
 * ReadTexture and copies level 0's palette and rows into host storage. Writing checks both sides
 * in OpenOutput, then in Write turns the host's output palette and rows into a one-level texture
 * and saves it through ReplaceFile to a temporary path. Held gathers everything one call allocates
 * so each return path releases it, and openMode holds calls to the order Load, or OpenOutput then
 * Write, and then Close.
 */
#include "krt_bitmapio.h"

#include <cstring>
#include <new>
#include <vector>

#include "bytestream.h"
#include "krt.h"
#include "krt_bmi_strings.h"
#include "safe_file.h"

const char* const KrtMsgWidthNotPowerOfTwo = "Image width is not a power of two (2,4,8,16,32,...)";
const char* const KrtMsgHeightNotPowerOfTwo =
    "Image height is not a power of two (2,4,8,16,32,...)";
const char* const KrtMsgNoPalette = "Unable to create palette for image ?!";
const char* const KrtMsgCannotOpen = "Unable to open file for writing.";

namespace {

// Everything one load or write holds, freed on every way out.
struct Held {
    ByteStream* stream = nullptr;
    KrtPalettePool* pool = nullptr;
    KrtTexture* texture = nullptr;
    ColorPacker* packer = nullptr;
    BitmapStorage* storage = nullptr;

    ~Held() {
        if (packer) packer->DeleteThis();
        if (storage) storage->DeleteThis();
        KrtFree(texture);
        KrtPalettePoolFree(pool);
        if (stream) CloseFileByteStream(stream);
    }
    // Closes the stream now; false when anything written was lost.
    bool CloseStream() {
        int ok = CloseFileByteStream(stream);
        stream = nullptr;
        return ok != 0;
    }
};

// Reads the texture from held's open stream (sections when asked); answers
// 0 or the KrtLoad code. A texture whose level 0 is empty is not an image
// and is refused like a bad file.
int ReadTexture(bool sections, Held* held) {
    held->pool = KrtPalettePoolCreate();
    if (!held->pool) return KrtNoMemory;
    // No error record is passed, so only the KrtLoad code goes back to the caller.
    int rc = KrtLoad(held->stream, held->pool, &held->texture, sections);
    if (rc != KrtOk) return rc;
    if (held->texture->levels[0].width == 0 || held->texture->levels[0].height == 0)
        return KrtBadFile;
    return KrtOk;
}

} // namespace

KrtBitmapIO::~KrtBitmapIO() = default;

int KrtBitmapIO::ExtCount() {
    return 1;
}

// Any index other than 0 gives an empty string.
const char* KrtBitmapIO::Ext(int n) {
    return n == 0 ? "krt" : "";
}

const char* KrtBitmapIO::LongDesc() {
    return KrtGetString(KrtIdsLongDesc);
}

const char* KrtBitmapIO::ShortDesc() {
    return KrtGetString(KrtIdsClassName);
}

const char* KrtBitmapIO::AuthorName() {
    return "Talverin tools team";
}

const char* KrtBitmapIO::CopyrightMessage() {
    return "Copyright (c) Talverin tools team";
}

unsigned int KrtBitmapIO::Version() {
    return 100;
}

int KrtBitmapIO::Capability() {
    return 7;
}

void KrtBitmapIO::ShowAbout(void* parentWindow) {
    BmmDialogBox(KrtAboutDialog(), parentWindow, KrtAboutProc);
}

// The configuration calls report success and have nothing to set.
int KrtBitmapIO::LoadConfigure(void*) {
    return 1;
}

int KrtBitmapIO::SaveConfigure(void*) {
    return 1;
}

int KrtBitmapIO::EvaluateConfigure() {
    return 1;
}

// Loads without sections, since only level 0's size is reported, as a single-frame image.
int KrtBitmapIO::GetImageInfo(BitmapInfo* info) {
    Held held;
    held.stream = OpenFileByteStream(info->Name().c_str(), "rb");
    if (!held.stream) return BmmFileNotFound;
    info->SetType(BmmTypePaletted);
    // Any load failure, including an empty or short file, is reported as a bad header.
    if (ReadTexture(false, &held) != KrtOk) return BmmBadFileHeader;
    info->SetWidth(static_cast<int>(held.texture->levels[0].width));
    info->SetHeight(static_cast<int>(held.texture->levels[0].height));
    info->SetAspect(1.0f);
    info->SetGamma(1.0f);
    info->SetFirstFrame(0);
    info->SetLastFrame(0);
    return BmmOk;
}

BitmapStorage* KrtBitmapIO::Load(BitmapInfo* info, Bitmap* bitmap, int* status) {
    *status = BmmOk;
    // Only one load or write may be open on this object at a time.
    if (openMode != BmmNotOpen) {
        *status = ProcessImageIOError(info, BmmInternalError);
        return nullptr;
    }
    openMode = BmmOpenRead;
    loadMap_ = bitmap;
    Held held;
    // Nothing stays open when the load fails.
    auto fail = [&](int code) {
        *status = code;
        openMode = BmmNotOpen;
        loadMap_ = nullptr;
        return nullptr;
    };
    held.stream = OpenFileByteStream(info->Name().c_str(), "rb");
    if (!held.stream) return fail(BmmFileNotFound);
    if (ReadTexture(true, &held) != KrtOk) return fail(BmmInvalidFormat);

    const KrtLevel& level = held.texture->levels[0];
    info->SetWidth(static_cast<int>(level.width));
    info->SetHeight(static_cast<int>(level.height));
    info->SetAspect(1.0f);
    info->SetGamma(1.0f);
    info->SetFirstFrame(0);
    info->SetLastFrame(0);
    info->SetType(BmmTypePaletted);

    // Storage belongs to the bitmap's manager when a bitmap is given, else to the global one.
    BitmapManager* manager = bitmap ? bitmap->Manager() : TheManager();
    held.storage = BMMCreateStorage(manager, BmmTypePaletted);
    if (!held.storage || !held.storage->Allocate(info, manager, BmmOpenRead))
        return fail(BmmNoMemory);

    // Entry bytes 1 to 3 are red, green and blue; each moves into the high byte of a 16-bit
    // channel, so 0xFF becomes 0xFF00.
    BMM_Color_48 pal[256];
    const uint8_t* entries = held.texture->palette->entries;
    for (int k = 0; k < 256; ++k)
        pal[k] = {static_cast<uint16_t>(entries[k * 4 + 1] << 8),
                  static_cast<uint16_t>(entries[k * 4 + 2] << 8),
                  static_cast<uint16_t>(entries[k * 4 + 3] << 8)};
    held.storage->SetPalette(0, 256, pal);

    std::vector<uint8_t> row;
    // A row buffer that cannot be allocated is reported as out of memory instead of escaping as an
    // exception.
    try {
        row.resize(level.width);
    } catch (const std::bad_alloc&) {
        return fail(BmmNoMemory);
    }
    for (uint32_t y = 0; y < level.height; ++y) {
        // Each row of level 0 starts at y times the pitch; any answer from PutIndexPixels other
        // than 1 ends the load.
        memcpy(row.data(), level.data + size_t(y) * level.pitch, level.width);
        if (held.storage->PutIndexPixels(0, static_cast<int>(y), row.data(),
                                         static_cast<int>(level.width)) != 1)
            return fail(BmmIoError);
    }
    BitmapStorage* storage = held.storage;
    // Nulling the member keeps held's destructor from deleting storage the caller now owns;
    // openMode stays open for reading until Close.
    held.storage = nullptr; // handed out
    storage->Info().CopyImageInfo(info);
    return storage;
}

int KrtBitmapIO::OpenOutput(BitmapInfo* info, Bitmap* bitmap) {
    // Checks the state, then each side for a power of two from 1 to 256, so 128 passes while 0,
    // 100 and 512 fail.
    if (openMode != BmmNotOpen || !bitmap) return ProcessImageIOError(info, BmmInternalError);
    // Name the side at fault, the width first.
    if (!KrtSideAllowed(info->Width())) return ProcessImageIOError(info, KrtMsgWidthNotPowerOfTwo);
    if (!KrtSideAllowed(info->Height()))
        return ProcessImageIOError(info, KrtMsgHeightNotPowerOfTwo);
    // The info and bitmap are kept for Write, which runs after this succeeds.
    bi.CopyImageInfo(info);
    map = bitmap;
    openMode = BmmOpenWrite;
    return BmmOk;
}

int KrtBitmapIO::Write(int frame) {
    if (openMode != BmmOpenWrite) return ProcessImageIOError(&bi, BmmInternalError);
    BitmapInfo target = bi; // errors name the file actually written
    // For a numbered frame the target name gains the frame number, and every later message names
    // it.
    if (frame != BmmSingleFrame) {
        std::string numbered;
        if (!BMMCreateNumberedFilename(bi.Name(), frame, &numbered))
            return ProcessImageIOError(&bi, BmmNumberedNameError);
        target.SetName(numbered);
    }
    outputStorage_ = map->Storage();
    if (!outputStorage_) return ProcessImageIOError(&target, BmmInternalError);
    BMM_Color_48 pal[256];
    // The output is reduced to at most 256 colors; an answer of 0 means no palette could be made.
    if (CalcOutputPalette(256, pal) == 0) return ProcessImageIOError(&target, KrtMsgNoPalette);

    const int width = bi.Width(), height = bi.Height();
    enum class Failure { None, Open, Memory, Row, Write } failure = Failure::None;
    bool started = false;
    // ReplaceFile calls this with a temporary path; started and failure let the code after
    // ReplaceFile tell which step of the writer went wrong.
    PathWriter writeKrt = [&](const std::string& temp, std::string*) {
        started = true;
        Held held;
        held.stream = OpenFileByteStream(temp.c_str(), "wb");
        if (!held.stream) {
            failure = Failure::Open;
            return false;
        }
        uint8_t entries[1024];
        // Each entry keeps the high byte of each 16-bit channel, so 0xABCD becomes 0xAB, with the
        // reserved byte 0.
        for (int k = 0; k < 256; ++k) {
            entries[k * 4] = 0;
            entries[k * 4 + 1] = static_cast<uint8_t>(pal[k].r >> 8);
            entries[k * 4 + 2] = static_cast<uint8_t>(pal[k].g >> 8);
            entries[k * 4 + 3] = static_cast<uint8_t>(pal[k].b >> 8);
        }
        // A short-lived pool gives the texture a palette whose key and entries form the 1032-byte
        // block that KrtSave writes.
        held.pool = KrtPalettePoolCreate();
        KrtPalette* palette =
            held.pool ? KrtPalettePoolFind(held.pool, KrtWrittenKey0, KrtWrittenKey1, entries)
                      : nullptr;
        // Each step runs only when the one before succeeded; OpenOutput limited both sides to 256,
        // and a single level without extras is created.
        held.texture = palette ? KrtCreate(width, height, false, 1) : nullptr;
        held.packer = held.texture ? BMMNewColorPacker(width, pal, 256) : nullptr;
        std::vector<BMM_Color_64> row;
        try {
            row.resize(static_cast<size_t>(width));
        } catch (const std::bad_alloc&) {
        }
        // A failed resize leaves the row empty, so one test covers every allocation above.
        if (!held.packer || row.empty()) {
            failure = Failure::Memory;
            return false;
        }
        held.texture->palette = palette;
        KrtLevel& level = held.texture->levels[0];
        for (int y = 0; y < height; ++y) {
            if (!GetOutputPixels(0, y, width, row.data())) {
                failure = Failure::Row;
                return false;
            }
            // The packer turns each row of 64-bit colors into palette indices written straight
            // into level 0 at y times the pitch.
            held.packer->PackLine(row.data(), level.data + size_t(y) * level.pitch, width);
        }
        bool saved = KrtSave(held.texture, palette->key, held.stream) == 0;
        // The stream is closed inside the writer so that a close which loses data fails the write
        // just as a failed save does.
        if (!held.CloseStream() || !saved) {
            failure = Failure::Write;
            return false;
        }
        return true;
    };
    std::string why;
    if (ReplaceFile(target.Name(), writeKrt, &why)) return BmmOk;
    // The message the host has always shown, and under it the file and the reason.
    if (!started || failure == Failure::Open)
        return ProcessImageIOError(
            &target, (std::string(KrtMsgCannotOpen) + "\n" + target.Name() + ": " + why).c_str());
    // A row the host could not supply returns BmmIoError with no message; a failed save or close,
    // or a failure after the writer succeeded, gets the write message.
    switch (failure) {
    case Failure::Row:
        return BmmIoError;
    case Failure::Memory:
        return ProcessImageIOError(&target, BmmNoMemory);
    default:
        return ProcessImageIOError(&target, ("Unable to write file: " + why + ".").c_str());
    }
}

int KrtBitmapIO::Close(int) {
    // Answers 1 only when a write was open, and clears every state so the object can be opened
    // again.
    int answer = openMode == BmmOpenWrite ? 1 : 0;
    openMode = BmmNotOpen;
    map = nullptr;
    loadMap_ = nullptr;
    outputStorage_ = nullptr;
    return answer;
}
