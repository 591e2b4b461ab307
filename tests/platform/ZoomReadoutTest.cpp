/*
 * Checks how a zoom factor is shown as a whole percentage, which preset is checked for a factor,
 * and how typed percentage text is parsed or rejected.
 */
#include "platform/ZoomReadout.h"

#include <gtest/gtest.h>

TEST(ZoomReadout, TextAndCheckedPreset) {
    EXPECT_EQ(ZoomReadoutText(0.999f), "99%");
    EXPECT_EQ(ZoomReadoutText(2.5f), "250%");
    EXPECT_EQ(ZoomReadoutText(1.0f), "100%");
    // Preset 100 stays checked at 0.999 even though the readout shows 99%.
    EXPECT_TRUE(ZoomPresetChecked(100, 0.999f));
    for (int p : ZoomPresets()) EXPECT_FALSE(ZoomPresetChecked(p, 2.5f)) << p;
}

TEST(ZoomReadout, TypedPercentages) {
    const struct {
        const char* text;
        std::optional<int> percent;
    } cases[] = {{"250", 250},  {"80%", 80},    {" 33.3 % ", 33}, {"12.5", 13}, {"0.5", 1},
                 {"", {}},      {"abc", {}},    {"-5", {}},       {"0", {}},    {"12x", {}},
                 {"%", {}},     {"50 %%", {}},  {"inf", {}},      {"nan", {}}};
    // Typed values round to the nearest whole percent (12.5 gives 13, 0.5 gives 1), while zero,
    // negatives, non-finite values and stray characters give no value.
    for (const auto& c : cases) EXPECT_EQ(ParseZoomPercent(c.text), c.percent) << c.text;
    EXPECT_EQ(ZoomPresets(), (std::vector<int>{10, 25, 30, 33, 50, 80, 100, 150, 200, 400, 800}));
}
