// Little-endian bytes for hand-made files, built up field by field, and
// fields patched into bytes that already exist.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

struct Bytes {
    std::vector<uint8_t> b;

    // Each appends one field and returns this builder.
    Bytes& u8(uint8_t v);
    Bytes& u16(uint16_t v);
    Bytes& u32(uint32_t v);
    Bytes& u64(uint64_t v);
    Bytes& f32(float v);
    Bytes& f64(double v);
    // The characters and a 0 byte, as C strings are stored.
    Bytes& str(const std::string& s);
    // A 16-bit length, then the characters.
    Bytes& str16(const std::string& s);
    // The characters alone.
    Bytes& chars(const std::string& s);
    // n bytes from p, as they are in memory.
    Bytes& raw(const void* p, size_t n);
    Bytes& raw(const std::vector<uint8_t>& v);
    Bytes& add(const Bytes& o) { return raw(o.b); }
    size_t size() const { return b.size(); }
};

// The field at byte at; 0 (and a test failure) when it does not fit in b.
uint16_t GetU16(const std::vector<uint8_t>& b, size_t at);
uint32_t GetU32(const std::vector<uint8_t>& b, size_t at);

// Overwrites the field at byte at; only a test failure when it does not fit in b.
void PutU16(std::vector<uint8_t>& b, size_t at, uint16_t v);
void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v);

} // namespace testkit
