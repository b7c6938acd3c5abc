#include "Engine.h"
#include "KeyFile.h"
#include "Messages.h"
#include "Paths.h"
#include "Progress.h"
#include "Refusal.h"
#include "SafeRewrite.h"
#include "StreamError.h"

namespace velmora {

void Engine::ShowProgress(int percent) {
    if (percent != shownProgress_) {
        shownProgress_ = percent;
        front_.SetProgress(percent);
    }
}

bool Engine::CodeFile(const std::string& path, KeyStream& key, const platform::FileId* mustNotBe,
                      const platform::FileId* listedAs, platform::FolderFlush flush) {
    front_.SetCurrentFile(CurrentFileText(path));
    platform::SourceFile source(path, platform::SourceFile::Use::Data);
    // Another file at the listed name, or a link put there, is not what the listing let in.
    if (listedAs != nullptr && source.Id() != *listedAs) {
        throw OpenError(path, "The file was replaced after the folder was listed");
    }
    if (mustNotBe != nullptr && source.Id() == *mustNotBe) {
        throw Refusal(messages::kKeyFileIsTarget, Notice::KeyFileIsTarget);
    }
    if (source.ReadOnly()) {
        throw CreateError(path, "The file is read-only");
    }
    shownProgress_ = -1;
    ShowProgress(0);
    front_.RepaintProgressPage();
    const bool coded = RewriteFile(
        source, key,
        [this](std::uint64_t done, std::uint64_t total) {
            ShowProgress(ProgressPercent(done - 1, total));
            front_.PumpMessages();
            return !stopped_;
        },
        flush);
    ShowProgress(100);
    if (coded) {
        ++report_.files;
        report_.bytes += source.Size();
    }
    return coded;
}

bool Engine::CodeWithPassword(const std::string& path, const std::string& password) {
    stopped_ = false;
    RepeatingKey key = PasswordKey(password);
    return CodeFile(path, key);
}

bool Engine::CodeWithPasswordText(const std::string& path, const std::vector<std::string>& lines) {
    // All lines are combined into one pass: the file is read and written once, and a stop
    // leaves it as it was rather than with some of the lines applied.
    stopped_ = false;
    CombinedKey key = PasswordTextKey(lines);
    return CodeFile(path, key);
}

bool Engine::CodeWithKeyFile(const std::string& path, const std::string& keyPath) {
    stopped_ = false;
    KeyFile key(keyPath);
    const platform::FileId keyId = key.Id();
    return CodeFile(path, key.Stream(), &keyId);
}

}  // namespace velmora
