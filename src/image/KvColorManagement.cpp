#include "image/KvColorManagement.h"

#include <lcms2.h>

#include <algorithm>

#include <mutex>

namespace {

// Little CMS would report broken profiles through a global handler; a broken
// profile simply gives no transform here.
void SilenceLittleCms() {
    static std::once_flag Once;
    std::call_once(Once, [] { cmsSetLogErrorHandler(nullptr); });
}

struct TProfile {
    cmsHPROFILE Handle = nullptr;
    explicit TProfile(cmsHPROFILE H) : Handle(H) {}
    ~TProfile() {
        if (Handle)
            cmsCloseProfile(Handle);
    }
    TProfile(const TProfile&) = delete;
    TProfile& operator=(const TProfile&) = delete;
};

cmsHPROFILE OpenProfile(std::span<const uint8_t> Icc) {
    SilenceLittleCms();
    if (Icc.size() < 132 || Icc.size() > 0x7FFFFFFF)
        return nullptr;
    return cmsOpenProfileFromMem(Icc.data(), static_cast<cmsUInt32Number>(Icc.size()));
}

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

std::unique_ptr<TKvColorTransform> TKvColorTransform::ToSrgb(std::span<const uint8_t> Icc) {
    TProfile In(OpenProfile(Icc));
    if (!In.Handle)
        return nullptr;
    TKvColorModel Model;
    if (!ModelOf(In.Handle, Model))
        return nullptr;
    TProfile Srgb(cmsCreate_sRGBProfile());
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
    if (!Transform) {
        if (In != Out)
            std::copy(In, In + static_cast<std::size_t>(Width) * 4, Out);
        return;
    }
    cmsDoTransform(static_cast<cmsHTRANSFORM>(Transform), In, Out,
                   static_cast<cmsUInt32Number>(Width));
}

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

bool IsRgbProfile(std::span<const uint8_t> Icc) {
    TProfile Profile(OpenProfile(Icc));
    TKvColorModel Model;
    return Profile.Handle && ModelOf(Profile.Handle, Model) && Model == TKvColorModel::Rgb;
}
