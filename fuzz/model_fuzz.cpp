// The ABC reader (version 6), as the converters and as the scene exporter
// read: load the file; a model it loads is saved and must load again.
#include <cstdint>

#include "bytestream.h"
#include "fuzz_files.h"
#include "model.h"

namespace {

void LoadSaveLoad(const uint8_t* data, size_t size, const ModelLoadOptions& options) {
    ByteStream* in = NewMemByteStreamFrom(data, uint32_t(size));
    CModel* model = in ? LoadModel(in, nullptr, options) : nullptr;
    FreeMemByteStream(in);
    if (!model) return;

    ByteStream* out = NewMemByteStream();
    SaveModel(model, out);
    FUZZ_CHECK(!out->Failed(out), "a loaded model cannot be saved");
    uint32_t n = 0;
    const uint8_t* bytes = MemByteStreamData(out, &n);
    ByteStream* again = NewMemByteStreamFrom(bytes, n);
    CModel* back = LoadModel(again, nullptr, options);
    FUZZ_CHECK(back != nullptr, "a model the library saved does not load again");
    FUZZ_CHECK(back->m_nVerts == model->m_nVerts && back->m_nTris == model->m_nTris &&
                   back->m_nAnims == model->m_nAnims,
               "a saved model came back with other counts");
    FreeModel(back);
    FreeMemByteStream(again);
    FreeMemByteStream(out);
    FreeModel(model);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) return 0;
    LoadSaveLoad(data, size, ModelLoadOptions{});
    LoadSaveLoad(data, size, kSceneExporterLoad);
    return 0;
}
