#pragma once

#include <stdint.h>

namespace chip {
namespace Access {

// Privileges as the access control cluster numbers them; each includes those below it
// (Administer > Manage > Operate > View; ProxyView is View for proxies).
enum class Privilege : uint8_t {
    kView = 1 << 0,
    kProxyView = 1 << 1,
    kOperate = 1 << 2,
    kManage = 1 << 3,
    kAdminister = 1 << 4,
};

enum class AuthMode : uint8_t {
    kNone = 0,
    kInternalDeviceAccess = 1 << 4,
    kPase = 1 << 5,
    kCase = 1 << 6,
    kGroup = 1 << 7,
};

}  // namespace Access
}  // namespace chip
