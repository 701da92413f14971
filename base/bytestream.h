// ByteStream: a plain record of seven operations with a file and a memory
// variant. Callers always go through the slots, so the variants interchange.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct ByteStream {
    void (*Read)(ByteStream* s, void* dst, uint32_t count);
    void (*ReadString)(ByteStream* s, char* dst, uint32_t capacity);
    void (*Write)(ByteStream* s, const void* src, uint32_t count);
    void (*WriteString)(ByteStream* s, const char* text);
    int (*Failed)(ByteStream* s);
    void (*Seek)(ByteStream* s, uint32_t pos);
    uint32_t (*Tell)(ByteStream* s);
};

struct FileByteStream {
    ByteStream ops;
    FILE* file;
    // Short reads and failed writes or seeks are recorded here, so that a
    // truncated file or a full disk is never taken for a good result.
    uint32_t error;
};

struct MemByteStream {
    ByteStream ops;
    uint8_t* buffer;
    uint32_t pos;
    uint32_t capacity;
    uint32_t size;
    uint32_t error; // 1 = error; sticky
};

// Opens name with fopen(mode); null when that fails (errno says why; EISDIR
// for a folder).
ByteStream* OpenFileByteStream(const char* name, const char* mode);
// Why a file could not be opened, from errno, for messages: "not found",
// "is a folder", or "cannot open: " and the system's reason.
std::string OpenFailureText(int errnum);
// Closes the file and frees the stream. Returns 1 when every operation on the
// stream succeeded and the file closed cleanly (all data reached the file), else 0.
int CloseFileByteStream(ByteStream* s);

// The stream's total length in bytes, for either variant: lets a reader check
// stored counts against what the stream can still hold. The position is kept.
// 0 when a file's length cannot be found (a pipe, say).
uint32_t ByteStreamSize(ByteStream* s);

// An empty memory stream that grows as it is written; null when memory runs out.
ByteStream* NewMemByteStream();
// A memory stream holding a copy of data, positioned at 0 (for reading); null
// when memory runs out.
ByteStream* NewMemByteStreamFrom(const void* data, uint32_t size);
// Frees a memory stream and its buffer; null is ignored.
void FreeMemByteStream(ByteStream* s);
// The bytes written so far and their count; valid until the next write or free.
const uint8_t* MemByteStreamData(ByteStream* s, uint32_t* size);
// The bytes the memory stream has room for before it must grow.
uint32_t MemByteStreamCapacity(ByteStream* s);

// Typed helpers over the slots; the streams themselves never convert byte
// order, and every number in our files is little-endian like the host.
// Writes one value's bytes; a failure shows in the stream's Failed.
template <class T> inline void StreamWrite(ByteStream* s, const T& v) {
    s->Write(s, &v, sizeof(T));
}
// Reads one value; 0 (and the stream's Failed set) on a short read.
template <class T> inline T StreamRead(ByteStream* s) {
    T v{};
    s->Read(s, &v, sizeof(T));
    return v;
}
