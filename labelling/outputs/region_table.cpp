#include "outputs/region_table.hpp"

#include "common/decimal_writer.hpp"
#include "regions/region_measures.hpp"

#include <cstdio>

namespace {

#ifdef _WIN32
constexpr char kLineEnd[] = "\r\n";
#else
constexpr char kLineEnd[] = "\n";
#endif

// The columns, in the order of the header and of every row.
constexpr const char* kColumns[] = {"picture", "label", "x",      "y",          "area",      "left",
                                    "top",     "width", "height", "centroid_x", "centroid_y"};

// A name as a TSV field: tabs, line ends and backslashes as backslash escapes,
// so that a row stays one line of eleven fields.
std::string tsvField(const std::string& name)
{
    std::string field;
    for (const char c : name)
    {
        switch (c)
        {
        case '\t': field += "\\t"; break;
        case '\n': field += "\\n"; break;
        case '\r': field += "\\r"; break;
        case '\\': field += "\\\\"; break;
        default: field += c;
        }
    }
    return field;
}

// A name as a JSON string, quotes included. Bytes from 0x80 on pass as they
// are: the name's own encoding.
std::string jsonString(const std::string& name)
{
    std::string out = "\"";
    for (const char c : name)
    {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += c;
        }
        else if (byte < 0x20 || byte == 0x7F)
        {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        }
        else
        {
            out += c;
        }
    }
    return out + "\"";
}

// sum / count with three decimals, rounded half up from the integers, so that
// every platform writes the same digits.
char* writeMean(char* out, std::uint64_t sum, std::uint64_t count)
{
    std::uint64_t whole = sum;
    std::uint64_t thousandths = 0;
    // A region of one pixel, every region of a checkerboard, needs no division.
    if (count > 1)
    {
        whole = sum / count;
        // The remainder is below the count, which is below 2^40: no overflow.
        thousandths = (2000 * (sum % count) + count) / (2 * count);
        if (thousandths == 1000)
        {
            ++whole;
            thousandths = 0;
        }
    }
    out = writeDecimal(out, static_cast<std::uint32_t>(whole)); // a coordinate
    const std::uint32_t pair = static_cast<std::uint32_t>(thousandths / 10);
    *out++ = '.';
    std::memcpy(out, kDigitPairs + 2 * pair, 2);
    out[2] = static_cast<char>('0' + thousandths % 10);
    return out + 3;
}

// A field's separator: a tab, or in JSON the comma and the key.
template <bool kJson, std::size_t N>
char* separator(char* out, const char (&key)[N])
{
    if constexpr (kJson)
    {
        std::memcpy(out, key, N - 1);
        return out + N - 1;
    }
    else
    {
        *out = '\t';
        return out + 1;
    }
}

// The most a row takes beyond its picture's name: ten numbers of at most ten
// digits (a centroid's three decimals more) and the JSON keys.
constexpr std::size_t kRowBytes = 256;
// Names up to this long are written with the row in one piece.
constexpr std::size_t kNameInRow = std::size_t(4) << 10;

template <bool kJson>
char* writeRow(char* out, std::uint32_t label, const RegionMeasures& region)
{
    out = writeDecimal(separator<kJson>(out, ",\"label\":"), label);
    out = writeDecimal(separator<kJson>(out, ",\"x\":"), region.x);
    out = writeDecimal(separator<kJson>(out, ",\"y\":"), region.y);
    out = writeDecimal64(separator<kJson>(out, ",\"area\":"), region.area);
    out = writeDecimal(separator<kJson>(out, ",\"left\":"), region.left);
    out = writeDecimal(separator<kJson>(out, ",\"top\":"), region.y);
    out = writeDecimal(separator<kJson>(out, ",\"width\":"), region.right - region.left + 1);
    out = writeDecimal(separator<kJson>(out, ",\"height\":"), region.bottom - region.y + 1);
    out = writeMean(separator<kJson>(out, ",\"centroid_x\":"), region.sumX, region.area);
    out = writeMean(separator<kJson>(out, ",\"centroid_y\":"), region.sumY, region.area);
    if constexpr (kJson)
        *out++ = '}';
    std::memcpy(out, kLineEnd, sizeof kLineEnd - 1);
    return out + sizeof kLineEnd - 1;
}

// A row per region that forEach hands out, numbered from 1.
template <bool kJson, typename ForEach>
void writeRows(ForEach forEach, TextBuffer& text, const std::string& start)
{
    const bool nameInRow = start.size() <= kNameInRow;
    std::uint32_t label = 0;
    forEach([&](const RegionMeasures& region) {
        ++label;
        if (!nameInRow)
            putText(text, start.data(), start.size());
        char* out = textRoom(text, (nameInRow ? start.size() : 0) + kRowBytes);
        if (nameInRow)
        {
            std::memcpy(out, start.data(), start.size());
            out += start.size();
        }
        advanceText(text, writeRow<kJson>(out, label, region));
    });
}

template <typename ForEach>
void writeTable(ForEach forEach, TextBuffer& text, TableFormat format, const std::string& picture)
{
    if (format == TableFormat::json)
        writeRows<true>(forEach, text, "{\"picture\":" + jsonString(picture));
    else
        writeRows<false>(forEach, text, tsvField(picture));
}

} // namespace

std::string tableHeader(TableFormat format)
{
    if (format == TableFormat::json)
        return "";
    std::string header;
    for (const char* column : kColumns)
        header += (header.empty() ? "" : "\t") + std::string(column);
    return header + kLineEnd;
}

void writeRegionTable(const RegionSegments& order, TextBuffer& text, TableFormat format, const std::string& picture)
{
    writeTable([&](auto done) { forEachRegionMeasures(order, done); }, text, format, picture);
}

void writeRegionTable(std::size_t regions, const std::function<RegionMeasures(std::size_t)>& measuresOf,
                      TextBuffer& text, TableFormat format, const std::string& picture)
{
    writeTable(
        [&](auto done) {
            for (std::size_t k = 0; k < regions; ++k)
                done(measuresOf(k));
        },
        text, format, picture);
}
