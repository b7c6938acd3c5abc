#include "TerminalFrontend.h"

#include <utility>

#include "StopSignal.h"

namespace velmora::cli {

namespace {

// The length of the valid UTF-8 character that starts at `at`, other than a C1 control; 0 when
// the bytes there are not one.
std::size_t PrintableCharacter(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;  // the second byte's range, narrowed to refuse overlong forms
    unsigned char high = 0xbf;
    if (lead >= 0x20 && lead < 0x7f) {
        return 1;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        low = lead == 0xc2 ? 0xa0 : 0x80;  // U+0080 to U+009F are C1 controls
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;  // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    if (at + length > text.size() || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if ((byte(k) & 0xc0) != 0x80) {
            return 0;
        }
    }
    return length;
}

void AppendEscaped(std::string& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789abcdef";
    switch (byte) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
    }
}

std::string Escape(const std::string& text, bool lineBreaks) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (lineBreaks && text.compare(i, 2, "\r\n") == 0) {
            out += '\n';
            i += 2;
        } else if (const std::size_t length = PrintableCharacter(text, i)) {
            out.append(text, i, length);
            i += length;
        } else {
            AppendEscaped(out, static_cast<unsigned char>(text[i++]));
        }
    }
    return out;
}

}  // namespace

std::string EscapeForTerminal(const std::string& text) {
    return Escape(text, false);
}

std::string TerminalText(const std::string& text) {
    return Escape(text, true);
}

TerminalFrontend::TerminalFrontend(Inputs inputs, bool showProgress)
    : inputs_(std::move(inputs)), showProgress_(showProgress) {}

void TerminalFrontend::SetProgress(int percent) {
    percent_ = percent;
    DrawProgress();
}

void TerminalFrontend::SetCurrentFile(const std::string& text) {
    currentFile_ = text;
    percent_ = 0;
    DrawProgress();
}

void TerminalFrontend::PumpMessages() {
    if (engine_ != nullptr && StopSignalled() && !engine_->Stopped()) {
        engine_->RequestStop();
    }
}

void TerminalFrontend::ShowMessage(const std::string& text) {
    ClearProgress();
    std::fprintf(stdout, "%s\n", TerminalText(text).c_str());
    std::fflush(stdout);
}

void TerminalFrontend::ShowError(const std::string& text) {
    ClearProgress();
    std::fprintf(stderr, "velmora-cli: %s\n", TerminalText(text).c_str());
    std::fflush(stderr);
}

void TerminalFrontend::Notify(Notice notice, const std::string& text) {
    switch (notice) {
        case Notice::InterruptedRun:
            ShowError(text +
                      "\r\nNothing was touched. Run again with --resume to code what is left, or "
                      "with --undo to code back what was coded; both need the same key.");
            break;
        case Notice::KeyDiffers:
            ShowError(text);
            break;
        default:
            ShowMessage(text);
    }
}

void TerminalFrontend::DrawProgress() {
    if (!showProgress_) {
        return;
    }
    constexpr int kBarWidth = 30;
    const int filled = percent_ * kBarWidth / 100;
    const std::string bar = std::string(filled, '#') + std::string(kBarWidth - filled, '.');
    std::string name = EscapeForTerminal(currentFile_);
    if (name.size() > 60) {
        // Cut at the start of a character.
        std::size_t cut = name.size() - 57;
        while (cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80) {
            ++cut;
        }
        name = "..." + name.substr(cut);
    }
    // \r returns to the line's start and \033[K clears what a longer earlier line left.
    std::fprintf(stderr, "\r%s [%s] %3d%%\033[K", name.c_str(), bar.c_str(), percent_);
    std::fflush(stderr);
    progressShown_ = true;
}

void TerminalFrontend::ClearProgress() {
    if (progressShown_) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        progressShown_ = false;
    }
}

}  // namespace velmora::cli
