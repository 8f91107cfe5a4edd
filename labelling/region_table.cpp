#include "region_table.hpp"

#include "decimal_writer.hpp"
#include "region_measures.hpp"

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
    std::uint64_t whole = sum / count;
    // The remainder is below the count, which is below 2^32: no overflow.
    std::uint64_t thousandths = (2000 * (sum % count) + count) / (2 * count);
    if (thousandths == 1000)
    {
        ++whole;
        thousandths = 0;
    }
    out = writeDecimal(out, static_cast<std::uint32_t>(whole));
    *out++ = '.';
    *out++ = static_cast<char>('0' + thousandths / 100);
    *out++ = static_cast<char>('0' + thousandths / 10 % 10);
    *out++ = static_cast<char>('0' + thousandths % 10);
    return out;
}

// One field: its separator or key, then its value, within an item's room.
template <typename Value>
void putField(TextBuffer& text, const char* lead, std::size_t leadBytes, Value writeValue)
{
    char* out = textCursor(text);
    std::memcpy(out, lead, leadBytes);
    advanceText(text, writeValue(out + leadBytes));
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
    const bool json = format == TableFormat::json;
    // Each field's lead: a tab, or in JSON the separator and the key.
    std::string leads[11];
    for (int k = 1; k < 11; ++k)
        leads[k] = json ? ",\"" + std::string(kColumns[k]) + "\":" : "\t";
    const std::string start = json ? "{\"picture\":" + jsonString(picture) : tsvField(picture);
    const std::string end = std::string(json ? "}" : "") + kLineEnd;
    std::uint32_t label = 0;
    forEachRegionMeasures(order, [&](const RegionMeasures& region) {
        ++label;
        const std::uint32_t integers[8] = {label,
                                           region.x,
                                           region.y,
                                           static_cast<std::uint32_t>(region.area),
                                           region.left,
                                           region.top,
                                           region.right - region.left + 1,
                                           region.bottom - region.top + 1};
        putText(text, start.data(), start.size());
        for (int k = 0; k < 8; ++k)
            putField(text, leads[k + 1].data(), leads[k + 1].size(),
                     [&](char* out) { return writeDecimal(out, integers[k]); });
        putField(text, leads[9].data(), leads[9].size(),
                 [&](char* out) { return writeMean(out, region.sumX, region.area); });
        putField(text, leads[10].data(), leads[10].size(),
                 [&](char* out) { return writeMean(out, region.sumY, region.area); });
        putText(text, end.data(), end.size());
    });
}
