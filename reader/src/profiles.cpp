#include "profiles.h"

namespace qr {

int profileIndex(const std::string& name) {
    for (std::size_t i = 0; i < PROFILES.size(); ++i) {
        if (name == PROFILES[i].name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace qr
