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

// ---- process-wide node ids ----

// Hands out 0, 1, 2, ... and gives the last freed id back out first.
uint32_t AllocNodeId();
void FreeNodeId(uint32_t id);

// ---- properties ----

class CBaseProp {
  public:
    CBaseProp(uint32_t type, const char* name);
    virtual ~CBaseProp() = default;
    CBaseProp(const CBaseProp&) = delete;
    CBaseProp& operator=(const CBaseProp&) = delete;

    virtual void ReadValue(CStream& in);
    virtual void WriteValue(CStream& out) const;
    // Takes the value of another property of the same class.
    virtual void CopyValue(const CBaseProp& other);
    virtual CBaseProp* CreateEmpty() const;

    // Keeps the first 30 characters.
    void SetName(const char* name);

    uint32_t m_nType;
    uint32_t m_nFlags = 0;
    char m_Name[32] = {};
};

class CStringProp : public CBaseProp {
  public:
    explicit CStringProp(const char* name) : CBaseProp(kPropString, name) {}
    void ReadValue(CStream& in) override;
    void WriteValue(CStream& out) const override;
    void CopyValue(const CBaseProp& other) override;
    CBaseProp* CreateEmpty() const override;
    // Keeps the first 255 characters.
    void SetText(const char* text);

    char m_Text[kStringCap] = {};
};

class CVectorProp : public CBaseProp {
  public:
    explicit CVectorProp(const char* name, uint32_t type = kPropVector) : CBaseProp(type, name) {}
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
    CBaseProp* CreateEmpty() const override;
};

// One 4-byte value for types 3, 4 and 6. Kept as raw bytes: type 4 is not a
// number and its bits must come back exactly as read.
class CRealProp : public CBaseProp {
  public:
    CRealProp(uint32_t type, const char* name) : CBaseProp(type, name) {}
    void ReadValue(CStream& in) override;
    void WriteValue(CStream& out) const override;
    void CopyValue(const CBaseProp& other) override;
    CBaseProp* CreateEmpty() const override;

    float GetReal() const;
    void SetReal(float v);

    uint8_t m_Value[4] = {};
};

class CByteProp : public CBaseProp {
  public:
    explicit CByteProp(const char* name) : CBaseProp(kPropByte, name) {}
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
    void ReadValue(CStream& in) override;
    void WriteValue(CStream& out) const override;
    void CopyValue(const CBaseProp& other) override;
    CBaseProp* CreateEmpty() const override;

    float m_Quat[4] = {};
};

// A new property of the type with flags 0 and a zero value; null for a type
// code the world does not know.
CBaseProp* CreateProp(uint32_t type, const char* name);

// ---- string pool ----

// Texts shared by many polygons (texture names) are stored once. Texts are
// never removed; everything goes with the pool.
class CStringPool {
  public:
    CStringPool() = default;
    CStringPool(const CStringPool&) = delete;
    CStringPool& operator=(const CStringPool&) = delete;

    // The pool's copy of the text (case-sensitive match), added if new.
    const char* Add(const char* text);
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

    // First property whose name is exactly the given one, or null.
    CBaseProp* FindProp(const char* name) const;
    // Takes ownership; appended at the end of the list.
    void AddProp(CBaseProp* prop);
    // Removes and destroys the property at the position.
    void RemoveProp(size_t pos);
    // Takes ownership of a non-brush child; a brush child stays owned by its world.
    void AddChild(CWorldNode* child);
    // Deletes every non-brush child and forgets the brush children.
    void DeleteChildren();
    void DeleteProps();
    // Keeps the first 30 characters.
    void SetClassName(const char* name);
    // Keeps the first 63 characters.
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
    // The polygon is owned by the brush.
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

    // 3 loaded, 2 wrong version (stored in version), 0 invalid file.
    int Load(CStream& in, uint32_t& version);
    // Writes a plain file; a failing write throws CTalvIOException. The stream
    // must answer GetPos and SeekTo.
    void Save(CStream& out);
    // Writes the body inside the chunk container (50000-byte chunks).
    void SaveCompressed(CStream& out);
    // The root, then every descendant, each node before its children.
    void CollectObjects(std::vector<CWorldNode*>& list);

    // Empties the world: no brushes, a root without children or properties.
    void Clear();
    // A new brush at the end of the brush list (owned by the world).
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
