/*
 * Draws the board in a loop on the calling thread: it copies the rows from the QuoteBook, adds the
 * title and session status, lays out lines for the current terminal size and then waits briefly
 * for a key. That wait paces the loop, so finished is asked again before each redraw.
 */
#include "tools/kvquote/TerminalBoard.h"

#include <curses.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <clocale>
#include <string>

namespace Korvane::kvquote {
namespace {

constexpr int kKeyWaitMs = 100;
constexpr auto kFresh = std::chrono::milliseconds(800);

bool LocaleIsUtf8()
{
    // A null locale argument only asks for the current name; en_US.UTF-8 becomes en_us.utf-8 and
    // matches.
    const char* name = std::setlocale(LC_CTYPE, nullptr);
    std::string lower = name != nullptr ? name : "";
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

// initscr and endwin in one object, so every way out of the board gives the terminal back.
struct Screen {
    Screen()
    {
        initscr();
        cbreak();  // Ctrl-C still raises SIGINT, which ends the board like q
        noecho();
        keypad(stdscr, TRUE);
        curs_set(0);
        timeout(kKeyWaitMs);
    }
    ~Screen() { endwin(); }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;
};

} // namespace

BoardEnd RunTerminalBoard(const QuoteBook& book, const std::string& title, const std::function<BoardStatus()>& status,
                          const std::function<bool()>& finished)
{
    // Has to come before LocaleIsUtf8, which could otherwise see the C locale a program starts in,
    // and before initscr, as ncurses takes its character handling from the locale.
    std::setlocale(LC_ALL, "");
    const bool unicode = LocaleIsUtf8();
    Screen screen;
    while (!finished()) {
        BoardModel model = book.Snapshot(kFresh);
        const BoardStatus session = status();
        model.title = title;
        // Copied field by field, since the snapshot has already filled in the messages and the
        // reconnect count.
        model.status.session = session.session;
        model.status.reconnectAttempt = session.reconnectAttempt;
        model.status.reconnectAttemptLimit = session.reconnectAttemptLimit;
        model.status.pricesPerSecond = session.pricesPerSecond;
        const auto lines = LayoutBoard(model, BoardSize{COLS, LINES, unicode});
        erase();
        for (size_t row = 0; row < lines.size(); ++row) mvaddstr(static_cast<int>(row), 0, lines[row].c_str());
        refresh();
        const int key = getch();  // waits kKeyWaitMs at most; KEY_RESIZE comes here too
        if (key == 'q' || key == 'Q') return BoardEnd::QuitKey;
    }
    return BoardEnd::Finished;
}

} // namespace Korvane::kvquote
