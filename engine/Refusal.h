#pragma once

#include <stdexcept>

namespace velmora {

// The run cannot start with the inputs given; nothing has been touched. The text is shown to the
// user as a message.
class Refusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace velmora
