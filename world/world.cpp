// World nodes, loading and saving of world files.
#include "world.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <new>

#include "chunk_stream.h"

// Value and WriteValue copy a value's memory bytes straight to and from the stream, so the file's
// byte order equals the machine's only when the machine is little-endian.
static_assert(std::endian::native == std::endian::little, "world files are little-endian");
// Brush reads nVerts * sizeof(CVertex) bytes in one call, and WriteBrush writes the same block, so
// any padding in CVertex would change the on-disk record size.
static_assert(sizeof(CVertex) == 12, "vertices are read and written as one block");

namespace {

// Smallest size each record can take in a file; a count is refused when that
// many records could not fit in what remains.
constexpr uint32_t kMinBrush = 3 + 4 + 4;
// Polygon minimum: index count 4, normal plus distance 16, five floats 20, texture origin 4,
// texture name length 2, flags 4, trailing bytes 3. Total 53.
constexpr uint32_t kMinPolygon = 4 + 16 + 20 + 4 + 2 + 4 + 3;
// Property minimum: name length 2, type 1, flags 4, value length 2.
constexpr uint32_t kMinProp = 2 + 1 + 4 + 2;
// Node minimum: child count 2, then the object's length, class name length and property count,
// then id 4, flags 4 and name length 2. Total 20.
constexpr uint32_t kMinNode = 2 + (2 + 2 + 4) + 4 + 4 + 2;
// A child also carries its 4-byte kind before its node. A brush child's extra index is not
// counted, so this is a lower bound.
constexpr uint32_t kMinChild = 4 + kMinNode;

// Copies at most keep bytes, stopping at the first zero, and always terminates the result, so dst
// needs keep + 1 bytes. For example, keep 3 and "abcdef" give "abc".
void CopyCut(char* dst, const char* src, size_t keep) {
    size_t n = strnlen(src, keep);
    memcpy(dst, src, n);
    dst[n] = 0;
}

std::string Num(uint64_t v) {
    return std::to_string(v);
}

// A byte amount as a person reads it: "98 KB", "1.5 GB".
std::string SizeText(uint64_t bytes) {
    char buf[32];
    // Sizes use steps of 1000, not 1024. KB is whole-number division, so 98765 gives "98 KB". MB
    // and GB keep one decimal, so 1500000000 gives "1.5 GB".
    if (bytes < 1000)
        snprintf(buf, sizeof(buf), "%llu bytes", static_cast<unsigned long long>(bytes));
    else if (bytes < 1000000)
        snprintf(buf, sizeof(buf), "%llu KB", static_cast<unsigned long long>(bytes / 1000));
    else if (bytes < 1000000000)
        snprintf(buf, sizeof(buf), "%.1f MB", static_cast<double>(bytes) / 1e6);
    else
        snprintf(buf, sizeof(buf), "%.1f GB", static_cast<double>(bytes) / 1e9);
    return buf;
}

// A growable in-memory output: the body is built here, placeholders filled
// in, then handed to the target in one write.
class CBufferStream : public CStream {
  public:
    // Writes at m_nPos and grows the vector only when the write runs past the end. Writing after a
    // SeekTo back overwrites in place, which is how FillLength patches placeholders.
    int Write(const void* src, uint32_t count) override {
        // The end is computed in size_t so that m_nPos + count cannot wrap. Positions above
        // UINT32_MAX are refused because GetPos and SeekTo work in 32 bits.
        size_t end = static_cast<size_t>(m_nPos) + count;
        if (end > UINT32_MAX) {
            RaiseError(CTalvIOException::kWrite);
            return 0;
        }
        if (end > m_Data.size()) m_Data.resize(end);
        // Zero-byte writes skip memcpy, because data() of an empty vector may be null.
        if (count) memcpy(m_Data.data() + m_nPos, src, count);
        m_nPos = static_cast<uint32_t>(end);
        return 1;
    }
    // This buffer only collects output; any read is an error.
    int Read(void*, uint32_t) override {
        RaiseError(CTalvIOException::kRead);
        return 0;
    }
    uint32_t GetPos() override { return m_nPos; }
    uint32_t GetLen() override { return static_cast<uint32_t>(m_Data.size()); }
    // A seek may land anywhere up to the current end but not beyond it, so the data never gets
    // holes.
    int SeekTo(uint32_t pos) override {
        if (pos > m_Data.size()) {
            RaiseError(CTalvIOException::kSeek);
            return 0;
        }
        m_nPos = pos;
        return 1;
    }

    std::vector<uint8_t> m_Data;
    uint32_t m_nPos = 0;
};

// ---- reading ----

// Everything a load reads goes through this: it keeps the position itself
// (asking a file for it costs a system call), and a read that would run
// past the end fails with where the data ends and what was expected.
class CCountingStream : public CStream {
  public:
    // what names the data in messages: "file" or "inflated body".
    CCountingStream(CStream& src, const char* what)
        : m_Src(src), m_What(what), m_nPos(src.GetPos()), m_nLen(src.GetLen()) {
        SetThrowOnError(true);
        // Clamping keeps Remaining() = m_nLen - m_nPos from wrapping when the source reports a
        // position past its length.
        if (m_nPos > m_nLen) m_nPos = m_nLen;
    }

    int Read(void* dst, uint32_t count) override {
        // Since m_nPos <= m_nLen, the subtraction cannot underflow. Example: length 100, position
        // 90, count 20 fails with "file ends at byte 100, expected 110".
        if (count > m_nLen - m_nPos)
            throw CWorldFormatException(LOAD_TRUNCATED, m_nLen,
                                        std::string(m_What) + " ends at byte " + Num(m_nLen) +
                                            ", expected " + Num(uint64_t(m_nPos) + count));
        // A source that still comes up short after the length check becomes an I/O exception. A
        // zero count never reaches the source.
        if (count && !m_Src.Read(dst, count)) throw CTalvIOException(CTalvIOException::kRead);
        m_nPos += count;
        return 1;
    }
    // Load streams are read-only.
    int Write(const void*, uint32_t) override { return 0; }
    uint32_t GetPos() override { return m_nPos; }
    uint32_t GetLen() override { return m_nLen; }
    int SeekTo(uint32_t pos) override {
        // The source and the local position move together. A failed source seek throws before
        // m_nPos changes.
        if (pos > m_nLen || !m_Src.SeekTo(pos)) throw CTalvIOException(CTalvIOException::kSeek);
        m_nPos = pos;
        return 1;
    }

    uint32_t Remaining() const { return m_nLen - m_nPos; }
    const char* What() const { return m_What; }

  private:
    CStream& m_Src;
    const char* m_What;
    uint32_t m_nPos;
    uint32_t m_nLen;
};

// Counts of records already built, against the ceilings.
struct CLoadTotals {
    // One CLoadTotals is shared by the file reader and the inflated-body reader, so the world-wide
    // ceilings apply across the whole load.
    uint64_t nodes = 0;
    uint64_t polygons = 0;
    uint64_t props = 0;
};

struct CWorldReader {
    CCountingStream& in;
    CWorld& world;
    CLoadTotals& totals;

    [[noreturn]] void Fail(LoadErrorCode code, int64_t at, const std::string& text) {
        throw CWorldFormatException(code, at, text);
    }

    // The count read at byte at: refused when count records of at least
    // minSize bytes cannot fit in what remains, or when it would take the
    // world's total past its ceiling.
    void CheckCount(const char* what, uint32_t at, uint64_t count, uint32_t minSize,
                    uint64_t total = 0, uint64_t ceiling = UINT64_MAX) {
        const std::string head = std::string(what) + " " + Num(count) + " at byte " + Num(at);
        // count and minSize are each at most 32 bits, so their product fits in 64 bits. Example:
        // 1000 polygons need 53000 bytes; with 2000 left this fails with "needs at least 53 KB,
        // file has 2 KB left".
        uint64_t need = count * minSize;
        if (need > in.Remaining())
            Fail(LOAD_BAD_VALUE, at,
                 head + " needs at least " + SizeText(need) + ", " + in.What() + " has " +
                     SizeText(in.Remaining()) + " left");
        // With the defaults (total 0, ceiling UINT64_MAX) only the space check applies. Example:
        // total 900, count 200, ceiling 1000 gives "makes 1100 in the world, more than 1000".
        if (total + count > ceiling)
            Fail(LOAD_TOO_LARGE, at,
                 head +
                     (total ? " makes " + Num(total + count) + " in the world, more than "
                            : " is more than ") +
                     Num(ceiling) + ", the most a world may hold");
    }

    template <class T> T Value() {
        // The value is zero-initialized and filled with the raw stored bytes. Because a short read
        // throws, a partly read value is never returned.
        T v{};
        in.Read(&v, sizeof(T));
        return v;
    }

    void Bytes(void* dst, uint32_t count) {
        // Empty vectors may hand over a null data(), so zero counts never reach Read.
        if (count) in.Read(dst, count);
    }

    // A stored count not smaller than the capacity makes the file invalid.
    void String(char* dst, uint32_t capacity, const char* what) {
        uint32_t at = in.GetPos();
        uint16_t len = Value<uint16_t>();
        // The capacity includes the terminator, so a capacity of 256 accepts stored lengths 0 to
        // 255. The bytes go straight into dst.
        if (len >= capacity)
            Fail(LOAD_BAD_VALUE, at,
                 std::string(what) + " of " + Num(len) + " bytes at byte " + Num(at) +
                     " is longer than " + Num(capacity - 1));
        Bytes(dst, len);
        dst[len] = 0;
    }

    void Skip(uint32_t count) {
        uint8_t scratch[256];
        // Skipping is done by reading in 256-byte steps rather than seeking, so the counting
        // stream still reports truncation.
        while (count > 0) {
            uint32_t n = count < sizeof(scratch) ? count : sizeof(scratch);
            Bytes(scratch, n);
            count -= n;
        }
    }

    // Field order here must match WriteBrush: three bytes, vertex count and vertices, polygon
    // count, then each polygon's fields.
    void Brush(CBrush& brush) {
        Bytes(brush.m_Bytes, 3);
        uint32_t at = in.GetPos();
        uint32_t nVerts = Value<uint32_t>();
        if (nVerts > kMaxBrushItems)
            Fail(LOAD_TOO_LARGE, at,
                 "vertex count " + Num(nVerts) + " at byte " + Num(at) + " is more than 65535");
        // Only the space check applies here. For example, 100 vertices need 1200 bytes. Passing it
        // also proves nVerts * sizeof(CVertex) fits in 32 bits.
        CheckCount("vertex count", at, nVerts, sizeof(CVertex));
        brush.m_Verts.resize(nVerts);
        Bytes(brush.m_Verts.data(), nVerts * static_cast<uint32_t>(sizeof(CVertex)));

        at = in.GetPos();
        uint32_t nPolys = Value<uint32_t>();
        if (nPolys > kMaxBrushItems)
            Fail(LOAD_TOO_LARGE, at,
                 "polygon count " + Num(nPolys) + " at byte " + Num(at) + " is more than 65535");
        // Polygons count against the world-wide ceiling. The total is updated before they are
        // read; a later failure discards the whole world anyway.
        CheckCount("polygon count", at, nPolys, kMinPolygon, totals.polygons, kMaxWorldPolygons);
        totals.polygons += nPolys;
        brush.m_Polys.reserve(nPolys);
        char name[kStringCap];
        for (uint32_t i = 0; i < nPolys; i++) {
            CPolygon& poly = *brush.AddPolygon();
            at = in.GetPos();
            uint32_t nIndices = Value<uint32_t>();
            // Index counts have no per-brush limit; the remaining-space check alone bounds them,
            // which also keeps nIndices * 2 within 32 bits.
            CheckCount("index count", at, nIndices, 2);
            poly.m_Indices.resize(nIndices);
            Bytes(poly.m_Indices.data(), nIndices * 2);
            // Each index must name one of this brush's vertices. The reported offset points at the
            // exact entry: with at 100 and k 3 it is byte 110.
            for (uint32_t k = 0; k < nIndices; k++)
                if (poly.m_Indices[k] >= nVerts)
                    Fail(LOAD_BAD_VALUE, at + 4 + 2 * k,
                         "vertex index " + Num(poly.m_Indices[k]) + " at byte " +
                             Num(at + 4 + 2 * k) + " is out of range (the brush has " +
                             Num(nVerts) + " vertices)");
            Bytes(poly.m_Normal, 12);
            poly.m_fDist = Value<float>();
            poly.m_fScaleU = Value<float>();
            poly.m_fScaleV = Value<float>();
            poly.m_fOffsetU = Value<float>();
            poly.m_fOffsetV = Value<float>();
            poly.m_fRotation = Value<float>();
            poly.m_nTexOrigin = Value<uint32_t>();
            String(name, kStringCap, "texture name");
            // A texture name longer than kTextureNameMax is kept as an empty name instead of
            // failing the load.
            if (strlen(name) > kTextureNameMax) name[0] = 0;
            poly.m_pTexture = world.m_StringPool.Add(name);
            poly.m_nFlags = Value<uint32_t>();
            Bytes(poly.m_Bytes, 3);
        }
    }

    void Object(CWorldNode& node) {
        // The stored object length is dropped; WriteObject measures it again with FillLength.
        Value<uint16_t>(); // object length: recomputed on saving
        char name[kStringCap];
        String(name, kStringCap, "class name");
        node.SetClassName(name);
        uint32_t at = in.GetPos();
        uint32_t nProps = Value<uint32_t>();
        CheckCount("property count", at, nProps, kMinProp, totals.props, kMaxWorldProps);
        totals.props += nProps;
        node.m_Props.reserve(nProps);
        for (uint32_t i = 0; i < nProps; i++) {
            String(name, kStringCap, "property name");
            uint8_t type = Value<uint8_t>();
            uint32_t flags = Value<uint32_t>();
            uint16_t valueLen = Value<uint16_t>();
            // A type that CreateProp does not produce is stepped over using its stored value
            // length. For a created property, ReadValue alone decides how many bytes are consumed.
            std::unique_ptr<CBaseProp> prop(CreateProp(type, name));
            if (!prop) {
                Skip(valueLen);
                continue;
            }
            prop->m_nFlags = flags;
            // If ReadValue throws, the unique_ptr still frees the property. Ownership passes to
            // the node only once AddProp holds it, and DeleteProps later frees it.
            prop->ReadValue(in);
            node.AddProp(prop.get());
            prop.release();
        }
    }

    // A node's children come before its own data: child count, then each child's kind, a brush
    // index for brushes and the child's own node, then object, id, flags and name. This mirrors
    // WriteNode.
    void Node(CWorldNode& node, uint32_t depth) {
        uint32_t at = in.GetPos();
        uint16_t nChildren = Value<uint16_t>();
        // The count is 16 bits, so at most 65535 children, each needing at least kMinChild bytes.
        CheckCount("child count", at, nChildren, kMinChild);
        for (uint32_t i = 0; i < nChildren; i++) {
            at = in.GetPos();
            uint32_t kind = Value<uint32_t>();
            CWorldNode* child = nullptr;
            if (kind == kNodeBrush) {
                uint32_t index = Value<uint32_t>();
                // Brush records precede the tree in Body, so every valid index already has its
                // brush built.
                if (index >= world.m_Brushes.size())
                    Fail(LOAD_BAD_VALUE, at + 4,
                         "brush index " + Num(index) + " at byte " + Num(at + 4) +
                             " is out of range (the world has " + Num(world.m_Brushes.size()) +
                             " brushes)");
                CBrush* brush = world.m_Brushes[index].get();
                // A brush has one place in the tree; a second reference could
                // even make it its own ancestor.
                if (brush->m_bInTree)
                    Fail(LOAD_BAD_VALUE, at + 4,
                         "brush " + Num(index) + " at byte " + Num(at + 4) +
                             " is already in the tree");
                // AddChild sets m_bInTree, so a later reference to the same index is refused by
                // the check above.
                node.AddChild(brush);
                child = brush;
            } else if (kind == kNodeObject || kind == kNodeObject2) {
                if (totals.nodes >= kMaxWorldNodes)
                    Fail(LOAD_TOO_LARGE, at,
                         "node at byte " + Num(at) + " is more than the " + Num(kMaxWorldNodes) +
                             " nodes this reader takes");
                totals.nodes++;
                // Both object kinds become plain nodes that keep their kind. The unique_ptr frees
                // the node if AddChild throws; afterwards the parent owns it.
                std::unique_ptr<CWorldNode> fresh(new CWorldNode(kind));
                node.AddChild(fresh.get());
                child = fresh.release();
            } else {
                Fail(LOAD_BAD_VALUE, at,
                     "child kind " + Num(kind) + " at byte " + Num(at) + " is not 0, 1 or 2");
            }
            // The depth check comes after the child is attached, so on failure the child is
            // already in the tree and Clear frees it. The root is depth 0, and recursion stops at
            // kMaxNodeDepth.
            if (depth >= kMaxNodeDepth)
                Fail(LOAD_TOO_LARGE, at,
                     "nodes nest deeper than " + Num(kMaxNodeDepth) + " at byte " + Num(at));
            Node(*child, depth + 1);
        }
        Object(node);
        // Each node received a fresh id from AllocNodeId when it was constructed, so the stored
        // one is discarded.
        Value<uint32_t>(); // stored id: ids are handed out afresh
        node.m_nFlags = Value<uint32_t>();
        // The name is read straight into m_Name; kNodeNameCap bounds it, terminator included.
        String(node.m_Name, kNodeNameCap, "node name");
    }

    void Body() {
        uint32_t at = in.GetPos();
        uint32_t nBrushes = Value<uint32_t>();
        // Brushes are read once per load, so the running total starts at 0. The brush ceiling and
        // the space check both apply.
        CheckCount("brush count", at, nBrushes, kMinBrush, 0, kMaxWorldBrushes);
        world.m_Brushes.reserve(nBrushes);
        for (uint32_t i = 0; i < nBrushes; i++)
            Brush(*world.AddBrush());
        // The root reads its data last, like every other node, so the file's final object fills
        // m_Root's class name, properties, flags and name.
        Node(world.m_Root, 0);
    }
};

// ---- writing ----

void WriteOrFail(CStream& out, const void* src, uint32_t count) {
    // A zero return becomes an exception whatever the stream's own error setting is.
    if (!out.Write(src, count)) throw CTalvIOException(CTalvIOException::kWrite);
}

template <class T> void WriteValue(CStream& out, const T& v) {
    WriteOrFail(out, &v, sizeof(T));
}

void WriteStr(CStream& out, const char* text) {
    size_t len = strlen(text);
    // The reader refuses a string of 256 or more characters.
    if (len >= kStringCap) len = 0;
    // A name of kStringCap or more characters is stored as length 0 with no bytes, so a
    // 300-character texture name saves as empty.
    WriteValue(out, static_cast<uint16_t>(len));
    WriteOrFail(out, text, static_cast<uint32_t>(len));
}

// Stores the byte count from just after a uint16 placeholder to the end.
void FillLength(CStream& out, uint32_t placeholder) {
    // The length counts from just after the 2-byte placeholder. A placeholder at byte 10 with the
    // end at 50 stores 38.
    uint32_t end = out.GetPos();
    uint16_t len = static_cast<uint16_t>(end - placeholder - 2);
    // Writing back needs a seekable stream; both save paths build the body in a CBufferStream for
    // this reason.
    out.SeekTo(placeholder);
    WriteValue(out, len);
    out.SeekTo(end);
}

void WriteBrush(CStream& out, const CBrush& brush) {
    WriteOrFail(out, brush.m_Bytes, 3);
    WriteValue(out, static_cast<uint32_t>(brush.m_Verts.size()));
    WriteOrFail(out, brush.m_Verts.data(),
                static_cast<uint32_t>(brush.m_Verts.size() * sizeof(CVertex)));
    WriteValue(out, static_cast<uint32_t>(brush.m_Polys.size()));
    for (const auto& p : brush.m_Polys) {
        const CPolygon& poly = *p;
        WriteValue(out, static_cast<uint32_t>(poly.m_Indices.size()));
        WriteOrFail(out, poly.m_Indices.data(), static_cast<uint32_t>(poly.m_Indices.size() * 2));
        WriteOrFail(out, poly.m_Normal, 12);
        WriteValue(out, poly.m_fDist);
        WriteValue(out, poly.m_fScaleU);
        WriteValue(out, poly.m_fScaleV);
        WriteValue(out, poly.m_fOffsetU);
        WriteValue(out, poly.m_fOffsetV);
        WriteValue(out, poly.m_fRotation);
        WriteValue(out, poly.m_nTexOrigin);
        WriteStr(out, poly.m_pTexture);
        WriteValue(out, poly.m_nFlags);
        WriteOrFail(out, poly.m_Bytes, 3);
    }
}

// The object length and each property's value length start as zero placeholders and are filled in
// once their content is written. The value lengths are what let Load step over property types it
// cannot create.
void WriteObject(CStream& out, const CWorldNode& node) {
    uint32_t objectLen = out.GetPos();
    WriteValue(out, static_cast<uint16_t>(0));
    WriteStr(out, node.m_ClassName);
    WriteValue(out, static_cast<uint32_t>(node.m_Props.size()));
    for (const CBaseProp* prop : node.m_Props) {
        WriteStr(out, prop->m_Name);
        WriteValue(out, static_cast<uint8_t>(prop->m_nType));
        WriteValue(out, prop->m_nFlags);
        uint32_t valueLen = out.GetPos();
        WriteValue(out, static_cast<uint16_t>(0));
        prop->WriteValue(out);
        FillLength(out, valueLen);
    }
    // The object length covers the class name, the property count and every property, but not the
    // length field itself.
    FillLength(out, objectLen);
}

void WriteNode(CStream& out, const CWorldNode& node) {
    // The count is stored in 16 bits; more children would make a file that
    // reads back as something else.
    if (node.m_Children.size() > 0xFFFF) throw CTalvIOException(CTalvIOException::kWrite);
    WriteValue(out, static_cast<uint16_t>(node.m_Children.size()));
    for (const CWorldNode* child : node.m_Children) {
        WriteValue(out, child->m_nKind);
        if (child->m_nKind == kNodeBrush)
            WriteValue(out, static_cast<const CBrush*>(child)->m_nIndex);
        // Recursion goes as deep as the tree does, with no depth limit on writing.
        WriteNode(out, *child);
    }
    WriteObject(out, node);
    // The id is written for the format's sake; Load ignores it.
    WriteValue(out, node.m_nId);
    WriteValue(out, node.m_nFlags);
    WriteStr(out, node.m_Name);
}

} // namespace

// ---- CWorldNode ----

CWorldNode::CWorldNode(uint32_t kind) : m_nKind(kind), m_nId(AllocNodeId()) {}

// DeleteChildren frees only non-brush children; brushes belong to CWorld::m_Brushes and are just
// detached.
CWorldNode::~CWorldNode() {
    DeleteChildren();
    DeleteProps();
    FreeNodeId(m_nId);
}

CBaseProp* CWorldNode::FindProp(const char* name) const {
    for (CBaseProp* prop : m_Props)
        if (strcmp(prop->m_Name, name) == 0) return prop;
    return nullptr;
}

void CWorldNode::AddProp(CBaseProp* prop) {
    m_Props.push_back(prop);
}

// pos must be a valid index. The node owns its properties, so the removed one is deleted.
void CWorldNode::RemoveProp(size_t pos) {
    delete m_Props[pos];
    m_Props.erase(m_Props.begin() + static_cast<ptrdiff_t>(pos));
}

// Brush children are flagged m_bInTree, which the loader uses to refuse a second reference.
void CWorldNode::AddChild(CWorldNode* child) {
    m_Children.push_back(child);
    child->m_pParent = this;
    if (child->m_nKind == kNodeBrush) static_cast<CBrush*>(child)->m_bInTree = true;
}

// A brush child gets its parent and in-tree flag reset but is not freed. Other children are
// deleted, and their destructors repeat this on their own subtrees.
void CWorldNode::DeleteChildren() {
    for (CWorldNode* child : m_Children) {
        if (child->m_nKind == kNodeBrush) {
            child->m_pParent = nullptr;
            static_cast<CBrush*>(child)->m_bInTree = false;
        } else {
            delete child;
        }
    }
    m_Children.clear();
}

void CWorldNode::DeleteProps() {
    for (CBaseProp* prop : m_Props)
        delete prop;
    m_Props.clear();
}

void CWorldNode::SetClassName(const char* name) {
    // Keeps at most kPropNameLen characters, so m_ClassName must hold kPropNameLen + 1 bytes.
    CopyCut(m_ClassName, name, kPropNameLen);
}
void CWorldNode::SetName(const char* name) {
    // Keeps at most kNodeNameCap - 1 characters, the same limit String enforces on load.
    CopyCut(m_Name, name, kNodeNameCap - 1);
}

CPolygon* CBrush::AddPolygon() {
    // Polygons are owned by the brush through unique_ptr and carry a back pointer to it.
    m_Polys.push_back(std::make_unique<CPolygon>());
    m_Polys.back()->m_pBrush = this;
    return m_Polys.back().get();
}

// ---- CWorld ----

CWorld::CWorld() {
    m_Root.m_nFlags = kRootFlag;
}

CWorld::~CWorld() {
    Clear();
}

void CWorld::Clear() {
    // Brushes may sit anywhere in the tree, below other brushes too: take the
    // tree apart while every brush is still alive, then free the brushes.
    m_Root.DeleteChildren();
    for (auto& brush : m_Brushes)
        brush->DeleteChildren();
    m_Brushes.clear();
    m_Root.DeleteProps();
    m_Root.m_ClassName[0] = 0;
    m_Root.m_Name[0] = 0;
    m_Root.m_nFlags = kRootFlag;
    m_HeaderText.clear();
}

CBrush* CWorld::AddBrush() {
    // The world owns each brush. Its position in m_Brushes becomes the brush index stored in the
    // file.
    m_Brushes.push_back(std::make_unique<CBrush>());
    return m_Brushes.back().get();
}

namespace {

// World versions are small numbers; first bytes that make a large one (a
// PNG's make 1196314761) are another kind of file, not another version.
std::string WrongVersionText(uint32_t v) {
    // Values above 0xFFFF show their four bytes in file order, lowest first, so 0x44434241 prints
    // "41 42 43 44".
    if (v <= 0xFFFF) return "version " + Num(v) + ", expected " + Num(kWorldVersion);
    char bytes[16];
    snprintf(bytes, sizeof bytes, "%02X %02X %02X %02X", v & 0xFF, (v >> 8) & 0xFF,
             (v >> 16) & 0xFF, v >> 24);
    return std::string("not a world file (it starts with ") + bytes + ")";
}

} // namespace

int CWorld::Load(CStream& in, uint32_t& version, LoadError* err) {
    in.SetThrowOnError(true);
    // The world is emptied first, so a failed load cannot leave old and new content mixed. The
    // wrong-version path relies on this too.
    Clear();
    LoadError why;
    CCountingStream file(in, "file");
    CChunkInStream chunks;
    CLoadTotals totals;
    try {
        CWorldReader reader{file, *this, totals};
        uint32_t v = reader.Value<uint32_t>();
        version = v;
        if (v != kWorldVersion) {
            // A wrong version is reported without throwing and gets its own return code, separate
            // from kLoadInvalid.
            if (err) err->Set(LOAD_NOT_THIS_KIND, 0, WrongVersionText(v));
            return kLoadWrongVersion;
        }
        uint8_t compressed = reader.Value<uint8_t>();
        uint32_t at = file.GetPos();
        uint32_t textLen = reader.Value<uint32_t>();
        reader.CheckCount("header text length", at, textLen, 1);
        m_HeaderText.resize(textLen);
        reader.Bytes(m_HeaderText.data(), textLen);
        // These are the eight zero words written by WriteHeader.
        reader.Skip(32); // reserved words

        if (compressed) {
            // For a compressed body, byte offsets in body errors count from the start of the
            // inflated data and name it "inflated body". Both readers share totals.
            chunks.Open(file);
            CCountingStream body(chunks, "inflated body");
            CWorldReader bodyReader{body, *this, totals};
            bodyReader.Body();
        } else {
            reader.Body();
        }
    } catch (const CWorldFormatException& e) {
        why = e.m_Error;
    } catch (const CTalvMemException&) {
        why = chunks.GetError();
        why.Set(LOAD_NO_MEMORY, -1, "out of memory");
    } catch (const CTalvIOException&) {
        why = chunks.GetError();
        // The offset reported is the file reader's position, even when the failure happened inside
        // the inflated body.
        why.Set(LOAD_TRUNCATED, file.GetPos(), "read failed at byte " + Num(file.GetPos()));
    } catch (const CTalvException&) {
        why.Set(LOAD_BAD_VALUE, -1, "invalid file");
    } catch (const std::bad_alloc&) {
        why.Set(LOAD_NO_MEMORY, -1, "out of memory");
    }
    if (why.Failed()) {
        // Any failure discards the partly built world, so a caller never sees half a load.
        Clear();
        if (err) err->Set(why.code, why.offset, why.text);
        return kLoadInvalid;
    }
    m_Root.m_nFlags |= kRootFlag;
    return kLoadOk;
}

void CWorld::WriteHeader(CStream& out, uint8_t compressed) {
    // Header layout must match what Load reads: version, compressed flag, text length, text, then
    // 32 zero bytes.
    WriteValue(out, kWorldVersion);
    WriteValue(out, compressed);
    WriteValue(out, static_cast<uint32_t>(m_HeaderText.size()));
    WriteOrFail(out, m_HeaderText.data(), static_cast<uint32_t>(m_HeaderText.size()));
    const uint32_t reserved[8] = {};
    WriteOrFail(out, reserved, sizeof(reserved));
}

void CWorld::WriteBody(CStream& out) {
    // Brushes are renumbered first so that the indices WriteNode stores match the order in which
    // brush records are written.
    for (size_t i = 0; i < m_Brushes.size(); i++)
        m_Brushes[i]->m_nIndex = static_cast<uint32_t>(i);
    WriteValue(out, static_cast<uint32_t>(m_Brushes.size()));
    for (const auto& brush : m_Brushes)
        WriteBrush(out, *brush);
    WriteNode(out, m_Root);
}

void CWorld::Save(CStream& out) {
    out.SetThrowOnError(true);
    CBufferStream body;
    // The body is built in memory first because FillLength seeks backward. If building it throws,
    // nothing has been written to out yet.
    WriteBody(body);
    WriteHeader(out, 0);
    // CBufferStream never grows past UINT32_MAX, so the size fits the 32-bit count.
    WriteOrFail(out, body.m_Data.data(), static_cast<uint32_t>(body.m_Data.size()));
}

void CWorld::SaveCompressed(CStream& out) {
    out.SetThrowOnError(true);
    CBufferStream body;
    WriteBody(body);
    WriteHeader(out, 1);
    // The same in-memory body goes into a chunk container, which Load opens with CChunkInStream
    // when the flag is 1.
    WriteChunkContainer(out, body.m_Data.data(), static_cast<uint32_t>(body.m_Data.size()));
}

void CWorld::CollectObjects(std::vector<CWorldNode*>& list) {
    // Explicit stack: worlds built in code need not respect the loader's depth bound.
    std::vector<CWorldNode*> stack{&m_Root};
    while (!stack.empty()) {
        CWorldNode* node = stack.back();
        stack.pop_back();
        list.push_back(node);
        // Children are pushed in reverse so they pop in their stored order, giving a pre-order
        // walk. A root with children A and B, where A has A1, gives root, A, A1, B. Brushes in the
        // tree are included, and list is appended to, not cleared.
        for (size_t i = node->m_Children.size(); i-- > 0;)
            stack.push_back(node->m_Children[i]);
    }
}
