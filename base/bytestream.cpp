/*
 * Provides file-backed and memory-backed byte streams behind one ByteStream table of function
 * pointers. AsFile and AsMem turn the ops pointer handed out back into the whole stream struct,
 * which needs ops to lie at its start. Errors are sticky flags checked through Failed; failed
 * reads zero-fill their destination. Strings are a 2-byte length followed by that many bytes, with
 * no terminator. ByteStreamSize tells the two kinds apart by their Read pointer.
 */
#include "bytestream.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

// Lengths and floats are read and written by raw size, so the formats depend on these widths.
static_assert(sizeof(float) == 4 && sizeof(uint16_t) == 2, "file formats need 16/32-bit types");

namespace {

FileByteStream* AsFile(ByteStream* s) {
    return reinterpret_cast<FileByteStream*>(s);
}
MemByteStream* AsMem(ByteStream* s) {
    return reinterpret_cast<MemByteStream*>(s);
}

// ---- file variant ----

void FileRead(ByteStream* s, void* dst, uint32_t count) {
    if (count == 0) return;
    FileByteStream* f = AsFile(s);
    size_t got = fread(dst, 1, count, f->file);
    if (got != count) {
        // Nothing stale may reach the caller from a truncated file.
        memset(static_cast<uint8_t*>(dst) + got, 0, count - got);
        f->error = 1;
    }
}

void FileReadString(ByteStream* s, char* dst, uint32_t capacity) {
    uint16_t len = 0;
    FileRead(s, &len, 2);
    if (capacity == 0) return;
    // The string fits only with room for its terminator, e.g. len 9 in capacity 10.
    if (len < capacity) {
        FileRead(s, dst, len);
        dst[len] = 0;
        return;
    }
    // Over-long strings are cut, e.g. len 12 into capacity 10 keeps 9 characters and skips the
    // remaining 2 bytes.
    FileRead(s, dst, capacity);
    dst[capacity - 1] = 0;
    // Skip the rest so the stream stays on the next field.
    uint32_t rest = len - capacity;
    char scratch[100];
    while (rest > 0) {
        uint32_t n = std::min<uint32_t>(rest, sizeof(scratch));
        FileRead(s, scratch, n);
        rest -= n;
    }
}

void FileWrite(ByteStream* s, const void* src, uint32_t count) {
    if (count == 0) return;
    FileByteStream* f = AsFile(s);
    if (fwrite(src, 1, count, f->file) != count) f->error = 1;
}

void FileWriteString(ByteStream* s, const char* text) {
    size_t n = strlen(text);
    // The length wraps past 65535, but only len bytes follow, so prefix and payload agree.
    uint16_t len = static_cast<uint16_t>(n);
    FileWrite(s, &len, 2);
    FileWrite(s, text, len);
}

int FileFailed(ByteStream* s) {
    return AsFile(s)->error ? 1 : 0;
}

void FileSeek(ByteStream* s, uint32_t pos) {
    FileByteStream* f = AsFile(s);
    if (fseek(f->file, static_cast<long>(pos), SEEK_SET) != 0) f->error = 1;
}

uint32_t FileTell(ByteStream* s) {
    long p = ftell(AsFile(s)->file);
    // A failed ftell is reported as position 0.
    return p < 0 ? 0 : static_cast<uint32_t>(p);
}

// ---- memory variant ----

void MemRead(ByteStream* s, void* dst, uint32_t count) {
    MemByteStream* m = AsMem(s);
    // The sum is taken in 64 bits so pos + count cannot wrap. Once error is set, every later read
    // fails and zero-fills.
    if (!m->error && static_cast<uint64_t>(m->pos) + count <= m->size) {
        if (count) memcpy(dst, m->buffer + m->pos, count);
        m->pos += count;
    } else {
        m->error = 1;
        if (count) memset(dst, 0, count);
    }
}

void MemReadString(ByteStream* s, char* dst, uint32_t capacity) {
    uint16_t len = 0;
    MemRead(s, &len, 2);
    // Needs room for the terminator: len 10 fails in capacity 10. On failure the string bytes stay
    // unread.
    if (static_cast<uint32_t>(len) + 1 > capacity) {
        AsMem(s)->error = 1;
        if (capacity) dst[0] = 0;
        return;
    }
    MemRead(s, dst, len);
    dst[len] = 0;
}

// Grows in steps of 300 bytes, as many as the write needs. realloc keeps
// this cheap for big buffers (it remaps rather than copies), so writing a
// large file field by field stays fast.
bool MemReserve(MemByteStream* m, uint64_t needed) {
    if (needed <= m->capacity) return true;
    if (needed > UINT32_MAX) return false;
    uint64_t cap = m->capacity;
    // E.g. capacity 0 and needed 650 grow through 300 and 600 to 900.
    do {
        cap += 300;
    } while (cap < needed);
    // The steps can overshoot the 32-bit limit that needed itself stays within.
    cap = std::min<uint64_t>(cap, UINT32_MAX);
    uint8_t* nb = static_cast<uint8_t*>(realloc(m->buffer, cap));
    if (!nb) return false;
    m->buffer = nb;
    m->capacity = static_cast<uint32_t>(cap);
    return true;
}

void MemWrite(ByteStream* s, const void* src, uint32_t count) {
    MemByteStream* m = AsMem(s);
    uint64_t end = static_cast<uint64_t>(m->pos) + count;
    // Writes inside the current size, e.g. after a Seek back, overwrite without growing.
    if (end > m->size) {
        if (!MemReserve(m, end)) {
            m->error = 1;
            return;
        }
        m->size = static_cast<uint32_t>(end);
    }
    if (count) memcpy(m->buffer + m->pos, src, count);
    m->pos = static_cast<uint32_t>(end);
}

void MemWriteString(ByteStream* s, const char* text) {
    uint16_t len = static_cast<uint16_t>(strlen(text));
    MemWrite(s, &len, 2);
    MemWrite(s, text, len);
}

int MemFailed(ByteStream* s) {
    return AsMem(s)->error ? 1 : 0;
}

void MemSeek(ByteStream* s, uint32_t pos) {
    MemByteStream* m = AsMem(s);
    // Seeking exactly to size is allowed, placing pos at the end for appending.
    if (pos > m->size)
        m->error = 1;
    else
        m->pos = pos;
}

uint32_t MemTell(ByteStream* s) {
    return AsMem(s)->pos;
}

} // namespace

ByteStream* OpenFileByteStream(const char* name, const char* mode) {
    FILE* fp = fopen(name, mode);
    if (!fp) return nullptr;
    struct stat st;
    if (fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode)) {
        // A folder opens for reading on this system but is no file.
        fclose(fp);
        errno = EISDIR; // so callers can say why
        return nullptr;
    }
    // calloc leaves error clear.
    auto* f = static_cast<FileByteStream*>(calloc(1, sizeof(FileByteStream)));
    if (!f) {
        fclose(fp);
        return nullptr;
    }
    f->ops = {FileRead, FileReadString, FileWrite, FileWriteString, FileFailed, FileSeek, FileTell};
    f->file = fp;
    return &f->ops;
}

std::string OpenFailureText(int errnum) {
    if (errnum == ENOENT) return "not found";
    if (errnum == EISDIR) return "is a folder";
    return std::string("cannot open: ") + strerror(errnum);
}

int CloseFileByteStream(ByteStream* s) {
    if (!s) return 0;
    FileByteStream* f = AsFile(s);
    // Any earlier read or write failure makes the close report failure too.
    int ok = f->error ? 0 : 1;
    if (fclose(f->file) != 0) ok = 0;
    free(f);
    return ok;
}

uint32_t ByteStreamSize(ByteStream* s) {
    if (s->Read == MemRead) return AsMem(s)->size;
    FILE* fp = AsFile(s)->file;
    long here = ftell(fp);
    if (here < 0 || fseek(fp, 0, SEEK_END) != 0) return 0;
    long end = ftell(fp);
    // The caller's position is restored after measuring.
    fseek(fp, here, SEEK_SET);
    if (end < 0) return 0;
    return end > static_cast<long>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(end);
}

ByteStream* NewMemByteStream() {
    // calloc starts with a null buffer and zero size, capacity and pos; realloc of null then acts
    // as malloc.
    auto* m = static_cast<MemByteStream*>(calloc(1, sizeof(MemByteStream)));
    if (!m) return nullptr;
    m->ops = {MemRead, MemReadString, MemWrite, MemWriteString, MemFailed, MemSeek, MemTell};
    return &m->ops;
}

ByteStream* NewMemByteStreamFrom(const void* data, uint32_t size) {
    ByteStream* s = NewMemByteStream();
    if (!s) return nullptr;
    s->Write(s, data, size);
    if (s->Failed(s)) {
        FreeMemByteStream(s);
        return nullptr;
    }
    // Rewinds so the copied data reads from the start.
    s->Seek(s, 0);
    return s;
}

void FreeMemByteStream(ByteStream* s) {
    if (!s) return;
    MemByteStream* m = AsMem(s);
    free(m->buffer);
    free(m);
}

const uint8_t* MemByteStreamData(ByteStream* s, uint32_t* size) {
    MemByteStream* m = AsMem(s);
    if (size) *size = m->size;
    // An empty stream that was never written still has a null buffer.
    return m->buffer;
}

uint32_t MemByteStreamCapacity(ByteStream* s) {
    return AsMem(s)->capacity;
}
