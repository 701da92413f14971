// Keyframe data: object motion records read from and stored into object
// nodes, the keyframer settings, and node lists, deletion and copying.
#include "3dskey.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "3dsrecord.h"

using namespace record3ds;

// ------------------------------------------------------------------ tracks

static void InitZero(void*, uint32_t) {}
// New rotation values are set to {0, 0, 0, 1} instead of the zeros calloc leaves. Positions stay
// zero, through InitZero.
static void InitRotations(void* v, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        static_cast<Rotation3ds*>(v)[i] = {0, 0, 0, 1};
}
// New scales are 1 on each axis.
static void InitScales(void* v, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        static_cast<Point3ds*>(v)[i] = {1, 1, 1};
}
// Each new morph slot gets the one-character name " ".
static void InitMorphNames(void* v, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        strcpy(static_cast<MorphSlot3ds*>(v)[i].name, " ");
}

// Marks a track that has no value array. Only the hide track uses it, with valueBytes 0.
constexpr size_t kNoValues = SIZE_MAX;

// The five tracks of an object node: where each lives in the record, the
// bytes of one value and what new values hold.
struct TrackKind {
    // count, flags, keys and values are byte offsets into ObjectMotion3ds, read and written
    // through At, so a single loop handles every track. init fills the n values just allocated.
    uint16_t tag;
    size_t count, flags, keys, values;
    uint32_t valueBytes;
    void (*init)(void* values, uint32_t n);
};

// prefix is pasted onto the field names, so pos gives posKeyCount, posFlags and posKeys.
#define TRACK(tag, prefix, valuesField, Type, init)                                                \
    {                                                                                              \
        tag, offsetof(ObjectMotion3ds, prefix##KeyCount),                                          \
            offsetof(ObjectMotion3ds, prefix##Flags), offsetof(ObjectMotion3ds, prefix##Keys),     \
            offsetof(ObjectMotion3ds, valuesField), sizeof(Type), init                             \
    }

// The order pos, rot, scale, morph, hide must match the counts array in NewObjectMotion3ds, which
// indexes this table by position.
static const TrackKind kTracks[] = {
    TRACK(TAG_POS_TRACK, pos, positions, Point3ds, InitZero),
    TRACK(TAG_ROT_TRACK, rot, rotations, Rotation3ds, InitRotations),
    TRACK(TAG_SCL_TRACK, scale, scales, Point3ds, InitScales),
    TRACK(TAG_MORPH_TRACK, morph, morphNames, MorphSlot3ds, InitMorphNames),
    {TAG_HIDE_TRACK, offsetof(ObjectMotion3ds, hideKeyCount), offsetof(ObjectMotion3ds, hideFlags),
     offsetof(ObjectMotion3ds, hideKeys), kNoValues, 0, InitZero},
};
// valueBytes serves as the stride when values are allocated and copied, so these sizes are pinned
// here.
static_assert(sizeof(MorphSlot3ds) == kMorphSlot3ds && sizeof(Rotation3ds) == 16);

// T must be the declared type of the field at off: uint32_t for counts, uint16_t for flags and
// KeyFields3ds* for keys.
template <typename T> static T& At(ObjectMotion3ds* m, size_t off) {
    return *reinterpret_cast<T*>(reinterpret_cast<char*>(m) + off);
}
template <typename T> static const T& At(const ObjectMotion3ds* m, size_t off) {
    return *reinterpret_cast<const T*>(reinterpret_cast<const char*>(m) + off);
}

// Frees the keys and any values and zeroes the count. Flags are left for the caller to reset.
static void FreeTrack(ObjectMotion3ds* m, const TrackKind& t) {
    free(At<KeyFields3ds*>(m, t.keys));
    At<KeyFields3ds*>(m, t.keys) = nullptr;
    if (t.values != kNoValues) {
        free(At<void*>(m, t.values));
        At<void*>(m, t.values) = nullptr;
    }
    At<uint32_t>(m, t.count) = 0;
}

static const void* TrackValues(const ObjectMotion3ds* m, const TrackKind& t) {
    return t.values == kNoValues ? nullptr : At<void*>(m, t.values);
}

// ----------------------------------------------------------------- records

void NewObjectMotion3ds(ObjectMotion3ds** motion, uint32_t posKeys, uint32_t rotKeys,
                        uint32_t scaleKeys, uint32_t morphKeys, uint32_t hideKeys) {
    // morphSmooth defaults to 24 only for a record obtained fresh; an existing record keeps its
    // value.
    bool fresh = false;
    ObjectMotion3ds* m = ObtainRecord(motion, &fresh);
    if (!m) return;
    if (fresh) m->morphSmooth = 24.0f;
    const uint32_t counts[] = {posKeys, rotKeys, scaleKeys, morphKeys, hideKeys};
    for (int i = 0; i < 5; ++i) {
        const TrackKind& t = kTracks[i];
        uint32_t n = counts[i];
        // A count of 0 leaves that track as it was. For example, NewObjectMotion3ds(&m, 5, 0, 0,
        // 0, 0) on an existing record replaces only its position track.
        if (n == 0) continue;
        FreeTrack(m, t);
        At<uint16_t>(m, t.flags) = 0;
        auto* keys = static_cast<KeyFields3ds*>(calloc(n, sizeof(KeyFields3ds)));
        void* values = t.valueBytes ? calloc(n, t.valueBytes) : nullptr;
        // Tracks handled earlier in this call keep their new arrays, while this track is left
        // freed and empty.
        if (!keys || (t.valueBytes && !values)) {
            // The count stays 0, so the record never claims keys it lacks.
            free(keys);
            free(values);
            PushError3ds(ERR_NO_MEM);
            return;
        }
        // For the hide track, values is null and InitZero ignores it.
        t.init(values, n);
        At<KeyFields3ds*>(m, t.keys) = keys;
        if (t.values != kNoValues) At<void*>(m, t.values) = values;
        At<uint32_t>(m, t.count) = n;
    }
}

void DeleteObjectMotion3ds(ObjectMotion3ds** motion) {
    if (!motion || !*motion) return;
    for (const TrackKind& t : kTracks)
        FreeTrack(*motion, t);
    free(*motion);
    *motion = nullptr;
}

static Chunk3dsNode* Search(Chunk3dsNode* node, uint16_t tag) {
    Chunk3dsNode* found = nullptr;
    SearchChunk3ds(node, tag, &found);
    return found;
}

// The data of a chunk found in a subtree, or null.
template <typename T> static T* DataOf(Chunk3dsNode* chunk) {
    // Once an error is pending nothing more is read, so the fields that follow keep their
    // defaults.
    if (!chunk || ErrorPending3ds()) return nullptr;
    return static_cast<T*>(ReadChunkData3ds(chunk));
}

// Reads from a duplicate of the node, so the key and value arrays can be moved out of its data
// into the record without changing the database's own node.
void ReadObjectMotion3ds(Chunk3dsNode* node, ObjectMotion3ds** motion) {
    if (!node || !motion) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    if (node->tag != TAG_OBJECT_NODE) {
        PushError3ds(ERR_WRONG_OBJECT);
        return;
    }
    // Name, flags and parent all come from the header: without it there is
    // nothing sound to fill in.
    if (!Search(node, TAG_NODE_HEADER)) {
        PushError3ds(ERR_UNFOUND_CHUNK);
        return;
    }
    Chunk3dsNode* copy = nullptr;
    DuplicateChunk3ds(node, &copy);
    if (!copy || ErrorPending3ds()) {
        DeleteChunk3ds(&copy);
        return;
    }
    // An empty record is created only when the caller passed none; otherwise the caller's record
    // is overwritten field by field.
    if (!*motion) NewObjectMotion3ds(motion, 0, 0, 0, 0, 0);
    ObjectMotion3ds* m = *motion;
    if (m && !ErrorPending3ds()) {
        Chunk3dsNode* hdr = Search(copy, TAG_NODE_HEADER);
        // If the header's data cannot be read, name and flags keep their earlier values.
        if (auto* h = DataOf<NodeHeaderData3ds>(hdr)) {
            CopyName(m->name, h->name);
            m->flags1 = h->flags1;
            m->flags2 = h->flags2;
        }
        auto* parent = DataOf<StringData3ds>(Search(hdr, TAG_PARENT_NAME));
        // Missing chunks give defaults: empty parent and instance, zero pivot and box, and a
        // morphSmooth of 0 rather than the 24 a new record starts with.
        CopyName(m->parent, parent ? parent->text : "");
        auto* inst = DataOf<StringData3ds>(Search(copy, TAG_INSTANCE_NAME));
        CopyName(m->instance, inst ? inst->text : "");
        auto* pivot = DataOf<PointData3ds>(Search(copy, TAG_PIVOT));
        m->pivot = pivot ? pivot->point : Point3ds{0, 0, 0};
        auto* box = DataOf<BoundBoxData3ds>(Search(copy, TAG_BOUNDBOX));
        m->boundMin = box ? box->min : Point3ds{0, 0, 0};
        m->boundMax = box ? box->max : Point3ds{0, 0, 0};
        auto* smooth = DataOf<FloatData3ds>(Search(copy, TAG_MORPH_SMOOTH));
        m->morphSmooth = smooth ? smooth->value : 0.0f;
        for (const TrackKind& t : kTracks) {
            if (ErrorPending3ds()) break;
            // Every track is emptied first, so a track the node lacks ends up empty even if the
            // record had one.
            FreeTrack(m, t);
            At<uint16_t>(m, t.flags) = 0;
            auto* track = DataOf<TrackData3ds>(Search(copy, t.tag));
            if (!track) continue;
            // Moved out of the copy's data; the copy is freed below.
            At<uint16_t>(m, t.flags) = track->flags;
            At<KeyFields3ds*>(m, t.keys) = track->keys;
            // Null keys give a count of 0, whatever keyCount says.
            At<uint32_t>(m, t.count) = track->keys ? track->keyCount : 0;
            // The hide track has no field for values, so any values its chunk holds are freed
            // here.
            if (t.values != kNoValues)
                At<void*>(m, t.values) = track->values;
            else
                free(track->values);
            // The copy's track data is cleared so that, when DeleteChunk3ds frees the copy, it no
            // longer refers to arrays the record now owns.
            track->keys = nullptr;
            track->values = nullptr;
            track->keyCount = 0;
        }
    }
    DeleteChunk3ds(&copy);
}

// A name with no object node changes nothing and records no error, unlike a missing index in
// GetIndexedMotion3ds.
void GetNamedMotion3ds(Database3ds* db, const char* name, ObjectMotion3ds** motion) {
    if (!db || !name || !motion) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    if (!CheckMeshDatabase3ds(db)) return;
    Chunk3dsNode* node = FindNodeTagByNameAndType3ds(db, name, TAG_OBJECT_NODE);
    if (!ErrorPending3ds() && node) ReadObjectMotion3ds(node, motion);
}

void GetIndexedMotion3ds(Database3ds* db, uint32_t n, ObjectMotion3ds** motion) {
    if (!db || !motion) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    if (!CheckMeshDatabase3ds(db)) return;
    Chunk3dsNode* node = GetNodeTagByIndex3ds(db, n, TAG_OBJECT_NODE);
    if (ErrorPending3ds()) return;
    if (!node) {
        PushError3ds(ERR_INVALID_ARG); // no object node with that number
        return;
    }
    ReadObjectMotion3ds(node, motion);
}

// Every text the record would store must fit before anything is built.
static bool MotionTextsFit(const ObjectMotion3ds* m) {
    // Checked before any chunk is built, so a text that is too long leaves the database untouched.
    // strnlen stops at kMorphSlot3ds, so a slot without a 0 is measured as the full slot.
    bool ok = NameFits(m->name) && NameFits(m->instance) && NameFits(m->parent);
    for (uint32_t k = 0; ok && m->morphNames && m->morphKeys && k < m->morphKeyCount; ++k)
        ok = strnlen(m->morphNames[k].name, kMorphSlot3ds) <= size_t(kMorphName3ds);
    if (!ok) PushError3ds(ERR_STRING_TOO_LONG);
    return ok;
}

static void StoreTrack(Chunk3dsNode* node, const ObjectMotion3ds* m, const TrackKind& t) {
    uint32_t count = At<uint32_t>(m, t.count);
    auto* keys = At<KeyFields3ds*>(m, t.keys);
    const void* values = TrackValues(m, t);
    // Empty tracks, and tracks missing their arrays, are not stored at all.
    if (count == 0 || !keys || (t.valueBytes && !values)) return;
    Chunk3dsNode* c = AddChunk(node, t.tag, 0);
    if (!c) return;
    auto* track = static_cast<TrackData3ds*>(c->data);
    track->flags = At<uint16_t>(m, t.flags);
    track->keys = CopyArray(keys, count, 0);
    if (t.valueBytes)
        track->values =
            CopyArray(static_cast<const char*>(values), size_t(count) * t.valueBytes, 0);
    // keyCount is set only when every copy succeeded, so the chunk never claims keys it lacks.
    if (track->keys && (!t.valueBytes || track->values)) track->keyCount = count;
}

void StoreMotion3ds(Database3ds* db, const ObjectMotion3ds* m) {
    if (!db || !m) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    if (!CheckMeshDatabase3ds(db) || !MotionTextsFit(m)) return;
    Chunk3dsNode* kf = ChildOrNewChunk3ds(db->topchunk, TAG_KEYFRAMER);
    // Each call adds a new object node under the keyframer; an existing node of the same name is
    // not replaced.
    Chunk3dsNode* node = kf && !ErrorPending3ds() ? AddChunk(kf, TAG_OBJECT_NODE, 0) : nullptr;
    if (!node) return;
    MakeNodeTagListDirt3ds(db);

    // Numbered and linked to its parent when the database is saved.
    Chunk3dsNode* id = AddChunk(node, TAG_NODE_ID, 0);
    if (!id) return;
    static_cast<NodeIdData3ds*>(id->data)->id = -1;
    Chunk3dsNode* hdr = AddChunk(node, TAG_NODE_HEADER, 0);
    if (!hdr) return;
    auto* h = static_cast<NodeHeaderData3ds*>(hdr->data);
    h->flags1 = m->flags1;
    h->flags2 = m->flags2;
    h->parent = -1;
    if (!(h->name = DupName(m->name))) return;
    // An empty text would name a node called "", not "no parent".
    if (m->parent[0]) {
        Chunk3dsNode* pn = AddChunk(hdr, TAG_PARENT_NAME, 0);
        if (!pn || !(static_cast<StringData3ds*>(pn->data)->text = DupName(m->parent))) return;
    }
    if (m->instance[0]) {
        Chunk3dsNode* inst = AddChunk(node, TAG_INSTANCE_NAME, 0);
        if (!inst || !(static_cast<StringData3ds*>(inst->data)->text = DupName(m->instance)))
            return;
    }
    // A node named "$$$DUMMY" is stored without a bound box.
    if (strcmp(m->name, "$$$DUMMY") != 0) {
        Chunk3dsNode* box = AddChunk(node, TAG_BOUNDBOX, 0);
        if (!box) return;
        *static_cast<BoundBoxData3ds*>(box->data) = {m->boundMin, m->boundMax};
    }
    // The morph smooth chunk is written only when bit 0 of flags2 is set; otherwise morphSmooth is
    // not stored.
    if (m->flags2 & 0x0001) {
        Chunk3dsNode* smooth = AddChunk(node, TAG_MORPH_SMOOTH, 0);
        if (!smooth) return;
        static_cast<FloatData3ds*>(smooth->data)->value = m->morphSmooth;
    }
    Chunk3dsNode* pivot = AddChunk(node, TAG_PIVOT, 0);
    if (!pivot) return;
    static_cast<PointData3ds*>(pivot->data)->point = m->pivot;
    for (const TrackKind& t : kTracks) {
        StoreTrack(node, m, t);
        if (ErrorPending3ds()) return;
    }
}

// ------------------------------------------------------- keyframer settings

void NewKfSettings3ds(KfSettings3ds** settings) {
    // The defaults also overwrite every field of an existing record.
    if (KfSettings3ds* s = ObtainRecord(settings)) *s = {30, 0, {false, 0, 30}};
}

void DeleteKfSettings3ds(KfSettings3ds** settings) {
    if (!settings || !*settings) return;
    free(*settings);
    *settings = nullptr;
}

void GetKeyInfo3ds(Database3ds* db, KfSettings3ds* key) {
    ASSERT3DS(key != nullptr, "GetKeyInfo3ds: arg *key cannot be NULL");
    if (!CheckMeshDatabase3ds(db)) return;
    // ChildOrNewChunk3ds adds a keyframer chunk if there is none, so even this read can change the
    // database. Fields whose chunk is missing keep the caller's values.
    Chunk3dsNode* kf = ChildOrNewChunk3ds(db->topchunk, TAG_KEYFRAMER);
    if (!kf || ErrorPending3ds()) return;
    if (auto* h = DataOf<KfHeaderData3ds>(Child(kf, TAG_KF_HEADER))) key->length = h->animLength;
    if (auto* c = DataOf<LongData3ds>(Child(kf, TAG_KF_CURTIME))) key->currentFrame = c->value;
}

void PutKeyInfo3ds(Database3ds* db, const KfSettings3ds* key) {
    if (!db || !key) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    if (!CheckMeshDatabase3ds(db)) return;
    Chunk3dsNode* kf = ChildOrNewChunk3ds(db->topchunk, TAG_KEYFRAMER);
    if (!kf || ErrorPending3ds()) return;
    // An existing header keeps its other fields and only its length changes; a new header also
    // gets revision 5 and an empty filename.
    if (Chunk3dsNode* hdr = Child(kf, TAG_KF_HEADER)) {
        auto* h = static_cast<KfHeaderData3ds*>(EditableChunkData3ds(hdr));
        if (!h) return;
        h->animLength = key->length;
    } else {
        hdr = AddChunk(kf, TAG_KF_HEADER, 0);
        if (!hdr) return;
        auto* h = static_cast<KfHeaderData3ds*>(hdr->data);
        h->revision = 5;
        h->animLength = key->length;
        if (!(h->filename = strdup(""))) {
            PushError3ds(ERR_NO_MEM);
            return;
        }
    }
    Chunk3dsNode* cur = Child(kf, TAG_KF_CURTIME);
    // c stays null, and nothing is written, when the existing chunk's data cannot be made editable
    // or a new chunk cannot be added.
    auto* c = static_cast<LongData3ds*>(cur ? EditableChunkData3ds(cur) : nullptr);
    if (!cur) {
        cur = AddChunk(kf, TAG_KF_CURTIME, 0);
        if (cur) c = static_cast<LongData3ds*>(cur->data);
    }
    if (c) c->value = key->currentFrame;
}

void GetKfSegment3ds(Database3ds* db, KfSegment3ds* segment) {
    if (!db || !segment) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    if (!CheckMeshDatabase3ds(db)) return;
    Chunk3dsNode* seg = Child(Child(db->topchunk, TAG_KEYFRAMER), TAG_KF_SEGMENT);
    // Without a segment chunk the segment is left as passed in, including used; GetKfSettings3ds
    // passes one with fresh defaults.
    if (auto* d = DataOf<KfSegmentData3ds>(seg)) {
        segment->used = true;
        segment->begin = d->begin;
        segment->end = d->end;
    }
}

void PutKfSegment3ds(Database3ds* db, const KfSegment3ds* segment) {
    if (!db || !segment) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    if (!CheckMeshDatabase3ds(db)) return;
    Chunk3dsNode* kf = ChildOrNewChunk3ds(db->topchunk, TAG_KEYFRAMER);
    if (!kf || ErrorPending3ds()) return;
    // An unused segment removes any stored one by emptying its chunk rather than unlinking it.
    if (!segment->used) {
        // An emptied chunk (tag 0) is not written.
        if (Chunk3dsNode* seg = Child(kf, TAG_KF_SEGMENT)) ClearChunk3ds(seg);
        return;
    }
    Chunk3dsNode* seg = nullptr;
    // Any old segment chunk is replaced by an empty one, whose data is then allocated and filled.
    ReplaceChildChunk3ds(kf, TAG_KF_SEGMENT, &seg);
    auto* d = seg && !ErrorPending3ds() ? static_cast<KfSegmentData3ds*>(AllocChunkData3ds(seg))
                                        : nullptr;
    if (d) *d = {segment->begin, segment->end};
}

void GetKfSettings3ds(Database3ds* db, KfSettings3ds** settings) {
    if (!db || !settings) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    // Defaults come first, so values the database lacks keep them. Key info follows, then the
    // segment, and the first pending error stops the sequence.
    NewKfSettings3ds(settings);
    if (ErrorPending3ds()) return;
    GetKeyInfo3ds(db, *settings);
    if (ErrorPending3ds()) return;
    GetKfSegment3ds(db, &(*settings)->segment);
}

void PutKfSettings3ds(Database3ds* db, const KfSettings3ds* settings) {
    if (!db || !settings) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    PutKeyInfo3ds(db, settings);
    if (ErrorPending3ds()) return;
    PutKfSegment3ds(db, &settings->segment);
}

// -------------------------------------------------------------- node lists

uint32_t CountNodes3ds(Database3ds* db, uint16_t tag) {
    if (!CheckMeshDatabase3ds(db)) return 0;
    // The node list is brought up to date first, because the count comes from its entries, matched
    // by their chunk's tag.
    UpdateNodeTagList3ds(db);
    if (ErrorPending3ds() || !db->nodelist) return 0;
    uint32_t n = 0;
    for (uint32_t i = 0; i < db->nodelist->count; ++i)
        if (db->nodelist->list[i].chunk && db->nodelist->list[i].chunk->tag == tag) ++n;
    return n;
}

void ListNodeNames3ds(Database3ds* db, uint16_t tag, NameStrings3ds** names) {
    if (!db || !names) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    uint32_t count = CountNodes3ds(db, tag);
    if (ErrorPending3ds()) return;
    // Space for count names is set up first; each matching entry then adds its name in list order,
    // with "" for an unnamed entry.
    InitNameStrings3ds(names, count);
    for (uint32_t i = 0; db->nodelist && *names && i < db->nodelist->count && !ErrorPending3ds();
         ++i) {
        const NodeTag3ds& e = db->nodelist->list[i];
        if (e.chunk && e.chunk->tag == tag) AddToNameStrings3ds(e.name ? e.name : "", *names);
    }
}

uint32_t CountObjectMotions3ds(Database3ds* db) {
    return CountNodes3ds(db, TAG_OBJECT_NODE);
}

void ListObjectMotionNames3ds(Database3ds* db, NameStrings3ds** names) {
    ListNodeNames3ds(db, TAG_OBJECT_NODE, names);
}

// The target node that goes with a camera or spot node, 0 for other kinds.
static uint16_t CompanionTag(uint16_t tag) {
    // Camera nodes pair with TAG_TARGET_NODE and spot nodes with TAG_LTARGET_NODE; other kinds
    // have no companion.
    return tag == TAG_CAMERA_NODE ? TAG_TARGET_NODE : tag == TAG_SPOT_NODE ? TAG_LTARGET_NODE : 0;
}

// The node list's name of a node ("name.instance" for an instance).
static std::string ListName(Database3ds* db, Chunk3dsNode* node) {
    // Matched by chunk pointer. A node missing from the list gives "", which is then the name used
    // in the companion search.
    for (uint32_t i = 0; db->nodelist && i < db->nodelist->count; ++i)
        if (db->nodelist->list[i].chunk == node && db->nodelist->list[i].name)
            return db->nodelist->list[i].name;
    return "";
}

static void DeleteNode(Database3ds* db, Chunk3dsNode* node, uint16_t tag) {
    if (!node) return;
    Chunk3dsNode* kf = Child(db->topchunk, TAG_KEYFRAMER);
    Chunk3dsNode* companion = nullptr;
    // The companion is looked up by the node's list name before anything is removed, while the
    // list still describes the keyframer. The list is marked dirty only after both nodes are
    // removed.
    if (uint16_t ct = CompanionTag(tag))
        companion = FindNodeTagByNameAndType3ds(db, ListName(db, node).c_str(), ct);
    RemoveChild(kf, node);
    if (companion) RemoveChild(kf, companion);
    MakeNodeTagListDirt3ds(db);
}

void DeleteNodeByName3ds(Database3ds* db, const char* name, uint16_t tag) {
    if (!db || !name) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    if (!CheckMeshDatabase3ds(db)) return;
    Chunk3dsNode* node = FindNodeTagByNameAndType3ds(db, name, tag);
    // A name with no node of that tag yields null, which DeleteNode ignores, so nothing is deleted
    // and no error is recorded.
    if (!ErrorPending3ds()) DeleteNode(db, node, tag);
}

void DeleteNodeByIndex3ds(Database3ds* db, uint32_t n, uint16_t tag) {
    if (!CheckMeshDatabase3ds(db)) return;
    Chunk3dsNode* node = GetNodeTagByIndex3ds(db, n, tag);
    if (!ErrorPending3ds()) DeleteNode(db, node, tag);
}

// Puts a memory-only copy of node into the target's keyframer, in place of a
// node of the same tag and name.
static void CopyOneNode(Database3ds* target, Chunk3dsNode* node, const std::string& name) {
    uint16_t tag = uint16_t(node->tag);
    Chunk3dsNode* copy = nullptr;
    DuplicateChunk3ds(node, &copy);
    // The copy is disconnected before it joins the target.
    if (copy && !ErrorPending3ds()) DisconnectChunk3ds(copy);
    Chunk3dsNode* kf =
        ErrorPending3ds() ? nullptr : ChildOrNewChunk3ds(target->topchunk, TAG_KEYFRAMER);
    // The node to replace is looked up by the source node's name and the same tag.
    Chunk3dsNode* old = kf ? FindNodeTagByNameAndType3ds(target, name.c_str(), tag) : nullptr;
    if (!copy || !kf || ErrorPending3ds()) {
        DeleteChunk3ds(&copy);
        return;
    }
    // When the old node can be replaced in place, the copy takes its position and the old node is
    // deleted. Otherwise the copy is added as a new child and any old node stays.
    if (old && ReplaceInList(kf, old, copy))
        DeleteChunk3ds(&old);
    else
        InsertChildChunk3ds(kf, copy);
    MakeNodeTagListDirt3ds(target);
}

static void CopyNode(Database3ds* target, Database3ds* source, Chunk3dsNode* node, uint16_t tag) {
    if (!node) return;
    // The name comes from the source's node list. A camera or spot node brings its target node
    // along, copied under the same name after it.
    std::string name = ListName(source, node);
    Chunk3dsNode* companion = nullptr;
    if (uint16_t ct = CompanionTag(tag))
        companion = FindNodeTagByNameAndType3ds(source, name.c_str(), ct);
    CopyOneNode(target, node, name);
    if (companion && !ErrorPending3ds()) CopyOneNode(target, companion, name);
}

void CopyNodeByName3ds(Database3ds* target, Database3ds* source, const char* name, uint16_t tag) {
    if (!target || !source || !name) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    // Both databases must pass the mesh check before anything is looked up.
    if (!CheckMeshDatabase3ds(source) || !CheckMeshDatabase3ds(target)) return;
    Chunk3dsNode* node = FindNodeTagByNameAndType3ds(source, name, tag);
    if (!ErrorPending3ds()) CopyNode(target, source, node, tag);
}

void CopyNodeByIndex3ds(Database3ds* target, Database3ds* source, uint32_t n, uint16_t tag) {
    if (!target || !source) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    if (!CheckMeshDatabase3ds(source) || !CheckMeshDatabase3ds(target)) return;
    Chunk3dsNode* node = GetNodeTagByIndex3ds(source, n, tag);
    if (!ErrorPending3ds()) CopyNode(target, source, node, tag);
}
