// Error list, file contexts and binary primitives of the 3DS toolkit.
#include "3dsfile.h"

#include <bit>
#include <utility>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// ---------------------------------------------------------------- error list

bool errorflag3ds = false;
bool ignoreerrors3ds = false;

// Entries are filled oldest first and a code of 0 ends the list. The last entry only holds that
// end mark, so at most kErrorEntries3ds - 1 codes (19) are kept at once.
static ErrRec3ds gErrors[kErrorEntries3ds];
// Takes codes that arrive once the list is full. The first such code is kept as it is, and any
// later one turns it into N_ERRORS, so the record can tell one lost error from several.
static ErrRec3ds gOverflow;
// Every error ever recorded, cleared or not: a file that replaces another
// compares it with its count at opening to know whether its save went well.
static unsigned long gErrorCount = 0;

// Each text is a static literal, so callers may keep the pointer. ERR_PUT_FAILED (21) has no case
// and gets the default text.
const char* ErrorText3ds(int code) {
    switch (code) {
    case NO_FTK_ERRORS:
        return "NO_FTK_ERRORS: No errors are pending";
    case ERR_NO_MEM:
        return "ERR_NO_MEM: Not enough memory to complete operation";
    case ERR_INVALID_ARG:
        return "ERR_INVALID_ARG: The argument passed to the function is invalid.  Usually caused "
               "by a NULL pointer or an out of range numeric argument.";
    case ERR_INVALID_DATA:
        return "ERR_INVALID_DATA: The structure passed as an argument to the function has invalid "
               "or out of range data in its fields.";
    case ERR_INVALID_CHUNK:
        return "ERR_INVALID_CHUNK: An invalid chunk structure was encountered while reading the "
               "database. Usually caused by a corrupt database or file";
    case ERR_INVALID_DATABASE:
        return "ERR_INVALID_DATABASE: The database passed as an argument has not be created yet.";
    case ERR_WRONG_DATABASE:
        return "ERR_WRONG_DATABASE: The database passed as an argument is the wrong kind of "
               "database for this function.";
    case ERR_UNFOUND_CHUNK:
        return "ERR_UNFOUND_CHUNK: The database is missing important file chunks needed to fill "
               "out the requested structure.  Usually caused by a corrupt database or file";
    case ERR_WRONG_OBJECT:
        return "ERR_WRONG_OBJECT: The name passed to the functions exists, but is not the type of "
               "object asked for.  For example, asking for a mesh object with the "
               "GetCameraByName3ds function.";
    case ERR_NO_SUCH_FILE:
        return "ERR_NO_SUCH_FILE: The filename passed as an argument for reading does not exist";
    case ERR_INIT_FAILED:
        return "ERR_INIT_FAILED: Failed to initialize structure passed as an argument";
    case ERR_OPENING_FILE:
        return "ERR_OPENING_FILE: Could not open requested file";
    case ERR_CLOSING_FILE:
        return "ERR_CLOSING_FILE: Could not close requested file";
    case ERR_READING_FILE:
        return "ERR_READING_FILE: Error occured while reading file";
    case ERR_CREATING_DATABASE:
        return "ERR_CREATING_DATABASE: Error occured while creating database";
    case ERR_READING_DATABASE:
        return "ERR_READING_DATABASE: Error occured while reading database";
    case ERR_WRITING_DATABASE:
        return "ERR_WRITING_DATABASE: Error occured while writing database";
    case ERR_WRITING_FILE:
        return "ERR_WRITING_FILE: Error occured while writing file";
    case ERR_STRING_TOO_LONG:
        return "ERR_STRING_TOO_LONG: String encountered in file, structure, or as an argument was "
               "longer than expected.  Possibly caused by an uninitialed pointer, corrupt file or "
               "database";
    case ERR_TOO_MANY_FILES:
        return "ERR_TOO_MANY_FILES: The toolkit has reached its maximum open file limit of 252 "
               "files.";
    case N_ERRORS:
        return "N_ERRORS: More errors were reported then could be recorded.";
    default:
        return "Unknown error code was encountered";
    }
}

// The error is counted before it is stored, even when the list is full. Example: with 19 codes
// already held, a 20th finds no free entry below the end mark and goes to gOverflow, and a 21st
// turns gOverflow into N_ERRORS.
void PushError3ds(int code) {
    if (code == 0) return;
    errorflag3ds = true;
    ++gErrorCount;
    // The last entry only ever serves as the end mark of the list.
    for (int i = 0; i < kErrorEntries3ds - 1; ++i) {
        if (gErrors[i].code == 0) {
            gErrors[i] = {code, ErrorText3ds(code)};
            // Writing the end mark after each new entry keeps the recorded codes contiguous from
            // entry 0. i + 1 is at most kErrorEntries3ds - 1, so it stays in range.
            gErrors[i + 1] = {0, nullptr};
            return;
        }
    }
    if (gOverflow.code == 0)
        gOverflow = {code, ErrorText3ds(code)};
    else
        gOverflow = {N_ERRORS, ErrorText3ds(N_ERRORS)};
}

bool cutlongnames3ds = false;
// ErrorDetail3ds hands out this string's c_str(), which a later SetErrorDetail3ds or
// ClearErrors3ds may invalidate; a caller that keeps the text must copy it.
static std::string gErrorDetail;

void SetErrorDetail3ds(const std::string& text) {
    gErrorDetail = text;
}

const char* ErrorDetail3ds() {
    return gErrorDetail.c_str();
}

// gErrorCount is left as it is. Errors recorded and then cleared while a replacing file is open
// still make its save count as failed when it is closed.
void ClearErrors3ds() {
    errorflag3ds = false;
    gErrorDetail.clear();
    for (auto& e : gErrors)
        e = {0, nullptr};
}

// Walks from the last entry down and skips empty ones, so the newest code is printed first. An
// empty list prints nothing.
void DumpErrors3ds(FILE* stream) {
    for (int i = kErrorEntries3ds - 1; i >= 0; --i)
        if (gErrors[i].code != 0) fprintf(stream, "%s\n", gErrors[i].desc);
}

const ErrRec3ds* GetErrorList3ds() {
    return gErrors;
}
const ErrRec3ds* GetOverflowError3ds() {
    return &gOverflow;
}
void ClearErrorOverflow3ds() {
    gOverflow = {0, nullptr};
}

// strstr takes the first "3ds/" in the path, so "/build/src/3ds/3dskey.cpp" prints as
// "3ds/3dskey.cpp"; a path without it is printed whole. stderr is flushed before exit(1) ends the
// process.
void AssertFailed3ds(const char* msg, const char* file, int line) {
    // Name the module by its place in the source tree, not the build machine's path.
    const char* module = strstr(file, "3ds/");
    fprintf(stderr, "Assertion \"%s\" failed: file \"%s\", line %d\n", msg, module ? module : file,
            line);
    fflush(stderr);
    exit(1);
}

// ------------------------------------------------------------- context table

static File3ds** gContexts = nullptr; // kMaxContexts3ds slots once created
// Freed slots below this mark stay null and are reused. The mark only drops when CloseAllFiles3ds
// resets it, so loops over the table must skip null slots.
static int gContextCount = 0;         // one past the highest slot in use
static File3ds* gCurrent = nullptr;
// Holds kNoSlot3ds whenever gCurrent is null. SetContext3ds copies the file's index, which is also
// kNoSlot3ds for an unregistered file.
static uint8_t gCurrentSlot = kNoSlot3ds;

// The table is allocated on first use with calloc, so every slot starts null. The lowest null slot
// below gContextCount is reused; otherwise the file goes at gContextCount. Example: with slots 0
// to 2 in use and slot 1 freed, the next file gets slot 1 and the count stays 3. With all 252
// slots taken, ERR_TOO_MANY_FILES is recorded and file->index is left unchanged.
void RegisterContext3ds(File3ds* file) {
    if (!gContexts) {
        gContexts = static_cast<File3ds**>(calloc(kMaxContexts3ds, sizeof(File3ds*)));
        if (!gContexts) {
            PushError3ds(ERR_NO_MEM);
            return;
        }
        gContextCount = 0;
    }
    int slot = gContextCount;
    for (int i = 0; i < gContextCount; ++i)
        if (!gContexts[i]) {
            slot = i;
            break;
        }
    if (slot >= kMaxContexts3ds) {
        PushError3ds(ERR_TOO_MANY_FILES);
        return;
    }
    gContexts[slot] = file;
    // Slots run from 0 to 251, so a slot fits in uint8_t and never equals kNoSlot3ds (255).
    file->index = static_cast<uint8_t>(slot);
    if (slot == gContextCount) ++gContextCount;
}

void DelContext3ds(File3ds* file) {
    ASSERT3DS(file != nullptr, "DelContext3ds: arg *file cannot be NULL");
    // The slot is cleared only when it still holds this very file, so a stale index cannot empty
    // another file's slot. The current context is dropped along with it.
    if (gContexts && file->index < gContextCount && gContexts[file->index] == file) {
        gContexts[file->index] = nullptr;
        if (gCurrent == file) {
            gCurrent = nullptr;
            gCurrentSlot = kNoSlot3ds;
        }
    }
    file->index = kNoSlot3ds;
}

void SetContext3ds(File3ds* file) {
    ASSERT3DS(file != nullptr, "SetContext3ds: arg *file cannot be NULL");
    gCurrent = file;
    gCurrentSlot = file->index;
}

// An out-of-range or empty slot is ignored without recording an error.
void SetContextByIndex3ds(uint8_t slot) {
    if (gContexts && slot < gContextCount && gContexts[slot]) {
        gCurrent = gContexts[slot];
        gCurrentSlot = slot;
    }
}

File3ds* GetContextByIndex3ds(uint8_t slot) {
    if (gContexts && slot < gContextCount) return gContexts[slot];
    return nullptr;
}

// Names are compared with strcmp against the name as opened, so "a.3ds" and "./a.3ds" count as
// different files. The lowest matching slot wins.
File3ds* FindContextByName3ds(const char* name) {
    if (!gContexts || !name) return nullptr;
    for (int i = 0; i < gContextCount; ++i)
        if (gContexts[i] && gContexts[i]->filename && strcmp(gContexts[i]->filename, name) == 0)
            return gContexts[i];
    return nullptr;
}

File3ds* GetCurrentContext3ds() {
    return gCurrent;
}
uint8_t GetCurrentSlot3ds() {
    return gCurrentSlot;
}
int GetContextCount3ds() {
    return gContextCount;
}

bool IsLiveSlot3ds(uint8_t slot) {
    return slot != kNoSlot3ds && GetContextByIndex3ds(slot) != nullptr;
}

// ---------------------------------------------------------------------- files

static void GiveBuffer(File3ds* f) {
    // An existing buffer is reused, as when MoveAside reopens a reader. setvbuf is valid only
    // before any other operation on the stream, so this runs straight after fopen. The buffer must
    // outlive the stream, which is why CloseDataFile3ds frees it only after the close.
    if (!f->buffer) f->buffer = static_cast<char*>(malloc(kFileBufferSize3ds));
    if (f->buffer && setvbuf(f->file, f->buffer, _IOFBF, kFileBufferSize3ds) == 0) {
        f->buffersize = kFileBufferSize3ds;
    } else {
        // The stream keeps the library's own buffering.
        free(f->buffer);
        f->buffer = nullptr;
        f->buffersize = 0;
    }
}

// The file's length is taken from the end position, and the old position is restored afterwards.
// If seeking or telling fails, filesize keeps its earlier value, which is 0 for a new record.
static void MeasureFile(File3ds* f) {
    long here = ftell(f->file);
    if (fseek(f->file, 0, SEEK_END) == 0) {
        long end = ftell(f->file);
        f->filesize = end < 0 ? 0 : static_cast<uint64_t>(end);
    }
    fseek(f->file, here < 0 ? 0 : here, SEEK_SET);
}

// Moves a file that is open for reading out of the way of a new file of the
// same name, so that chunks still backed by it stay readable. The writer
// keeps the moved name: the original is put back if the new file fails.
static void MoveAside(File3ds* f, File3ds* writer) {
    // The read position is saved so that the reader resumes at the same offset in the renamed
    // file.
    long pos = f->file ? ftell(f->file) : 0;
    if (f->file) {
        int rc = fclose(f->file);
        f->file = nullptr;
        if (rc != 0) {
            PushError3ds(ERR_CLOSING_FILE);
            return;
        }
    }
    const char* name = f->filename;
    const char* cut = nullptr;
    // The last backslash, '/' or ':' ends the folder part, which is kept together with its
    // separator. For "models/ship.3ds" dirlen is 7 and the pattern becomes "models/3dsXXXXXX"; a
    // bare name gets "3dsXXXXXX" in the working folder. sizeof(kPattern) counts the terminating 0.
    for (const char* p = name; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') cut = p;
    size_t dirlen = cut ? static_cast<size_t>(cut - name) + 1 : 0;
    static const char kPattern[] = "3dsXXXXXX";
    char* temp = static_cast<char*>(malloc(dirlen + sizeof(kPattern)));
    if (!temp) {
        PushError3ds(ERR_NO_MEM);
        return;
    }
    memcpy(temp, name, dirlen);
    memcpy(temp + dirlen, kPattern, sizeof(kPattern));
    // mkstemp reserves a unique name in the same folder; the rename replaces it.
    int fd = mkstemp(temp);
    if (fd < 0) {
        free(temp);
        PushError3ds(ERR_OPENING_FILE);
        return;
    }
    // Only the reserved name is needed. The empty file is replaced by the rename below, which on
    // POSIX puts the original in its place in one step.
    close(fd);
    char* kept = strdup(temp);
    // On failure the reserved empty file is removed so that it does not linger. A failed strdup is
    // reported as ERR_NO_MEM and a failed rename as ERR_OPENING_FILE.
    if (!kept || rename(name, temp) != 0) {
        remove(temp);
        free(temp);
        free(kept);
        PushError3ds(kept ? ERR_OPENING_FILE : ERR_NO_MEM);
        return;
    }
    // writer->original and f->filename hold separate copies of the temporary name. The writer
    // needs its copy to restore or delete the original, and the reader needs its copy to keep
    // reading.
    writer->original = kept;
    // From here on, closing the reader deletes the moved file, unless a writer still needs it.
    f->istempfile = true;
    free(f->filename);
    f->filename = temp;
    // If the reopen fails, the reader keeps the new name with no stream. Its reads then record
    // ERR_READING_FILE, because CurrentStream returns null.
    f->file = fopen(temp, "rb");
    if (!f->file) {
        PushError3ds(ERR_OPENING_FILE);
        return;
    }
    GiveBuffer(f);
    fseek(f->file, pos < 0 ? 0 : pos, SEEK_SET);
}

// The registered file, other than self, whose name equals name; a writer is
// taken only when it keeps an original moved aside to that name.
static File3ds* FindOther(const File3ds* self, const char* name, bool writer) {
    if (!gContexts || !name) return nullptr;
    for (int i = 0; i < gContextCount; ++i) {
        File3ds* f = gContexts[i];
        if (!f || f == self) continue;
        const char* n = writer ? f->original : f->filename;
        if (n && strcmp(n, name) == 0) return f;
    }
    return nullptr;
}

// Closes a file that replaced one open for reading: the new file is made
// durable before the original goes; after a failure the original is renamed
// back over what was written, and a reader still open on it has its name
// again. Returns false when the close itself failed.
static bool CloseReplacement(File3ds* f) {
    // A save counts as good only if gErrorCount has not moved since the file was opened (this
    // includes errors later cleared) and the data reached the disk. fflush empties the stdio
    // buffer and fsync asks the system to write it out, both before the original is deleted.
    bool ok = f->file != nullptr && gErrorCount == f->errorsatopen;
    if (ok) ok = fflush(f->file) == 0 && fsync(fileno(f->file)) == 0;
    // The stream is closed whether or not the save was good.
    bool closed = !f->file || fclose(f->file) == 0;
    f->file = nullptr;
    ok = ok && closed;
    // A reader still open on the moved original is found by its temporary filename.
    File3ds* reader = FindOther(f, f->original, false);
    if (ok) {
        // A reader still using the original deletes it when it is closed.
        if (!reader) remove(f->original);
    } else if (rename(f->original, f->filename) == 0) {
        if (reader) {
            free(reader->filename);
            reader->filename = f->filename;
            f->filename = nullptr;
            reader->istempfile = false;
        }
    } else if (reader) {
        // The original stays where it was moved to rather than be lost.
        reader->istempfile = false;
    }
    free(f->original);
    f->original = nullptr;
    // Only a failed fclose makes this false; a save rolled back for any other reason still returns
    // true.
    return closed;
}

File3ds* OpenDataFile3ds(const char* name, const char* mode) {
    if (!name || !mode) {
        PushError3ds(ERR_INVALID_ARG);
        return nullptr;
    }
    // Looked up before the new record is registered, so the search cannot find the new record
    // itself.
    File3ds* existing = FindContextByName3ds(name);

    // calloc zeroes the record: state 0, no stream, no original and errorsatopen 0.
    File3ds* f = static_cast<File3ds*>(calloc(1, sizeof(File3ds)));
    if (!f) {
        PushError3ds(ERR_INIT_FAILED);
        return nullptr;
    }
    // Set first so that a failed registration leaves the record marked as unregistered, which
    // DelContext3ds and CloseDataFile3ds accept.
    f->index = kNoSlot3ds;
    // From here on a failure hands the record back so that the caller can close it.
    RegisterContext3ds(f);
    if (ErrorPending3ds()) return f;
    f->filename = strdup(name);
    if (!f->filename) {
        PushError3ds(ERR_NO_MEM);
        return f;
    }

    // The first 'r' or 'w' within 30 characters decides. "rb" reads, while "wb", "w+" and "wr"
    // write. A mode with neither letter, such as "a", records ERR_INIT_FAILED.
    for (int i = 0; i < 30 && mode[i] && f->state == 0; ++i) {
        if (mode[i] == 'r') f->state = kFileRead3ds;
        if (mode[i] == 'w') f->state = kFileWrite3ds;
    }
    if (f->state == 0) {
        PushError3ds(ERR_INIT_FAILED);
        return f;
    }

    if (existing) {
        // With the same name and the same state, the existing record is returned and the new one
        // is discarded, so both callers share one record and one position.
        if (existing->state == f->state) {
            DelContext3ds(f);
            free(f->filename);
            free(f);
            return existing;
        }
        // A reader of this name is moved aside for the new writer. errorsatopen is taken first, so
        // an error during the move counts against the save. An existing writer met by a new reader
        // is closed first, so the reader sees the finished file.
        if (existing->state == kFileRead3ds) {
            f->errorsatopen = gErrorCount;
            MoveAside(existing, f);
        } else
            CloseDataFile3ds(existing);
        if (ErrorPending3ds()) return f;
    }

    f->file = fopen(name, f->state == kFileWrite3ds ? "wb" : "rb");
    if (!f->file) {
        PushError3ds(ERR_OPENING_FILE);
        return f;
    }
    GiveBuffer(f);
    // Only readers are measured; a writer's filesize stays 0.
    if (f->state != kFileWrite3ds) MeasureFile(f);
    return f;
}

void CloseDataFile3ds(File3ds* f) {
    if (!f) return;
    bool failed = false;
    // A writer that replaced a reader goes through CloseReplacement, which restores or removes the
    // original.
    if (f->original) {
        failed = !CloseReplacement(f);
    } else if (f->file && fclose(f->file) != 0) {
        failed = true;
    }
    f->file = nullptr;
    // A moved-aside original that a writer may still need to put back stays.
    if (f->istempfile && f->filename && !FindOther(f, f->filename, true)) remove(f->filename);
    // The slot is freed before the record is, and ERR_CLOSING_FILE is recorded last, after
    // everything is released.
    DelContext3ds(f);
    free(f->filename);
    free(f->buffer);
    free(f);
    if (failed) PushError3ds(ERR_CLOSING_FILE);
}

// CloseDataFile3ds nulls each slot but leaves gContextCount unchanged, so the loop visits every
// slot once. A reader and the writer that moved it aside may close in either order, because the
// temporary file is kept while the other one still needs it.
void CloseAllFiles3ds() {
    if (gContexts) {
        for (int i = 0; i < gContextCount; ++i)
            if (gContexts[i]) CloseDataFile3ds(gContexts[i]);
        free(gContexts);
    }
    gContexts = nullptr;
    gContextCount = 0;
    gCurrent = nullptr;
    gCurrentSlot = kNoSlot3ds;
}

// ----------------------------------------------------------------- primitives

static FILE* CurrentStream() {
    // Null when nothing is current or the current file has no stream; each primitive turns that
    // into an error.
    return gCurrent ? gCurrent->file : nullptr;
}

// A count of 0 returns before the stream is checked, so it records nothing even when no file is
// current. On a short read all of dst is zeroed, including the bytes that did arrive.
void ReadVoid3ds(void* dst, uint32_t count) {
    FILE* fp = CurrentStream();
    if (count == 0) return;
    if (!fp || fread(dst, 1, count, fp) != count) {
        memset(dst, 0, count);
        PushError3ds(ERR_READING_FILE);
    }
}

void WriteVoid3ds(const void* src, uint32_t count) {
    FILE* fp = CurrentStream();
    if (count == 0) return;
    if (!fp || fwrite(src, 1, count, fp) != count) PushError3ds(ERR_WRITING_FILE);
}

// File order is little-endian; on a little-endian host the conversion is a copy.
template <typename T> static T FromFile(const uint8_t* b) {
    T v;
    if constexpr (std::endian::native == std::endian::little) {
        memcpy(&v, b, sizeof v);
    } else {
        // On a big-endian host the bytes are reversed, so the file bytes 34 12 give the uint16_t
        // value 0x1234.
        uint8_t r[sizeof(T)];
        for (size_t i = 0; i < sizeof(T); ++i)
            r[i] = b[sizeof(T) - 1 - i];
        memcpy(&v, r, sizeof v);
    }
    return v;
}

// On a big-endian host the native bytes are swapped end for end; on a little-endian host the copy
// is already in file order.
template <typename T> static void ToFile(T v, uint8_t* b) {
    memcpy(b, &v, sizeof v);
    if constexpr (std::endian::native != std::endian::little)
        for (size_t i = 0; i < sizeof(T) / 2; ++i)
            std::swap(b[i], b[sizeof(T) - 1 - i]);
}

// ReadVoid3ds zeroes b on a short read, so a failed scalar read yields 0.
template <typename T> static T ReadScalar() {
    uint8_t b[sizeof(T)];
    ReadVoid3ds(b, sizeof b);
    return FromFile<T>(b);
}

template <typename T> static void WriteScalar(T v) {
    uint8_t b[sizeof(T)];
    ToFile(v, b);
    WriteVoid3ds(b, sizeof b);
}

uint8_t ReadByte3ds() {
    return ReadScalar<uint8_t>();
}
uint16_t ReadUShort3ds() {
    return ReadScalar<uint16_t>();
}
int16_t ReadShort3ds() {
    return ReadScalar<int16_t>();
}
uint32_t ReadULong3ds() {
    return ReadScalar<uint32_t>();
}
int32_t ReadLong3ds() {
    return ReadScalar<int32_t>();
}
// After byte-order conversion, the four bytes are taken as the host float's bit pattern.
float ReadFloat3ds() {
    return ReadScalar<float>();
}

void ReadPoint3ds(float p[3]) {
    for (int i = 0; i < 3; ++i)
        p[i] = ReadFloat3ds();
}

// Reads on to the end of a string found too long (its first n + 1 bytes in
// buf), so that its whole text can be named; false when it never ends
// within avail or the file.
static bool ReadRestOfString(FILE* fp, const char* buf, uint32_t len, uint32_t avail,
                             StringRead3ds* seen) {
    // len counts the n + 1 bytes already read, none of which was 0. Every byte consumed is counted
    // against avail, but text grows only to 1024 characters. On success bytes is the full count
    // including the closing 0, which leaves the file past the whole string.
    seen->text.assign(buf, len);
    for (;;) {
        if (len == avail) return false;
        int c = getc_unlocked(fp);
        if (c == EOF) return false;
        ++len;
        if (c == 0) break;
        // Enough to name and tell apart any real name, whatever the file claims.
        if (seen->text.size() < 1024) seen->text += char(c);
    }
    seen->bytes = len;
    return true;
}

char* ReadString3ds(uint32_t n, uint32_t avail, StringRead3ds* seen) {
    if (seen) *seen = StringRead3ds{0, false, {}};
    FILE* fp = CurrentStream();
    if (!fp) {
        PushError3ds(ERR_READING_FILE);
        return nullptr;
    }
    // n + 1 bytes at most, so a name field never grows past its limit.
    char small[520];
    // When n is below 520, the text and its 0 fit the stack buffer (n + 1 is at most 520). Longer
    // limits use a heap block that is freed before return.
    char* buf = n < sizeof small ? small : static_cast<char*>(malloc(size_t(n) + 1));
    if (!buf) {
        PushError3ds(ERR_NO_MEM);
        return nullptr;
    }
    uint32_t len = 0;
    int err = 0;
    for (;;) {
        // If n + 1 bytes were read and none was 0, the text is too long; for example, n = 10 stops
        // after 11 characters. This check comes before the avail check, so when n + 1 equals
        // avail, as in ReadFixedString3ds, a full field without a 0 reports ERR_READING_FILE
        // rather than ERR_INVALID_CHUNK.
        if (len == n + 1) {
            err = ERR_READING_FILE;
            if (seen && ReadRestOfString(fp, buf, len, avail, seen)) {
                seen->tooLong = true;
                // Cutting puts the 0 at buf[n] in place of the character read there. The result is
                // the first n characters plus a 0, while the file is already past the whole
                // string.
                if (cutlongnames3ds) {
                    len = n + 1;
                    buf[n] = 0;
                    err = 0;
                }
            }
            break;
        }
        if (len == avail) {
            err = ERR_INVALID_CHUNK;
            break;
        }
        int c = getc_unlocked(fp);
        if (c == EOF) {
            err = ERR_READING_FILE;
            break;
        }
        buf[len++] = static_cast<char>(c);
        if (c == 0) break;
    }
    char* out = nullptr;
    if (!err) {
        // Exactly len bytes, including the 0, so the result is sized to the string.
        out = static_cast<char*>(malloc(len));
        if (out)
            memcpy(out, buf, len);
        else
            err = ERR_NO_MEM;
    }
    if (buf != small) free(buf);
    // For a too-long string that was read to its end, ReadRestOfString has already set bytes to
    // everything it consumed.
    if (seen && !seen->tooLong) seen->bytes = len;
    if (err) PushError3ds(err);
    return out;
}

char* ReadFixedString3ds(uint32_t width) {
    // A width of 0 returns null without recording an error.
    if (width == 0) return nullptr;
    // Reads up to the 0, at most width - 1 characters, then skips the filler. Example: a field of
    // width 16 holding "abc" and a 0 uses 4 bytes and skips 12 more, so the next read starts after
    // the field.
    char* s = ReadString3ds(width - 1, width);
    if (!s) return nullptr;
    uint32_t used = static_cast<uint32_t>(strlen(s)) + 1;
    if (used < width) SkipBytes3ds(width - used);
    return s;
}

// Reads six bytes: a 2-byte tag, then a 4-byte length, both little-endian. A short read zeroes the
// buffer, which gives tag 0 and size 0.
void ReadHeader3ds(uint16_t* tag, uint32_t* size) {
    uint8_t b[6];
    ReadVoid3ds(b, 6);
    *tag = FromFile<uint16_t>(b);
    *size = FromFile<uint32_t>(b + 2);
}

void WriteByte3ds(uint8_t v) {
    WriteScalar(v);
}
void WriteUShort3ds(uint16_t v) {
    WriteScalar(v);
}
void WriteShort3ds(int16_t v) {
    WriteScalar(v);
}
void WriteULong3ds(uint32_t v) {
    WriteScalar(v);
}
void WriteLong3ds(int32_t v) {
    WriteScalar(v);
}
void WriteFloat3ds(float v) {
    WriteScalar(v);
}

void WritePoint3ds(const float p[3]) {
    for (int i = 0; i < 3; ++i)
        WriteFloat3ds(p[i]);
}

void WriteString3ds(const char* s) {
    // A null text writes a single 0 byte.
    if (!s) s = "";
    WriteVoid3ds(s, static_cast<uint32_t>(strlen(s)) + 1);
}

void WriteFixedString3ds(const char* s, uint32_t width) {
    // The buffer starts zeroed, which supplies both the terminator and the filler.
    char buf[256] = {};
    char* b = width <= sizeof buf ? buf : static_cast<char*>(calloc(width, 1));
    if (!b) {
        PushError3ds(ERR_NO_MEM);
        return;
    }
    if (s) {
        size_t len = strlen(s);
        // At most width - 1 bytes are copied, so the field always keeps a 0; "abcdef" in width 4
        // becomes "abc" followed by a 0.
        memcpy(b, s, len < width ? len : width - 1);
    }
    WriteVoid3ds(b, width);
    if (b != buf) free(b);
}

void WriteHeader3ds(uint16_t tag, uint32_t size) {
    uint8_t b[6];
    ToFile(tag, b);
    ToFile(size, b + 2);
    WriteVoid3ds(b, 6);
}

// Patches a header written with a placeholder length once its body is done. start is the header's
// offset and end is the position after the chunk's last byte, so the length includes the 6-byte
// header. Example: start 100 and end 160 write 60 at offset 102, then return to 160. Each step
// stops on a pending error.
void FinishHeader3ds(uint32_t start, uint32_t end) {
    FileSeek3ds(start + 2);
    if (ErrorPending3ds()) return;
    WriteULong3ds(end - start);
    if (ErrorPending3ds()) return;
    FileSeek3ds(end);
}

void SkipBytes3ds(uint32_t count) {
    FILE* fp = CurrentStream();
    if (count == 0) return;
    // fseek on a regular file can go past its end without failing, so skipping too far is noticed
    // only by the next read.
    if (!fp || fseek(fp, count, SEEK_CUR) != 0) PushError3ds(ERR_READING_FILE);
}

void FileSeek3ds(uint32_t pos) {
    FILE* fp = CurrentStream();
    // Seeking a write stream flushes it, so there a failure is a failed write.
    if (!fp || fseek(fp, pos, SEEK_SET) != 0)
        PushError3ds(gCurrent && gCurrent->state == kFileWrite3ds ? ERR_WRITING_FILE
                                                                  : ERR_READING_FILE);
}

uint32_t GetFilePosition3ds() {
    FILE* fp = CurrentStream();
    long p = fp ? ftell(fp) : -1;
    if (p < 0) {
        PushError3ds(ERR_READING_FILE);
        return 0;
    }
    return static_cast<uint32_t>(p);
}
