#include "outputs/region_table.hpp"

#include "common/bits.hpp"
#include "common/decimal_writer.hpp"
#include "outputs/region_report.hpp"
#include "outputs/text_pieces.hpp"

#include <opencv2/core/cvdef.h>
#include "regions/region_measures.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

#ifdef _WIN32
constexpr char kLineEnd[] = "\r\n";
#else
constexpr char kLineEnd[] = "\n";
#endif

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

// The length of the well-formed UTF-8 character at `at` (RFC 3629: no
// overlong forms, no surrogates, nothing past U+10FFFF), or 0.
std::size_t utf8Length(const std::string& text, std::size_t at)
{
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF; // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    if (length == 0 || at + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k)
    {
        const unsigned char byte = static_cast<unsigned char>(text[at + k]);
        if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}

// A name as a JSON string, quotes included, always valid UTF-8: its
// characters as they are, control characters escaped, and each byte that is
// not part of a well-formed UTF-8 character as the lone surrogate U+DC00
// plus the byte ("\udcff" for 0xFF), as Python's surrogateescape reads
// them: two names stay two strings, and the bytes can be had back.
std::string jsonString(const std::string& name)
{
    std::string out = "\"";
    char escape[8];
    for (std::size_t at = 0; at < name.size();)
    {
        const char c = name[at];
        const unsigned char byte = static_cast<unsigned char>(c);
        std::size_t length = 1;
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += c;
        }
        else if (byte < 0x20 || byte == 0x7F)
        {
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        }
        else if (byte < 0x80)
        {
            out += c;
        }
        else if ((length = utf8Length(name, at)) > 0)
        {
            out.append(name, at, length);
        }
        else
        {
            length = 1;
            std::snprintf(escape, sizeof escape, "\\u%04x", 0xDC00 + byte);
            out += escape;
        }
        at += length;
    }
    return out + "\"";
}

// Counts up to here take the rounding in 64 bits: 2000 times a remainder
// below them, and the count, stay below 2^64.
constexpr std::uint64_t kNarrowCount = std::uint64_t(1) << 53;

// sum / count as a whole number and thousandths, rounded half up from the
// integers; a count of 0 gives the sum itself.
CV_ALWAYS_INLINE void roundedMean(std::uint64_t sum, std::uint64_t count, std::uint64_t& whole,
                                  std::uint64_t& thousandths)
{
    whole = sum;
    thousandths = 0;
    // A region of one pixel, every region of a checkerboard, needs no division.
    if (count > 1)
    {
        whole = sum / count;
        const std::uint64_t rest = sum % count; // below the count
        if (count <= kNarrowCount)
        {
            thousandths = (2000 * rest + count) / (2 * count);
        }
        else
        {
            __extension__ typedef unsigned __int128 Wide;
            thousandths = static_cast<std::uint64_t>((Wide(2000) * rest + count) / (Wide(2) * count));
        }
        if (thousandths == 1000)
        {
            ++whole;
            thousandths = 0;
        }
    }
}

CV_ALWAYS_INLINE char* writeMean(char* out, std::uint64_t sum, std::uint64_t count)
{
    std::uint64_t whole = 0;
    std::uint64_t thousandths = 0;
    roundedMean(sum, count, whole, thousandths);
    out = writeDecimal64(out, whole);
    const std::uint32_t pair = static_cast<std::uint32_t>(thousandths / 10);
    *out++ = '.';
    std::memcpy(out, kDigitPairs + 2 * pair, 2);
    out[2] = static_cast<char>('0' + thousandths % 10);
    return out + 3;
}

// What a row's values are made of.
struct TableRow
{
    std::uint32_t label;
    const RegionMeasures& region;
};

CV_ALWAYS_INLINE char* writeLabel(char* out, const TableRow& row) { return writeDecimal(out, row.label); }
CV_ALWAYS_INLINE char* writeX(char* out, const TableRow& row) { return writeDecimal(out, row.region.x); }
CV_ALWAYS_INLINE char* writeY(char* out, const TableRow& row) { return writeDecimal(out, row.region.y); }
CV_ALWAYS_INLINE char* writeArea(char* out, const TableRow& row) { return writeDecimal64(out, row.region.area); }
CV_ALWAYS_INLINE char* writeLeft(char* out, const TableRow& row) { return writeDecimal(out, row.region.left); }
CV_ALWAYS_INLINE char* writeTop(char* out, const TableRow& row) { return writeDecimal(out, row.region.y); }
CV_ALWAYS_INLINE char* writeWidth(char* out, const TableRow& row) { return writeDecimal(out, row.region.right - row.region.left + 1); }
CV_ALWAYS_INLINE char* writeHeight(char* out, const TableRow& row) { return writeDecimal(out, row.region.bottom - row.region.y + 1); }
CV_ALWAYS_INLINE char* writeCentroidX(char* out, const TableRow& row) { return writeMean(out, row.region.sumX, row.region.area); }
CV_ALWAYS_INLINE char* writeCentroidY(char* out, const TableRow& row) { return writeMean(out, row.region.sumY, row.region.area); }

// The same values as numbers: the integers exact, the centroids as written.
std::int64_t labelOf(const TableRow& row) { return row.label; }
std::int64_t xOf(const TableRow& row) { return row.region.x; }
std::int64_t yOf(const TableRow& row) { return row.region.y; }
std::int64_t areaOf(const TableRow& row) { return static_cast<std::int64_t>(row.region.area); }
std::int64_t leftOf(const TableRow& row) { return row.region.left; }
std::int64_t widthOf(const TableRow& row) { return std::int64_t(row.region.right) - row.region.left + 1; }
std::int64_t heightOf(const TableRow& row) { return std::int64_t(row.region.bottom) - row.region.y + 1; }

double meanOf(std::uint64_t sum, std::uint64_t count)
{
    std::uint64_t whole = 0;
    std::uint64_t thousandths = 0;
    roundedMean(sum, count, whole, thousandths);
    return static_cast<double>(whole) + static_cast<double>(thousandths) / 1000.0;
}
double centroidXOf(const TableRow& row) { return meanOf(row.region.sumX, row.region.area); }
double centroidYOf(const TableRow& row) { return meanOf(row.region.sumY, row.region.area); }

// The columns after the picture's, in the order of the header and of every
// row: a name (the header's and the JSON key), a few words for the usage
// where the name needs them, the writer of the value, and the value as a
// number, an integer or a real, for the Python module. A column is one entry
// here.
struct Column
{
    const char* name;
    const char* gloss;
    char* (*write)(char* out, const TableRow& row);
    std::int64_t (*integer)(const TableRow& row); // nullptr for a real
    double (*real)(const TableRow& row);
};

constexpr Column kColumns[] = {
    {"label", "", writeLabel, labelOf, nullptr},
    {"x", "", writeX, xOf, nullptr},
    {"y", "(first pixel)", writeY, yOf, nullptr},
    {"area", "", writeArea, areaOf, nullptr},
    {"left", "", writeLeft, leftOf, nullptr},
    {"top", "", writeTop, yOf, nullptr},
    {"width", "", writeWidth, widthOf, nullptr},
    {"height", "", writeHeight, heightOf, nullptr},
    {"centroid_x", "", writeCentroidX, nullptr, centroidXOf},
    {"centroid_y", "", writeCentroidY, nullptr, centroidYOf},
};
constexpr std::size_t kColumnCount = sizeof kColumns / sizeof kColumns[0];
constexpr char kPictureColumn[] = "picture";

// Column I's separator, a tab or in JSON the comma and the key, then its
// value: in a fold over the columns, each call's target and key length are
// constants, and every column's writer is inlined into the row's, as a row
// written by hand would be (out of line, the calls cost a checkerboard's
// table a twentieth of its time).
template <bool kJson, std::size_t I>
CV_ALWAYS_INLINE char* writeField(char* out, const TableRow& row)
{
    if constexpr (kJson)
    {
        constexpr std::size_t length = std::char_traits<char>::length(kColumns[I].name);
        out[0] = ',';
        out[1] = '"';
        std::memcpy(out + 2, kColumns[I].name, length);
        out[length + 2] = '"';
        out[length + 3] = ':';
        out += length + 4;
    }
    else
    {
        *out++ = '\t';
    }
    return kColumns[I].write(out, row);
}

template <bool kJson, std::size_t... I>
CV_ALWAYS_INLINE char* writeFields(char* out, const TableRow& row, std::index_sequence<I...>)
{
    ((out = writeField<kJson, I>(out, row)), ...);
    return out;
}

// The most a row takes beyond its picture's name: the JSON keys (about 90
// bytes), seven numbers of at most ten digits, the area's twenty and two
// centroids of twenty digits and four more, and the row's end.
constexpr std::size_t kRowBytes = 320;
// Names up to this long are written with the row in one piece.
constexpr std::size_t kNameInRow = std::size_t(4) << 10;

template <bool kJson>
char* writeRow(char* out, std::uint32_t label, const RegionMeasures& region)
{
    out = writeFields<kJson>(out, TableRow{label, region}, std::make_index_sequence<kColumnCount>());
    if constexpr (kJson)
        *out++ = '}';
    std::memcpy(out, kLineEnd, sizeof kLineEnd - 1);
    return out + sizeof kLineEnd - 1;
}

// A row per region that forEach hands out, numbered from firstLabel.
template <bool kJson, typename ForEach>
void writeRows(ForEach forEach, TextBuffer& text, const std::string& start, std::uint32_t firstLabel)
{
    const bool nameInRow = start.size() <= kNameInRow;
    std::uint32_t label = firstLabel - 1;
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

// A row's start: the picture's field.
std::string rowStart(TableFormat format, const std::string& picture)
{
    return format == TableFormat::json ? std::string("{\"") + kPictureColumn + "\":" + jsonString(picture)
                                       : tsvField(picture);
}

template <typename ForEach>
void writeTable(ForEach forEach, TextBuffer& text, TableFormat format, const std::string& start,
                std::uint32_t firstLabel = 1)
{
    if (format == TableFormat::json)
        writeRows<true>(forEach, text, start, firstLabel);
    else
        writeRows<false>(forEach, text, start, firstLabel);
}

// A piece of a table made on another thread: about this much text, a few
// per maker.
constexpr std::size_t kTablePieceBytes = std::size_t(1) << 20;
constexpr std::size_t kTablePiecesPerMaker = 4;
constexpr std::size_t kRowBytesAbout = 64; // a row without its picture's name

std::size_t tablePieces(std::size_t regions, std::size_t start, unsigned makers)
{
    return std::max<std::size_t>(kTablePiecesPerMaker * makers, regions * (kRowBytesAbout + start) / kTablePieceBytes);
}

} // namespace

std::string tableHeader(TableFormat format)
{
    if (format == TableFormat::json)
        return "";
    std::string header = kPictureColumn;
    for (const Column& column : kColumns)
        header += std::string("\t") + column.name;
    return header + kLineEnd;
}

void writeRegionTable(const RegionSegments& order, TextBuffer& text, TableFormat format, const std::string& picture)
{
    writeTable([&](auto done) { forEachRegionMeasures(order, done); }, text, format, rowStart(format, picture));
}

void writeRegionTableInPieces(const RegionSegments& order, TextBuffer& text, TableFormat format,
                              const std::string& picture, unsigned makers)
{
    const std::size_t regions = bitCount(order.regionStarts.data(), order.regionStarts.size());
    writeRegionTableInPieces(order, text, format, picture, tablePieces(regions, picture.size(), makers), makers);
}

void writeRegionTableInPieces(const RegionSegments& order, TextBuffer& text, TableFormat format,
                              const std::string& picture, std::size_t pieces, unsigned makers)
{
    const std::string start = rowStart(format, picture);
    // Pieces of whole regions, each numbered from the regions before it.
    const std::vector<SegmentRange> ranges = splitReport(order, pieces, true);
    const std::vector<std::uint32_t> before = regionsBefore(order, ranges);
    makers = static_cast<unsigned>(std::min<std::size_t>(std::max(makers, 1u), ranges.size()));
    const MakePiece make = [&](std::size_t k, unsigned, TextBuffer& piece) {
        writeTable([&](auto done) { forEachRegionMeasures(order, ranges[k], done); }, piece, format, start,
                   before[k] + 1);
    };
    const std::size_t bytes = pieceBufferBytes(kTablePieceBytes, start.size() + kRowBytes);
    if (!writeInPieces(ranges.size(), makers, bytes, make, text))
        writeRegionTable(order, text, format, picture);
}

void writeRegionTable(std::size_t regions, const std::function<RegionMeasures(std::size_t)>& measuresOf,
                      TextBuffer& text, TableFormat format, const std::string& picture)
{
    writeTable(
        [&](auto done) {
            for (std::size_t k = 0; k < regions; ++k)
                done(measuresOf(k));
        },
        text, format, rowStart(format, picture));
}

std::vector<TableColumn> tableColumns()
{
    std::vector<TableColumn> columns{{kPictureColumn, ""}};
    for (const Column& column : kColumns)
        columns.push_back(TableColumn{column.name, column.gloss});
    return columns;
}

std::vector<ColumnValues> columnValues(const std::vector<RegionMeasures>& regions, const std::vector<std::string>& names)
{
    std::vector<const Column*> chosen;
    for (const Column& column : kColumns)
        if (names.empty())
            chosen.push_back(&column);
    for (const std::string& name : names)
    {
        const auto found = std::find_if(std::begin(kColumns), std::end(kColumns),
                                        [&](const Column& column) { return name == column.name; });
        if (found == std::end(kColumns))
            throw std::invalid_argument("no column '" + name + "'");
        chosen.push_back(found);
    }
    std::vector<ColumnValues> values;
    for (const Column* column : chosen)
    {
        ColumnValues v{column->name, column->integer != nullptr, {}, {}};
        if (v.integer)
            v.integers.reserve(regions.size());
        else
            v.reals.reserve(regions.size());
        for (std::size_t k = 0; k < regions.size(); ++k)
        {
            const TableRow row{static_cast<std::uint32_t>(k + 1), regions[k]};
            if (v.integer)
                v.integers.push_back(column->integer(row));
            else
                v.reals.push_back(column->real(row));
        }
        values.push_back(std::move(v));
    }
    return values;
}
