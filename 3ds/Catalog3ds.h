// The chunk catalogue: every tag the toolkit knows, the decoded record of its
// data, and one table of layouts that drives decoding, encoding, allocation,
// freeing, duplication and own-data length.
#pragma once

#include <cstdint>

// Tags with names of their own.
enum ChunkTag3ds : uint16_t {
    TAG_NULL = 0x0000,
    TAG_FILE_VERSION = 0x0002,
    TAG_COLOR_F = 0x0010,
    TAG_COLOR_24 = 0x0011,
    TAG_LIN_COLOR_24 = 0x0012,
    TAG_LIN_COLOR_F = 0x0013,
    TAG_INT_PERCENTAGE = 0x0030,
    TAG_FLOAT_PERCENTAGE = 0x0031,
    TAG_MASTER_SCALE = 0x0100,
    TAG_LO_SHADOW_BIAS = 0x1400,
    TAG_SHADOW_MAP_SIZE = 0x1420,
    TAG_SHADOW_FILTER = 0x1450,
    TAG_RAY_BIAS = 0x1460,
    TAG_O_CONSTS = 0x1500,
    TAG_AMBIENT_LIGHT = 0x2100,
    TAG_MAIN = 0x4D4D,
    TAG_PROJECT = 0xC23D,
    TAG_MATLIB = 0x3DAA,
    TAG_EDITOR = 0x3D3D,
    TAG_MESH_VERSION = 0x3D3E,
    TAG_VIEWPORT_LAYOUT = 0x7001,
    TAG_NAMED_OBJECT = 0x4000,
    TAG_OBJ_HIDDEN = 0x4010,
    TAG_OBJ_VIS_LOFTER = 0x4011,
    TAG_OBJ_NO_CAST = 0x4012,
    TAG_OBJ_MATTE = 0x4013,
    TAG_OBJ_FAST = 0x4014,
    TAG_OBJ_PROCEDURAL = 0x4015,
    TAG_OBJ_FROZEN = 0x4016,
    TAG_OBJ_NO_RCV_SHADOW = 0x4017,
    TAG_TRIMESH = 0x4100,
    TAG_VERTEX_LIST = 0x4110,
    TAG_VERTEX_FLAGS = 0x4111,
    TAG_FACE_LIST = 0x4120,
    TAG_FACE_MATERIAL = 0x4130,
    TAG_TEXVERT_LIST = 0x4140,
    TAG_SMOOTH_LIST = 0x4150,
    TAG_MESH_MATRIX = 0x4160,
    TAG_MESH_COLOR = 0x4165,
    TAG_MAPPING_INFO = 0x4170,
    TAG_PROC_NAME = 0x4181,
    TAG_PROC_DATA = 0x4182,
    TAG_BOX_MAP = 0x4190,
    TAG_LIGHT = 0x4600,
    TAG_CAMERA = 0x4700,
    TAG_MATERIAL = 0xAFFF,
    TAG_MAT_NAME = 0xA000,
    TAG_KEYFRAMER = 0xB000,
    TAG_AMBIENT_NODE = 0xB001,
    TAG_OBJECT_NODE = 0xB002,
    TAG_CAMERA_NODE = 0xB003,
    TAG_TARGET_NODE = 0xB004,
    TAG_LIGHT_NODE = 0xB005,
    TAG_LTARGET_NODE = 0xB006,
    TAG_SPOT_NODE = 0xB007,
    TAG_KF_SEGMENT = 0xB008,
    TAG_KF_CURTIME = 0xB009,
    TAG_KF_HEADER = 0xB00A,
    TAG_NODE_HEADER = 0xB010,
    TAG_INSTANCE_NAME = 0xB011,
    TAG_PIVOT = 0xB013,
    TAG_BOUNDBOX = 0xB014,
    TAG_MORPH_SMOOTH = 0xB015,
    TAG_POS_TRACK = 0xB020,
    TAG_ROT_TRACK = 0xB021,
    TAG_SCL_TRACK = 0xB022,
    TAG_FOV_TRACK = 0xB023,
    TAG_ROLL_TRACK = 0xB024,
    TAG_COL_TRACK = 0xB025,
    TAG_MORPH_TRACK = 0xB026,
    TAG_HOT_TRACK = 0xB027,
    TAG_FALL_TRACK = 0xB028,
    TAG_HIDE_TRACK = 0xB029,
    TAG_NODE_ID = 0xB030,
    TAG_XDATA_SECTION = 0x8000,
    TAG_XDATA_ENTRY = 0x8001,
    TAG_XDATA_APPNAME = 0x8002,
    TAG_XDATA_STRING = 0x8003,
    TAG_PARENT_NAME = 0x80F0,
};

// ------------------------------------------------------------ decoded records
// One field per value in the chunk, strings as owned pointers, arrays as a
// count beside an owned element block.

struct Point3ds {
    float x, y, z;
};

struct ByteData3ds {
    uint8_t value;
};
struct ShortData3ds {
    uint16_t value;
};
struct LongData3ds {
    uint32_t value;
};
struct FloatData3ds {
    float value;
};
struct PointData3ds {
    Point3ds point;
};
struct StringData3ds {
    char* text;
};
struct ColorF3ds {
    float r, g, b;
};
struct Color24_3ds {
    uint8_t r, g, b;
};
// Raw bytes kept as they are: unknown tags, procedural data, bitmap blocks.
struct RawData3ds {
    uint32_t size;
    uint8_t* bytes;
};

struct Floats2Data3ds {
    float v[2];
};
struct Floats4Data3ds {
    float v[4];
};
struct Shorts4Data3ds {
    uint16_t v[4];
};
struct Shorts7Data3ds {
    uint16_t v[7];
};
// 0x2302: three floats and a long.
struct LayerFogData3ds {
    float nearPlane, nearDensity, farDensity;
    uint32_t flags;
};
// 0x3010 … 0x3060: the file holds the width before the target.
struct ViewData3ds {
    Point3ds target;
    float width;
};
// 0x3070: the file holds the four floats before the target.
struct ViewUserData3ds {
    Point3ds target;
    float width, horAngle, verAngle, backAngle;
};
// 0x7011, 0x7012.
struct ViewportData3ds {
    uint16_t v[7];
    float zoom;
    Point3ds center;
    float horAngle, verAngle;
    char* cameraName; // fixed field of 11 bytes in the file
};

struct Face3ds {
    uint16_t v1, v2, v3, flags;
};
struct TexVert3ds {
    float u, v;
};
struct PointArray3ds { // 0x4110
    uint16_t count;
    Point3ds* points;
};
struct ShortArray3ds { // 0x4111
    uint16_t count;
    uint16_t* values;
};
struct FaceArray3ds { // 0x4120
    uint16_t count;
    Face3ds* faces;
};
struct FaceMaterial3ds { // 0x4130
    char* name;
    uint16_t count;
    uint16_t* faces;
};
struct TexVertArray3ds { // 0x4140
    uint16_t count;
    TexVert3ds* texverts;
};
struct SmoothArray3ds { // 0x4150: the count comes from the chunk length
    uint16_t count;
    uint32_t* groups;
};
struct MeshMatrix3ds { // 0x4160: rows X, Y, Z axis and origin
    float m[12];
};
struct MappingData3ds { // 0x4170
    uint16_t mapType;
    float tileX, tileY;
    Point3ds iconPos;
    float iconScaling;
    float matrix[12];
    float iconWidth, iconHeight, cylinderHeight;
};
struct BoxMap3ds { // 0x4190
    char* names[6];
};

struct SpotlightData3ds { // 0x4610
    Point3ds target;
    float hotspot, falloff;
};
struct LightAttenData3ds { // 0x4641
    float a, b;
    uint16_t flags;
};
struct CameraData3ds { // 0x4700
    Point3ds position, target;
    float bank, focalLength;
};
struct BitmapParams3ds { // 0xA310
    uint8_t a, b;
    uint16_t flags;
    uint32_t c, d;
};

struct KfSegmentData3ds { // 0xB008
    uint32_t begin, end;
};
struct KfHeaderData3ds { // 0xB00A
    uint16_t revision;
    char* filename;
    uint32_t animLength;
};
struct NodeHeaderData3ds { // 0xB010
    char* name;
    uint16_t flags1, flags2;
    int16_t parent; // node number; -1 for none
};
struct NodeIdData3ds { // 0xB030
    int16_t id;
};
struct BoundBoxData3ds { // 0xB014
    Point3ds min, max;
};

// One key of any track; the spline values are in the file only when their
// bit is set in flags.
struct KeyFields3ds {
    uint32_t time;
    uint16_t flags; // 0x01 tension, 0x02 continuity, 0x04 bias, 0x08 ease-to, 0x10 ease-from
    float tension, continuity, bias, easeTo, easeFrom;
};
constexpr int kMorphSlot3ds = 13; // bytes held per morph key
constexpr int kMorphName3ds = 10; // characters a morph name may have
// 0xB020 … 0xB029. values holds keyCount values of the track's kind:
// points (position, scale, colour), (angle, x, y, z) (rotation), one float
// (fov, roll, hotspot, falloff), 13-byte name slots (morph), none (hide).
struct TrackData3ds {
    uint16_t flags;
    uint32_t reserved1, reserved2; // written 0
    uint32_t keyCount;
    KeyFields3ds* keys;
    void* values;
};

// ---------------------------------------------------------------- the layouts

enum TagKind3ds : uint8_t {
    TAGKIND_UNKNOWN,   // raw block of length - 6 bytes
    TAGKIND_DATA,      // own data only; no children are looked for
    TAGKIND_CONTAINER, // children after its own data (possibly none)
    TAGKIND_FLAG,      // no data, no children
    TAGKIND_MEMORY,    // held in memory only, never written
    TAGKIND_XDATA,     // extended-data entry: a raw record spanning its children, which
                       // start right after the header and follow the extended-data rules
};

enum FieldKind3ds : uint8_t {
    FIELD_BYTE,      // n bytes
    FIELD_SHORT,     // n shorts
    FIELD_LONG,      // n longs
    FIELD_FLOAT,     // n floats
    FIELD_STRING,    // owned string of at most n characters; n = 0: as long as the chunk
    FIELD_FIXSTRING, // owned string in a field of n bytes
    FIELD_ARRAY,     // short count at countOffset, then count elements of elemScalars
                     // scalars of elemWidth bytes each
    FIELD_RESTARRAY, // as FIELD_ARRAY, but the count is what the rest of the chunk holds
    FIELD_RAW,       // {size, bytes}: n bytes, or n = 0: the rest of the chunk
    FIELD_TRACK,     // a keyframe track; n = bytes of one value, 0 = morph name slot
};

struct Field3ds {
    FieldKind3ds kind;
    uint16_t offset;      // of the value (or element pointer) in the record
    uint16_t n;           // repeat count, string limit, width, raw length or value size
    uint16_t countOffset; // arrays and raw blocks: where the count lives
    uint8_t elemWidth;    // arrays: bytes of one scalar (1, 2 or 4)
    uint8_t elemScalars;  // arrays: scalars per element
};

struct Layout3ds {
    uint16_t recordSize;
    uint8_t nfields;
    const Field3ds* fields;
};

struct TagInfo3ds {
    uint16_t first, last; // the row covers first, first + step, … last
    uint16_t step;
    TagKind3ds kind;
    const char* name; // null for tags without a name of their own
    const Layout3ds* layout;
};

// The row for a tag; a row of kind TAGKIND_UNKNOWN for tags not in the catalogue.
const TagInfo3ds* LookupTag3ds(uint16_t tag);
// All catalogue rows, for tests and dumps.
const TagInfo3ds* GetTagTable3ds(int* count);

// The codec behind the chunk operations. Each works on the record of one tag;
// size is the whole chunk length (header included) where the record depends on it.

// A zero-filled record for the tag, or null for tags without data.
void* AllocRecord3ds(uint16_t tag, uint32_t size);
// Frees the record and everything it owns.
void FreeRecord3ds(uint16_t tag, void* data);
// A deep copy; null (with ERR_NO_MEM recorded) when memory runs out.
void* DuplicateRecord3ds(uint16_t tag, const void* data);
// Decodes the record from the current file, which stands at the chunk's data;
// at most size - 6 bytes are read. Null for tags without data or after an error.
void* DecodeRecord3ds(uint16_t tag, uint32_t size);
// Writes the record at the current position of the current file.
void EncodeRecord3ds(uint16_t tag, const void* data);
// Bytes the record takes in a file.
uint32_t RecordLength3ds(uint16_t tag, const void* data);
// Reads past a container's own data from the current file, which stands at
// the chunk's data; returns the bytes skipped. Records an error when the own
// data does not fit in size - 6 bytes.
uint32_t SkipOwnData3ds(uint16_t tag, uint32_t size);
