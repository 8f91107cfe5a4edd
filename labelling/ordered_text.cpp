#include "ordered_text.hpp"

#include "worker_threads.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// A chunk: small enough to stay in a core's cache while it is filled, large
// enough that the writes are few. A maker has kMakerAheadBytes of them: it
// runs ahead of the writer by that much text and then waits, so its pieces
// should be smaller, or the makers take turns instead of working side by side.
constexpr std::size_t kChunkBytes = std::size_t(256) << 10;
constexpr std::size_t kChunksPerMaker = kMakerAheadBytes / kChunkBytes;
constexpr std::size_t kNoMaker = std::size_t(-1);

struct Chunk
{
    Buffer<char> bytes;
    std::size_t used;
    bool endsPiece;
};

// Shared by the makers and the writer, under `lock`. The writer waits on
// `chunkReady`, each maker on its own `spareReady`: a wake-up for all at
// every chunk would keep every core busy with waking.
struct Pieces
{
    std::mutex lock;
    std::condition_variable chunkReady;
    std::unique_ptr<std::condition_variable[]> spareReady;
    std::size_t next = 0;               // the next piece to be taken
    std::vector<std::size_t> maker;     // of each piece, once taken
    std::vector<std::deque<Chunk>> ready; // each maker's chunks, in order
    std::vector<std::vector<Buffer<char>>> spare; // each maker's empty ones
    bool stopped = false;               // a maker failed: all stop
    std::exception_ptr failure;
};

// Where a maker's TextBuffer drains to.
struct MakerSide
{
    Pieces* pieces;
    std::size_t maker;
};

// Thrown through make() when another maker failed.
struct Stopped
{
};

Buffer<char> takeSpare(Pieces& pieces, std::size_t maker, std::unique_lock<std::mutex>& hold)
{
    pieces.spareReady[maker].wait(hold, [&] { return pieces.stopped || !pieces.spare[maker].empty(); });
    if (pieces.stopped)
        throw Stopped{};
    Buffer<char> bytes = std::move(pieces.spare[maker].back());
    pieces.spare[maker].pop_back();
    return bytes;
}

// Under the lock.
void stopAll(Pieces& pieces)
{
    pieces.stopped = true;
    pieces.chunkReady.notify_one();
    for (std::size_t maker = 0; maker < pieces.spare.size(); ++maker)
        pieces.spareReady[maker].notify_one();
}

void handOver(TextBuffer& text, bool endsPiece)
{
    MakerSide& side = *static_cast<MakerSide*>(text.drainTo);
    Pieces& pieces = *side.pieces;
    std::unique_lock<std::mutex> hold(pieces.lock);
    pieces.ready[side.maker].push_back(Chunk{std::move(text.bytes), text.used, endsPiece});
    text.used = 0;
    pieces.chunkReady.notify_one();
    if (!endsPiece)
        text.bytes = takeSpare(pieces, side.maker, hold);
}

void drainChunk(TextBuffer& text)
{
    handOver(text, false);
}

void makePieces(Pieces& pieces, std::size_t maker,
                const std::function<void(std::size_t, TextBuffer&)>& make)
{
    try
    {
        {
            std::vector<Buffer<char>> own;
            for (std::size_t k = 0; k < kChunksPerMaker; ++k)
                own.emplace_back(kChunkBytes + kMaxItemBytes);
            const std::lock_guard<std::mutex> hold(pieces.lock);
            pieces.spare[maker] = std::move(own);
        }
        MakerSide side{&pieces, maker};
        for (;;)
        {
            TextBuffer text{nullptr, Buffer<char>(), 0, drainChunk, &side};
            std::size_t piece;
            {
                std::unique_lock<std::mutex> hold(pieces.lock);
                if (pieces.stopped || pieces.next == pieces.maker.size())
                    return;
                piece = pieces.next++;
                pieces.maker[piece] = maker;
                text.bytes = takeSpare(pieces, maker, hold);
            }
            make(piece, text);
            handOver(text, true);
        }
    }
    catch (const Stopped&)
    {
    }
    catch (...)
    {
        const std::lock_guard<std::mutex> hold(pieces.lock);
        if (!pieces.failure)
            pieces.failure = std::current_exception();
        stopAll(pieces);
    }
}

} // namespace

void writeInOrder(TextBuffer& out, std::size_t pieces, unsigned makers,
                  const std::function<void(std::size_t piece, TextBuffer& text)>& make)
{
    Pieces shared;
    shared.maker.assign(pieces, kNoMaker);
    shared.ready.resize(makers);
    shared.spare.resize(makers);
    shared.spareReady = std::make_unique<std::condition_variable[]>(makers);
    std::vector<std::thread> threads =
        startThreads(makers, [&](unsigned maker) { makePieces(shared, maker, make); });
    if (threads.empty())
    {
        for (std::size_t piece = 0; piece < pieces; ++piece)
            make(piece, out);
        return;
    }
    // What `out` holds comes first; the pieces follow it straight to the file.
    flushText(out);

    for (std::size_t piece = 0; piece < pieces;)
    {
        std::size_t maker;
        Chunk chunk;
        {
            std::unique_lock<std::mutex> hold(shared.lock);
            shared.chunkReady.wait(hold, [&] {
                return shared.stopped ||
                       (shared.maker[piece] != kNoMaker && !shared.ready[shared.maker[piece]].empty());
            });
            if (shared.stopped)
                break;
            maker = shared.maker[piece];
            chunk = std::move(shared.ready[maker].front());
            shared.ready[maker].pop_front();
        }
        if (chunk.used > 0)
            std::fwrite(chunk.bytes.data(), 1, chunk.used, out.file);
        if (chunk.endsPiece)
            ++piece;
        const std::lock_guard<std::mutex> hold(shared.lock);
        shared.spare[maker].push_back(std::move(chunk.bytes));
        shared.spareReady[maker].notify_one();
    }
    joinThreads(threads);
    if (shared.failure)
        std::rethrow_exception(shared.failure);
}
