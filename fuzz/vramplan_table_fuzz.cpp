// VramPlan's table file: load it, show it, save it; the saved table must
// load again as the same rows.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "vramplan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string in = FuzzPath("in.txt"), out = FuzzPath("out.txt");
    FuzzWriteFile(in, data, size);
    std::ostringstream text;
    std::vector<TextureEntry> table;
    LoadTable(table, in, text);
    ShowScreen(table, text);
    SaveTable(table, out, text, text);
    std::vector<TextureEntry> back;
    LoadTable(back, out, text);
    FUZZ_CHECK(back.size() == table.size(), "a saved table came back with another row count");
    for (size_t i = 0; i < table.size(); ++i)
        FUZZ_CHECK(back[i].width == table[i].width && back[i].height == table[i].height &&
                       back[i].count == table[i].count && back[i].type == table[i].type,
                   "a saved table came back with other rows");
    return 0;
}
