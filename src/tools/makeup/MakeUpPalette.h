#pragma once
// The make-up palette and the tint blend, apart from any window.
//
// The palette is a 256 x 256 plane of colours: one channel (Channel: 1 red,
// 2 green, 3 blue) is held at the plane's value, the column runs a second
// channel from 0 up to that value and the row the third. Picking a point of
// the plane picks its colour; SetColor finds the point (and channel and
// brightness) of a given colour. In tint presentation the plane is drawn at
// full value and the colour is scaled by Brightness.
//
// The tint blend paints that colour's hue and saturation into a picture while
// each pixel keeps its brightness (the largest of its three channels).

#include "editor/KvClasses.h"
#include "image/KvBitmap.h"

#include <cstdint>
#include <functional>

class TMakeUpPalette {
public:
    static constexpr int PlaneSize = 256;
    // The channel numbers.
    static constexpr int ChannelRed = 1;
    static constexpr int ChannelGreen = 2;
    static constexpr int ChannelBlue = 3;

    // Channel red, brightness 128, point (128, 128), tint off; the plane is
    // rendered and Color is its pixel at the point.
    TMakeUpPalette();

    int Channel = ChannelRed;
    // The value of the constant channel (tint off), or the colour's scale
    // (tint on); 0 .. 255.
    int Brightness = 128;
    TKvPixel Color;
    TKvPoint Point{128, 128};
    bool Tint = false;
    // The rendered plane (format 4114, bounds (0, 0, 256, 256)).
    TKvPixelBuffer Bitmap;
    // The value and channel Bitmap was last rendered with.
    int RenderedValue = -1;
    int RenderedChannel = 0;
    // Called whenever Color, Point or the plane changed (the frame repaints).
    std::function<void()> OnChange;

    // 255 in tint presentation, else Brightness.
    int PlaneValue() const { return Tint ? 255 : Brightness; }
    // Each changes nothing for a value equal to the current one; a value
    // outside 0 .. 255 (1 .. 3 for the channel) is limited to it.
    void SetBrightness(int Value);
    void SetChannel(int Value);
    // Only the presentation flag; nothing is recomputed.
    void SetTint(bool On) { Tint = On; }
    // Point := P limited to the plane; Color := the colour there.
    void SetPoint(TKvPoint P);
    // Picks the colour (Red, Green, Blue): Brightness := its largest channel,
    // Channel := the channel holding it (unless the current one holds it too),
    // Point from the other two channels relative to the largest; in tint
    // presentation the brightness then becomes 255. Black has no hue: it is
    // taken as the darkest grey, at the point of the greys (255, 255).
    void SetColor(uint8_t Red, uint8_t Green, uint8_t Blue);
    // The plane rendered for PlaneValue and Channel (when either changed),
    // Color from Point.
    void Update();
    // The plane for PlaneValue and Channel, unless it is rendered already.
    void RenderPlane();
    // The colour the palette gives at P: the plane's pixel, scaled by
    // Brightness / 255 in tint presentation.
    TKvPixel ColorAt(TKvPoint P) const;
    // The plane's pixel at Point, never scaled: the hue and saturation the
    // tint blend paints, whatever the brightness.
    TKvPixel HueColor() const;

private:
    void Changed();
};

// The palette colour C painted over R (picture coordinates) through Weights:
// each pixel P of Backup with weight w > 0 becomes, in Image,
// N = P + (T - P) * w / 255 where T = C * max(P) / max(C) (max(C) taken as 1
// when below it), scaled up to max(P) where its largest channel fell below
// it, each channel rounded and limited to 0 .. 255. Every pixel keeps its
// brightness (its largest channel) within one level, at full weight taking
// C's hue and saturation; black stays black. Pixels outside Backup, Image or
// Weights are not touched.
void RenderTint(const TKvPixelMask& Weights, TKvPixel C, const TKvPixels& Backup,
                const TKvPixels& Image, const TKvRect& R);
