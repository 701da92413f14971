// The chunk tree: node handling, lazy parsing and reading, copying and writing.
#include "Chunk3ds.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ------------------------------------------------------------- node handling

void NewChunk3ds(Chunk3dsNode** chunk) {
    if (!chunk) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    Chunk3dsNode* n = static_cast<Chunk3dsNode*>(calloc(1, sizeof(Chunk3dsNode)));
    if (!n) {
        *chunk = nullptr;
        PushError3ds(ERR_NO_MEM);
        return;
    }
    n->readindex = kNoSlot3ds;
    n->writeindex = kNoSlot3ds;
    *chunk = n;
}

void NewChunkOfTag3ds(Chunk3dsNode** chunk, uint16_t tag) {
    NewChunk3ds(chunk);
    if (chunk && *chunk) (*chunk)->tag = tag;
}

// Frees a sibling list. Siblings are walked in a loop, so only the depth of
// the tree (bounded for trees read from files) turns into recursion.
static void FreeChunkList(Chunk3dsNode* n) {
    while (n) {
        Chunk3dsNode* next = n->sibling;
        FreeRecord3ds(uint16_t(n->tag), n->data);
        FreeChunkList(n->children);
        free(n);
        n = next;
    }
}

void DeleteChunk3ds(Chunk3dsNode** chunk) {
    if (!chunk || !*chunk) return;
    FreeChunkList(*chunk);
    *chunk = nullptr;
}

void ClearChunk3ds(Chunk3dsNode* chunk) {
    if (!chunk) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    FreeChunkList(chunk->children);
    chunk->children = nullptr;
    FreeChunkData3ds(chunk);
    chunk->tag = 0;
    chunk->size = 0;
    chunk->position = 0;
    chunk->readindex = kNoSlot3ds;
    chunk->writeindex = kNoSlot3ds;
}

void FindNextChunk3ds(Chunk3dsNode* first, uint16_t tag, Chunk3dsNode** found) {
    ASSERT3DS(found != nullptr, "FindNextChunk3ds: arg **chunk cannot be NULL");
    for (Chunk3dsNode* n = first; n; n = n->sibling)
        if (n->tag == tag) {
            *found = n;
            return;
        }
    *found = nullptr;
}

static Chunk3dsNode* Search(Chunk3dsNode* node, uint16_t tag) {
    if (node->tag == tag) return node;
    for (Chunk3dsNode* c = node->children; c; c = c->sibling)
        if (Chunk3dsNode* hit = Search(c, tag)) return hit;
    return nullptr;
}

void SearchChunk3ds(Chunk3dsNode* node, uint16_t tag, Chunk3dsNode** found) {
    if (!found) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    *found = node ? Search(node, tag) : nullptr;
}

void AppendChildChunk3ds(Chunk3dsNode* parent, Chunk3dsNode* child) {
    if (!parent || !child) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    Chunk3dsNode** link = &parent->children;
    while (*link)
        link = &(*link)->sibling;
    *link = child;
}

void InsertChildChunk3ds(Chunk3dsNode* parent, Chunk3dsNode* child) {
    if (!parent || !child) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    // In front of the first child of lower rank, so equal ranks keep their order.
    int rank = ChunkOrderRank3ds(uint16_t(child->tag));
    Chunk3dsNode** link = &parent->children;
    while (*link && ChunkOrderRank3ds(uint16_t((*link)->tag)) >= rank)
        link = &(*link)->sibling;
    child->sibling = *link;
    *link = child;
}

void ReplaceChildChunk3ds(Chunk3dsNode* parent, uint16_t tag, Chunk3dsNode** found) {
    if (!parent || !found) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    FindNextChunk3ds(parent->children, tag, found);
    if (*found) {
        ClearChunk3ds(*found);
        (*found)->tag = tag;
        return;
    }
    NewChunkOfTag3ds(found, tag);
    if (ErrorPending3ds()) return;
    InsertChildChunk3ds(parent, *found);
}

static Chunk3dsNode* Duplicate(Chunk3dsNode* src) {
    Chunk3dsNode* copy = nullptr;
    NewChunk3ds(&copy);
    if (!copy) return nullptr;
    copy->tag = src->tag;
    copy->size = src->size;
    copy->position = src->position;
    copy->readindex = src->readindex;
    copy->writeindex = src->writeindex;
    if (src->data) {
        if (src->readindex != kNoSlot3ds) {
            // The source can read its data again from its file.
            copy->data = src->data;
            src->data = nullptr;
        } else {
            DuplicateChunkData3ds(src, copy);
            if (ErrorPending3ds()) return copy;
        }
    }
    Chunk3dsNode** tail = &copy->children;
    for (Chunk3dsNode* c = src->children; c; c = c->sibling) {
        *tail = Duplicate(c);
        if (!*tail || ErrorPending3ds()) break;
        tail = &(*tail)->sibling;
    }
    return copy;
}

void DuplicateChunk3ds(Chunk3dsNode* source, Chunk3dsNode** copy) {
    if (!source || !copy) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    *copy = Duplicate(source);
}

static void Disconnect(Chunk3dsNode* node) {
    ReadChunkData3ds(node);
    if (ErrorPending3ds()) return;
    node->readindex = kNoSlot3ds;
    node->writeindex = kNoSlot3ds;
    for (Chunk3dsNode* c = node->children; c; c = c->sibling) {
        Disconnect(c);
        if (ErrorPending3ds()) return;
    }
}

void DisconnectChunk3ds(Chunk3dsNode* chunk) {
    ASSERT3DS(chunk != nullptr, "DisconnectChunk3ds: Arg *chunk cannot be NULL");
    Disconnect(chunk);
}

// ----------------------------------------------------------------- chunk data

void* AllocChunkData3ds(Chunk3dsNode* chunk) {
    if (!chunk) {
        PushError3ds(ERR_INVALID_ARG);
        return nullptr;
    }
    FreeChunkData3ds(chunk);
    chunk->data = AllocRecord3ds(uint16_t(chunk->tag), chunk->size);
    return chunk->data;
}

// The file a node's data lies in, or null (with an error recorded) when it
// cannot be read from there.
static File3ds* SourceFile(Chunk3dsNode* chunk) {
    File3ds* f = GetContextByIndex3ds(chunk->readindex);
    if (!f || !f->file) {
        PushError3ds(ERR_READING_FILE);
        return nullptr;
    }
    if (chunk->size < 6 || uint64_t(chunk->position) + chunk->size > f->filesize) {
        PushError3ds(ERR_INVALID_CHUNK);
        return nullptr;
    }
    return f;
}

void* ReadChunkData3ds(Chunk3dsNode* chunk) {
    ASSERT3DS(chunk != nullptr, "ReadChunkData3ds: arg *chunk cannot be NULL");
    if (chunk->data) return chunk->data;
    if (chunk->readindex == kNoSlot3ds) return nullptr; // memory-only: nothing to read
    const TagInfo3ds* info = LookupTag3ds(uint16_t(chunk->tag));
    if (!info->layout || (info->kind == TAGKIND_UNKNOWN && chunk->size <= 6)) return nullptr;
    File3ds* f = SourceFile(chunk);
    if (!f) return nullptr;
    SetContext3ds(f);
    FileSeek3ds(chunk->position + 6);
    if (ErrorPending3ds()) return nullptr;
    chunk->data = DecodeRecord3ds(uint16_t(chunk->tag), chunk->size);
    return chunk->data;
}

void FreeChunkData3ds(Chunk3dsNode* chunk) {
    ASSERT3DS(chunk != nullptr, "FreeChunkData3ds: arge *chunk cannot be a NULL pointer.");
    FreeRecord3ds(uint16_t(chunk->tag), chunk->data);
    chunk->data = nullptr;
}

void FreeFileChunkData3ds(Chunk3dsNode* chunk) {
    ASSERT3DS(chunk != nullptr, "FreeFileChunkData3ds: arg *chunk cannot be NULL");
    if (IsLiveSlot3ds(chunk->readindex)) FreeChunkData3ds(chunk);
}

void DuplicateChunkData3ds(Chunk3dsNode* source, Chunk3dsNode* target) {
    if (!source || !target) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    FreeChunkData3ds(target);
    void* data = ReadChunkData3ds(source);
    if (ErrorPending3ds() || !data) return;
    target->data = DuplicateRecord3ds(uint16_t(source->tag), data);
}

uint32_t ChunkDataLength3ds(Chunk3dsNode* chunk) {
    if (!chunk) {
        PushError3ds(ERR_INVALID_ARG);
        return 0;
    }
    return RecordLength3ds(uint16_t(chunk->tag), ReadChunkData3ds(chunk));
}

void WriteChunkBody3ds(Chunk3dsNode* chunk) {
    if (!chunk) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    EncodeRecord3ds(uint16_t(chunk->tag), chunk->data);
}

// An extended-data entry read from a file holds its entries' bytes as its
// raw record; writing that record writes the entries too.
static bool BodyHoldsChildren(const Chunk3dsNode* chunk) {
    return LookupTag3ds(uint16_t(chunk->tag))->kind == TAGKIND_XDATA && chunk->data &&
           static_cast<const RawData3ds*>(chunk->data)->size > 0;
}

void WriteChunk3ds(Chunk3dsNode* chunk, uint8_t slot) {
    if (!chunk) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    File3ds* out = GetContextByIndex3ds(slot);
    ASSERT3DS(out != nullptr, "WriteChunk3ds: tried to write to nonexistant file3ds.");
    if (chunk->tag == TAG_PARENT_NAME || chunk->tag == 0) return;

    SetContext3ds(out);
    chunk->writeindex = slot;
    uint32_t start = GetFilePosition3ds();
    if (ErrorPending3ds()) return;
    // Load data still in its source file before anything there is overwritten.
    ReadChunkData3ds(chunk);
    if (ErrorPending3ds()) return;
    SetContext3ds(out);
    // Seeking a write stream flushes it, so only when a read moved this very stream.
    if (GetFilePosition3ds() != start) FileSeek3ds(start);
    if (ErrorPending3ds()) return;

    WriteHeader3ds(uint16_t(chunk->tag), chunk->size);
    if (ErrorPending3ds()) return;
    WriteChunkBody3ds(chunk);
    if (ErrorPending3ds()) return;
    if (!BodyHoldsChildren(chunk)) {
        for (Chunk3dsNode* c = chunk->children; c; c = c->sibling) {
            WriteChunk3ds(c, slot);
            if (ErrorPending3ds()) return;
        }
        SetContext3ds(out);
    }

    uint32_t end = GetFilePosition3ds();
    if (ErrorPending3ds()) return;
    bool resized = end - start != chunk->size;
    if (resized) {
        FinishHeader3ds(start, end);
        if (ErrorPending3ds()) return;
        chunk->size = end - start;
    }
    if (end > out->filesize) out->filesize = end;
    if (out->state == kFileReadWrite3ds) {
        // The chunk can now be read back from where it was just written.
        chunk->readindex = slot;
        chunk->position = start;
    } else if (resized) {
        // Its source file no longer holds the chunk as it now is, so its data
        // (already read above) stays in memory for good.
        chunk->readindex = kNoSlot3ds;
    }
    // Written data of a file-backed chunk can be read again: keep memory low.
    if (IsLiveSlot3ds(chunk->readindex)) FreeChunkData3ds(chunk);
}

int ChunkOrderRank3ds(uint16_t tag) {
    switch (tag) {
    case 0x0000:
        return 35;
    case 0x2D2D:
        return 34;
    case 0x2D3D:
        return 33;
    case 0x4D4D:
        return 32;
    case 0x0002:
        return 31;
    case 0x3D3D:
        return 30;
    case 0xB000:
        return 29;
    case 0x0011:
        return 28;
    case 0x0012:
        return 27;
    case 0x3D3E:
        return 26;
    case 0xAFFF:
        return 25;
    case 0xB00A:
        return 24;
    case 0x0100:
        return 23;
    case 0x7001:
        return 22;
    case 0x1400:
        return 21;
    case 0x1420:
        return 20;
    case 0x1450:
        return 19;
    case 0x1460:
        return 18;
    case 0x1500:
        return 17;
    case 0x2100:
        return 16;
    case 0x1200:
        return 15;
    case 0x1100:
        return 14;
    case 0x1300:
        return 13;
    case 0x1101:
    case 0x1201:
    case 0x1301:
        return 12;
    case 0x2200:
        return 11;
    case 0x2302:
        return 10;
    case 0x2300:
        return 9;
    case 0x3000:
        return 8;
    case 0x4000:
        return 7;
    case 0xB008:
        return 6;
    case 0xB009:
        return 5;
    case 0xB002:
    case 0xB003:
    case 0xB004:
    case 0xB006:
    case 0xB007:
        return 4;
    case 0xB001:
        return 3;
    case 0x4100:
    case 0x4600:
    case 0x4700:
        return 2;
    case 0x4010:
        return 1;
    default:
        return 0;
    }
}

// -------------------------------------------------------------------- parsing

// Offset where the node's first child would start; the current file stands at
// position + 6 and is left just past the node's own data.
static uint64_t ChildrenStart(Chunk3dsNode* chunk) {
    uint64_t end = uint64_t(chunk->position) + chunk->size;
    switch (LookupTag3ds(uint16_t(chunk->tag))->kind) {
    case TAGKIND_CONTAINER:
        return uint64_t(chunk->position) + 6 + SkipOwnData3ds(uint16_t(chunk->tag), chunk->size);
    case TAGKIND_XDATA:
        return uint64_t(chunk->position) + 6;
    default:
        FileSeek3ds(uint32_t(end));
        return end;
    }
}

void SkipToChildren3ds(Chunk3dsNode* chunk) {
    if (!chunk) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    ChildrenStart(chunk);
}

void ReadChunkHeaderAt3ds(Chunk3dsNode* chunk) {
    if (!chunk) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    File3ds* f = GetContextByIndex3ds(chunk->readindex);
    if (!f || !f->file) {
        PushError3ds(ERR_READING_FILE);
        return;
    }
    if (uint64_t(chunk->position) + 6 > f->filesize) {
        PushError3ds(ERR_INVALID_CHUNK);
        return;
    }
    SetContext3ds(f);
    FileSeek3ds(chunk->position);
    uint16_t tag = 0;
    uint32_t size = 0;
    ReadHeader3ds(&tag, &size);
    if (ErrorPending3ds()) return;
    chunk->tag = tag;
    chunk->size = size;
}

// Says why a parse stopped, when the caller asked.
[[gnu::format(printf, 4, 5)]] static void Why(LoadError* err, LoadErrorCode code, int64_t at,
                                              const char* fmt, ...) {
    if (!err) return;
    char text[200];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    err->Set(code, at, text);
}

// The newest message of the error list, for reasons that only the toolkit knows.
static const char* LastErrorText() {
    // A detail (which name was too long, where) says more than a code's text.
    if (*ErrorDetail3ds()) return ErrorDetail3ds();
    const ErrRec3ds* e = GetErrorList3ds();
    const char* text = ErrorText3ds(NO_FTK_ERRORS);
    for (int i = 0; i < kErrorEntries3ds && e[i].code; ++i)
        text = ErrorText3ds(e[i].code);
    return text;
}

// Reads the headers of a node's children, and theirs, into the tree. Returns
// false on a failure, which is already recorded (and said in err); *after is
// the file position where the node's parse ended. Every child moves the
// position on by at least a header and is checked against the file's end,
// and nesting is bounded, so no file can make the parse loop or read past its
// end.
static bool ParseChildren(Chunk3dsNode* node, bool xdata, int depth, uint64_t* after,
                          LoadError* err) {
    File3ds* f = GetContextByIndex3ds(node->readindex);
    if (!f || !f->file) {
        PushError3ds(ERR_READING_FILE);
        Why(err, LOAD_CANNOT_OPEN, -1, "the file cannot be read");
        return false;
    }
    SetContext3ds(f);
    FileSeek3ds(node->position + 6);
    if (ErrorPending3ds()) {
        Why(err, LOAD_TRUNCATED, node->position + 6, "cannot go to byte %llu: %s",
            (unsigned long long)(node->position + 6), LastErrorText());
        return false;
    }
    uint64_t pos = ChildrenStart(node);
    if (ErrorPending3ds()) {
        Why(err, LOAD_BAD_VALUE, node->position,
            "chunk 0x%04X at byte %u of length %u: its own data cannot be read: %s",
            unsigned(node->tag), unsigned(node->position), unsigned(node->size), LastErrorText());
        return false;
    }
    const uint64_t end = uint64_t(node->position) + node->size;

    Chunk3dsNode* tail = node->children;
    while (tail && tail->sibling)
        tail = tail->sibling;

    while (pos < end) {
        // An extended-data child whose header does not fit in what is left of
        // its entry ends the entry's children: read on, it would take its
        // bytes from the chunk after the entry, which a save does not keep.
        if (xdata && pos + 6 > end) {
            pos = end;
            break;
        }
        if (pos + 6 > f->filesize) {
            PushError3ds(ERR_INVALID_CHUNK);
            Why(err, LOAD_TRUNCATED, pos,
                "chunk header at byte %llu runs past the end of the file (ends at %llu)",
                (unsigned long long)pos, (unsigned long long)f->filesize);
            return false;
        }
        SetContext3ds(f);
        FileSeek3ds(uint32_t(pos));
        uint16_t tag = 0;
        uint32_t size = 0;
        ReadHeader3ds(&tag, &size);
        if (ErrorPending3ds()) {
            Why(err, LOAD_TRUNCATED, pos, "chunk header at byte %llu cannot be read: %s",
                (unsigned long long)pos, LastErrorText());
            return false;
        }
        if (xdata) {
            if (tag < 0x8002 || tag > 0x800F) {
                pos = end;
                break;
            }
            if (pos + size > end) { // discarded; the next header follows its header
                pos += 6;
                continue;
            }
        }
        if (size < 6) {
            PushError3ds(ERR_INVALID_CHUNK);
            Why(err, LOAD_BAD_VALUE, pos,
                "chunk 0x%04X at byte %llu has length %u, less than its 6-byte header",
                unsigned(tag), (unsigned long long)pos, unsigned(size));
            return false;
        }
        if (pos + size > f->filesize) {
            PushError3ds(ERR_INVALID_CHUNK);
            Why(err, LOAD_TRUNCATED, pos,
                "chunk 0x%04X at byte %llu runs past the end of the file (it ends at byte "
                "%llu, the file at %llu)",
                unsigned(tag), (unsigned long long)pos, (unsigned long long)(pos + size),
                (unsigned long long)f->filesize);
            return false;
        }
        if (depth + 1 > kMaxChunkDepth3ds) {
            PushError3ds(ERR_INVALID_CHUNK);
            Why(err, LOAD_TOO_LARGE, pos, "chunks nest deeper than %d levels at byte %llu",
                kMaxChunkDepth3ds, (unsigned long long)pos);
            return false;
        }
        Chunk3dsNode* child = nullptr;
        NewChunk3ds(&child);
        if (!child) {
            Why(err, LOAD_NO_MEMORY, pos, "not enough memory for the chunk at byte %llu",
                (unsigned long long)pos);
            return false;
        }
        child->tag = tag;
        child->size = size;
        child->position = uint32_t(pos);
        child->readindex = f->index;
        if (tail)
            tail->sibling = child;
        else
            node->children = child;
        tail = child;
        if (!ParseChildren(child, xdata || tag == TAG_XDATA_ENTRY, depth + 1, &pos, err))
            return false;
    }
    *after = pos;
    return true;
}

static void ParseTop(Chunk3dsNode* chunk, bool xdata, LoadError* err) {
    if (!chunk) {
        PushError3ds(ERR_INVALID_ARG);
        Why(err, LOAD_CANNOT_OPEN, -1, "no chunk to parse");
        return;
    }
    uint64_t after = 0;
    if (!ParseChildren(chunk, xdata, 0, &after, err)) PushError3ds(ERR_READING_DATABASE);
}

void ParseChildChunks3ds(Chunk3dsNode* chunk, LoadError* err) {
    ParseTop(chunk, false, err);
}
void ParseXDataChildren3ds(Chunk3dsNode* chunk, LoadError* err) {
    ParseTop(chunk, true, err);
}

uint32_t SumChunkWords3ds(Chunk3dsNode* chunk) {
    if (!chunk) {
        PushError3ds(ERR_INVALID_ARG);
        return 0;
    }
    File3ds* f = SourceFile(chunk);
    if (!f) return 0;
    SetContext3ds(f);
    FileSeek3ds(chunk->position);
    uint32_t sum = 0;
    uint8_t block[8192];
    uint32_t left = chunk->size;
    while (left > 0 && !ErrorPending3ds()) {
        uint32_t n = left < sizeof block ? left : uint32_t(sizeof block);
        ReadVoid3ds(block, n);
        if (n & 1) block[n++] = 0; // only the last block can be odd: pad it with a zero
        for (uint32_t i = 0; i < n; i += 2)
            sum += uint32_t(block[i]) | uint32_t(block[i + 1]) << 8;
        left -= n > left ? left : n;
    }
    return sum;
}
