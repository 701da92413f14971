// The world library: the level editor's world file (version 1247, plain or
// chunk-compressed) and the object model the batch commands work on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "cstream.h"
#include "exceptions.h"
#include "load_error.h"

constexpr uint32_t kWorldVersion = 1247;

// Results of CWorld::Load.
enum { kLoadInvalid = 0, kLoadWrongVersion = 2, kLoadOk = 3 };

// Node kinds as stored in a child entry.
enum { kNodeObject = 0, kNodeBrush = 1, kNodeObject2 = 2 };

// Property type codes as stored in the file.
enum {
    kPropString = 0,
    kPropVector = 1,
    kPropVector2 = 2,
    kPropReal = 3,
    kPropLong = 4,
    kPropByte = 5,
    kPropReal2 = 6,
    kPropRotation = 7,
};

constexpr uint32_t kRootFlag = 0x8;     // set on the root after a load
constexpr size_t kPropNameLen = 30;     // class and property names keep this many
constexpr size_t kNodeNameCap = 64;     // node names: at most 63 characters
constexpr size_t kStringCap = 256;      // other strings: at most 255 characters
constexpr size_t kTextureNameMax = 100; // longer texture names read back empty
constexpr uint32_t kMaxBrushItems = 65535;
constexpr uint32_t kMaxNodeDepth = 256;

// Ceilings far beyond any world the level editor makes: a file that claims
// more is refused before its records are built, so a small hostile file
// cannot make a load take gigabytes.
constexpr uint32_t kMaxWorldBrushes = 1u << 20;
constexpr uint32_t kMaxWorldNodes = 1u << 20;    // nodes other than brushes
constexpr uint32_t kMaxWorldPolygons = 1u << 22; // in all brushes together
constexpr uint32_t kMaxWorldProps = 1u << 22;    // in all objects together

// A file the loader cannot use, with the reason; derived from the read
// failure so that everything catching stream failures catches it too.
class CWorldFormatException : public CTalvIOException {
  public:
    CWorldFormatException(LoadErrorCode code, int64_t offset, std::string text)
        : CTalvIOException(kRead) {
        m_Error.Set(code, offset, std::move(text));
    }
    LoadError m_Error;
};

// ---- process-wide node ids ----

// Hands out 0, 1, 2, ... and gives the last freed id back out first; never fails.
uint32_t AllocNodeId();
// Gives an id back to the pool; never fails.
void FreeNodeId(uint32_t id);

// ---- properties ----

class CBaseProp {
  public:
    CBaseProp(uint32_t type, const char* name);
    virtual ~CBaseProp() = default;
    CBaseProp(const CBaseProp&) = delete;
    CBaseProp& operator=(const CBaseProp&) = delete;

    // Reads the value; a short read or a bad value throws CTalvIOException (or a subclass).
    virtual void ReadValue(CStream& in);
    // Writes the value; a failing write throws CTalvIOException when the stream's switch is on.
    virtual void WriteValue(CStream& out) const;
    // Takes the value of another property of the same class; never fails.
    virtual void CopyValue(const CBaseProp& other);
    // A new property of the same class with an empty name, flags 0 and a zero value.
    virtual CBaseProp* CreateEmpty() const;

    // Sets the name, keeping its first 30 characters; never fails.
    void SetName(const char* name);

    uint32_t m_nType;
    uint32_t m_nFlags = 0;
    char m_Name[32] = {};
};

// At most 255 characters of text. Held by length rather than in a fixed
// 256-byte buffer: worlds hold many short texts, and a load's memory must
// stay a small multiple of the file.
class CStringProp : public CBaseProp {
  public:
    explicit CStringProp(const char* name) : CBaseProp(kPropString, name) {}
    // Reads the text; 256 or more bytes throw CWorldFormatException, a short read CTalvIOException.
    void ReadValue(CStream& in) override;
    // The other value operations as CBaseProp's, over the text.
    void WriteValue(CStream& out) const override;
    void CopyValue(const CBaseProp& other) override;
    CBaseProp* CreateEmpty() const override;
    // Sets the text, keeping its first 255 characters (up to a zero byte); never fails.
    void SetText(const char* text);
    // The text, zero-terminated.
    const char* GetText() const { return m_Text.c_str(); }

    std::string m_Text;
};

class CVectorProp : public CBaseProp {
  public:
    explicit CVectorProp(const char* name, uint32_t type = kPropVector) : CBaseProp(type, name) {}
    // The value operations as CBaseProp's, over three floats.
    void ReadValue(CStream& in) override;
    void WriteValue(CStream& out) const override;
    void CopyValue(const CBaseProp& other) override;
    CBaseProp* CreateEmpty() const override;

    float m_Vec[3] = {};
};

// Type 2 holds the same value as type 1 but is its own class, so swaps and
// conversions that look for type 1 leave it alone.
class CVectorProp2 : public CVectorProp {
  public:
    explicit CVectorProp2(const char* name) : CVectorProp(name, kPropVector2) {}
    // A new empty type-2 vector.
    CBaseProp* CreateEmpty() const override;
};

// One 4-byte value for types 3, 4 and 6. Kept as raw bytes: type 4 is not a
// number and its bits must come back exactly as read.
class CRealProp : public CBaseProp {
  public:
    CRealProp(uint32_t type, const char* name) : CBaseProp(type, name) {}
    // The value operations as CBaseProp's, over the 4 bytes.
    void ReadValue(CStream& in) override;
    void WriteValue(CStream& out) const override;
    void CopyValue(const CBaseProp& other) override;
    CBaseProp* CreateEmpty() const override;

    // The 4 bytes as a float.
    float GetReal() const;
    // Stores the float's 4 bytes; never fails.
    void SetReal(float v);

    uint8_t m_Value[4] = {};
};

class CByteProp : public CBaseProp {
  public:
    explicit CByteProp(const char* name) : CBaseProp(kPropByte, name) {}
    // The value operations as CBaseProp's, over one byte.
    void ReadValue(CStream& in) override;
    void WriteValue(CStream& out) const override;
    void CopyValue(const CBaseProp& other) override;
    CBaseProp* CreateEmpty() const override;

    uint8_t m_Value = 0;
};

// Quaternion x, y, z, w.
class CRotationProp : public CBaseProp {
  public:
    explicit CRotationProp(const char* name) : CBaseProp(kPropRotation, name) {}
    // The value operations as CBaseProp's, over four floats.
    void ReadValue(CStream& in) override;
    void WriteValue(CStream& out) const override;
    void CopyValue(const CBaseProp& other) override;
    CBaseProp* CreateEmpty() const override;

    float m_Quat[4] = {};
};

// A new property of the type (flags 0, zero value); null for a type code the world does not know.
CBaseProp* CreateProp(uint32_t type, const char* name);

// ---- string pool ----

// Texts shared by many polygons (texture names) are stored once. Texts are
// never removed; everything goes with the pool.
class CStringPool {
  public:
    CStringPool() = default;
    CStringPool(const CStringPool&) = delete;
    CStringPool& operator=(const CStringPool&) = delete;

    // The pool's copy of the text (exact match), added if new; std::bad_alloc when out of memory.
    const char* Add(const char* text);
    // The number of distinct texts held.
    size_t GetCount() const { return m_Index.size(); }

  private:
    struct Block {
        std::unique_ptr<char[]> data;
        size_t size = 0;
        size_t used = 0;
    };
    std::vector<Block> m_Blocks;
    std::unordered_set<std::string_view> m_Index;
};

// ---- nodes ----

class CWorldNode {
  public:
    explicit CWorldNode(uint32_t kind = kNodeObject);
    virtual ~CWorldNode();
    CWorldNode(const CWorldNode&) = delete;
    CWorldNode& operator=(const CWorldNode&) = delete;

    // The first property whose name is exactly the given one, or null when none is.
    CBaseProp* FindProp(const char* name) const;
    // Appends the property and takes ownership of it; never fails.
    void AddProp(CBaseProp* prop);
    // Removes and destroys the property at the position, which must exist.
    void RemoveProp(size_t pos);
    // Appends a child, owning it unless it is a brush (the world owns those); never fails.
    void AddChild(CWorldNode* child);
    // Deletes every non-brush child and forgets the brush children; never fails.
    void DeleteChildren();
    // Deletes every property; never fails.
    void DeleteProps();
    // Sets the class name, keeping its first 30 characters; never fails.
    void SetClassName(const char* name);
    // Sets the node name, keeping its first 63 characters; never fails.
    void SetName(const char* name);

    std::vector<CBaseProp*> m_Props; // owned
    char m_ClassName[32] = {};
    std::vector<CWorldNode*> m_Children; // owned, except brushes
    uint32_t m_nKind;
    uint32_t m_nFlags = 0;
    char m_Name[kNodeNameCap] = {};
    uint32_t m_nId;
    CWorldNode* m_pParent = nullptr;
};

struct CVertex {
    float x, y, z;
};

class CBrush;

class CPolygon {
  public:
    std::vector<uint16_t> m_Indices;
    float m_Normal[3] = {};
    float m_fDist = 0;
    float m_fScaleU = 1.0f;
    float m_fScaleV = 1.0f;
    float m_fOffsetU = 0;
    float m_fOffsetV = 0;
    float m_fRotation = 0;
    uint32_t m_nTexOrigin = 0;
    const char* m_pTexture = ""; // into the world's string pool
    uint32_t m_nFlags = 0;
    uint8_t m_Bytes[3] = {};
    CBrush* m_pBrush = nullptr;
};

class CBrush : public CWorldNode {
  public:
    CBrush() : CWorldNode(kNodeBrush) {}
    // A new polygon at the end of the brush's list, owned by the brush.
    CPolygon* AddPolygon();

    uint8_t m_Bytes[3] = {255, 255, 255};
    std::vector<CVertex> m_Verts;
    std::vector<std::unique_ptr<CPolygon>> m_Polys;
    uint32_t m_nIndex = 0;  // renumbered on every save
    bool m_bInTree = false; // referenced by a child entry
};

class CWorld {
  public:
    CWorld();
    ~CWorld();
    CWorld(const CWorld&) = delete;
    CWorld& operator=(const CWorld&) = delete;

    // Loads a world: 3 loaded, 2 wrong version (put in version), 0 invalid file (reason in err).
    int Load(CStream& in, uint32_t& version, LoadError* err = nullptr);
    // Writes a plain file (the stream must seek); a failing write throws CTalvIOException.
    void Save(CStream& out);
    // Writes the body in the chunk container; throws as Save does, and CTalvMemException for zlib.
    void SaveCompressed(CStream& out);
    // Appends the root, then every descendant, each node before its children; never fails.
    void CollectObjects(std::vector<CWorldNode*>& list);

    // Empties the world: no brushes, a root without children or properties; never fails.
    void Clear();
    // A new brush at the end of the brush list, owned by the world.
    CBrush* AddBrush();

    std::vector<std::unique_ptr<CBrush>> m_Brushes;
    CWorldNode m_Root;
    // Kept with its length so that it comes back byte for byte.
    std::string m_HeaderText;
    CStringPool m_StringPool;

  private:
    void WriteHeader(CStream& out, uint8_t compressed);
    void WriteBody(CStream& out);
};
