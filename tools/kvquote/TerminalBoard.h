// The quote board in a terminal (ncurses): redrawn in place a few times a second and at
// once when the terminal changes size, until q is pressed or the caller says the run is over.
#pragma once

#include "tools/kvquote/QuoteBook.h"

#include <functional>
#include <string>

namespace Korvane::kvquote {

enum class BoardEnd { QuitKey, Finished };

// status gives the session part of the status line at each redraw; finished ends the board
// when it returns true (a stop signal, the duration, a lost session).
BoardEnd RunTerminalBoard(const QuoteBook& book, const std::string& title, const std::function<BoardStatus()>& status,
                          const std::function<bool()>& finished);

} // namespace Korvane::kvquote
