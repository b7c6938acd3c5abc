#pragma once

#include <memory>

#include "Frontend.h"
#include "KeyFile.h"
#include "KeyStream.h"

namespace velmora {

// The key stream of the method the front end names, built once for a run from its inputs.
class MethodKey {
public:
    // Throws Refusal when the key file does not exist or is empty, StreamError when it cannot
    // be read.
    MethodKey(const Frontend& frontend, int method);

    KeyStream& Stream() { return file_ ? file_->Stream() : *stream_; }
    // The key file's identity, for the method that has one; null otherwise.
    const platform::FileId* KeyFileId() const { return file_ ? &keyId_ : nullptr; }
    // Throws StreamError when the key file changed since the run began.
    void CheckUnchanged() const {
        if (file_) {
            file_->CheckUnchanged();
        }
    }

private:
    std::unique_ptr<KeyStream> stream_;
    std::unique_ptr<KeyFile> file_;
    platform::FileId keyId_;
};

}  // namespace velmora
