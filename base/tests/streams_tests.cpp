// Both stream families: string encoding, capacities, growth rules, failure
// reporting and the exception codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "bytestream.h"
#include "cstream.h"
#include "le_bytes.h"
#include "scratch.h"
#include "test_files.h"

#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
// TALV_HAVE_LEAK_CHECK is 1 only when AddressSanitizer is on and the leak-checker header can be
// included. The last test then asks that checker whether anything leaked.
#define TALV_HAVE_LEAK_CHECK 1
#else
#define TALV_HAVE_LEAK_CHECK 0
#endif

namespace {

using testkit::ScratchPath;
using testkit::WriteBytes;

// A stored string: uint16 count then the bytes, then a marker field.
std::vector<uint8_t> StoredString(const std::string& text, uint16_t marker) {
    // The marker follows the string so a test can check that ReadString consumed exactly the
    // stored bytes. The next uint16 read lands on the marker only if the stream is still aligned.
    return testkit::Bytes().str16(text).u16(marker).b;
}

// Opens a file stream or a memory stream over the same bytes.
struct StreamCase {
    // The name is both the test's suffix and the scratch file name of the file variant.
    const char* name;
    bool file;
};

// Each test runs once on a file stream and once on a memory stream over the same bytes. Where the
// variants differ, the test branches on GetParam().file.
class ByteStreamVariants : public ::testing::TestWithParam<StreamCase> {
  protected:
    // For the file variant, the bytes are written to a scratch file that is then opened read-only.
    // path_ keeps the name so Close can delete the file.
    ByteStream* Open(const std::vector<uint8_t>& bytes) {
        if (GetParam().file) {
            path_ = ScratchPath(GetParam().name);
            WriteBytes(path_, bytes);
            return OpenFileByteStream(path_.c_str(), "rb");
        }
        return NewMemByteStreamFrom(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    // Close must match the variant that Open picked, and the file variant also removes its scratch
    // file.
    void Close(ByteStream* s) {
        if (GetParam().file) {
            CloseFileByteStream(s);
            remove(path_.c_str());
        } else {
            FreeMemByteStream(s);
        }
    }
    std::string path_;
};

TEST_P(ByteStreamVariants, StringShorterThanCapacityIsReadWhole) {
    // "seven!!" is 7 characters, and 7 plus the terminator is 8, which is sizeof(buf): the string
    // exactly fills the capacity.
    ByteStream* s = Open(StoredString("seven!!", 0xBEEF));
    char buf[8];
    s->ReadString(s, buf, sizeof(buf));
    EXPECT_STREQ(buf, "seven!!");
    EXPECT_EQ(StreamRead<uint16_t>(s), 0xBEEF);
    EXPECT_EQ(s->Failed(s), 0);
    Close(s);
}

TEST_P(ByteStreamVariants, EmptyStringRoundTrips) {
    ByteStream* s = Open(StoredString("", 0x1234));
    // The buffer is prefilled so the test shows that a zero count still writes the terminator over
    // old content.
    char buf[4] = "xyz";
    s->ReadString(s, buf, sizeof(buf));
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(StreamRead<uint16_t>(s), 0x1234);
    Close(s);
}

TEST_P(ByteStreamVariants, TooLongStringFileCutsAndStaysAlignedMemoryFails) {
    ByteStream* s = Open(StoredString("0123456789", 0xBEEF));
    char buf[8];
    // Ten characters need 11 bytes but buf holds 8. The file variant keeps the first 7 and skips
    // the rest, so the marker still reads. The memory variant leaves an empty string and sets the
    // failure flag.
    s->ReadString(s, buf, sizeof(buf));
    if (GetParam().file) {
        EXPECT_STREQ(buf, "0123456");
        EXPECT_EQ(StreamRead<uint16_t>(s), 0xBEEF);
        EXPECT_EQ(s->Failed(s), 0);
    } else {
        EXPECT_STREQ(buf, "");
        EXPECT_EQ(s->Failed(s), 1);
    }
    Close(s);
}

TEST_P(ByteStreamVariants, ReadingPastTheEndIsReportedAndYieldsZeros) {
    ByteStream* s = Open({1, 2, 3});
    uint8_t out[6];
    // Only 3 bytes exist and 6 are asked for; the 0xAA fill shows which bytes the read overwrote.
    memset(out, 0xAA, sizeof(out));
    s->Read(s, out, sizeof(out));
    EXPECT_EQ(s->Failed(s), 1);
    if (!GetParam().file) {
        // The memory variant copies nothing once the read would overrun.
        for (uint8_t b : out)
            EXPECT_EQ(b, 0);
    } else {
        // The file variant copies the 3 bytes that exist and zeroes the remainder, so out[0..2]
        // are 1..3 and out[3..5] are 0.
        EXPECT_EQ(out[0], 1);
        EXPECT_EQ(out[2], 3);
        EXPECT_EQ(out[3], 0);
        EXPECT_EQ(out[5], 0);
    }
    Close(s);
}

TEST_P(ByteStreamVariants, SizeIsKnownWithoutMovingThePosition) {
    ByteStream* s = Open(std::vector<uint8_t>(37, 7));
    // The position is moved first so the check after ByteStreamSize proves the size query leaves
    // it at 5.
    s->Seek(s, 5);
    EXPECT_EQ(ByteStreamSize(s), 37u);
    EXPECT_EQ(s->Tell(s), 5u);
    Close(s);
}

// The name generator makes the test names end in file and memory instead of an index.
INSTANTIATE_TEST_SUITE_P(Streams, ByteStreamVariants,
                         ::testing::Values(StreamCase{"file", true}, StreamCase{"memory", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileByteStream, WritesStringsAndReportsAFailedOpen) {
    // A missing folder and a path that is a directory both make the open return null.
    EXPECT_EQ(OpenFileByteStream("no/such/folder/file.bin", "rb"), nullptr);
    EXPECT_EQ(OpenFileByteStream(".", "rb"), nullptr);

    std::string path = ScratchPath("out.bin");
    ByteStream* s = OpenFileByteStream(path.c_str(), "wb");
    ASSERT_NE(s, nullptr);
    s->WriteString(s, "");
    s->WriteString(s, "abc");
    StreamWrite<uint32_t>(s, 0x01020304);
    // 11 bytes: the empty string is a 2-byte count of 0, "abc" is a count of 3 plus 3 bytes, and
    // the uint32 adds 4; 2 + 5 + 4 = 11.
    EXPECT_EQ(s->Tell(s), 11u);
    // CloseFileByteStream returns 1 when the close succeeds.
    EXPECT_EQ(CloseFileByteStream(s), 1);

    s = OpenFileByteStream(path.c_str(), "rb");
    uint8_t b[11];
    s->Read(s, b, sizeof(b));
    // Counts and the integer are little-endian, and strings are stored with no terminator.
    const uint8_t expect[11] = {0, 0, 3, 0, 'a', 'b', 'c', 4, 3, 2, 1};
    EXPECT_EQ(memcmp(b, expect, sizeof(b)), 0);
    EXPECT_EQ(CloseFileByteStream(s), 1);
    remove(path.c_str());
}

TEST(FileByteStream, WriteFailureIsReported) {
    // /dev/full accepts the open and fails every write that reaches it.
    ByteStream* s = OpenFileByteStream("/dev/full", "wb");
    if (!s) GTEST_SKIP() << "/dev/full not available";
    // The write alone may be buffered, so the failure is checked where it is certain to surface:
    // CloseFileByteStream returns 0.
    std::vector<uint8_t> big(1 << 16, 1);
    s->Write(s, big.data(), static_cast<uint32_t>(big.size()));
    EXPECT_EQ(CloseFileByteStream(s), 0);
}

TEST(MemByteStream, StartsEmptyAndGrowsInSteps) {
    ByteStream* s = NewMemByteStream();
    // The cast reads the memory stream's fields directly, which relies on NewMemByteStream
    // returning a MemByteStream.
    auto* m = reinterpret_cast<MemByteStream*>(s);
    EXPECT_EQ(m->buffer, nullptr);
    // The OR of the four fields is zero only if each field is zero.
    EXPECT_EQ(m->pos | m->capacity | m->size | m->error, 0u);

    uint8_t one = 9;
    s->Write(s, &one, 1);
    // The first byte allocates one step of 300. Writing 300 more makes the size 301, which needs a
    // second step, giving 600.
    EXPECT_EQ(MemByteStreamCapacity(s), 300u);
    std::vector<uint8_t> more(300, 5);
    s->Write(s, more.data(), 300);
    EXPECT_EQ(MemByteStreamCapacity(s), 600u);
    uint32_t size = 0;
    const uint8_t* data = MemByteStreamData(s, &size);
    EXPECT_EQ(size, 301u);
    EXPECT_EQ(data[0], 9);
    EXPECT_EQ(data[300], 5);

    // Writing inside the existing size overwrites without growing.
    s->Seek(s, 1);
    uint8_t two[2] = {7, 8};
    s->Write(s, two, 2);
    data = MemByteStreamData(s, &size);
    EXPECT_EQ(size, 301u);
    EXPECT_EQ(data[1], 7);
    EXPECT_EQ(data[2], 8);
    // The write at position 1 advances the position by its 2 bytes to 3.
    EXPECT_EQ(s->Tell(s), 3u);

    // Always 300 more, as often as the write needs: 301 + 700 = 1001 -> 1200.
    std::vector<uint8_t> big(700, 6);
    s->Seek(s, 301);
    s->Write(s, big.data(), 700);
    EXPECT_EQ(MemByteStreamCapacity(s), 1200u);
    FreeMemByteStream(s);
}

TEST(MemByteStream, ManySmallWritesKeepEveryByte) {
    ByteStream* s = NewMemByteStream();
    // 100000 uint32 values are 400000 bytes, which forces well over a thousand 300-byte growth
    // steps.
    for (uint32_t i = 0; i < 100000; i++)
        StreamWrite<uint32_t>(s, i);
    EXPECT_EQ(s->Failed(s), 0);
    s->Seek(s, 0);
    bool same = true;
    for (uint32_t i = 0; i < 100000; i++)
        same &= StreamRead<uint32_t>(s) == i;
    EXPECT_TRUE(same);
    EXPECT_EQ(s->Failed(s), 0);
    FreeMemByteStream(s);
}

TEST(MemByteStream, SeekToSizeIsAllowedBeyondFailsAndStaysFailed) {
    ByteStream* s = NewMemByteStreamFrom("abcd", 4);
    // Seeking to the size itself (4) is allowed and does not fail.
    s->Seek(s, 4);
    EXPECT_EQ(s->Failed(s), 0);
    EXPECT_EQ(s->Tell(s), 4u);
    // Seeking past the size sets the failure flag and leaves the position at 4.
    s->Seek(s, 5);
    EXPECT_EQ(s->Failed(s), 1);
    EXPECT_EQ(s->Tell(s), 4u);
    // Sticky: even a read that would fit now yields zeros.
    s->Seek(s, 0);
    EXPECT_EQ(StreamRead<uint8_t>(s), 0);
    EXPECT_EQ(s->Failed(s), 1);
    FreeMemByteStream(s);
}

// ---- CStream family ----

TEST(CStreamStrings, RoundTripAndCapacity) {
    CMemStream m;
    EXPECT_EQ(m.WriteString(""), 1);
    EXPECT_EQ(m.WriteString("seven!!"), 1);
    EXPECT_EQ(m.WriteString("0123456789"), 1);
    // Each string is a 2-byte count plus its characters with no terminator: 2 + 0, 2 + 7 = 9 and 2
    // + 10 = 12, so 23 in all.
    EXPECT_EQ(m.GetLen(), 2u + 9u + 12u);
    m.SeekTo(0);
    char buf[8];
    EXPECT_EQ(m.ReadString(buf, sizeof(buf)), 1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(m.ReadString(buf, sizeof(buf)), 1);
    EXPECT_STREQ(buf, "seven!!");
    // Here the string that does not fit makes ReadString return 0 rather than throw or cut it.
    EXPECT_EQ(m.ReadString(buf, sizeof(buf)), 0); // 10 + 1 > 8
}

// op returns the stream's 1 or 0 result, so the same lambda serves the throwing run and the
// non-throwing run.
struct ErrorCase {
    const char* name;
    int expectedCode;
    int (*op)(CStream&);
};

// Both operations fail on a 4-byte stream: reading 8 bytes overruns it, and seeking to 5 passes
// its end.
const ErrorCase kMemErrors[] = {
    {"read", CTalvIOException::kRead,
     [](CStream& s) {
         char b[8];
         return s.Read(b, 8);
     }},
    {"seek", CTalvIOException::kSeek, [](CStream& s) { return s.SeekTo(5); }},
};

TEST(CMemStreamErrors, ThrowWithCodeOrReturnZero) {
    // Each case starts from a fresh 4-byte stream. It first expects the default throwing mode to
    // throw the case's code, then expects 0 once throwing is switched off.
    for (const ErrorCase& c : kMemErrors) {
        SCOPED_TRACE(c.name);
        CMemStream m;
        m.Write("abcd", 4);
        m.SeekTo(0);
        try {
            c.op(m);
            ADD_FAILURE() << "no exception";
        } catch (const CTalvIOException& e) {
            EXPECT_EQ(e.m_nCode, c.expectedCode);
        }
        m.SetThrowOnError(false);
        EXPECT_EQ(c.op(m), 0);
    }
}

TEST(CMemStream, GrowsByTheStepOneByteAtATime) {
    CMemStream m;
    std::vector<uint32_t> growsAt;
    uint32_t capacity = m.GetCapacity();
    for (uint32_t i = 1; i <= 450; i++) {
        uint8_t b = static_cast<uint8_t>(i);
        m.Write(&b, 1);
        // A grow is recorded at the write whose byte changed the capacity.
        if (m.GetCapacity() != capacity) growsAt.push_back(i);
        capacity = m.GetCapacity();
    }
    // The first byte allocates. Growth at write 202 means the first capacity held 201 bytes, and
    // growth at write 403 means the next held 402.
    EXPECT_EQ(growsAt, (std::vector<uint32_t>{1, 202, 403}));
    EXPECT_EQ(m.GetLen(), 450u);
    EXPECT_EQ(m.m_pBuffer[449], static_cast<uint8_t>(450));
}

TEST(CMemStream, BulkWriteMatchesByteByByteGrowthAndZeroFillsGaps) {
    CMemStream bulk;
    std::vector<uint8_t> data(1000, 0xAB);
    bulk.Write(data.data(), 1000);
    CMemStream single;
    for (int i = 0; i < 1000; i++)
        single.Write(&data[i], 1);
    EXPECT_EQ(bulk.GetCapacity(), single.GetCapacity());
    // A single bulk write of 1000 bytes must leave the same capacity and m_nSpare as 1000 one-byte
    // writes.
    EXPECT_EQ(bulk.m_nSpare, single.m_nSpare);

    // Seeking back and writing past the end adds zero bytes only up to the end.
    CMemStream m;
    // A small step is set by hand. Writing "xyz" at position 1 of "ab" overwrites the 'b' and
    // extends the stream by 2, so the length is 4, not 5.
    m.m_nGrowBy = 10;
    m.Write("ab", 2);
    m.SeekTo(1);
    m.Write("xyz", 3);
    EXPECT_EQ(m.GetLen(), 4u);
    EXPECT_EQ(memcmp(m.m_pBuffer, "axyz", 4), 0);
}

TEST(CFileStream, ShortReadThrowsCodeOneOrReturnsZero) {
    std::string path = ScratchPath("short.bin");
    WriteBytes(path, {1, 2, 3});
    {
        // The inner block ends f's life before remove, so its destructor has closed the file
        // first.
        CFileStream f;
        ASSERT_EQ(f.Open(path.c_str(), "rb"), 1);
        EXPECT_EQ(f.GetLen(), 3u);
        char b[8];
        try {
            f.Read(b, 8);
            ADD_FAILURE() << "no exception";
        } catch (const CTalvIOException& e) {
            EXPECT_EQ(e.m_nCode, CTalvIOException::kRead);
        }
        // After the throw, the position is reset. The same short read then returns 0 without
        // throwing, and seeking still works.
        f.SeekTo(0);
        f.SetThrowOnError(false);
        EXPECT_EQ(f.Read(b, 8), 0);
        EXPECT_EQ(f.SeekTo(1), 1);
        EXPECT_EQ(f.GetPos(), 1u);
    }
    remove(path.c_str());
}

TEST(CFileStream, OpenWriteAndLength) {
    CFileStream f;
    // A missing folder and a directory both fail to open, with 0.
    EXPECT_EQ(f.Open("no/such/folder/x.bin", "rb"), 0);
    EXPECT_EQ(f.Open(".", "rb"), 0);
    // Close also returns 0 when no file is open.
    EXPECT_EQ(f.Close(), 0);

    std::string path = ScratchPath("w.bin");
    ASSERT_EQ(f.Open(path.c_str(), "wb"), 1);
    EXPECT_EQ(f.GetLen(), 0u); // taken at open
    EXPECT_EQ(f.WriteString("hello"), 1);
    // "hello" takes 7 bytes: a 2-byte count plus 5 characters.
    EXPECT_EQ(f.GetPos(), 7u);
    // Close returns 0 when it succeeds.
    EXPECT_EQ(f.Close(), 0);

    ASSERT_EQ(f.Open(path.c_str(), "rb"), 1);
    EXPECT_EQ(f.GetLen(), 7u);
    char buf[16];
    EXPECT_EQ(f.ReadString(buf, sizeof(buf)), 1);
    EXPECT_STREQ(buf, "hello");
    f.Close();
    remove(path.c_str());
}

TEST(CFileStream, WriteFailureThrowsCodeZero) {
    CFileStream f;
    // The test is skipped on systems without /dev/full.
    if (!f.Open("/dev/full", "wb")) GTEST_SKIP() << "/dev/full not available";
    setvbuf(f.m_pFile, nullptr, _IONBF, 0); // make the failure reach fwrite at once
    try {
        // With buffering off, fwrite fails right away, so Write throws kWrite instead of the
        // failure waiting for the close.
        f.Write("abc", 3);
        ADD_FAILURE() << "no exception";
    } catch (const CTalvIOException& e) {
        EXPECT_EQ(e.m_nCode, CTalvIOException::kWrite);
    }
}

// A stream deleted through the base runs its variant's destructor: a file
// stream's buffered bytes reach the file as it closes, and a memory stream's
// buffer is freed (the leak checker finds nothing left).
TEST(CStreamBase, DeletingThroughTheBaseReleasesTheVariant) {
    static_assert(std::has_virtual_destructor_v<CStream>);
    auto* file = new CFileStream;
    ASSERT_TRUE(file->Open("through_base.bin", "wb"));
    CStream* s = file;
    EXPECT_EQ(s->Write("abc", 3), 1);
    // Deleting through the base must run CFileStream's destructor, which writes out the buffered
    // "abc". The ReadText check below depends on that.
    delete s;
    EXPECT_EQ(testkit::ReadText("through_base.bin"), "abc");

    s = new CMemStream;
    s->Write("abc", 3);
    delete s;
#if TALV_HAVE_LEAK_CHECK
    // The recoverable check reports any leak found so far and returns nonzero if there is one.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "see the leak report above";
#endif
}

} // namespace
