/*
 * Bodies of the CStream family: a file stream over stdio and a growable memory stream, each
 * returning 0 on failure and, while the throw switch is on, throwing CTalvIOException through
 * RaiseError. The base string helpers frame text as a two-byte length followed by the bytes, built
 * only on the virtual Write and Read. The file stream measures its length once at Open and offsets
 * positions by a window start; the memory stream keeps spare bytes past its length so most growing
 * writes need no reallocation.
 */
#include "cstream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

int CStream::Open(const char*, const char*) {
    return 1;
}
int CStream::Close() {
    return 0;
}

void CStream::RaiseError(int code) {
    if (m_bThrowOnError) throw CTalvIOException(code);
}

int CStream::WriteString(const char* text) {
    uint16_t len = static_cast<uint16_t>(strlen(text));
    if (!Write(&len, 2)) return 0;
    return Write(text, len);
}

int CStream::ReadString(char* dst, uint32_t capacity) {
    uint16_t len = 0;
    if (!Read(&len, 2)) return 0;
    // Room for the text and its terminating zero is checked first: with capacity 5 a stored length
    // of 4 fits and 5 does not; this returns 0 without throwing, the two length bytes already
    // consumed.
    if (static_cast<uint32_t>(len) + 1 > capacity) return 0;
    if (!Read(dst, len)) return 0;
    dst[len] = 0;
    return 1;
}

// ---- CFileStream ----

CFileStream::~CFileStream() {
    if (m_pFile) fclose(m_pFile);
}

int CFileStream::Open(const char* name, const char* mode) {
    Close();
    m_pFile = fopen(name, mode);
    if (!m_pFile) return 0;
    struct stat st;
    if (fstat(fileno(m_pFile), &st) == 0 && S_ISDIR(st.st_mode)) {
        // A folder opens for reading on this system but is no file.
        fclose(m_pFile);
        m_pFile = nullptr;
        errno = EISDIR; // so callers can say why
        return 0;
    }
    // The length is measured here by seeking to the end and back; GetLen reports this value from
    // then on.
    fseek(m_pFile, 0, SEEK_END);
    long len = ftell(m_pFile);
    fseek(m_pFile, 0, SEEK_SET);
    m_nWindowStart = 0;
    // ftell's failure (-1) becomes length 0.
    m_nWindowEnd = len < 0 ? 0 : static_cast<uint32_t>(len);
    return 1;
}

int CFileStream::Close() {
    // Returns 0 with no file open, the same as a clean close.
    if (!m_pFile) return 0;
    int r = fclose(m_pFile);
    m_pFile = nullptr;
    return r;
}

int CFileStream::Write(const void* src, uint32_t count) {
    if (!m_pFile || fwrite(src, 1, count, m_pFile) != count) {
        RaiseError(CTalvIOException::kWrite);
        return 0;
    }
    return 1;
}

int CFileStream::Read(void* dst, uint32_t count) {
    if (!m_pFile || fread(dst, 1, count, m_pFile) != count) {
        RaiseError(CTalvIOException::kRead);
        return 0;
    }
    return 1;
}

uint32_t CFileStream::GetPos() {
    if (!m_pFile) return 0;
    long p = ftell(m_pFile);
    // Positions are relative to the window start, which Open sets to 0.
    return p < 0 ? 0 : static_cast<uint32_t>(p) - m_nWindowStart;
}

uint32_t CFileStream::GetLen() {
    return m_nWindowEnd - m_nWindowStart;
}

int CFileStream::SeekTo(uint32_t pos) {
    if (!m_pFile ||
        fseek(m_pFile, static_cast<long>(m_nWindowStart) + static_cast<long>(pos), SEEK_SET) != 0) {
        RaiseError(CTalvIOException::kSeek);
        return 0;
    }
    return 1;
}

// ---- CMemStream ----

CMemStream::~CMemStream() {
    free(m_pBuffer);
}

int CMemStream::Write(const void* src, uint32_t count) {
    // Summing in 64 bits keeps a position near 4 GiB plus count from wrapping past the check.
    uint64_t end = static_cast<uint64_t>(m_nPos) + count;
    if (end > UINT32_MAX) {
        m_bFailed = 1;
        RaiseError(CTalvIOException::kWrite);
        return 0;
    }
    if (end > m_nLength) {
        // Extend byte by byte in effect: each added byte takes a spare slot, and
        // with none left the buffer grows to length + 1 + growth step. The
        // arithmetic is done in bulk and the buffer reallocated once.
        uint64_t length = m_nLength;
        uint64_t spare = m_nSpare;
        uint64_t need = end - length;
        bool grow = false;
        // E.g. length 10, spare 0, growth step 200, writing 5 bytes at 10: the first byte sets
        // spare to 200 and length to 11, then 4 are taken from spare, ending at length 15, spare
        // 196, buffer 211 bytes.
        while (need > 0) {
            if (spare == 0) {
                spare = m_nGrowBy;
                length += 1;
                need -= 1;
                grow = true;
                continue;
            }
            uint64_t take = spare < need ? spare : need;
            length += take;
            spare -= take;
            need -= take;
        }
        if (grow) {
            uint64_t cap = length + spare;
            // The old bytes are copied and the old buffer freed only after the new one exists, so
            // a failed allocation leaves the stream's contents and sizes untouched.
            uint8_t* nb = static_cast<uint8_t*>(calloc(cap ? cap : 1, 1));
            if (!nb) {
                m_bFailed = 1;
                RaiseError(CTalvIOException::kWrite);
                return 0;
            }
            if (m_nLength) memcpy(nb, m_pBuffer, m_nLength);
            free(m_pBuffer);
            m_pBuffer = nb;
        } else {
            // Without growth the spare bytes already belong to the buffer; they are zeroed as they
            // join the length.
            memset(m_pBuffer + m_nLength, 0, length - m_nLength);
        }
        m_nLength = static_cast<uint32_t>(length);
        // Spare never exceeds the larger of the old spare and the growth step, both uint16, so it
        // fits.
        m_nSpare = static_cast<uint16_t>(spare);
    }
    if (count) memcpy(m_pBuffer + m_nPos, src, count);
    m_nPos = static_cast<uint32_t>(end);
    return 1;
}

int CMemStream::Read(void* dst, uint32_t count) {
    // The 64-bit sum keeps a large count from wrapping past the check.
    if (static_cast<uint64_t>(m_nPos) + count > m_nLength) {
        RaiseError(CTalvIOException::kRead);
        return 0;
    }
    if (count) memcpy(dst, m_pBuffer + m_nPos, count);
    m_nPos += count;
    return 1;
}

int CMemStream::SeekTo(uint32_t pos) {
    // Seeking to exactly the length is allowed so a write can append there; anything further is
    // refused, keeping m_nPos within the written bytes.
    if (pos > m_nLength) {
        RaiseError(CTalvIOException::kSeek);
        return 0;
    }
    m_nPos = pos;
    return 1;
}
