// The floor of a whole run of label-regions: what any program that shows the
// same result must at least do, with nothing it could do without. Linked
// statically and with no library but C++'s, so that it loads nothing; it reads
// img.bmp (the 24-bit BMP that label-picture writes) with one read, decodes
// it by hand into a grey picture of its own, and writes as many bytes as the
// report has (the count is its argument) to standard output in 1 MiB writes.
// One thread, as the program runs.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::uint32_t little(const unsigned char* at, int bytes)
{
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

bool readAll(const char* path, std::vector<unsigned char>& bytes)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0)
        return false;
    bytes.resize(static_cast<std::size_t>(status.st_size));
    std::size_t got = 0;
    while (got < bytes.size())
    {
        const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    return got == bytes.size();
}

bool writeAll(const char* data, std::size_t size)
{
    while (size > 0)
    {
        const ssize_t n = write(1, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fputs("usage: label-floor REPORT_BYTES\n", stderr);
        return 2;
    }
    const unsigned long long bytes = std::strtoull(argv[1], nullptr, 10);
    std::vector<unsigned char> file;
    if (!readAll("img.bmp", file) || file.size() < 54 || file[0] != 'B' || file[1] != 'M' ||
        little(&file[28], 2) != 24)
        return 255;
    const std::size_t offset = little(&file[10], 4);
    const std::size_t width = little(&file[18], 4);
    const auto height = static_cast<std::int32_t>(little(&file[22], 4));
    const std::size_t rows = static_cast<std::size_t>(height < 0 ? -height : height);
    const std::size_t stride = (width * 3 + 3) & ~std::size_t(3);
    if (width == 0 || rows == 0 || offset + stride * rows > file.size())
        return 255;

    // Grey as OpenCV weighs it (BT.601 in 14-bit fixed point), rows top down.
    std::vector<unsigned char> grey(width * rows);
    for (std::size_t y = 0; y < rows; ++y)
    {
        const unsigned char* in = &file[offset + stride * (height < 0 ? y : rows - 1 - y)];
        unsigned char* out = &grey[width * y];
        for (std::size_t x = 0; x < width; ++x, in += 3)
            out[x] = static_cast<unsigned char>((in[0] * 1868 + in[1] * 9617 + in[2] * 4899 + 8192) >> 14);
    }

    // Bytes of the picture, so that the decoding cannot be left out.
    std::vector<char> chunk(std::size_t(1) << 20);
    for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>(grey[i % grey.size()]);
    for (unsigned long long written = 0; written < bytes;)
    {
        const std::size_t n = static_cast<std::size_t>(std::min<unsigned long long>(chunk.size(), bytes - written));
        if (!writeAll(chunk.data(), n))
            return 1;
        written += n;
    }
    return 0;
}
