// Mesh objects: the mesh record, reading it from a named object's chunks and
// storing it back, and the editor's global settings.
#include "3dsrobj.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "3dsrecord.h"

using namespace record3ds;

// ------------------------------------------------------------------ helpers

static Chunk3dsNode* Editor(Database3ds* db) {
    // SearchChunk3ds leaves found untouched when no TAG_EDITOR chunk exists under the top chunk,
    // so starting it at null makes the helper return null in that case. StoreMesh3ds,
    // PutMeshSettings3ds and CopyMeshObject then create the editor chunk themselves.
    Chunk3dsNode* found = nullptr;
    SearchChunk3ds(db->topchunk, TAG_EDITOR, &found);
    return found;
}

// An object counts as a mesh object when the search turns up a TAG_TRIMESH chunk in it. Counting,
// listing, indexing, deleting and copying all use this one test, so their numbering of mesh
// objects agrees.
static bool HoldsMesh(Chunk3dsNode* object) {
    Chunk3dsNode* found = nullptr;
    SearchChunk3ds(object, TAG_TRIMESH, &found);
    return found != nullptr;
}

// Resizes one array to count elements: the first elements are kept, the new
// ones take the value fresh. allocated is how many the array held (0 for an
// array of unknown length, whose contents are then all kept).
template <typename T>
static bool ResizeBlock(T*& p, uint32_t& allocated, uint32_t count, const T& fresh) {
    // A zero count always ends with a null array and a zero allocated entry, and it reports
    // success.
    if (count == 0) {
        free(p);
        p = nullptr;
        allocated = 0;
        return true;
    }
    // Example: p non-null, allocated 4, count 6 gives kept 4, so elements 4 and 5 get fresh. A
    // null p keeps nothing and fills every element. A non-null p with allocated 0 keeps all count
    // elements and fills none.
    uint32_t kept = p ? (allocated ? std::min(allocated, count) : count) : 0;
    // The size_t cast keeps count * sizeof(T) from wrapping in 32 bits. If realloc fails, it
    // leaves the old block valid, so p and allocated stay as they were.
    T* q = static_cast<T*>(realloc(p, size_t(count) * sizeof(T)));
    if (!q) {
        PushError3ds(ERR_NO_MEM);
        return false;
    }
    for (uint32_t i = kept; i < count; ++i)
        q[i] = fresh;
    // p and allocated change only after realloc succeeds and the new elements are filled.
    p = q;
    allocated = count;
    return true;
}

// Moves a decoded array out of chunk data into the record.
template <typename T, typename C>
static void TakeArray(T*& dst, C& count, uint32_t& allocated, T*& src, uint16_t srcCount) {
    // Ownership moves from the decoded chunk data to the record: the record's previous array is
    // freed, and src is nulled so that deleting the chunk data does not free the array now held by
    // the record. A null src gives a zero count.
    free(dst);
    dst = src;
    count = src ? srcCount : 0;
    allocated = count;
    src = nullptr;
}

// ------------------------------------------------------------------ records

void ResizeMeshArrays3ds(MeshRecord3ds* m, uint32_t arrays) {
    if (!m) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    // Each selected array is resized to its own count field, and its allocated entry is chosen by
    // selector bit. The first failure returns at once, so the arrays after it are left unresized.
    if (arrays & MESH_VERTICES)
        if (!ResizeBlock(m->vertices, m->allocated[0], m->vertexCount, Point3ds{0, 0, 0})) return;
    if (arrays & MESH_TEXVERTS)
        if (!ResizeBlock(m->texVertices, m->allocated[1], m->texVertexCount, TexVert3ds{0, 0}))
            return;
    if (arrays & MESH_FACES)
        if (!ResizeBlock(m->faces, m->allocated[2], m->faceCount, Face3ds{0, 1, 2, 0})) return;
    if (arrays & MESH_GROUPS) {
        // Groups dropped by a shrink own index arrays.
        for (uint32_t i = m->groupCount; m->groups && i < m->allocated[3]; ++i) {
            free(m->groups[i].faces);
            m->groups[i].faces = nullptr;
        }
        if (!ResizeBlock(m->groups, m->allocated[3], m->groupCount, FaceGroup3ds{})) return;
    }
    if (arrays & MESH_SMOOTHING)
        if (!ResizeBlock(m->smoothing, m->allocated[4], m->faceCount, uint32_t(0))) return;
    if (arrays & MESH_PROCDATA)
        if (!ResizeBlock(m->procData, m->allocated[5], m->procDataSize, uint8_t(0))) return;
    if (arrays & MESH_VERTFLAGS) {
        // Sized for the vertices, and never shorter than its own count.
        uint32_t n = m->vertexFlagCount ? std::max(m->vertexFlagCount, m->vertexCount) : 0;
        if (!ResizeBlock(m->vertexFlags, m->allocated[6], n, uint16_t(0))) return;
    }
}

// Only the selected pointers and their allocated entries are changed. A null pointer passes
// straight to free.
void FreeMeshArrays3ds(MeshRecord3ds* m, uint32_t arrays) {
    ASSERT3DS(m != nullptr, "obj != NULL");
    auto drop = [](auto*& p, uint32_t& allocated) {
        free(p);
        p = nullptr;
        allocated = 0;
    };
    if (arrays & MESH_VERTICES) drop(m->vertices, m->allocated[0]);
    if (arrays & MESH_TEXVERTS) drop(m->texVertices, m->allocated[1]);
    if (arrays & MESH_FACES) drop(m->faces, m->allocated[2]);
    if (arrays & MESH_GROUPS) {
        // When allocated[3] is known, it bounds the group loop, so groups past groupCount that
        // were kept by an earlier shrink are also freed. Otherwise groupCount is used.
        uint32_t n = m->allocated[3] ? m->allocated[3] : m->groupCount;
        for (uint32_t i = 0; m->groups && i < n; ++i)
            free(m->groups[i].faces);
        drop(m->groups, m->allocated[3]);
    }
    if (arrays & MESH_SMOOTHING) drop(m->smoothing, m->allocated[4]);
    if (arrays & MESH_PROCDATA) drop(m->procData, m->allocated[5]);
    if (arrays & MESH_VERTFLAGS) drop(m->vertexFlags, m->allocated[6]);
}

// ObtainRecord reports through fresh whether the record was newly allocated. Only a reused record
// has arrays that must be freed before the reset below.
void NewMesh3ds(MeshRecord3ds** mesh, uint16_t vertexCount, uint16_t faceCount, uint32_t initBits) {
    bool fresh = false;
    MeshRecord3ds* m = ObtainRecord(mesh, &fresh);
    if (!m) return;
    // A reused record must not leak what it held.
    if (!fresh) FreeMeshArrays3ds(m, MESH_ALL_ARRAYS);
    *m = MeshRecord3ds{};
    // The reset zeroes every field, including all allocated entries and pointers. The defaults
    // below set only the tiling, icon sizes and scaling, and the first two diagonal entries of
    // mapMatrix.
    m->vertexCount = vertexCount;
    m->faceCount = faceCount;
    m->tileX = m->tileY = 1.0f;
    m->iconScaling = 1.0f;
    m->mapMatrix[0] = m->mapMatrix[4] = 1.0f;
    m->iconWidth = m->iconHeight = m->cylinderHeight = 1.0f;
    // Vertices and faces are always sized. Texture vertices and vertex flags, when requested, take
    // vertexCount as their count. Example: (8, 12, MESH_TEXVERTS) gives 8 vertices at the origin,
    // 8 zero texture vertices and 12 faces {0, 1, 2, 0}.
    uint32_t arrays = MESH_VERTICES | MESH_FACES;
    if (initBits & MESH_TEXVERTS) {
        m->texVertexCount = vertexCount;
        arrays |= MESH_TEXVERTS;
    }
    if (initBits & MESH_VERTFLAGS) {
        m->vertexFlagCount = vertexCount;
        arrays |= MESH_VERTFLAGS;
    }
    if (initBits & MESH_SMOOTHING) arrays |= MESH_SMOOTHING;
    // Every pointer is null and every allocated entry is 0 at this point, so ResizeBlock keeps
    // nothing and fills each element with its fresh value.
    ResizeMeshArrays3ds(m, arrays);
}

void DeleteMesh3ds(MeshRecord3ds** mesh) {
    // A null handle or an already-deleted record is ignored, so calling this twice is harmless.
    if (!mesh || !*mesh) return;
    FreeMeshArrays3ds(*mesh, MESH_ALL_ARRAYS);
    free(*mesh);
    *mesh = nullptr;
}

// The bounding box is taken over all vertexCount vertices. The matrix becomes identity axes with
// the origin at the box centre, replacing any rotation or scale it held.
void CenterMeshMatrix3ds(MeshRecord3ds* m) {
    if (!m) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    if (m->vertexCount == 0 || !m->vertices) {
        PushError3ds(ERR_INVALID_DATA);
        return;
    }
    // Example: x values -2, 1 and 6 give lo.x -2 and hi.x 6, so the origin's x is (-2 + 6) * 0.5 =
    // 2.
    Point3ds lo = m->vertices[0], hi = m->vertices[0];
    for (uint32_t i = 1; i < m->vertexCount; ++i) {
        const Point3ds& p = m->vertices[i];
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    const float matrix[12] = {1,
                              0,
                              0,
                              0,
                              1,
                              0,
                              0,
                              0,
                              1,
                              (lo.x + hi.x) * 0.5f,
                              (lo.y + hi.y) * 0.5f,
                              (lo.z + hi.z) * 0.5f};
    memcpy(m->localMatrix, matrix, sizeof matrix);
}

// ------------------------------------------------------------------ reading

// The face chunk's groups, smoothing and box map.
static void TakeFaceChildren(Chunk3dsNode* faceList, MeshRecord3ds* m) {
    // The first pass counts the material groups so the array can be allocated at its exact size.
    // calloc leaves each group with an empty name, a zero count and null faces.
    uint32_t groups = 0;
    for (Chunk3dsNode* c = faceList->children; c; c = c->sibling)
        if (c->tag == TAG_FACE_MATERIAL) ++groups;
    // groupCount is 16-bit, so more than 0xFFFF material chunks cannot be stored.
    if (groups > 0xFFFF) {
        PushError3ds(ERR_INVALID_CHUNK);
        return;
    }
    m->groupCount = uint16_t(groups);
    if (groups) {
        m->groups = static_cast<FaceGroup3ds*>(calloc(groups, sizeof(FaceGroup3ds)));
        if (!m->groups) {
            m->groupCount = 0;
            PushError3ds(ERR_NO_MEM);
            return;
        }
        m->allocated[3] = groups;
    }
    uint32_t g = 0;
    bool smoothSeen = false, boxSeen = false;
    // The second pass walks the same children in the same order as the first. Only the first
    // smoothing list and the first box map with data are used; later ones are read but ignored.
    for (Chunk3dsNode* c = faceList->children; c; c = c->sibling) {
        if (c->tag != TAG_FACE_MATERIAL && c->tag != TAG_SMOOTH_LIST && c->tag != TAG_BOX_MAP)
            continue;
        void* d = ReadChunkData3ds(c);
        if (ErrorPending3ds()) return;
        if (c->tag == TAG_FACE_MATERIAL) {
            // g advances before the null-data check, so a material chunk without data still takes
            // its slot and leaves an empty group. Because both passes test the same tag, g stays
            // below the count from the first pass.
            FaceGroup3ds& grp = m->groups[g++];
            auto* fm = static_cast<FaceMaterial3ds*>(d);
            if (!fm) continue;
            CopyName(grp.name, fm->name);
            grp.faces = fm->faces;
            grp.count = fm->faces ? fm->count : 0;
            // The index array now belongs to the group; nulling it here stops the chunk copy's
            // deletion from freeing it.
            fm->faces = nullptr;
        } else if (c->tag == TAG_SMOOTH_LIST && !smoothSeen && d) {
            smoothSeen = true;
            auto* s = static_cast<SmoothArray3ds*>(d);
            // The masks move out of the chunk data in the same way as the face group indices.
            m->smoothing = s->groups;
            m->allocated[4] = s->groups ? s->count : 0;
            s->groups = nullptr;
            // The masks are read as one per face: a list of another length
            // is cut or padded with zeros.
            if (m->allocated[4] != m->faceCount)
                ResizeBlock(m->smoothing, m->allocated[4], m->faceCount, uint32_t(0));
        } else if (c->tag == TAG_BOX_MAP && !boxSeen && d) {
            boxSeen = true;
            m->hasBoxMap = true;
            for (int i = 0; i < 6; ++i)
                CopyName(m->boxMap[i], static_cast<BoxMap3ds*>(d)->names[i]);
        }
        if (ErrorPending3ds()) return;
    }
}

// One child of the mesh chunk is decoded and its data moved into the record, and unknown tags are
// ignored. A repeated tag replaces what an earlier one gave, because TakeArray frees the previous
// array.
static void TakeMeshChunk(Chunk3dsNode* c, MeshRecord3ds* m) {
    void* d = ReadChunkData3ds(c);
    if (ErrorPending3ds() || !d) return;
    switch (c->tag) {
    case TAG_VERTEX_LIST: {
        auto* a = static_cast<PointArray3ds*>(d);
        TakeArray(m->vertices, m->vertexCount, m->allocated[0], a->points, a->count);
        break;
    }
    case TAG_VERTEX_FLAGS: {
        auto* a = static_cast<ShortArray3ds*>(d);
        TakeArray(m->vertexFlags, m->vertexFlagCount, m->allocated[6], a->values, a->count);
        break;
    }
    case TAG_TEXVERT_LIST: {
        auto* a = static_cast<TexVertArray3ds*>(d);
        TakeArray(m->texVertices, m->texVertexCount, m->allocated[1], a->texverts, a->count);
        break;
    }
    case TAG_FACE_LIST: {
        auto* a = static_cast<FaceArray3ds*>(d);
        // Groups and smoothing from an earlier face list are dropped, and the box map flag is
        // cleared, so the face list's children rebuild them from nothing.
        FreeMeshArrays3ds(m, MESH_GROUPS | MESH_SMOOTHING);
        m->groupCount = 0;
        m->hasBoxMap = false;
        TakeArray(m->faces, m->faceCount, m->allocated[2], a->faces, a->count);
        // This must follow TakeArray, because the smoothing padding in TakeFaceChildren sizes to
        // the faceCount just set.
        TakeFaceChildren(c, m);
        break;
    }
    case TAG_MESH_MATRIX:
        memcpy(m->localMatrix, static_cast<MeshMatrix3ds*>(d)->m, sizeof m->localMatrix);
        break;
    case TAG_MESH_COLOR:
        m->meshColor = static_cast<ByteData3ds*>(d)->value;
        break;
    case TAG_MAPPING_INFO: {
        auto* map = static_cast<MappingData3ds*>(d);
        m->hasMapping = true;
        m->mapType = map->mapType;
        m->tileX = map->tileX;
        m->tileY = map->tileY;
        m->iconPos = map->iconPos;
        m->iconScaling = map->iconScaling;
        memcpy(m->mapMatrix, map->matrix, sizeof m->mapMatrix);
        m->iconWidth = map->iconWidth;
        m->iconHeight = map->iconHeight;
        m->cylinderHeight = map->cylinderHeight;
        break;
    }
    case TAG_PROC_NAME:
        CopyName(m->procName, static_cast<StringData3ds*>(d)->text);
        break;
    case TAG_PROC_DATA: {
        auto* raw = static_cast<RawData3ds*>(d);
        free(m->procData);
        m->procData = raw->bytes;
        // procData is a byte array of procDataSize bytes. A chunk without bytes leaves a null
        // array of size 0.
        m->procDataSize = raw->bytes ? raw->size : 0;
        m->allocated[5] = m->procDataSize;
        raw->bytes = nullptr;
        break;
    }
    default:
        break;
    }
}

void ReadMeshRecord3ds(Chunk3dsNode* object, MeshRecord3ds** mesh) {
    if (!object || !mesh) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    // Child looks only at the object's direct children, whereas HoldsMesh searches.
    if (!Child(object, TAG_TRIMESH)) {
        PushError3ds(ERR_WRONG_OBJECT);
        return;
    }
    // This resets *mesh to a record with no arrays (the zero counts free them), so fields left
    // unset by the chunks read keep the defaults from NewMesh3ds.
    NewMesh3ds(mesh, 0, 0, 0);
    if (ErrorPending3ds()) return;
    // Work on a private copy: the arrays are moved out of its data, and the
    // database keeps (or can read again) its own.
    Chunk3dsNode* copy = nullptr;
    DuplicateChunk3ds(object, &copy);
    if (!ErrorPending3ds() && copy) {
        MeshRecord3ds* m = *mesh;
        // The named object's own data is its name string.
        auto* name = static_cast<StringData3ds*>(ReadChunkData3ds(copy));
        if (!ErrorPending3ds() && name) CopyName(m->name, name->text);
        Chunk3dsNode* tri = Child(copy, TAG_TRIMESH);
        // Reading stops at the first error and leaves the record partly filled; the copy is still
        // deleted below.
        for (Chunk3dsNode* c = tri ? tri->children : nullptr; c && !ErrorPending3ds();
             c = c->sibling)
            TakeMeshChunk(c, m);
        if (!ErrorPending3ds()) {
            // Each flag is true exactly when a child chunk with that tag exists; the pointers
            // convert to bool.
            m->hidden = Child(copy, TAG_OBJ_HIDDEN);
            m->visLofter = Child(copy, TAG_OBJ_VIS_LOFTER);
            m->noCast = Child(copy, TAG_OBJ_NO_CAST);
            m->matte = Child(copy, TAG_OBJ_MATTE);
            m->fast = Child(copy, TAG_OBJ_FAST);
            m->frozen = Child(copy, TAG_OBJ_FROZEN);
            m->noReceiveShadow = Child(copy, TAG_OBJ_NO_RCV_SHADOW);
            m->procedural = Child(copy, TAG_OBJ_PROCEDURAL);
        }
    }
    // DeleteChunk3ds runs on every path after the duplicate, including failures and a null copy.
    DeleteChunk3ds(&copy);
}

// ----------------------------------------------------------------- databases

uint32_t CountMeshes3ds(Database3ds* db) {
    if (!CheckMeshDatabase3ds(db)) return 0;
    // The named-object list is refreshed first, because StoreMesh3ds and the delete and copy
    // functions only mark it dirty.
    UpdateNamedObjectList3ds(db);
    if (ErrorPending3ds() || !db->objlist) return 0;
    uint32_t n = 0;
    for (uint32_t i = 0; i < db->objlist->count; ++i)
        if (HoldsMesh(db->objlist->list[i].chunk)) ++n;
    return n;
}

// The n-th named object that holds a mesh, or null.
static Chunk3dsNode* MeshObjectByIndex(Database3ds* db, uint32_t n) {
    UpdateNamedObjectList3ds(db);
    if (ErrorPending3ds() || !db->objlist) return nullptr;
    for (uint32_t i = 0; i < db->objlist->count; ++i)
        if (HoldsMesh(db->objlist->list[i].chunk) && n-- == 0) return db->objlist->list[i].chunk;
    return nullptr;
}

void ListMeshNames3ds(Database3ds* db, NameStrings3ds** names) {
    if (!db || !names) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    // The count sizes the name list. CountMeshes3ds also refreshes db->objlist, which the loop
    // below then walks in the same order, adding names only for objects that pass the same
    // HoldsMesh test.
    uint32_t count = CountMeshes3ds(db);
    if (ErrorPending3ds()) return;
    InitNameStrings3ds(names, count);
    for (uint32_t i = 0; db->objlist && *names && i < db->objlist->count && !ErrorPending3ds(); ++i)
        if (HoldsMesh(db->objlist->list[i].chunk))
            AddToNameStrings3ds(db->objlist->list[i].name, *names);
}

void GetIndexedMesh3ds(Database3ds* db, uint32_t n, MeshRecord3ds** mesh) {
    if (!db || !mesh) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    if (!CheckMeshDatabase3ds(db)) return;
    Chunk3dsNode* obj = MeshObjectByIndex(db, n);
    if (ErrorPending3ds()) return;
    if (!obj) {
        PushError3ds(ERR_INVALID_ARG); // no mesh with that number
        return;
    }
    ReadMeshRecord3ds(obj, mesh);
}

void GetNamedMesh3ds(Database3ds* db, const char* name, MeshRecord3ds** mesh) {
    if (!db || !name || !mesh) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    if (!CheckMeshDatabase3ds(db)) return;
    Chunk3dsNode* obj = FindNamedObject3ds(db, name);
    // A name that is not found, or an object without a mesh chunk, returns with no error recorded
    // and *mesh left as it was.
    if (ErrorPending3ds() || !obj || !Child(obj, TAG_TRIMESH)) return;
    ReadMeshRecord3ds(obj, mesh);
}

// Every text the record would store must fit its field before anything is built.
static bool MeshTextsFit(const MeshRecord3ds* m) {
    // A field filled to its full size with no terminator fails. The check runs before any chunk is
    // touched, so a failure leaves the database unchanged.
    bool ok = memchr(m->name, 0, sizeof m->name) && memchr(m->procName, 0, sizeof m->procName);
    for (int i = 0; ok && i < 6; ++i)
        ok = memchr(m->boxMap[i], 0, sizeof m->boxMap[i]) != nullptr;
    for (uint32_t i = 0; ok && m->groups && i < m->groupCount; ++i)
        ok = memchr(m->groups[i].name, 0, sizeof m->groups[i].name) != nullptr;
    if (!ok) PushError3ds(ERR_STRING_TOO_LONG);
    return ok;
}

// The face list is built with its children in this order: one material chunk per group, then the
// smoothing list, then the box map. Every array is copied, so the record stays owned by the
// caller.
static void StoreFaces(Chunk3dsNode* tri, const MeshRecord3ds* m) {
    Chunk3dsNode* fl = AddChunk(tri, TAG_FACE_LIST, ERR_PUT_FAILED);
    if (!fl) return;
    auto* fa = static_cast<FaceArray3ds*>(fl->data);
    fa->faces = CopyArray(m->faces, m->faceCount, ERR_PUT_FAILED);
    if (!fa->faces) return;
    fa->count = m->faceCount;
    for (uint32_t g = 0; m->groups && g < m->groupCount; ++g) {
        const FaceGroup3ds& grp = m->groups[g];
        Chunk3dsNode* c = AddChunk(fl, TAG_FACE_MATERIAL, ERR_PUT_FAILED);
        if (!c) return;
        auto* fm = static_cast<FaceMaterial3ds*>(c->data);
        fm->name = DupName(grp.name);
        if (!fm->name) {
            PushError3ds(ERR_PUT_FAILED);
            return;
        }
        // A group with no faces is written with its name alone.
        if (grp.count && grp.faces) {
            fm->faces = CopyArray(grp.faces, grp.count, ERR_PUT_FAILED);
            if (!fm->faces) return;
            fm->count = grp.count;
        }
    }
    if (m->smoothing) {
        Chunk3dsNode* c = AddChunk(fl, TAG_SMOOTH_LIST, ERR_PUT_FAILED);
        if (!c) return;
        auto* s = static_cast<SmoothArray3ds*>(c->data);
        // faceCount masks are copied, so a smoothing array must hold at least that many;
        // ResizeMeshArrays3ds with MESH_SMOOTHING ensures this.
        s->groups = CopyArray(m->smoothing, m->faceCount, ERR_PUT_FAILED);
        if (!s->groups) return;
        s->count = m->faceCount;
    }
    if (m->hasBoxMap) {
        Chunk3dsNode* c = AddChunk(fl, TAG_BOX_MAP, ERR_PUT_FAILED);
        if (!c) return;
        for (int i = 0; i < 6; ++i) {
            char*& name = static_cast<BoxMap3ds*>(c->data)->names[i];
            name = DupName(m->boxMap[i]);
            if (!name) {
                PushError3ds(ERR_PUT_FAILED);
                return;
            }
        }
    }
}

// The children of the mesh chunk, in the order files have them.
static void StoreMeshChunks(Chunk3dsNode* tri, const MeshRecord3ds* m) {
    // Chunks are added in this order: vertices, texture vertices, mapping, vertex flags, matrix,
    // colour, faces, then procedure name and data. The matrix and colour chunks are written even
    // for an empty mesh.
    if (m->vertexCount > 0 && m->vertices) {
        Chunk3dsNode* c = AddChunk(tri, TAG_VERTEX_LIST, ERR_PUT_FAILED);
        if (!c) return;
        auto* a = static_cast<PointArray3ds*>(c->data);
        if (!(a->points = CopyArray(m->vertices, m->vertexCount, ERR_PUT_FAILED))) return;
        a->count = m->vertexCount;
    }
    if (m->texVertexCount != 0 && m->texVertices) {
        Chunk3dsNode* c = AddChunk(tri, TAG_TEXVERT_LIST, ERR_PUT_FAILED);
        if (!c) return;
        auto* a = static_cast<TexVertArray3ds*>(c->data);
        if (!(a->texverts = CopyArray(m->texVertices, m->texVertexCount, ERR_PUT_FAILED))) return;
        a->count = m->texVertexCount;
    }
    if (m->hasMapping) {
        Chunk3dsNode* c = AddChunk(tri, TAG_MAPPING_INFO, ERR_PUT_FAILED);
        if (!c) return;
        auto* map = static_cast<MappingData3ds*>(c->data);
        map->mapType = m->mapType;
        map->tileX = m->tileX;
        map->tileY = m->tileY;
        map->iconPos = m->iconPos;
        map->iconScaling = m->iconScaling;
        memcpy(map->matrix, m->mapMatrix, sizeof map->matrix);
        map->iconWidth = m->iconWidth;
        map->iconHeight = m->iconHeight;
        map->cylinderHeight = m->cylinderHeight;
    }
    if (m->vertexFlagCount > 0 && m->vertexFlags) {
        Chunk3dsNode* c = AddChunk(tri, TAG_VERTEX_FLAGS, ERR_PUT_FAILED);
        if (!c) return;
        auto* a = static_cast<ShortArray3ds*>(c->data);
        if (!(a->values = CopyArray(m->vertexFlags, m->vertexFlagCount, ERR_PUT_FAILED))) return;
        a->count = m->vertexFlagCount;
    }
    Chunk3dsNode* mx = AddChunk(tri, TAG_MESH_MATRIX, ERR_PUT_FAILED);
    if (!mx) return;
    memcpy(static_cast<MeshMatrix3ds*>(mx->data)->m, m->localMatrix, sizeof m->localMatrix);
    Chunk3dsNode* col = AddChunk(tri, TAG_MESH_COLOR, ERR_PUT_FAILED);
    if (!col) return;
    static_cast<ByteData3ds*>(col->data)->value = m->meshColor;
    // Faces without their array would have nothing to write.
    if (m->faceCount != 0 && m->faces) {
        StoreFaces(tri, m);
        if (ErrorPending3ds()) return;
    }
    // The procedure name and data chunks are written only when procData is non-null. A zero
    // procDataSize writes a data chunk with no bytes and size 0.
    if (m->procData) {
        Chunk3dsNode* pn = AddChunk(tri, TAG_PROC_NAME, ERR_PUT_FAILED);
        if (!pn) return;
        auto* s = static_cast<StringData3ds*>(pn->data);
        if (!(s->text = DupName(m->procName))) {
            PushError3ds(ERR_PUT_FAILED);
            return;
        }
        Chunk3dsNode* pd = AddChunk(tri, TAG_PROC_DATA, ERR_PUT_FAILED);
        if (!pd) return;
        auto* raw = static_cast<RawData3ds*>(pd->data);
        if (m->procDataSize &&
            !(raw->bytes = CopyArray(m->procData, m->procDataSize, ERR_PUT_FAILED)))
            return;
        raw->size = m->procDataSize;
    }
}

void StoreMesh3ds(Database3ds* db, const MeshRecord3ds* m) {
    if (!db || !m) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    if (!CheckMeshDatabase3ds(db) || !MeshTextsFit(m)) return;
    Chunk3dsNode* editor = Editor(db);
    if (!editor) {
        editor = AddChunk(db->topchunk, TAG_EDITOR, ERR_PUT_FAILED);
        if (!editor) return;
    }
    // A mesh of an existing name replaces that object in its place among the editor's children;
    // otherwise a new named object is added to the editor.
    Chunk3dsNode* obj = FindNamedObject3ds(db, m->name);
    if (ErrorPending3ds()) return;
    Chunk3dsNode* xdata = nullptr;
    if (obj) {
        // Replaced in place, keeping its extended data as a memory-only copy.
        Chunk3dsNode* old = nullptr;
        SearchChunk3ds(obj, TAG_XDATA_SECTION, &old);
        if (old) {
            DuplicateChunk3ds(old, &xdata);
            if (xdata && !ErrorPending3ds()) DisconnectChunk3ds(xdata);
            if (ErrorPending3ds()) {
                DeleteChunk3ds(&xdata);
                PushError3ds(ERR_PUT_FAILED);
                return;
            }
        }
        // Clearing empties the object, so its tag is set again before it is rebuilt.
        ClearChunk3ds(obj);
        obj->tag = TAG_NAMED_OBJECT;
    } else {
        NewChunkOfTag3ds(&obj, TAG_NAMED_OBJECT);
        if (!obj) {
            PushError3ds(ERR_PUT_FAILED);
            return;
        }
        InsertChildChunk3ds(editor, obj);
    }
    // The list is marked dirty so that the next lookup rebuilds it with this object.
    MakeNamedObjectListDirty3ds(db);
    auto* name = static_cast<StringData3ds*>(AllocChunkData3ds(obj));
    if (name) name->text = DupName(m->name);
    if (!name || !name->text) {
        // The saved extended data is deleted on every failure path from here on.
        DeleteChunk3ds(&xdata);
        PushError3ds(ERR_PUT_FAILED);
        return;
    }
    Chunk3dsNode* tri = AddChunk(obj, TAG_TRIMESH, ERR_PUT_FAILED);
    if (tri) StoreMeshChunks(tri, m);
    if (ErrorPending3ds()) {
        DeleteChunk3ds(&xdata);
        return;
    }
    // The flag chunks follow this order: hidden, visLofter, matte, noCast, fast, noReceiveShadow,
    // frozen, procedural. The procedural flag is written only with proc data, just as the proc
    // chunks are.
    const struct {
        bool set;
        uint16_t tag;
    } flags[] = {{m->hidden, TAG_OBJ_HIDDEN}, {m->visLofter, TAG_OBJ_VIS_LOFTER},
                 {m->matte, TAG_OBJ_MATTE},   {m->noCast, TAG_OBJ_NO_CAST},
                 {m->fast, TAG_OBJ_FAST},     {m->noReceiveShadow, TAG_OBJ_NO_RCV_SHADOW},
                 {m->frozen, TAG_OBJ_FROZEN}, {m->procedural && m->procData, TAG_OBJ_PROCEDURAL}};
    for (const auto& f : flags)
        if (f.set && !AddChunk(obj, f.tag, ERR_PUT_FAILED)) {
            DeleteChunk3ds(&xdata);
            return;
        }
    // The saved extended data is put back under the new mesh chunk after every other child has
    // been added.
    if (xdata) InsertChildChunk3ds(tri, xdata);
}

// ----------------------------------------------------------- delete and copy

static void DeleteMeshObject(Database3ds* db, Chunk3dsNode* obj) {
    // A null object is a no-op, which is why a missing name or index records no error.
    if (!obj) return;
    RemoveChild(Editor(db), obj);
    MakeNamedObjectListDirty3ds(db);
}

void DeleteMeshByName3ds(Database3ds* db, const char* name) {
    if (!db || !name) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    if (!CheckMeshDatabase3ds(db)) return;
    Chunk3dsNode* obj = FindNamedObject3ds(db, name);
    if (!ErrorPending3ds() && obj && HoldsMesh(obj)) DeleteMeshObject(db, obj);
}

void DeleteMeshByIndex3ds(Database3ds* db, uint32_t n) {
    if (!CheckMeshDatabase3ds(db)) return;
    Chunk3dsNode* obj = MeshObjectByIndex(db, n);
    if (!ErrorPending3ds()) DeleteMeshObject(db, obj);
}

// Puts a memory-only copy of a source object into the target's editor, in
// place of an object of the same name.
static void CopyMeshObject(Database3ds* target, Chunk3dsNode* obj) {
    // The source object is duplicated and disconnected, the target's editor is found or created,
    // and the copy then takes the place of the target object with the same name, or is added when
    // there is none.
    if (!obj) return;
    Chunk3dsNode* copy = nullptr;
    DuplicateChunk3ds(obj, &copy);
    if (copy && !ErrorPending3ds()) DisconnectChunk3ds(copy);
    Chunk3dsNode* editor = ErrorPending3ds() ? nullptr : Editor(target);
    if (!editor && !ErrorPending3ds()) editor = ChildOrNewChunk3ds(target->topchunk, TAG_EDITOR);
    // A copy whose name data is missing looks up the empty name.
    auto* name = copy ? static_cast<StringData3ds*>(copy->data) : nullptr;
    Chunk3dsNode* old =
        editor ? FindNamedObject3ds(target, name && name->text ? name->text : "") : nullptr;
    if (!copy || !editor || ErrorPending3ds()) {
        DeleteChunk3ds(&copy);
        return;
    }
    // Only when the copy has taken old's place in the list is old deleted; otherwise the copy is
    // inserted as a new child.
    if (old && ReplaceInList(editor, old, copy))
        DeleteChunk3ds(&old);
    else
        InsertChildChunk3ds(editor, copy);
    MakeNamedObjectListDirty3ds(target);
}

void CopyMeshByName3ds(Database3ds* target, Database3ds* source, const char* name) {
    if (!target || !source || !name) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    if (!CheckMeshDatabase3ds(source) || !CheckMeshDatabase3ds(target)) return;
    Chunk3dsNode* obj = FindNamedObject3ds(source, name);
    if (!ErrorPending3ds() && obj && HoldsMesh(obj)) CopyMeshObject(target, obj);
}

void CopyMeshByIndex3ds(Database3ds* target, Database3ds* source, uint32_t n) {
    if (!target || !source) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    if (!CheckMeshDatabase3ds(source) || !CheckMeshDatabase3ds(target)) return;
    Chunk3dsNode* obj = MeshObjectByIndex(source, n);
    if (!ErrorPending3ds()) CopyMeshObject(target, obj);
}

// ------------------------------------------------------------ mesh settings

void NewMeshSettings3ds(MeshSettings3ds** settings) {
    // The defaults are a master scale and biases of 1, a 512 shadow map, a shadow filter of 3, a
    // grey ambient of 0.3, and zero object constants.
    MeshSettings3ds* s = ObtainRecord(settings);
    if (!s) return;
    s->masterScale = 1.0f;
    s->loShadowBias = 1.0f;
    s->rayBias = 1.0f;
    s->shadowMapSize = 512;
    s->shadowFilter = 3.0f;
    s->ambient = {0.3f, 0.3f, 0.3f};
    s->objectConsts = {0, 0, 0};
}

void DeleteMeshSettings3ds(MeshSettings3ds** settings) {
    // Null handles are ignored.
    if (!settings || !*settings) return;
    free(*settings);
    *settings = nullptr;
}

// The emptied (or new) child with the tag and fresh data; null after a failure.
static Chunk3dsNode* Replace(Chunk3dsNode* parent, uint16_t tag) {
    Chunk3dsNode* c = nullptr;
    // The child comes back emptied, or new. Data is allocated only for tags whose table entry has
    // a layout, so a tag without one returns a chunk with no data.
    ReplaceChildChunk3ds(parent, tag, &c);
    if (!c || ErrorPending3ds()) return nullptr;
    if (LookupTag3ds(tag)->layout && !AllocChunkData3ds(c)) return nullptr;
    return c;
}

void PutMeshSettings3ds(Database3ds* db, const MeshSettings3ds* s) {
    if (!db || !s) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    if (!CheckMeshDatabase3ds(db)) return;
    Chunk3dsNode* editor = Editor(db);
    if (!editor) editor = ChildOrNewChunk3ds(db->topchunk, TAG_EDITOR);
    if (!editor) return;
    Chunk3dsNode* c;
    // The version is a placeholder: saving stamps the real one.
    if (!(c = Replace(editor, TAG_MESH_VERSION))) return;
    if (!(c = Replace(editor, TAG_MASTER_SCALE))) return;
    static_cast<FloatData3ds*>(c->data)->value = s->masterScale;
    if (!(c = Replace(editor, TAG_LO_SHADOW_BIAS))) return;
    static_cast<FloatData3ds*>(c->data)->value = s->loShadowBias;
    if (!(c = Replace(editor, TAG_SHADOW_MAP_SIZE))) return;
    static_cast<ShortData3ds*>(c->data)->value = s->shadowMapSize;
    if (!(c = Replace(editor, TAG_SHADOW_FILTER))) return;
    static_cast<FloatData3ds*>(c->data)->value = s->shadowFilter;
    if (!(c = Replace(editor, TAG_RAY_BIAS))) return;
    static_cast<FloatData3ds*>(c->data)->value = s->rayBias;
    if (!(c = Replace(editor, TAG_AMBIENT_LIGHT))) return;
    // The ambient colour is written twice with the same value, under both colour tags.
    // GetMeshSettings3ds reads back only the TAG_COLOR_F one.
    for (uint16_t tag : {TAG_COLOR_F, TAG_LIN_COLOR_F}) {
        Chunk3dsNode* col = AddChunk(c, tag, ERR_PUT_FAILED);
        if (!col) return;
        *static_cast<ColorF3ds*>(col->data) = s->ambient;
    }
    if (!(c = Replace(editor, TAG_O_CONSTS))) return;
    static_cast<PointData3ds*>(c->data)->point = s->objectConsts;
}

void GetMeshSettings3ds(Database3ds* db, MeshSettings3ds** settings) {
    if (!db || !settings) {
        PushError3ds(ERR_INVALID_ARG);
        return;
    }
    if (!CheckMeshDatabase3ds(db)) return;
    // The defaults are set first, so every chunk that is missing or unread leaves its field at its
    // default value.
    NewMeshSettings3ds(settings);
    if (ErrorPending3ds()) return;
    MeshSettings3ds* s = *settings;
    Chunk3dsNode* editor = Editor(db);
    // Once an error is pending, the lambda reads nothing more, so the fields after a failed read
    // keep their defaults.
    auto data = [&](uint16_t tag) -> void* {
        Chunk3dsNode* c = Child(editor, tag);
        return c && !ErrorPending3ds() ? ReadChunkData3ds(c) : nullptr;
    };
    if (auto* d = static_cast<FloatData3ds*>(data(TAG_MASTER_SCALE))) s->masterScale = d->value;
    if (auto* d = static_cast<FloatData3ds*>(data(TAG_LO_SHADOW_BIAS))) s->loShadowBias = d->value;
    if (auto* d = static_cast<FloatData3ds*>(data(TAG_RAY_BIAS))) s->rayBias = d->value;
    if (auto* d = static_cast<ShortData3ds*>(data(TAG_SHADOW_MAP_SIZE)))
        s->shadowMapSize = d->value;
    if (auto* d = static_cast<FloatData3ds*>(data(TAG_SHADOW_FILTER))) s->shadowFilter = d->value;
    if (auto* d = static_cast<PointData3ds*>(data(TAG_O_CONSTS))) s->objectConsts = d->point;
    Chunk3dsNode* amb = Child(editor, TAG_AMBIENT_LIGHT);
    // Only the first colour child of the ambient chunk is read; the linear copy is ignored.
    Chunk3dsNode* col = Child(amb, TAG_COLOR_F);
    if (auto* d =
            col && !ErrorPending3ds() ? static_cast<ColorF3ds*>(ReadChunkData3ds(col)) : nullptr)
        s->ambient = *d;
}
