// The version-5 ABC reader of the upgrader.
#include <cstdint>

#include "bytestream.h"
#include "model.h"
#include "uplevel.h"

// Inputs above UINT32_MAX are skipped because the memory stream's size is a uint32, and a model is
// loaded only when the stream exists.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) return 0;
    ByteStream* in = NewMemByteStreamFrom(data, uint32_t(size));
    CModel* model = in ? LoadModelV5(in) : nullptr;
    FreeMemByteStream(in);
    FreeModel(model);
    return 0;
}
