// The world reader on the bytes as they come: plain or compressed, as the
// header says.
#include "world_load.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LoadWorldAndBack(data, size);
    return 0;
}
