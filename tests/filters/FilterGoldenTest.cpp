/*
 * Pins each filter's output bytes as 64-bit hashes over one synthetic image, so a kernel rewrite
 * that changes any byte fails here. Fixture draws the image once and hands the same bitmap to
 * every run. Hash folds the output size, the integer part of the offset and every pixel into one
 * value. kCases pairs a filter type and an optional parameter edit with its expected hash. The
 * test applies each case through the registry at one thread on the active instruction-set level,
 * then at max(threads, 4) on every available level, and compares, or prints fresh hashes when
 * FILTER_GOLDEN_PRINT is set.
 */
#include "FilterTestUtil.h"

#include "platform/CpuLevel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <omp.h>

namespace {

// The bytes each filter gives on one fixture, pinned as hashes: kernels are
// rewritten for speed (threads, vector lanes, work skipped where it changes
// nothing), and any change to a single output byte shows here. The fixture is
// large enough for every row loop to go parallel, and each case runs on one
// thread and on several, at every instruction-set level the machine has.

// A soft disk and a ring with a hole (semi-transparent rims, flat runs, a
// ridge down the middle of each) in varying colour, on transparency.
const Bitmap& Fixture() {
    // Built on the first call and kept, so every case and every run hashes the same input bytes.
    static BitmapPtr src;
    if (src) return *src;
    src = Bitmap::Create(320, 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            // d is the distance to the disk's centre (100, 120) and e the distance to the ring's
            // centre (235, 110).
            const float d = std::hypot(x - 100.0f, y - 120.0f);
            const float e = std::hypot(x - 235.0f, y - 110.0f);
            // Alpha is 1 inside radius 79.5 and 0 beyond 80.5, with a one-pixel ramp between; at d
            // = 80 it is 0.5.
            float a = std::clamp(80.5f - d, 0.0f, 1.0f);
            // The ring is the smaller of an outer falloff near e = 70 and an inner one near e =
            // 25, so the hole stays clear; at e = 25.5 the inner term gives 0.5. The larger of
            // ring and disk wins where they meet.
            a = std::max(a, std::min(std::clamp(70.0f - e, 0.0f, 1.0f), std::clamp(e - 25.0f, 0.0f, 1.0f)));
            if (x > 290 && y > 200) a = 0.5f;  // a half-transparent block touching the image border
            // Rounded to the nearest byte, so a = 0.5 gives 128.
            const uint32_t A = uint32_t(a * 255.0f + 0.5f);
            // Red is 3x, green 5y and blue x xor y, each wrapped to a byte, so the colour changes
            // across every region.
            src->SetPixel(x, y, A << 24 | uint32_t((x * 3) & 0xFF) << 16 | uint32_t((y * 5) & 0xFF) << 8 |
                                    uint32_t((x ^ y) & 0xFF));
        }
    return *src;
}

// Each value is xored in and then multiplied by the prime, the FNV-1a step, so both the order and
// the value of every pixel count.
uint64_t Hash(const FilterRun& r) {
    uint64_t h = 1469598103934665603ull;
    auto add = [&](uint64_t v) {
        h ^= v;
        h *= 1099511628211ull;
    };
    // Size and offset go in first, so a filter that grows, shrinks or moves its output changes the
    // hash even when the pixels match.
    add(uint64_t(r.out->Width()));
    add(uint64_t(r.out->Height()));
    // The offsets are cut to whole numbers before hashing, so a change below one pixel in ox or oy
    // does not show.
    add(uint64_t(int64_t(r.ox)));
    add(uint64_t(int64_t(r.oy)));
    for (int y = 0; y < r.out->Height(); ++y)
        for (int x = 0; x < r.out->Width(); ++x) add(r.out->Pixel(x, y));
    return h;
}

// One pinned output: a null edit keeps the filter's default record.
struct GoldenCase {
    const char* name;
    uint8_t type;
    void (*edit)(EffectParams&);
    uint64_t hash;
};

// The edit must ask for the record type that belongs to the case's filter type.
template <class R>
R& Rec(EffectParams& p) {
    return *p.Get<R>();
}

// With FILTER_GOLDEN_PRINT set, each run prints a line holding the name, level, thread count and
// hash, ready to copy into the matching entry.
const GoldenCase kCases[] = {
    {"drop shadow", kEffectDropShadow, nullptr, 0xc4107ec71e6ea8c5ull},
    {"drop shadow hard", kEffectDropShadow, [](EffectParams& p) { Rec<DropShadowParams>(p).softness = 0; }, 0x941ada946590130dull},
    {"inner shadow", kEffectInnerShadow, nullptr, 0x4b821e9424bb2894ull},
    {"glow", kEffectGlow, [](EffectParams& p) { Rec<GlowParams>(p).softness = 5; }, 0x94b98806baed0567ull},
    {"inner glow", kEffectInnerGlow, [](EffectParams& p) { Rec<InnerGlowParams>(p).softness = 5; }, 0x7ddeed9f8904a308ull},
    {"blur", kEffectBlur, nullptr, 0xe1a021840bbb6b4aull},
    {"gaussian blur", kEffectGaussianBlur, nullptr, 0x7655b753939ec621ull},
    {"gaussian bevel", kEffectGaussianBevel, nullptr, 0x12990c4514b3d9a4ull},
    {"gaussian bevel wide", kEffectGaussianBevel,
     [](EffectParams& p) {
         Rec<GaussianBevelParams>(p).width = 23;
         Rec<GaussianBevelParams>(p).softness = 6;
         Rec<GaussianBevelParams>(p).angle = 300;
     },
     0x6a98fd30250029e1ull},
    {"inner bevel", kEffectInnerBevel, nullptr, 0x1a619c6616ebd9b5ull},
    {"inner bevel ball", kEffectInnerBevel,
     [](EffectParams& p) {
         Rec<InnerBevelParams>(p).width = 5.5f;
         Rec<InnerBevelParams>(p).softness = 3;
         Rec<InnerBevelParams>(p).profile = kBevelBall;
     },
     0x1572fbff0808aecaull},
    {"inner bevel wide", kEffectInnerBevel,
     [](EffectParams& p) {
         Rec<InnerBevelParams>(p).width = 60;
         Rec<InnerBevelParams>(p).softness = 40;
         Rec<InnerBevelParams>(p).profile = kBevelCustom;
         Rec<InnerBevelParams>(p).points = {{0, 0}, {0.3f, 0.7f}, {1, 1}};
     },
     0x79e4d06f188d403bull},
    {"outer bevel", kEffectOuterBevel, nullptr, 0x4d3e18af9f4fdea4ull},
    {"outer bevel colour", kEffectOuterBevel,
     [](EffectParams& p) {
         Rec<OuterBevelParams>(p).width = 14;
         Rec<OuterBevelParams>(p).softness = 3;
         Rec<OuterBevelParams>(p).useObjectColor = false;
         Rec<OuterBevelParams>(p).profile = kBevelSmooth;
     },
     0xd706175d3e1eb6b8ull},
    {"emboss", kEffectEmboss, nullptr, 0x65697a7ecbfbd06full},
    // Sizes past the bounded distance search and the blur radius cap.
    {"glow wide", kEffectGlow,
     [](EffectParams& p) {
         Rec<GlowParams>(p).width = 100;
         Rec<GlowParams>(p).softness = 300;
     },
     0x62df7dcdc980d7beull},
    {"emboss wide", kEffectEmboss,
     [](EffectParams& p) {
         Rec<EmbossParams>(p).width = 80;
         Rec<EmbossParams>(p).softness = 270;
     },
     0x5ea9e86a03477069ull},
    {"outer bevel wide", kEffectOuterBevel,
     [](EffectParams& p) {
         Rec<OuterBevelParams>(p).width = 90;
         Rec<OuterBevelParams>(p).softness = 200;
     },
     0x64de43e099ffb1c0ull},
    {"blur wide", kEffectBlur, [](EffectParams& p) { Rec<BlurParams>(p).radius = 1.2f; }, 0xf6bee7a25804c075ull},
    {"gaussian blur wide", kEffectGaussianBlur, [](EffectParams& p) { Rec<GaussianBlurParams>(p).radius = 1.2f; }, 0x06f2b83a27d4dd20ull},
    {"kaleidoscope", kEffectKaleidoscopeBlur, nullptr, 0xc49164c998f4bbf0ull},
    {"kaleidoscope narrow", kEffectKaleidoscopeBlur,
     [](EffectParams& p) { Rec<KaleidoscopeBlurParams>(p).width = 1; }, 0xd803f1eef7537fafull},
    {"kaleidoscope wide", kEffectKaleidoscopeBlur,
     [](EffectParams& p) { Rec<KaleidoscopeBlurParams>(p).width = 45; }, 0xa1cf00a185ccd319ull},
    {"kaleidoscope taps spread past 64 a side", kEffectKaleidoscopeBlur,
     [](EffectParams& p) { Rec<KaleidoscopeBlurParams>(p).width = 300; }, 0xf9c0f3e7be792041ull},
    {"brightness contrast", kEffectBrightnessContrast,
     [](EffectParams& p) {
         Rec<BrightnessContrastParams>(p).brightness = 0.2f;
         Rec<BrightnessContrastParams>(p).contrast = 0.3f;
     },
     0x2f60182307a71c53ull},
    {"hue saturation", kEffectHueSaturation,
     [](EffectParams& p) {
         Rec<HueSaturationParams>(p).hue = 40;
         Rec<HueSaturationParams>(p).saturation = 0.3f;
         Rec<HueSaturationParams>(p).lightness = -0.1f;
     },
     0x26afb5d059a78a76ull},
    {"colorize", kEffectHueSaturation,
     [](EffectParams& p) {
         Rec<HueSaturationParams>(p).hue = 200;
         Rec<HueSaturationParams>(p).colorize = 1;
     },
     0x3211bd2a3a0c3b53ull},
    {"color fill", kEffectColorFill, nullptr, 0x851e890899d5e9e3ull},
    {"levels", kEffectLevels,
     [](EffectParams& p) {
         Rec<LevelsParams>(p).rgb.gamma = 1.6f;
         Rec<LevelsParams>(p).red.inputLow = 30;
         Rec<LevelsParams>(p).blue.outputHigh = 200;
     },
     0x1d8bdab3e697fb83ull},
    {"invert", kEffectInvert, nullptr, 0x4f81ac4064442463ull},
    {"newtonian shadow", kEffectNewtonianShadow, nullptr, 0x0497e768050ea9f7ull},
    {"motion blur", kEffectMotionBlur, nullptr, 0x556d405456d98c42ull},
    {"motion blur slanted", kEffectMotionBlur,
     [](EffectParams& p) {
         Rec<MotionBlurParams>(p).angle = 30;
         Rec<MotionBlurParams>(p).length = 41;
     },
     0xc9c78b157aad707dull},
};

TEST(FilterGolden, OutputsKeepTheirBytesOnAnyThreadCount) {
    // In print mode nothing is compared, so hashes can be regenerated after an intended output
    // change.
    const bool print = std::getenv("FILTER_GOLDEN_PRINT") != nullptr;
    // Kept so the thread count can be put back after each run.
    const int threads = omp_get_max_threads();
    // One thread at the best instruction-set level, then several at every level.
    std::vector<std::pair<CpuLevel, int>> runs = {{ActiveCpuLevel(), 1}};
    // At least four threads, so the parallel row loops really split, even on a machine that
    // reports fewer.
    for (CpuLevel level : AvailableCpuLevels()) runs.push_back({level, std::max(threads, 4)});
    for (const GoldenCase& c : kCases) {
        EffectInstance e = MakeEffectInstance(c.type);
        if (c.edit) c.edit(e.params);
        for (const auto& [level, n] : runs) {
            // The level is held for this run's scope only.
            const ScopedCpuLevel hold(level);
            omp_set_num_threads(n);
            FilterRun r;
            // The filter's registry entry is called directly rather than a stack, with a job that
            // carries no cancel flag, so only this one filter's bytes are hashed.
            r.out = FindEffectTypeInfo(c.type).apply(Fixture(), e.params, r.ox, r.oy, FilterJob());
            // Restored before the assertion: a failed ASSERT leaves the test, which would
            // otherwise keep n threads set.
            omp_set_num_threads(threads);
            ASSERT_TRUE(r.out) << c.name;
            const uint64_t h = Hash(r);
            // The hash is printed as 16 hex digits with an ull suffix, the form the table uses.
            if (print) std::printf("%s %s %d 0x%016" PRIx64 "ull\n", c.name, CpuLevelName(level), n, h);
            else EXPECT_EQ(h, c.hash) << c.name << " at " << CpuLevelName(level) << " on " << n << " threads";
        }
    }
}

}  // namespace
