// Names longer than their field: the message that says which and where, and,
// for lenient reading, cutting them and making them unique again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Dbase3ds.h"

// One renaming made by lenient reading: kind ("object", "material", "node" or
// "instance"), the text as the file held it, the name given. Other strings
// too long for their field are only cut.
struct NameChange3ds {
    std::string kind, from, to;
};

// "object name \"TEXT\" at byte N is longer than 10 characters": which string
// of which chunk, where the chunk starts in its file, and the field's limit.
std::string LongStringMessage3ds(uint16_t tag, uint32_t position, const std::string& text,
                                 uint32_t limit);
// Remembers a string cut to its field while reading the chunk at position
// (once per chunk); FixCutNames3ds takes them up.
void NoteCutName3ds(uint16_t tag, uint32_t position, const std::string& full);
// Gives every cut object, material, node and instance name of a database just
// loaded leniently a name unique within its kind (a number replacing the last
// characters where the cut alone would clash); keyframer nodes follow their
// object's new name and face groups their material's. Each change is added to
// the list of GetNameChanges3ds. Errors are recorded as usual.
void FixCutNames3ds(Database3ds* db);
// The renamings made since ClearNameChanges3ds: objects, materials, nodes,
// instances, each kind in file order.
const std::vector<NameChange3ds>& GetNameChanges3ds();
// Empties that list and forgets strings cut but not yet taken up.
void ClearNameChanges3ds();
// Forgets strings cut but not yet taken up (a load that stopped half way).
void ForgetCutNames3ds();
