/*
 * Appends fixed-width integers, floats and strings least significant byte first, with each wider
 * writer built from two narrower halves. Floats are stored by their bit pattern. The getters and
 * putters read or patch 16- and 32-bit fields in place after a bounds check. That check reports a
 * test failure instead of touching bytes outside the vector.
 */
#include "le_bytes.h"

#include <gtest/gtest.h>

#include <cstring>

namespace testkit {

Bytes& Bytes::u8(uint8_t v) {
    b.push_back(v);
    return *this;
}
Bytes& Bytes::u16(uint16_t v) {
    // For example, u16(0x1234) appends 34 then 12.
    return u8(uint8_t(v)).u8(uint8_t(v >> 8));
}
Bytes& Bytes::u32(uint32_t v) {
    return u16(uint16_t(v)).u16(uint16_t(v >> 16));
}
Bytes& Bytes::u64(uint64_t v) {
    return u32(uint32_t(v)).u32(uint32_t(v >> 32));
}
Bytes& Bytes::f32(float v) {
    uint32_t u;
    // memcpy copies the float's bits into an integer without breaking aliasing rules.
    memcpy(&u, &v, 4);
    return u32(u);
}
Bytes& Bytes::f64(double v) {
    uint64_t u;
    memcpy(&u, &v, 8);
    return u64(u);
}
Bytes& Bytes::str(const std::string& s) {
    // str("ab") appends 'a', 'b', 0.
    return chars(s).u8(0);
}
Bytes& Bytes::str16(const std::string& s) {
    // The cast keeps only the low 16 bits of the length.
    return u16(uint16_t(s.size())).chars(s);
}
Bytes& Bytes::chars(const std::string& s) {
    return raw(s.data(), s.size());
}
Bytes& Bytes::raw(const void* p, size_t n) {
    const auto* q = static_cast<const uint8_t*>(p);
    b.insert(b.end(), q, q + n);
    return *this;
}
Bytes& Bytes::raw(const std::vector<uint8_t>& v) {
    b.insert(b.end(), v.begin(), v.end());
    return *this;
}

namespace {

// A field past the end is a mistake in the test: say so rather than reach past the bytes.
bool Fits(const std::vector<uint8_t>& b, size_t at, size_t n) {
    // The check is written as at <= size and size - at >= n, so at + n is never computed and
    // cannot overflow.
    if (at <= b.size() && b.size() - at >= n) return true;
    ADD_FAILURE() << "a " << n << "-byte field at " << at << " is past the end of " << b.size()
                  << " bytes";
    return false;
}

} // namespace

uint16_t GetU16(const std::vector<uint8_t>& b, size_t at) {
    if (!Fits(b, at, 2)) return 0;
    // Bytes 34 12 at at give 0x1234.
    return uint16_t(b[at] | b[at + 1] << 8);
}

uint32_t GetU32(const std::vector<uint8_t>& b, size_t at) {
    if (!Fits(b, at, 4)) return 0;
    // The fit is already checked for all four bytes, so both halves read in range.
    return uint32_t(GetU16(b, at)) | uint32_t(GetU16(b, at + 2)) << 16;
}

void PutU16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    if (!Fits(b, at, 2)) return;
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    if (!Fits(b, at, 4)) return;
    // The low half goes first, keeping the field little-endian.
    PutU16(b, at, uint16_t(v));
    PutU16(b, at + 2, uint16_t(v >> 16));
}

} // namespace testkit
