#include "FilterTestUtil.h"

#include "filters/FilterCancel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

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
// job whose flag stays down changes no byte.
TEST(FilterCancel, ASupersededRenderStopsInsideTheFilterAndGivesNoPicture) {
    const BitmapPtr src = Disc();
    for (uint8_t type : {kEffectDropShadow, kEffectInnerShadow, kEffectGlow, kEffectInnerGlow, kEffectBlur,
                         kEffectGaussianBevel, kEffectInnerBevel, kEffectOuterBevel, kEffectEmboss,
                         kEffectKaleidoscopeBlur, kEffectNewtonianShadow, kEffectMotionBlur}) {
        SCOPED_TRACE(int(type));
        const std::vector<EffectInstance> stack = {MakeEffectInstance(type)};
        float ox = 0, oy = 0;
        const BitmapPtr plain = ApplyEffectStack(src, stack, ox, oy, FilterJob());
        ASSERT_TRUE(plain && plain != src);

        const CancelFlag flag;
        PollHook hook(&flag);
        const FilterJob job(&flag);
        const BitmapPtr watched = ApplyEffectStack(src, stack, ox, oy, job);
        ASSERT_TRUE(watched);
        EXPECT_TRUE(SamePixels(*plain, *watched));
        const int polls = hook.polls.load();
        EXPECT_GE(polls, plain->Height() / 16);

        hook.polls = 0;
        hook.raiseAt = polls / 2;
        EXPECT_EQ(ApplyEffectStack(src, stack, ox, oy, job), nullptr);
        EXPECT_TRUE(flag.Cancelled());
        // The rest of the stack is not drawn either.
        const std::vector<EffectInstance> two = {MakeEffectInstance(type), MakeEffectInstance(kEffectInvert)};
        EXPECT_EQ(ApplyEffectStack(src, two, ox, oy, job), nullptr);
    }
}

// The share of a render done, as the flag's progress, read at every poll
// (from whichever thread polls; the hook's lock orders the reads).
struct ProgressLog {
    std::mutex m;
    std::vector<double> seen;
    explicit ProgressLog(const CancelFlag& flag) {
        SetFilterPollHook([this, &flag] {
            const std::lock_guard<std::mutex> lock(m);
            seen.push_back(flag.Progress());
        });
    }
    ~ProgressLog() { SetFilterPollHook({}); }
};

// The filter of `type` with a record that changes the picture (the colour
// adjustments' defaults leave it as it is, which is no work to report).
EffectInstance Working(uint8_t type) {
    EffectInstance e = MakeEffectInstance(type);
    if (auto* r = e.params.Get<HueSaturationParams>()) r->hue = 40;
    if (auto* r = e.params.Get<LevelsParams>()) r->rgb.gamma = 1.6f;
    if (auto* r = e.params.Get<BrightnessContrastParams>()) r->contrast = 0.3f;
    return e;
}

// A slow filter reports the rows it has done, not just its start and end:
// within one filter the share rises through many steps and never goes back,
// and a stack gives each filter drawn its own part of the whole (the second
// of two starts at half). A job's progress changes no byte.
TEST(FilterCancel, ASlowFiltersRowsDoneRiseAsTheJobsProgress) {
    const BitmapPtr src = RectOnClear(700, 500, 100, 80, 600, 420, 0xFF4080C0u);
    for (uint8_t type : {kEffectGaussianBlur, kEffectDropShadow, kEffectBlur, kEffectBrightnessContrast,
                         kEffectHueSaturation, kEffectColorFill, kEffectLevels, kEffectInvert, kEffectKaleidoscopeBlur,
                         kEffectMotionBlur, kEffectInnerShadow, kEffectNewtonianShadow, kEffectGlow, kEffectInnerGlow,
                         kEffectInnerBevel, kEffectOuterBevel, kEffectGaussianBevel, kEffectEmboss}) {
        SCOPED_TRACE(int(type));
        std::vector<EffectInstance> stack = {MakeEffectInstance(kEffectInvert), Working(type)};
        float ox = 0, oy = 0;
        const BitmapPtr plain = ApplyEffectStack(src, stack, ox, oy, FilterJob());
        ASSERT_TRUE(plain);

        const CancelFlag flag;
        std::vector<double> seen;
        {
            ProgressLog log(flag);
            const BitmapPtr watched = ApplyEffectStack(src, stack, ox, oy, FilterJob(&flag));
            ASSERT_TRUE(watched);
            EXPECT_TRUE(SamePixels(*plain, *watched));
            seen = log.seen;
        }
        ASSERT_FALSE(seen.empty());
        for (size_t i = 1; i < seen.size(); ++i) ASSERT_GE(seen[i], seen[i - 1]) << i;
        // The slow filter is the second of two drawn: all its polls see at
        // least half, and several shares between half and the end.
        std::vector<double> inside;
        for (double p : seen)
            if (p > 0.5 && p < 1.0 && (inside.empty() || p != inside.back())) inside.push_back(p);
        EXPECT_GE(inside.size(), 10u);
        EXPECT_GE(seen.back(), 0.9);
        EXPECT_GE(seen[seen.size() / 2], 0.5);
    }
}

}  // namespace
