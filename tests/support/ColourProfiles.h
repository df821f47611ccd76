#pragma once
// ICC profiles made with Little CMS for the colour tests, and Little CMS's own
// transform of 24-bit blue-green-red pixels as the reference they are held to.

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

// The bytes of a profile, which is closed.
inline std::vector<uint8_t> SavedProfile(cmsHPROFILE Profile) {
    cmsUInt32Number size = 0;
    std::vector<uint8_t> bytes;
    if (Profile && cmsSaveProfileToMem(Profile, nullptr, &size) && size > 0) {
        bytes.resize(size);
        cmsSaveProfileToMem(Profile, bytes.data(), &size);
    }
    if (Profile)
        cmsCloseProfile(Profile);
    if (bytes.empty())
        throw std::runtime_error("profile not made");
    return bytes;
}

inline void SetDescription(cmsHPROFILE Profile, const char* Text) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", Text);
    cmsWriteTag(Profile, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
}

// An RGB matrix-shaper profile of the primaries (x, y), a D65 white point and
// one pure gamma for the three channels.
inline std::vector<uint8_t> MatrixShaperProfile(const cmsCIExyYTRIPLE& Primaries, double Gamma,
                                                const char* Name,
                                                const cmsCIExyY* White = nullptr) {
    cmsCIExyY d65;
    cmsWhitePointFromTemp(&d65, 6504);
    cmsToneCurve* curve = cmsBuildGamma(nullptr, Gamma);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(White ? White : &d65, &Primaries, curves);
    cmsFreeToneCurve(curve);
    SetDescription(profile, Name);
    return SavedProfile(profile);
}

// Adobe RGB (1998): its primaries, D65, gamma 563/256.
inline std::vector<uint8_t> AdobeRgbProfile() {
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    return MatrixShaperProfile(primaries, 563.0 / 256.0, "Adobe RGB (test)");
}

// ProPhoto-like: ProPhoto's primaries (one of them outside the visible
// colours), a D50 white point and gamma 1.8.
inline std::vector<uint8_t> ProPhotoLikeProfile() {
    const cmsCIExyYTRIPLE primaries{{0.7347, 0.2653, 1}, {0.1596, 0.8404, 1}, {0.0366, 0.0001, 1}};
    return MatrixShaperProfile(primaries, 1.8, "ProPhoto-like (test)", cmsD50_xyY());
}

// A monitor that is not sRGB: a wider green, a yellower white, gamma 2.4.
inline std::vector<uint8_t> MonitorProfile() {
    const cmsCIExyYTRIPLE primaries{{0.68, 0.32, 1}, {0.265, 0.69, 1}, {0.15, 0.06, 1}};
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6000);
    return MatrixShaperProfile(primaries, 2.4, "Monitor (test)", &white);
}

// A grey profile of gamma 2.2 on D50.
inline std::vector<uint8_t> GreyProfile() {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    SetDescription(profile, "Grey 2.2 (test)");
    return SavedProfile(profile);
}

inline std::vector<uint8_t> SrgbProfile() {
    return SavedProfile(cmsCreate_sRGBProfile());
}

inline std::vector<uint8_t> LabProfile() {
    return SavedProfile(cmsCreateLab4Profile(nullptr));
}

// Little CMS's perceptual transform from Picture to Display (an empty
// profile is sRGB) between the formats given.
inline cmsHTRANSFORM TestTransform(const std::vector<uint8_t>& Picture,
                                   const std::vector<uint8_t>& Display, cmsUInt32Number In,
                                   cmsUInt32Number Out) {
    auto open = [](const std::vector<uint8_t>& Bytes) {
        return Bytes.empty() ? cmsCreate_sRGBProfile()
                             : cmsOpenProfileFromMem(Bytes.data(),
                                                     static_cast<cmsUInt32Number>(Bytes.size()));
    };
    cmsHPROFILE in = open(Picture);
    cmsHPROFILE out = open(Display);
    cmsHTRANSFORM transform = cmsCreateTransform(in, In, out, Out, INTENT_PERCEPTUAL, 0);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    if (!transform)
        throw std::runtime_error("no Little CMS transform");
    return transform;
}

// Little CMS's transform of Count blue-green-red pixels (or grey levels, one
// byte each, for a grey Picture) from Picture to Display. The result is
// blue-green-red, rounded from Little CMS's floating-point transform: its
// 8-bit path holds light in 1/16384ths, which near black on a display of a
// pure power curve is several levels off its own exact result.
inline std::vector<uint8_t> LittleCmsTransform(const std::vector<uint8_t>& Picture,
                                               const std::vector<uint8_t>& Display,
                                               const uint8_t* Pixels, std::size_t Count) {
    bool grey = false;
    if (!Picture.empty()) {
        cmsHPROFILE in =
            cmsOpenProfileFromMem(Picture.data(), static_cast<cmsUInt32Number>(Picture.size()));
        grey = in && cmsGetColorSpace(in) == cmsSigGrayData;
        if (in)
            cmsCloseProfile(in);
    }
    cmsHTRANSFORM transform =
        TestTransform(Picture, Display, grey ? TYPE_GRAY_DBL : TYPE_BGR_DBL, TYPE_BGR_DBL);
    const std::size_t channels = grey ? 1 : 3;
    std::vector<double> input(Count * channels), output(Count * 3);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = Pixels[i] / 255.0;
    cmsDoTransform(transform, input.data(), output.data(), static_cast<cmsUInt32Number>(Count));
    cmsDeleteTransform(transform);
    std::vector<uint8_t> result(Count * 3);
    for (std::size_t i = 0; i < result.size(); ++i)
        result[i] = static_cast<uint8_t>(std::lround(std::clamp(output[i], 0.0, 1.0) * 255.0));
    return result;
}

// The same through Little CMS's 8-bit transform.
inline std::vector<uint8_t> LittleCmsTransform8(const std::vector<uint8_t>& Picture,
                                                const std::vector<uint8_t>& Display,
                                                const uint8_t* Pixels, std::size_t Count) {
    cmsHTRANSFORM transform = TestTransform(Picture, Display, TYPE_BGR_8, TYPE_BGR_8);
    std::vector<uint8_t> result(Count * 3);
    cmsDoTransform(transform, Pixels, result.data(), static_cast<cmsUInt32Number>(Count));
    cmsDeleteTransform(transform);
    return result;
}
