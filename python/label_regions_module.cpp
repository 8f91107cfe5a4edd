// label_regions for Python: the program's labelling on NumPy arrays, with no
// file and no process. label() gives the label image, regions() the table as
// a dict of arrays (pandas.DataFrame(regions(a)) is the program's table),
// tile_parts() and merge_parts() the tiles' parts and their merge, in the
// command line's form.

#include "label_regions.hpp"
#include "labelling.hpp"
#include "outputs/region_table.hpp"
#include "tiles/parts_merge.hpp"

#include <opencv2/imgproc.hpp>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// What labelling options a call takes, checked.
LabellingOptions labellingOptions(const py::object& threshold, bool invert, bool allPixels, int connectivity,
                                  std::int64_t minArea, bool excludeBorder, std::int64_t threads, bool& otsu)
{
    LabellingOptions options;
    otsu = false;
    // The word 'otsu' sets only the flag; the number needs the grey picture, so applyOtsu fills in
    // options.threshold later.
    if (py::isinstance<py::str>(threshold))
    {
        if (threshold.cast<std::string>() != "otsu")
            throw py::value_error("threshold is a grey value from 0 to 255, or 'otsu', not '" +
                                  threshold.cast<std::string>() + "'");
        otsu = true;
    }
    else if (py::isinstance<py::int_>(threshold) && !py::isinstance<py::bool_>(threshold))
    {
        // Python's bool is a subclass of int, so without the second test above True would pass as
        // threshold 1. A NumPy integer is no Python int and gets the type error below as well.
        const long long value = threshold.cast<long long>();
        if (value < 0 || value > 255)
            throw py::value_error("threshold is a grey value from 0 to 255, not " + std::to_string(value));
        options.threshold = static_cast<int>(value);
    }
    else
    {
        throw py::type_error("threshold is an int from 0 to 255, or 'otsu', not " +
                             py::str(py::type::of(threshold).attr("__name__")).cast<std::string>());
    }
    if (connectivity != 4 && connectivity != 8)
        throw py::value_error("connectivity is 4 or 8, not " + std::to_string(connectivity));
    // The count arrives signed so that a negative one reaches this message; once past it, the cast
    // to unsigned below keeps the value.
    if (minArea < 0)
        throw py::value_error("min_area is a count of pixels, 0 or more, not " + std::to_string(minArea));
    // The upper bound is 2^31 - 1, so the narrowing to unsigned loses nothing.
    if (threads < 0 || threads > 0x7FFFFFFF)
        throw py::value_error("threads is a count of threads, or 0 for every CPU this may run on, not " +
                              std::to_string(threads));
    options.threads = static_cast<unsigned>(threads);
    options.invert = invert;
    options.allPixels = allPixels;
    options.connectivity = connectivity;
    options.minArea = static_cast<std::uint64_t>(minArea);
    options.excludeBorder = excludeBorder;
    return options;
}

// Words for the error messages, in Python's own tuple form: "uint8 of shape (4, 5)", and "(5,)"
// with its comma for one dimension.
std::string describeArray(const py::array& image)
{
    std::string shape;
    for (py::ssize_t k = 0; k < image.ndim(); ++k)
        shape += (k ? ", " : "") + std::to_string(image.shape(k));
    return py::str(image.dtype()).cast<std::string>() + " of shape (" + shape + (image.ndim() == 1 ? ",)" : ")");
}

// The grey picture the program would label for the array: 2-D uint8 as it
// is, 3-D uint8 RGB made grey with the program's weights, 2-D bool as 0 and
// 255. `keep` holds what the matrix's memory belongs to.
cv::Mat greyOf(const py::array& image, py::object& keep)
{
    // Identity is enough here, because NumPy keeps one object for each of its built-in types.
    const bool boolean = image.dtype().is(py::dtype::of<bool>());
    const bool bytes = image.dtype().is(py::dtype::of<std::uint8_t>());
    const bool grey = (bytes || boolean) && image.ndim() == 2;
    // The third axis is asked for only once ndim is known to be 3, since pybind11 throws an index
    // error for an axis the array does not have.
    const bool rgb = bytes && image.ndim() == 3 && image.shape(2) == 3;
    if (!grey && !rgb)
        throw py::type_error("label_regions takes a 2-D uint8 or bool array (grey, or the foreground as it is) or a "
                             "3-D uint8 array of 3 channels (RGB), not " + describeArray(image));
    const int rows = static_cast<int>(image.shape(0));
    const int cols = static_cast<int>(image.shape(1));
    if (image.shape(0) > 0x7FFFFFFF || image.shape(1) > 0x7FFFFFFF)
        throw py::value_error("an array of " + describeArray(image) + " is larger than a picture can be");
    // Rows of contiguous pixels are taken as they lie, at any row stride;
    // anything else is copied once.
    const py::ssize_t pixelBytes = rgb ? 3 : 1;
    // A 200-wide crop of a 640-wide grey array has strides (640, 1) and is used in place. A slice
    // such as a[:, ::2] has a pixel stride of 2, a flipped a[::-1] a negative row stride and a
    // broadcast row a row stride of 0; these are copied, because cv::Mat needs adjacent pixels and
    // a positive step no smaller than a row.
    const bool asItLies = image.strides(1) == pixelBytes && (!rgb || image.strides(2) == 1) &&
                          image.strides(0) >= pixelBytes * image.shape(1) && rows > 0 && cols > 0;
    py::array source = asItLies ? image : py::array(py::module_::import("numpy").attr("ascontiguousarray")(image));
    // A uint8 grey matrix only points into this array and does not own the pixels. If
    // ascontiguousarray made a copy, the caller's `keep` is what holds it once `source` goes out
    // of scope, so `keep` must outlive the returned matrix.
    keep = source;
    // The empty matrix still carries its rows and columns, which lets label() return an array of
    // the same empty shape.
    if (rows == 0 || cols == 0)
        return cv::Mat(rows, cols, CV_8UC1);
    const std::size_t step = static_cast<std::size_t>(source.strides(0));
    // cv::Mat takes only a mutable pointer, hence the const_cast; this function reads through it
    // and writes results into other matrices.
    cv::Mat lying(rows, cols, rgb ? CV_8UC3 : CV_8UC1, const_cast<void*>(source.data()), step);
    if (rgb)
    {
        cv::Mat converted;
        cv::cvtColor(lying, converted, cv::COLOR_RGB2GRAY);
        return converted;
    }
    // The product gets memory of its own, so the caller's bool array stays as it was.
    if (boolean)
        return lying * 255; // bool bytes are 0 and 1
    return lying;
}

// Otsu's threshold as the program takes it, from the grey picture.
void applyOtsu(const cv::Mat& grey, bool otsu, LabellingOptions& options)
{
    // An empty picture has no histogram to take a threshold from, so the options keep the one they
    // have.
    if (!otsu || grey.empty())
        return;
    cv::Mat binary;
    // With THRESH_OTSU, OpenCV ignores the 0 given as threshold and returns the one it computed;
    // the binary picture is a by-product that is dropped.
    options.threshold = static_cast<int>(cv::threshold(grey, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU));
}

// C++ failures as the Python exceptions a caller expects, never a crash.
template <typename Call>
auto guarded(Call call) -> decltype(call())
{
    // Unwinding destroys a gil_scoped_release inside the call before a handler runs, so the GIL is
    // held again when an exception goes on to Python. Types not named here pass through to
    // pybind11's own translation.
    try
    {
        return call();
    }
    catch (const py::error_already_set&)
    {
        // Errors that already stand for a Python exception go on unchanged, with their type and
        // message.
        throw;
    }
    catch (const py::builtin_exception&)
    {
        throw;
    }
    catch (const std::bad_alloc&)
    {
        throw std::bad_alloc(); // MemoryError
    }
    catch (const cv::Exception& e)
    {
        // OpenCV reports a failed allocation under its own error code; turning it into bad_alloc
        // gives the caller a MemoryError instead of a ValueError.
        if (e.code == cv::Error::StsNoMem)
            throw std::bad_alloc();
        throw py::value_error("OpenCV: " + e.err);
    }
    catch (const std::length_error& e)
    {
        throw py::value_error(e.what());
    }
}

std::vector<std::string> columnNames(const py::object& columns)
{
    // None and an empty list both end as an empty vector, so columnValues cannot tell one from the
    // other.
    if (columns.is_none())
        return {};
    // A str can be iterated too: without this test "area" would be taken as the four names "a",
    // "r", "e" and "a".
    if (py::isinstance<py::str>(columns))
        throw py::type_error("columns is a list of column names, or None");
    std::vector<std::string> names;
    for (const py::handle& name : columns)
    {
        if (!py::isinstance<py::str>(name))
            throw py::type_error("a column name is a str");
        names.push_back(name.cast<std::string>());
    }
    return names;
}

// The table's columns as NumPy arrays, by name.
py::dict tableDict(const std::vector<RegionMeasures>& measures, const std::vector<std::string>& names)
{
    std::vector<ColumnValues> values;
    try
    {
        // An unknown name comes back as invalid_argument, which is why a call with no measures
        // serves as a check of the names alone.
        values = columnValues(measures, names);
    }
    catch (const std::invalid_argument& e)
    {
        throw py::value_error(std::string(e.what()) + ": the columns are those of the program's table");
    }
    py::dict table;
    for (ColumnValues& column : values)
    {
        // The flag says which of the two vectors holds the column. Given a pointer and no owner,
        // array_t copies the values, so the arrays outlive `values`, which ends with this
        // function.
        if (column.integer)
            table[py::str(column.name)] = py::array_t<std::int64_t>(static_cast<py::ssize_t>(column.integers.size()),
                                                                    column.integers.data());
        else
            table[py::str(column.name)] =
                py::array_t<double>(static_cast<py::ssize_t>(column.reals.size()), column.reals.data());
    }
    return table;
}

// Checks the options, takes the array as a grey picture, then has labelRegions write into the
// memory of the result.
py::array_t<std::uint32_t> label(const py::array& image, const py::object& threshold, bool invert, bool allPixels,
                                 int connectivity, std::int64_t minArea, bool excludeBorder, std::int64_t threads)
{
    return guarded([&] {
        bool otsu = false;
        LabellingOptions options =
            labellingOptions(threshold, invert, allPixels, connectivity, minArea, excludeBorder, threads, otsu);
        py::object keep;
        const cv::Mat grey = greyOf(image, keep);
        // The memory is not initialised here; for a picture with pixels, labelRegions fills it
        // through `into`, and an empty one has nothing to fill.
        py::array_t<std::uint32_t> labels({grey.rows, grey.cols});
        if (grey.empty())
            return labels;
        // The label image is made in the array's own memory: 32-bit labels
        // are never negative, so their bits are the same as unsigned.
        cv::Mat into(grey.rows, grey.cols, CV_32SC1, labels.mutable_data());
        {
            // Other Python threads may run while this block works, so nothing in it may touch a
            // Python object. `keep` and `labels` are declared outside it, so they live through the
            // work and are released with the GIL held. The Otsu step is inside because it too goes
            // over the whole picture.
            const py::gil_scoped_release free;
            applyOtsu(grey, otsu, options);
            LabellingOutputs outputs;
            outputs.labels = &into;
            labelRegions(grey, options, outputs);
        }
        return labels;
    });
}

// Follows the same path as label(), but asks for measures instead of a label image and turns them
// into columns.
py::dict regions(const py::array& image, const py::object& threshold, bool invert, bool allPixels, int connectivity,
                 std::int64_t minArea, bool excludeBorder, const py::object& columns, std::int64_t threads)
{
    return guarded([&] {
        bool otsu = false;
        LabellingOptions options =
            labellingOptions(threshold, invert, allPixels, connectivity, minArea, excludeBorder, threads, otsu);
        const std::vector<std::string> names = columnNames(columns);
        tableDict({}, names); // an unknown name is said before any labelling
        py::object keep;
        const cv::Mat grey = greyOf(image, keep);
        std::vector<RegionMeasures> measures;
        {
            const py::gil_scoped_release free;
            applyOtsu(grey, otsu, options);
            measures = measureRegions(grey, options);
        }
        // The arrays are Python objects, so they are made after the block above has taken the GIL
        // back.
        return tableDict(measures, names);
    });
}

// What a memory stream of the C library gathered, as Python bytes.
struct MemoryText
{
    // `bytes` and `size` must stay declared before `file`: members are initialised in that order,
    // and open_memstream keeps the addresses of both to store its results there.
    char* bytes = nullptr;
    std::size_t size = 0;
    std::FILE* file = open_memstream(&bytes, &size);
    MemoryText()
    {
        // A destructor does not run for an object whose constructor throws, and with no stream
        // there is nothing to release.
        if (!file)
            throw std::bad_alloc();
    }
    // A copy would close the same stream and free the same buffer a second time.
    MemoryText(const MemoryText&) = delete;
    MemoryText& operator=(const MemoryText&) = delete;
    ~MemoryText()
    {
        // The stream is closed before the buffer is freed, as closing still writes to it. After
        // take() the pointer is null and only the buffer is left to free, which the C library
        // leaves to its user.
        if (file)
            std::fclose(file);
        std::free(bytes);
    }
    std::string take()
    {
        // The C library brings `bytes` and `size` up to date on a flush or close, so they are read
        // only after this. The length is passed on explicitly, which keeps zero bytes in the data.
        // Call take() once: it leaves no stream to close.
        std::fclose(file);
        file = nullptr;
        return std::string(bytes, size);
    }
};

std::pair<int, int> pairOf(const py::object& value, const char* what)
{
    // A value without a length, such as a plain int, raises Python's own TypeError here.
    if (py::len(value) != 2)
        throw py::value_error(std::string(what) + " is a pair of two ints");
    // Lists and tuples pass; a set of two has a length but no order, and this conversion refuses
    // it with a type error.
    const py::sequence pair = value;
    const long long a = pair[0].cast<long long>();
    const long long b = pair[1].cast<long long>();
    // The range is checked in 64 bits before the narrowing to int, so 2147483648 is refused rather
    // than turned negative.
    if (a < 0 || b < 0 || a > 0x7FFFFFFF || b > 0x7FFFFFFF)
        throw py::value_error(std::string(what) + " holds two ints from 0 to 2^31 - 1");
    return {static_cast<int>(a), static_cast<int>(b)};
}

// Labels one tile and returns its parts as bytes, for merge_parts to join with those of the other
// tiles.
py::bytes tileParts(const py::array& image, const py::object& origin, const py::object& whole,
                    const py::object& threshold, bool invert, bool allPixels, int connectivity,
                    const std::string& pictureId, std::int64_t threads)
{
    return guarded([&] {
        bool otsu = false;
        // Minimum area and border exclusion stay off: a region cut by the tile's edge may go on in
        // the next tile, so neither can be judged before the merge, and merge_parts takes both.
        LabellingOptions options = labellingOptions(threshold, invert, allPixels, connectivity, 0, false, threads, otsu);
        if (otsu)
            throw py::value_error("every tile needs the same threshold: give a number, not 'otsu'");
        // The size counts UTF-8 bytes, not characters: an "é" takes two.
        if (pictureId.size() > 1024)
            throw py::value_error("picture_id is at most 1024 bytes");
        const std::pair<int, int> at = pairOf(origin, "origin");
        const std::pair<int, int> size = pairOf(whole, "whole");
        py::object keep;
        const cv::Mat grey = greyOf(image, keep);
        // The sums are made in 64 bits because an origin near 2^31 - 1 plus the tile's width would
        // overflow an int. A tile 256 wide at x 768 just fits a whole of 1024; at 769 it does not.
        if (grey.empty() || size.first < 1 || size.second < 1 ||
            std::int64_t(at.first) + grey.cols > size.first || std::int64_t(at.second) + grey.rows > size.second)
            throw py::value_error("a " + std::to_string(grey.cols) + " x " + std::to_string(grey.rows) +
                                  " tile at " + std::to_string(at.first) + "," + std::to_string(at.second) +
                                  " does not fit the whole " + std::to_string(size.first) + " x " +
                                  std::to_string(size.second) + " picture");
        options.tileX = at.first;
        options.tileY = at.second;
        MemoryText parts;
        {
            const py::gil_scoped_release free;
            LabellingOutputs outputs;
            outputs.parts = parts.file;
            outputs.wholeWidth = size.first;
            outputs.wholeHeight = size.second;
            outputs.partsPicture = pictureId;
            labelRegions(grey, options, outputs);
        }
        // The result is bytes rather than str, so nothing tries to decode it as text.
        return py::bytes(parts.take());
    });
}

// Checks the arguments, copies the parts out of Python, merges them, and returns the same kind of
// dict as regions() together with the text.
py::tuple mergeTheParts(const py::object& parts, std::int64_t minArea, bool excludeBorder, const py::object& columns,
                     const std::string& name, const std::string& format)
{
    return guarded([&] {
        if (format != "tsv" && format != "json")
            throw py::value_error("format is tsv or json, not '" + format + "'");
        if (minArea < 0)
            throw py::value_error("min_area is a count of pixels, 0 or more");
        const std::vector<std::string> names = columnNames(columns);
        // The result is dropped; the call is there to refuse an unknown column before any part is
        // merged.
        tableDict({}, names);
        std::vector<std::string> bytes;
        std::vector<std::string> shown;
        for (const py::handle& part : parts)
        {
            // A single bytes object passed in place of a list iterates as ints, and so ends here
            // at its first byte.
            if (!py::isinstance<py::bytes>(part))
                throw py::type_error("parts is a list of bytes, as tile_parts gives them");
            // The copy lets the merge run without the GIL, as it then reads no Python memory.
            bytes.push_back(part.cast<std::string>());
            // The size is read before the push, so numbering starts at "part 0" and agrees with
            // the index in the caller's list.
            shown.push_back("part " + std::to_string(shown.size()));
        }
        MergeOptions options;
        options.format = format == "json" ? MergeFormat::json : MergeFormat::tsv;
        options.picture = name;
        options.minArea = static_cast<std::uint64_t>(minArea);
        options.excludeBorder = excludeBorder;
        MemoryText text;
        std::vector<RegionMeasures> kept;
        std::string problem;
        {
            const py::gil_scoped_release free;
            problem = mergePartsInMemory(bytes, shown, options, text.file, &kept);
        }
        // The message becomes a ValueError, and the text and measures gathered so far are dropped
        // with their owners.
        if (!problem.empty())
            throw py::value_error(problem);
        // py::str decodes the text as UTF-8, the form in which `name` came in.
        return py::make_tuple(tableDict(kept, names), py::str(text.take()));
    });
}

} // namespace

// The name given here must be the one Python imports, because it forms the name of the module's
// entry function.
PYBIND11_MODULE(label_regions, module)
{
    module.doc() = "The connected regions of NumPy arrays, labelled and measured as label-regions does it";
    module.attr("__version__") = LABEL_REGIONS_VERSION;
    const auto image = py::arg("image");
    // pybind11 matches the py::arg entries to the C++ parameters by position, so their order here
    // must follow the function's signature, although callers give everything after `image` by
    // keyword. The same holds for the definitions below.
    module.def("label", &label, image, py::kw_only(), py::arg("threshold") = 0, py::arg("invert") = false,
               py::arg("all_pixels") = false, py::arg("connectivity") = 4, py::arg("min_area") = 0,
               py::arg("exclude_border") = false, py::arg("threads") = 0,
               "The label image: uint32, 0 for the background, the regions kept numbered 1, 2, ... in raster "
               "order of their first pixel, as the program numbers them.");
    module.def("regions", &regions, image, py::kw_only(), py::arg("threshold") = 0, py::arg("invert") = false,
               py::arg("all_pixels") = false, py::arg("connectivity") = 4, py::arg("min_area") = 0,
               py::arg("exclude_border") = false, py::arg("columns") = py::none(), py::arg("threads") = 0,
               "The regions' table: a dict of NumPy arrays by the program's column names (the picture's left "
               "out), so that pandas.DataFrame(regions(image)) is the program's table.");
    // `origin` and `whole` have no defaults and stand before kw_only, so a caller must give both
    // and may do so by position.
    module.def("tile_parts", &tileParts, image, py::arg("origin"), py::arg("whole"), py::kw_only(),
               py::arg("threshold") = 0, py::arg("invert") = false, py::arg("all_pixels") = false,
               py::arg("connectivity") = 4, py::arg("picture_id") = "", py::arg("threads") = 0,
               "The parts of a tile at origin (x, y) of a whole (width, height) picture: the bytes "
               "label-regions --format=parts writes.");
    module.def("merge_parts", &mergeTheParts, py::arg("parts"), py::kw_only(), py::arg("min_area") = 0,
               py::arg("exclude_border") = false, py::arg("columns") = py::none(), py::arg("name") = "-",
               py::arg("format") = "tsv",
               "The merge of tiles' parts: (the table as regions gives it, the text label-regions --merge "
               "writes).");
}
