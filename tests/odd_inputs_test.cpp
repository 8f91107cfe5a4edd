// Odd inputs and odd surroundings, through the built program: special files,
// streams without end, closed descriptors, names a terminal would take for
// more, files replaced while they load. Each row is a bash script run in a
// fresh folder that holds the sample as img.bmp, with the program as $P.

#include "support/process.hpp"
#include "support/reference.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace {

const std::string kProgram = LABEL_REGIONS_PATH;
const std::string kSample = SAMPLE_PICTURE_PATH;

#ifdef LABELLING_SANITIZED
constexpr long kPeakLimitKilobytes = 700 * 1024;
#else
constexpr long kPeakLimitKilobytes = 200 * 1024;
#endif

enum class Output
{
    nothing,
    report // the sample's report
};

struct OddCase
{
    const char* name;
    const char* script;
    int status;
    const char* errors; // standard error, exactly
    Output output;
    bool terminal; // standard error on a terminal, which starts the progress line's machinery
};

void PrintTo(const OddCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string encodedSample(const char* extension)
{
    std::vector<uchar> bytes;
    EXPECT_TRUE(cv::imencode(extension, cv::imread(kSample, cv::IMREAD_COLOR), bytes));
    return std::string(bytes.begin(), bytes.end());
}

std::string bigEndian(std::uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

// A PNG's signature and header chunk, with its checksum, for a picture of
// the given size (8-bit colour): what libpng reads before any pixel.
std::string pngHeader(std::uint32_t width, std::uint32_t height)
{
    const std::string chunk = "IHDR" + bigEndian(width) + bigEndian(height) + std::string("\x08\x02\0\0\0", 5);
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : chunk)
    {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return "\x89PNG\r\n\x1a\n" + bigEndian(13) + chunk + bigEndian(~crc) + std::string(64, '\0');
}

// The sample as a PNG with a text chunk after its pixels that claims 2 GiB
// and holds a few bytes: the file ends long before the chunk would.
std::string pngWithALongChunk()
{
    const std::string png = encodedSample(".png");
    const std::size_t end = png.size() - 12; // the IEND chunk
    return png.substr(0, end) + bigEndian(0x7fffffffu) + "tEXtComment" + png.substr(end);
}

// The folder a row runs in: the sample, and the sample in the formats that
// the rows need.
std::string preparedFolder()
{
    const std::string dir = makeTempDir();
    writeFile(dir + "/img.bmp", readFile(kSample));
    writeFile(dir + "/cut.jpg", truncatedJpeg());
    for (const char* extension : {".hdr", ".pfm", ".ras"})
        writeFile(dir + "/sample" + extension, encodedSample(extension));
    writeFile(dir + "/wide.png", pngHeader(2000000, 1));
    writeFile(dir + "/long-chunk.png", pngWithALongChunk());
    std::vector<uchar> grey;
    EXPECT_TRUE(cv::imencode(".pfm", cv::imread(kSample, cv::IMREAD_GRAYSCALE), grey));
    writeFile(dir + "/grey.pfm", std::string(grey.begin(), grey.end()));
    return dir;
}

// A terminal's output without the line ends it adds.
std::string withoutCarriageReturns(std::string text)
{
    std::string plain;
    for (std::size_t k = 0; k < text.size(); ++k)
        if (!(text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n'))
            plain += text[k];
    return plain;
}

class OddInput : public testing::TestWithParam<OddCase>
{
};

TEST_P(OddInput, EndsWithTheSoundStatusLineAndOutput)
{
    const OddCase& c = GetParam();
    const std::string dir = preparedFolder();
    Launch launch;
    launch.argv = {"/bin/bash", "-c", c.script};
    launch.workDir = dir;
    launch.environment = {"P=" + kProgram};
    launch.stdoutPath = dir + "/stdout";
    int master = -1;
    int slave = -1;
    if (c.terminal)
    {
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        fcntl(master, F_SETFD, FD_CLOEXEC);
        launch.stderrFd = slave;
    }
    else
    {
        launch.stderrPath = dir + "/stderr";
    }
    const pid_t pid = startProcess(launch);
    std::string errors;
    if (c.terminal)
    {
        // Until the program's side closes, or a minute: a run that hangs fails.
        close(slave);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        char chunk[4096];
        while (std::chrono::steady_clock::now() < deadline)
        {
            pollfd ready{master, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0)
                continue;
            const ssize_t n = read(master, chunk, sizeof chunk);
            if (n <= 0)
                break;
            errors.append(chunk, static_cast<std::size_t>(n));
        }
        close(master);
        errors = withoutCarriageReturns(errors);
    }
    const Exit exit = waitForExit(pid, 60);
    if (!c.terminal)
        errors = readFile(dir + "/stderr");
    ASSERT_TRUE(exit.finished) << "still running after 60 s";
    ASSERT_TRUE(WIFEXITED(exit.status)) << "ended by signal " << WTERMSIG(exit.status);
    EXPECT_EQ(WEXITSTATUS(exit.status), c.status) << errors;
    EXPECT_EQ(errors, c.errors);
    const std::string output = readFile(dir + "/stdout");
    if (c.output == Output::report)
        EXPECT_TRUE(sameText(output, modelReportOfFile(kSample)));
    else
        EXPECT_EQ(output, "");
    EXPECT_LT(exit.peakKilobytes, kPeakLimitKilobytes);
}

#define UNREADABLE(source) "label-regions: " source ": not a picture it can read (a format it does not know, or a damaged file)\n"

INSTANTIATE_TEST_SUITE_P(
    Surroundings, OddInput,
    testing::Values(
        // The name swapped between a BMP and a file with a DICOM signature
        // while the program loads it: never a crash, whichever it reads.
        OddCase{"ReplacedWhileLoading",
                "cp img.bmp a.bmp; { head -c 128 /dev/zero; printf DICM; } > d.dcm\n"
                "(while :; do cp a.bmp t1; mv t1 img.bmp; cp d.dcm t2; mv t2 img.bmp; done) & loop=$!\n"
                "for i in $(seq 40); do \"$P\" --no-windows >/dev/null 2>errors; s=$?\n"
                "  if [ $s != 0 ] && [ $s != 255 ]; then kill $loop; echo \"status $s\" >&2; exit 1; fi; done\n"
                "kill $loop; wait $loop; exit 0",
                0, "", Output::nothing, false},
        OddCase{"StreamOfZeros", "\"$P\" --no-windows - < /dev/zero", 255, UNREADABLE("standard input"),
                Output::nothing, false},
        OddCase{"EndlessStreamPastTheLimit",
                "{ printf BM; cat /dev/zero; } | OPENCV_IO_MAX_IMAGE_PIXELS=1000 \"$P\" --no-windows -", 255,
                "label-regions: standard input: longer than any picture within the image library's limit of 1000 "
                "pixels can be (the setting OPENCV_IO_MAX_IMAGE_PIXELS raises it)\n",
                Output::nothing, false},
        // The writer opens after the program: its open waits, as any reader's.
        OddCase{"Fifo", "mkfifo f; \"$P\" --no-windows f & cat img.bmp > f; wait $!", 0, "", Output::report, false},
        OddCase{"DevStdinOnAPipe", "cat img.bmp | \"$P\" --no-windows /dev/stdin", 0, "", Output::report, false},
        OddCase{"ProcessSubstitution", "\"$P\" --no-windows <(cat img.bmp)", 0, "", Output::report, false},
        OddCase{"StandardInputClosed", "\"$P\" --no-windows - <&-", 255,
                "label-regions: standard input: could not be read: Bad file descriptor\n", Output::nothing, true},
        OddCase{"StandardOutputClosed", "\"$P\" --no-windows >&-", 1,
                "label-regions: the report could not be written to standard output\n", Output::nothing, true},
        OddCase{"ControlBytesInTheName", "\"$P\" --no-windows $'a\\nb\\001.bmp'", 255,
                "label-regions: 'a'$'\\n''b'$'\\001''.bmp': no such file\n", Output::nothing, false},
        OddCase{"Dicom", "{ head -c 128 /dev/zero; printf 'DICM\\2\\0\\1\\0OB\\0\\0'; cat img.bmp; } > d.dcm; "
                         "\"$P\" --no-windows d.dcm",
                255, UNREADABLE("d.dcm"), Output::nothing, false},
        // A cut JPEG gives the same picture and the same warning whichever
        // way it comes.
        OddCase{"CutJpegFromTheFileAndFromStandardInput",
                "\"$P\" --no-windows cut.jpg >a 2>ea && \"$P\" --no-windows - <cut.jpg >b 2>eb && cmp a b && "
                "cmp ea eb && grep -q 'Premature end of JPEG file' ea",
                0, "", Output::nothing, false},
        // Formats read only from a file: their copy goes whatever happens.
        OddCase{"NoTemporaryCopyLeftBehind",
                "mkdir t; for f in sample.hdr sample.pfm sample.ras; do\n"
                "  cat $f | OPENCV_TEMP_PATH=$PWD/t OPENCV_IO_MAX_IMAGE_PIXELS=100 \"$P\" --no-windows - 2>/dev/null\n"
                "  [ $? = 255 ] || exit 1\n"
                "  cat $f | OPENCV_TEMP_PATH=$PWD/t \"$P\" --no-windows - >/dev/null 2>&1 || exit 2; done; ls -A t",
                0, "", Output::nothing, false},
        OddCase{"NoTemporaryFolderFromStandardInput",
                "cat sample.hdr | OPENCV_TEMP_PATH=/nonexistent \"$P\" --no-windows -", 255,
                "label-regions: standard input: its format is decoded from a file, and no temporary copy could be "
                "made in /nonexistent: No such file or directory\n",
                Output::nothing, false},
        OddCase{"NoTemporaryFolderFromAFile",
                "for f in sample.hdr sample.pfm sample.ras cut.jpg; do OPENCV_TEMP_PATH=/nonexistent "
                "\"$P\" --no-windows $f >/dev/null 2>&1 && \"$P\" --no-windows - < $f >/dev/null 2>&1 || exit 1; done",
                0, "", Output::nothing, false},
        OddCase{"WiderThanThePngReader", "\"$P\" --no-windows wide.png", 255,
                "label-regions: wide.png: 2000000 x 1 pixels: wider than the PNG decoder's limit of 1000000 "
                "pixels\n",
                Output::nothing, false},
        // A chunk longer than the rest of the file: refused as damaged
        // before the decoder clears memory for all it claims.
        OddCase{"PngChunkPastTheEnd",
                "\"$P\" --no-windows long-chunk.png; [ $? = 255 ] && \"$P\" --no-windows - < long-chunk.png", 255,
                UNREADABLE("long-chunk.png") UNREADABLE("standard input"), Output::nothing, false},
        // A reader that leaves its file open when it fails, many times in one
        // run: the pictures after them still load.
        OddCase{"ManyDamagedPicturesInOneRun",
                "for i in $(seq 40); do printf '#?RADIANCE\\nFORMAT=32-bit_rle_rgbe\\n\\n-Y 4 +X 4\\n\\2\\2\\0' "
                "> d$i.hdr; done; ulimit -n 32; \"$P\" -f tsv d*.hdr img.bmp >t 2>e; [ $? = 255 ] && "
                "[ $(grep -c 'not a picture it can read' e) = 40 ] && [ $(wc -l <e) = 40 ] && "
                "grep -q $'^img.bmp\\t1\\t40\\t40\\t14661\\t' t",
                0, "", Output::nothing, false},
        // A grey PFM, whose reader gives one channel when asked for colour:
        // the report of the same picture in colour.
        OddCase{"GreyPfm",
                "\"$P\" --no-windows grey.pfm >g 2>/dev/null && \"$P\" --no-windows sample.pfm >c 2>/dev/null && "
                "head -c 2 grey.pfm | grep -q Pf && cmp g c",
                0, "", Output::nothing, false},
        OddCase{"UsageErrorBeforeHelp", "\"$P\" --bogus --help", 64,
                "label-regions: unknown option '--bogus'; see 'label-regions --help'\n", Output::nothing, false}),
    [](const testing::TestParamInfo<OddCase>& param) { return std::string(param.param.name); });

} // namespace
