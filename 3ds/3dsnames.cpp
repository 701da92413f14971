// Over-long names: messages, and the lenient reading that cuts and renames them.
#include "3dsnames.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "3dsrecord.h"

namespace {

// The named strings a lenient load renames, in the order they are settled:
// objects before the nodes that follow them, materials before face groups.
struct NameField {
    uint16_t tag;
    const char* label; // in messages
    const char* kind;  // in the list of changes; also the group names are unique in
    uint32_t limit;
};
const NameField kNameFields[] = {
    {TAG_NAMED_OBJECT, "object name", "object", 10},
    {TAG_MAT_NAME, "material name", "material", 16},
    {TAG_FACE_MATERIAL, "material name", "material", 16},
    {TAG_NODE_HEADER, "node name", "node", 10},
    {TAG_INSTANCE_NAME, "instance name", "instance", 10},
};

const NameField* FieldOf(uint16_t tag) {
    for (const NameField& f : kNameFields)
        if (f.tag == tag) return &f;
    return nullptr;
}

// Cut strings of the load in progress: chunk position to whole text.
std::map<uint32_t, std::string> gCut;
std::vector<NameChange3ds> gChanges;

// The name field of a decoded record of one of the tags above.
char** NameOf(uint16_t tag, void* data) {
    switch (tag) {
    case TAG_FACE_MATERIAL:
        return &static_cast<FaceMaterial3ds*>(data)->name;
    case TAG_NODE_HEADER:
        return &static_cast<NodeHeaderData3ds*>(data)->name;
    default:
        return &static_cast<StringData3ds*>(data)->text;
    }
}

// The whole text cut to limit when free, else with "_1", "_2", ... in place
// of its last characters.
std::string UniqueName(const std::string& full, uint32_t limit,
                       const std::set<std::string>& taken) {
    std::string name = full.substr(0, limit);
    for (int k = 1; taken.count(name); ++k) {
        std::string suffix = "_" + std::to_string(k);
        name = full.substr(0, limit - suffix.size()) + suffix;
    }
    return name;
}

void CollectChunks(Chunk3dsNode* c, std::vector<Chunk3dsNode*>* found) {
    // A chunk tree read from a file is bounded in depth by the parser; keep
    // an explicit stack anyway so no tree can exhaust this one.
    std::vector<Chunk3dsNode*> stack;
    for (; c; c = c->sibling)
        stack.push_back(c);
    std::vector<Chunk3dsNode*> order;
    while (!stack.empty()) {
        Chunk3dsNode* n = stack.back();
        stack.pop_back();
        order.push_back(n);
        std::vector<Chunk3dsNode*> kids;
        for (Chunk3dsNode* k = n->children; k; k = k->sibling)
            kids.push_back(k);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it)
            stack.push_back(*it);
    }
    for (Chunk3dsNode* n : order)
        if (FieldOf(uint16_t(n->tag))) found->push_back(n);
}

} // namespace

std::string LongStringMessage3ds(uint16_t tag, uint32_t position, const std::string& text,
                                 uint32_t limit) {
    const NameField* f = FieldOf(tag);
    char label[40];
    if (f)
        snprintf(label, sizeof label, "%s", f->label);
    else
        snprintf(label, sizeof label, "string of chunk 0x%04X", unsigned(tag));
    return std::string(label) + " \"" + text + "\" at byte " + std::to_string(position) +
           " is longer than " + std::to_string(limit) + " characters";
}

void NoteCutName3ds(uint16_t tag, uint32_t position, const std::string& full) {
    (void)tag;
    gCut.try_emplace(position, full);
}

const std::vector<NameChange3ds>& GetNameChanges3ds() {
    return gChanges;
}

void ClearNameChanges3ds() {
    gChanges.clear();
    gCut.clear();
}

void ForgetCutNames3ds() {
    gCut.clear();
}

void FixCutNames3ds(Database3ds* db) {
    if (!db || !db->topchunk) return;
    std::vector<Chunk3dsNode*> chunks;
    CollectChunks(db->topchunk, &chunks);
    // Reading every name now cuts those still in the file.
    for (Chunk3dsNode* c : chunks) {
        ReadChunkData3ds(c);
        if (ErrorPending3ds()) return;
    }
    // Per kind: names already given, and the new name of each whole text.
    std::map<std::string, std::set<std::string>> taken;
    std::map<std::string, std::map<std::string, std::string>> renamed;
    for (Chunk3dsNode* c : chunks) {
        if (!c->data || (c->readindex != kNoSlot3ds && gCut.count(c->position))) continue;
        const char* name = *NameOf(uint16_t(c->tag), c->data);
        if (name) taken[FieldOf(uint16_t(c->tag))->kind].insert(name);
    }
    // A node named like no object still must not take an object's name, or it
    // would pair with that mesh.
    for (const std::string& n : taken["object"])
        taken["node"].insert(n);
    for (const NameField& f : kNameFields) {
        for (Chunk3dsNode* c : chunks) {
            if (c->tag != f.tag || !c->data || c->readindex == kNoSlot3ds) continue;
            auto cut = gCut.find(c->position);
            if (cut == gCut.end()) continue;
            const std::string& full = cut->second;
            std::map<std::string, std::string>& mine = renamed[f.kind];
            std::string to;
            if (auto it = mine.find(full); it != mine.end()) {
                to = it->second;
            } else if (auto obj = renamed["object"].find(full);
                       f.tag == TAG_NODE_HEADER && obj != renamed["object"].end()) {
                to = obj->second; // the node of that mesh
                mine[full] = to;
            } else {
                to = UniqueName(full, f.limit, taken[f.kind]);
                taken[f.kind].insert(to);
                if (f.tag == TAG_NAMED_OBJECT) taken["node"].insert(to);
                mine[full] = to;
                gChanges.push_back({f.kind, full, to});
            }
            char** field = NameOf(uint16_t(c->tag), c->data);
            if (strcmp(*field ? *field : "", to.c_str()) != 0) {
                char* copy = strdup(to.c_str());
                if (!copy) {
                    PushError3ds(ERR_NO_MEM);
                    return;
                }
                free(*field);
                *field = copy;
            }
            // The record now differs from the file: keep it in memory for good.
            c->readindex = kNoSlot3ds;
        }
    }
    gCut.clear();
    db->objlistdirty = db->matlistdirty = true;
    MakeNodeTagListDirt3ds(db);
}
