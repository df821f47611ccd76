#pragma once
// The picture file formats: the format table (JPEG, TIFF, PNG, BMP, KVI), the
// filter rows of the open and save dialogs, file descriptions and thumbnails
// for the open dialog's preview, and the loading and saving of picture
// documents, including the plug-in's exchange file (format -1).
//
// Loading never writes to any file (a KVI file is restored in memory), and
// decodes a picture once. Saving writes a temporary file in the target's folder
// and renames it over the target only when it is complete, keeping the old
// file's permissions: a failed save leaves the old file exactly as it was. A
// document whose lossless JPEG object holds the opened JPEG saves JPEG and KVI
// through it, so that what was not edited is not recompressed.

#include "editor/KvDocument.h"
#include "image/KvBitmap.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class TKvImageFormat;

class TKvGraphicsDocument;
class TKvGPBitmap;
class TKvGraphicsDocumentProperties;

// What loading and saving ask of the user interface. The editor implements it.
class IKvFormatsUI {
public:
    // The hourglass cursor for the length of a load or save (calls nest).
    virtual void BeginBusy() = 0;
    virtual void EndBusy() = 0;
    // The JPEG options dialog, initialised with Quality; OK stores the chosen
    // quality (0-100) into Quality and answers true, Cancel answers false.
    virtual bool AskJpegQuality(int& Quality) = 0;

protected:
    ~IKvFormatsUI() = default;
};

// Format numbers.
constexpr int32_t KvFormatExchange = -1;
constexpr int32_t KvFormatJpeg = 0;
constexpr int32_t KvFormatTiff = 1;
constexpr int32_t KvFormatPng = 2;
constexpr int32_t KvFormatBmp = 3;
constexpr int32_t KvFormatKvi = 4;

// The most pixels the open dialog's preview decodes for a thumbnail (a 64
// megapixel picture, 192 MiB), far below what opening a picture may take.
constexpr uint64_t KvPreviewPixelLimit = uint64_t{1} << 26;

class TKvGraphicsFormats : public TKvDocumentFormats {
public:
    // Without UI, saving as JPEG without the lossless object uses JpegQuality
    // as it stands and no cursor changes.
    explicit TKvGraphicsFormats(IKvFormatsUI* UI = nullptr) : FUI(UI) {}

    // The quality of JPEG saves that are not lossless, 0-100; kept in the
    // editor's settings.
    int JpegQuality = 80;

    int Count() const override;
    const TKvFileFormatInfo* Items(int Index) const override;
    // The five formats in table order.
    void GetSaveFormats(TKvFileFormatArray& Formats) const override;
    // The five formats, then "All supported" (text 146) with every mask, then
    // "All files" (text 147) with "*.*".
    void GetOpenFormats(TKvFileFormatArray& Formats) const override;
    // A TKvGraphicsFileInfo when the file exists.
    bool GetFileInfo(const std::string& FileName, std::unique_ptr<TKvFileInfo>& Info) override;
    // A TKvGraphicsThumbnail fitting Width x Height when the file is a picture
    // that decodes (JPEG at its reduced size) in at most KvPreviewPixelLimit
    // pixels: browsing files never costs more memory than that.
    bool GetThumbnail(const std::string& FileName, int Width, int Height,
                      std::unique_ptr<TKvThumbnail>& Thumbnail) override;

    // Fills a graphics document from FileName: the exchange file (-1), a KVI
    // file (4), a JPEG through the lossless object (0), or any picture through
    // the image services (0-3). Pictures are turned upright by their EXIF
    // orientation (whose item then reads 1). A file whose data ends before the
    // picture does (a truncated JPEG or KVI, an RLE BMP without its end) opens
    // with the rest filled in and the document marked Damaged. A file whose
    // data could never fill the size it claims is refused. On failure the
    // document is as it was and LastError() says why.
    bool Load(TKvDocument& Document, const std::string& FileName, int32_t& Format) override;
    // Writes a graphics document into FileName in Format (-1 writes the
    // exchange file in place). False, with the old file untouched, when the
    // encoder fails, the folder cannot be written, the disk is full or the
    // user cancels the JPEG options.
    bool Save(TKvDocument& Document, const std::string& FileName, int32_t Format) override;

    // Why the last Load or Save failed.
    std::string LastError() const override { return FError; }

private:
    // True when FileName was an exchange file and was read; false with FError
    // set when it was a damaged one, with FError empty when it was none.
    bool LoadExchange(TKvGraphicsDocument& Document, const std::string& FileName);
    bool LoadPicture(TKvGraphicsDocument& Document, const std::string& FileName, int32_t& Format);
    bool SaveDocument(TKvGraphicsDocument& Document, const std::string& FileName, int32_t Format);
    // The parts of SaveDocument. The encoder of Format and its quality (-1 none),
    // asking the user for the quality of a JPEG that is not saved losslessly;
    // false when the user cancels or the format is unknown.
    bool ChooseEncoder(int32_t Format, bool Lossless, TKvImageFormat& Encoder, int& Quality);
    // JPEG and KVI through the document's lossless object.
    bool SaveLossless(TKvGraphicsDocument& Document, const std::string& FileName, int32_t Format,
                      const TKvPixels& Pixels);
    // The exchange file, written in place for the plug-in.
    bool SaveExchange(const std::string& FileName, const TKvPixels& Pixels);
    // Every other format through the image services, reading the picture in place.
    bool SaveWithEncoder(TKvGraphicsDocument& Document, const std::string& FileName, int32_t Format,
                         const TKvPixels& Pixels, TKvImageFormat Encoder, int Quality);

    IKvFormatsUI* FUI;
    std::string FError;
};

// A description of a picture file in lines "label: value" (format, dimensions,
// date taken, orientation, camera), made at construction; empty when the file
// is not a picture.
class TKvGraphicsFileInfo : public TKvFileInfo {
public:
    explicit TKvGraphicsFileInfo(const std::string& FileName);
    std::string GetDescription() const override { return FDescription; }

private:
    std::string FDescription;
};

// A ready thumbnail, upright by the picture's orientation.
class TKvGraphicsThumbnail : public TKvThumbnail {
public:
    // Makes the thumbnail of Picture fitting Width x Height with its proportions
    // kept, decoding at most MaxDecodedPixels (0: no ceiling but the decoders');
    // Ready() tells whether that worked.
    TKvGraphicsThumbnail(TKvGPBitmap& Picture, int Width, int Height,
                         uint64_t MaxDecodedPixels = 0);
    bool Ready() const { return FPixels.Width > 0; }
    const TKvPixelBuffer& Pixels() const { return FPixels; }
    bool Draw(const TKvPixels& Target, const TKvRect& DestRect, TKvRect& Drawn) const override;
    std::span<const uint8_t> ColourProfile() const override { return FProfile; }

private:
    TKvPixelBuffer FPixels;
    std::vector<uint8_t> FProfile;
};

// Metadata between a picture of the image services and a document.
// Removes every item of Properties, then adds every item of Picture in order;
// the resolution becomes the picture's, rounded.
void ReadPropertiesFromPicture(TKvGraphicsDocumentProperties& Properties,
                               const TKvGPBitmap& Picture);
// Sets every item of Properties on Picture, in order.
void WritePropertiesToPicture(const TKvGraphicsDocumentProperties& Properties,
                              TKvGPBitmap& Picture);

// Whether the first 16 bytes of a file, as they lie in Head, are those of a JPEG
// file (FF D8 FF, and 'I' or 'i' at offset 8 and 'F' or 'f' at offset 9, as in
// JFIF and Exif). A KVI file holds such 16 bytes inverted.
bool LooksLikeJpegHead(const uint8_t* Head);
// Inverts the first 16 bytes of Bytes bit by bit when Bytes is longer than 16
// bytes and they then look like a JPEG head; answers whether it did.
bool RestoreKviHead(std::vector<uint8_t>& Bytes);
// Inverts the first 16 bytes when Bytes is longer than 16 bytes and they look
// like a JPEG head (the KVI scrambling); answers whether it did.
bool ScrambleKviHead(std::vector<uint8_t>& Bytes);
