#include "picture_viewport.h"

#include <gtest/gtest.h>

#include "built_profiles.h"

// The picture's top edge stays on the window's top edge, whatever the
// window's height: OpenGL's y counts from the window's bottom, so the
// viewport's lower edge is the window's height less the profile's.
TEST(PictureViewport, TopLeftCornerOfEveryWindow) {
    struct Case {
        DisplayProfile profile;
        int windowHeight;
        int y;
    };
    for (const Case& c : {
             Case{PROFILE_800x600, 600, 0},      // the window the design intends
             Case{PROFILE_1024x768, 768, 0},
             Case{PROFILE_800x600, 768, 168},    // a 1024x768 desktop
             Case{PROFILE_800x600, 1024, 424},   // a 1280x1024 desktop
             Case{PROFILE_1024x768, 1024, 256},
             Case{PROFILE_800x600, 480, -120},   // smaller: the bottom is lost
         }) {
        const PictureViewport v = pictureViewport(c.profile, c.windowHeight);
        EXPECT_EQ(v.x, 0) << c.windowHeight;
        EXPECT_EQ(v.y, c.y) << c.profile.width << " in a window " << c.windowHeight << " tall";
        EXPECT_EQ(v.width, c.profile.width);
        EXPECT_EQ(v.height, c.profile.height);
        EXPECT_EQ(v.y + v.height, c.windowHeight) << "the picture's top is not the window's";
    }
}
