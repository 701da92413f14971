// Small pieces shared by the database, mesh and keyframe record modules:
// record allocation, child lookup, building memory-only chunks, and name
// fields of fixed width.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Dbase3ds.h"

namespace record3ds {

// The record behind a New...3ds out-argument: the one it already holds, or a
// cleared new one (fresh set to true). Null, with the failure recorded, when
// the argument is missing or memory runs out.
template <typename T> T* ObtainRecord(T** out, bool* fresh = nullptr) {
    if (fresh) *fresh = false;
    if (!out) {
        PushError3ds(ERR_INVALID_ARG);
        return nullptr;
    }
    if (!*out) {
        *out = static_cast<T*>(calloc(1, sizeof(T)));
        if (!*out) {
            PushError3ds(ERR_NO_MEM);
            return nullptr;
        }
        if (fresh) *fresh = true;
    }
    return *out;
}

inline Chunk3dsNode* Child(Chunk3dsNode* parent, uint16_t tag) {
    Chunk3dsNode* found = nullptr;
    if (parent) FindNextChunk3ds(parent->children, tag, &found);
    return found;
}

// A new memory-only child inserted by rank, with freshly allocated data when
// its tag has any; null with failCode (when not 0) recorded after a failure.
inline Chunk3dsNode* AddChunk(Chunk3dsNode* parent, uint16_t tag, int failCode) {
    Chunk3dsNode* c = nullptr;
    NewChunkOfTag3ds(&c, tag);
    if (!c) {
        PushError3ds(failCode);
        return nullptr;
    }
    InsertChildChunk3ds(parent, c);
    if (LookupTag3ds(tag)->layout && !AllocChunkData3ds(c)) {
        PushError3ds(failCode);
        return nullptr;
    }
    return c;
}

// Puts with in old's place among parent's children; false when old is not there.
inline bool ReplaceInList(Chunk3dsNode* parent, Chunk3dsNode* old, Chunk3dsNode* with) {
    for (Chunk3dsNode** link = parent ? &parent->children : nullptr; link && *link;
         link = &(*link)->sibling)
        if (*link == old) {
            with->sibling = old->sibling;
            old->sibling = nullptr;
            *link = with;
            return true;
        }
    return false;
}

// Unlinks child from parent's children and deletes it; false when it is not there.
inline bool RemoveChild(Chunk3dsNode* parent, Chunk3dsNode* child) {
    for (Chunk3dsNode** link = parent ? &parent->children : nullptr; link && *link;
         link = &(*link)->sibling)
        if (*link == child) {
            *link = child->sibling;
            child->sibling = nullptr;
            DeleteChunk3ds(&child);
            return true;
        }
    return false;
}

// Copies a text into a name field; a text that does not fit is cut and
// records ERR_STRING_TOO_LONG.
template <size_t N> void CopyName(char (&dst)[N], const char* src) {
    if (!src) src = "";
    size_t len = strlen(src);
    if (len >= N) {
        PushError3ds(ERR_STRING_TOO_LONG);
        len = N - 1;
    }
    memcpy(dst, src, len);
    dst[len] = '\0';
}

// True when a name field ends within its width.
template <size_t N> bool NameFits(const char (&field)[N]) {
    return memchr(field, 0, N) != nullptr;
}

// A new copy of a name field, which must end within its width; null with the
// failure recorded otherwise.
template <size_t N> char* DupName(const char (&field)[N]) {
    if (!NameFits(field)) {
        PushError3ds(ERR_STRING_TOO_LONG);
        return nullptr;
    }
    char* s = strdup(field);
    if (!s) PushError3ds(ERR_NO_MEM);
    return s;
}

// A copy of count elements, or null (with ERR_NO_MEM and failCode recorded)
// when memory runs out.
template <typename T> T* CopyArray(const T* src, size_t count, int failCode) {
    if (!src || count == 0) return nullptr;
    T* p = static_cast<T*>(malloc(count * sizeof(T)));
    if (!p) {
        PushError3ds(ERR_NO_MEM);
        PushError3ds(failCode);
        return nullptr;
    }
    memcpy(p, src, count * sizeof(T));
    return p;
}

} // namespace record3ds
