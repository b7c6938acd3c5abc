/*
 * Builds StreamError texts for a file that could not be opened or created, naming its path and the
 * reason.
 */
#include "StreamError.h"

namespace velmora {

StreamError OpenError(const std::string& path, const std::string& reason) {
    return StreamError("Cannot open file \"" + path + "\". " + reason);
}

StreamError CreateError(const std::string& path, const std::string& reason) {
    return StreamError("Cannot create file \"" + path + "\". " + reason);
}

}  // namespace velmora
