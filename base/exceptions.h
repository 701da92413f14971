// The exception family shared by the stream classes and the world library.
#pragma once

// Empty base: the world loader catches this to report an invalid file.
class CTalvException {
  public:
    virtual ~CTalvException() = default;
};

// A failed stream operation; the code says which kind.
class CTalvIOException : public CTalvException {
  public:
    enum { kWrite = 0, kRead = 1, kSeek = 2 };
    explicit CTalvIOException(int code) : m_nCode(code) {}
    int m_nCode;
};

// An allocation that could not be satisfied.
class CTalvMemException : public CTalvException {};
