// The krt tool as a host of krt.bmi: PNG images into the bitmap manager's
// bitmaps and back, and the commands that go through the plug-in (frompng,
// topng --via-plugin, about).
#pragma once

#include <ostream>
#include <string>

#include "bmm.h"

// Reads any PNG libpng reads (grey, paletted, RGB, with alpha, 16-bit) into a
// new 64-bit true-colour storage of map; alpha is dropped, and *hadAlpha
// tells whether there was any. False with the reason in *why.
bool ReadPngBitmap(const std::string& path, Bitmap* map, bool* hadAlpha, std::string* why);

// Writes storage's image as an 8-bit RGB PNG (the high byte of each channel)
// through a temporary file beside the target. False with the reason in *why.
bool WriteStoragePng(const BitmapStorage* storage, const std::string& path, std::string* why);

// What the plug-in commands take besides their files.
struct KrtHostOptions {
    std::string plugins;        // the plug-in folder; "" for the standard ones
    int frame = BmmSingleFrame; // frompng: the frame of a sequence to write
    bool dither = true;         // frompng: error diffusion on the palette
};

// krt frompng: writes png as the KRT file krt through the plug-in. Answers
// the exit status (0 written, 1 failed); messages go to err, the written
// name to out.
int KrtFromPng(const std::string& png, const std::string& krt, const KrtHostOptions& options,
               std::ostream& out, std::ostream& err);

// krt topng --via-plugin: reads level 0 of krt through the plug-in's load and
// writes it as png. Answers the exit status (0 or 1).
int KrtToPngViaPlugin(const std::string& krt, const std::string& png, const KrtHostOptions& options,
                      std::ostream& err);

// krt about: shows the plug-in's about box, in a window when there is a
// display, else its lines on out. Answers the exit status (0 or 1).
int KrtShowAbout(const KrtHostOptions& options, std::ostream& out, std::ostream& err);
