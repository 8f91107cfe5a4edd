#include "outputs/text_pieces.hpp"

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// A piece of the report as a maker leaves it for the writer.
struct Piece
{
    TextBuffer text;
    bool made = false;
    std::exception_ptr failure;
};

// What the makers and the writer share. Each maker takes the next piece, at
// most `window` ahead of the one being written; the writer writes them in
// order as they are made. One mutex guards all of it after the start; the
// makers wait for room, the writer for the next piece.
struct PieceQueue
{
    const MakePiece* make = nullptr;
    std::size_t count = 0;
    std::size_t window = 0;
    std::vector<Piece> made;
    std::vector<TextBuffer> spare;  // buffers free for the next pieces
    std::size_t taken = 0;          // pieces a maker has taken
    std::size_t written = 0;        // pieces written out
    bool stopped = false;           // the writing ended early
    std::mutex lock;
    std::condition_variable roomMade;
    std::condition_variable pieceMade;
};

// The buffers of the pieces in the making, made up front: no more pieces are
// out than buffers, so a maker takes memory only for a piece that outgrows
// its buffer, and what a run takes does not hang on how its threads happen to
// run.
void prepareQueue(PieceQueue& queue, std::size_t count, unsigned makers, std::size_t pieceBytes,
                  const MakePiece& make)
{
    queue.make = &make;
    queue.count = count;
    queue.window = 2 * std::size_t(makers);
    queue.made.resize(count);
    queue.spare.reserve(queue.window);
    for (std::size_t k = 0; k < queue.window; ++k)
        queue.spare.push_back(makeKeptText(pieceBytes));
}

// A maker's thread: the next piece while there is room, until all are taken
// or the writing stopped.
void makePieces(PieceQueue& queue, unsigned maker)
{
    const std::size_t count = queue.count;
    std::unique_lock<std::mutex> guard(queue.lock);
    for (;;)
    {
        queue.roomMade.wait(guard, [&] {
            return queue.stopped || queue.taken == count || queue.taken < queue.written + queue.window;
        });
        if (queue.stopped || queue.taken == count)
            return;
        const std::size_t k = queue.taken++;
        Piece piece;
        piece.text = std::move(queue.spare.back());
        queue.spare.pop_back();
        guard.unlock();
        try
        {
            piece.text.used = 0;
            (*queue.make)(k, maker, piece.text);
        }
        catch (...)
        {
            piece.failure = std::current_exception();
        }
        piece.made = true;
        guard.lock();
        queue.made[k] = std::move(piece);
        queue.pieceMade.notify_one();
    }
}

// The makers told to stop, and joined.
void stopMakers(PieceQueue& queue, std::vector<std::thread>& threads)
{
    {
        const std::lock_guard<std::mutex> guard(queue.lock);
        queue.stopped = true;
    }
    queue.roomMade.notify_all();
    for (std::thread& thread : threads)
        thread.join();
}

// What `text` holds comes first; the pieces follow it straight to the file,
// in order, each buffer handed back for a later piece.
void writePieces(PieceQueue& queue, TextBuffer& text)
{
    flushText(text);
    for (std::size_t k = 0; k < queue.count; ++k)
    {
        Piece piece;
        {
            std::unique_lock<std::mutex> guard(queue.lock);
            queue.pieceMade.wait(guard, [&] { return queue.made[k].made; });
            piece = std::move(queue.made[k]);
        }
        if (piece.failure)
            std::rethrow_exception(piece.failure);
        writeOut(text, piece.text.bytes.data(), piece.text.used);
        {
            const std::lock_guard<std::mutex> guard(queue.lock);
            queue.written = k + 1;
            queue.spare.push_back(std::move(piece.text));
        }
        queue.roomMade.notify_one();
    }
}

} // namespace

bool writeInPieces(std::size_t count, unsigned makers, std::size_t pieceBytes, const MakePiece& make, TextBuffer& out)
{
    PieceQueue queue;
    prepareQueue(queue, count, makers, pieceBytes, make);
    std::vector<std::thread> threads;
    threads.reserve(makers);
    try
    {
        for (unsigned maker = 0; maker < makers; ++maker)
            threads.emplace_back(makePieces, std::ref(queue), maker);
    }
    catch (const std::system_error&)
    {
        // Fewer threads than asked for do the same work.
        if (threads.empty())
            return false;
    }
    catch (...)
    {
        stopMakers(queue, threads);
        throw;
    }
    // However the writing ends, the makers stop and are joined.
    try
    {
        writePieces(queue, out);
    }
    catch (...)
    {
        stopMakers(queue, threads);
        throw;
    }
    stopMakers(queue, threads);
    return true;
}

std::size_t pieceBufferBytes(std::size_t pieceText, std::size_t longest)
{
    const std::size_t bytes = 2 * pieceText + longest;
    return (bytes + kHugePage - 1) / kHugePage * kHugePage - kMaxItemBytes;
}
