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

// Failures are recorded in the error list (errorflag3ds); nothing is returned.

// Object motion records.
// Makes *motion (allocated when null) a record with tracks of the given key
// counts (a count of 0 leaves that track as it is); records ERR_NO_MEM.
void NewObjectMotion3ds(ObjectMotion3ds** motion, uint32_t posKeys, uint32_t rotKeys,
                        uint32_t scaleKeys, uint32_t morphKeys, uint32_t hideKeys);
// Frees the record and its tracks; sets *motion to null.
void DeleteObjectMotion3ds(ObjectMotion3ds** motion);
// Reads the object node of that name into *motion; *motion is left alone when there is none.
void GetNamedMotion3ds(Database3ds* db, const char* name, ObjectMotion3ds** motion);
// Reads the n-th object node into *motion; records ERR_INVALID_ARG when there
// is none. It walks the node list from its head: to read every node, walk
// db->nodelist once with ReadObjectMotion3ds.
void GetIndexedMotion3ds(Database3ds* db, uint32_t n, ObjectMotion3ds** motion);
// Reads an object node chunk into *motion; ERR_WRONG_OBJECT for another node
// kind, ERR_UNFOUND_CHUNK without a node header, or the read error.
void ReadObjectMotion3ds(Chunk3dsNode* node, ObjectMotion3ds** motion);
// Adds the record as a new object node; records ERR_STRING_TOO_LONG and the like.
void StoreMotion3ds(Database3ds* db, const ObjectMotion3ds* motion);

// Keyframer settings.
// Makes *settings (allocated when null) the defaults: 30 frames, no segment; records ERR_NO_MEM.
void NewKfSettings3ds(KfSettings3ds** settings);
// Frees the record; sets *settings to null.
void DeleteKfSettings3ds(KfSettings3ds** settings);
// Reads length, current frame and segment into *settings (made when null),
// adding an empty keyframer section when there is none; errors recorded.
void GetKfSettings3ds(Database3ds* db, KfSettings3ds** settings);
// Writes length, current frame and segment into the keyframer section; errors recorded.
void PutKfSettings3ds(Database3ds* db, const KfSettings3ds* settings);
// Reads length and current frame into key, adding an empty keyframer section
// when there is none; a null key is fatal.
void GetKeyInfo3ds(Database3ds* db, KfSettings3ds* key);
// Writes length and current frame; errors recorded.
void PutKeyInfo3ds(Database3ds* db, const KfSettings3ds* key);
// Reads the segment into segment when there is one (else leaves it); errors recorded.
void GetKfSegment3ds(Database3ds* db, KfSegment3ds* segment);
// Writes the segment, or removes it when not used; errors recorded.
void PutKfSegment3ds(Database3ds* db, const KfSegment3ds* segment);

// Keyframer nodes of one tag (0xB001 … 0xB007): how many, and their names
// as the node list has them ("name.instance" for instanced object nodes).
// How many nodes of the tag; 0 with the error recorded on failure.
uint32_t CountNodes3ds(Database3ds* db, uint16_t tag);
// The names of the nodes of the tag into *names; errors recorded.
void ListNodeNames3ds(Database3ds* db, uint16_t tag, NameStrings3ds** names);
// How many object nodes; 0 with the error recorded on failure.
uint32_t CountObjectMotions3ds(Database3ds* db);
// The names of the object nodes into *names; errors recorded.
void ListObjectMotionNames3ds(Database3ds* db, NameStrings3ds** names);

// Removing a node (a camera or spot node takes its target node along), or
// copying one from another database, replacing a node of the same tag and
// name in the target. A missing node is no error; others are recorded.
// Removes the node of that name and tag.
void DeleteNodeByName3ds(Database3ds* db, const char* name, uint16_t tag);
// Removes the n-th node of the tag.
void DeleteNodeByIndex3ds(Database3ds* db, uint32_t n, uint16_t tag);
// Copies source's node of that name and tag into target.
void CopyNodeByName3ds(Database3ds* target, Database3ds* source, const char* name, uint16_t tag);
// Copies source's n-th node of the tag into target.
void CopyNodeByIndex3ds(Database3ds* target, Database3ds* source, uint32_t n, uint16_t tag);
