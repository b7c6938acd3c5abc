#include "MethodKey.h"

#include "Messages.h"
#include "Refusal.h"

namespace velmora {

MethodKey::MethodKey(const Frontend& frontend, int method) {
    switch (method) {
        case kMethodPassword:
            stream_ = std::make_unique<RepeatingKey>(PasswordKey(frontend.Password()));
            break;
        case kMethodPasswordText:
            stream_ = std::make_unique<CombinedKey>(PasswordTextKey(frontend.PasswordLines()));
            break;
        case kMethodKeyFile: {
            const std::string keyPath = frontend.KeyFileName();
            CheckKeyFileExists(keyPath);
            file_ = std::make_unique<KeyFile>(keyPath);
            keyId_ = file_->Id();
            break;
        }
        default:
            throw Refusal("Unknown method of encryption");
    }
}

}  // namespace velmora
