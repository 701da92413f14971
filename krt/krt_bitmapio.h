// KrtBitmapIO: the bitmap reader and writer of krt.bmi. The host reads KRT
// files into its bitmaps through it (level 0 only) and writes its images as
// one-level KRT files with a palette it works out.
#pragma once

#include "bmm.h"

// The palette key every written file carries.
constexpr uint32_t KrtWrittenKey0 = 0x12345678;
constexpr uint32_t KrtWrittenKey1 = 0x23456789;

// Texts of the open-output and write-frame failures.
extern const char* const KrtMsgWidthNotPowerOfTwo;
extern const char* const KrtMsgHeightNotPowerOfTwo;
extern const char* const KrtMsgNoPalette;
extern const char* const KrtMsgCannotOpen;

class KrtBitmapIO : public BitmapIO {
  public:
    KrtBitmapIO() = default;
    ~KrtBitmapIO() override;

    // "krt" is the one extension.
    int ExtCount() override;
    // "krt" for 0, "" for any other n.
    const char* Ext(int n) override;
    const char* LongDesc() override;
    const char* ShortDesc() override;
    const char* AuthorName() override;
    const char* CopyrightMessage() override;
    unsigned int Version() override;
    int Capability() override;
    // Shows the about dialog (resource 101) over parentWindow.
    void ShowAbout(void* parentWindow) override;
    int LoadConfigure(void* data) override;
    int SaveConfigure(void* data) override;
    int EvaluateConfigure() override;
    // Fills bi's shape from the file it names; 0, 2 when it cannot be opened,
    // 13 when it is not a usable KRT file.
    int GetImageInfo(BitmapInfo* bi) override;
    // Reads level 0 of bi's file into a new paletted storage and fills bi;
    // null with *status set when it fails (12 while open, 2 cannot open, 6
    // not a usable KRT file, 3 no storage or memory, 5 a row not stored).
    BitmapStorage* Load(BitmapInfo* bi, Bitmap* map, int* status) override;
    // Prepares writing map as bi's file; 0, or an error reported through
    // ProcessImageIOError (not closed first, no bitmap, a side that is not a
    // power of two up to 256).
    int OpenOutput(BitmapInfo* bi, Bitmap* map) override;
    // Writes the output bitmap as a one-level KRT file (its name numbered
    // for a frame of a sequence), through a temporary file renamed into place
    // only when complete; 0, 5 when a row of pixels cannot be had, or an
    // error reported through ProcessImageIOError.
    int Write(int frame) override;
    // Ends a load or an output; 1 when it was open for output, else 0. The
    // object can then be used again.
    int Close(int flag) override;

  private:
    Bitmap* loadMap_ = nullptr;              // the bitmap given to the last load
    BitmapStorage* outputStorage_ = nullptr; // the output storage noted by the last write
};
