// The property classes, their factory, the string pool and the id pool.
#include <cstring>
#include <string>

#include "world.h"

namespace {

// Copies at most keep characters, stopping early at a zero byte, and always adds a terminator, so
// dst needs keep + 1 bytes. A 36-character name with keep 30 leaves 30 characters and a zero at
// index 30, which fits the 32-byte name buffers.
void CopyCut(char* dst, const char* src, size_t keep) {
    size_t n = strnlen(src, keep);
    memcpy(dst, src, n);
    dst[n] = 0;
}

// Turns a false return from CStream::Read into a read exception, so every value reader fails the
// same way on a short read.
void ReadOrFail(CStream& in, void* dst, uint32_t count) {
    if (!in.Read(dst, count)) throw CTalvIOException(CTalvIOException::kRead);
}

} // namespace

// ---- id pool ----

namespace {
// Shared by every world in the process. Freed ids form a stack, and new ids are counted up from 0
// only when the stack is empty.
uint32_t g_nNextId = 0;
std::vector<uint32_t> g_FreeIds;
} // namespace

// Reuses the most recently freed id first. If ids 0 and 1 are freed in that order, the next two
// calls return 1, then 0.
uint32_t AllocNodeId() {
    if (!g_FreeIds.empty()) {
        uint32_t id = g_FreeIds.back();
        g_FreeIds.pop_back();
        return id;
    }
    return g_nNextId++;
}

void FreeNodeId(uint32_t id) {
    g_FreeIds.push_back(id);
}

// ---- CBaseProp ----

CBaseProp::CBaseProp(uint32_t type, const char* name) : m_nType(type) {
    SetName(name);
}

// The base class carries no value. Reading, writing and copying do nothing, so a base property
// takes no bytes in a stream.
void CBaseProp::ReadValue(CStream&) {}
void CBaseProp::WriteValue(CStream&) const {}
void CBaseProp::CopyValue(const CBaseProp&) {}
// Passes the stored type code on, so the empty copy keeps the type.
CBaseProp* CBaseProp::CreateEmpty() const {
    return new CBaseProp(m_nType, "");
}

void CBaseProp::SetName(const char* name) {
    CopyCut(m_Name, name, kPropNameLen);
}

// ---- CStringProp ----

void CStringProp::ReadValue(CStream& in) {
    // The text is stored as a 16-bit length and then its bytes. A length of 255 or less is
    // accepted, so the 256-byte buffer below always has room.
    uint16_t len = 0;
    ReadOrFail(in, &len, 2);
    if (len >= kStringCap)
        throw CWorldFormatException(LOAD_BAD_VALUE, static_cast<int64_t>(in.GetPos()) - 2,
                                    "string value of " + std::to_string(len) + " bytes at byte " +
                                        std::to_string(in.GetPos() - 2) + " is longer than 255");
    char text[kStringCap];
    // With a length of 0 nothing is read, and strnlen over 0 bytes gives an empty text without
    // looking at the buffer.
    if (len) ReadOrFail(in, text, len);
    // The text ends at a zero byte, as it would in a character buffer.
    m_Text.assign(text, strnlen(text, len));
}

void CStringProp::WriteValue(CStream& out) const {
    out.WriteString(m_Text.c_str());
}

void CStringProp::CopyValue(const CBaseProp& other) {
    // The cast does not check the class, so the caller must pass a CStringProp.
    m_Text = static_cast<const CStringProp&>(other).m_Text;
}

CBaseProp* CStringProp::CreateEmpty() const {
    return new CStringProp("");
}

void CStringProp::SetText(const char* text) {
    // Keeps at most 255 characters, so ReadValue, which refuses 256 or more, can always read the
    // saved text back.
    m_Text.assign(text, strnlen(text, kStringCap - 1));
}

// ---- CVectorProp ----

void CVectorProp::ReadValue(CStream& in) {
    ReadOrFail(in, m_Vec, sizeof(m_Vec));
}
void CVectorProp::WriteValue(CStream& out) const {
    out.Write(m_Vec, sizeof(m_Vec));
}

void CVectorProp::CopyValue(const CBaseProp& other) {
    // Both vector classes hold m_Vec through CVectorProp, so this copy serves type 1 and type 2
    // alike.
    memcpy(m_Vec, static_cast<const CVectorProp&>(other).m_Vec, sizeof(m_Vec));
}

CBaseProp* CVectorProp::CreateEmpty() const {
    return new CVectorProp("");
}
// Without this override, the inherited CreateEmpty would make a type-1 vector and the copy would
// lose type 2.
CBaseProp* CVectorProp2::CreateEmpty() const {
    return new CVectorProp2("");
}

// ---- CRealProp ----

void CRealProp::ReadValue(CStream& in) {
    ReadOrFail(in, m_Value, sizeof(m_Value));
}
void CRealProp::WriteValue(CStream& out) const {
    out.Write(m_Value, sizeof(m_Value));
}

void CRealProp::CopyValue(const CBaseProp& other) {
    memcpy(m_Value, static_cast<const CRealProp&>(other).m_Value, sizeof(m_Value));
}

CBaseProp* CRealProp::CreateEmpty() const {
    // Passes m_nType, so an empty copy of a type 4 or type 6 property keeps its code.
    return new CRealProp(m_nType, "");
}

float CRealProp::GetReal() const {
    float v;
    // memcpy reinterprets the bytes without changing them, so the bits come back exactly as
    // stored.
    memcpy(&v, m_Value, sizeof(v));
    return v;
}

void CRealProp::SetReal(float v) {
    memcpy(m_Value, &v, sizeof(v));
}

// ---- CByteProp ----

void CByteProp::ReadValue(CStream& in) {
    ReadOrFail(in, &m_Value, 1);
}
void CByteProp::WriteValue(CStream& out) const {
    out.Write(&m_Value, 1);
}

void CByteProp::CopyValue(const CBaseProp& other) {
    m_Value = static_cast<const CByteProp&>(other).m_Value;
}

CBaseProp* CByteProp::CreateEmpty() const {
    return new CByteProp("");
}

// ---- CRotationProp ----

void CRotationProp::ReadValue(CStream& in) {
    ReadOrFail(in, m_Quat, sizeof(m_Quat));
}
void CRotationProp::WriteValue(CStream& out) const {
    out.Write(m_Quat, sizeof(m_Quat));
}

void CRotationProp::CopyValue(const CBaseProp& other) {
    memcpy(m_Quat, static_cast<const CRotationProp&>(other).m_Quat, sizeof(m_Quat));
}

CBaseProp* CRotationProp::CreateEmpty() const {
    return new CRotationProp("");
}

// ---- factory ----

CBaseProp* CreateProp(uint32_t type, const char* name) {
    // Codes 3, 4 and 6 share CRealProp and keep their own code in m_nType. Every code 0 to 7 is
    // handled here, and any other code gives null.
    switch (type) {
    case kPropString:
        return new CStringProp(name);
    case kPropVector:
        return new CVectorProp(name);
    case kPropVector2:
        return new CVectorProp2(name);
    case kPropReal:
    case kPropLong:
    case kPropReal2:
        return new CRealProp(type, name);
    case kPropByte:
        return new CByteProp(name);
    case kPropRotation:
        return new CRotationProp(name);
    default:
        return nullptr;
    }
}

// ---- CStringPool ----

const char* CStringPool::Add(const char* text) {
    // The lookup compares whole byte contents, so "Wall" and "wall" are two different entries.
    size_t len = strlen(text);
    auto it = m_Index.find(std::string_view(text, len));
    if (it != m_Index.end()) return it->data();

    // A block is at least 150 bytes. A longer text gets a block sized exactly for it: a
    // 400-character text gets a 401-byte block.
    constexpr size_t kMinBlock = 150;
    // Only the newest block is tried: older ones are as good as full.
    Block* block = m_Blocks.empty() ? nullptr : &m_Blocks.back();
    // When the newest block lacks len + 1 free bytes, a new block is started and the old block's
    // leftover space is never used.
    if (!block || block->size - block->used < len + 1) {
        Block b;
        b.size = len + 1 > kMinBlock ? len + 1 : kMinBlock;
        b.data = std::make_unique<char[]>(b.size);
        m_Blocks.push_back(std::move(b));
        block = &m_Blocks.back();
    }
    // Moving a Block into the vector moves only its unique_ptr, not the characters. So the
    // returned pointers and the index's views stay valid as m_Blocks grows.
    char* copy = block->data.get() + block->used;
    memcpy(copy, text, len + 1);
    block->used += len + 1;
    // The key views the pool's copy, not the caller's text, so it outlives the argument.
    m_Index.insert(std::string_view(copy, len));
    return copy;
}
