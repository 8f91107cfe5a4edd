#include "text_buffer.hpp"

#include <algorithm>

namespace {

// Large enough that the C library's own buffering is bypassed and each write is
// one system call, small enough to stay in cache.
constexpr std::size_t kChunkBytes = std::size_t(1) << 20;

} // namespace

TextBuffer makeTextBuffer(std::FILE* file, std::size_t expectedBytes)
{
    return TextBuffer{file, Buffer<char>(std::min(expectedBytes, kChunkBytes) + kMaxItemBytes), 0, nullptr};
}

TextBuffer makeKeptText(std::size_t bytes)
{
    return TextBuffer{nullptr, Buffer<char>(bytes + kMaxItemBytes), 0, nullptr};
}

void flushText(TextBuffer& text)
{
    if (!text.file)
        return;
    writeOut(text, text.bytes.data(), text.used);
    text.used = 0;
}

void makeRoom(TextBuffer& text)
{
    if (text.file)
        flushText(text);
    else
        text.bytes.resize(2 * text.bytes.size() + kMaxItemBytes);
}

void writeOut(TextBuffer& out, const char* bytes, std::size_t size)
{
    if (size == 0)
        return;
    std::fwrite(bytes, 1, size, out.file);
    if (out.written)
        out.written->fetch_add(size, std::memory_order_relaxed);
}
