// World nodes, loading and saving of world files.
#include "world.h"

#include <bit>
#include <cstring>
#include <new>

#include "chunk_stream.h"

static_assert(std::endian::native == std::endian::little, "world files are little-endian");
static_assert(sizeof(CVertex) == 12, "vertices are read and written as one block");

namespace {

// Smallest size each record can take in a file; a count is refused when that
// many records could not fit in what remains.
constexpr uint32_t kMinBrush = 3 + 4 + 4;
constexpr uint32_t kMinPolygon = 4 + 16 + 20 + 4 + 2 + 4 + 3;
constexpr uint32_t kMinProp = 2 + 1 + 4 + 2;
constexpr uint32_t kMinNode = 2 + (2 + 2 + 4) + 4 + 4 + 2;
constexpr uint32_t kMinChild = 4 + kMinNode;

[[noreturn]] void Invalid() {
    throw CTalvIOException(CTalvIOException::kRead);
}

void CopyCut(char* dst, const char* src, size_t keep) {
    size_t n = strnlen(src, keep);
    memcpy(dst, src, n);
    dst[n] = 0;
}

// A growable in-memory output: the body is built here, placeholders filled
// in, then handed to the target in one write.
class CBufferStream : public CStream {
  public:
    int Write(const void* src, uint32_t count) override {
        size_t end = static_cast<size_t>(m_nPos) + count;
        if (end > UINT32_MAX) {
            RaiseError(CTalvIOException::kWrite);
            return 0;
        }
        if (end > m_Data.size()) m_Data.resize(end);
        if (count) memcpy(m_Data.data() + m_nPos, src, count);
        m_nPos = static_cast<uint32_t>(end);
        return 1;
    }
    int Read(void*, uint32_t) override {
        RaiseError(CTalvIOException::kRead);
        return 0;
    }
    uint32_t GetPos() override { return m_nPos; }
    uint32_t GetLen() override { return static_cast<uint32_t>(m_Data.size()); }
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

struct CWorldReader {
    CStream& in;
    CWorld& world;

    uint32_t Remaining() {
        uint32_t pos = in.GetPos();
        uint32_t len = in.GetLen();
        return pos < len ? len - pos : 0;
    }

    void CheckFits(uint64_t count, uint32_t minSize) {
        if (count * minSize > Remaining()) Invalid();
    }

    template <class T> T Value() {
        T v{};
        if (!in.Read(&v, sizeof(T))) Invalid();
        return v;
    }

    void Bytes(void* dst, uint32_t count) {
        if (count && !in.Read(dst, count)) Invalid();
    }

    // A stored count not smaller than the capacity makes the file invalid.
    void String(char* dst, uint32_t capacity) {
        if (!in.ReadString(dst, capacity)) Invalid();
    }

    void Skip(uint32_t count) {
        uint8_t scratch[256];
        while (count > 0) {
            uint32_t n = count < sizeof(scratch) ? count : sizeof(scratch);
            Bytes(scratch, n);
            count -= n;
        }
    }

    void Brush(CBrush& brush) {
        Bytes(brush.m_Bytes, 3);
        uint32_t nVerts = Value<uint32_t>();
        if (nVerts > kMaxBrushItems) Invalid();
        CheckFits(nVerts, sizeof(CVertex));
        brush.m_Verts.resize(nVerts);
        Bytes(brush.m_Verts.data(), nVerts * static_cast<uint32_t>(sizeof(CVertex)));

        uint32_t nPolys = Value<uint32_t>();
        if (nPolys > kMaxBrushItems) Invalid();
        CheckFits(nPolys, kMinPolygon);
        brush.m_Polys.reserve(nPolys);
        char name[kStringCap];
        for (uint32_t i = 0; i < nPolys; i++) {
            CPolygon& poly = *brush.AddPolygon();
            uint32_t nIndices = Value<uint32_t>();
            CheckFits(nIndices, 2);
            poly.m_Indices.resize(nIndices);
            Bytes(poly.m_Indices.data(), nIndices * 2);
            for (uint16_t index : poly.m_Indices)
                if (index >= nVerts) Invalid();
            Bytes(poly.m_Normal, 12);
            poly.m_fDist = Value<float>();
            poly.m_fScaleU = Value<float>();
            poly.m_fScaleV = Value<float>();
            poly.m_fOffsetU = Value<float>();
            poly.m_fOffsetV = Value<float>();
            poly.m_fRotation = Value<float>();
            poly.m_nTexOrigin = Value<uint32_t>();
            String(name, kStringCap);
            if (strlen(name) > kTextureNameMax) name[0] = 0;
            poly.m_pTexture = world.m_StringPool.Add(name);
            poly.m_nFlags = Value<uint32_t>();
            Bytes(poly.m_Bytes, 3);
        }
    }

    void Object(CWorldNode& node) {
        Value<uint16_t>(); // object length: recomputed on saving
        char name[kStringCap];
        String(name, kStringCap);
        node.SetClassName(name);
        uint32_t nProps = Value<uint32_t>();
        CheckFits(nProps, kMinProp);
        for (uint32_t i = 0; i < nProps; i++) {
            String(name, kStringCap);
            uint8_t type = Value<uint8_t>();
            uint32_t flags = Value<uint32_t>();
            uint16_t valueLen = Value<uint16_t>();
            std::unique_ptr<CBaseProp> prop(CreateProp(type, name));
            if (!prop) {
                Skip(valueLen);
                continue;
            }
            prop->m_nFlags = flags;
            prop->ReadValue(in);
            node.AddProp(prop.get());
            prop.release();
        }
    }

    void Node(CWorldNode& node, uint32_t depth) {
        uint16_t nChildren = Value<uint16_t>();
        CheckFits(nChildren, kMinChild);
        for (uint32_t i = 0; i < nChildren; i++) {
            uint32_t kind = Value<uint32_t>();
            CWorldNode* child = nullptr;
            if (kind == kNodeBrush) {
                uint32_t index = Value<uint32_t>();
                if (index >= world.m_Brushes.size()) Invalid();
                CBrush* brush = world.m_Brushes[index].get();
                // A brush has one place in the tree; a second reference could
                // even make it its own ancestor.
                if (brush->m_bInTree) Invalid();
                node.AddChild(brush);
                child = brush;
            } else if (kind == kNodeObject || kind == kNodeObject2) {
                std::unique_ptr<CWorldNode> fresh(new CWorldNode(kind));
                node.AddChild(fresh.get());
                child = fresh.release();
            } else {
                Invalid();
            }
            if (depth >= kMaxNodeDepth) Invalid();
            Node(*child, depth + 1);
        }
        Object(node);
        Value<uint32_t>(); // stored id: ids are handed out afresh
        node.m_nFlags = Value<uint32_t>();
        String(node.m_Name, kNodeNameCap);
    }

    void Body() {
        uint32_t nBrushes = Value<uint32_t>();
        CheckFits(nBrushes, kMinBrush);
        world.m_Brushes.reserve(nBrushes);
        for (uint32_t i = 0; i < nBrushes; i++)
            Brush(*world.AddBrush());
        Node(world.m_Root, 0);
    }
};

// ---- writing ----

void WriteOrFail(CStream& out, const void* src, uint32_t count) {
    if (!out.Write(src, count)) throw CTalvIOException(CTalvIOException::kWrite);
}

template <class T> void WriteValue(CStream& out, const T& v) {
    WriteOrFail(out, &v, sizeof(T));
}

void WriteStr(CStream& out, const char* text) {
    size_t len = strlen(text);
    // The reader refuses a string of 256 or more characters.
    if (len >= kStringCap) len = 0;
    WriteValue(out, static_cast<uint16_t>(len));
    WriteOrFail(out, text, static_cast<uint32_t>(len));
}

// Stores the byte count from just after a uint16 placeholder to the end.
void FillLength(CStream& out, uint32_t placeholder) {
    uint32_t end = out.GetPos();
    uint16_t len = static_cast<uint16_t>(end - placeholder - 2);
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
        WriteNode(out, *child);
    }
    WriteObject(out, node);
    WriteValue(out, node.m_nId);
    WriteValue(out, node.m_nFlags);
    WriteStr(out, node.m_Name);
}

} // namespace

// ---- CWorldNode ----

CWorldNode::CWorldNode(uint32_t kind) : m_nKind(kind), m_nId(AllocNodeId()) {}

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

void CWorldNode::RemoveProp(size_t pos) {
    delete m_Props[pos];
    m_Props.erase(m_Props.begin() + static_cast<ptrdiff_t>(pos));
}

void CWorldNode::AddChild(CWorldNode* child) {
    m_Children.push_back(child);
    child->m_pParent = this;
    if (child->m_nKind == kNodeBrush) static_cast<CBrush*>(child)->m_bInTree = true;
}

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
    CopyCut(m_ClassName, name, kPropNameLen);
}
void CWorldNode::SetName(const char* name) {
    CopyCut(m_Name, name, kNodeNameCap - 1);
}

CPolygon* CBrush::AddPolygon() {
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
    m_Brushes.push_back(std::make_unique<CBrush>());
    return m_Brushes.back().get();
}

int CWorld::Load(CStream& in, uint32_t& version) {
    in.SetThrowOnError(true);
    Clear();
    CWorldReader reader{in, *this};
    try {
        uint32_t v = reader.Value<uint32_t>();
        version = v;
        if (v != kWorldVersion) return kLoadWrongVersion;
        uint8_t compressed = reader.Value<uint8_t>();
        uint32_t textLen = reader.Value<uint32_t>();
        reader.CheckFits(textLen, 1);
        m_HeaderText.resize(textLen);
        reader.Bytes(m_HeaderText.data(), textLen);
        reader.Skip(32); // reserved words

        if (compressed) {
            CChunkInStream chunks;
            chunks.Open(in);
            CWorldReader body{chunks, *this};
            body.Body();
        } else {
            reader.Body();
        }
    } catch (const CTalvException&) {
        Clear();
        return kLoadInvalid;
    } catch (const std::bad_alloc&) {
        Clear();
        return kLoadInvalid;
    }
    m_Root.m_nFlags |= kRootFlag;
    return kLoadOk;
}

void CWorld::WriteHeader(CStream& out, uint8_t compressed) {
    WriteValue(out, kWorldVersion);
    WriteValue(out, compressed);
    WriteValue(out, static_cast<uint32_t>(m_HeaderText.size()));
    WriteOrFail(out, m_HeaderText.data(), static_cast<uint32_t>(m_HeaderText.size()));
    const uint32_t reserved[8] = {};
    WriteOrFail(out, reserved, sizeof(reserved));
}

void CWorld::WriteBody(CStream& out) {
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
    WriteBody(body);
    WriteHeader(out, 0);
    WriteOrFail(out, body.m_Data.data(), static_cast<uint32_t>(body.m_Data.size()));
}

void CWorld::SaveCompressed(CStream& out) {
    out.SetThrowOnError(true);
    CBufferStream body;
    WriteBody(body);
    WriteHeader(out, 1);
    WriteChunkContainer(out, body.m_Data.data(), static_cast<uint32_t>(body.m_Data.size()));
}

void CWorld::CollectObjects(std::vector<CWorldNode*>& list) {
    // Explicit stack: worlds built in code need not respect the loader's depth bound.
    std::vector<CWorldNode*> stack{&m_Root};
    while (!stack.empty()) {
        CWorldNode* node = stack.back();
        stack.pop_back();
        list.push_back(node);
        for (size_t i = node->m_Children.size(); i-- > 0;)
            stack.push_back(node->m_Children[i]);
    }
}
