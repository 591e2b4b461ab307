#include "FilterTestUtil.h"

#include "filters/FilterCancel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

namespace {

// A soft disc of changing colour.
BitmapPtr Disc() {
    BitmapPtr src = Bitmap::Create(160, 120);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            const float d = std::hypot(x - 80.0f, y - 60.0f);
            const uint32_t a = uint32_t(std::clamp(45.0f - d, 0.0f, 1.0f) * 255.0f + 0.5f);
            src->SetPixel(x, y, a << 24 | uint32_t(x % 256) << 16 | uint32_t(y % 256) << 8 | 0x40u);
        }
    return src;
}

struct PollHook {
    std::atomic<int> polls{0};
    std::atomic<int> raiseAt{0};  // 0: never
    const CancelFlag* flag = nullptr;
    explicit PollHook(const CancelFlag* f) : flag(f) {
        SetFilterPollHook([this] {
            const int n = ++polls;
            if (n == raiseAt.load()) flag->Cancel();
        });
    }
    ~PollHook() { SetFilterPollHook({}); }
};

// The filters whose cost grows with the picture read their render's cancel
// flag inside their loops, at least once every few rows of the output. A
// flag raised half-way through a render is seen, and the stack then gives no
// picture back, so a part-made one is never taken for the finished one. A
// scope whose flag stays down changes no byte.
TEST(FilterCancel, ASupersededRenderStopsInsideTheFilterAndGivesNoPicture) {
    const BitmapPtr src = Disc();
    for (uint8_t type : {kEffectDropShadow, kEffectInnerShadow, kEffectGlow, kEffectInnerGlow, kEffectBlur,
                         kEffectGaussianBevel, kEffectInnerBevel, kEffectOuterBevel, kEffectEmboss,
                         kEffectKaleidoscopeBlur, kEffectNewtonianShadow, kEffectMotionBlur}) {
        SCOPED_TRACE(int(type));
        const std::vector<EffectInstance> stack = {MakeEffectInstance(type)};
        float ox = 0, oy = 0;
        const BitmapPtr plain = ApplyEffectStack(src, stack, ox, oy);
        ASSERT_TRUE(plain && plain != src);

        const CancelFlag flag;
        PollHook hook(&flag);
        const FilterCancelScope scope(&flag);
        const BitmapPtr watched = ApplyEffectStack(src, stack, ox, oy);
        ASSERT_TRUE(watched);
        EXPECT_TRUE(SamePixels(*plain, *watched));
        const int polls = hook.polls.load();
        EXPECT_GE(polls, plain->Height() / 16);

        hook.polls = 0;
        hook.raiseAt = polls / 2;
        EXPECT_EQ(ApplyEffectStack(src, stack, ox, oy), nullptr);
        EXPECT_TRUE(flag.Cancelled());
        // The rest of the stack is not drawn either.
        const std::vector<EffectInstance> two = {MakeEffectInstance(type), MakeEffectInstance(kEffectInvert)};
        EXPECT_EQ(ApplyEffectStack(src, two, ox, oy), nullptr);
    }
}

}  // namespace
