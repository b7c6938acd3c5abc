#pragma once

#include <stdexcept>

#include "base/Messages.h"

namespace velmora {

// The run cannot start with the inputs given; nothing has been touched. The text is shown to the
// user as a message.
class Refusal : public std::runtime_error {
public:
    explicit Refusal(const std::string& text, Notice notice = Notice::Other)
        : std::runtime_error(text), notice_(notice) {}
    Notice notice() const { return notice_; }

private:
    Notice notice_;
};

}  // namespace velmora
