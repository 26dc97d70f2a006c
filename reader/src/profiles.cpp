#include "profiles.h"

namespace qr {

const std::array<Profile, std::size(BUILT_PROFILES)> PROFILES = [] {
    std::array<Profile, std::size(BUILT_PROFILES)> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const DisplayProfile& d = BUILT_PROFILES[i].profile;
        out[i] = {BUILT_PROFILES[i].size, d.width, d.height, d.slotWidth, rulerLineCount(d)};
    }
    return out;
}();

int profileIndex(const std::string& name) {
    for (std::size_t i = 0; i < PROFILES.size(); ++i) {
        if (name == PROFILES[i].name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace qr
