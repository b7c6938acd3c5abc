#pragma once

#include <memory>

#include "platform/FileSystem.h"

namespace velmora {

// The user's folder for the records of runs in progress, made when missing. Throws StreamError
// when there is none and none can be made.
std::unique_ptr<platform::Folder> OpenStateFolder();
// The same folder, but null when it does not exist: then no record can be there.
std::unique_ptr<platform::Folder> FindStateFolder();

}  // namespace velmora
