// fuzz_seeds SAMPLES OUTDIR: lays out the seed corpus of every fuzz target
// under OUTDIR/<target>/, from the samples samplegen wrote into SAMPLES and
// from small inputs made here for readers samplegen has no sample for.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cstream.h"
#include "world.h"

namespace fs = std::filesystem;

namespace {

// Any failed write or copy sets this flag, and main then returns 1. The remaining seeds are still
// produced.
bool gFailed = false;

void Put(const fs::path& dir, const std::string& name, const std::string& bytes) {
    fs::create_directories(dir);
    // The file is truncated so a rerun replaces old seeds, and the stream state is checked after
    // the write.
    std::ofstream f(dir / name, std::ios::binary | std::ios::trunc);
    f << bytes;
    if (!f.good()) {
        fprintf(stderr, "fuzz_seeds: cannot write %s\n", (dir / name).c_str());
        gFailed = true;
    }
}

void Copy(const fs::path& from, const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir);
    // Errors go to ec instead of throwing. An existing seed is overwritten.
    fs::copy_file(from, dir / from.filename(), fs::copy_options::overwrite_existing, ec);
    if (ec) {
        fprintf(stderr, "fuzz_seeds: cannot copy %s: %s\n", from.c_str(), ec.message().c_str());
        gFailed = true;
    }
}

// Little-endian bytes for the hand-made 3DS files.
struct Bytes {
    std::string b;
    // The low byte is written first.
    Bytes& u16(uint16_t v) {
        b += char(v & 0xFF);
        b += char(v >> 8);
        return *this;
    }
    // The low 16 bits are written first, giving a little-endian uint32.
    Bytes& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
    // The terminator is appended too (strlen + 1).
    Bytes& str(const char* s) {
        b.append(s, strlen(s) + 1);
        return *this;
    }
    Bytes& add(const Bytes& o) {
        b += o.b;
        return *this;
    }
};

// A chunk is its tag and a uint32 length that counts its own 6-byte header plus the body.
// Chunk(0x8009) with no body has length 6.
Bytes Chunk(uint16_t tag, const Bytes& body = Bytes()) {
    Bytes c;
    c.u16(tag).u32(uint32_t(body.b.size() + 6)).add(body);
    return c;
}

// Extended data under a named object and at the top, and the other two
// database kinds: chunks the samples do not have.
void Make3dsSeeds(const fs::path& dir) {
    Bytes entry = Chunk(0x8002, Bytes().str("app"));
    entry.add(Chunk(0x8003, Bytes().str("text"))).add(Chunk(0x8009));
    // The same extended-data chunk is placed both inside the named object and at the top level.
    Bytes xdata = Chunk(0x8000, Chunk(0x8001, entry));
    Bytes object = Bytes().str("obj");
    object.add(Chunk(0x4100, Chunk(0x4110, Bytes().u16(0)))).add(xdata);
    Bytes editor = Chunk(0x3D3E, Bytes().u32(3));
    editor.add(Chunk(0x4000, object));
    Bytes top = Chunk(0x0002, Bytes().u32(3));
    top.add(Chunk(0x3D3D, editor)).add(xdata);
    Put(dir, "xdata.3ds", Chunk(0x4D4D, top).b);

    Bytes material = Chunk(0xA000, Bytes().str("WOOD"));
    // The same material chunk goes under two different top-level chunks, one file for each of the
    // other two database kinds.
    Put(dir, "project.3ds", Chunk(0xC23D, Chunk(0x3D3D, Chunk(0xAFFF, material))).b);
    Put(dir, "matlib.3ds", Chunk(0x3DAA, Chunk(0xAFFF, material)).b);
}

// The compressed sample world saved plain, for the readers of either form.
void MakePlainWorld(const fs::path& sample, const fs::path& dir1, const fs::path& dir2) {
    CFileStream in;
    if (!in.Open(sample.c_str(), "rb")) {
        fprintf(stderr, "fuzz_seeds: cannot open %s\n", sample.c_str());
        gFailed = true;
        return;
    }
    CWorld world;
    uint32_t version = 0;
    // The sample is loaded once and saved into both folders.
    if (world.Load(in, version) != kLoadOk) {
        fprintf(stderr, "fuzz_seeds: %s does not load\n", sample.c_str());
        gFailed = true;
        return;
    }
    for (const fs::path& dir : {dir1, dir2}) {
        fs::create_directories(dir);
        CFileStream out;
        std::string path = (dir / "plain.ed").string();
        try {
            // A failed open or close is turned into an exception, so one catch reports every
            // failure of the save.
            if (!out.Open(path.c_str(), "wb")) throw CTalvIOException(0);
            world.Save(out);
            if (out.Close() != 0) throw CTalvIOException(0);
        } catch (const CTalvException&) {
            fprintf(stderr, "fuzz_seeds: cannot write %s\n", path.c_str());
            gFailed = true;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: fuzz_seeds SAMPLES OUTDIR\n");
        return 2;
    }
    const fs::path samples = argv[1], out = argv[2];
    Copy(samples / "sample.abc", out / "model");
    Copy(samples / "sample_v5.abc", out / "model_v5");
    Copy(samples / "sample.3ds", out / "3ds");
    std::error_code ec;
    // With ec, a missing poses folder gives no copies instead of an exception.
    for (const auto& e : fs::directory_iterator(samples / "poses", ec))
        Copy(e.path(), out / "3ds");
    Make3dsSeeds(out / "3ds");
    Copy(samples / "sample.ed", out / "world");
    // Both world folders get the sample as it is, and MakePlainWorld then adds the plain copy to
    // each.
    Copy(samples / "sample.ed", out / "world_compressed");
    MakePlainWorld(samples / "sample.ed", out / "world", out / "world_compressed");
    Copy(samples / "sample.krt", out / "krt");

    Put(out / "vramplan_table", "table.txt", "256 256 4 N\n128 64 2 A\n64 64 10\n");
    Put(out / "vramplan_table", "odd.txt", "512 512 1 n\n3 3 3 N\nx y z\n-8 8 1 A\n\n32 32 0 N");
    Put(out / "vramplan_session", "edit_save_load.txt",
        "E 256 256 N 4\nE 128 64 A 2\nS table.txt\nL table.txt\nQ Y\n");
    Put(out / "vramplan_session", "budget.txt", "e 64 64 a 100K\ne 64 64 a 0\nq n\nQ Y\n");
    Put(out / "command", "lod.txt", "LODSTARTDIST 10; LODINCREMENT 2.5\nLODMAXDIST 100");
    Put(out / "command", "tokens.txt", "\"quoted token\" plain; MIPMAPDISTADD -3.5e2;;\r\nx");
    return gFailed ? 1 : 0;
}
