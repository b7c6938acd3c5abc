#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

// A file could not be read or written. The text names the file and the system's reason, in the
// form `Cannot open file "PATH". REASON` or `Cannot create file "PATH". REASON`.
class StreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

StreamError OpenError(const std::string& path, const std::string& reason);
StreamError CreateError(const std::string& path, const std::string& reason);

}  // namespace velmora
