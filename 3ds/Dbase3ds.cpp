// Databases: loading, starting and saving a file's chunk tree, version stamps,
// the name lists and the keyframer parent conversion.
#include "Dbase3ds.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <unordered_map>
#include <vector>

#include "3dsnames.h"
#include "3dsrecord.h"

// ---------------------------------------------------------------- name lists

static void FreeNameList(NameList3ds** list) {
    // A null list is a no-op. Each name is freed, then the entry array, then the list itself, and
    // the caller's pointer is set to null so a later rebuild or release cannot free the same
    // blocks twice.
    if (!*list) return;
    for (uint32_t i = 0; i < (*list)->count; ++i)
        free((*list)->list[i].name);
    free((*list)->list);
    free(*list);
    *list = nullptr;
}

// A fresh list of count cleared entries, or null with ERR_NO_MEM recorded.
static NameList3ds* NewNameList(uint32_t count) {
    // calloc clears every entry, so a name or chunk that is never filled stays null. The lookups
    // below skip entries whose chunk is null.
    auto* l = static_cast<NameList3ds*>(calloc(1, sizeof(NameList3ds)));
    // The entry array is allocated only for a nonzero count. A null array with a count of 0 is
    // therefore not taken as a memory failure.
    if (l && count) l->list = static_cast<NodeTag3ds*>(calloc(count, sizeof(NodeTag3ds)));
    if (!l || (count && !l->list)) {
        free(l);
        PushError3ds(ERR_NO_MEM);
        return nullptr;
    }
    l->count = count;
    return l;
}

static char* CopyText(const char* s) {
    if (!s) return nullptr;
    // A null input gives null without recording an error. Only a failed strdup records ERR_NO_MEM.
    char* c = strdup(s);
    if (!c) PushError3ds(ERR_NO_MEM);
    return c;
}

static Chunk3dsNode* Child(Chunk3dsNode* parent, uint16_t tag) {
    Chunk3dsNode* found = nullptr;
    // Looks only at the direct children of parent. A null parent gives null, so nested calls such
    // as Child(Child(top, a), b) just return null when a level is missing.
    if (parent) FindNextChunk3ds(parent->children, tag, &found);
    return found;
}

static Chunk3dsNode* Editor(Database3ds* db) {
    Chunk3dsNode* found = nullptr;
    // The search runs depth-first through the whole tree, so the editor chunk is found at whatever
    // depth it lies.
    SearchChunk3ds(db->topchunk, TAG_EDITOR, &found);
    return found;
}

// The header record of a keyframer node, or null when it has none.
static NodeHeaderData3ds* NodeHeader(Chunk3dsNode* node) {
    Chunk3dsNode* hdr = Child(node, TAG_NODE_HEADER);
    // Reading may decode the record from the file on first use. A read error gives null and leaves
    // the error pending for the caller to test.
    return hdr ? static_cast<NodeHeaderData3ds*>(ReadChunkData3ds(hdr)) : nullptr;
}

// The instance name of an object node, or null when it has none.
static const char* InstanceName(Chunk3dsNode* node) {
    // Only object nodes are asked for an instance name.
    Chunk3dsNode* inst = node->tag == TAG_OBJECT_NODE ? Child(node, TAG_INSTANCE_NAME) : nullptr;
    auto* s = inst ? static_cast<StringData3ds*>(ReadChunkData3ds(inst)) : nullptr;
    // A present instance chunk with no text yields "" rather than null, so callers can tell "has
    // an empty instance" from "has none". JoinName and NodeKey both depend on that difference.
    return s ? (s->text ? s->text : "") : nullptr;
}

// "name.instance" in a new block; null with ERR_NO_MEM recorded when memory runs out.
static char* JoinName(const char* name, const char* instance) {
    // The two extra bytes hold the dot and the terminator. For example, "box" and "01" take 3 + 2
    // + 2 = 7 bytes for "box.01".
    char* s = static_cast<char*>(malloc(strlen(name) + strlen(instance) + 2));
    if (!s) {
        PushError3ds(ERR_NO_MEM);
        return nullptr;
    }
    sprintf(s, "%s.%s", name, instance);
    return s;
}

// Rebuilds a list from the children of parent with the given tag, taking each
// name from the chunk's own data (nameTag 0) or from its nameTag child.
static void RebuildList(NameList3ds** list, Chunk3dsNode* parent, uint16_t tag, uint16_t nameTag) {
    // The old list is freed first. If building fails, the list is left null or partly filled, and
    // the caller's dirty flag stays set so the next lookup rebuilds it.
    FreeNameList(list);
    uint32_t count = 0;
    // Two passes over the children: this one counts matches so the array has exactly one entry per
    // match, and the second fills them in order. A null parent gives an empty list.
    for (Chunk3dsNode* c = parent ? parent->children : nullptr; c; c = c->sibling)
        if (c->tag == tag) ++count;
    *list = NewNameList(count);
    if (!*list) return;
    uint32_t i = 0;
    for (Chunk3dsNode* c = parent ? parent->children : nullptr; c; c = c->sibling) {
        if (c->tag != tag) continue;
        // nameTag 0 means the chunk's own record is the name string, as for named objects.
        // Materials keep their name in a TAG_MAT_NAME child.
        Chunk3dsNode* holder = nameTag ? Child(c, nameTag) : c;
        auto* d = holder ? static_cast<StringData3ds*>(ReadChunkData3ds(holder)) : nullptr;
        // On an error, filling stops. The entries not yet reached keep a null chunk and are never
        // matched.
        if (ErrorPending3ds()) return;
        (*list)->list[i].name = CopyText(d && d->text ? d->text : "");
        (*list)->list[i].chunk = c;
        ++i;
        if (ErrorPending3ds()) return;
    }
}

static Chunk3dsNode* FindInList(const NameList3ds* l, const char* name) {
    // A linear scan in child order where the first match wins. A null list finds nothing.
    for (uint32_t i = 0; l && i < l->count; ++i)
        if (l->list[i].chunk && l->list[i].name && strcmp(l->list[i].name, name) == 0)
            return l->list[i].chunk;
    return nullptr;
}

void UpdateNamedObjectList3ds(Database3ds* db) {
    if (!db) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    // The list is rebuilt only when it is marked dirty or has never been built. Its entries point
    // into the tree, so MakeNamedObjectListDirty3ds must be called after the editor's children
    // change.
    if (!db->objlistdirty && db->objlist) return;
    RebuildList(&db->objlist, Editor(db), TAG_NAMED_OBJECT, 0);
    // On an error the flag stays dirty, so the next call tries again.
    if (!ErrorPending3ds()) db->objlistdirty = false;
}

void MakeNamedObjectListDirty3ds(Database3ds* db) {
    if (db) db->objlistdirty = true;
}

// The object and material lookups: refresh the list, then search it by
// name or take its n-th entry.
using NameListField = NameList3ds* Database3ds::*;

static Chunk3dsNode* LookupByName(Database3ds* db, const char* name, void (*update)(Database3ds*),
                                  NameListField list) {
    if (!db || !name) {
        PushError3ds(ERR_INVALID_ARG);
        return nullptr;
    }
    // The list is brought up to date before it is searched. Any error pending after the update
    // makes the lookup return null.
    update(db);
    return ErrorPending3ds() ? nullptr : FindInList(db->*list, name);
}

static Chunk3dsNode* LookupByIndex(Database3ds* db, uint32_t n, void (*update)(Database3ds*),
                                   NameListField list) {
    if (!db) {
        PushError3ds(ERR_INVALID_ARG);
        return nullptr;
    }
    update(db);
    const NameList3ds* l = db->*list;
    // An index past the end returns null without recording an error. Indexes follow the order of
    // the children in the tree.
    if (ErrorPending3ds() || !l || n >= l->count) return nullptr;
    return l->list[n].chunk;
}

Chunk3dsNode* FindNamedObject3ds(Database3ds* db, const char* name) {
    return LookupByName(db, name, UpdateNamedObjectList3ds, &Database3ds::objlist);
}

Chunk3dsNode* GetNamedObjectByIndex3ds(Database3ds* db, uint32_t n) {
    return LookupByIndex(db, n, UpdateNamedObjectList3ds, &Database3ds::objlist);
}

void UpdateMatEntryList3ds(Database3ds* db) {
    if (!db) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    if (!db->matlistdirty && db->matlist) return;
    Chunk3dsNode* parent = Editor(db);
    // A material library has no editor chunk; its materials hang directly under the top chunk. A
    // mesh or project file is searched for its editor first.
    if (!parent && db->topchunk && db->topchunk->tag == TAG_MATLIB) parent = db->topchunk;
    RebuildList(&db->matlist, parent, TAG_MATERIAL, TAG_MAT_NAME);
    if (!ErrorPending3ds()) db->matlistdirty = false;
}

void MakeMatEntryListDirty3ds(Database3ds* db) {
    if (db) db->matlistdirty = true;
}

Chunk3dsNode* FindMatEntry3ds(Database3ds* db, const char* name) {
    return LookupByName(db, name, UpdateMatEntryList3ds, &Database3ds::matlist);
}

Chunk3dsNode* GetMatEntryByIndex3ds(Database3ds* db, uint32_t n) {
    return LookupByIndex(db, n, UpdateMatEntryList3ds, &Database3ds::matlist);
}

static bool IsNodeTag(uint32_t tag) {
    // Every tag numerically from TAG_AMBIENT_NODE through TAG_SPOT_NODE counts as a keyframer
    // node.
    return tag >= TAG_AMBIENT_NODE && tag <= TAG_SPOT_NODE;
}

void UpdateNodeTagList3ds(Database3ds* db) {
    // The early return comes before the assertions, so a null db reaches the first assertion.
    if (db && !db->nodelistdirty && db->nodelist) return;
    ASSERT3DS(db != nullptr, "UpdateNodeTagList3ds: arg *db cannot be NULL");
    ASSERT3DS(db->topchunk != nullptr, "UpdateNodeTagList3ds: arg *db->topchunk cannot be NULL");
    Chunk3dsNode* kf = Child(db->topchunk, TAG_KEYFRAMER);
    FreeNameList(&db->nodelist);
    uint32_t count = 0;
    for (Chunk3dsNode* c = kf ? kf->children : nullptr; c; c = c->sibling)
        if (IsNodeTag(c->tag)) ++count;
    db->nodelist = NewNameList(count);
    if (!db->nodelist) return;
    uint32_t filled = 0;
    for (Chunk3dsNode* c = kf ? kf->children : nullptr; c; c = c->sibling) {
        if (!IsNodeTag(c->tag)) continue;
        NodeTag3ds& e = db->nodelist->list[filled++];
        // A node without a header still uses its slot, which keeps filled equal to count for the
        // assertion below. Its entry stays empty and unmatched.
        if (!Child(c, TAG_NODE_HEADER)) continue; // no name and no chunk; lookups skip it
        NodeHeaderData3ds* h = NodeHeader(c);
        // The instance name is not read once reading the header has failed.
        const char* inst = ErrorPending3ds() ? nullptr : InstanceName(c);
        if (ErrorPending3ds()) return;
        const char* name = h && h->name ? h->name : "";
        // An object node with an instance gets "name.instance", for example "box" and "01" give
        // "box.01". An empty instance gives "box.", because InstanceName returns "" rather than
        // null.
        e.name = inst ? JoinName(name, inst) : CopyText(name);
        if (ErrorPending3ds()) return;
        e.chunk = c;
    }
    // filled advances for every node slot, including those skipped for lacking a header, so here
    // it equals count.
    ASSERT3DS(filled == count,
              "UpdateNodeTagList3ds: Difference in node count and node list elements.");
    // The dirty flag is cleared only after every entry has been built without error.
    db->nodelistdirty = false;
}

void MakeNodeTagListDirt3ds(Database3ds* db) {
    ASSERT3DS(db != nullptr, "MakeNodeTagListDirt3ds: arg *db cannot be NULL.");
    db->nodelistdirty = true;
}

Chunk3dsNode* FindNodeTagByNameAndType3ds(Database3ds* db, const char* name, uint16_t tag) {
    ASSERT3DS(db != nullptr, "FindNodeTagByNameAndType3ds: arg *db cannot be NULL.");
    ASSERT3DS(name != nullptr, "FindNodeTagByNameAndType3ds: arg *name cannot be NULL.");
    UpdateNodeTagList3ds(db);
    if (ErrorPending3ds() || !db->nodelist) return nullptr;
    for (uint32_t i = 0; i < db->nodelist->count; ++i) {
        const NodeTag3ds& e = db->nodelist->list[i];
        // Both the tag and the name must match, so the same name under two node kinds gives two
        // distinct entries.
        if (e.chunk && e.chunk->tag == tag && e.name && strcmp(e.name, name) == 0) return e.chunk;
    }
    return nullptr;
}

Chunk3dsNode* GetNodeTagByIndex3ds(Database3ds* db, uint32_t n, uint16_t tag) {
    ASSERT3DS(db != nullptr, "FindNodeTagByNameAndType3ds: arg *db cannot be NULL.");
    UpdateNodeTagList3ds(db);
    if (ErrorPending3ds() || !db->nodelist) return nullptr;
    for (uint32_t i = 0; i < db->nodelist->count; ++i) {
        const NodeTag3ds& e = db->nodelist->list[i];
        // n counts only entries of the wanted tag, and the post-decrement compares before it
        // subtracts. For example, n = 1 skips the first match and returns the second.
        if (e.chunk && e.chunk->tag == tag && n-- == 0) return e.chunk;
    }
    return nullptr;
}

// -------------------------------------------------------------- name strings

void InitNameStrings3ds(NameStrings3ds** list, uint32_t count) {
    if (!list) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    // Any list already in *list is released first, so *list must be null or a valid list on entry.
    ReleaseNameStrings3ds(list);
    auto* l = static_cast<NameStrings3ds*>(calloc(1, sizeof(NameStrings3ds)));
    // A count of 0 still gets room for 5 names.
    uint32_t cap = count ? count : 5;
    if (l) l->list = static_cast<char**>(calloc(cap, sizeof(char*)));
    if (!l || !l->list) {
        free(l);
        PushError3ds(ERR_NO_MEM);
        return;
    }
    l->capacity = cap;
    *list = l;
}

void AddToNameStrings3ds(const char* name, NameStrings3ds* list) {
    if (!name || !list) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    // A full array grows by 5 slots at a time.
    if (list->count == list->capacity) {
        auto* grown =
            static_cast<char**>(realloc(list->list, (list->capacity + 5) * sizeof(char*)));
        if (!grown) {
            PushError3ds(ERR_NO_MEM);
            return;
        }
        list->list = grown;
        list->capacity += 5;
    }
    char* copy = CopyText(name);
    // When the copy fails, count is not advanced and CopyText has already recorded ERR_NO_MEM.
    if (copy) list->list[list->count++] = copy;
}

void ReleaseNameStrings3ds(NameStrings3ds** list) {
    if (!list || !*list) return;
    for (uint32_t i = 0; i < (*list)->count; ++i)
        free((*list)->list[i]);
    free((*list)->list);
    free(*list);
    *list = nullptr;
}

// ----------------------------------------------------------------- databases

static void ReleaseContents(Database3ds* db) {
    // Frees the tree and all three name lists and nulls their pointers. The dirty flags are left
    // alone, so callers follow this with MarkAllDirty.
    DeleteChunk3ds(&db->topchunk);
    FreeNameList(&db->objlist);
    FreeNameList(&db->matlist);
    FreeNameList(&db->nodelist);
}

static void MarkAllDirty(Database3ds* db) {
    db->objlistdirty = db->matlistdirty = db->nodelistdirty = true;
}

void NewDatabase3ds(Database3ds** db) {
    // Goes on only when ObtainRecord succeeds. The record is then emptied and its lists are marked
    // for rebuild.
    if (!record3ds::ObtainRecord(db)) return;
    ReleaseContents(*db);
    MarkAllDirty(*db);
}

void DeleteDatabase3ds(Database3ds** db) {
    if (!db || !*db) return;
    ReleaseContents(*db);
    free(*db);
    *db = nullptr;
}

static bool IsDatabaseTag(uint32_t tag) {
    return tag == TAG_MAIN || tag == TAG_PROJECT || tag == TAG_MATLIB;
}

// Fills err, when given and not yet filled, from the oldest code of the
// error list: the reasons the toolkit knows only as codes. Every chunk lies
// within the file by then, so a failed read is a bad value (a string
// without its end), not a cut file.
static void ReasonFromErrorList(LoadError* err, const char* what) {
    // An err that has already failed is never overwritten, so the first and most specific reason
    // wins over the generic ones that follow.
    if (!err || err->Failed()) return;
    const ErrRec3ds* e = GetErrorList3ds();
    // The oldest code decides the kind. Memory codes map to no-memory, open codes to cannot-open,
    // and anything else to a bad value.
    int code = e[0].code;
    LoadErrorCode kind = code == ERR_NO_MEM                                     ? LOAD_NO_MEMORY
                         : code == ERR_OPENING_FILE || code == ERR_NO_SUCH_FILE ? LOAD_CANNOT_OPEN
                                                                                : LOAD_BAD_VALUE;
    // A detail (an over-long name, where) says more than the code's text.
    const char* detail = ErrorDetail3ds();
    // For example, with no detail, "the chunk tree cannot be read" becomes "the chunk tree cannot
    // be read: " followed by the code's text.
    err->Set(kind, -1, std::string(what) + ": " + (*detail ? detail : ErrorText3ds(code)));
}

// Why a file that gave no stream, or a stream that is not a file, cannot be read.
static void CannotOpenReason(const File3ds* file, LoadError* err) {
    if (!err) return;
    // With a stream present, only a folder is reported. Otherwise nothing is set here and loading
    // goes on.
    if (file->file) {
        struct stat st;
        if (fstat(fileno(file->file), &st) == 0 && S_ISDIR(st.st_mode))
            err->Set(LOAD_CANNOT_OPEN, -1, "is a folder, not a file");
        return;
    }
    // The open's own reason is gone by now: ask the system again.
    std::string why = "cannot be opened";
    // The file is opened again only to get errno and is closed at once. If that open succeeds, the
    // plain "cannot be opened" stands.
    int fd = file->filename ? open(file->filename, O_RDONLY) : -1;
    if (fd >= 0)
        close(fd);
    else if (file->filename)
        why += std::string(": ") + strerror(errno);
    err->Set(LOAD_CANNOT_OPEN, -1, why);
}

void LoadDatabase3ds(File3ds* file, Database3ds* db, LoadError* err) {
    if (!file || !db) {
        PushError3ds(ERR_INVALID_ARG);
        if (err) err->Set(LOAD_CANNOT_OPEN, -1, !file ? "no file to read" : "no database to fill");
        return;
    }
    // The state is checked before anything is freed, so db keeps its old tree when the file cannot
    // be read.
    if (file->state != kFileRead3ds && file->state != kFileReadWrite3ds) {
        if (err) err->Set(LOAD_CANNOT_OPEN, -1, "is not open for reading");
        return;
    }
    // This only fills err and does not stop the load. The header read below then fails, and
    // ReasonFromErrorList keeps the reason set here because err has already failed.
    CannotOpenReason(file, err);
    ReleaseContents(db);
    MarkAllDirty(db);
    NewChunk3ds(&db->topchunk);
    if (!db->topchunk) {
        PushError3ds(ERR_CREATING_DATABASE);
        ReasonFromErrorList(err, "the database cannot be made");
        return;
    }
    // The top chunk's header is at offset 0. readindex ties every later on-demand read of the tree
    // to this file's slot.
    db->topchunk->readindex = file->index;
    db->topchunk->position = 0;
    ReadChunkHeaderAt3ds(db->topchunk);
    if (ErrorPending3ds()) {
        PushError3ds(ERR_CREATING_DATABASE);
        // A chunk header is 6 bytes: a 2-byte tag and a 4-byte length. A shorter file is reported
        // as the wrong kind, for example "the file has 4 bytes, too few for a 3DS file".
        if (err && !err->Failed() && file->file && file->filesize < 6)
            err->Set(LOAD_NOT_THIS_KIND, 0,
                     "the file has " + std::to_string(file->filesize) +
                         " bytes, too few for a 3DS file");
        ReasonFromErrorList(err, "the first chunk header cannot be read");
        return;
    }
    Chunk3dsNode* top = db->topchunk;
    // A wrong first tag leaves db holding only that header node, and DatabaseKind3ds then reports
    // DB_NONE. Only err carries the reason.
    if (!IsDatabaseTag(top->tag)) {
        // Not a database: just the top chunk, and no toolkit error.
        char text[160];
        snprintf(text, sizeof text,
                 "starts with chunk 0x%04X, not a 3DS mesh file (0x4D4D), project (0xC23D) or "
                 "material library (0x3DAA)",
                 unsigned(top->tag));
        if (err) err->Set(LOAD_NOT_THIS_KIND, 0, text);
        return;
    }
    // The size includes the header. For example, in a 100-byte file a length of 120 is reported as
    // truncated, ending at byte 120 with the file at 100.
    if (top->size < 6 || top->size > file->filesize) {
        PushError3ds(ERR_INVALID_CHUNK);
        PushError3ds(ERR_CREATING_DATABASE);
        char text[160];
        if (top->size < 6)
            snprintf(text, sizeof text,
                     "chunk 0x%04X at byte 0 has length %u, less than its 6-byte header",
                     unsigned(top->tag), unsigned(top->size));
        else
            snprintf(text, sizeof text,
                     "chunk 0x%04X at byte 0 runs past the end of the file (it ends at byte %u, "
                     "the file at %llu)",
                     unsigned(top->tag), unsigned(top->size), (unsigned long long)file->filesize);
        if (err) err->Set(top->size < 6 ? LOAD_BAD_VALUE : LOAD_TRUNCATED, 0, text);
        return;
    }
    if (cutlongnames3ds) ForgetCutNames3ds();
    ParseChildChunks3ds(top, err);
    // Cut names are settled before parents are named after them.
    if (cutlongnames3ds && !ErrorPending3ds()) FixCutNames3ds(db);
    if (ErrorPending3ds()) {
        PushError3ds(ERR_CREATING_DATABASE);
        ReasonFromErrorList(err, "the chunk tree cannot be read");
        return;
    }
    // Parent names are derived from node numbers only after the whole tree has been parsed.
    AssignParentNames3ds(db);
    if (ErrorPending3ds()) {
        PushError3ds(ERR_CREATING_DATABASE);
        ReasonFromErrorList(err, "the keyframer nodes cannot be read");
    }
    // Told to go on after errors, the steps above may have recorded some.
    if (errorflag3ds) ReasonFromErrorList(err, "the file cannot be read");
}

int DatabaseKind3ds(const Database3ds* db) {
    if (!db || !db->topchunk) return DB_NONE;
    // Maps the top chunk's tag to the database kind. Any other tag gives DB_NONE.
    switch (db->topchunk->tag) {
    case TAG_MAIN:
        return DB_MESH_DATA;
    case TAG_PROJECT:
        return DB_PROJECT;
    case TAG_MATLIB:
        return DB_MATERIAL_LIB;
    default:
        return DB_NONE;
    }
}

void StartDatabase3ds(Database3ds* db, int kind) {
    if (!db) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    // kTops is indexed directly by kind, so its order must follow the DB_ constants checked just
    // below.
    static const uint16_t kTops[] = {0, TAG_MAIN, TAG_PROJECT, TAG_MATLIB};
    if (kind < DB_MESH_DATA || kind > DB_MATERIAL_LIB) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    ReleaseContents(db);
    MarkAllDirty(db);
    NewChunkOfTag3ds(&db->topchunk, kTops[kind]);
    if (!db->topchunk) {
        PushError3ds(ERR_CREATING_DATABASE);
        return;
    }
    // A new mesh or project gets release 2's version chunks. A material library gets none, because
    // StampVersions3ds stops for that kind.
    StampVersions3ds(db, 2);
}

void SaveDatabase3ds(File3ds* file, Database3ds* db) {
    if (!file || !db) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    if (!db->topchunk) {
        PushError3ds(ERR_INVALID_DATABASE);
        return;
    }
    // Versions are stamped before the file state is checked, so the tree is changed even when
    // nothing is written.
    StampVersions3ds(db, 2);
    if (ErrorPending3ds()) {
        PushError3ds(ERR_WRITING_DATABASE);
        return;
    }
    // A file not open for writing returns here with no error recorded.
    if (file->state != kFileWrite3ds) return;
    // Parent numbers are rebuilt from the parent-name chunks, so the headers that get written
    // match the current node order.
    AssignParentNumbers3ds(db);
    if (ErrorPending3ds()) {
        PushError3ds(ERR_WRITING_DATABASE);
        return;
    }
    // The seek and the chunk writes below all act on the current file, which SetContext3ds
    // selects.
    SetContext3ds(file);
    FileSeek3ds(0);
    if (ErrorPending3ds()) {
        PushError3ds(ERR_WRITING_DATABASE);
        return;
    }
    db->topchunk->writeindex = file->index;
    WriteChunk3ds(db->topchunk, file->index);
    // A full disk shows only when the buffer reaches the file.
    if (!ErrorPending3ds() && file->file && fflush(file->file) != 0) PushError3ds(ERR_WRITING_FILE);
    // Any error pending from the write or the flush is topped with ERR_WRITING_DATABASE.
    if (ErrorPending3ds()) PushError3ds(ERR_WRITING_DATABASE);
}

void DuplicateDatabase3ds(Database3ds* source, Database3ds* target) {
    if (!source || !target) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    if (!source->topchunk) {
        PushError3ds(ERR_INVALID_DATABASE);
        return;
    }
    // The target's old tree is freed first. File-backed data of the source is moved into the copy,
    // not copied.
    ReleaseContents(target);
    MarkAllDirty(target);
    DuplicateChunk3ds(source->topchunk, &target->topchunk);
}

void DetachDatabase3ds(Database3ds* db) {
    if (!db) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    if (!db->topchunk) {
        PushError3ds(ERR_INVALID_DATABASE);
        return;
    }
    // Every record is read so the tree no longer depends on its file. This stops at the first read
    // error.
    DisconnectChunk3ds(db->topchunk);
}

// ------------------------------------------------------------------ versions

// The record of a chunk about to be changed in place. The chunk becomes
// memory-only, so that dropping file-backed data cannot lose the change.
static void* EditableData(Chunk3dsNode* chunk) {
    // Uses the existing record, decoding it if needed, or else a new zero-filled one. Tags without
    // data give null.
    void* d = ReadChunkData3ds(chunk);
    if (ErrorPending3ds()) return nullptr;
    if (!d) d = AllocChunkData3ds(chunk);
    // Setting no slot makes the chunk memory-only, so FreeFileChunkData3ds will not drop the
    // edited record.
    chunk->readindex = kNoSlot3ds;
    return d;
}

// The first child with the tag, created and inserted by rank when missing.
static Chunk3dsNode* ChildOrNew(Chunk3dsNode* parent, uint16_t tag, bool* created) {
    Chunk3dsNode* c = Child(parent, tag);
    // created tells the caller whether defaults still need to be filled in.
    if (created) *created = !c;
    if (c) return c;
    NewChunkOfTag3ds(&c, tag);
    if (!c) return nullptr;
    // The new chunk is inserted at its rank among the siblings, not appended.
    InsertChildChunk3ds(parent, c);
    return c;
}

void* EditableChunkData3ds(Chunk3dsNode* chunk) {
    if (!chunk) {
        PushError3ds(ERR_INVALID_ARG);
        return nullptr;
    }
    return EditableData(chunk);
}

Chunk3dsNode* ChildOrNewChunk3ds(Chunk3dsNode* parent, uint16_t tag) {
    if (!parent) {
        PushError3ds(ERR_INVALID_ARG);
        return nullptr;
    }
    return ChildOrNew(parent, tag, nullptr);
}

bool CheckMeshDatabase3ds(Database3ds* db) {
    if (!db) {
        PushError3ds(ERR_INVALID_ARG);
        return false;
    }
    if (!db->topchunk) {
        PushError3ds(ERR_INVALID_DATABASE);
        return false;
    }
    int kind = DatabaseKind3ds(db);
    if (kind != DB_MESH_DATA && kind != DB_PROJECT) {
        PushError3ds(ERR_WRONG_DATABASE);
        return false;
    }
    return true;
}

void StampVersions3ds(Database3ds* db, int release) {
    if (!db) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    if (!db->topchunk) {
        PushError3ds(ERR_INVALID_DATABASE);
        return;
    }
    if (release < 0 || release > 3) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    // These are indexed by release. For example, release 2 writes version 3 and keyframer revision
    // 5.
    static const uint32_t kVersions[] = {1, 2, 3, 4};
    static const uint16_t kRevisions[] = {1, 2, 5, 6};
    int kind = DatabaseKind3ds(db);
    if (kind == DB_MESH_DATA) {
        // Only mesh files carry the file version chunk. Projects skip it but still get the editor
        // and keyframer stamps.
        Chunk3dsNode* v = ChildOrNew(db->topchunk, TAG_FILE_VERSION, nullptr);
        auto* d = v ? static_cast<LongData3ds*>(EditableData(v)) : nullptr;
        if (!d) return;
        d->value = kVersions[release];
    }
    // Material libraries stop here without any stamps.
    if (kind != DB_MESH_DATA && kind != DB_PROJECT) return;

    Chunk3dsNode* editor = ChildOrNew(db->topchunk, TAG_EDITOR, nullptr);
    Chunk3dsNode* mv = editor ? ChildOrNew(editor, TAG_MESH_VERSION, nullptr) : nullptr;
    auto* m = mv ? static_cast<LongData3ds*>(EditableData(mv)) : nullptr;
    if (!m) return;
    m->value = kVersions[release];

    Chunk3dsNode* kf = ChildOrNew(db->topchunk, TAG_KEYFRAMER, nullptr);
    bool created = false;
    Chunk3dsNode* hdr = kf ? ChildOrNew(kf, TAG_KF_HEADER, &created) : nullptr;
    auto* h = hdr ? static_cast<KfHeaderData3ds*>(EditableData(hdr)) : nullptr;
    if (!h) return;
    h->revision = kRevisions[release];
    // Only a header created just now gets an empty file name and a length of 30. An existing
    // header keeps its values and changes only its revision.
    if (created) {
        h->filename = CopyText("");
        h->animLength = 30;
    }
}

// Release 0, 1, 2 for the values of releases 0 … 2; 3 for anything else.
static int ReleaseOf(Chunk3dsNode* chunk, const uint32_t values[3], bool shortValue) {
    // An absent chunk, or one whose data cannot be read, counts as release 3.
    if (!chunk) return 3;
    void* d = ReadChunkData3ds(chunk);
    if (!d) return 3;
    // The keyframer header holds its revision in a 16-bit field. The other chunks hold a long
    // value.
    uint32_t v = shortValue ? static_cast<KfHeaderData3ds*>(d)->revision
                            : static_cast<LongData3ds*>(d)->value;
    // For example, a mesh version of 3 gives release 2. A version of 4, which StampVersions3ds
    // writes for release 3, matches none and also gives 3.
    for (int r = 0; r < 3; ++r)
        if (v == values[r]) return r;
    return 3;
}

// File and mesh versions 1, 2 and 3 stand for releases 0, 1 and 2.
static const uint32_t kVersionValues[3] = {1, 2, 3};

int GetM3dMagicRelease3ds(Database3ds* db) {
    if (!db || !db->topchunk) return 3;
    // A material library reports release 2 without looking at any chunk.
    if (DatabaseKind3ds(db) == DB_MATERIAL_LIB) return 2;
    return ReleaseOf(Child(db->topchunk, TAG_FILE_VERSION), kVersionValues, false);
}

int GetMeshRelease3ds(Database3ds* db) {
    if (!db || !db->topchunk) return 3;
    if (DatabaseKind3ds(db) == DB_MATERIAL_LIB) return 2;
    return ReleaseOf(Child(Child(db->topchunk, TAG_EDITOR), TAG_MESH_VERSION), kVersionValues,
                     false);
}

int GetKfRelease3ds(Database3ds* db) {
    // Keyframer revisions 1, 2 and 5 stand for releases 0, 1 and 2.
    static const uint32_t kRevisionValues[3] = {1, 2, 5};
    if (!db || !db->topchunk) return 3;
    if (DatabaseKind3ds(db) == DB_MATERIAL_LIB) return 2;
    return ReleaseOf(Child(Child(db->topchunk, TAG_KEYFRAMER), TAG_KF_HEADER), kRevisionValues,
                     true);
}

// ------------------------------------------------------- keyframer parents

static NodeId3ds* gNodeIds = nullptr;
// The node list is shared by MakeNodeIdList3ds, both parent conversions and the print functions.
// Each builder releases the previous list first.
static int gNodeIdCount = 0;

// Node kinds that take part in the numbering, in this order.
static const uint16_t kNumberedNodes[] = {TAG_TARGET_NODE, TAG_OBJECT_NODE,  TAG_CAMERA_NODE,
                                          TAG_LIGHT_NODE,  TAG_LTARGET_NODE, TAG_SPOT_NODE};

// Ambient nodes are not in the table, so they take no part in the numbering.
static bool IsNumberedNode(uint32_t tag) {
    for (uint16_t t : kNumberedNodes)
        if (t == tag) return true;
    return false;
}

// Resetting the count as well means GetNodeIdList3ds then reports null and 0.
void ReleaseNodeIdList3ds() {
    for (int i = 0; i < gNodeIdCount; ++i) {
        free(gNodeIds[i].name);
        free(gNodeIds[i].instance);
    }
    free(gNodeIds);
    gNodeIds = nullptr;
    gNodeIdCount = 0;
}

const NodeId3ds* GetNodeIdList3ds(int* count) {
    if (count) *count = gNodeIdCount;
    return gNodeIds;
}

static Chunk3dsNode* Keyframer(Database3ds* db) {
    return Child(db->topchunk, TAG_KEYFRAMER);
}

// Makes room for one entry per numbered node under kf; false when there are
// none or memory runs out.
static bool NewNodeIdList(Chunk3dsNode* kf) {
    int count = 0;
    for (Chunk3dsNode* c = kf ? kf->children : nullptr; c; c = c->sibling)
        if (IsNumberedNode(c->tag)) ++count;
    // With no numbered nodes, this returns false without allocating or recording an error, and
    // gNodeIds stays null.
    if (count == 0) return false;
    // calloc leaves name and instance null until an entry is filled.
    gNodeIds = static_cast<NodeId3ds*>(calloc(size_t(count), sizeof(NodeId3ds)));
    if (!gNodeIds) PushError3ds(ERR_NO_MEM);
    return gNodeIds != nullptr;
}

// The next entry, filled from a node as the file holds it: name, instance,
// its own number and its parent's (-1 where missing).
static NodeId3ds& AddNodeEntry(Chunk3dsNode* c) {
    // The caller must first make room with NewNodeIdList. Exactly one entry is added per numbered
    // node, so the index stays within the allocation.
    NodeId3ds& e = gNodeIds[gNodeIdCount++];
    e.tag = uint16_t(c->tag);
    e.chunk = c;
    e.id = -1;
    e.parent = -1;
    // The parent number is taken from the header exactly as stored, before any renumbering.
    if (NodeHeaderData3ds* h = NodeHeader(c)) {
        e.name = CopyText(h->name ? h->name : "");
        e.parent = h->parent;
    }
    Chunk3dsNode* idc = Child(c, TAG_NODE_ID);
    if (auto* d = idc ? static_cast<NodeIdData3ds*>(ReadChunkData3ds(idc)) : nullptr) e.id = d->id;
    // The instance name is not read once an error is pending.
    if (const char* inst = ErrorPending3ds() ? nullptr : InstanceName(c))
        e.instance = CopyText(inst);
    return e;
}

void MakeNodeIdList3ds(Database3ds* db) {
    ReleaseNodeIdList3ds();
    if (!db || !db->topchunk) {
        PushError3ds(db ? ERR_INVALID_DATABASE : ERR_INVALID_ARG);
        return;
    }
    Chunk3dsNode* kf = Keyframer(db);
    if (!NewNodeIdList(kf)) return;
    bool renumber = false;
    // The loop stops at the first error, and the entries already filled remain.
    for (Chunk3dsNode* c = kf->children; c && !ErrorPending3ds(); c = c->sibling)
        if (IsNumberedNode(c->tag) && AddNodeEntry(c).id == -1) renumber = true;
    // If any node lacks a number chunk, every node is renumbered by its list position and the
    // file's numbers are dropped. For example, with three nodes whose middle one has no number
    // chunk, the ids become 0, 1 and 2.
    if (renumber)
        for (int i = 0; i < gNodeIdCount; ++i)
            gNodeIds[i].id = int16_t(i);
}

// The first entry of each node number. Numbers are 16 bits, so a table by
// number resolves every parent in one step; a file of many nodes must not
// make loading quadratic.
static std::vector<int> FirstEntryById() {
    // The 65536 slots cover every 16-bit pattern. An id of -1 lands in slot 65535.
    std::vector<int> first(65536, -1);
    // Walking backwards lets the lowest index win when a number repeats.
    for (int i = gNodeIdCount - 1; i >= 0; --i)
        first[uint16_t(gNodeIds[i].id)] = i;
    return first;
}

// Stores text in the header's parent-name chunk, reusing one that is there.
static void SetParentName(Chunk3dsNode* hdr, const char* text) {
    // An existing parent-name child is reused instead of adding a second one.
    Chunk3dsNode* pn = Child(hdr, TAG_PARENT_NAME);
    if (!pn) {
        NewChunkOfTag3ds(&pn, TAG_PARENT_NAME);
        if (!pn) return;
        AppendChildChunk3ds(hdr, pn);
    }
    auto* d = static_cast<StringData3ds*>(AllocChunkData3ds(pn));
    if (d) d->text = CopyText(text);
}

void AssignParentNames3ds(Database3ds* db) {
    // The list is built from the file's numbers, and each header's parent number is then turned
    // into a parent-name chunk.
    MakeNodeIdList3ds(db);
    const std::vector<int> byId = FirstEntryById();
    for (int i = 0; i < gNodeIdCount && !ErrorPending3ds(); ++i) {
        const NodeId3ds& e = gNodeIds[i];
        Chunk3dsNode* hdr = Child(e.chunk, TAG_NODE_HEADER);
        // Nodes without a number chunk were numbered in list order above, the
        // way their writer counted them, so their parents resolve the same way.
        if (!hdr || e.parent == -1) continue;
        // The number is cast to 16 bits the same way as in FirstEntryById, so negative numbers
        // find their slots too.
        int at = byId[uint16_t(e.parent)];
        const NodeId3ds* p = at < 0 ? nullptr : &gNodeIds[at];
        // A parent that cannot be resolved, or one whose header has no name, adds no parent-name
        // chunk.
        if (!p || !p->name) continue;
        // An empty instance counts as none, giving "box" rather than "box.".
        if (p->instance && *p->instance) {
            char* text = JoinName(p->name, p->instance);
            // A memory failure ends the loop, and the list is still released below.
            if (!text) break;
            SetParentName(hdr, text);
            free(text);
        } else {
            SetParentName(hdr, p->name);
        }
    }
    // The list is released here, so GetNodeIdList3ds and the print functions see nothing
    // afterwards.
    ReleaseNodeIdList3ds();
}

// Entries by name and instance, first entry kept: a parent text is "name"
// (a node without an instance name, or with an empty one) or
// "name.instance" (split at the first dot).
using NodeNameIndex = std::unordered_map<std::string, int>;

// The key is the name, a NUL byte, '+' or '-' for whether there is an instance, then the instance.
// C strings cannot contain NUL, so a name "a.b" with instance "c" and a name "a" with instance
// "b.c" never collide. For example, ("box", "01") gives "box\0+01" and ("box", null) gives
// "box\0-".
static std::string NodeKey(const std::string& name, const char* instance) {
    std::string key = name;
    key += '\0';
    key += instance ? '+' : '-';
    if (instance) key += instance;
    return key;
}

static NodeNameIndex IndexNodeNames() {
    NodeNameIndex index;
    for (int i = 0; i < gNodeIdCount; ++i)
        if (gNodeIds[i].name) index.try_emplace(NodeKey(gNodeIds[i].name, gNodeIds[i].instance), i);
    return index;
}

// The number of the node a parent text names, or -1.
static int16_t LookupParent(const NodeNameIndex& index, const char* text) {
    int found = -1;
    // Of all the keys tried, the match with the lowest entry index wins.
    auto consider = [&](const std::string& key) {
        auto it = index.find(key);
        if (it != index.end() && (found < 0 || it->second < found)) found = it->second;
    };
    const char* dot = strchr(text, '.');
    // The text is split at its first dot, so "box.01.a" looks for name "box" with instance "01.a".
    if (dot) consider(NodeKey(std::string(text, dot), dot + 1));
    // Other exporters put dots in plain names ("scene.obj" for the root):
    // when no name and instance match, the whole text may still be a name.
    if (found < 0) {
        // Both the no-instance form and the empty-instance form are tried, because a node with an
        // empty instance name is keyed with '+'.
        consider(NodeKey(text, nullptr));
        consider(NodeKey(text, ""));
    }
    // The entry's id is returned, which AssignParentNumbers3ds has set equal to its index.
    return found < 0 ? -1 : gNodeIds[found].id;
}

void AssignParentNumbers3ds(Database3ds* db) {
    ReleaseNodeIdList3ds();
    if (!db || !db->topchunk) {
        PushError3ds(db ? ERR_INVALID_DATABASE : ERR_INVALID_ARG);
        return;
    }
    Chunk3dsNode* kf = Keyframer(db);
    if (!kf) return;
    for (Chunk3dsNode* c = kf->children; c; c = c->sibling) {
        // Ambient nodes are not numbered. Any number chunk they have is set to -1 and made
        // memory-only.
        Chunk3dsNode* idc = c->tag == TAG_AMBIENT_NODE ? Child(c, TAG_NODE_ID) : nullptr;
        auto* d = idc ? static_cast<NodeIdData3ds*>(EditableData(idc)) : nullptr;
        if (ErrorPending3ds()) return;
        if (d) d->id = -1;
    }
    if (!NewNodeIdList(kf)) return;
    // Numbers follow the order of the nodes; parents are resolved once all are known.
    for (Chunk3dsNode* c = kf->children; c && !ErrorPending3ds(); c = c->sibling) {
        if (!IsNumberedNode(c->tag)) continue;
        NodeId3ds& e = AddNodeEntry(c);
        // Numbers start at 0 and follow list order.
        e.id = int16_t(gNodeIdCount - 1);
        Chunk3dsNode* idc = Child(c, TAG_NODE_ID);
        auto* d = idc ? static_cast<NodeIdData3ds*>(EditableData(idc)) : nullptr;
        // The new number goes into the node's number chunk if it has one. A node without one is
        // not given one.
        if (d) d->id = e.id;
    }
    // The index is built only after every entry exists, so a parent later in the list still
    // resolves.
    const NodeNameIndex names = IndexNodeNames();
    for (int i = 0; i < gNodeIdCount && !ErrorPending3ds(); ++i) {
        NodeId3ds& e = gNodeIds[i];
        Chunk3dsNode* hdr = Child(e.chunk, TAG_NODE_HEADER);
        if (!hdr) continue;
        Chunk3dsNode* pn = Child(hdr, TAG_PARENT_NAME);
        auto* text = pn ? static_cast<StringData3ds*>(ReadChunkData3ds(pn)) : nullptr;
        // A node without a parent name gets -1, meaning it has no parent.
        e.parent = text && text->text ? LookupParent(names, text->text) : -1;
        // Making the header memory-only keeps the new parent number from being lost when
        // file-backed data is dropped.
        auto* h = static_cast<NodeHeaderData3ds*>(EditableData(hdr));
        if (h) h->parent = e.parent;
    }
    ReleaseNodeIdList3ds();
}

// Prints the current list. After either parent conversion the list has been released, so this
// prints nothing unless MakeNodeIdList3ds was called since.
void PrintNodeIdList3ds(FILE* stream) {
    for (int i = 0; i < gNodeIdCount; ++i) {
        const NodeId3ds& e = gNodeIds[i];
        const char* name = e.name ? e.name : "";
        if (e.instance)
            fprintf(stream, "ID:%d\tName:%s.%s\tParent:%d\n", e.id, name, e.instance, e.parent);
        else
            fprintf(stream, "ID:%d\tName:%s\tParent:%d\n", e.id, name, e.parent);
    }
}

// Each entry is printed once: numbers from a file may repeat and so close a
// cycle, which a true tree never has.
static void PrintSubtree(FILE* stream, int i, int depth, std::vector<bool>& printed) {
    // The entry is marked before its children are visited, so a repeated number cannot lead back
    // into it.
    printed[size_t(i)] = true;
    const NodeId3ds& e = gNodeIds[i];
    for (int d = 0; d < depth; ++d)
        fputc('-', stream);
    fprintf(stream, "%s\n", e.name ? e.name : "");
    // Children are found by scanning every entry, so printing takes time quadratic in the node
    // count.
    for (int c = 0; c < gNodeIdCount; ++c)
        if (!printed[size_t(c)] && gNodeIds[c].parent == e.id)
            PrintSubtree(stream, c, depth + 1, printed);
}

// Roots are entries whose parent is -1. An entry whose chain of parents never reaches -1 is not
// printed.
void PrintNodeIdTree3ds(FILE* stream) {
    std::vector<bool> printed(size_t(gNodeIdCount), false);
    for (int i = 0; i < gNodeIdCount; ++i)
        if (gNodeIds[i].parent == -1 && !printed[size_t(i)]) PrintSubtree(stream, i, 0, printed);
}
