// Keyframe data: object nodes (0xB002) with their position, rotation, scale,
// morph and hide tracks, the keyframer settings, and node lists of a
// database's keyframer section (0xB000).
#pragma once

#include <cstdint>

#include "Dbase3ds.h"

constexpr int kNodeName3ds = 10;   // characters of a node or instance name
constexpr int kParentName3ds = 21; // "name" or "name.instance"

struct Rotation3ds {
    float angle; // radians
    float x, y, z;
};

// One morph key's target: an object name in a slot of 13 bytes.
struct MorphSlot3ds {
    char name[kMorphSlot3ds];
};

struct ObjectMotion3ds {
    char name[kNodeName3ds + 1];
    char parent[kParentName3ds + 1]; // empty for none
    uint16_t flags1, flags2;
    Point3ds pivot;
    char instance[kNodeName3ds + 1];
    Point3ds boundMin, boundMax;

    uint32_t posKeyCount;
    uint16_t posFlags;
    KeyFields3ds* posKeys;
    Point3ds* positions;

    uint32_t rotKeyCount;
    uint16_t rotFlags;
    KeyFields3ds* rotKeys;
    Rotation3ds* rotations;

    uint32_t scaleKeyCount;
    uint16_t scaleFlags;
    KeyFields3ds* scaleKeys;
    Point3ds* scales;

    uint32_t morphKeyCount;
    uint16_t morphFlags;
    KeyFields3ds* morphKeys;
    MorphSlot3ds* morphNames;

    uint32_t hideKeyCount;
    uint16_t hideFlags;
    KeyFields3ds* hideKeys;

    float morphSmooth; // stored only when bit 0x0001 of flags2 is set
};

struct KfSegment3ds {
    bool used;
    uint32_t begin, end;
};

struct KfSettings3ds {
    uint32_t length; // animation length in frames
    uint32_t currentFrame;
    KfSegment3ds segment;
};

// Object motion records.
void NewObjectMotion3ds(ObjectMotion3ds** motion, uint32_t posKeys, uint32_t rotKeys,
                        uint32_t scaleKeys, uint32_t morphKeys, uint32_t hideKeys);
void DeleteObjectMotion3ds(ObjectMotion3ds** motion);
void GetNamedMotion3ds(Database3ds* db, const char* name, ObjectMotion3ds** motion);
void GetIndexedMotion3ds(Database3ds* db, uint32_t n, ObjectMotion3ds** motion);
void ReadObjectMotion3ds(Chunk3dsNode* node, ObjectMotion3ds** motion);
void StoreMotion3ds(Database3ds* db, const ObjectMotion3ds* motion);

// Keyframer settings.
void NewKfSettings3ds(KfSettings3ds** settings);
void DeleteKfSettings3ds(KfSettings3ds** settings);
void GetKfSettings3ds(Database3ds* db, KfSettings3ds** settings);
void PutKfSettings3ds(Database3ds* db, const KfSettings3ds* settings);
void GetKeyInfo3ds(Database3ds* db, KfSettings3ds* key);
void PutKeyInfo3ds(Database3ds* db, const KfSettings3ds* key);
void GetKfSegment3ds(Database3ds* db, KfSegment3ds* segment);
void PutKfSegment3ds(Database3ds* db, const KfSegment3ds* segment);

// Keyframer nodes of one tag (0xB001 … 0xB007): how many, and their names
// as the node list has them ("name.instance" for instanced object nodes).
uint32_t CountNodes3ds(Database3ds* db, uint16_t tag);
void ListNodeNames3ds(Database3ds* db, uint16_t tag, NameStrings3ds** names);
uint32_t CountObjectMotions3ds(Database3ds* db);
void ListObjectMotionNames3ds(Database3ds* db, NameStrings3ds** names);

// Removing a node (a camera or spot node takes its target node along), or
// copying one from another database, replacing a node of the same tag and
// name in the target.
void DeleteNodeByName3ds(Database3ds* db, const char* name, uint16_t tag);
void DeleteNodeByIndex3ds(Database3ds* db, uint32_t n, uint16_t tag);
void CopyNodeByName3ds(Database3ds* target, Database3ds* source, const char* name, uint16_t tag);
void CopyNodeByIndex3ds(Database3ds* target, Database3ds* source, uint32_t n, uint16_t tag);
