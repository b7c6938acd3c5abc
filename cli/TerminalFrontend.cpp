#include "TerminalFrontend.h"

#include <utility>

#include "StopSignal.h"

namespace velmora::cli {

std::string TerminalText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        out += text[i];
    }
    return out;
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

void TerminalFrontend::DrawProgress() {
    if (!showProgress_) {
        return;
    }
    constexpr int kBarWidth = 30;
    const int filled = percent_ * kBarWidth / 100;
    const std::string bar = std::string(filled, '#') + std::string(kBarWidth - filled, '.');
    std::string name = currentFile_;
    for (char& c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';  // a control character in a name must not break the line
        }
    }
    if (name.size() > 60) {
        name = "..." + name.substr(name.size() - 57);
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
