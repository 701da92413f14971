// The world targets' common step: load a world from bytes; one it loads is
// saved plain and must load again.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "cstream.h"
#include "fuzz_files.h"
#include "world.h"

// Throwing is switched off before the bytes go in, and the seek back to 0 lets Load read from the
// first byte.
inline void FillMemStream(CMemStream& s, const uint8_t* data, size_t size) {
    s.SetThrowOnError(false);
    if (size) s.Write(data, uint32_t(size));
    s.SeekTo(0);
}

inline void LoadWorldAndBack(const uint8_t* data, size_t size) {
    // The stream's Write takes a uint32_t length, so a larger input would be cut short by the cast
    // and is dropped instead.
    if (size > UINT32_MAX) return;
    CMemStream in;
    FillMemStream(in, data, size);
    CWorld world;
    uint32_t version = 0;
    // The same version variable goes to both loads, so the reload reads the saved bytes as the
    // first load did.
    if (world.Load(in, version) != kLoadOk) return;
    std::vector<CWorldNode*> nodes;
    world.CollectObjects(nodes);

    CMemStream out;
    try {
        // A save that throws fails the check instead of ending the target.
        world.Save(out);
    } catch (const CTalvException&) {
        FUZZ_CHECK(false, "a loaded world cannot be saved");
    }
    out.SeekTo(0);
    CWorld back;
    FUZZ_CHECK(back.Load(out, version) == kLoadOk, "a world the library saved does not load again");
    // Only the brush count is compared between the two loads.
    FUZZ_CHECK(back.m_Brushes.size() == world.m_Brushes.size(),
               "a saved world came back with another brush count");
}
