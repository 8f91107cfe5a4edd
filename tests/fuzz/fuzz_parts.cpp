// Parts files built from the input: whatever their bytes, the merge ends with
// "" or one line that says what is wrong, never a crash, and never takes more
// memory than the bytes justify (the fuzzer's memory limit). The input is cut
// at a second "LRPARTS1" after an end, so that a seed of two parts one after
// the other merges two files. What a merge writes as parts, it reads back.

#include "labelling.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void check(bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf(stderr, "fuzz_parts: %s\n", what);
        std::abort();
    }
}

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::FILE* const file = std::fopen(path.c_str(), "wb");
    check(file != nullptr, "cannot write a part");
    check(size == 0 || std::fwrite(data, 1, size, file) == size, "cannot write a part");
    std::fclose(file);
}

// Where a second part begins: the magic again, past the first's 56 bytes.
std::size_t secondPart(const std::uint8_t* data, std::size_t size)
{
    const char magic[] = "LRPARTS1LRPARTS1"; // a part's end, the next one's start
    for (std::size_t at = 56; at + 16 <= size; ++at)
        if (std::memcmp(data + at, magic, 16) == 0)
            return at + 8;
    return size;
}

std::string merged(const std::vector<std::string>& paths, MergeFormat format, std::string& text)
{
    char* bytes = nullptr;
    std::size_t length = 0;
    std::FILE* const out = open_memstream(&bytes, &length);
    std::FILE* const mapping = std::fopen("/dev/null", "wb");
    check(out && mapping, "no memory stream");
    MergeOptions options;
    options.format = format;
    options.minArea = 2;
    const std::string problem = mergeParts(paths, options, out, format == MergeFormat::parts ? nullptr : mapping);
    std::fclose(out);
    std::fclose(mapping);
    text.assign(bytes, length);
    std::free(bytes);
    check(problem.find('\n') == std::string::npos, "a problem of more than one line");
    check(problem.empty() || text.empty(), "a refused merge wrote something");
    return problem;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string prefix = "fuzz-parts-" + std::to_string(getpid());
    const std::size_t cut = secondPart(data, size);
    std::vector<std::string> paths{prefix + "-a"};
    writeFile(paths[0], data, cut);
    if (cut < size)
    {
        paths.push_back(prefix + "-b");
        writeFile(paths[1], data + cut, size - cut);
    }
    std::string text;
    merged(paths, MergeFormat::tsv, text);
    if (merged(paths, MergeFormat::parts, text).empty())
    {
        const std::string again = prefix + "-merged";
        writeFile(again, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        std::string table;
        const std::string problem = merged({again}, MergeFormat::parts, table);
        check(problem.empty(), "merged parts that the merge refuses");
        std::remove(again.c_str());
    }
    for (const std::string& path : paths)
        std::remove(path.c_str());
    return 0;
}
