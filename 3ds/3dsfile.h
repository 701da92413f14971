// The toolkit's process-wide state: the error list every operation reports
// through, the table of open files ("contexts"), and the binary primitives
// that all chunk I/O goes through on the current file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Error codes; the texts are returned by ErrorText3ds.
enum ErrorCode3ds {
    NO_FTK_ERRORS = 0,
    ERR_NO_MEM = 1,
    ERR_INVALID_ARG = 2,
    ERR_INVALID_DATA = 3,
    ERR_INVALID_CHUNK = 4,
    ERR_INVALID_DATABASE = 5,
    ERR_WRONG_DATABASE = 6,
    ERR_UNFOUND_CHUNK = 7,
    ERR_WRONG_OBJECT = 8,
    ERR_NO_SUCH_FILE = 9,
    ERR_INIT_FAILED = 10,
    ERR_OPENING_FILE = 11,
    ERR_CLOSING_FILE = 12,
    ERR_READING_FILE = 13,
    ERR_CREATING_DATABASE = 14,
    ERR_READING_DATABASE = 15,
    ERR_WRITING_DATABASE = 16,
    ERR_WRITING_FILE = 17,
    ERR_STRING_TOO_LONG = 18,
    ERR_TOO_MANY_FILES = 19,
    ERR_PUT_FAILED = 21, // the mesh writer's chunk-building failure; no text of its own
    N_ERRORS = 22,
};

struct ErrRec3ds {
    int code;         // 0 marks an empty entry
    const char* desc; // static text from ErrorText3ds
};

constexpr int kErrorEntries3ds = 20;

extern bool errorflag3ds;    // set by every recorded error, cleared by ClearErrors3ds
extern bool ignoreerrors3ds; // continue after an error; off unless a caller turns it on

// Lenient reading: names longer than their field are cut to it (and made
// unique when a database is loaded) instead of failing; off unless a caller
// turns it on.
extern bool cutlongnames3ds;

// Records code (0 does nothing) in the list and sets errorflag3ds; a full list
// hands it to the overflow record.
void PushError3ds(int code);
// Keeps a message that says more about the last error than its code does
// (which string was too long, where); ClearErrors3ds empties it.
void SetErrorDetail3ds(const std::string& text);
// That message, or "" when there is none.
const char* ErrorDetail3ds();
// Empties the list and clears errorflag3ds; the overflow record stays.
void ClearErrors3ds();
// Writes the recorded messages to stream, newest first, one a line.
void DumpErrors3ds(FILE* stream);
// The list's kErrorEntries3ds entries, oldest first; an entry of code 0 ends it.
const ErrRec3ds* GetErrorList3ds();
// The record that takes what no longer fits in the list; ClearErrors3ds leaves
// it alone, so it is emptied on its own.
const ErrRec3ds* GetOverflowError3ds();
// Empties the overflow record.
void ClearErrorOverflow3ds();
// The message of a code; "Unknown error code was encountered" for codes without one.
const char* ErrorText3ds(int code);

// True when an operation should stop: an error is pending and the caller did
// not ask to continue after errors.
inline bool ErrorPending3ds() {
    return errorflag3ds && !ignoreerrors3ds;
}

// Fatal programmer error: prints the message with the module and line to
// standard error and ends the process with status 1.
[[noreturn]] void AssertFailed3ds(const char* msg, const char* file, int line);
#define ASSERT3DS(cond, msg)                                                                       \
    do {                                                                                           \
        if (!(cond)) AssertFailed3ds(msg, __FILE__, __LINE__);                                     \
    } while (0)

// Open states.
constexpr int kFileRead3ds = 1;
constexpr int kFileWrite3ds = 2;
constexpr int kFileReadWrite3ds = 3;

constexpr uint8_t kNoSlot3ds = 255;
constexpr int kMaxContexts3ds = 252;
constexpr size_t kFileBufferSize3ds = 8192;

struct File3ds {
    FILE* file;
    char* filename;
    int state;     // kFileRead3ds, kFileWrite3ds or kFileReadWrite3ds
    uint8_t index; // slot in the context table; kNoSlot3ds when not registered
    char* buffer;
    size_t buffersize;
    bool istempfile; // moved aside to a temporary name; deleted when closed
    // A file written under the name of one open for reading: where that
    // original was moved aside to, kept until this file is closed after a
    // save without errors and put back in its place otherwise. Null when
    // the file replaces nothing.
    char* original;
    unsigned long errorsatopen; // errors recorded before the file was opened
    // Known length of the file: chunk headers and data are checked against it
    // so that no length in a file can make a read run past the end.
    uint64_t filesize;
};

// Context table.
// Gives the file the lowest free slot; records ERR_TOO_MANY_FILES (or ERR_NO_MEM) when none.
void RegisterContext3ds(File3ds* file);
// Frees the file's slot and sets its index to 255; a null file is fatal.
void DelContext3ds(File3ds* file);
// Makes the file current; a null file is fatal.
void SetContext3ds(File3ds* file);
// Makes the file in slot current; an empty or unknown slot leaves the current file.
void SetContextByIndex3ds(uint8_t slot);
// The file in slot, or null.
File3ds* GetContextByIndex3ds(uint8_t slot);
// The first registered file opened under exactly this name, or null.
File3ds* FindContextByName3ds(const char* name);
// The current file, or null.
File3ds* GetCurrentContext3ds();
// The current file's slot, or 255.
uint8_t GetCurrentSlot3ds();
// One past the highest slot in use.
int GetContextCount3ds();
// True when slot holds a registered file.
bool IsLiveSlot3ds(uint8_t slot);

// Files.
// Opens name for reading or writing (the first 'r' or 'w' in mode); a file of
// that name open for reading is moved aside and stays readable. Returns the
// record (the existing one for the same name and state); on failure the error
// is recorded and the record, if any, is still returned for closing.
File3ds* OpenDataFile3ds(const char* name, const char* mode);
// Closes and frees the file; null does nothing. A file that replaced one open
// for reading takes its place only when no error was recorded while it was
// open; otherwise the original comes back under its name. A failed close
// records ERR_CLOSING_FILE.
void CloseDataFile3ds(File3ds* file);
// Closes every registered file and frees the table.
void CloseAllFiles3ds();

// Binary primitives on the current file. A short read records ERR_READING_FILE,
// a failed write ERR_WRITING_FILE; reads then yield zeros.
// Each scalar read returns 0 after a short read.
uint8_t ReadByte3ds();
uint16_t ReadUShort3ds();
int16_t ReadShort3ds();
uint32_t ReadULong3ds();
int32_t ReadLong3ds();
float ReadFloat3ds();
void ReadPoint3ds(float p[3]);
// What ReadString3ds met: the bytes it took from the file and, for a text
// longer than its field, that whole text (else empty).
struct StringRead3ds {
    uint32_t bytes;
    bool tooLong;
    std::string text;
};
// Reads a string of at most n characters (n + 1 bytes with its 0) into a new
// exact-size block; null after an error. Too long records ERR_READING_FILE.
// avail bounds the bytes the string may take (the rest of its chunk): running
// out of them first records ERR_INVALID_CHUNK. With seen, a text that is too
// long is read whole into seen->text; when cutlongnames3ds is on it is then
// cut to n characters and returned without an error.
char* ReadString3ds(uint32_t n, uint32_t avail = UINT32_MAX, StringRead3ds* seen = nullptr);
// Reads a fixed-width field: the text, a 0 byte, filler up to width bytes.
char* ReadFixedString3ds(uint32_t width);
// Reads count bytes; zeros in dst and ERR_READING_FILE after a short read.
void ReadVoid3ds(void* dst, uint32_t count);
// Reads a chunk header (tag, then length); zeros after a short read.
void ReadHeader3ds(uint16_t* tag, uint32_t* size);

// Each write records ERR_WRITING_FILE when it fails.
void WriteByte3ds(uint8_t v);
void WriteUShort3ds(uint16_t v);
void WriteShort3ds(int16_t v);
void WriteULong3ds(uint32_t v);
void WriteLong3ds(int32_t v);
void WriteFloat3ds(float v);
void WritePoint3ds(const float p[3]);
// Writes the text and its 0 byte (null writes an empty string).
void WriteString3ds(const char* s);
// Writes the text in a field of width bytes, cut to width - 1 and padded with zeros.
void WriteFixedString3ds(const char* s, uint32_t width);
void WriteVoid3ds(const void* src, uint32_t count);
void WriteHeader3ds(uint16_t tag, uint32_t size);
// Writes size at start + 2, then returns to end.
void FinishHeader3ds(uint32_t start, uint32_t end);

// Moves on count bytes; a failure records ERR_READING_FILE.
void SkipBytes3ds(uint32_t count);
// Goes to pos; a failure records ERR_READING_FILE (ERR_WRITING_FILE on a file being written).
void FileSeek3ds(uint32_t pos);
// The current position; 0 with ERR_READING_FILE recorded when it cannot be told.
uint32_t GetFilePosition3ds();
