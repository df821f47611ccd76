#include "image/KvJpegLib.h"

#include "image/KvImageCodec.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include <jerror.h>

namespace {

void ErrorExit(j_common_ptr Info) {
    auto* Err = reinterpret_cast<TKvJpegErrorManager*>(Info->err);
    (*Info->err->format_message)(Info, Err->Message);
    std::longjmp(Err->Jump, 1);
}

void EmitMessage(j_common_ptr Info, int Level) {
    auto* Err = reinterpret_cast<TKvJpegErrorManager*>(Info->err);
    if (Level >= 0)
        return; // trace messages
    ++Err->Warnings;
    ++Info->err->num_warnings;
    // A scan's data stopped at a marker while the decoder still needed bits:
    // after the end of the data the source hands out an end marker, so that is
    // how a truncated file shows. The end of the file alone is no sign (a
    // whole file may lack only its end marker), except for arithmetic coding,
    // whose decoder reads a marker as zeros without a word.
    const int Code = Info->err->msg_code;
    const bool Arithmetic =
        Info->is_decompressor && reinterpret_cast<j_decompress_ptr>(Info)->arith_code;
    if (Code == JWRN_HIT_MARKER || (Code == JWRN_JPEG_EOF && Arithmetic))
        Err->EndedEarly = true;
    if (Err->MaxWarnings > 0 && Err->Warnings > Err->MaxWarnings) {
        (*Info->err->format_message)(Info, Err->Message);
        std::longjmp(Err->Jump, 1);
    }
}

void OutputMessage(j_common_ptr) {}

// The fake end-of-image marker handed out once the data is exhausted.
const JOCTET EndOfImage[2] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr Info) {
    WARNMS(Info, JWRN_JPEG_EOF);
    Info->src->next_input_byte = EndOfImage;
    Info->src->bytes_in_buffer = sizeof EndOfImage;
    return TRUE;
}

void SkipInputData(j_decompress_ptr Info, long Count) {
    if (Count <= 0)
        return;
    jpeg_source_mgr* Src = Info->src;
    while (static_cast<std::size_t>(Count) > Src->bytes_in_buffer) {
        Count -= static_cast<long>(Src->bytes_in_buffer);
        FillInputBuffer(Info);
        // The fake marker must not be skipped: stop at it.
        if (Src->next_input_byte == EndOfImage)
            return;
    }
    Src->next_input_byte += Count;
    Src->bytes_in_buffer -= static_cast<std::size_t>(Count);
}

void TermSource(j_decompress_ptr) {}

struct TVectorDestination {
    jpeg_destination_mgr Pub;
    std::vector<uint8_t>* Out;
};

constexpr std::size_t FirstDestinationSize = 64 * 1024;

// Grows the vector to Size bytes; false when memory runs out.
bool GrowVector(std::vector<uint8_t>& Out, std::size_t Size) {
    try {
        Out.resize(Size);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

void InitDestination(j_compress_ptr Info) {
    auto* Dest = reinterpret_cast<TVectorDestination*>(Info->dest);
    Dest->Out->clear();
    if (!GrowVector(*Dest->Out, FirstDestinationSize))
        ERREXIT1(Info, JERR_OUT_OF_MEMORY, 10);
    Dest->Pub.next_output_byte = Dest->Out->data();
    Dest->Pub.free_in_buffer = Dest->Out->size();
}

boolean EmptyOutputBuffer(j_compress_ptr Info) {
    // Called when the whole vector is full (free_in_buffer is 0).
    auto* Dest = reinterpret_cast<TVectorDestination*>(Info->dest);
    std::size_t Used = Dest->Out->size();
    if (!GrowVector(*Dest->Out, Used * 2))
        ERREXIT1(Info, JERR_OUT_OF_MEMORY, 11);
    Dest->Pub.next_output_byte = Dest->Out->data() + Used;
    Dest->Pub.free_in_buffer = Dest->Out->size() - Used;
    return TRUE;
}

void TermDestination(j_compress_ptr Info) {
    auto* Dest = reinterpret_cast<TVectorDestination*>(Info->dest);
    Dest->Out->resize(Dest->Out->size() - Dest->Pub.free_in_buffer);
}

} // namespace

jpeg_error_mgr* KvJpegInitErrorManager(TKvJpegErrorManager& Err, long MaxWarnings) {
    jpeg_error_mgr* Pub = jpeg_std_error(&Err.Pub);
    Pub->error_exit = ErrorExit;
    Pub->emit_message = EmitMessage;
    Pub->output_message = OutputMessage;
    Err.Message[0] = '\0';
    Err.Warnings = 0;
    Err.MaxWarnings = MaxWarnings;
    Err.EndedEarly = false;
    return Pub;
}

bool KvJpegDataCanFill(const jpeg_decompress_struct& Info, uint64_t DataBytes) {
    if (uint64_t{Info.image_width} * Info.image_height <= KvSmallPicturePixels)
        return true;
    uint64_t Blocks = 0;
    for (int C = 0; C < Info.num_components; ++C)
        Blocks += uint64_t{Info.comp_info[C].width_in_blocks} * Info.comp_info[C].height_in_blocks;
    const uint64_t BlocksPerBit = Info.arith_code ? 256 : 1;
    return DataBytes * 8 * BlocksPerBit >= Blocks;
}

void KvJpegMemorySource(j_decompress_ptr Info, std::span<const uint8_t> Data) {
    if (Info->src == nullptr)
        Info->src = static_cast<jpeg_source_mgr*>((*Info->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(Info), JPOOL_PERMANENT, sizeof(jpeg_source_mgr)));
    jpeg_source_mgr* Src = Info->src;
    Src->init_source = InitSource;
    Src->fill_input_buffer = FillInputBuffer;
    Src->skip_input_data = SkipInputData;
    Src->resync_to_restart = jpeg_resync_to_restart;
    Src->term_source = TermSource;
    Src->next_input_byte = Data.data();
    Src->bytes_in_buffer = Data.size();
}

void KvJpegVectorDestination(j_compress_ptr Info, std::vector<uint8_t>& Out) {
    // A destination left by another kind of manager is not reused: its record
    // may be smaller than ours.
    auto* Dest = static_cast<TVectorDestination*>((*Info->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(Info), JPOOL_PERMANENT, sizeof(TVectorDestination)));
    Dest->Pub.init_destination = InitDestination;
    Dest->Pub.empty_output_buffer = EmptyOutputBuffer;
    Dest->Pub.term_destination = TermDestination;
    Dest->Out = &Out;
    Info->dest = &Dest->Pub;
}
