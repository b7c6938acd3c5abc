#pragma once

#include <optional>
#include <string>

#include "StopSignal.h"

namespace velmora::cli {

// Reads one line through `nextByte`, which gives the input's next byte or nothing at its end,
// one byte at a time so that nothing beyond the line is consumed. The line break (LF or CR LF)
// is not kept. Nothing when the input ends before any byte, or a stop signal came.
template <typename NextByte>
std::optional<std::string> ReadLineFrom(NextByte nextByte) {
    std::string line;
    bool any = false;
    for (;;) {
        const std::optional<char> c = nextByte();
        if (!c) {
            return any && !StopSignalled() ? std::optional(line) : std::nullopt;
        }
        any = true;
        if (*c == '\n') {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            return line;
        }
        line += *c;
    }
}

}  // namespace velmora::cli
