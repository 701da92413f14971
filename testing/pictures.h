// Pictures in tests: PNG files read as 8-bit RGB, and a frame compared with
// its stored reference.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

struct RgbImage {
    int width = 0, height = 0;
    std::vector<uint8_t> bytes; // width × height × 3, rows top down
};

// Reads a PNG of any kind as 8-bit RGB. False when it cannot be read.
bool ReadRgbPng(const std::string& path, RgbImage* out);

// Success when both pictures have the same size and at most one pixel in
// 2000 has a channel more than `step` apart (one 5-bit step is 8 in an 8-bit
// picture: float rounding may move a polygon's edge by a pixel); else a
// failure naming the count and the worst difference.
testing::AssertionResult MatchesReference(const RgbImage& got, const RgbImage& want, int step = 8);

} // namespace testkit
