// The display transform against Little CMS's own transform.

#include "image/KvColorManagement.h"

#include "support/ColourProfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

using TKind = TKvDisplayTransform::TKind;

// Every blue-green-red triple whose levels are multiples of Step, and 255.
std::vector<uint8_t> Triples(int Step) {
    std::vector<int> levels;
    // Levels run 0, Step, 2·Step and so on while below 255, and 255 is added after. With Step 3
    // that is 0 to 252 (85 levels) plus 255, so 86. With Step 51 it is 0 to 204 (5 levels) plus
    // 255, so 6.
    for (int v = 0; v < 255; v += Step)
        levels.push_back(v);
    levels.push_back(255);
    // Blue is the outer loop and red the inner, so each pixel is three bytes in blue, green, red
    // order. Triples(3) yields 86³ = 636056 pixels.
    std::vector<uint8_t> pixels;
    for (int b : levels)
        for (int g : levels)
            for (int r : levels) {
                pixels.push_back(static_cast<uint8_t>(b));
                pixels.push_back(static_cast<uint8_t>(g));
                pixels.push_back(static_cast<uint8_t>(r));
            }
    return pixels;
}

// The greatest difference of two sample lists, and where it is.
int MaxDifference(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B,
                  std::size_t& Where) {
    int worst = 0;
    Where = 0;
    // Only the shorter list's length is compared, so extra samples in the longer list are ignored.
    // On empty input the result is 0 with Where 0.
    for (std::size_t i = 0; i < std::min(A.size(), B.size()); ++i) {
        // The uint8_t samples promote to int, so the difference can go negative before abs. For
        // example 3 - 250 gives -247, which becomes 247.
        const int d = std::abs(A[i] - B[i]);
        // The strict comparison keeps the first position among equal worst differences.
        if (d > worst) {
            worst = d;
            Where = i;
        }
    }
    return worst;
}

// One parameterised case: the profile makers for the picture and display sides, the Kind that
// Create must choose, and the ForceLittleCms flag passed through to Create.
struct TCase {
    const char* Name;
    std::vector<uint8_t> (*Picture)();
    std::vector<uint8_t> (*Display)();
    TKind Kind;
    bool ForceLittleCms;
};

// An empty profile; the cases below expect it to act as sRGB, since None on both sides gives
// Identity.
std::vector<uint8_t> None() {
    return {};
}

// Runs EqualsLittleCmsWithinOneLevel once for each TCase listed in INSTANTIATE_TEST_SUITE_P.
class DisplayTransformTest : public ::testing::TestWithParam<TCase> {};

TEST_P(DisplayTransformTest, EqualsLittleCmsWithinOneLevel) {
    const TCase& c = GetParam();
    // Each profile maker is called once, so Create and the Little CMS reference get the same
    // bytes.
    const std::vector<uint8_t> picture = c.Picture(), display = c.Display();
    const auto transform = TKvDisplayTransform::Create(picture, display, c.ForceLittleCms);
    ASSERT_TRUE(transform);
    // Checking Kind ensures the pixel comparison below exercises the path the case intends.
    EXPECT_EQ(transform->Kind(), c.Kind);

    std::vector<uint8_t> pixels = Triples(3);
    const std::size_t count = pixels.size() / 3;
    // Little CMS's own: its exact (floating-point) result rounded, or for the
    // kind that is Little CMS's 8-bit transform, that.
    const std::vector<uint8_t> expected =
        c.Kind == TKind::LittleCms ? LittleCmsTransform8(picture, display, pixels.data(), count)
                                   : LittleCmsTransform(picture, display, pixels.data(), count);
    // ConvertRow overwrites the buffer in place, which is why expected was computed from the same
    // pixels first.
    transform->ConvertRow(pixels.data(), static_cast<int>(count));
    std::size_t where = 0;
    const int worst = MaxDifference(pixels, expected, where);
    // A tolerance of one level allows for rounding. Dividing the sample index by 3 gives the
    // pixel, so sample 301 is pixel 100.
    EXPECT_LE(worst, 1) << "at sample " << where << " (pixel " << where / 3 << ")";
}

// A grey picture's pixels are grey: each level becomes Little CMS's grey-to-display colour.
TEST(DisplayTransformGrey, GreyPixelsEqualLittleCms) {
    const std::vector<uint8_t> grey = GreyProfile();
    // The empty display stands for sRGB; the monitor profile gives a second, different target.
    for (const std::vector<uint8_t>& display : {std::vector<uint8_t>{}, MonitorProfile()}) {
        const auto transform = TKvDisplayTransform::Create(grey, display);
        ASSERT_EQ(transform->Kind(), TKind::Gray);
        // levels is the one-channel input for Little CMS, one byte per level. pixels repeats each
        // level as three equal samples for the transform.
        std::vector<uint8_t> levels(256), pixels;
        for (int v = 0; v < 256; ++v) {
            levels[static_cast<std::size_t>(v)] = static_cast<uint8_t>(v);
            pixels.insert(pixels.end(), 3, static_cast<uint8_t>(v));
        }
        // The result is compared sample for sample with the three-sample pixels after conversion.
        const std::vector<uint8_t> expected =
            LittleCmsTransform(grey, display, levels.data(), levels.size());
        transform->ConvertRow(pixels.data(), 256);
        std::size_t where = 0;
        // Pixel v holds level v, so the sample index divided by 3 names the level.
        EXPECT_LE(MaxDifference(pixels, expected, where), 1) << "level " << where / 3;
        // The curve is no identity: the test would otherwise show nothing.
        EXPECT_NE(pixels, std::vector<uint8_t>(pixels.size(), 0));
        // Sample 384 is the blue sample of level 128; a change there shows the curve differs from
        // identity at mid grey.
        EXPECT_NE(pixels[3 * 128], 128);
    }
}

// Each instantiated test is named from its case's Name by the lambda, so Names must be distinct.
INSTANTIATE_TEST_SUITE_P(
    Profiles, DisplayTransformTest,
    ::testing::Values(
        TCase{"AdobeToSrgb", AdobeRgbProfile, None, TKind::MatrixShaper, false},
        TCase{"ProPhotoToSrgb", ProPhotoLikeProfile, None, TKind::MatrixShaper, false},
        TCase{"AdobeToMonitor", AdobeRgbProfile, MonitorProfile, TKind::MatrixShaper, false},
        TCase{"NoneToMonitor", None, MonitorProfile, TKind::MatrixShaper, false},
        TCase{"NoneToSrgb", None, None, TKind::Identity, false},
        TCase{"SrgbToSrgb", SrgbProfile, None, TKind::Identity, false},
        TCase{"SameProfileBothSides", AdobeRgbProfile, AdobeRgbProfile, TKind::Identity, false},
        TCase{"AdobeToSrgbLittleCms", AdobeRgbProfile, None, TKind::LittleCms, true},
        TCase{"ProPhotoToMonitorLittleCms", ProPhotoLikeProfile, MonitorProfile, TKind::LittleCms,
              true}),
    [](const ::testing::TestParamInfo<TCase>& Info) { return std::string(Info.param.Name); });

// Profiles that cannot serve count as sRGB on their side; nothing breaks.
TEST(DisplayTransformFallback, UnusableProfilesCountAsSrgb) {
    std::vector<uint8_t> truncated = AdobeRgbProfile();
    // Keeping only the first half of a valid profile cuts it off partway through.
    truncated.resize(truncated.size() / 2);
    // 600 bytes of one repeated value, not a profile.
    std::vector<uint8_t> garbage(600, 0x5A);
    const std::vector<uint8_t> tiny{1, 2, 3};
    struct TFallback {
        const char* Name;
        std::vector<uint8_t> Picture, Display;
    };
    const TFallback cases[] = {
        {"truncated picture profile", truncated, {}},
        {"garbage picture profile", garbage, {}},
        {"three bytes", tiny, {}},
        {"Lab picture profile", LabProfile(), {}},
        {"grey display profile", {}, GreyProfile()},
        {"garbage display profile", {}, garbage},
    };
    // Each unusable case must still yield a transform that reports identity and leaves pixels
    // untouched. Triples(51) gives 216 pixels to check.
    for (const TFallback& f : cases) {
        const auto transform = TKvDisplayTransform::Create(f.Picture, f.Display);
        ASSERT_TRUE(transform) << f.Name;
        EXPECT_TRUE(transform->IsIdentity()) << f.Name;
        std::vector<uint8_t> pixels = Triples(51), before = pixels;
        transform->ConvertRow(pixels.data(), static_cast<int>(pixels.size() / 3));
        EXPECT_EQ(pixels, before) << f.Name;
    }
    // A broken display profile with a real picture profile: the picture to sRGB.
    const auto toSrgb = TKvDisplayTransform::Create(AdobeRgbProfile(), garbage);
    // Only the display side falls back; the picture profile still drives a matrix-shaper
    // conversion.
    EXPECT_EQ(toSrgb->Kind(), TKind::MatrixShaper);
}

TEST(DisplayTransformCache, SharesOneTransformPerPair) {
    const std::vector<uint8_t> adobe = AdobeRgbProfile(), monitor = MonitorProfile();
    // Get matches on profile contents: b passes a separate copy of the bytes, yet must return the
    // same object as a.
    const auto a = TKvDisplayTransform::Get(adobe, {});
    const auto b = TKvDisplayTransform::Get(std::vector<uint8_t>(adobe), {});
    const auto c = TKvDisplayTransform::Get(adobe, monitor);
    EXPECT_EQ(a.get(), b.get());
    // A different display profile makes a different pair and therefore a different transform.
    EXPECT_NE(a.get(), c.get());
    EXPECT_EQ(c->Kind(), TKind::MatrixShaper);
    // Older pairs leave the cache as new ones come; a transform still held stays valid.
    for (int i = 0; i < 12; ++i)
        TKvDisplayTransform::Get(
            MatrixShaperProfile({{0.64, 0.33, 1}, {0.3, 0.6, 1}, {0.15, 0.06, 1}}, 1.5 + i * 0.1,
                                "filler"),
            {});
    // Twelve filler profiles with gammas 1.5 to 2.6 have gone through Get. Held by its shared
    // pointer, a must still convert, and the red sample moving from 220 shows it does real work.
    uint8_t pixel[3] = {40, 40, 220};
    a->ConvertRow(pixel, 1);
    EXPECT_NE(pixel[2], 220);
}

// Converting an area changes exactly that area, the same way whether shared
// among threads (a large area) or done row by row.
TEST(DisplayTransformArea, ConvertsOnlyTheRectangle) {
    const auto transform = TKvDisplayTransform::Create(AdobeRgbProfile(), {});
    // The stride adds 4 bytes of padding after each 2100-byte row.
    const int width = 700, height = 400, stride = width * 3 + 4;
    std::vector<uint8_t> memory(static_cast<std::size_t>(stride) * height);
    for (std::size_t i = 0; i < memory.size(); ++i)
        memory[i] = static_cast<uint8_t>(i * 31 + i / 977);
    const std::vector<uint8_t> before = memory;
    TKvPixels pixels;
    // The view starts at (10, 20) in picture coordinates, so memory column x is picture x + 10 and
    // row y is picture y + 20.
    InitPixels(pixels, TKvRect{10, 20, 10 + width, 20 + height}, memory.data(), KvPixelFormat24,
               stride);
    const TKvRect area{15, 25, 710, 410}; // the rectangle within the view
    // The requested area reaches x 900, past the view's right edge at 710. Only its part within
    // the view, area, may change.
    transform->Convert(pixels, TKvRect{15, 25, 900, 410});
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::size_t at =
                static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 3;
            uint8_t expected[3] = {before[at], before[at + 1], before[at + 2]};
            // Reference per pixel: a pixel inside area is converted singly with ConvertRow, while
            // any other pixel must equal its old bytes.
            if (area.Contains(x + 10, y + 20))
                transform->ConvertRow(expected, 1);
            ASSERT_TRUE(std::equal(expected, expected + 3,
                                   memory.begin() + static_cast<std::ptrdiff_t>(at)))
                << x << ", " << y;
        }
    // The padding after each row is left alone.
    for (int y = 0; y < height; ++y)
        for (int k = width * 3; k < stride; ++k) {
            // k runs from 2100 to 2103, the padding bytes that follow row y.
            const std::size_t at =
                static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(k);
            ASSERT_EQ(memory[at], before[at]);
        }
}

} // namespace
