#pragma once
// The filter that hands the host's pixels to another program through the
// exchange file and takes them back when that program ends with status 0.

#include "plugin/PhotoshopFilter.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

enum class TExchangeTransfer {
    Copied,
    NotExchangeFile, // shorter than the header or without "PSPF": left alone
    Mismatch,        // another size or mode, or rows that do not fit the file
};

// Reads Count bytes at Offset of the returned exchange data into Buffer; false
// when they are not all there.
using TExchangeReadAt = std::function<bool(int64_t Offset, uint8_t* Buffer, std::size_t Count)>;

// Copies the pixels of returned exchange data of Size bytes into the host's
// output: Host holds the output rectangle's size, the host's image mode,
// planes and row bytes. The data's size, mode, header size, row bytes and
// planes are checked against Host and against Size before anything is copied;
// only Width × Planes bytes of each host row are written (3 bytes a pixel
// when the planes differ, so a fourth plane of the host stays).
TExchangeTransfer TransferExchangeData(const TExchangeReadAt& ReadAt, int64_t Size,
                                       const TPhotoshopDataInfo& Host, uint8_t* Output);

class TExternalPhotoshopFilter : public TPhotoshopFilter {
public:
    TExternalPhotoshopFilter(const std::string& ProgramPath, const std::string& AboutText,
                             const std::string& AboutCaption);

    // Writes the filter rectangle into a new exchange file in the temporary
    // folder, runs the program on it and waits (the host's advanceState is
    // called about every 10 ms meanwhile), and copies the pixels back when
    // the program ended with status 0 and the file still describes the host's
    // rectangle. PIResultOk: the pixels came back; PIResultCancelled: the
    // program ended otherwise, or its result could not be taken;
    // PIResultFailed: no input, no exchange file or no program. The exchange
    // file is removed on every path.
    TPIResult Start(TPIFilterRecord* Record) override;

    const std::string& ProgramPath() const { return FProgramPath; }
    // Also sets ProgramFolder, while that is empty, to the path up to its last
    // slash (a path without one leaves it empty).
    void SetProgramPath(const std::string& Value);
    // The program's working folder; empty keeps the host's.
    const std::string& ProgramFolder() const { return FProgramFolder; }
    void SetProgramFolder(const std::string& Value) { FProgramFolder = Value; }

private:
    std::string FProgramPath;
    std::string FProgramFolder;
};
