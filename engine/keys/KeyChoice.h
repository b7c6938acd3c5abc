#pragma once

#include <memory>
#include <string>

namespace velmora {

// The method index of the second wizard step.
enum Method : int {
    kMethodPassword = 0,
    kMethodPasswordText = 1,
    kMethodKeyFile = 2,
};

// The key a run is asked to code with: the method, and what it takes. Texts are bytes; passwords
// are used exactly as given.
struct KeyChoice {
    int method = kMethodPassword;
    std::string password;
    // The password text as typed or read: every line of it is a password of its own. It is
    // shared rather than copied, since a text read from a file may be many megabytes.
    std::shared_ptr<const std::string> passwordText = std::make_shared<const std::string>();
    // The file the password text was read from, where it came from a file: it is not coded.
    std::string passwordTextFileName;
    std::string keyFileName;
};

}  // namespace velmora
