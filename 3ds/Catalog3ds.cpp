// The chunk catalogue and the table-driven codec over it.
#include "Catalog3ds.h"

#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "3dsfile.h"
#include "3dsnames.h"

// ------------------------------------------------------------- field builders

static constexpr Field3ds Bytes(size_t off, uint16_t n = 1) {
    // Each scalar builder describes n values of one width stored back to back at byte offset off
    // in the record. The decoder reads ScalarWidth times n bytes for such a field, and the encoder
    // writes the same number. The offset is narrowed to 16 bits, so every field must lie within
    // the first 65535 bytes of its record.
    return {FIELD_BYTE, uint16_t(off), n, 0, 0, 0};
}
static constexpr Field3ds Shorts(size_t off, uint16_t n = 1) {
    return {FIELD_SHORT, uint16_t(off), n, 0, 0, 0};
}
static constexpr Field3ds Longs(size_t off, uint16_t n = 1) {
    return {FIELD_LONG, uint16_t(off), n, 0, 0, 0};
}
static constexpr Field3ds Floats(size_t off, uint16_t n = 1) {
    return {FIELD_FLOAT, uint16_t(off), n, 0, 0, 0};
}
// max is the longest name accepted, not counting the terminator. A max of 0 lets the string run to
// the end of the chunk's data, because ReadStringField then uses what is left of the chunk as its
// limit.
static constexpr Field3ds Str(size_t off, uint16_t max) {
    return {FIELD_STRING, uint16_t(off), max, 0, 0, 0};
}
// width is the field's full size in the file, terminator and padding included. The reader accepts
// at most width - 1 characters and skips the rest, so FixStr(off, 11) holding "CAM1" takes 5 bytes
// for the name and 6 bytes of padding.
static constexpr Field3ds FixStr(size_t off, uint16_t width) {
    return {FIELD_FIXSTRING, uint16_t(off), width, 0, 0, 0};
}
// The file stores a 16-bit element count ahead of the elements. countOff is where that count goes
// in the record, as a uint16_t, and ptrOff is where the pointer to the element block goes. Each
// element is width times scalars bytes, so Array(..., 4, 3) gives 12-byte points made of three
// 4-byte floats.
static constexpr Field3ds Array(size_t countOff, size_t ptrOff, uint8_t width, uint8_t scalars) {
    return {FIELD_ARRAY, uint16_t(ptrOff), 0, uint16_t(countOff), width, scalars};
}
// Unlike Array, the file holds no count here: the reader takes as many whole elements as fit in
// the rest of the chunk and stores that number at countOff.
static constexpr Field3ds RestArray(size_t countOff, size_t ptrOff, uint8_t width,
                                    uint8_t scalars) {
    return {FIELD_RESTARRAY, uint16_t(ptrOff), 0, uint16_t(countOff), width, scalars};
}
// n fixes the block at n bytes, and 0 means all remaining bytes. The count is the uint32_t size
// member of RawData3ds, not a 16-bit count, which is why ArrayCount and ReadArray single out
// FIELD_RAW.
static constexpr Field3ds Raw(uint16_t n = 0) {
    return {FIELD_RAW, offsetof(RawData3ds, bytes), n, offsetof(RawData3ds, size), 1, 1};
}
// A track's values: floatCount floats per key, or a morph name slot.
static constexpr Field3ds Track(uint16_t valueBytes, bool nameSlot = false) {
    // valueBytes is the size of one key's value, kept in n: 12 for a point, 16 for a rotation, 4
    // for a float and 0 for a hide track, which has keys but no values. ReadTrack, RecordLength3ds
    // and WriteTrack treat elemWidth 1 as the mark for a morph-name slot.
    return {FIELD_TRACK, 0, valueBytes, 0, uint8_t(nameSlot ? 1 : 4), 0};
}

// Each expansion defines a field array and a Layout3ds that points at it. The layout holds the
// record size and the field count, narrowed to uint8_t. Fields are decoded, measured and encoded
// in the order they are listed, which is their order in the file.
#define LAYOUT(id, Type, ...)                                                                      \
    static constexpr Field3ds id##Fields[] = {__VA_ARGS__};                                        \
    static constexpr Layout3ds id = {sizeof(Type), uint8_t(sizeof(id##Fields) / sizeof(Field3ds)), \
                                     id##Fields};

// Single-value layouts put their one field at offset 0 of the record type named beside them.
LAYOUT(kByte, ByteData3ds, Bytes(0))
LAYOUT(kShort, ShortData3ds, Shorts(0))
LAYOUT(kLong, LongData3ds, Longs(0))
LAYOUT(kFloat, FloatData3ds, Floats(0))
LAYOUT(kPoint, PointData3ds, Floats(0, 3))
LAYOUT(kColorF, ColorF3ds, Floats(0, 3))
LAYOUT(kColor24, Color24_3ds, Bytes(0, 3))
LAYOUT(kFloats2, Floats2Data3ds, Floats(0, 2))
LAYOUT(kFloats4, Floats4Data3ds, Floats(0, 4))
LAYOUT(kShorts4, Shorts4Data3ds, Shorts(0, 4))
LAYOUT(kShorts7, Shorts7Data3ds, Shorts(0, 7))
LAYOUT(kStr10, StringData3ds, Str(0, 10))
LAYOUT(kStr12, StringData3ds, Str(0, 12))
LAYOUT(kStr16, StringData3ds, Str(0, 16))
LAYOUT(kStrChunk, StringData3ds, Str(0, 0))
LAYOUT(kRawRest, RawData3ds, Raw())
LAYOUT(kRaw4, RawData3ds, Raw(4))
LAYOUT(kLayerFog, LayerFogData3ds, Floats(offsetof(LayerFogData3ds, nearPlane), 3),
       Longs(offsetof(LayerFogData3ds, flags)))
LAYOUT(kView, ViewData3ds, Floats(offsetof(ViewData3ds, width)),
       Floats(offsetof(ViewData3ds, target), 3))
LAYOUT(kViewUser, ViewUserData3ds, Floats(offsetof(ViewUserData3ds, width), 4),
       Floats(offsetof(ViewUserData3ds, target), 3))
LAYOUT(kViewport, ViewportData3ds, Shorts(offsetof(ViewportData3ds, v), 7),
       Floats(offsetof(ViewportData3ds, zoom)), Floats(offsetof(ViewportData3ds, center), 3),
       Floats(offsetof(ViewportData3ds, horAngle), 2),
       FixStr(offsetof(ViewportData3ds, cameraName), 11))
LAYOUT(kPointArray, PointArray3ds,
       Array(offsetof(PointArray3ds, count), offsetof(PointArray3ds, points), 4, 3))
LAYOUT(kShortArray, ShortArray3ds,
       Array(offsetof(ShortArray3ds, count), offsetof(ShortArray3ds, values), 2, 1))
LAYOUT(kFaceArray, FaceArray3ds,
       Array(offsetof(FaceArray3ds, count), offsetof(FaceArray3ds, faces), 2, 4))
LAYOUT(kFaceMaterial, FaceMaterial3ds, Str(offsetof(FaceMaterial3ds, name), 16),
       Array(offsetof(FaceMaterial3ds, count), offsetof(FaceMaterial3ds, faces), 2, 1))
LAYOUT(kTexVertArray, TexVertArray3ds,
       Array(offsetof(TexVertArray3ds, count), offsetof(TexVertArray3ds, texverts), 4, 2))
LAYOUT(kSmoothArray, SmoothArray3ds,
       RestArray(offsetof(SmoothArray3ds, count), offsetof(SmoothArray3ds, groups), 4, 1))
LAYOUT(kMeshMatrix, MeshMatrix3ds, Floats(0, 12))
LAYOUT(kMapping, MappingData3ds, Shorts(offsetof(MappingData3ds, mapType)),
       Floats(offsetof(MappingData3ds, tileX), 2), Floats(offsetof(MappingData3ds, iconPos), 3),
       Floats(offsetof(MappingData3ds, iconScaling)), Floats(offsetof(MappingData3ds, matrix), 12),
       Floats(offsetof(MappingData3ds, iconWidth), 3))
LAYOUT(kBoxMap, BoxMap3ds, Str(offsetof(BoxMap3ds, names[0]), 16),
       Str(offsetof(BoxMap3ds, names[1]), 16), Str(offsetof(BoxMap3ds, names[2]), 16),
       Str(offsetof(BoxMap3ds, names[3]), 16), Str(offsetof(BoxMap3ds, names[4]), 16),
       Str(offsetof(BoxMap3ds, names[5]), 16))
LAYOUT(kSpotlight, SpotlightData3ds, Floats(offsetof(SpotlightData3ds, target), 3),
       Floats(offsetof(SpotlightData3ds, hotspot), 2))
LAYOUT(kLightAtten, LightAttenData3ds, Floats(offsetof(LightAttenData3ds, a), 2),
       Shorts(offsetof(LightAttenData3ds, flags)))
LAYOUT(kCamera, CameraData3ds, Floats(offsetof(CameraData3ds, position), 3),
       Floats(offsetof(CameraData3ds, target), 3), Floats(offsetof(CameraData3ds, bank), 2))
LAYOUT(kBitmapParams, BitmapParams3ds, Bytes(offsetof(BitmapParams3ds, a), 2),
       Shorts(offsetof(BitmapParams3ds, flags)), Longs(offsetof(BitmapParams3ds, c), 2))
LAYOUT(kKfSegment, KfSegmentData3ds, Longs(0, 2))
LAYOUT(kKfHeader, KfHeaderData3ds, Shorts(offsetof(KfHeaderData3ds, revision)),
       Str(offsetof(KfHeaderData3ds, filename), 512), Longs(offsetof(KfHeaderData3ds, animLength)))
LAYOUT(kNodeHeader, NodeHeaderData3ds, Str(offsetof(NodeHeaderData3ds, name), 10),
       Shorts(offsetof(NodeHeaderData3ds, flags1), 3))
LAYOUT(kNodeId, NodeIdData3ds, Shorts(0))
LAYOUT(kBoundBox, BoundBoxData3ds, Floats(0, 6))
LAYOUT(kTrackPoint, TrackData3ds, Track(12))
LAYOUT(kTrackRot, TrackData3ds, Track(16))
LAYOUT(kTrackFloat, TrackData3ds, Track(4))
LAYOUT(kTrackMorph, TrackData3ds, Track(kMorphSlot3ds, true))
LAYOUT(kTrackHide, TrackData3ds, Track(0))

static_assert(offsetof(ViewportData3ds, verAngle) == offsetof(ViewportData3ds, horAngle) + 4);
// Each of these asserts backs a field that reads a run of several values starting at one member,
// so the members after it must follow with no gap. Here Floats(tileX, 2) fills tileX and then
// tileY, four bytes on.
static_assert(offsetof(MappingData3ds, tileY) == offsetof(MappingData3ds, tileX) + 4);
// Floats(iconWidth, 3) fills three floats, so the third one, cylinderHeight, must sit 8 bytes
// after iconWidth.
static_assert(offsetof(MappingData3ds, cylinderHeight) == offsetof(MappingData3ds, iconWidth) + 8);
// Shorts(flags1, 3) fills three 16-bit values, so parent, the third of them, must sit 4 bytes
// after flags1.
static_assert(offsetof(NodeHeaderData3ds, parent) == offsetof(NodeHeaderData3ds, flags1) + 4);
// Floats(nearPlane, 3) reaches farDensity at +8. The Longs field for flags is a separate entry in
// the layout.
static_assert(offsetof(LayerFogData3ds, farDensity) == offsetof(LayerFogData3ds, nearPlane) + 8);
// Floats(width, 4) reaches backAngle as its fourth float, 12 bytes after width.
static_assert(offsetof(ViewUserData3ds, backAngle) == offsetof(ViewUserData3ds, width) + 12);
// Longs(c, 2) fills c and then d, 4 bytes on.
static_assert(offsetof(BitmapParams3ds, d) == offsetof(BitmapParams3ds, c) + 4);
// These element sizes must equal width times scalars in the Array layouts: faces are 2 × 4,
// texture vertices 4 × 2 and points 4 × 3. Otherwise a block read as count times element bytes
// would not match the struct arrays that callers index.
static_assert(sizeof(Face3ds) == 8 && sizeof(TexVert3ds) == 8 && sizeof(Point3ds) == 12);

// --------------------------------------------------------------- the catalogue

#define ROW(tag, kind, name, layout)                                                               \
    { tag, tag, 1, kind, name, layout }
// A RANGE row claims first, first + step and so on up to last, all without a name. ROW is the
// one-tag case with step 1.
#define RANGE(first, last, step, kind, layout)                                                     \
    { first, last, step, kind, nullptr, layout }

// These short aliases keep the table rows on one line each.
static constexpr TagKind3ds C = TAGKIND_CONTAINER, D = TAGKIND_DATA, F = TAGKIND_FLAG;

// A row's layout describes the chunk's own data. For a container this is data that comes before
// its sub-chunks, as with TAG_NAMED_OBJECT's name or TAG_LIGHT's position, and SkipOwnData3ds
// steps over it. When two rows claim the same tag, the earlier row wins in LookupTag3ds, so the
// order of rows matters. The table may hold at most 254 rows.
static const TagInfo3ds kTags[] = {
    // Top level and editor section.
    ROW(0x4D4D, C, "TAG_MAIN", nullptr),
    ROW(0xC23D, C, "TAG_PROJECT", nullptr),
    ROW(0x3DAA, C, "TAG_MATLIB", nullptr),
    ROW(0x0002, D, "TAG_FILE_VERSION", &kLong),
    ROW(0x3D3D, C, "TAG_EDITOR", nullptr),
    ROW(0x3D3E, D, "TAG_MESH_VERSION", &kLong),
    ROW(0x0100, D, "TAG_MASTER_SCALE", &kFloat),
    ROW(0x1400, D, "TAG_LO_SHADOW_BIAS", &kFloat),
    ROW(0x1410, D, nullptr, &kFloat),
    ROW(0x1450, D, "TAG_SHADOW_FILTER", &kFloat),
    ROW(0x1460, D, "TAG_RAY_BIAS", &kFloat),
    ROW(0x1420, D, "TAG_SHADOW_MAP_SIZE", &kShort),
    ROW(0x1430, D, nullptr, &kShort),
    ROW(0x1440, D, nullptr, &kLong),
    ROW(0x1500, D, "TAG_O_CONSTS", &kPoint),
    ROW(0x2100, C, "TAG_AMBIENT_LIGHT", nullptr),
    ROW(0x1100, D, nullptr, &kStr12),
    ROW(0x1200, C, nullptr, nullptr),
    ROW(0x1300, D, nullptr, &kFloat),
    ROW(0x2200, D, nullptr, &kFloats4),
    ROW(0x2300, D, nullptr, &kFloats4),
    ROW(0x2302, D, nullptr, &kLayerFog),
    ROW(0x3000, C, nullptr, nullptr),
    RANGE(0x3010, 0x3060, 0x10, D, &kView),
    ROW(0x3070, D, nullptr, &kViewUser),
    ROW(0x3080, D, nullptr, &kStr10),
    ROW(0x7001, C, "TAG_VIEWPORT_LAYOUT", &kShorts7),
    RANGE(0x7011, 0x7012, 1, D, &kViewport),
    ROW(0x7020, D, nullptr, &kShorts4),
    // Colours and percentages.
    ROW(0x0010, D, "TAG_COLOR_F", &kColorF),
    ROW(0x0011, D, "TAG_COLOR_24", &kColor24),
    ROW(0x0012, D, "TAG_LIN_COLOR_24", &kColor24),
    ROW(0x0013, D, "TAG_LIN_COLOR_F", &kColorF),
    ROW(0x0030, D, "TAG_INT_PERCENTAGE", &kShort),
    ROW(0x0031, D, "TAG_FLOAT_PERCENTAGE", &kFloat),
    // Named objects and meshes.
    ROW(0x4000, C, "TAG_NAMED_OBJECT", &kStr10),
    ROW(0x4010, F, "TAG_OBJ_HIDDEN", nullptr),
    ROW(0x4011, F, "TAG_OBJ_VIS_LOFTER", nullptr),
    ROW(0x4012, F, "TAG_OBJ_NO_CAST", nullptr),
    ROW(0x4013, F, "TAG_OBJ_MATTE", nullptr),
    ROW(0x4014, F, "TAG_OBJ_FAST", nullptr),
    ROW(0x4015, F, "TAG_OBJ_PROCEDURAL", nullptr),
    ROW(0x4016, F, "TAG_OBJ_FROZEN", nullptr),
    ROW(0x4017, F, "TAG_OBJ_NO_RCV_SHADOW", nullptr),
    ROW(0x4100, C, "TAG_TRIMESH", nullptr),
    ROW(0x4110, D, "TAG_VERTEX_LIST", &kPointArray),
    ROW(0x4111, D, "TAG_VERTEX_FLAGS", &kShortArray),
    ROW(0x4120, C, "TAG_FACE_LIST", &kFaceArray),
    ROW(0x4130, D, "TAG_FACE_MATERIAL", &kFaceMaterial),
    ROW(0x4140, D, "TAG_TEXVERT_LIST", &kTexVertArray),
    ROW(0x4150, D, "TAG_SMOOTH_LIST", &kSmoothArray),
    ROW(0x4160, D, "TAG_MESH_MATRIX", &kMeshMatrix),
    ROW(0x4165, D, "TAG_MESH_COLOR", &kByte),
    ROW(0x4170, D, "TAG_MAPPING_INFO", &kMapping),
    ROW(0x4181, D, "TAG_PROC_NAME", &kStr12),
    ROW(0x4182, D, "TAG_PROC_DATA", &kRawRest),
    ROW(0x4190, D, "TAG_BOX_MAP", &kBoxMap),
    // Lights and cameras.
    ROW(0x4600, C, "TAG_LIGHT", &kPoint),
    ROW(0x4610, C, nullptr, &kSpotlight),
    ROW(0x4641, D, nullptr, &kLightAtten),
    ROW(0x4653, D, nullptr, &kStr12),
    ROW(0x4654, D, nullptr, &kStr10),
    RANGE(0x4656, 0x465B, 1, D, &kFloat),
    ROW(0x4655, D, nullptr, &kRawRest),
    RANGE(0x465C, 0x46FF, 1, D, &kRawRest),
    ROW(0x4700, C, "TAG_CAMERA", &kCamera),
    ROW(0x4720, D, nullptr, &kFloats2),
    // Materials.
    ROW(0xAFFF, C, "TAG_MATERIAL", nullptr),
    ROW(0xA000, D, "TAG_MAT_NAME", &kStr16),
    RANGE(0xA010, 0xA030, 0x10, C, nullptr),
    RANGE(0xA040, 0xA042, 1, C, nullptr),
    ROW(0xA050, C, nullptr, nullptr),
    RANGE(0xA052, 0xA053, 1, C, nullptr),
    ROW(0xA084, C, nullptr, nullptr),
    ROW(0xA200, C, nullptr, nullptr),
    RANGE(0xA204, 0xA204, 1, C, nullptr),
    RANGE(0xA210, 0xA230, 0x10, C, nullptr),
    ROW(0xA087, D, nullptr, &kFloat),
    ROW(0xA100, D, nullptr, &kShort),
    ROW(0xA152, D, nullptr, &kShort),
    ROW(0xA300, D, nullptr, &kStr12),
    ROW(0xA310, D, nullptr, &kBitmapParams),
    RANGE(0xA320, 0xA322, 1, D, &kRawRest),
    RANGE(0xA324, 0xA326, 1, D, &kRawRest),
    RANGE(0xA328, 0xA338, 2, D, &kRawRest),
    ROW(0xA33A, C, nullptr, nullptr),
    RANGE(0xA33C, 0xA33E, 1, C, nullptr),
    RANGE(0xA340, 0xA34C, 2, C, nullptr),
    ROW(0xA351, D, nullptr, &kShort),
    RANGE(0xA353, 0xA354, 1, D, &kFloat),
    RANGE(0xA356, 0xA35C, 2, D, &kFloat),
    RANGE(0xA360, 0xA368, 2, D, &kColor24),
    // Keyframer.
    ROW(0xB000, C, "TAG_KEYFRAMER", nullptr),
    ROW(0xB001, C, "TAG_AMBIENT_NODE", nullptr),
    ROW(0xB002, C, "TAG_OBJECT_NODE", nullptr),
    ROW(0xB003, C, "TAG_CAMERA_NODE", nullptr),
    ROW(0xB004, C, "TAG_TARGET_NODE", nullptr),
    ROW(0xB005, C, "TAG_LIGHT_NODE", nullptr),
    ROW(0xB006, C, "TAG_LTARGET_NODE", nullptr),
    ROW(0xB007, C, "TAG_SPOT_NODE", nullptr),
    ROW(0xB008, D, "TAG_KF_SEGMENT", &kKfSegment),
    ROW(0xB009, D, "TAG_KF_CURTIME", &kLong),
    ROW(0xB00A, D, "TAG_KF_HEADER", &kKfHeader),
    ROW(0xB010, D, "TAG_NODE_HEADER", &kNodeHeader),
    ROW(0xB011, D, "TAG_INSTANCE_NAME", &kStr10),
    ROW(0xB013, D, "TAG_PIVOT", &kPoint),
    ROW(0xB014, D, "TAG_BOUNDBOX", &kBoundBox),
    ROW(0xB015, D, "TAG_MORPH_SMOOTH", &kFloat),
    ROW(0xB020, D, "TAG_POS_TRACK", &kTrackPoint),
    ROW(0xB021, D, "TAG_ROT_TRACK", &kTrackRot),
    ROW(0xB022, D, "TAG_SCL_TRACK", &kTrackPoint),
    ROW(0xB023, D, "TAG_FOV_TRACK", &kTrackFloat),
    ROW(0xB024, D, "TAG_ROLL_TRACK", &kTrackFloat),
    ROW(0xB025, D, "TAG_COL_TRACK", &kTrackPoint),
    ROW(0xB026, D, "TAG_MORPH_TRACK", &kTrackMorph),
    ROW(0xB027, D, "TAG_HOT_TRACK", &kTrackFloat),
    ROW(0xB028, D, "TAG_FALL_TRACK", &kTrackFloat),
    ROW(0xB029, D, "TAG_HIDE_TRACK", &kTrackHide),
    ROW(0xB030, D, "TAG_NODE_ID", &kNodeId),
    RANGE(0xB00B, 0xB00F, 1, D, &kRawRest),
    ROW(0xB012, D, nullptr, &kRawRest),
    // Extended data and in-memory tags.
    ROW(0x8000, C, "TAG_XDATA_SECTION", nullptr),
    ROW(0x8001, TAGKIND_XDATA, "TAG_XDATA_ENTRY", &kRawRest),
    RANGE(0x8002, 0x8003, 1, D, &kStrChunk),
    ROW(0x8009, F, nullptr, nullptr),
    ROW(0x80F0, TAGKIND_MEMORY, "TAG_PARENT_NAME", &kStrChunk),
    ROW(0x2D2D, C, nullptr, nullptr),
    ROW(0x2D3D, C, nullptr, nullptr),
    ROW(0x3DFF, C, nullptr, nullptr),
    ROW(0xD000, C, nullptr, &kRaw4),
};

// The row count is taken from the array itself, so adding a row needs no other edit.
static constexpr int kTagRows = int(sizeof(kTags) / sizeof(kTags[0]));
// Any tag not in the catalogue maps to this row. Its raw layout makes such a chunk keep its data
// as an uninterpreted block.
static const TagInfo3ds kUnknownTag = {0, 0, 1, TAGKIND_UNKNOWN, nullptr, &kRawRest};

// count may be null when the caller only wants the rows.
const TagInfo3ds* GetTagTable3ds(int* count) {
    if (count) *count = kTagRows;
    return kTags;
}

// The first call builds a 65536-entry index inside a static local's initializer, which C++ runs
// once. Every lookup after that is a single array read. For example, RANGE(0x3010, 0x3060, 0x10)
// marks 0x3010, 0x3020 and so on up to 0x3060, which is six tags. 0x3015 stays 0 and resolves to
// kUnknownTag.
const TagInfo3ds* LookupTag3ds(uint16_t tag) {
    // Row number + 1 per tag, 0 for tags the catalogue does not know.
    static const uint8_t* index = [] {
        static uint8_t rows[65536];
        // Entries store the row number + 1 in a byte, with 0 reserved for unknown tags, so the row
        // count must stay below 255.
        static_assert(kTagRows < 255);
        // t is 32-bit, so a range whose last tag is 0xFFFF still ends: t steps to 0x10000, which
        // is past last.
        for (int r = 0; r < kTagRows; ++r)
            for (uint32_t t = kTags[r].first; t <= kTags[r].last; t += kTags[r].step)
                if (!rows[t]) rows[t] = uint8_t(r + 1);
        return rows;
    }();
    uint8_t r = index[tag];
    return r ? &kTags[r - 1] : &kUnknownTag;
}

// Unknown tags share the raw layout but have a record only when they carry bytes.
static const Layout3ds* LayoutFor(uint16_t tag, uint32_t size) {
    // size counts the 6-byte chunk header. An unknown chunk of size 6 or less has no data bytes,
    // so it gets no record at all, while a known tag returns its layout, which is null for flags
    // and for containers without own data.
    const TagInfo3ds* info = LookupTag3ds(tag);
    if (info->kind == TAGKIND_UNKNOWN && size <= 6) return nullptr;
    return info->layout;
}

// ------------------------------------------------------------- field helpers

template <typename T> static T& At(void* rec, uint16_t off) {
    // The record is treated as raw bytes and the field is reached through the byte offset the
    // layout gives.
    return *reinterpret_cast<T*>(static_cast<char*>(rec) + off);
}
template <typename T> static const T& At(const void* rec, uint16_t off) {
    return *reinterpret_cast<const T*>(static_cast<const char*>(rec) + off);
}

// Byte and short fields are 1 and 2 bytes. Long, float and every other kind are taken as 4.
static uint32_t ScalarWidth(FieldKind3ds k) {
    switch (k) {
    case FIELD_BYTE:
        return 1;
    case FIELD_SHORT:
        return 2;
    default:
        return 4;
    }
}

// For example, a face element is 2 × 4 = 8 bytes.
static uint32_t ElementBytes(const Field3ds& f) {
    return uint32_t(f.elemWidth) * f.elemScalars;
}

// Raw blocks keep a 32-bit byte count. Arrays keep a 16-bit element count.
static uint32_t ArrayCount(const Field3ds& f, const void* rec) {
    if (f.kind == FIELD_RAW) return At<uint32_t>(rec, f.countOffset);
    return At<uint16_t>(rec, f.countOffset);
}

// Elements are stored in file order on a little-endian host; elsewhere each
// scalar is turned around.
static void SwapScalars(void* block, uint32_t scalars, uint32_t width) {
    // On a little-endian host this compiles to nothing. Otherwise each width-byte scalar has its
    // bytes reversed: a 4-byte scalar swaps b0 with b3 and b1 with b2, and a 1-byte scalar is left
    // alone because width / 2 is 0.
    if constexpr (std::endian::native != std::endian::little) {
        auto* b = static_cast<uint8_t*>(block);
        for (uint32_t i = 0; i < scalars; ++i, b += width)
            for (uint32_t j = 0; j < width / 2; ++j)
                std::swap(b[j], b[width - 1 - j]);
    } else {
        (void)block, (void)scalars, (void)width;
    }
}

// Bits 0 to 4 of a key's flags each mark one optional spline float. Flags of 0x0005 mean 2 floats,
// tension and bias, which makes 8 extra bytes in the key.
static uint32_t SplineCount(uint16_t flags) {
    return uint32_t(std::popcount(flags & 0x1Fu));
}

// For a track field, n holds the per-key value size. For a morph track it is kMorphSlot3ds, the
// size of one name slot.
static uint32_t TrackValueBytes(const Field3ds& f) {
    return f.n;
}

// --------------------------------------------------------- alloc, free, copy

void* AllocRecord3ds(uint16_t tag, uint32_t size) {
    // This returns a zeroed record for a caller to fill. It returns nullptr, without raising an
    // error, for tags that have no layout and for unknown tags that carry no data. ERR_NO_MEM is
    // pushed only when an allocation fails.
    const Layout3ds* layout = LayoutFor(tag, size);
    if (!layout) return nullptr;
    void* rec = calloc(1, layout->recordSize);
    if (!rec) {
        PushError3ds(ERR_NO_MEM);
        return nullptr;
    }
    // A known tag's record starts with null pointers and zero counts. Only an unknown tag is given
    // a data block here, and LayoutFor has already made sure that size - 6 is at least 1.
    if (LookupTag3ds(tag)->kind == TAGKIND_UNKNOWN) {
        // An unknown chunk keeps its bytes, so it gets a block of its data's length.
        auto* raw = static_cast<RawData3ds*>(rec);
        raw->bytes = static_cast<uint8_t*>(calloc(size - 6, 1));
        if (!raw->bytes) {
            free(rec);
            PushError3ds(ERR_NO_MEM);
            return nullptr;
        }
        raw->size = size - 6;
    }
    return rec;
}

// The tag must be the one the record was built for, because its layout decides which members are
// owned pointers to free. Each owned pointer must be null or hold its own allocation; freeing null
// does nothing.
void FreeRecord3ds(uint16_t tag, void* rec) {
    if (!rec) return;
    const Layout3ds* layout = LookupTag3ds(tag)->layout;
    for (int i = 0; layout && i < layout->nfields; ++i) {
        const Field3ds& f = layout->fields[i];
        switch (f.kind) {
        case FIELD_STRING:
        case FIELD_FIXSTRING:
        case FIELD_ARRAY:
        case FIELD_RESTARRAY:
        case FIELD_RAW:
            free(At<void*>(rec, f.offset));
            break;
        case FIELD_TRACK: {
            auto* t = static_cast<TrackData3ds*>(rec);
            free(t->keys);
            free(t->values);
            break;
        }
        default:
            break;
        }
    }
    free(rec);
}

// A null source or a length of zero gives a null copy and leaves ok untouched. Only a failed
// malloc clears ok, so a nonzero count paired with a null block copies as null without an error.
static void* CopyBlock(const void* src, size_t bytes, bool* ok) {
    if (!src || bytes == 0) return nullptr;
    void* p = malloc(bytes);
    if (!p) {
        *ok = false;
        return nullptr;
    }
    memcpy(p, src, bytes);
    return p;
}

// The record is first copied whole, so scalars and counts carry over. Each pointer field is then
// replaced by a copy of the block it points to, so the two records own separate memory.
void* DuplicateRecord3ds(uint16_t tag, const void* src) {
    if (!src) return nullptr;
    const Layout3ds* layout = LookupTag3ds(tag)->layout;
    if (!layout) return nullptr;
    void* rec = malloc(layout->recordSize);
    if (!rec) {
        PushError3ds(ERR_NO_MEM);
        return nullptr;
    }
    memcpy(rec, src, layout->recordSize);
    bool ok = true;
    for (int i = 0; i < layout->nfields; ++i) {
        const Field3ds& f = layout->fields[i];
        switch (f.kind) {
        case FIELD_STRING:
        case FIELD_FIXSTRING: {
            // Both string kinds are copied only up to their terminator, so a fixed-width string's
            // padding does not travel with it.
            const char* s = At<char*>(src, f.offset);
            At<void*>(rec, f.offset) = s ? CopyBlock(s, strlen(s) + 1, &ok) : nullptr;
            break;
        }
        case FIELD_ARRAY:
        case FIELD_RESTARRAY:
        case FIELD_RAW: {
            // p starts out holding the source's pointer, left there by the memcpy above. It is
            // overwritten with the copy, whose length comes from the source's count.
            void*& p = At<void*>(rec, f.offset);
            p = CopyBlock(p, size_t(ArrayCount(f, src)) * ElementBytes(f), &ok);
            break;
        }
        case FIELD_TRACK: {
            auto* t = static_cast<TrackData3ds*>(rec);
            t->keys = static_cast<KeyFields3ds*>(
                CopyBlock(t->keys, size_t(t->keyCount) * sizeof(KeyFields3ds), &ok));
            t->values = CopyBlock(t->values, size_t(t->keyCount) * TrackValueBytes(f), &ok);
            break;
        }
        default:
            break;
        }
        // Field i already holds either null or its own copy. Fields after i still hold the
        // source's pointers, and freeing those would free the source's blocks. The comparison
        // treats FIELD_STRING and every enumerator after it as a pointer field.
        if (!ok) {
            // Null the pointers not yet copied so that freeing the copy is safe.
            for (int j = i + 1; j < layout->nfields; ++j) {
                const Field3ds& g = layout->fields[j];
                if (g.kind == FIELD_TRACK) {
                    static_cast<TrackData3ds*>(rec)->keys = nullptr;
                    static_cast<TrackData3ds*>(rec)->values = nullptr;
                } else if (g.kind >= FIELD_STRING) {
                    At<void*>(rec, g.offset) = nullptr;
                }
            }
            FreeRecord3ds(tag, rec);
            PushError3ds(ERR_NO_MEM);
            return nullptr;
        }
    }
    return rec;
}

// -------------------------------------------------------------------- decode

// Reads within the chunk's own data: every read is checked against what is
// left, so no count or length in a file makes a read run past its chunk.
struct Reader {
    // left counts data bytes not yet consumed. Every read first reserves its bytes through Take.
    uint32_t left;
    uint32_t total; // the chunk's own data, to find where the chunk starts
    uint16_t tag;
    // When the bytes are not there, left is not changed and ERR_INVALID_CHUNK is pushed, so the
    // caller just stops.
    bool Take(uint32_t n) {
        if (n > left) {
            PushError3ds(ERR_INVALID_CHUNK);
            return false;
        }
        left -= n;
        return true;
    }
};

// The limit is width - 1 for a fixed string, so there is room for the terminator. It is n for a
// bounded string, and whatever is left of the chunk when n is 0. Only a bounded string asks
// ReadString3ds to report an overlong name, and left is passed as the hard limit, so the read
// stays within the chunk.
static bool ReadStringField(Reader& r, const Field3ds& f, char** dst) {
    uint32_t max = f.kind == FIELD_FIXSTRING ? f.n - 1u : (f.n ? f.n : r.left);
    StringRead3ds seen{0, false, {}};
    char* s = ReadString3ds(max, r.left, f.kind == FIELD_STRING && f.n ? &seen : nullptr);
    if (seen.tooLong) {
        // This works back to where the chunk starts. For example, with a chunk at offset 1000, 4
        // data bytes read before a 20-byte string, and the file now at 1030: 1030 - 20 - 4 - 6 =
        // 1000.
        uint32_t chunkAt = GetFilePosition3ds() - seen.bytes - (r.total - r.left) - 6;
        // A returned string means the name was cut and decoding goes on. A null string means the
        // read failed, and the message explains why.
        if (s)
            NoteCutName3ds(r.tag, chunkAt, seen.text);
        else
            SetErrorDetail3ds(LongStringMessage3ds(r.tag, chunkAt, seen.text, max));
    }
    if (!s) return false;
    *dst = s;
    // A cut name consumed more bytes than its stored length shows, so the count the reader
    // reported is used instead.
    uint32_t used = seen.tooLong ? seen.bytes : uint32_t(strlen(s)) + 1;
    r.left -= used;
    // Padding after a fixed string is reserved and then skipped, so the next field starts at the
    // right place.
    if (f.kind == FIELD_FIXSTRING && used < f.n) {
        if (!r.Take(f.n - used)) return false;
        SkipBytes3ds(f.n - used);
    }
    return true;
}

// The count comes from the file for ARRAY, from the bytes left for RESTARRAY, and from n or the
// bytes left for RAW. For example, smooth groups with 10 bytes left and 4-byte elements give a
// count of 2, and the last 2 bytes stay unread.
static bool ReadArray(Reader& r, const Field3ds& f, void* rec) {
    uint32_t elem = ElementBytes(f);
    uint32_t count;
    if (f.kind == FIELD_ARRAY) {
        if (!r.Take(2)) return false;
        count = ReadUShort3ds();
    } else if (f.kind == FIELD_RESTARRAY) {
        count = r.left / elem;
        // A rest array's count is stored as 16 bits, so more elements than that cannot be kept.
        if (count > 0xFFFF) {
            PushError3ds(ERR_INVALID_CHUNK);
            return false;
        }
    } else { // FIELD_RAW
        count = f.n ? f.n : r.left;
    }
    // The count must fit in what the chunk holds before anything is allocated.
    if (uint64_t(count) * elem > r.left) {
        PushError3ds(ERR_INVALID_CHUNK);
        return false;
    }
    if (f.kind == FIELD_RAW)
        At<uint32_t>(rec, f.countOffset) = count;
    else
        At<uint16_t>(rec, f.countOffset) = uint16_t(count);
    // An empty array leaves the pointer null, as calloc set it, while the zero count is still
    // stored.
    if (count == 0) return true;
    void* block = malloc(size_t(count) * elem);
    if (!block) {
        PushError3ds(ERR_NO_MEM);
        return false;
    }
    At<void*>(rec, f.offset) = block;
    r.left -= count * elem;
    ReadVoid3ds(block, count * elem);
    // Scalars are swapped one element component at a time: count × scalars values of elemWidth
    // bytes. For raw blocks the width is 1, so they are left as read.
    SwapScalars(block, count * f.elemScalars, f.elemWidth);
    return true;
}

static bool ReadTrack(Reader& r, const Field3ds& f, TrackData3ds* t) {
    // The track header is 14 bytes: 2 for flags, 4 and 4 for the reserved words, and 4 for the key
    // count.
    if (!r.Take(14)) return false;
    t->flags = ReadUShort3ds();
    t->reserved1 = ReadULong3ds();
    t->reserved2 = ReadULong3ds();
    uint32_t count = ReadULong3ds();
    bool nameSlot = f.elemWidth == 1;
    uint32_t valueBytes = TrackValueBytes(f);
    // Smallest key: time, flags and the value (a name takes at least its 0 byte).
    uint64_t minKey = 6 + (nameSlot ? 1 : valueBytes);
    if (count * minKey > r.left) {
        PushError3ds(ERR_INVALID_CHUNK);
        return false;
    }
    // keyCount is set before the arrays exist. If an allocation fails, the caller's FreeRecord3ds
    // frees whatever was allocated and skips the null pointers.
    t->keyCount = count;
    if (count == 0) return true;
    t->keys = static_cast<KeyFields3ds*>(calloc(count, sizeof(KeyFields3ds)));
    if (valueBytes) t->values = calloc(count, valueBytes);
    if (!t->keys || (valueBytes && !t->values)) {
        PushError3ds(ERR_NO_MEM);
        return false;
    }
    for (uint32_t k = 0; k < count; ++k) {
        KeyFields3ds& key = t->keys[k];
        if (!r.Take(6)) return false;
        key.time = ReadULong3ds();
        key.flags = ReadUShort3ds();
        // Bits 0 to 4 of the key flags pick these five floats in this order. Only the set bits
        // have a float in the file, and the others stay zero from calloc.
        float* spline[5] = {&key.tension, &key.continuity, &key.bias, &key.easeTo, &key.easeFrom};
        for (int b = 0; b < 5; ++b)
            if (key.flags & (1u << b)) {
                if (!r.Take(4)) return false;
                *spline[b] = ReadFloat3ds();
            }
        // Each key owns a fixed slice of the value block, valueBytes long, at index k.
        char* value = static_cast<char*>(t->values) + size_t(k) * valueBytes;
        if (nameSlot) {
            // The morph name is read as a bounded string of at most kMorphName3ds characters and
            // then copied into this key's slot.
            Field3ds name = {FIELD_STRING, 0, kMorphName3ds, 0, 0, 0};
            char* s = nullptr;
            if (!ReadStringField(r, name, &s)) return false;
            memcpy(value, s, strlen(s) + 1);
            free(s);
        } else if (valueBytes) {
            if (!r.Take(valueBytes)) return false;
            ReadVoid3ds(value, valueBytes);
            // Point and rotation values are runs of 4-byte floats, so 12 bytes swap as 3 scalars.
            SwapScalars(value, valueBytes / 4, 4);
        }
        // The helpers above can push an error without returning false, such as a read failure
        // inside ReadString3ds. This stops the loop at the key where that happened.
        if (ErrorPending3ds()) return false;
    }
    return true;
}

// This reads one chunk's data into a new record, field by field in layout order, with size
// counting the 6-byte header. It returns nullptr for tags without a layout, for unknown tags
// without data, and on any error; in that case the partly built record and its blocks are freed.
// Data bytes after the last field are neither read nor skipped here.
void* DecodeRecord3ds(uint16_t tag, uint32_t size) {
    const Layout3ds* layout = LayoutFor(tag, size);
    if (!layout || size < 6) return nullptr;
    void* rec = calloc(1, layout->recordSize);
    if (!rec) {
        PushError3ds(ERR_NO_MEM);
        return nullptr;
    }
    Reader r{size - 6, size - 6, tag};
    bool ok = true;
    for (int i = 0; ok && i < layout->nfields; ++i) {
        const Field3ds& f = layout->fields[i];
        switch (f.kind) {
        case FIELD_BYTE:
        case FIELD_SHORT:
        case FIELD_LONG:
        case FIELD_FLOAT:
            ok = r.Take(ScalarWidth(f.kind) * f.n);
            if (ok) {
                void* dst = static_cast<char*>(rec) + f.offset;
                ReadVoid3ds(dst, ScalarWidth(f.kind) * f.n);
                SwapScalars(dst, f.n, ScalarWidth(f.kind));
            }
            break;
        case FIELD_STRING:
        case FIELD_FIXSTRING:
            ok = ReadStringField(r, f, &At<char*>(rec, f.offset));
            break;
        case FIELD_ARRAY:
        case FIELD_RESTARRAY:
        case FIELD_RAW:
            ok = ReadArray(r, f, rec);
            break;
        case FIELD_TRACK:
            ok = ReadTrack(r, f, static_cast<TrackData3ds*>(rec));
            break;
        }
        // A global error raised during the field also ends decoding, unless the caller has set
        // ignoreerrors3ds.
        if (errorflag3ds && !ignoreerrors3ds) ok = false;
    }
    if (!ok) {
        FreeRecord3ds(tag, rec);
        return nullptr;
    }
    return rec;
}

// This reads past the data a container holds ahead of its sub-chunks and returns how many bytes
// that data took, for example 6 for a TAG_NAMED_OBJECT named "Box01", or 2 + 2 × 8 = 18 for a face
// list of two faces. It returns 0 for tags that are not containers, for containers without a
// layout, and on any read failure.
uint32_t SkipOwnData3ds(uint16_t tag, uint32_t size) {
    const TagInfo3ds* info = LookupTag3ds(tag);
    if (info->kind != TAGKIND_CONTAINER || !info->layout) return 0;
    Reader r{size >= 6 ? size - 6 : 0, size >= 6 ? size - 6 : 0, tag};
    for (int i = 0; i < info->layout->nfields; ++i) {
        const Field3ds& f = info->layout->fields[i];
        switch (f.kind) {
        case FIELD_STRING:
        case FIELD_FIXSTRING: {
            char* s = nullptr;
            // The string is read in full, so an overlong name is reported just as it is when
            // decoding, and then the string is dropped.
            bool ok = ReadStringField(r, f, &s);
            free(s);
            if (!ok) return 0;
            break;
        }
        case FIELD_ARRAY: {
            if (!r.Take(2)) return 0;
            // Only the byte count matters here, so the elements are skipped without being
            // allocated.
            uint32_t bytes = uint32_t(ReadUShort3ds()) * ElementBytes(f);
            if (!r.Take(bytes)) return 0;
            SkipBytes3ds(bytes);
            break;
        }
        case FIELD_RAW: {
            uint32_t bytes = f.n ? f.n : r.left;
            if (!r.Take(bytes)) return 0;
            SkipBytes3ds(bytes);
            break;
        }
        default: {
            uint32_t bytes = ScalarWidth(f.kind) * f.n;
            if (!r.Take(bytes)) return 0;
            SkipBytes3ds(bytes);
            break;
        }
        }
        if (ErrorPending3ds()) return 0;
    }
    // Consumed bytes are the starting data length minus what is left.
    return (size - 6) - r.left;
}

// -------------------------------------------------------------------- encode

static uint32_t StringBytes(const Field3ds& f, const char* s) {
    // A fixed string always takes its whole width. Any other string takes its length plus the
    // terminator, and a null string counts as 1 byte.
    if (f.kind == FIELD_FIXSTRING) return f.n;
    return (s ? uint32_t(strlen(s)) : 0) + 1;
}

// This returns the number of data bytes EncodeRecord3ds writes for the record, without the 6-byte
// chunk header, and it measures every field by the encoder's rules. For example, a node header
// named "Box01" is 6 + 3 × 2 = 12 bytes.
uint32_t RecordLength3ds(uint16_t tag, const void* rec) {
    const Layout3ds* layout = LookupTag3ds(tag)->layout;
    if (!rec || !layout) return 0;
    uint32_t len = 0;
    for (int i = 0; i < layout->nfields; ++i) {
        const Field3ds& f = layout->fields[i];
        switch (f.kind) {
        case FIELD_STRING:
        case FIELD_FIXSTRING:
            len += StringBytes(f, At<char*>(rec, f.offset));
            break;
        case FIELD_ARRAY:
        case FIELD_RESTARRAY:
        case FIELD_RAW: {
            // Written as the encoder writes them: a missing block counts as empty.
            uint32_t count = At<void*>(rec, f.offset) ? ArrayCount(f, rec) : 0;
            if (f.kind == FIELD_ARRAY) len += 2;
            // A fixed raw block counts n bytes whatever its size, because the encoder pads it with
            // zeros or cuts it to n.
            len += f.kind == FIELD_RAW ? (f.n ? f.n : count) : count * ElementBytes(f);
            break;
        }
        case FIELD_TRACK: {
            auto* t = static_cast<const TrackData3ds*>(rec);
            // The per-key sizes add up like this. For a position track with one key that has flags
            // 0 and one key that has flags 0x5, the length is 14 + (6 + 12) + (6 + 8 + 12) = 58.
            len += 14;
            for (uint32_t k = 0; t->keys && k < t->keyCount; ++k) {
                len += 6 + 4 * SplineCount(t->keys[k].flags);
                if (f.elemWidth == 1) {
                    const char* name =
                        t->values ? static_cast<const char*>(t->values) + k * kMorphSlot3ds : "";
                    // Names are measured just as WriteTrack copies them, at most kMorphSlot3ds - 1
                    // bytes plus the terminator. When there are no values, each key counts as an
                    // empty name of 1 byte.
                    len += uint32_t(strnlen(name, kMorphSlot3ds - 1)) + 1;
                } else {
                    len += TrackValueBytes(f);
                }
            }
            break;
        }
        default:
            len += ScalarWidth(f.kind) * f.n;
            break;
        }
    }
    return len;
}

// Output is always little-endian. On other hosts each scalar is copied to a 4-byte buffer and
// swapped there, which covers the widths of 1, 2 and 4 used by every layout here, and the caller's
// memory is not changed.
static void WriteScalarsOut(const void* src, uint32_t scalars, uint32_t width) {
    if constexpr (std::endian::native == std::endian::little) {
        WriteVoid3ds(src, scalars * width);
    } else {
        for (uint32_t i = 0; i < scalars; ++i) {
            uint8_t b[4];
            memcpy(b, static_cast<const uint8_t*>(src) + i * width, width);
            SwapScalars(b, 1, width);
            WriteVoid3ds(b, width);
        }
    }
}

// Strings longer than their field would make a file that cannot be read back.
static bool StringFits(const Field3ds& f, const char* s) {
    if (!s) return true;
    size_t len = strlen(s);
    // A fixed string needs room for its terminator, so a width of 11 accepts at most 10
    // characters. A bounded string accepts up to n characters, which is the same limit
    // ReadStringField reads with.
    if (f.kind == FIELD_FIXSTRING) return len + 1 <= f.n;
    return f.n == 0 || len <= f.n;
}

static void WriteTrack(const Field3ds& f, const TrackData3ds* t) {
    WriteUShort3ds(t->flags);
    WriteULong3ds(t->reserved1);
    WriteULong3ds(t->reserved2);
    // Keys without a key array are written as an empty track, the same way RecordLength3ds counts
    // them.
    uint32_t count = t->keys ? t->keyCount : 0;
    WriteULong3ds(count);
    uint32_t valueBytes = TrackValueBytes(f);
    for (uint32_t k = 0; k < count && !ErrorPending3ds(); ++k) {
        const KeyFields3ds& key = t->keys[k];
        WriteULong3ds(key.time);
        WriteUShort3ds(key.flags);
        const float spline[5] = {key.tension, key.continuity, key.bias, key.easeTo, key.easeFrom};
        for (int b = 0; b < 5; ++b)
            if (key.flags & (1u << b)) WriteFloat3ds(spline[b]);
        const char* value =
            t->values ? static_cast<const char*>(t->values) + size_t(k) * valueBytes : nullptr;
        if (f.elemWidth == 1) {
            // The slot is copied into a zeroed buffer one byte short of its size, so the name is
            // always terminated, even in a slot without a 0 byte.
            char name[kMorphSlot3ds] = {};
            if (value) memcpy(name, value, kMorphSlot3ds - 1);
            // A morph target is an object name: longer would not read back.
            if (strlen(name) > size_t(kMorphName3ds)) {
                PushError3ds(ERR_STRING_TOO_LONG);
                // The track's header and earlier keys have already been written by this point.
                return;
            }
            WriteString3ds(name);
        } else if (valueBytes) {
            // A missing value block is written as zero floats. Four floats cover the largest
            // value, the 16-byte rotation.
            static const float zeros[4] = {};
            WriteScalarsOut(value ? value : reinterpret_cast<const char*>(zeros), valueBytes / 4,
                            4);
        }
    }
}

// Strings are all checked before anything is written, so an overlong one fails with no partial
// output. The fields are then written in layout order, with each loop stopping once an error is
// pending.
void EncodeRecord3ds(uint16_t tag, const void* rec) {
    const Layout3ds* layout = LookupTag3ds(tag)->layout;
    if (!rec || !layout) return;
    for (int i = 0; i < layout->nfields; ++i) {
        const Field3ds& f = layout->fields[i];
        if (f.kind == FIELD_STRING || f.kind == FIELD_FIXSTRING) {
            if (!StringFits(f, At<char*>(rec, f.offset))) {
                PushError3ds(ERR_STRING_TOO_LONG);
                return;
            }
        }
    }
    for (int i = 0; i < layout->nfields && !ErrorPending3ds(); ++i) {
        const Field3ds& f = layout->fields[i];
        switch (f.kind) {
        case FIELD_BYTE:
        case FIELD_SHORT:
        case FIELD_LONG:
        case FIELD_FLOAT:
            WriteScalarsOut(static_cast<const char*>(rec) + f.offset, f.n, ScalarWidth(f.kind));
            break;
        case FIELD_STRING:
            WriteString3ds(At<char*>(rec, f.offset));
            break;
        case FIELD_FIXSTRING:
            WriteFixedString3ds(At<char*>(rec, f.offset), f.n);
            break;
        case FIELD_ARRAY:
        case FIELD_RESTARRAY: {
            const void* block = At<void*>(rec, f.offset);
            uint32_t count = block ? ArrayCount(f, rec) : 0;
            // Only a counted array writes its 16-bit count. A rest array has no count in the file,
            // and the reader works it out from the chunk's length.
            if (f.kind == FIELD_ARRAY) WriteUShort3ds(uint16_t(count));
            if (count) WriteScalarsOut(block, count * f.elemScalars, f.elemWidth);
            break;
        }
        case FIELD_RAW: {
            const uint8_t* bytes = At<uint8_t*>(rec, f.offset);
            uint32_t have = bytes ? ArrayCount(f, rec) : 0;
            uint32_t want = f.n ? f.n : have;
            // A block longer than its fixed size is cut to n, and a shorter one is padded below,
            // so the output is exactly n bytes, as RecordLength3ds counts it.
            if (have > want) have = want;
            WriteVoid3ds(bytes, have);
            // A fixed-size block is padded with zeros when fewer bytes were given.
            for (uint32_t k = have; k < want && !ErrorPending3ds(); ++k)
                WriteByte3ds(0);
            break;
        }
        case FIELD_TRACK:
            WriteTrack(f, static_cast<const TrackData3ds*>(rec));
            break;
        }
    }
}
