/*
 * Hosts the KRT bitmap plug-in for the krt command: a PNG is read with libpng into a
 * 16-bit-per-channel bitmap and handed to the plug-in to write as KRT, and a KRT file is loaded
 * through the plug-in and saved as 8-bit PNG. Each command first loads the plug-in folders and
 * asks them for a KRT BitmapIO. During the two conversions the manager's error box points at err,
 * so each plug-in error appears as one line. The about command shows the plug-in's dialog with Qt
 * when a display exists, and as text on out otherwise.
 */
#include "krt_host.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <png.h>
#include <sys/stat.h>
#include <vector>

#include <QApplication>

#include "bmm_dialog.h"
#include "bmm_dialog_qt.h"
#include "bmm_plugins.h"
#include "krt.h"
#include "msgbox.h"
#include "safe_file.h"

namespace {

// Images beyond this are refused before their pixels are read: the plug-in
// writes at most 256 x 256, and this still lets it say why a larger one fails.
constexpr uint64_t kMaxPngPixels = uint64_t(1) << 26;

// What the libpng reader fills; kept outside the function that calls setjmp,
// so that nothing it holds is lost when libpng jumps back on an error.
struct PngPixels {
    std::vector<uint16_t> rgb; // 16 bits per channel, row after row
    // One pointer per row into rgb for png_read_image; rgb must not be resized once these are set.
    std::vector<png_bytep> rows;
    uint32_t width = 0;
    uint32_t height = 0;
    // Set when the file has an alpha channel or a tRNS transparency chunk, recorded before alpha
    // is stripped.
    bool alpha = false;
    // libpng's message when reading stopped on an error.
    std::string error;
};

// libpng's error callback: records the message and jumps back to the setjmp in ReadPngPixels; it
// must not return, as libpng requires.
void PngError(png_structp png, png_const_charp message) {
    static_cast<PngPixels*>(png_get_error_ptr(png))->error = message;
    longjmp(png_jmpbuf(png), 1);
}

// Warnings are dropped so that libpng prints nothing of its own to stderr.
void PngWarning(png_structp, png_const_charp) {}

// Decodes a whole PNG from an open file into px as 16-bit RGB; returns false with px->error set
// after any libpng error, including those raised here with png_error.
bool ReadPngPixels(FILE* file, PngPixels* px) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, px, PngError, PngWarning);
    if (!png) {
        px->error = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // Every later png_error lands here; the read structs are freed before returning, and a jump
    // with no message means an allocation failed.
    if (!info || setjmp(png_jmpbuf(png))) {
        if (px->error.empty()) px->error = "out of memory";
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return false;
    }
    png_init_io(png, file);
    // Images wider or taller than 65535 are rejected while the header is read.
    png_set_user_limits(png, 65535, 65535);
    png_read_info(png, info);
    px->width = png_get_image_width(png, info);
    px->height = png_get_image_height(png, info);
    // Checked before any pixel is read, in 64 bits so that 65535 x 65535 cannot overflow.
    if (uint64_t(px->width) * px->height > kMaxPngPixels) png_error(png, "the image is too large");
    int colorType = png_get_color_type(png, info);
    px->alpha = (colorType & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
    // Every kind becomes 16-bit RGB: palettes and grey expanded, 8-bit
    // channels widened (v * 257), alpha dropped, in the host's byte order.
    png_set_expand(png);
    png_set_expand_16(png);
    png_set_gray_to_rgb(png);
    png_set_strip_alpha(png);
    png_set_swap(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // After the transforms each row must be 6 bytes per pixel (three 16-bit channels), so a
    // 100-pixel row is 600 bytes; any other layout would overrun the buffers sized below.
    if (png_get_rowbytes(png, info) != size_t(px->width) * 6)
        png_error(png, "unexpected row layout");
    px->rgb.resize(size_t(px->width) * px->height * 3);
    // Each row pointer is aimed at its place in rgb, so libpng decodes straight into the final
    // buffer.
    px->rows.resize(px->height);
    for (uint32_t y = 0; y < px->height; ++y)
        px->rows[y] = reinterpret_cast<png_bytep>(&px->rgb[size_t(y) * px->width * 3]);
    // With interlace handling set, png_read_image makes all passes and leaves complete rows.
    png_read_image(png, px->rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// The plug-ins of the standard folders (or options.plugins) and a new
// BitmapIO for KRT files from them; null with a message on err.
BitmapIO* OpenKrtIo(BmmPluginSet* set, const KrtHostOptions& options, std::ostream& err) {
    // Folders come from options.plugins or the standard ones; on failure they and any loading
    // problems are listed, so the user sees where the search went.
    std::vector<std::string> folders = PluginFolders(options.plugins);
    set->LoadFolders(folders);
    BitmapIO* io = set->CreateIoFor("krt");
    if (io) return io;
    err << "krt: no bitmap plug-in for .krt files (krt.bmi) in";
    for (const std::string& f : folders)
        err << " " << f;
    err << "\n";
    for (const std::string& p : set->Problems())
        err << "krt: " << p << "\n";
    return nullptr;
}

// The manager shows errors as "krt: FILE: TEXT" lines on err while a
// command runs, and forgets the last one.
class ErrorsTo {
  public:
    // Clears the manager's last error so Unreported sees only errors raised during this command.
    explicit ErrorsTo(std::ostream& err) : box_(err) {
        TheManager()->ClearError();
        TheManager()->SetErrorBox(&box_, "krt");
    }
    // Detaches the box before box_ itself is destroyed, since members are destroyed after the
    // destructor body.
    ~ErrorsTo() { TheManager()->SetErrorBox(nullptr, ""); }
    // Says why code failed when the plug-in did not report it itself.
    void Unreported(const std::string& file, int code, std::ostream& err) const {
        // An empty last error means the plug-in failed without a report of its own, so the result
        // code is turned into text here.
        if (TheManager()->LastError().text.empty())
            err << "krt: " << file << ": " << BmmResultText(code) << " (code " << code << ")\n";
    }

  private:
    StderrMsgBox box_;
};

} // namespace

bool ReadPngBitmap(const std::string& path, Bitmap* map, bool* hadAlpha, std::string* why) {
    // A folder opens like a file here; say what it is rather than "not a PNG".
    struct stat st;
    // A stat failure falls through to fopen, which then gives the reason.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        *why = "is a folder";
        return false;
    }
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) {
        *why = std::string("cannot open: ") + strerror(errno);
        return false;
    }
    uint8_t signature[8] = {};
    // png_sig_cmp checks the eight-byte PNG signature; a file shorter than eight bytes is not a
    // PNG.
    bool isPng = fread(signature, 1, 8, file) == 8 && png_sig_cmp(signature, 0, 8) == 0;
    // libpng is not told that the signature was already read, so it has to read from the start
    // again.
    rewind(file);
    if (!isPng) {
        fclose(file);
        *why = "not a PNG image";
        return false;
    }
    PngPixels px;
    bool ok = ReadPngPixels(file, &px);
    fclose(file);
    if (!ok) {
        *why = "cannot read the PNG image: " + px.error;
        return false;
    }
    BitmapInfo bi;
    bi.SetName(path);
    bi.SetWidth(static_cast<int>(px.width));
    bi.SetHeight(static_cast<int>(px.height));
    bi.SetType(BmmTypeTrue64);
    BitmapStorage* storage = BMMCreateStorage(map->Manager(), BmmTypeTrue64);
    // Storage that cannot be allocated is deleted here; it reaches map through SetStorage only
    // once it is filled.
    if (!storage || !storage->Allocate(&bi, map->Manager(), BmmOpenWrite)) {
        if (storage) storage->DeleteThis();
        *why = "not enough memory for the image";
        return false;
    }
    std::vector<BMM_Color_64> row(px.width);
    // Copies one row at a time into 64-bit pixels with alpha 0xFFFF, whatever alpha the PNG had.
    for (uint32_t y = 0; y < px.height; ++y) {
        const uint16_t* src = &px.rgb[size_t(y) * px.width * 3];
        for (uint32_t x = 0; x < px.width; ++x)
            row[x] = {src[x * 3], src[x * 3 + 1], src[x * 3 + 2], 0xFFFF};
        storage->PutPixels(0, static_cast<int>(y), row.data(), static_cast<int>(px.width));
    }
    map->SetStorage(storage);
    *hadAlpha = px.alpha;
    return true;
}

bool WriteStoragePng(const BitmapStorage* storage, const std::string& path, std::string* why) {
    // Empty storage is refused before any buffer is made.
    int w = storage->Width(), h = storage->Height();
    if (w <= 0 || h <= 0) {
        *why = "the image is empty";
        return false;
    }
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    std::vector<BMM_Color_64> row(w);
    for (int y = 0; y < h; ++y) {
        if (!storage->GetPixels(0, y, row.data(), w)) {
            *why = "the image's pixels cannot be read";
            return false;
        }
        uint8_t* dst = &rgb[size_t(y) * w * 3];
        for (int x = 0; x < w; ++x) {
            // Keeping the high byte maps 16 bits to 8: 0xFFFF gives 255, and 0x7F80 gives 127.
            dst[x * 3] = static_cast<uint8_t>(row[x].r >> 8);
            dst[x * 3 + 1] = static_cast<uint8_t>(row[x].g >> 8);
            dst[x * 3 + 2] = static_cast<uint8_t>(row[x].b >> 8);
        }
    }
    // The writer only encodes rgb onto the stream ReplaceFile hands it; its failure text comes
    // from libpng's message.
    FileWriter write = [&](FILE* f, std::string* reason) {
        png_image image;
        memset(&image, 0, sizeof(image));
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(w);
        image.height = static_cast<png_uint_32>(h);
        image.format = PNG_FORMAT_RGB;
        bool ok = png_image_write_to_stdio(&image, f, 0, rgb.data(), w * 3, nullptr) != 0;
        if (!ok) *reason = std::string("PNG writing failed: ") + image.message;
        png_image_free(&image);
        return ok;
    };
    return ReplaceFile(path, write, why);
}

int KrtFromPng(const std::string& png, const std::string& krt, const KrtHostOptions& options,
               std::ostream& out, std::ostream& err) {
    Bitmap map;
    bool hadAlpha = false;
    std::string why;
    // The PNG is read before the plug-ins are loaded, so a bad input is reported without searching
    // for them.
    if (!ReadPngBitmap(png, &map, &hadAlpha, &why)) {
        err << "krt: " << png << ": " << why << "\n";
        return 1;
    }
    BmmPluginSet plugins;
    std::unique_ptr<BitmapIO> io(OpenKrtIo(&plugins, options, err));
    if (!io) return 1;
    // The error box is routed only once the BitmapIO exists; from here until the return each
    // plug-in error shows as one line on err.
    ErrorsTo errors(err);
    // The dither choice is set before the output is opened and written.
    TheManager()->SetDither(options.dither);
    BitmapInfo bi;
    bi.SetName(krt);
    bi.SetWidth(map.Storage()->Width());
    bi.SetHeight(map.Storage()->Height());
    bi.SetType(BmmTypeTrue64);
    int rc = io->OpenOutput(&bi, &map);
    if (rc != BmmOk) {
        errors.Unreported(krt, rc, err);
        // A size the KRT format cannot hold gets an extra line naming the allowed sides, after the
        // plug-in's own reason.
        if (!KrtSideAllowed(bi.Width()) || !KrtSideAllowed(bi.Height()))
            err << "krt: " << png << " is " << bi.Width() << " x " << bi.Height()
                << "; KRT textures are powers of two from 1 to " << KrtMaxSide << " on each side\n";
        return 1;
    }
    // Said only of a picture that is taken.
    if (hadAlpha)
        err << "krt: " << png << ": the alpha channel is dropped (KRT textures have none)\n";
    rc = io->Write(options.frame);
    // Closed before the write's result is checked, so the output is closed on failure too.
    io->Close(0);
    std::string written = krt;
    // For a frame other than BmmSingleFrame, the name reported carries the frame number, built
    // from krt by BMMCreateNumberedFilename.
    if (options.frame != BmmSingleFrame) BMMCreateNumberedFilename(krt, options.frame, &written);
    if (rc != BmmOk) {
        errors.Unreported(written, rc, err);
        return 1;
    }
    out << "wrote " << written << " (" << bi.Width() << " x " << bi.Height() << ")\n";
    return 0;
}

int KrtToPngViaPlugin(const std::string& krt, const std::string& png, const KrtHostOptions& options,
                      std::ostream& err) {
    BmmPluginSet plugins;
    std::unique_ptr<BitmapIO> io(OpenKrtIo(&plugins, options, err));
    if (!io) return 1;
    ErrorsTo errors(err);
    BitmapInfo bi;
    bi.SetName(krt);
    Bitmap map;
    int status = BmmOk;
    // status can stay BmmOk when no storage comes back; BmmIoError then gives Unreported a code to
    // describe.
    BitmapStorage* storage = io->Load(&bi, &map, &status);
    io->Close(0);
    if (!storage) {
        errors.Unreported(krt, status == BmmOk ? BmmIoError : status, err);
        return 1;
    }
    // The loaded storage is attached to map and then read directly for the PNG.
    map.SetStorage(storage);
    std::string why;
    if (!WriteStoragePng(storage, png, &why)) {
        err << "krt: " << png << ": " << why << "\n";
        return 1;
    }
    return 0;
}

int KrtShowAbout(const KrtHostOptions& options, std::ostream& out, std::ostream& err) {
    BmmPluginSet plugins;
    std::unique_ptr<BitmapIO> io(OpenKrtIo(&plugins, options, err));
    if (!io) return 1;
    // A QApplication is made only when none exists, and it lasts until this function returns.
    std::unique_ptr<QApplication> app;
    if (BmmDisplayAvailable()) {
        // Static because QApplication keeps references to argc and argv for as long as it lives.
        static int argc = 1;
        static char name[] = "krt";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) app = std::make_unique<QApplication>(argc, argv);
        BmmSetDialogShower(
            [](BmmDialog* dlg, void* parent) { return BmmShowDialogQt(dlg, parent); });
    } else {
        // Without a display the dialog is rendered as text onto out; the lambda holds out by
        // reference, which is why the shower is reset before returning.
        BmmSetDialogShower([&out](BmmDialog* dlg, void*) {
            std::string text;
            intptr_t result = BmmShowDialogAsText(dlg, &text);
            out << text;
            return result;
        });
    }
    io->ShowAbout(nullptr);
    BmmSetDialogShower(nullptr);
    return 0;
}
