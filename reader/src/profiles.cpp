/*
 * Finds a profile's place in PROFILES by an exact, case-sensitive match of its name.
 */
#include "profiles.h"

namespace quorvane {

std::optional<std::size_t> profileIndex(const std::string& name) {
    for (std::size_t i = 0; i < PROFILES.size(); ++i) {
        if (name == PROFILES[i].name) {
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace quorvane
