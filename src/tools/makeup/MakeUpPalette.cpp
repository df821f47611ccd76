#include "tools/makeup/MakeUpPalette.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Round to the nearest integer, halves to even, limited to 0 .. 255.
uint8_t RoundByte(double Value) {
    return static_cast<uint8_t>(std::clamp(std::nearbyint(Value), 0.0, 255.0));
}

// The plane's pixel at (X, Y) for the constant channel at V, from the table of
// round (V / 255 * i).
TKvPixel PlanePixel(int Channel, uint8_t C, uint8_t B, uint8_t A) {
    switch (Channel) {
    case TMakeUpPalette::ChannelGreen:
        return MakePixel(A, C, B);
    case TMakeUpPalette::ChannelBlue:
        return MakePixel(B, A, C);
    default:
        return MakePixel(C, B, A);
    }
}

} // namespace

TMakeUpPalette::TMakeUpPalette() {
    Bitmap.Allocate(KvPixelFormat24, TKvRect{0, 0, PlaneSize, PlaneSize});
    Update();
}

void TMakeUpPalette::Changed() {
    if (OnChange)
        OnChange();
}

void TMakeUpPalette::SetBrightness(int Value) {
    Value = std::clamp(Value, 0, 255);
    if (Value == Brightness)
        return;
    Brightness = Value;
    Update();
}

void TMakeUpPalette::SetChannel(int Value) {
    Value = std::clamp(Value, int{ChannelRed}, int{ChannelBlue});
    if (Value == Channel)
        return;
    Channel = Value;
    Update();
}

void TMakeUpPalette::SetPoint(TKvPoint P) {
    P = TKvPoint{std::clamp(P.X, 0, PlaneSize - 1), std::clamp(P.Y, 0, PlaneSize - 1)};
    if (P == Point)
        return;
    Point = P;
    Color = ColorAt(Point);
    Changed();
}

void TMakeUpPalette::SetColor(uint8_t Red, uint8_t Green, uint8_t Blue) {
    if (MakePixel(Red, Green, Blue) == Color)
        return;
    const std::array<uint8_t, 3> rgb{Red, Green, Blue};
    const uint8_t m = std::max({Red, Green, Blue});
    Brightness = m;
    if (rgb[Channel - 1] < m)
        Channel = static_cast<int>(std::max_element(rgb.begin(), rgb.end()) - rgb.begin()) + 1;
    // The other two channels relative to the largest; black, which has none,
    // is taken as the darkest grey.
    const auto relative = [m](uint8_t Component) {
        return m == 0 ? 255 : RoundByte(static_cast<double>(Component) / m * 255.0);
    };
    // Channel 1: x from green, y from blue; 2: x from blue, y from red; 3: x
    // from red, y from green.
    const int xFrom = Channel % 3, yFrom = (Channel + 1) % 3;
    Point = TKvPoint{relative(rgb[xFrom]), relative(rgb[yFrom])};
    // SetBrightness would change nothing when the value stays: update anyway.
    Brightness = PlaneValue();
    Update();
}

void TMakeUpPalette::RenderPlane() {
    const int v = PlaneValue();
    if (v == RenderedValue && Channel == RenderedChannel && Bitmap.Bits)
        return;
    // Row and column values are the same table: round (k * i), k = v / 255.
    const double k = static_cast<double>(v) / (PlaneSize - 1);
    std::array<uint8_t, PlaneSize> ramp{};
    for (int i = 0; i < PlaneSize; ++i)
        ramp[i] = RoundByte(k * i);
    const auto c = static_cast<uint8_t>(v);
    for (int y = 0; y < PlaneSize; ++y) {
        auto* row = reinterpret_cast<TKvPixel*>(Bitmap.PixelAt(0, y));
        for (int x = 0; x < PlaneSize; ++x)
            row[x] = PlanePixel(Channel, c, ramp[x], ramp[y]);
    }
    RenderedValue = v;
    RenderedChannel = Channel;
}

namespace {

TKvPixel PlaneAt(const TKvPixelBuffer& Plane, TKvPoint P) {
    if (!Plane.Bits)
        return TKvPixel{};
    return *reinterpret_cast<const TKvPixel*>(
        Plane.PixelAt(std::clamp(P.X, 0, TMakeUpPalette::PlaneSize - 1),
                      std::clamp(P.Y, 0, TMakeUpPalette::PlaneSize - 1)));
}

} // namespace

TKvPixel TMakeUpPalette::ColorAt(TKvPoint P) const {
    const TKvPixel pixel = PlaneAt(Bitmap, P);
    if (!Tint)
        return pixel;
    const double scale = Brightness / 255.0;
    return TKvPixel{RoundByte(pixel.B * scale), RoundByte(pixel.G * scale),
                    RoundByte(pixel.R * scale)};
}

TKvPixel TMakeUpPalette::HueColor() const {
    return PlaneAt(Bitmap, Point);
}

void TMakeUpPalette::Update() {
    RenderPlane();
    Color = ColorAt(Point);
    Changed();
}

void RenderTint(const TKvPixelMask& Weights, TKvPixel C, const TKvPixels& Backup,
                const TKvPixels& Image, const TKvRect& R) {
    TKvRect r = IntersectRect(R, Weights.GetBounds());
    r = IntersectRect(r, Backup.GetBounds());
    r = IntersectRect(r, Image.GetBounds());
    if (r.IsEmpty() || !Weights.Data() || !Backup.Bits || !Image.Bits ||
        Backup.PixelSize != sizeof(TKvPixel) || Image.PixelSize != sizeof(TKvPixel))
        return;
    const float maxC = std::max(1.0f, static_cast<float>(std::max({C.R, C.G, C.B})));
    // The colour per unit of brightness.
    const float cb = C.B / maxC, cg = C.G / maxC, cr = C.R / maxC;
    const auto channel = [](float N) {
        return static_cast<uint8_t>(std::clamp(std::nearbyint(N), 0.0f, 255.0f));
    };
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
        const uint8_t* w = Weights.ValueAt(r.Left, y);
        const auto* in = reinterpret_cast<const TKvPixel*>(Backup.PixelAt(r.Left, y));
        auto* out = reinterpret_cast<TKvPixel*>(Image.PixelAt(r.Left, y));
        for (int32_t i = 0; i < r.Width(); ++i) {
            if (w[i] == 0)
                continue;
            const TKvPixel p = in[i];
            const float maxP = std::max({p.R, p.G, p.B});
            const float weight = w[i] / 255.0f;
            float nb = p.B + (cb * maxP - p.B) * weight;
            float ng = p.G + (cg * maxP - p.G) * weight;
            float nr = p.R + (cr * maxP - p.R) * weight;
            // Between the pixel and its tint the largest channel may sink (their
            // largest channels differ): brought back up, the soft edge of a
            // stroke keeps the brightness too instead of darkening.
            const float maxN = std::max({nb, ng, nr});
            if (maxN > 0 && maxN < maxP) {
                const float up = maxP / maxN;
                nb *= up;
                ng *= up;
                nr *= up;
            }
            out[i] = TKvPixel{channel(nb), channel(ng), channel(nr)};
        }
    }
}
