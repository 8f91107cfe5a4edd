#pragma once

// Text made in pieces on several threads and written in the order of the
// pieces by one.

#include "text_buffer.hpp"

#include <cstddef>
#include <functional>

constexpr std::size_t kMakerAheadBytes = std::size_t(2) << 20;

// Makes pieces 0 to pieces - 1 with make(piece, text) on up to `makers`
// threads and writes them to out's file, after what `out` holds, in piece
// order from this thread. A piece goes out in chunks while it is made, and a
// thread holds at most a few chunks, so the text is never all in memory. With
// no thread to be had, this thread makes the pieces into `out` itself. The
// first exception of a maker is thrown again here, and nothing after the
// pieces before it is written. A maker runs ahead of the writer by up to
// kMakerAheadBytes: pieces of that size or more make the makers take turns.
void writeInOrder(TextBuffer& out, std::size_t pieces, unsigned makers,
                  const std::function<void(std::size_t piece, TextBuffer& text)>& make);
