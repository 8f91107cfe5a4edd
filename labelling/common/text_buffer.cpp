#include "common/text_buffer.hpp"

#include "labelling.hpp"

#include <algorithm>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#endif

namespace {

#ifdef _WIN32
// A console shows the bytes it is given in its own code page, which is 932
// only on a Japanese system: the Shift-JIS text goes to a console through its
// wide-character API instead, and the console's code page stays as its user
// set it. Files and pipes get the bytes as they are.
constexpr UINT kShiftJis = 932;
constexpr std::size_t kConsoleChars = 4096;

HANDLE consoleOf(std::FILE* file)
{
    const intptr_t handle = _get_osfhandle(_fileno(file));
    DWORD mode = 0;
    if (handle == -1 || !GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode))
        return nullptr;
    return reinterpret_cast<HANDLE>(handle);
}

// Whole characters only: at most kConsoleChars bytes, no lead byte last.
bool writeWide(HANDLE console, const char* bytes, std::size_t size)
{
    wchar_t wide[kConsoleChars];
    const int count = MultiByteToWideChar(kShiftJis, 0, bytes, static_cast<int>(size), wide, kConsoleChars);
    DWORD written = 0;
    return count > 0 && WriteConsoleW(console, wide, static_cast<DWORD>(count), &written, nullptr) &&
           written == static_cast<DWORD>(count);
}

// A lead byte whose trail byte comes in the next write is held until then.
// False when the console took nothing, so that the bytes go the file's way
// and its error shows there.
bool writeToConsole(HANDLE console, const char* bytes, std::size_t size, char& heldLead)
{
    if (heldLead != 0 && size > 0)
    {
        const char pair[2] = {heldLead, bytes[0]};
        heldLead = 0;
        if (!writeWide(console, pair, 2))
            return false;
        ++bytes;
        --size;
    }
    while (size > 0)
    {
        const std::size_t most = std::min(size, kConsoleChars);
        std::size_t whole = 0;
        for (std::size_t width; whole < most; whole += width)
        {
            width = IsDBCSLeadByteEx(kShiftJis, static_cast<BYTE>(bytes[whole])) ? 2 : 1;
            if (whole + width > most)
                break;
        }
        if (whole == 0) // a lead byte, the last of all
        {
            heldLead = bytes[0];
            return true;
        }
        if (!writeWide(console, bytes, whole))
            return false;
        bytes += whole;
        size -= whole;
    }
    return true;
}
#endif

// Hands bytes to the file, or to its console.
void writeBytes(std::FILE* file, const char* bytes, std::size_t size, char& heldLead)
{
#ifdef _WIN32
    if (const HANDLE console = consoleOf(file))
    {
        std::fflush(file); // what the C library holds comes first
        if (writeToConsole(console, bytes, size, heldLead))
            return;
    }
#else
    (void)heldLead;
#endif
    std::fwrite(bytes, 1, size, file);
}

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
    writeBytes(out.file, bytes, size, out.heldLead);
    if (out.written)
        out.written->fetch_add(size, std::memory_order_relaxed);
}

void writeText(std::FILE* file, const char* bytes, std::size_t size)
{
    char heldLead = 0;
    writeBytes(file, bytes, size, heldLead);
}
