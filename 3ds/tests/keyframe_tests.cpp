// Keyframe data: motion records, storing object nodes in the order files
// have them, parents by name, reading nodes written elsewhere, the keyframer
// settings, and node lists, deletion and copying.
#include "3ds_fixture.h"

#include <cstring>

#include "3dskey.h"

namespace {

using Motions = Toolkit3ds;
using MotionStore = Toolkit3ds;
using KfSettings = Toolkit3ds;
using KfNodes = Toolkit3ds;

// Builds a motion with n position and n rotation keys and no scale, morph or hide keys, then names
// it. The name is copied with strcpy, so it must fit the record's name field.
ObjectMotion3ds* NamedMotion(const char* name, uint32_t n) {
    ObjectMotion3ds* m = nullptr;
    NewObjectMotion3ds(&m, n, n, 0, 0, 0);
    strcpy(m->name, name);
    return m;
}

// Every track filled, spline values on some keys.
ObjectMotion3ds* RichMotion() {
    // The counts go in the order position, rotation, scale, morph, hide: 2, 2, 1, 1 and 3 keys
    // here, matching the arrays filled below.
    ObjectMotion3ds* m = nullptr;
    NewObjectMotion3ds(&m, 2, 2, 1, 1, 3);
    strcpy(m->name, "arm");
    strcpy(m->instance, "left");
    m->flags1 = 0x4000;
    // In the round-trip test, morphSmooth reads back only for a record whose flags2 has this bit
    // set. A record with it clear gets 0 back, so this bit keeps the 12.5 below.
    m->flags2 = 0x0001;
    m->pivot = {1, 2, 3};
    m->boundMin = {-1, -1, -1};
    m->boundMax = {1, 1, 1};
    m->morphSmooth = 12.5f;
    m->posFlags = 2;
    m->rotFlags = 3;
    // Gives the two position and rotation keys times 0 and 10 and distinct values, so a swap or a
    // dropped key shows up in the comparison.
    for (uint32_t k = 0; k < 2; ++k) {
        m->posKeys[k].time = k * 10;
        m->rotKeys[k].time = k * 10;
        m->positions[k] = {float(k), 2, 3};
        m->rotations[k] = {0.5f * float(k), 0, 1, 0};
    }
    // Only some keys carry spline values, set by their flags. The round trip has to keep both the
    // flags and the values they bring with them.
    m->posKeys[1].flags = 0x01 | 0x10;
    m->posKeys[1].tension = 0.25f;
    m->posKeys[1].easeFrom = 0.75f;
    m->rotKeys[0].flags = 0x04;
    m->rotKeys[0].bias = -1;
    m->scaleKeys[0].time = 5;
    m->scales[0] = {2, 2, 2};
    strcpy(m->morphNames[0].name, "target");
    // The hide keys get times 7, 8 and 9.
    for (uint32_t k = 0; k < 3; ++k)
        m->hideKeys[k].time = 7 + k;
    return m;
}

// Compares n keys field by field with exact float equality. Values pass through a file as raw
// floats, so no tolerance is needed.
void ExpectSameKeys(const KeyFields3ds* a, const KeyFields3ds* b, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) {
        EXPECT_EQ(a[k].time, b[k].time);
        EXPECT_EQ(a[k].flags, b[k].flags);
        EXPECT_EQ(a[k].tension, b[k].tension);
        EXPECT_EQ(a[k].continuity, b[k].continuity);
        EXPECT_EQ(a[k].bias, b[k].bias);
        EXPECT_EQ(a[k].easeTo, b[k].easeTo);
        EXPECT_EQ(a[k].easeFrom, b[k].easeFrom);
    }
}

// Each track's count is checked with ASSERT before its arrays are compared. A mismatch then leaves
// this helper before it reads past the shorter array. Fixed-size parts are compared over their
// sizeof bytes and arrays over count times element size.
void ExpectSameMotion(const ObjectMotion3ds* a, const ObjectMotion3ds* b) {
    EXPECT_STREQ(a->name, b->name);
    EXPECT_STREQ(a->parent, b->parent);
    EXPECT_STREQ(a->instance, b->instance);
    EXPECT_EQ(a->flags1, b->flags1);
    EXPECT_EQ(a->flags2, b->flags2);
    EXPECT_TRUE(Same(&a->pivot, &b->pivot, sizeof a->pivot));
    EXPECT_TRUE(Same(&a->boundMin, &b->boundMin, sizeof a->boundMin));
    EXPECT_TRUE(Same(&a->boundMax, &b->boundMax, sizeof a->boundMax));
    EXPECT_EQ(a->morphSmooth, b->morphSmooth);
    ASSERT_EQ(a->posKeyCount, b->posKeyCount);
    EXPECT_EQ(a->posFlags, b->posFlags);
    ExpectSameKeys(a->posKeys, b->posKeys, a->posKeyCount);
    EXPECT_TRUE(Same(a->positions, b->positions, a->posKeyCount * sizeof(Point3ds)));
    ASSERT_EQ(a->rotKeyCount, b->rotKeyCount);
    EXPECT_EQ(a->rotFlags, b->rotFlags);
    ExpectSameKeys(a->rotKeys, b->rotKeys, a->rotKeyCount);
    EXPECT_TRUE(Same(a->rotations, b->rotations, a->rotKeyCount * sizeof(Rotation3ds)));
    ASSERT_EQ(a->scaleKeyCount, b->scaleKeyCount);
    ExpectSameKeys(a->scaleKeys, b->scaleKeys, a->scaleKeyCount);
    EXPECT_TRUE(Same(a->scales, b->scales, a->scaleKeyCount * sizeof(Point3ds)));
    ASSERT_EQ(a->morphKeyCount, b->morphKeyCount);
    for (uint32_t k = 0; k < a->morphKeyCount; ++k)
        EXPECT_STREQ(a->morphNames[k].name, b->morphNames[k].name);
    ASSERT_EQ(a->hideKeyCount, b->hideKeyCount);
    ExpectSameKeys(a->hideKeys, b->hideKeys, a->hideKeyCount);
}

// Returns the i-th child of the keyframer chunk that has the object node tag, or nullptr if there
// is no keyframer or too few such nodes. Because of the &&, n grows only on matching tags, so
// nodes with other tags are not counted.
Chunk3dsNode* NodeAt(Database3ds* db, int i) {
    Chunk3dsNode* kf = Find(db->topchunk, TAG_KEYFRAMER);
    int n = 0;
    for (Chunk3dsNode* c = kf ? kf->children : nullptr; c; c = c->sibling)
        if (c->tag == TAG_OBJECT_NODE && n++ == i) return c;
    return nullptr;
}

// Lays out a track as a u16 of flags, two u32 zeros, a u32 key count and then the raw key bytes.
Bytes Track(uint16_t flags, const std::vector<Bytes>& keys) {
    Bytes t;
    t.u16(flags).u32(0).u32(0).u32(uint32_t(keys.size()));
    for (const Bytes& k : keys)
        t.add(k);
    return t;
}

} // namespace

// ----------------------------------------------------------------- records

TEST_F(Motions, NewMotionGivesRestingKeys) {
    // A fresh motion has every key at time 0, zero positions and rotations with angle 0 and z 1.
    // It has the default morphSmooth of 24, and null arrays for the tracks given a zero count.
    ObjectMotion3ds* m = nullptr;
    NewObjectMotion3ds(&m, 2, 2, 0, 0, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->name, "");
    EXPECT_EQ(m->morphSmooth, 24.0f);
    EXPECT_EQ(m->posKeyCount, 2u);
    EXPECT_EQ(m->rotKeyCount, 2u);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(m->posKeys[k].time, 0u);
        EXPECT_EQ(m->positions[k].x, 0);
        EXPECT_EQ(m->rotations[k].angle, 0);
        EXPECT_EQ(m->rotations[k].x, 0);
        EXPECT_EQ(m->rotations[k].z, 1);
    }
    EXPECT_EQ(m->scaleKeyCount, 0u);
    EXPECT_EQ(m->scaleKeys, nullptr);
    EXPECT_EQ(m->morphKeyCount, 0u);
    EXPECT_EQ(m->hideKeys, nullptr);

    // A second call sets only the tracks it is given counts for.
    m->positions[0].x = 5;
    // The counts are 0, 0, 1, 2, 0. The position track keeps the 5 set above, while the new scale
    // and morph tracks get their default values (1 and " ").
    NewObjectMotion3ds(&m, 0, 0, 1, 2, 0);
    EXPECT_EQ(m->positions[0].x, 5);
    EXPECT_EQ(m->scales[0].y, 1);
    EXPECT_STREQ(m->morphNames[1].name, " ");
    EXPECT_TRUE(Codes().empty());
    // Delete also sets the caller's pointer to nullptr.
    DeleteObjectMotion3ds(&m);
    EXPECT_EQ(m, nullptr);
}

// ------------------------------------------------------------ store and read

TEST_F(MotionStore, MotionsRoundTripThroughSaveAndLoad) {
    // The child's parent names the rich motion as name.instance. The same joined form is used
    // below to look the rich motion up by name.
    Database3ds* db = NewMeshDatabase();
    ObjectMotion3ds* rich = RichMotion();
    ObjectMotion3ds* child = NamedMotion("hand", 1);
    strcpy(child->parent, "arm.left"); // stored before its parent is fine
    child->morphSmooth = 99;           // not stored: flags2 bit clear
    StoreMotion3ds(db, child);
    StoreMotion3ds(db, rich);
    ASSERT_TRUE(Codes().empty());
    SaveFile(Path(), db);
    DeleteDatabase3ds(&db);

    // Index 0 is the child because it was stored first. back is read into a second time, so the
    // rich motion's larger tracks have to make way for the child's.
    db = LoadFile(Path());
    EXPECT_EQ(CountObjectMotions3ds(db), 2u);
    ObjectMotion3ds* back = nullptr;
    GetNamedMotion3ds(db, "arm.left", &back);
    ASSERT_NE(back, nullptr);
    ExpectSameMotion(rich, back);
    GetIndexedMotion3ds(db, 0, &back);
    child->morphSmooth = 0; // read back as 0 when the file has none
    ExpectSameMotion(child, back);
    EXPECT_TRUE(Codes().empty());
    DeleteObjectMotion3ds(&back);
    DeleteObjectMotion3ds(&rich);
    DeleteObjectMotion3ds(&child);
    DeleteDatabase3ds(&db);
}

TEST_F(MotionStore, NodeChunksComeInFileOrder) {
    // Three nodes come from one record. The first is full; the other two are stripped of instance,
    // flags2 and position keys.
    Database3ds* db = NewMeshDatabase();
    ObjectMotion3ds* m = RichMotion();
    StoreMotion3ds(db, m);
    strcpy(m->name, "$$$DUMMY");
    m->instance[0] = '\0';
    m->flags2 = 0;
    // The key arrays stay allocated with count 0. Delete still frees them, but the writer must go
    // by the count.
    m->posKeyCount = 0; // arrays still there: not written
    StoreMotion3ds(db, m);
    // Storing the same name again adds a node rather than replacing one. That gives three nodes in
    // all.
    StoreMotion3ds(db, m); // same name again: a second node
    KfSettings3ds* kfs = nullptr;
    NewKfSettings3ds(&kfs);
    kfs->segment.used = true;
    PutKfSettings3ds(db, kfs); // added after the nodes, placed before them
    DeleteKfSettings3ds(&kfs);
    DeleteObjectMotion3ds(&m);
    SaveFile(Path(), db);
    DeleteDatabase3ds(&db);

    db = LoadFile(Path());
    Chunk3dsNode* kf = Find(db->topchunk, TAG_KEYFRAMER);
    // The three settings chunks come before the three nodes, whatever the order of the calls.
    // 0xB008 is here only because segment.used is set; the settings test shows it gone when unset.
    EXPECT_EQ(Tags(kf), (std::vector<uint32_t>{0xB00A, 0xB008, 0xB009, 0xB002, 0xB002, 0xB002}));
    EXPECT_EQ(Tags(NodeAt(db, 0)),
              (std::vector<uint32_t>{0xB030, 0xB010, 0xB011, 0xB014, 0xB015, 0xB013, 0xB020, 0xB021,
                                     0xB022, 0xB026, 0xB029}));
    // The two stripped nodes lack the rich node's 0xB011, 0xB014, 0xB015 and 0xB020. The tracks
    // still holding keys (rotation, scale, morph, hide) are written as before.
    for (int i = 1; i < 3; ++i)
        EXPECT_EQ(Tags(NodeAt(db, i)),
                  (std::vector<uint32_t>{0xB030, 0xB010, 0xB013, 0xB021, 0xB022, 0xB026, 0xB029}));
    // Node numbers follow the order of the nodes.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(
            static_cast<NodeIdData3ds*>(ReadChunkData3ds(Find(NodeAt(db, i), TAG_NODE_ID)))->id, i);
    // Listed names join name and instance with a dot. A node with no instance is listed by its
    // bare name.
    NameStrings3ds* names = nullptr;
    ListObjectMotionNames3ds(db, &names);
    ASSERT_EQ(names->count, 3u);
    EXPECT_STREQ(names->list[0], "arm.left");
    EXPECT_STREQ(names->list[2], "$$$DUMMY");
    ReleaseNameStrings3ds(&names);
    EXPECT_TRUE(Codes().empty());
    DeleteDatabase3ds(&db);
}

TEST_F(MotionStore, ParentsAreResolvedByNameWhenSaving) {
    Database3ds* db = NewMeshDatabase();
    // leaf names its parent before mid is stored, and lost names a parent that no node has.
    const char* nodes[][2] = {{"leaf", "mid"}, {"mid", "root"}, {"root", ""}, {"lost", "ghost"}};
    for (auto& n : nodes) {
        ObjectMotion3ds* m = NamedMotion(n[0], 1);
        strcpy(m->parent, n[1]);
        StoreMotion3ds(db, m);
        DeleteObjectMotion3ds(&m);
    }
    SaveFile(Path(), db);
    DeleteDatabase3ds(&db);

    db = LoadFile(Path());
    // The header holds the parent's node number. leaf gets 1 (mid) and mid gets 2 (root); root has
    // none and ghost cannot be found, so both get -1. Both read back as an empty parent name.
    const int16_t wantNumber[] = {1, 2, -1, -1};
    const char* wantParent[] = {"mid", "root", "", ""};
    for (int i = 0; i < 4; ++i) {
        auto* h =
            static_cast<NodeHeaderData3ds*>(ReadChunkData3ds(Find(NodeAt(db, i), TAG_NODE_HEADER)));
        EXPECT_EQ(h->parent, wantNumber[i]) << i;
        ObjectMotion3ds* m = nullptr;
        GetIndexedMotion3ds(db, uint32_t(i), &m);
        EXPECT_STREQ(m->parent, wantParent[i]) << i;
        DeleteObjectMotion3ds(&m);
    }
    EXPECT_TRUE(Codes().empty());
    DeleteDatabase3ds(&db);
}

TEST_F(MotionStore, ReadsNodesWrittenElsewhere) {
    // Numbers out of order, tracks in another order, spline values, a morph
    // track, a camera node between object nodes.
    auto key = [](uint32_t time, uint16_t flags, std::vector<float> spline, Bytes value) {
        Bytes k;
        k.u32(time).u16(flags);
        for (float f : spline)
            k.f32(f);
        return k.add(value);
    };
    // The box node has number 7, flags 1 and 2, and parent number 3. Its rotation track comes
    // before its position track, and the pivot chunk comes last.
    Bytes box;
    box.add(Chunk(0xB030, Bytes().u16(7)));
    box.add(Chunk(0xB010, Bytes().str("box").u16(1).u16(2).u16(3)));
    box.add(Chunk(0xB021,
                  Track(0, {key(0, 0x0C, {0.5f, 0.25f}, Bytes().f32(1).f32(0).f32(0).f32(1))})));
    // The second key has flags 0x1F and five floats. The read below takes tension from the first
    // float and easeFrom from the last.
    box.add(Chunk(0xB020, Track(4, {key(0, 0, {}, Bytes().f32(1).f32(2).f32(3)),
                                    key(9, 0x1F, {1, 2, 3, 4, 5}, Bytes().f32(4).f32(5).f32(6))})));
    box.add(Chunk(0xB026, Track(0, {key(2, 0, {}, Bytes().str("other"))})));
    box.add(Chunk(0xB013, Bytes().f32(0.5f).f32(0).f32(0)));
    Bytes cam;
    cam.add(Chunk(0xB030, Bytes().u16(5)));
    cam.add(Chunk(0xB010, Bytes().str("cam").u16(0).u16(0).u16(0xFFFF)));
    Bytes root;
    // Number 3 belongs to base, which is third in the list. The box's parent 3 resolves by node
    // number, not by list position, and reads back as "base.one".
    root.add(Chunk(0xB030, Bytes().u16(3)));
    root.add(Chunk(0xB010, Bytes().str("base").u16(0).u16(0).u16(0xFFFF)));
    root.add(Chunk(0xB011, Bytes().str("one")));
    Bytes kf;
    // The keyframer header chunk is written raw, as other packages lay it out.
    kf.add(Chunk(0xB00A, Bytes().u16(5).str("").u32(100)));
    kf.add(Chunk(0xB002, box)).add(Chunk(0xB003, cam)).add(Chunk(0xB002, root));
    WriteBytes(Path(), Chunk(0x4D4D, Chunk(0xB000, kf)).b);

    Database3ds* db = LoadFile(Path());
    ObjectMotion3ds* m = nullptr;
    GetNamedMotion3ds(db, "box", &m);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->flags1, 1);
    EXPECT_EQ(m->flags2, 2);
    EXPECT_STREQ(m->parent, "base.one");
    EXPECT_EQ(m->pivot.x, 0.5f);
    ASSERT_EQ(m->posKeyCount, 2u);
    EXPECT_EQ(m->posFlags, 4);
    EXPECT_EQ(m->posKeys[1].time, 9u);
    EXPECT_EQ(m->posKeys[1].tension, 1);
    EXPECT_EQ(m->posKeys[1].easeFrom, 5);
    EXPECT_EQ(m->positions[1].z, 6);
    ASSERT_EQ(m->rotKeyCount, 1u);
    // The rotation key's flags 0x0C bring two floats, read back as bias 0.5 and easeTo 0.25.
    EXPECT_EQ(m->rotKeys[0].bias, 0.5f);
    EXPECT_EQ(m->rotKeys[0].easeTo, 0.25f);
    EXPECT_EQ(m->rotations[0].z, 1);
    ASSERT_EQ(m->morphKeyCount, 1u);
    EXPECT_STREQ(m->morphNames[0].name, "other");
    // The box node has no scale track and no bound chunk. They read as count 0 with a null array
    // and as zero bounds.
    EXPECT_EQ(m->scaleKeyCount, 0u);
    EXPECT_EQ(m->scales, nullptr);
    EXPECT_EQ(m->boundMax.x, 0);

    // Read into the same record: tracks the node lacks are emptied.
    GetNamedMotion3ds(db, "base.one", &m);
    EXPECT_STREQ(m->instance, "one");
    // base's header parent is 0xFFFF, which reads as an empty parent name.
    EXPECT_STREQ(m->parent, "");
    // Reading into the same record frees the box's position array and zeroes its count.
    EXPECT_EQ(m->posKeyCount, 0u);
    EXPECT_EQ(m->positions, nullptr);
    EXPECT_EQ(CountNodes3ds(db, TAG_CAMERA_NODE), 1u);
    EXPECT_TRUE(Codes().empty());
    DeleteObjectMotion3ds(&m);
    DeleteDatabase3ds(&db);
}

TEST_F(MotionStore, UnnumberedNodesKeepTheirParents) {
    // No node carries a number chunk, as other exporters write them: nodes are
    // counted in list order (a camera between them counts too) and parents
    // refer to that count. A dot in a plain name is no instance name.
    auto node = [](uint16_t tag, const char* name, uint16_t parent) {
        // A node made of only a header chunk: name, two u16 flags of 0 and the parent number.
        return Chunk(tag, Chunk(0xB010, Bytes().str(name).u16(0).u16(0).u16(parent)));
    };
    Bytes kf;
    kf.add(Chunk(0xB00A, Bytes().u16(5).str("").u32(100)));
    // List positions: scene.obj 0, cam 1, arm 2. So arm's parent 0 is scene.obj and hand's parent
    // 2 is arm.
    kf.add(node(0xB002, "scene.obj", 0xFFFF))
        .add(node(0xB003, "cam", 0xFFFF))
        .add(node(0xB002, "arm", 0))
        .add(node(0xB002, "hand", 2))
        .add(node(0xB002, "lost", 9)); // refers to no node
    WriteBytes(Path(), Chunk(0x4D4D, Chunk(0xB000, kf)).b);

    const char* names[] = {"scene.obj", "arm", "hand", "lost"};
    // lost's parent 9 is past the last node and reads back as empty.
    const char* parents[] = {"", "scene.obj", "arm", ""};
    Database3ds* db = LoadFile(Path());
    // Round 0 checks the parsed file, saves and reloads it. Round 1 checks the reloaded one, and
    // its save and reload only leave a database to delete.
    for (int round = 0; round < 2; ++round) {
        ObjectMotion3ds* m = nullptr;
        for (int i = 0; i < 4; ++i) {
            GetNamedMotion3ds(db, names[i], &m);
            ASSERT_NE(m, nullptr);
            EXPECT_STREQ(m->parent, parents[i]) << names[i] << " round " << round;
        }
        // m is read into four times and deleted once.
        DeleteObjectMotion3ds(&m);
        EXPECT_TRUE(Codes().empty());
        // Saved and loaded again, the hierarchy stays.
        std::string again = Path(round ? ".2.3ds" : ".1.3ds");
        SaveFile(again, db);
        DeleteDatabase3ds(&db);
        db = LoadFile(again);
    }
    DeleteDatabase3ds(&db);
}

TEST_F(MotionStore, NodesThatCannotBeReadLeaveTheRecordAlone) {
    Bytes kf;
    // This node has only a number chunk, so the read fails for want of its header.
    kf.add(Chunk(0xB002, Chunk(0xB030, Bytes().u16(0)))); // no header
    kf.add(Chunk(0xB003, Chunk(0xB010, Bytes().str("cam").u16(0).u16(0).u16(0xFFFF))));
    WriteBytes(Path(), Chunk(0x4D4D, Chunk(0xB000, kf)).b);
    Database3ds* db = LoadFile(Path());
    ObjectMotion3ds* m = NamedMotion("kept", 1);
    Chunk3dsNode* kfc = Find(db->topchunk, TAG_KEYFRAMER);
    // A failed read leaves the record's name and keys as they were.
    ReadObjectMotion3ds(kfc->children, &m);
    EXPECT_EQ(Codes(), std::vector<int>{ERR_UNFOUND_CHUNK});
    EXPECT_STREQ(m->name, "kept");
    EXPECT_EQ(m->posKeyCount, 1u);
    // Errors pile up until cleared, so each check clears first to see only its own code.
    ClearErrors3ds();
    ReadObjectMotion3ds(kfc->children->sibling, &m);
    EXPECT_EQ(Codes(), std::vector<int>{ERR_WRONG_OBJECT});
    ClearErrors3ds();
    // Lookups by a camera's name or an unknown name record no error and leave the record alone.
    GetNamedMotion3ds(db, "cam", &m); // a camera, not an object node
    GetNamedMotion3ds(db, "nobody", &m);
    EXPECT_TRUE(Codes().empty());
    EXPECT_STREQ(m->name, "kept");
    DeleteObjectMotion3ds(&m);
    DeleteDatabase3ds(&db);
}

TEST_F(MotionStore, DatabaseChecksAndBadRecords) {
    Database3ds* empty = nullptr;
    NewDatabase3ds(&empty);
    Database3ds* lib = NewMeshDatabase(DB_MATERIAL_LIB);
    ObjectMotion3ds* m = NamedMotion("m", 1);
    // Each bad database gives its own code, and store and indexed read give the same one. The
    // result pointer stays nullptr.
    const struct {
        Database3ds* db;
        int code;
    } cases[] = {
        {nullptr, ERR_INVALID_ARG}, {empty, ERR_INVALID_DATABASE}, {lib, ERR_WRONG_DATABASE}};
    for (const auto& c : cases) {
        ClearErrors3ds();
        StoreMotion3ds(c.db, m);
        EXPECT_EQ(Codes(), std::vector<int>{c.code});
        ClearErrors3ds();
        ObjectMotion3ds* r = nullptr;
        GetIndexedMotion3ds(c.db, 0, &r);
        EXPECT_EQ(Codes(), std::vector<int>{c.code});
        EXPECT_EQ(r, nullptr);
    }
    ClearErrors3ds();
    // A project database with no nodes refuses index 0 with ERR_INVALID_ARG.
    Database3ds* db = NewMeshDatabase(DB_PROJECT);
    ObjectMotion3ds* r = nullptr;
    GetIndexedMotion3ds(db, 0, &r);
    EXPECT_EQ(Codes(), std::vector<int>{ERR_INVALID_ARG}); // no node 0
    ClearErrors3ds();
    // Reusing m with only a morph count keeps its other tracks. The eleven-character morph name
    // then makes the whole store fail, so no node is added.
    NewObjectMotion3ds(&m, 0, 0, 0, 1, 0);
    strcpy(m->morphNames[0].name, "elevenchars");
    StoreMotion3ds(db, m);
    EXPECT_EQ(Codes(), std::vector<int>{ERR_STRING_TOO_LONG});
    EXPECT_EQ(CountObjectMotions3ds(db), 0u);
    DeleteObjectMotion3ds(&m);
    DeleteDatabase3ds(&db);
    DeleteDatabase3ds(&empty);
    DeleteDatabase3ds(&lib);
}

// ----------------------------------------------------------------- settings

TEST_F(KfSettings, SettingsRoundTripAndSegmentComesAndGoes) {
    Database3ds* db = NewMeshDatabase();
    KfSettings3ds* s = nullptr;
    NewKfSettings3ds(&s);
    // New settings default to length 30 and a segment ending at 30 that is not in use.
    EXPECT_EQ(s->length, 30u);
    EXPECT_EQ(s->segment.end, 30u);
    EXPECT_FALSE(s->segment.used);
    s->length = 120;
    s->currentFrame = 17;
    s->segment = {true, 10, 90};
    PutKfSettings3ds(db, s);
    SaveFile(Path(".a.3ds"), db);
    DeleteDatabase3ds(&db);

    db = LoadFile(Path(".a.3ds"));
    KfSettings3ds* back = nullptr;
    // Settings survive the save and load. The release read from the header is 2, per the existing
    // revision-5 note.
    GetKfSettings3ds(db, &back);
    EXPECT_EQ(back->length, 120u);
    EXPECT_EQ(back->currentFrame, 17u);
    EXPECT_TRUE(back->segment.used);
    EXPECT_EQ(back->segment.begin, 10u);
    EXPECT_EQ(back->segment.end, 90u);
    EXPECT_EQ(GetKfRelease3ds(db), 2); // revision 5

    // Unused: the segment chunk goes; the header keeps its revision.
    back->segment.used = false;
    back->length = 60;
    // Putting settings with the segment unused removes its chunk. The keyframer is left with just
    // the two settings chunks.
    PutKfSettings3ds(db, back);
    SaveFile(Path(".b.3ds"), db);
    DeleteDatabase3ds(&db);
    db = LoadFile(Path(".b.3ds"));
    // back is read into again rather than reallocated.
    GetKfSettings3ds(db, &back);
    EXPECT_FALSE(back->segment.used);
    EXPECT_EQ(back->length, 60u);
    EXPECT_EQ(Tags(Find(db->topchunk, TAG_KEYFRAMER)), (std::vector<uint32_t>{0xB00A, 0xB009}));
    EXPECT_TRUE(Codes().empty());
    DeleteKfSettings3ds(&back);
    DeleteKfSettings3ds(&s);
    DeleteDatabase3ds(&db);
}

TEST_F(KfSettings, GetKeyInfoAddsAMissingKeyframerSection) {
    // A file with a top chunk and one version chunk but no keyframer section.
    WriteBytes(Path(), Chunk(0x4D4D, Chunk(0x0002, Bytes().u32(3))).b);
    Database3ds* db = LoadFile(Path());
    // Aggregate order is length, currentFrame, segment.
    KfSettings3ds s = {7, 8, {false, 0, 0}};
    // With nothing to read, the record stays 7 and 8. The call still adds an empty keyframer chunk
    // to the database.
    GetKeyInfo3ds(db, &s);
    EXPECT_EQ(s.length, 7u); // nothing to take: unchanged
    EXPECT_EQ(s.currentFrame, 8u);
    Chunk3dsNode* kf = Find(db->topchunk, TAG_KEYFRAMER);
    ASSERT_NE(kf, nullptr);
    EXPECT_EQ(kf->children, nullptr);
    EXPECT_TRUE(Codes().empty());
    DeleteDatabase3ds(&db);
}

// ----------------------------------------------------- node lists, delete, copy

TEST_F(KfNodes, DeleteTakesTargetsAlongAndCopyReplaces) {
    Bytes kf;
    // Each node here is a number chunk and a header with parent 0xFFFF. cam and spot each appear
    // under two tags with the same name.
    auto node = [](uint16_t tag, const char* name, int id) {
        return Chunk(tag, Bytes()
                              .add(Chunk(0xB030, Bytes().u16(uint16_t(id))))
                              .add(Chunk(0xB010, Bytes().str(name).u16(0).u16(0).u16(0xFFFF))));
    };
    kf.add(Chunk(0xB00A, Bytes().u16(5).str("").u32(30)));
    kf.add(node(0xB003, "cam", 0)).add(node(0xB004, "cam", 1)).add(node(0xB002, "a", 2));
    kf.add(node(0xB007, "spot", 3)).add(node(0xB006, "spot", 4)).add(node(0xB002, "b", 5));
    WriteBytes(Path(".src.3ds"), Chunk(0x4D4D, Chunk(0xB000, kf)).b);
    Database3ds* src = LoadFile(Path(".src.3ds"));

    Database3ds* dst = NewMeshDatabase();
    // Copying cam by name also brings the same-named node that follows it. That node counts as a
    // target below.
    CopyNodeByName3ds(dst, src, "cam", TAG_CAMERA_NODE); // with its target
    // Index 1 among object nodes is b. Copying it twice still leaves one, since the second copy
    // replaces the first.
    CopyNodeByIndex3ds(dst, src, 1, TAG_OBJECT_NODE);
    CopyNodeByIndex3ds(dst, src, 1, TAG_OBJECT_NODE); // replaces
    EXPECT_EQ(CountNodes3ds(dst, TAG_CAMERA_NODE), 1u);
    EXPECT_EQ(CountNodes3ds(dst, TAG_TARGET_NODE), 1u);
    EXPECT_EQ(CountObjectMotions3ds(dst), 1u);

    // Deleting cam, spot index 0 and a also removes the nodes that went with cam and spot. Only
    // the header chunk and b are left.
    DeleteNodeByName3ds(src, "cam", TAG_CAMERA_NODE);
    DeleteNodeByIndex3ds(src, 0, TAG_SPOT_NODE);
    DeleteNodeByName3ds(src, "a", TAG_OBJECT_NODE);
    EXPECT_EQ(Tags(Find(src->topchunk, TAG_KEYFRAMER)), (std::vector<uint32_t>{0xB00A, 0xB002}));
    // dst is saved only after src is closed and deleted. The reload then shows the copies stand on
    // their own.
    CloseAllFiles3ds();
    DeleteDatabase3ds(&src);

    SaveFile(Path(), dst);
    DeleteDatabase3ds(&dst);
    dst = LoadFile(Path());
    NameStrings3ds* names = nullptr;
    ListNodeNames3ds(dst, TAG_OBJECT_NODE, &names);
    ASSERT_EQ(names->count, 1u);
    EXPECT_STREQ(names->list[0], "b");
    ReleaseNameStrings3ds(&names);
    EXPECT_EQ(CountNodes3ds(dst, TAG_TARGET_NODE), 1u);
    EXPECT_TRUE(Codes().empty());
    DeleteDatabase3ds(&dst);
}

TEST_F(KfSettings, GetKeyInfoWithoutARecordIsFatal) {
    Database3ds* db = NewMeshDatabase();
    // EXPECT_EXIT runs the call in a child process. A null record makes the library assert, print
    // this message and exit with code 1; the regex escapes the * in *key.
    EXPECT_EXIT(GetKeyInfo3ds(db, nullptr), ::testing::ExitedWithCode(1),
                "Assertion \"GetKeyInfo3ds: arg \\*key cannot be NULL\" failed: file "
                "\".*3dskey.cpp\", line [0-9]+");
    DeleteDatabase3ds(&db);
}
