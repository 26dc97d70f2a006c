/*
 * Turns a top-left anchor into OpenGL's bottom-up y: 1080 - 600 = 480.
 */
#include "picture_viewport.h"

PictureViewport pictureViewport(const DisplayProfile& profile, std::int32_t windowHeight) {
    return {0, windowHeight - profile.height, profile.width, profile.height};
}
