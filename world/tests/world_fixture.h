// Small fixtures for the world tests: hand-made files (the test kit's bytes),
// memory load/save helpers, a text dump of a world that leaves out the ids
// (which depend on the process-wide pool), and a few built worlds.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "le_bytes.h"
#include "world.h"

// Strings in world files are a 16-bit length and the characters (str16).
using Raw = testkit::Bytes;

struct RawProp {
    std::string name;
    uint8_t type;
    uint32_t flags;
    Raw value;
};

// Object data; with fixLengths false the stored lengths are junk (except a
// value of unknown type, whose length decides what is skipped).
inline void RawObject(Raw& r, const std::string& cls, const std::vector<RawProp>& props,
                      bool fixLengths) {
    Raw body;
    body.str16(cls).u32(static_cast<uint32_t>(props.size()));
    for (const RawProp& p : props) {
        bool known = p.type <= 7;
        uint16_t len = (fixLengths || !known) ? static_cast<uint16_t>(p.value.size()) : 0xBEEF;
        body.str16(p.name).u8(p.type).u32(p.flags).u16(len).add(p.value);
    }
    r.u16(fixLengths ? static_cast<uint16_t>(body.size()) : 0x1234).add(body);
}

inline void RawHeader(Raw& r, uint8_t compressed, const std::string& text, uint32_t reserved = 0) {
    r.u32(1247).u8(compressed).u32(static_cast<uint32_t>(text.size()));
    r.chars(text);
    for (int i = 0; i < 8; i++)
        r.u32(reserved);
}

// A node without children and an empty object.
inline void RawLeaf(Raw& r, const std::string& name = "", uint32_t id = 0, uint32_t flags = 0) {
    r.u16(0);
    RawObject(r, "", {}, true);
    r.u32(id).u32(flags).str16(name);
}

// Header, no brushes, a root without children.
inline Raw RawEmptyWorld(const std::string& rootName = "") {
    Raw r;
    RawHeader(r, 0, "");
    r.u32(0);
    RawLeaf(r, rootName);
    return r;
}

// A brush of a triangle with one textured polygon.
inline void RawTriangleBrush(Raw& r, const std::string& texture, uint16_t badIndex = 0) {
    r.u8(1).u8(2).u8(3).u32(3);
    for (float f : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f})
        r.f32(f);
    r.u32(1).u32(3).u16(0).u16(1).u16(badIndex ? badIndex : 2);
    for (float f : {0.f, 0.f, 1.f, 0.f, 1.f, 1.f, 0.f, 0.f, 0.f})
        r.f32(f);
    r.u32(0).str16(texture).u32(7).u8(4).u8(5).u8(6);
}

inline std::vector<uint8_t> SaveToBytes(CWorld& world, bool compressed = false) {
    CMemStream out;
    if (compressed)
        world.SaveCompressed(out);
    else
        world.Save(out);
    return std::vector<uint8_t>(out.m_pBuffer, out.m_pBuffer + out.m_nLength);
}

inline int LoadBytes(CWorld& world, const std::vector<uint8_t>& bytes, uint32_t* version = nullptr,
                     LoadError* err = nullptr) {
    CMemStream in;
    if (!bytes.empty()) in.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    in.SeekTo(0);
    uint32_t v = 0;
    int r = world.Load(in, v, err);
    if (version) *version = v;
    return r;
}

inline std::string DumpNode(const CWorldNode& node, int depth) {
    std::string s(static_cast<size_t>(depth) * 2, ' ');
    s += "node kind=" + std::to_string(node.m_nKind) + " class=" + node.m_ClassName +
         " name=" + node.m_Name + " flags=" + std::to_string(node.m_nFlags);
    if (node.m_nKind == kNodeBrush) s += " brush";
    s += "\n";
    for (const CBaseProp* p : node.m_Props) {
        s += std::string(static_cast<size_t>(depth) * 2 + 2, ' ') + "prop " + p->m_Name +
             " type=" + std::to_string(p->m_nType) + " flags=" + std::to_string(p->m_nFlags) +
             " value=";
        CMemStream v;
        p->WriteValue(v);
        for (uint32_t i = 0; i < v.m_nLength; i++)
            s += std::to_string(v.m_pBuffer[i]) + ",";
        s += "\n";
    }
    for (const CWorldNode* c : node.m_Children)
        s += DumpNode(*c, depth + 1);
    return s;
}

// Everything a file stores except the ids.
inline std::string DumpWorld(const CWorld& world) {
    std::string s = "header=" + world.m_HeaderText + "\n";
    for (const auto& b : world.m_Brushes) {
        s += "brush " + std::to_string(b->m_Bytes[0]) + "," + std::to_string(b->m_Bytes[1]) + "," +
             std::to_string(b->m_Bytes[2]) + " verts=";
        for (const CVertex& v : b->m_Verts)
            s += std::to_string(v.x) + "/" + std::to_string(v.y) + "/" + std::to_string(v.z) + " ";
        s += "\n";
        for (const auto& p : b->m_Polys) {
            s += "  poly";
            for (uint16_t i : p->m_Indices)
                s += " " + std::to_string(i);
            s += " plane=" + std::to_string(p->m_Normal[0]) + "," + std::to_string(p->m_Normal[1]) +
                 "," + std::to_string(p->m_Normal[2]) + "," + std::to_string(p->m_fDist);
            s += " tex=" + std::string(p->m_pTexture) + " su=" + std::to_string(p->m_fScaleU) +
                 " sv=" + std::to_string(p->m_fScaleV) + " ou=" + std::to_string(p->m_fOffsetU) +
                 " ov=" + std::to_string(p->m_fOffsetV) + " rot=" + std::to_string(p->m_fRotation) +
                 " origin=" + std::to_string(p->m_nTexOrigin) +
                 " flags=" + std::to_string(p->m_nFlags) +
                 " bytes=" + std::to_string(p->m_Bytes[0]) + "," + std::to_string(p->m_Bytes[1]) +
                 "," + std::to_string(p->m_Bytes[2]) + "\n";
        }
    }
    return s + DumpNode(world.m_Root, 0);
}

inline CWorldNode* AddNode(CWorldNode& parent, const char* cls, const char* name = "",
                           uint32_t kind = kNodeObject) {
    auto* node = new CWorldNode(kind);
    node->SetClassName(cls);
    node->SetName(name);
    parent.AddChild(node);
    return node;
}

template <class T> T* AddPropTo(CWorldNode& node, uint32_t type, const char* name) {
    auto* p = static_cast<T*>(CreateProp(type, name));
    node.AddProp(p);
    return p;
}

inline CBrush* AddTriangle(CWorld& world, const char* texture, int polys = 1) {
    CBrush* b = world.AddBrush();
    b->m_Verts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    for (int i = 0; i < polys; i++) {
        CPolygon* p = b->AddPolygon();
        p->m_Indices = {0, 1, 2};
        p->m_pTexture = world.m_StringPool.Add(texture);
    }
    return b;
}

// A world that exercises what a load and a save change: junk reserved words,
// stored ids and lengths, a 101- and a 100-character texture name, 31-character
// class and property names, a property of unknown type, a 63-character node
// name, a header text with a zero byte in it, root flags without 0x8, and a
// brush referenced before the brush that precedes it. With output true, the
// file a save must make; ids are root, brush 0, brush 1, node A, node B.
inline Raw GoldenWorld(bool output, const std::vector<uint32_t>& ids) {
    const std::string tex101(101, 't'), tex100(100, 'u');
    const std::string name31 = "abcdefghijklmnopqrstuvwxyz01234";
    const std::string name30 = name31.substr(0, 30);
    const std::string name63(63, 'n');
    Raw r;
    RawHeader(r, 0, std::string("hdr\0text", 8), output ? 0 : 0xDEADBEEF);
    r.u32(2);
    RawTriangleBrush(r, output ? "" : tex101);
    RawTriangleBrush(r, tex100);

    const bool fix = output;
    // Root: brush 1, then node A (kind 2) holding brush 0 and node B.
    r.u16(2);
    r.u32(kNodeBrush).u32(1);
    {
        r.u16(0);
        Raw v;
        v.u8(1);
        RawObject(r, "Brush", {{"Solid", kPropByte, 3, v}}, fix);
        r.u32(output ? ids[2] : 555).u32(0x20).str16("B1");
    }
    r.u32(kNodeObject2);
    {
        r.u16(2);
        r.u32(kNodeBrush).u32(0);
        RawLeaf(r, "B0", output ? ids[1] : 556);
        r.u32(kNodeObject);
        RawLeaf(r, name63, output ? ids[4] : 557, 0x40);

        std::vector<RawProp> props;
        Raw real, unknown, text, byte, vec, rot, lng, real2, vec1;
        real.f32(2.5f);
        unknown.u8(9).u8(9).u8(9).u8(9).u8(9);
        text.str16("dir\\file.abc");
        byte.u8(200);
        vec.f32(1).f32(2).f32(3);
        rot.f32(0).f32(0).f32(0).f32(1);
        lng.u32(0x7FC00001); // a NaN pattern must come back bit for bit
        real2.f32(-1);
        vec1.f32(4).f32(5).f32(6);
        props.push_back({output ? name30 : name31, kPropReal, 1, real});
        if (!output) props.push_back({"Unknown", 9, 2, unknown});
        props.push_back({"File", kPropString, 3, text});
        props.push_back({"Byte", kPropByte, 4, byte});
        props.push_back({"Color", kPropVector2, 5, vec});
        props.push_back({"Rot", kPropRotation, 6, rot});
        props.push_back({"Long", kPropLong, 7, lng});
        props.push_back({"Real2", kPropReal2, 8, real2});
        props.push_back({"Pos", kPropVector, 9, vec1});
        RawObject(r, output ? name30 : name31, props, fix);
        r.u32(output ? ids[3] : 558).u32(0).str16("A");
    }
    RawObject(r, "World", {}, fix);
    r.u32(output ? ids[0] : 559).u32(output ? 0x9 : 0x1).str16("root");
    return r;
}
