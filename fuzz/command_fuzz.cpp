// The model's command string: statements of tokens, and the LOD keys read
// from them.
#include <cstdint>
#include <string>

#include "fuzz_files.h"
#include "model.h"

// Splits the input into statements until ParseStatement returns false. Each call must move the
// cursor forward, or the loop would never end. The same text then becomes a fresh model's command
// string, from which ParseLODKeys reads the LOD keys.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    const char* cursor = text.c_str();
    char tokenBuf[kMaxTokens * (kMaxTokenLen + 1)];
    char* tokens[kMaxTokens];
    int n = 0;
    for (;;) {
        const char* before = cursor;
        if (!ParseStatement(&cursor, tokenBuf, tokens, &n)) break;
        FUZZ_CHECK(cursor > before, "a statement that reads nothing would loop");
    }

    CModel* model = CreateModel();
    if (!model) return 0;
    model->m_CommandString = InternString(model, text.c_str());
    ParseLODKeys(model);
    FreeModel(model);
    return 0;
}
