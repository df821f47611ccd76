#pragma once
// Colour management with Little CMS: transforms between a picture's embedded ICC
// profile and sRGB, row by row, on 8-bit samples, and the transform that shows a
// picture on a display (picture profile to display profile).

#include "foundation/KvProperties.h"
#include "image/KvBitmap.h"
#include "image/KvImageCodec.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class TKvColorTransform {
public:
    ~TKvColorTransform();
    TKvColorTransform(const TKvColorTransform&) = delete;
    TKvColorTransform& operator=(const TKvColorTransform&) = delete;

    // A transform from the profile Icc into sRGB, for samples of the profile's
    // colour model (RGB, gray or CMYK). Null when the profile cannot be read or is
    // of another kind; the caller then passes the samples on unconverted.
    static std::unique_ptr<TKvColorTransform> ToSrgb(std::span<const uint8_t> Icc);
    // A transform from sRGB into the RGB profile Icc; null for any other profile.
    static std::unique_ptr<TKvColorTransform> FromSrgb(std::span<const uint8_t> Icc);

    // The colour model of the profile's samples.
    TKvColorModel Model() const { return FModel; }

    // Width pixels of blue-green-red (3 bytes) or, with Alpha, blue-green-red-alpha
    // (4 bytes, alpha copied) from In to Out; In and Out may be the same memory.
    // For RGB transforms only.
    void ConvertBgr(const uint8_t* In, uint8_t* Out, int Width, bool Alpha = false) const;
    // Width gray samples into blue-green-red; for gray transforms.
    void ConvertGray(const uint8_t* In, uint8_t* Out, int Width) const;
    // Width CMYK pixels (0 no ink, 255 full ink) into blue-green-red; for CMYK transforms.
    void ConvertCmyk(const uint8_t* In, uint8_t* Out, int Width) const;

private:
    TKvColorTransform() = default;
    void* FTransform = nullptr;      // cmsHTRANSFORM, 3-byte pixels
    void* FAlphaTransform = nullptr; // cmsHTRANSFORM, 4-byte pixels with extra channel copied
    TKvColorModel FModel = TKvColorModel::Rgb;
};

// Whether Icc is a readable ICC profile of an RGB colour space.
bool IsRgbProfile(std::span<const uint8_t> Icc);

// What a picture's 24-bit pixels become on a display: the picture's profile
// (its embedded one; none means sRGB) to the display's (none means sRGB), with
// perceptual intent. Made from Little CMS once per pair of profiles and then
// applied by tables of its own, fast enough for every repaint:
//   Identity     the two spaces are the same: the pixels stay as they are;
//   MatrixShaper both profiles are matrix-shaper RGB profiles without a
//                perceptual table: curves to light, one 3 x 3 matrix, curves back;
//   Gray         a grey picture profile: one curve per channel, taken from the
//                grey-to-display transform (exact for grey pixels; colour
//                painted on a grey picture is shown channel by channel);
//   LittleCms    anything else RGB (profiles with lookup tables): Little
//                CMS's own 8-bit transform of the pixels, slower.
// A profile that cannot be read, or that is neither RGB nor grey (a CMYK
// profile, whose pixels were decoded into sRGB), counts as sRGB; so does a
// display profile that is not RGB. Immutable once made; any thread may use it.
class TKvDisplayTransform {
public:
    enum class TKind { Identity, MatrixShaper, Gray, LittleCms };

    // The transform for the pair, shared from a small cache of the latest pairs.
    static std::shared_ptr<const TKvDisplayTransform> Get(std::span<const uint8_t> PictureIcc,
                                                          std::span<const uint8_t> DisplayIcc);
    // A new transform for the pair; with ForceLittleCms, Little CMS's own
    // transform serves any RGB pair that is not the identity (for tests of that path).
    static std::unique_ptr<TKvDisplayTransform> Create(std::span<const uint8_t> PictureIcc,
                                                       std::span<const uint8_t> DisplayIcc,
                                                       bool ForceLittleCms = false);
    ~TKvDisplayTransform();
    TKvDisplayTransform(const TKvDisplayTransform&) = delete;
    TKvDisplayTransform& operator=(const TKvDisplayTransform&) = delete;

    TKind Kind() const { return FKind; }
    bool IsIdentity() const { return FKind == TKind::Identity; }

    // Converts Width blue-green-red pixels in place.
    void ConvertRow(uint8_t* Row, int Width) const;
    // Converts the part of Rect inside Pixels (format 4114) in place; a large
    // area is shared with a second thread.
    void Convert(const TKvPixels& Pixels, const TKvRect& Rect) const;

private:
    TKvDisplayTransform() = default;
    struct TTables;
    TKind FKind = TKind::Identity;
    std::unique_ptr<TTables> FTables;
};

// The embedded profile among a picture's metadata items (item 34675); empty
// when there is none. Valid while the item is not changed.
std::span<const uint8_t> PictureProfile(const TKvCustomProperties& Items);
