// CStream: the stream class family with virtual operations and a switch that
// makes failures throw CTalvIOException. Used by the version-6 writers of the
// upgrader and the scene exporter, and by the world-file code.
#pragma once

#include <cstdint>
#include <cstdio>

#include "exceptions.h"

class CStream {
  public:
    CStream() = default;
    // Virtual so that a stream deleted through its base releases what it holds.
    virtual ~CStream() = default;

    // Opens a file with fopen's mode; 1 on success, 0 on failure (errno says why).
    // A stream without a file answers 1.
    virtual int Open(const char* name, const char* mode);
    // Closes the file; 0 when it closed cleanly.
    virtual int Close();
    // Writes count bytes; 1 on success, 0 (or a throw) on failure.
    virtual int Write(const void* src, uint32_t count) = 0;
    // Reads count bytes; 1 on success, 0 (or a throw) on a short read.
    virtual int Read(void* dst, uint32_t count) = 0;
    // The position; 0 when it cannot be told.
    virtual uint32_t GetPos() = 0;
    // The length in bytes.
    virtual uint32_t GetLen() = 0;
    // Moves to pos; 1 on success, 0 (or a throw) when pos lies past the end.
    virtual int SeekTo(uint32_t pos) = 0;

    // Turns throwing on failures on or off (on in a new stream).
    void SetThrowOnError(bool on) { m_bThrowOnError = on; }
    // Throws CTalvIOException(code) while the switch is on; else does nothing.
    void RaiseError(int code);
    // Writes a uint16 byte count and the text; 1 on success, 0 on failure.
    int WriteString(const char* text);
    // Reads a string into dst; 0 on a short read or one longer than capacity - 1.
    int ReadString(char* dst, uint32_t capacity);

    // Writes one value's bytes; 1 on success, 0 on failure.
    template <class T> int WriteValue(const T& v) { return Write(&v, sizeof(T)); }
    // Reads one value's bytes; 1 on success, 0 on failure.
    template <class T> int ReadValue(T& v) { return Read(&v, sizeof(T)); }

  protected:
    bool m_bThrowOnError = true;
};

class CFileStream : public CStream {
  public:
    CFileStream() = default;
    ~CFileStream() override;
    CFileStream(const CFileStream&) = delete;
    CFileStream& operator=(const CFileStream&) = delete;

    int Open(const char* name, const char* mode) override;
    // fclose's result: 0 when the file closed cleanly (0 too when none was open).
    int Close() override;
    int Write(const void* src, uint32_t count) override;
    int Read(void* dst, uint32_t count) override;
    uint32_t GetPos() override;
    uint32_t GetLen() override;
    int SeekTo(uint32_t pos) override;

    FILE* m_pFile = nullptr;
    uint32_t m_nWindowStart = 0;
    uint32_t m_nWindowEnd = 0;
};

class CMemStream : public CStream {
  public:
    CMemStream() = default;
    ~CMemStream() override;
    CMemStream(const CMemStream&) = delete;
    CMemStream& operator=(const CMemStream&) = delete;

    int Write(const void* src, uint32_t count) override;
    int Read(void* dst, uint32_t count) override;
    uint32_t GetPos() override { return m_nPos; }
    uint32_t GetLen() override { return m_nLength; }
    int SeekTo(uint32_t pos) override;

    // Bytes allocated now: the length plus the spare slots.
    uint32_t GetCapacity() const { return m_nLength + m_nSpare; }

    uint8_t* m_pBuffer = nullptr;
    uint32_t m_nLength = 0;
    uint16_t m_nSpare = 0;
    uint16_t m_nGrowBy = 200;
    uint32_t m_nPos = 0;
    uint8_t m_bFailed = 0;
};
