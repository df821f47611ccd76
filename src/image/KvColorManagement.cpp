/*
 * Builds colour transforms on Little CMS for 8-bit pixels. TKvColorTransform turns pixels tagged
 * with an ICC profile into sRGB, or sRGB into an RGB profile, on blue-green-red, grey or CMYK
 * rows. TKvDisplayTransform maps 24-bit rows from a picture profile to a display profile. Create
 * picks one of four kinds: leave pixels alone, per-channel lookup tables for grey pictures, float
 * tables built from the matrix and curves of both profiles, or a full Little CMS transform. Get
 * caches the eight most recently used transforms by the bytes of both profiles. Convert splits a
 * rectangle's rows across workers, and PictureProfile finds a picture's embedded profile.
 */
#include "image/KvColorManagement.h"

#include <lcms2.h>

#include "image/KvParallel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Little CMS would report broken profiles through a global handler; a broken
// profile simply gives no transform here.
void SilenceLittleCms() {
    static std::once_flag Once;
    std::call_once(Once, [] { cmsSetLogErrorHandler(nullptr); });
}

// A Little CMS object freed with its owner: a profile, a curve, a transform.
template <class THandle, auto Free>
struct TLcmsOwned {
    // Frees a non-null handle when the owner goes out of scope. Copying is deleted, which also
    // leaves the type without moves, so owners that must live in containers are held through
    // unique_ptr.
    THandle Handle = nullptr;
    explicit TLcmsOwned(THandle H) : Handle(H) {}
    ~TLcmsOwned() {
        if (Handle)
            Free(Handle);
    }
    TLcmsOwned(const TLcmsOwned&) = delete;
    TLcmsOwned& operator=(const TLcmsOwned&) = delete;
};
using TProfile = TLcmsOwned<cmsHPROFILE, cmsCloseProfile>;
using TCurve = TLcmsOwned<cmsToneCurve*, cmsFreeToneCurve>;
using TTransform = TLcmsOwned<cmsHTRANSFORM, cmsDeleteTransform>;

cmsHPROFILE OpenProfile(std::span<const uint8_t> Icc) {
    SilenceLittleCms();
    // Anything shorter than the 128-byte ICC header plus its 4-byte tag count is refused, as is
    // anything too long for a 32-bit size.
    if (Icc.size() < 132 || Icc.size() > 0x7FFFFFFF)
        return nullptr;
    return cmsOpenProfileFromMem(Icc.data(), static_cast<cmsUInt32Number>(Icc.size()));
}

// Only RGB, grey and CMYK profiles give a model; for any other colour space it returns false and
// callers make no transform.
bool ModelOf(cmsHPROFILE Profile, TKvColorModel& Model) {
    switch (cmsGetColorSpace(Profile)) {
    case cmsSigRgbData:
        Model = TKvColorModel::Rgb;
        return true;
    case cmsSigGrayData:
        Model = TKvColorModel::Gray;
        return true;
    case cmsSigCmykData:
        Model = TKvColorModel::Cmyk;
        return true;
    default:
        return false;
    }
}

} // namespace

TKvColorTransform::~TKvColorTransform() {
    if (FTransform)
        cmsDeleteTransform(static_cast<cmsHTRANSFORM>(FTransform));
    if (FAlphaTransform)
        cmsDeleteTransform(static_cast<cmsHTRANSFORM>(FAlphaTransform));
}

// The returned transform reads rows in the profile's own model (blue-green-red, grey or CMYK) and
// writes blue-green-red sRGB. It returns null if the profile is unreadable, of another model, or
// Little CMS makes no transform.
std::unique_ptr<TKvColorTransform> TKvColorTransform::ToSrgb(std::span<const uint8_t> Icc) {
    TProfile In(OpenProfile(Icc));
    if (!In.Handle)
        return nullptr;
    TKvColorModel Model;
    if (!ModelOf(In.Handle, Model))
        return nullptr;
    TProfile Srgb(cmsCreate_sRGBProfile());
    // Blue-green-red order matches the rows the decoders produce, such as those of the BMP reader.
    cmsUInt32Number InFormat = TYPE_BGR_8;
    if (Model == TKvColorModel::Gray)
        InFormat = TYPE_GRAY_8;
    else if (Model == TKvColorModel::Cmyk)
        InFormat = TYPE_CMYK_8;
    cmsHTRANSFORM Transform =
        cmsCreateTransform(In.Handle, InFormat, Srgb.Handle, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
    if (!Transform)
        return nullptr;
    std::unique_ptr<TKvColorTransform> Result(new TKvColorTransform);
    Result->FTransform = Transform;
    Result->FModel = Model;
    return Result;
}

// Only RGB target profiles are taken. The alpha transform is a second, optional one for rows of 4
// bytes per pixel; if Little CMS cannot make it, FAlphaTransform stays null.
std::unique_ptr<TKvColorTransform> TKvColorTransform::FromSrgb(std::span<const uint8_t> Icc) {
    TProfile Out(OpenProfile(Icc));
    TKvColorModel Model;
    if (!Out.Handle || !ModelOf(Out.Handle, Model) || Model != TKvColorModel::Rgb)
        return nullptr;
    TProfile Srgb(cmsCreate_sRGBProfile());
    cmsHTRANSFORM Transform =
        cmsCreateTransform(Srgb.Handle, TYPE_BGR_8, Out.Handle, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
    if (!Transform)
        return nullptr;
    // The alpha byte is copied through unchanged while the three colours are converted.
    cmsHTRANSFORM Alpha = cmsCreateTransform(Srgb.Handle, TYPE_BGRA_8, Out.Handle, TYPE_BGRA_8,
                                             INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
    std::unique_ptr<TKvColorTransform> Result(new TKvColorTransform);
    Result->FTransform = Transform;
    Result->FAlphaTransform = Alpha;
    return Result;
}

void TKvColorTransform::ConvertBgr(const uint8_t* In, uint8_t* Out, int Width, bool Alpha) const {
    if (Width <= 0)
        return;
    void* Transform = Alpha ? FAlphaTransform : FTransform;
    // In objects made by ToSrgb and FromSrgb only the alpha transform can be missing, so this copy
    // is of 4-byte blue-green-red-alpha pixels.
    if (!Transform) {
        if (In != Out)
            std::copy(In, In + static_cast<std::size_t>(Width) * 4, Out);
        return;
    }
    cmsDoTransform(static_cast<cmsHTRANSFORM>(Transform), In, Out,
                   static_cast<cmsUInt32Number>(Width));
}

// Both use the one transform made by ToSrgb for grey or CMYK input, so they suit only objects of
// that model. Output is 3 bytes per pixel, so Out cannot share memory with In.
void TKvColorTransform::ConvertGray(const uint8_t* In, uint8_t* Out, int Width) const {
    if (Width > 0)
        cmsDoTransform(static_cast<cmsHTRANSFORM>(FTransform), In, Out,
                       static_cast<cmsUInt32Number>(Width));
}

void TKvColorTransform::ConvertCmyk(const uint8_t* In, uint8_t* Out, int Width) const {
    if (Width > 0)
        cmsDoTransform(static_cast<cmsHTRANSFORM>(FTransform), In, Out,
                       static_cast<cmsUInt32Number>(Width));
}

// True only for a readable profile in RGB space.
bool IsRgbProfile(std::span<const uint8_t> Icc) {
    TProfile Profile(OpenProfile(Icc));
    TKvColorModel Model;
    return Profile.Handle && ModelOf(Profile.Handle, Model) && Model == TKvColorModel::Rgb;
}

// ---------------------------------------------------------------------------
// The display transform.

namespace {

// The curves back from light to 8-bit values are indexed by the bits of the
// light as a float: 2^EncodeMantissaBits entries per octave over the
// EncodeOctaves octaves below 1, so that the steep start of a display's
// curve (a pure power of 2.4 rises 4 levels over the first 1/16384 of light)
// is sampled as finely as its top, and no square root or logarithm is needed.
// Light below the lowest octave takes entry 0.
constexpr int EncodeMantissaBits = 9;
constexpr int EncodeOctaves = 24;
// 24 octaves of 512 entries give 12288 entries, plus one for light of exactly 1.
constexpr int EncodeSteps = (EncodeOctaves << EncodeMantissaBits) + 1;
// The float bit pattern of 2^-24: exponent 127 - 24 with a zero mantissa.
constexpr uint32_t EncodeBase = static_cast<uint32_t>(127 - EncodeOctaves) << 23; // 2^-24

// Subtracting the base bits and keeping the exponent and the top 9 mantissa bits gives the entry.
// Light 1.0 gives (24 << 23) >> 14 = 12288, the last entry; 0.5 gives 11776. Light of 0, NaN or
// below 2^-24 goes negative and is held to 0.
inline int EncodeIndex(float Light) {
    const float light = Light > 0.0f ? (Light < 1.0f ? Light : 1.0f) : 0.0f; // NaN: 0
    uint32_t bits;
    std::memcpy(&bits, &light, sizeof bits);
    const int32_t index = static_cast<int32_t>(bits - EncodeBase) >> (23 - EncodeMantissaBits);
    return std::max(index, 0);
}

// The light in the middle of entry Index.
inline double EncodeLight(int Index) {
    // Adding half of one entry's mantissa step gives the light in the middle of the entry. Entry
    // 12288 lands just above 1 and is held to 1.
    if (Index <= 0)
        return 0.0;
    const uint32_t bits = EncodeBase + (static_cast<uint32_t>(Index) << (23 - EncodeMantissaBits)) +
                          (1u << (22 - EncodeMantissaBits));
    float light;
    std::memcpy(&light, &bits, sizeof light);
    return std::min(1.0, static_cast<double>(light));
}

// A picture or display profile as the display transform reads it: null
// (sRGB) unless it is a readable RGB or grey profile.
cmsHPROFILE OpenColourProfile(std::span<const uint8_t> Icc, bool AllowGray) {
    // A null result makes Create substitute a built-in sRGB profile; grey is accepted only for the
    // picture side.
    cmsHPROFILE h = OpenProfile(Icc);
    if (!h)
        return nullptr;
    const cmsColorSpaceSignature space = cmsGetColorSpace(h);
    if (space == cmsSigRgbData || (AllowGray && space == cmsSigGrayData))
        return h;
    cmsCloseProfile(h);
    return nullptr;
}

// The profile is used through its colorants and curves alone for the
// perceptual intent, as Little CMS would use it in that direction.
bool UsedAsMatrixShaper(cmsHPROFILE Profile, int Direction) {
    // A float DToB0 or BToD0 tag would be read by Little CMS ahead of the colorants and curves, so
    // such profiles are left to Little CMS.
    if (!cmsIsMatrixShaper(Profile) || cmsIsCLUT(Profile, INTENT_PERCEPTUAL, Direction))
        return false;
    const cmsTagSignature floatTag =
        Direction == LCMS_USED_AS_INPUT ? cmsSigDToB0Tag : cmsSigBToD0Tag;
    return !cmsIsTag(Profile, floatTag);
}

using TMatrix = std::array<std::array<double, 3>, 3>;

// The colorants of a matrix-shaper profile as the columns of a matrix (to XYZ).
bool ColorantMatrix(cmsHPROFILE Profile, TMatrix& M) {
    // Multiplying the matrix by a column of red, green and blue light gives XYZ; a missing
    // colorant tag makes the fast path unusable.
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                     cmsSigBlueColorantTag};
    for (int c = 0; c < 3; ++c) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(Profile, tags[c]));
        if (!xyz)
            return false;
        M[0][c] = xyz->X;
        M[1][c] = xyz->Y;
        M[2][c] = xyz->Z;
    }
    return true;
}

// Inverts through the adjugate divided by the determinant; the cyclic indices give each cofactor
// its sign. For example, Inverse[0][0] is (M[1][1] * M[2][2] - M[1][2] * M[2][1]) / det. A
// non-finite or nearly zero determinant returns false.
bool Invert(const TMatrix& M, TMatrix& Inverse) {
    const double det = M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) -
                       M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
                       M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]);
    if (!std::isfinite(det) || std::fabs(det) < 1e-9)
        return false;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            Inverse[r][c] = (M[r1][c1] * M[r2][c2] - M[r1][c2] * M[r2][c1]) / det;
        }
    return true;
}

// The tone curve of channel 0, 1 or 2 (red, green, blue), owned by the profile and valid while it
// is open, or null if the tag is missing.
const cmsToneCurve* Curve(cmsHPROFILE Profile, int Channel) {
    const cmsTagSignature tags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    return static_cast<const cmsToneCurve*>(cmsReadTag(Profile, tags[Channel]));
}

// Whether two curves give the same values (the same tag, or copies).
bool SameCurve(const cmsToneCurve* A, const cmsToneCurve* B) {
    // Distinct curves are compared at 65 evenly spaced points and must match exactly.
    if (A == B)
        return true;
    for (int i = 0; i <= 64; ++i) {
        const cmsFloat32Number x = static_cast<cmsFloat32Number>(i / 64.0);
        if (cmsEvalToneCurveFloat(A, x) != cmsEvalToneCurveFloat(B, x))
            return false;
    }
    return true;
}

} // namespace

// Holds the precomputed data of one kind: Decode, Matrix, Columns and Encode for MatrixShaper,
// Channel for Gray, and Direct for LittleCms. Copying is deleted because Direct is owned and freed
// here.
struct TKvDisplayTransform::TTables {
    // Matrix-shaper: the picture's curves to light per channel (red, green,
    // blue), the matrix from picture light to display light, and the display's
    // curves back, EncodeSteps entries (EncodeIndex).
    std::array<std::array<float, 256>, 3> Decode{};
    std::array<std::array<float, 3>, 3> Matrix{};
    // Both at once: per input channel (red, green, blue) and 8-bit value, that
    // channel's share of the display's red, green and blue light (and a 0).
    alignas(16) std::array<std::array<std::array<float, 4>, 256>, 3> Columns{};
    std::array<std::vector<uint8_t>, 3> Encode;
    // Gray: one curve per channel (red, green, blue).
    std::array<std::array<uint8_t, 256>, 3> Channel{};
    // LittleCms: the transform itself.
    cmsHTRANSFORM Direct = nullptr;

    TTables() = default;
    TTables(const TTables&) = delete;
    TTables& operator=(const TTables&) = delete;
    ~TTables() {
        if (Direct)
            cmsDeleteTransform(Direct);
    }
};

TKvDisplayTransform::~TKvDisplayTransform() = default;

// Every early return hands back the object with its FKind untouched and no tables, which
// ConvertRow and Convert treat as no change. A missing or unusable profile on either side stands
// for sRGB.
std::unique_ptr<TKvDisplayTransform>
TKvDisplayTransform::Create(std::span<const uint8_t> PictureIcc,
                            std::span<const uint8_t> DisplayIcc, bool ForceLittleCms) {
    std::unique_ptr<TKvDisplayTransform> result(new TKvDisplayTransform);
    TProfile picture(OpenColourProfile(PictureIcc, true));
    TProfile display(OpenColourProfile(DisplayIcc, false));
    // Both sides are sRGB, or both profiles are byte for byte the same, so there is nothing to
    // convert.
    if (!picture.Handle && !display.Handle)
        return result;
    if (picture.Handle && display.Handle && PictureIcc.size() == DisplayIcc.size() &&
        std::equal(PictureIcc.begin(), PictureIcc.end(), DisplayIcc.begin()))
        return result;
    // A built-in sRGB profile stands in for whichever side had none; in and out borrow their
    // handles from these owners.
    TProfile srgbIn(picture.Handle ? nullptr : cmsCreate_sRGBProfile());
    TProfile srgbOut(display.Handle ? nullptr : cmsCreate_sRGBProfile());
    cmsHPROFILE in = picture.Handle ? picture.Handle : srgbIn.Handle;
    cmsHPROFILE out = display.Handle ? display.Handle : srgbOut.Handle;
    if (!in || !out)
        return result;
    auto tables = std::make_unique<TTables>();

    // A grey picture's 256 levels are run once through Little CMS into red, green and blue, giving
    // Channel in RGB order. If every level comes back unchanged on all channels, the transform is
    // dropped.
    if (cmsGetColorSpace(in) == cmsSigGrayData) {
        TTransform grey(cmsCreateTransform(in, TYPE_GRAY_8, out, TYPE_RGB_8, INTENT_PERCEPTUAL, 0));
        if (!grey.Handle)
            return result;
        std::array<uint8_t, 256> levels;
        std::array<uint8_t, 256 * 3> rgb;
        for (int v = 0; v < 256; ++v)
            levels[static_cast<std::size_t>(v)] = static_cast<uint8_t>(v);
        cmsDoTransform(grey.Handle, levels.data(), rgb.data(), 256);
        bool same = true;
        for (std::size_t v = 0; v < 256; ++v)
            for (std::size_t c = 0; c < 3; ++c) {
                tables->Channel[c][v] = rgb[v * 3 + c];
                same = same && rgb[v * 3 + c] == v;
            }
        if (same)
            return result;
        result->FKind = TKind::Gray;
        result->FTables = std::move(tables);
        return result;
    }

    TMatrix toXyz, fromXyz, displayXyz;
    // The fast path needs both profiles to be plain matrix-shapers with all colorants, and a
    // display matrix that can be inverted. Any failure here or in the curves below falls through
    // to the Little CMS transform.
    if (!ForceLittleCms && UsedAsMatrixShaper(in, LCMS_USED_AS_INPUT) &&
        UsedAsMatrixShaper(out, LCMS_USED_AS_OUTPUT) && ColorantMatrix(in, toXyz) &&
        ColorantMatrix(out, displayXyz) && Invert(displayXyz, fromXyz)) {
        // The display's curves are reversed to go from light back to levels; a failed reversal
        // sets ok to false and sends the work to Little CMS.
        std::array<std::unique_ptr<TCurve>, 3> back;
        bool ok = true;
        for (int c = 0; c < 3 && ok; ++c) {
            const cmsToneCurve* decode = Curve(in, c);
            const cmsToneCurve* encode = Curve(out, c);
            if (!decode || !encode) {
                ok = false;
                break;
            }
            back[static_cast<std::size_t>(c)] =
                std::make_unique<TCurve>(cmsReverseToneCurve(encode));
            ok = back[static_cast<std::size_t>(c)]->Handle != nullptr;
            // Picture level v maps to the light of channel c; non-finite results count as 0.
            for (int v = 0; v < 256 && ok; ++v) {
                const float light =
                    cmsEvalToneCurveFloat(decode, static_cast<cmsFloat32Number>(v / 255.0));
                tables->Decode[static_cast<std::size_t>(c)][static_cast<std::size_t>(v)] =
                    std::isfinite(light) ? light : 0.0f;
            }
        }
        if (ok) {
            // Matrix is the display's inverse times the picture's colorants: picture light to
            // display light. It counts as a unit matrix when every element is within 1e-4 of the
            // identity.
            bool unit = true;
            for (std::size_t r = 0; r < 3; ++r)
                for (std::size_t c = 0; c < 3; ++c) {
                    double m = 0;
                    for (std::size_t k = 0; k < 3; ++k)
                        m += fromXyz[r][k] * toXyz[k][c];
                    tables->Matrix[r][c] = static_cast<float>(m);
                    unit = unit && std::fabs(m - (r == c ? 1.0 : 0.0)) < 1e-4;
                }
            for (std::size_t c = 0; c < 3; ++c) {
                std::vector<uint8_t>& encode = tables->Encode[c];
                // Displays mostly have one curve for the three channels.
                if (c > 0 && SameCurve(Curve(out, static_cast<int>(c)), Curve(out, 0))) {
                    encode = tables->Encode[0];
                } else {
                    encode.resize(EncodeSteps);
                    for (int i = 0; i < EncodeSteps; ++i) {
                        const double y = cmsEvalToneCurveFloat(
                            back[c]->Handle, static_cast<cmsFloat32Number>(EncodeLight(i)));
                        encode[static_cast<std::size_t>(i)] =
                            static_cast<uint8_t>(std::lround(std::clamp(y, 0.0, 1.0) * 255.0));
                    }
                }
                // With a unit matrix, the picture's curve followed by the
                // display's that gives every level back is no change at all.
                for (int v = 0; v < 256 && unit; ++v) {
                    const float light = std::clamp(tables->Decode[c][static_cast<std::size_t>(v)] *
                                                       tables->Matrix[c][c],
                                                   0.0f, 1.0f);
                    unit = encode[static_cast<std::size_t>(EncodeIndex(light))] == v;
                }
            }
            if (unit)
                return result;
            // Columns[c][v][r] is the light that input channel c at level v adds to display
            // channel r, so ConvertRow only sums three columns. The fourth float stays 0.
            for (std::size_t c = 0; c < 3; ++c)
                for (std::size_t v = 0; v < 256; ++v)
                    for (std::size_t r = 0; r < 3; ++r)
                        tables->Columns[c][v][r] = tables->Matrix[r][c] * tables->Decode[c][v];
            result->FKind = TKind::MatrixShaper;
            result->FTables = std::move(tables);
            return result;
        }
    }

    // Anything else: Little CMS's own transform of the pixels.
    tables->Direct = cmsCreateTransform(in, TYPE_BGR_8, out, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
    if (!tables->Direct)
        return result;
    result->FKind = TKind::LittleCms;
    result->FTables = std::move(tables);
    return result;
}

// A hit moves its entry to the front, and a new entry goes in front with the eighth-oldest
// dropped. Create runs outside the lock, so two threads missing at once may each create and insert
// an entry for the same pair. Create never returns null, so every result is cached, including
// no-change ones.
std::shared_ptr<const TKvDisplayTransform>
TKvDisplayTransform::Get(std::span<const uint8_t> PictureIcc, std::span<const uint8_t> DisplayIcc) {
    struct TEntry {
        std::vector<uint8_t> Picture, Display;
        std::shared_ptr<const TKvDisplayTransform> Transform;
    };
    constexpr std::size_t CacheSize = 8;
    static std::mutex lock;
    static std::vector<TEntry> cache;
    const auto same = [](const std::vector<uint8_t>& A, std::span<const uint8_t> B) {
        return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin());
    };
    {
        const std::lock_guard<std::mutex> guard(lock);
        for (std::size_t i = 0; i < cache.size(); ++i)
            if (same(cache[i].Picture, PictureIcc) && same(cache[i].Display, DisplayIcc)) {
                std::rotate(cache.begin(), cache.begin() + static_cast<std::ptrdiff_t>(i),
                            cache.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                return cache.front().Transform;
            }
    }
    std::shared_ptr<const TKvDisplayTransform> made = Create(PictureIcc, DisplayIcc);
    const std::lock_guard<std::mutex> guard(lock);
    cache.insert(cache.begin(), TEntry{{PictureIcc.begin(), PictureIcc.end()},
                                       {DisplayIcc.begin(), DisplayIcc.end()},
                                       made});
    if (cache.size() > CacheSize)
        cache.pop_back();
    return made;
}

// Row holds Width pixels of 3 bytes in blue, green, red order and is converted in place.
void TKvDisplayTransform::ConvertRow(uint8_t* Row, int Width) const {
    if (FKind == TKind::Identity || Width <= 0)
        return;
    const TTables& t = *FTables;
    uint8_t* p = Row;
    uint8_t* const end = Row + static_cast<std::ptrdiff_t>(Width) * 3;
    switch (FKind) {
    case TKind::Gray:
        // Blue, the first byte, uses the blue table Channel[2], and red the red table Channel[0].
        for (; p != end; p += 3) {
            p[0] = t.Channel[2][p[0]];
            p[1] = t.Channel[1][p[1]];
            p[2] = t.Channel[0][p[2]];
        }
        break;
    case TKind::MatrixShaper: {
        // The three columns' shares added up, held to [0, 1], and the curves
        // back by the bits of the light (EncodeIndex).
        const uint8_t* er = t.Encode[0].data();
        const uint8_t* eg = t.Encode[1].data();
        const uint8_t* eb = t.Encode[2].data();
#if defined(__SSE2__)
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
        const __m128i base = _mm_set1_epi32(static_cast<int32_t>(EncodeBase));
        alignas(16) int32_t index[4];
        for (; p != end; p += 3) {
            // Red input is p[2], so Columns[0] takes p[2]. The three lanes sum to red, green and
            // blue display light, with lane 3 summing zeros.
            __m128 light = _mm_add_ps(_mm_add_ps(_mm_load_ps(t.Columns[0][p[2]].data()),
                                                 _mm_load_ps(t.Columns[1][p[1]].data())),
                                      _mm_load_ps(t.Columns[2][p[0]].data()));
            light = _mm_min_ps(_mm_max_ps(light, zero), one); // NaN: 0
            // The same bit arithmetic as EncodeIndex on four lanes at once; the andnot with each
            // lane's sign sets negative indices to 0.
            __m128i i = _mm_srai_epi32(_mm_sub_epi32(_mm_castps_si128(light), base),
                                       23 - EncodeMantissaBits);
            i = _mm_andnot_si128(_mm_srai_epi32(i, 31), i);
            _mm_store_si128(reinterpret_cast<__m128i*>(index), i);
            // Lanes 0, 1 and 2 hold the red, green and blue indices, written back into blue,
            // green, red order.
            p[0] = eb[index[2]];
            p[1] = eg[index[1]];
            p[2] = er[index[0]];
        }
#else
        for (; p != end; p += 3) {
            const float* r = t.Columns[0][p[2]].data();
            const float* g = t.Columns[1][p[1]].data();
            const float* b = t.Columns[2][p[0]].data();
            p[0] = eb[EncodeIndex(r[2] + g[2] + b[2])];
            p[1] = eg[EncodeIndex(r[1] + g[1] + b[1])];
            p[2] = er[EncodeIndex(r[0] + g[0] + b[0])];
        }
#endif
        break;
    }
    case TKind::LittleCms:
        // Direct was made for blue-green-red 8-bit rows on both sides, so the row converts in
        // place.
        cmsDoTransform(t.Direct, Row, Row, static_cast<cmsUInt32Number>(Width));
        break;
    case TKind::Identity:
        break;
    }
}

void TKvDisplayTransform::Convert(const TKvPixels& Pixels, const TKvRect& Rect) const {
    // Only 24-bit pixel buffers are converted; anything else, or a rectangle outside the bounds,
    // is left as it is.
    if (FKind == TKind::Identity || !Pixels.Bits || Pixels.PixelFormat != KvPixelFormat24)
        return;
    const TKvRect r = IntersectRect(Rect, Pixels.GetBounds());
    if (r.IsEmpty())
        return;
    const int64_t pixels = static_cast<int64_t>(r.Width()) * r.Height();
    // The worker count is chosen from the pixel count, 1 << 16 and the row count.
    const int threads = KvWorkerCount(pixels, 1 << 16, r.Height());
    KvRunShares(threads, [&](int Share) {
        // Each share takes a contiguous band of rows, computed in 64 bits. 10 rows over 3 shares
        // give rows 0 to 3, 3 to 6 and 6 to 10, so every row is converted exactly once.
        const int32_t from = r.Top + static_cast<int32_t>(int64_t(r.Height()) * Share / threads);
        const int32_t to =
            r.Top + static_cast<int32_t>(int64_t(r.Height()) * (Share + 1) / threads);
        for (int32_t y = from; y < to; ++y)
            ConvertRow(Pixels.PixelAt(r.Left, y), r.Width());
    });
}

// Returns a view into the property item's own bytes, valid only while Items holds them. A missing
// item, null data or zero size gives an empty span, which OpenColourProfile treats as sRGB.
std::span<const uint8_t> PictureProfile(const TKvCustomProperties& Items) {
    constexpr uint32_t IccProfileTag = 34675;
    const TKvPropertyItem* item = Items.Items(Items.IndexOf(IccProfileTag));
    if (!item || !item->Data || item->Size == 0)
        return {};
    return {static_cast<const uint8_t*>(item->Data), item->Size};
}
