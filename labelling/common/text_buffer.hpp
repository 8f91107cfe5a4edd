#pragma once

// The report's way out: formatted into one buffer, written in large chunks.

#include "common/page_memory.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

// The report makes its own CR LF line ends, so its stream is in binary mode
// while a call writes it: in text mode the C library would translate them
// again and cut every chunk into writes of its own buffer's size. The
// caller's mode comes back when the call ends, the text written out first.
struct BinaryWrites
{
    std::FILE* file;
    int mode;
    explicit BinaryWrites(std::FILE* out) : file(out), mode(_setmode(_fileno(out), _O_BINARY)) {}
    BinaryWrites(const BinaryWrites&) = delete;
    BinaryWrites& operator=(const BinaryWrites&) = delete;
    ~BinaryWrites()
    {
        if (mode != -1)
        {
            std::fflush(file);
            _setmode(_fileno(file), mode);
        }
    }
};
#endif

// Text leaves through one buffer in large chunks: a library call per item
// would cost more than formatting it. A buffer without a file keeps all its
// text, growing as it fills: a piece of a report made on another thread.
struct TextBuffer
{
    std::FILE* file;
    Buffer<char> bytes;
    std::size_t used;
    // When set, counts the bytes written to the file, for a progress.
    std::atomic<std::uint64_t>* written = nullptr;
    // A console's text is whole characters: the first byte of one that the
    // next write completes waits here (Windows only).
    char heldLead = 0;
};

// The longest single item: a heading or "(x,y)," with two 10-digit numbers.
constexpr std::size_t kMaxItemBytes = 32;

// A buffer for about `expectedBytes` of text (any amount fits: it is written
// out whenever full), at most one large chunk.
TextBuffer makeTextBuffer(std::FILE* file, std::size_t expectedBytes = std::size_t(-1));
// A buffer that keeps its text, with room for `bytes` before it grows.
TextBuffer makeKeptText(std::size_t bytes);
// Hands everything buffered to the FILE (without fflush); a buffer without
// one keeps it.
void flushText(TextBuffer& text);
// Writes `bytes` to out's file, counted as flushText counts, past what `out`
// holds.
void writeOut(TextBuffer& out, const char* bytes, std::size_t size);
// Makes room for an item: flushes, or grows a buffer without a file.
void makeRoom(TextBuffer& text);

// Room for at least kMaxItemBytes at the returned pointer; write there, then
// advanceText with the end of what was written.
inline char* textCursor(TextBuffer& text)
{
    if (text.bytes.size() - text.used < kMaxItemBytes)
        makeRoom(text);
    return text.bytes.data() + text.used;
}

inline void advanceText(TextBuffer& text, const char* end)
{
    text.used = static_cast<std::size_t>(end - text.bytes.data());
}

// Room for `bytes` at the returned pointer: the buffer is flushed, or grows
// when even that leaves too little.
inline char* textRoom(TextBuffer& text, std::size_t bytes)
{
    if (text.bytes.size() - text.used < bytes)
    {
        makeRoom(text);
        if (text.bytes.size() - text.used < bytes)
            text.bytes.resize(text.used + bytes);
    }
    return text.bytes.data() + text.used;
}

// Text of any length, an item's room at a time.
inline void putText(TextBuffer& text, const char* bytes, std::size_t size)
{
    while (size > 0)
    {
        const std::size_t part = size < kMaxItemBytes ? size : kMaxItemBytes;
        char* const out = textCursor(text);
        std::memcpy(out, bytes, part);
        advanceText(text, out + part);
        bytes += part;
        size -= part;
    }
}
