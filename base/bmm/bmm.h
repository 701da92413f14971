// Our stand-in for the 3D package's bitmap manager: image information, bitmaps
// and their storage, the colour packer, numbered file names and the BitmapIO
// base class that bitmap plug-ins derive from. It is a shared library, so the
// host program and every plug-in it loads see one manager and its state (the
// last error, the dithering choice, the last output palette).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class MsgBox;

// A colour of the host's images: 16 bits per channel.
struct BMM_Color_64 {
    uint16_t r, g, b, a;
};
// A palette entry: 16 bits per channel.
struct BMM_Color_48 {
    uint16_t r, g, b;
};

// Storage types.
constexpr int BmmTypeNone = 0;
constexpr int BmmTypePaletted = 2; // 8-bit indices into a 256-entry palette
constexpr int BmmTypeTrue64 = 8;   // 16 bits per channel, red, green, blue, alpha

// The open mode of a BitmapIO.
constexpr int BmmNotOpen = 0;
constexpr int BmmOpenRead = 1;
constexpr int BmmOpenWrite = 2;

// The frame number that stands for "a single image, not a sequence".
constexpr int BmmSingleFrame = -2000000;

// Result codes of the bitmap operations.
enum : int {
    BmmOk = 0,
    BmmErrorShown = 1,         // the error was reported through ProcessImageIOError (a text)
    BmmFileNotFound = 2,       // the file could not be opened
    BmmNoMemory = 3,           // no storage, or memory ran out
    BmmIoError = 5,            // reading or writing failed part-way
    BmmInvalidFormat = 6,      // the file is not one the plug-in can read
    BmmNumberedNameError = 11, // no numbered file name could be made
    BmmInternalError = 12,     // the operation does not fit the object's state
    BmmBadFileHeader = 13,     // the file's header is damaged
};

// A short text for a result code, for messages ("unknown error" for others).
const char* BmmResultText(int code);

// What the host knows of an image: its file and its shape.
class BitmapInfo {
  public:
    const std::string& Name() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }
    int Width() const { return width_; }
    void SetWidth(int w) { width_ = w; }
    int Height() const { return height_; }
    void SetHeight(int h) { height_ = h; }
    float Aspect() const { return aspect_; }
    void SetAspect(float a) { aspect_ = a; }
    float Gamma() const { return gamma_; }
    void SetGamma(float g) { gamma_ = g; }
    int FirstFrame() const { return firstFrame_; }
    void SetFirstFrame(int f) { firstFrame_ = f; }
    int LastFrame() const { return lastFrame_; }
    void SetLastFrame(int f) { lastFrame_ = f; }
    int Type() const { return type_; }
    void SetType(int t) { type_ = t; }
    // Copies every field of from into this one.
    void CopyImageInfo(const BitmapInfo* from) { *this = *from; }

  private:
    std::string name_;
    int width_ = 0;
    int height_ = 0;
    float aspect_ = 1.0f;
    float gamma_ = 1.0f;
    int firstFrame_ = 0;
    int lastFrame_ = 0;
    int type_ = BmmTypeNone;
};

class BitmapManager;

// The pixels of a bitmap, in one of the storage types.
class BitmapStorage {
  public:
    virtual ~BitmapStorage() = default;
    // Makes room for bi's width x height pixels; 1, or 0 when the size is not
    // usable or memory runs out. The storage's own information takes bi's shape.
    virtual int Allocate(const BitmapInfo* bi, BitmapManager* manager, int openMode) = 0;
    // Sets count palette entries from start; 1, or 0 outside 0..255 or without a palette.
    virtual int SetPalette(int start, int count, const BMM_Color_48* pal) = 0;
    // Reads count palette entries from start; 1, or 0 as SetPalette.
    virtual int GetPalette(int start, int count, BMM_Color_48* pal) const = 0;
    // Stores count indices at (x, y) along the row; 1, or 0 outside the image
    // or for a storage without indices.
    virtual int PutIndexPixels(int x, int y, const uint8_t* pixels, int count) = 0;
    // Reads count indices at (x, y); 1, or 0 as PutIndexPixels.
    virtual int GetIndexPixels(int x, int y, uint8_t* pixels, int count) const = 0;
    // Stores count colours at (x, y); 1, or 0 outside the image or for a paletted storage.
    virtual int PutPixels(int x, int y, const BMM_Color_64* pixels, int count) = 0;
    // Reads count colours at (x, y) (a paletted storage looks them up); 1, or 0 outside.
    virtual int GetPixels(int x, int y, BMM_Color_64* pixels, int count) const = 0;
    // Frees the storage; it must not be used afterwards.
    virtual void DeleteThis() { delete this; }

    int Type() const { return type_; }
    int Width() const { return bi_.Width(); }
    int Height() const { return bi_.Height(); }
    // The storage's own image information.
    BitmapInfo& Info() { return bi_; }
    const BitmapInfo& Info() const { return bi_; }

  protected:
    explicit BitmapStorage(int type) : type_(type) {}
    // True when count pixels from (x, y) lie inside one row of the image.
    bool InRow(int x, int y, int count) const;

    int type_;
    BitmapInfo bi_;
};

// A bitmap of the host: its storage (owned once set) and its manager.
class Bitmap {
  public:
    explicit Bitmap(BitmapManager* manager = nullptr);
    ~Bitmap();
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    BitmapManager* Manager() const { return manager_; }
    BitmapStorage* Storage() const { return storage_; }
    // Takes storage over, freeing the one held before (null leaves none).
    void SetStorage(BitmapStorage* storage);
    // Gives the storage up without freeing it; null when there is none.
    BitmapStorage* ReleaseStorage();

  private:
    BitmapManager* manager_;
    BitmapStorage* storage_ = nullptr;
};

// The last error a bitmap operation reported.
struct BmmError {
    std::string file; // the file it was about ("" when none)
    std::string text; // the reason, as shown
    int code = BmmOk; // the code given, or BmmErrorShown for a text
};

// The manager: one per process, shared with every plug-in.
class BitmapManager {
  public:
    // The last error reported through ProcessImageIOError.
    const BmmError& LastError() const { return lastError_; }
    void ClearError() { lastError_ = BmmError(); }
    // Records an error and shows "FILE: TEXT" in the error box when one is set.
    void ReportError(const std::string& file, const std::string& text, int code);
    // Errors are shown in box under caption from now on (null: only recorded).
    void SetErrorBox(MsgBox* box, const std::string& caption);

    // Whether paletted output is dithered (error diffusion); on by default.
    bool Dither() const { return dither_; }
    void SetDither(bool on) { dither_ = on; }

  private:
    BmmError lastError_;
    MsgBox* box_ = nullptr;
    std::string caption_;
    bool dither_ = true;
};

// The process's manager.
BitmapManager* TheManager();

// A new, unallocated storage of type (BmmTypePaletted or BmmTypeTrue64) for
// manager's bitmaps; null for another type or when memory runs out.
BitmapStorage* BMMCreateStorage(BitmapManager* manager, int type);

// Maps rows of colours to the indices of a palette.
class ColorPacker {
  public:
    virtual ~ColorPacker() = default;
    // Packs the next row's width colours into width indices (rows come in
    // order from row 0; dithering carries from one row to the next).
    virtual void PackLine(const BMM_Color_64* in, uint8_t* out, int width) = 0;
    // Releases the packer.
    virtual void DeleteThis() { delete this; }
};

// A packer for rows of width colours onto the first numColors entries of pal.
// When pal is the palette the last CalcOutputPalette worked out, the rows of
// that image get its dithered mapping (unless dithering is off); other rows
// get the nearest colour. Null for a bad width or count, or out of memory.
ColorPacker* BMMNewColorPacker(int width, const BMM_Color_48* pal, int numColors);

// The name of frame frame of a sequence: name with the frame number as four
// digits before its extension (fire.krt, 5 -> fire0005.krt). 1 and *out set,
// or 0 for an empty name or a frame outside 0..9999.
int BMMCreateNumberedFilename(const std::string& name, int frame, std::string* out);

// The base of every bitmap plug-in's reader and writer. The virtual
// operations come in the order the host calls them by.
class BitmapIO {
  public:
    BitmapIO();
    virtual ~BitmapIO();

    virtual int ExtCount() = 0;
    virtual const char* Ext(int n) = 0;
    virtual const char* LongDesc() = 0;
    virtual const char* ShortDesc() = 0;
    virtual const char* AuthorName() = 0;
    virtual const char* CopyrightMessage() = 0;
    virtual unsigned int Version() = 0;
    virtual int Capability() = 0;
    virtual void ShowAbout(void* parentWindow) = 0;
    // Shows the image in a window of its own; 0: not offered.
    virtual int ShowImage(void* parentWindow, BitmapInfo* bi);
    // Shows the plug-in's settings; 0: none.
    virtual int ShowControl(void* parentWindow, unsigned int flag);
    virtual int LoadConfigure(void* data) = 0;
    virtual int SaveConfigure(void* data) = 0;
    virtual int EvaluateConfigure() = 0;
    // Checks the plug-in data held in bi; 1: nothing to check.
    virtual int ValidatePiData(BitmapInfo* bi);
    // The channels beyond colour the writer wants; 0: none.
    virtual unsigned int ChannelsRequired();
    // The image information of filename (or bi's name when null) without a dialog.
    virtual int GetImageInfoDlg(void* parentWindow, BitmapInfo* bi, const char* filename);
    virtual int GetImageInfo(BitmapInfo* bi) = 0;
    // The file name of bi into filename; BmmOk.
    virtual int GetImageName(BitmapInfo* bi, std::string* filename);
    virtual BitmapStorage* Load(BitmapInfo* bi, Bitmap* map, int* status) = 0;
    virtual int OpenOutput(BitmapInfo* bi, Bitmap* map) = 0;
    virtual int Write(int frame) = 0;
    virtual int Close(int flag) = 0;
    // The sequence file of bi; null: none.
    virtual void* GetPaviFile(BitmapInfo* bi);
    // Whether the plug-in takes a file matching pattern; 1.
    virtual int EvalMatch(const char* pattern);

    // Works out a palette of at most palSize (2..256) colours for the output
    // bitmap's image: its exact colours when it has no more, else a quantized
    // palette. Fills pal (entries beyond the count are black) and answers the
    // count; 0 when there is no output image or memory runs out.
    int CalcOutputPalette(int palSize, BMM_Color_48* pal);
    // Reads count colours at (x, y) of the output bitmap; 1, or 0 without an
    // output bitmap or outside its image.
    int GetOutputPixels(int x, int y, int count, BMM_Color_64* pixels);
    // Reports text about bi's file (or this object's when bi is null) to the
    // manager; answers BmmErrorShown.
    int ProcessImageIOError(const BitmapInfo* bi, const char* text);
    // Reports code (with its text) the same way; answers code.
    int ProcessImageIOError(const BitmapInfo* bi, int code);

    int OpenMode() const { return openMode; }
    Bitmap* OutputMap() const { return map; }
    const BitmapInfo& Info() const { return bi; }

  protected:
    int openMode = BmmNotOpen;
    Bitmap* map = nullptr; // the output bitmap
    BitmapInfo bi;         // the image being written
};
