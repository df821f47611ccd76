/*
 * Gives the geometry for editing a rectangle by its handles: the handle points on its edges and
 * corners, the squares around them, hit testing, and moving edges by hit code.
 */
#include "tools/text/HitRect.h"

#include <algorithm>

namespace {

// Adds in 64 bits so a large A + B cannot overflow, then halves toward zero; Mid(0, 5) is 2.
int32_t Mid(int32_t A, int32_t B) {
    return static_cast<int32_t>((int64_t(A) + B) / 2);
}

} // namespace

TKvRect HandleSquare(const TKvPoint& P, int32_t Size) {
    // A size of 0 means 9.
    if (Size == 0)
        Size = 9;
    // With size 9, h is 4, so the square runs from P - 4 to P + 5 (exclusive) and P is its centre.
    // With size 8, P sits one pixel right of and below the centre.
    const int32_t h = Size / 2;
    return TKvRect{P.X - h, P.Y - h, P.X + Size - h, P.Y + Size - h};
}

TKvPoint HandlePoint(const TKvRect& R, int32_t Code) {
    switch (Code) {
    case hitTop:
        return {Mid(R.Left, R.Right), R.Top};
    case hitTopRight:
        // Right and Bottom are exclusive, so right and bottom handles sit on Right - 1 and Bottom
        // - 1.
        return {R.Right - 1, R.Top};
    case hitRight:
        return {R.Right - 1, Mid(R.Top, R.Bottom)};
    case hitBottomRight:
        return {R.Right - 1, R.Bottom - 1};
    case hitBottom:
        return {Mid(R.Left, R.Right), R.Bottom - 1};
    case hitBottomLeft:
        return {R.Left, R.Bottom - 1};
    case hitLeft:
        return {R.Left, Mid(R.Top, R.Bottom)};
    case hitTopLeft:
        return {R.Left, R.Top};
    default:
        // Any other code, hitInside included, gives the centre.
        return {Mid(R.Left, R.Right), Mid(R.Top, R.Bottom)};
    }
}

TKvCropHit RectHitTest(const TKvRect& R, const TKvPoint& P) {
    // The codes are tried in order and the first square containing P wins, which decides the
    // result where squares overlap on a small rectangle.
    for (int32_t code = hitTop; code <= hitTopLeft; ++code)
        if (HandleSquare(HandlePoint(R, code), 9).Contains(P.X, P.Y))
            return static_cast<TKvCropHit>(code);
    return R.Contains(P.X, P.Y) ? hitInside : hitNone;
}

TKvRect OrderedRect(const TKvPoint& A, const TKvPoint& B) {
    return TKvRect{std::min(A.X, B.X), std::min(A.Y, B.Y), std::max(A.X, B.X), std::max(A.Y, B.Y)};
}

TKvRect OrderedRect(const TKvRect& R) {
    return OrderedRect(TKvPoint{R.Left, R.Top}, TKvPoint{R.Right, R.Bottom});
}

TKvRect MoveEdges(const TKvRect& R, int32_t Code, int32_t DX, int32_t DY) {
    // The factors of the left, right, top and bottom edges, codes 3 to 11.
    static constexpr int8_t Factors[9][4] = {
        {1, 1, 1, 1}, // inside: the whole rectangle
        {0, 0, 1, 0}, // top
        {0, 1, 1, 0}, // top-right
        {0, 1, 0, 0}, // right
        {0, 1, 0, 1}, // bottom-right
        {0, 0, 0, 1}, // bottom
        {1, 0, 0, 1}, // bottom-left
        {1, 0, 0, 0}, // left
        {1, 0, 1, 0}, // top-left
    };
    // Codes outside the table leave R unchanged; the table assumes hitInside to hitTopLeft are
    // consecutive.
    if (Code < hitInside || Code > hitTopLeft)
        return R;
    const int8_t* f = Factors[Code - hitInside];
    // For example, top-right with DX 5 and DY -3 moves Right by 5 and Top by -3; the other edges
    // stay.
    return TKvRect{R.Left + DX * f[0], R.Top + DY * f[2], R.Right + DX * f[1],
                   R.Bottom + DY * f[3]};
}
