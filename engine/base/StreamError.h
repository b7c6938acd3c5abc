#pragma once

// engine/base/: what every part of the engine shares, and nothing else. The errors a run reports
// (StreamError, which names the file and the system's reason; Refusal, for inputs that cannot
// start a run) and the engine's words for them (Messages.h); paths; the byte layout of records
// and their checksums, whose values never change, since files on disk hold them; the names of
// the copies a run makes. It makes no system call and uses no other part.

#include <stdexcept>
#include <string>

namespace velmora {

// What a file could not be: opened (or read), or created (or written).
enum class ErrorKind {
    Other,
    Open,
    Create,
};

// A file could not be read or written. The text names the file and the system's reason, in the
// form `Cannot open file "PATH". REASON` or `Cannot create file "PATH". REASON`.
class StreamError : public std::runtime_error {
public:
    explicit StreamError(const std::string& text) : std::runtime_error(text), reason_(text) {}
    StreamError(ErrorKind kind, const std::string& path, const std::string& reason);

    ErrorKind Kind() const { return kind_; }
    const std::string& Path() const { return path_; }
    const std::string& Reason() const { return reason_; }

private:
    ErrorKind kind_ = ErrorKind::Other;
    std::string path_;
    std::string reason_;
};

StreamError OpenError(const std::string& path, const std::string& reason);
StreamError CreateError(const std::string& path, const std::string& reason);

}  // namespace velmora
