/*
 * Turns the engine's run events into terminal output. FileBegins, Progress and BlockDone keep a
 * running byte count, and DrawProgress turns it into one stderr line with the percentage, the
 * speed and the time left, redrawn in place. Listed files, errors and the summary are written only
 * after ClearProgress has erased that line, so they never land after the bar. Attach gives the
 * planned totals and the engine whose stop is requested, and Finish reads that engine's report
 * once the run is over. The escape functions write controls and invalid UTF-8 bytes as visible
 * escapes.
 */
#include "TerminalFrontend.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "StopSignal.h"
#include "Terminal.h"
#include "Wording.h"
#include "keys/TypedText.h"
#include "platform/FileSystem.h"

namespace velmora::cli {

namespace {

// The length of the valid UTF-8 character that starts at `at`, other than a control (C0, DEL or
// C1); 0 when the bytes there are not one.
std::size_t PrintableCharacter(const std::string& text, std::size_t at) {
    std::size_t length = 0;
    const char32_t character = DecodeUtf8(text, at, length);
    // C0 is everything below 0x20; 0x7f to 0x9f covers DEL and the C1 controls. An invalid
    // sequence leaves length 0, so 0 is returned whatever was decoded.
    const bool control = character < 0x20 || (character >= 0x7f && character <= 0x9f);
    return control ? 0 : length;
}

// Writes one byte as a visible escape: \n, \r and \t by name, and any other byte as \x with two
// lowercase hex digits, so 0x1b becomes \x1b.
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
            // The high four bits, then the low four: 0x9b gives '9' and then 'b'.
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
    }
}

// Walks the text by whole printable characters, escaping anything else a single byte at a time, so
// the walk picks up again at the next valid character. With lineBreaks, a "\r\n" pair becomes a
// bare "\n" and a lone \r or \n is still escaped.
std::string Escape(const std::string& text, bool lineBreaks) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // compare stops at the string's end, so a trailing lone \r does not match and is escaped.
        if (lineBreaks && text.compare(i, 2, "\r\n") == 0) {
            out += '\n';
            i += 2;
        } else if (const std::size_t length = PrintableCharacter(text, i)) {
            out.append(text, i, length);
            i += length;
        } else {
            // Only this byte is consumed, so a broken sequence costs one escape per bad byte.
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

TerminalFrontend::TerminalFrontend(Inputs inputs, Display display)
    : inputs_(std::move(inputs)), display_(display) {}

// Until this is called engine_ stays null: Finish prints no summary and BlockDone forwards no
// stop.
void TerminalFrontend::Attach(Engine& engine, const RunPlan& plan) {
    engine_ = &engine;
    plannedFiles_ = plan.codedFiles;
    totalBytes_ = plan.codedBytes;
}

RunRequest TerminalFrontend::Request() const {
    RunRequest request;
    request.fileName = inputs_.fileName;
    request.folderName = inputs_.folderName;
    request.method = inputs_.method;
    request.password = inputs_.password;
    request.passwordText = inputs_.passwordText;
    request.passwordTextFileName = inputs_.passwordTextFileName;
    request.keyFileName = inputs_.keyFileName;
    // Never asked mid-run: the command line says what to do.
    request.resolution = inputs_.resolution;
    return request;
}

// The percentage is of the current file; DrawProgress turns it into bytes of the whole run.
void TerminalFrontend::Progress(int percent) {
    percent_ = percent;
    DrawProgress();
}

void TerminalFrontend::FileBegins(const std::string& path, std::uint64_t size) {
    // The file's size, for the speed and the time left.
    if (!started_) {
        // The clock starts at the first file, so time spent before it does not lower the speed.
        start_ = std::chrono::steady_clock::now();
        started_ = true;
    } else {
        // The file before counts as done in full, at the size it ended with, which BlockDone may
        // have raised.
        bytesBefore_ += currentSize_;
    }
    currentSize_ = size;
    currentPath_ = path;
    percent_ = 0;
    DrawProgress();
}

void TerminalFrontend::BlockDone(std::uint64_t, std::uint64_t total) {
    // A file that grew past the size given at its start is counted at the larger size.
    currentSize_ = std::max(currentSize_, total);
    // Each block is where a stop signal becomes a stop request; the Stopped check keeps it from
    // being requested again on every later block.
    if (engine_ != nullptr && StopSignalled() && !engine_->Stopped()) {
        engine_->RequestStop();
    }
}

void TerminalFrontend::Notify(const RunNotice& notice) {
    const std::string& key = inputs_.keyFileName;
    const std::string& text = notice.text;
    switch (notice.kind) {
        case Notice::Done:
        case Notice::FolderCount:
            return;  // Finish() sums the run up
        case Notice::UserAbort:
            return Error(texts::kStoppedInRun);
        case Notice::NoTarget:
            return Error(TargetText());
        case Notice::KeyFileMissing:
            return Error(KeyFileMissingText(key));
        case Notice::KeyFileNotRegular:
            return Error(KeyFileNotRegularText(key));
        case Notice::KeyFileEmpty:
            return Error(KeyFileEmptyText(key));
        case Notice::KeyFileIsTarget:
            return Error(KeyFileIsTargetText(key));
        case Notice::PasswordTextIsTarget:
            return Error(PasswordTextIsTargetText(inputs_.passwordTextFileName));
        case Notice::KeyChangesNothing:
            return Error(texts::kKeyChangesNothing);
        case Notice::InterruptedRun:
            // TerminalText turns this "\r\n" into a real line break, so the hint goes on its own
            // line.
            return Error(text + "\r\n" + texts::kInterruptedHint);
        case Notice::KeyDiffers:
            return Error(texts::kKeyDiffers);
        case Notice::Other:
            break;
    }
    Error(text);  // a refusal without a wording of its own
}

void TerminalFrontend::Error(const RunError& error) {
    Error(error.text);
}

void TerminalFrontend::Error(const std::string& text) {
    // Clears the bar first, so the message starts at the line's start. The bar comes back at the
    // next DrawProgress.
    ClearProgress();
    std::fprintf(stderr, "velmora-cli: %s\n", TerminalText(text).c_str());
    std::fflush(stderr);
}

void TerminalFrontend::Finish(RunOutcome outcome) {
    ClearProgress();
    if (engine_ == nullptr) {
        return;
    }
    const RunReport& report = engine_->Report();
    const auto files = static_cast<std::uint64_t>(report.files);
    // A run that ended early tells how many files were coded: coding them again decodes them.
    if (outcome == RunOutcome::Done || files > 0) {
        // After a full run only the count is shown; after an early end it is set against the plan,
        // as in "3 of 10 files".
        const std::uint64_t planned = outcome == RunOutcome::Done ? files : plannedFiles_;
        std::fprintf(stdout, "%s\n",
                     SummaryText(files, planned, report.bytes, report.elapsedMs).c_str());
        std::fflush(stdout);
    }
}

std::string TerminalFrontend::TargetText() const {
    const std::string& target = !inputs_.fileName.empty() ? inputs_.fileName : inputs_.folderName;
    platform::FileId id;
    // A target IdentifyFile still finds is worded as not a regular file, and one it cannot find as
    // missing.
    return Quoted(target) +
           (platform::IdentifyFile(target, id) ? texts::kTargetNotRegular : texts::kNoSuchTarget);
}

void TerminalFrontend::FileCoded(const std::string& path) {
    // A file is listed once its new content is in place.
    if (display_.verbose) {
        // The path gets its own line instead of following the bar when stdout and stderr share a
        // terminal.
        ClearProgress();
        std::fprintf(stdout, "%s\n", EscapeForTerminal(path).c_str());
        std::fflush(stdout);
    }
}

void TerminalFrontend::DrawProgress() {
    if (!display_.progress || !started_) {
        return;
    }
    // The finished files plus the current file's share: 300 MB before it and a 100 MB file at 40%
    // give 340 MB.
    const std::uint64_t done =
        bytesBefore_ + currentSize_ * static_cast<std::uint64_t>(percent_) / 100;
    // The percentage of the whole run, capped at 100 when files grew. With no planned bytes, the
    // file's own percentage is shown. 340 of 400 MB gives 85.
    const int percent =
        totalBytes_ > 0
            ? static_cast<int>(std::min<std::uint64_t>(done, totalBytes_) * 100 / totalBytes_)
            : percent_;
    std::string speed;
    std::string left = "--:--";
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // Too early, the rate says more about starting up than about the disk.
    if (seconds >= 0.5 && done > 0) {
        const double rate = static_cast<double>(done) / seconds;
        speed = SizeText(static_cast<std::uint64_t>(rate)) + "/s";
        // Skipped when files grew past the plan, where totalBytes_ - done would wrap round.
        if (totalBytes_ >= done) {
            // Adding 0.5 rounds to the nearest second: 60 MB left at 20 MB/s gives 3 s, "0:03".
            left = ClockText(
                static_cast<std::uint64_t>(static_cast<double>(totalBytes_ - done) / rate + 0.5));
        }
    }
    const std::string line =
        ProgressLine(EscapeForTerminal(currentPath_), percent, speed, left, TerminalColumns());
    // \r returns to the line's start and \033[K clears what a longer earlier line left.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    progressShown_ = true;
}

void TerminalFrontend::ClearProgress() {
    // Without a bar on screen nothing is written, so stderr gets no stray escape sequences when
    // progress is off.
    if (progressShown_) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        progressShown_ = false;
    }
}

}  // namespace velmora::cli
