#pragma once
// Colour management with Little CMS: transforms between a picture's embedded ICC
// profile and sRGB, row by row, on 8-bit samples.

#include "image/KvImageCodec.h"

#include <cstdint>
#include <memory>
#include <span>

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
