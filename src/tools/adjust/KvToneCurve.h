#pragma once
// The brightness/contrast tool's pixel work, free of the GUI: the straight-line
// tone curve and its 256-entry lookup table, the two points that brightness and
// contrast (or the automatic measurement) give, the measurement of a picture's
// darkest and brightest levels, and the table applied to every channel.

#include "editor/KvClasses.h"
#include "image/KvBitmap.h"

#include <cstdint>
#include <vector>

// A lookup table of 16-bit entries, indexed by the input level.
using TKvLUT = std::vector<uint16_t>;

// MaxValue when V is above it, 0 when V is below 0, else V rounded half to even.
int32_t ClampRound(int32_t MaxValue, double V);

// A piece of a tone curve between two points (x, y). Setting a point stores it
// and recalculates the piece.
class TKvCurveSegment {
public:
    struct TPoint {
        double X = 0;
        double Y = 0;
    };
    virtual ~TKvCurveSegment() = default;
    TPoint StartPoint;
    TPoint EndPoint;
    void SetStartPoint(const TPoint& P) {
        StartPoint = P;
        Recalculate();
    }
    void SetEndPoint(const TPoint& P) {
        EndPoint = P;
        Recalculate();
    }
    virtual void Recalculate() {}
    // Fills Table[i] for every integer i from ceil(XStart) to XEnd inclusive
    // (held to the table).
    virtual void FillTable(int32_t MaxValue, TKvLUT& Table, double XEnd, double XStart) const = 0;
};

// The straight line through both points; a vertical line (both x equal) has
// an infinite slope and fills nothing.
class TKvLineSegment : public TKvCurveSegment {
public:
    double Slope = 0;
    double Intercept = 0;
    void Recalculate() override;
    void FillTable(int32_t MaxValue, TKvLUT& Table, double XEnd, double XStart) const override;
};

// Table := MaxValue + 1 entries of the line through the two points of Points.
// Answers 0, or 0x80004005 (Table empty) when Points does not hold exactly two
// points or MaxValue is below 0.
uint32_t MakeLineTable(const TKvPointList& Points, int32_t MaxValue, TKvLUT& Table);

// The two points of the line for Brightness and Contrast (each -127 ... 127):
// for C >= 0 (C - B, 0) and (255 - B - C, 255), for C < 0 (-B, -C) and
// (255 - B, 255 + C).
TKvPointList BrightnessContrastPoints(int32_t Brightness, int32_t Contrast);

// The darkest and brightest levels of a picture as the automatic correction
// measures them (the darkest non-black and brightest non-white pixels met so
// far give them, channel by channel).
struct TKvAutoLevels {
    int32_t Min = 0;
    int32_t Max = 255;
    // Min and Max give a usable line (Min below Max); a picture of one colour,
    // or of black and white only, gives none.
    bool Usable() const { return Min < Max; }
    // The brightness and contrast that the levels stand for.
    int32_t Brightness() const { return 127 - (Min + Max) / 2; }
    int32_t Contrast() const { return (Min - Max + 256) / 2; }
};
// Bands: how many bands of rows are measured side by side (0: as many as the
// cores and the picture's size suit); the result does not depend on it.
TKvAutoLevels MeasureAutoLevels(const TKvPixels& Pixels, int Bands = 0);

// Every channel of Target's pixels inside Rect becomes the low byte of
// Table[the same channel of Source at the same place]; both views 24-bit,
// Table of 256 entries. Large areas share the rows among the cores.
void ApplyToneTable(const TKvPixels& Source, const TKvPixels& Target, const TKvRect& Rect,
                    const TKvLUT& Table);

// The table of the automatic correction for Levels: the line from (Min, 0) to
// (Max, 255), or the identity when the levels are not usable (a vertical line
// would turn the picture black).
TKvLUT AutoCorrectionTable(const TKvAutoLevels& Levels);
// The table for Brightness and Contrast.
TKvLUT BrightnessContrastTable(int32_t Brightness, int32_t Contrast);
