/*
 * Builds StreamError from a kind, a path and a reason. It keeps each part for callers and also
 * joins them into the exception's text.
 */
#include "base/StreamError.h"

namespace velmora {
namespace {

std::string ErrorText(ErrorKind kind, const std::string& path, const std::string& reason) {
    // Every kind other than Create, Other included, is worded as an open failure.
    return (kind == ErrorKind::Create ? "Cannot create file \"" : "Cannot open file \"") + path +
           "\". " + reason;
}

}  // namespace

StreamError::StreamError(ErrorKind kind, const std::string& path, const std::string& reason)
    : std::runtime_error(ErrorText(kind, path, reason)),
      kind_(kind),
      path_(path),
      reason_(reason) {}

StreamError OpenError(const std::string& path, const std::string& reason) {
    return StreamError(ErrorKind::Open, path, reason);
}

StreamError CreateError(const std::string& path, const std::string& reason) {
    return StreamError(ErrorKind::Create, path, reason);
}

}  // namespace velmora
