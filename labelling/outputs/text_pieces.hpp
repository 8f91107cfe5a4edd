#pragma once

// Text made in pieces on a few threads and written out in order from the
// caller's: the report's and the table's.

#include "common/text_buffer.hpp"

#include <cstddef>
#include <functional>

// Writes piece k into `text` on the maker thread `maker` (from 0).
using MakePiece = std::function<void(std::size_t k, unsigned maker, TextBuffer& text)>;

// Makes `count` pieces on `makers` threads (at least 1, at most `count`),
// each into a buffer of `pieceBytes` that grows if it must, and writes them in
// order to out's file after what `out` holds. False, with nothing made or
// written, when no thread could be started.
bool writeInPieces(std::size_t count, unsigned makers, std::size_t pieceBytes, const MakePiece& make, TextBuffer& out);

// A piece's buffer: room for twice its text and `longest` more, in whole
// huge pages.
std::size_t pieceBufferBytes(std::size_t pieceText, std::size_t longest);
