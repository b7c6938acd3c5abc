#pragma once

#include <optional>
#include <string>

// The terminal velmora-cli runs on: its questions, and what the standard streams are.
namespace velmora::cli {

// What a question on the terminal got.
struct Answer {
    enum class Status {
        Given,       // a line was typed (its line break is not kept)
        NoTerminal,  // there is no terminal to ask on
        Ended,       // the input ended (Ctrl+D) before a line, or a stop signal came
    };
    Status status = Status::NoTerminal;
    std::string text;
};

// Asks on the terminal itself, whatever the standard streams were redirected to, and reads one
// line; without echo when `hidden`. The line is UTF-8 text: the bytes typed on a terminal here,
// the console's characters on Windows.
Answer Ask(const std::string& prompt, bool hidden);

// One line of standard input without its line break; nothing when the input is empty.
std::optional<std::string> ReadPasswordLine();

// A line that ReadPasswordLine() read, as the UTF-8 text key bytes are made from: the line itself
// here, where typed text is UTF-8; on Windows the line's text in the ANSI code page. Nothing when
// it is not text in it.
std::optional<std::string> StdinTextInUtf8(const std::string& line);
// What StdinTextInUtf8() reads the line as, for a message: "UTF-8", "the ANSI code page".
const char* StdinEncoding();

// Standard input is a terminal.
bool StdinIsTerminal();

// Standard error is a terminal that can show the progress line, which is redrawn in place with
// escape sequences.
bool ProgressTerminal();

// The width of the terminal standard error shows on; 80 when it cannot be told.
int TerminalColumns();

}  // namespace velmora::cli
