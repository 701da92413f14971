// Memory ByteStream throughput: many small fields as a model writer emits
// them, and large blocks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bytestream.h"

namespace {

constexpr uint32_t kRecords = 100000;  // vertex-like records per pass
// Five floats (20 bytes), three normal bytes, the node byte, two 16-bit references and the 32-bit
// value add up to 20 + 3 + 1 + 2 + 2 + 4 = 32 bytes per record.
constexpr uint32_t kRecordBytes = 32;  // as written field by field below
constexpr uint32_t kBlock = 64 * 1024; // large-block size
constexpr uint32_t kBlocks = 256;      // 16 MiB per pass

// One vertex-like record: position, coordinates, normal, node, two references.
void WriteRecord(ByteStream* s, uint32_t i) {
    float f = static_cast<float>(i);
    StreamWrite(s, f);
    StreamWrite(s, f + 1.0f);
    StreamWrite(s, f + 2.0f);
    StreamWrite(s, 0.25f);
    StreamWrite(s, 0.75f);
    const int8_t normal[3] = {0, 0, 127};
    // The three signed normal bytes go through the stream's own Write call as one 3-byte write
    // rather than through StreamWrite.
    s->Write(s, normal, 3);
    StreamWrite(s, static_cast<uint8_t>(i & 7));
    // Only the low 16 bits survive the cast: record 70000 stores 4464.
    StreamWrite(s, static_cast<uint16_t>(i));
    StreamWrite(s, static_cast<uint16_t>(0));
    StreamWrite(s, static_cast<uint32_t>(i)); // e.g. a section offset
}

void BM_MemWriteSmallFields(benchmark::State& state) {
    for (auto _ : state) {
        // A new stream each iteration, so the timing covers creating, growing and freeing it as
        // well as the writes.
        ByteStream* s = NewMemByteStream();
        for (uint32_t i = 0; i < kRecords; i++)
            WriteRecord(s, i);
        // Passing the final position to DoNotOptimize keeps the writes from being optimized away;
        // it should be 3,200,000.
        benchmark::DoNotOptimize(s->Tell(s));
        FreeMemByteStream(s);
    }
    // The int64_t operand makes the product 64-bit, so many iterations of 3,200,000 bytes each
    // cannot overflow it.
    state.SetBytesProcessed(state.iterations() * int64_t{kRecords} * kRecordBytes);
}
BENCHMARK(BM_MemWriteSmallFields)->Unit(benchmark::kMillisecond);

void BM_MemReadSmallFields(benchmark::State& state) {
    // The stream is filled once, outside the timed loop, so only the reads are measured.
    ByteStream* s = NewMemByteStream();
    for (uint32_t i = 0; i < kRecords; i++)
        WriteRecord(s, i);
    // If a field is added or resized, the total no longer equals 100000 x 32 and the run is marked
    // as an error instead of timing a misaligned read loop.
    if (s->Tell(s) != kRecords * kRecordBytes) state.SkipWithError("record size changed");
    for (auto _ : state) {
        // Rewinding makes every iteration read the same 3,200,000 bytes.
        s->Seek(s, 0);
        float sum = 0;
        for (uint32_t i = 0; i < kRecords; i++) {
            float pos[5];
            for (float& p : pos)
                p = StreamRead<float>(s);
            int8_t normal[3];
            s->Read(s, normal, 3);
            auto node = StreamRead<uint8_t>(s);
            auto rep = StreamRead<uint16_t>(s);
            auto second = StreamRead<uint16_t>(s);
            auto offset = StreamRead<uint32_t>(s);
            sum += pos[0] + normal[2] + node + rep + second + static_cast<float>(offset);
        }
        benchmark::DoNotOptimize(sum);
    }
    // Failed is checked once, after all iterations, so an overrun in any of them marks the run.
    if (s->Failed(s)) state.SkipWithError("read past the end");
    state.SetBytesProcessed(state.iterations() * int64_t{kRecords} * kRecordBytes);
    FreeMemByteStream(s);
}
BENCHMARK(BM_MemReadSmallFields)->Unit(benchmark::kMillisecond);

void BM_MemWriteBlocks(benchmark::State& state) {
    std::vector<uint8_t> block(kBlock, 0x5A);
    for (auto _ : state) {
        ByteStream* s = NewMemByteStream();
        for (uint32_t i = 0; i < kBlocks; i++)
            s->Write(s, block.data(), kBlock);
        benchmark::DoNotOptimize(s->Tell(s));
        FreeMemByteStream(s);
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kBlocks} * kBlock);
}
BENCHMARK(BM_MemWriteBlocks)->Unit(benchmark::kMillisecond);

void BM_MemReadBlocks(benchmark::State& state) {
    std::vector<uint8_t> block(kBlock, 0x5A);
    ByteStream* s = NewMemByteStream();
    for (uint32_t i = 0; i < kBlocks; i++)
        s->Write(s, block.data(), kBlock);
    for (auto _ : state) {
        s->Seek(s, 0);
        for (uint32_t i = 0; i < kBlocks; i++)
            s->Read(s, block.data(), kBlock);
        benchmark::DoNotOptimize(block.data());
    }
    if (s->Failed(s)) state.SkipWithError("read past the end");
    state.SetBytesProcessed(state.iterations() * int64_t{kBlocks} * kBlock);
    FreeMemByteStream(s);
}
BENCHMARK(BM_MemReadBlocks)->Unit(benchmark::kMillisecond);

} // namespace
