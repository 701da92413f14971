// A whole VramPlan session driven by the input as typed answers. The session
// runs in the scratch folder, and file names lose their slashes, so that no
// answer can reach a file outside it.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>

#include "fuzz_files.h"
#include "vramplan.h"

namespace {

class ScratchInput : public VramInput {
  public:
    explicit ScratchInput(std::istream& in) : in_(in) {}
    int ReadKey() override { return in_.ReadKey(); }
    bool ReadWord(std::string& word) override {
        bool ok = in_.ReadWord(word);
        for (char& c : word)
            if (c == '/') c = '_';
        return ok;
    }

  private:
    StreamVramInput in_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool inScratch = chdir(FuzzScratchDir().c_str()) == 0;
    if (!inScratch) abort();
    std::istringstream typed(std::string(reinterpret_cast<const char*>(data), size));
    ScratchInput in(typed);
    std::ostringstream out;
    RunVramPlan(in, out, out, nullptr);
    FuzzClearScratch();
    return 0;
}
