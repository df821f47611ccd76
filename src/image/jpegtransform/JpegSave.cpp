// The lossless save: reads the file's coefficients, builds the output's (kept
// blocks turned and mirrored, changed MCUs encoded again), chooses the Huffman
// tables and writes the new file with the file's markers, edited.
#include "image/jpegtransform/JpegCoefficientStore.h"
#include "image/jpegtransform/JpegParts.h"

#include "image/KvParallel.h"

#include <cstring>

#include <jerror.h>

// Exported by libjpeg since its first releases (jchuff.c), though not declared
// in jpeglib.h: builds the optimal Huffman table for symbol counts freq[0..256].
extern "C" void jpeg_gen_optimal_table(j_compress_ptr cinfo, JHUFF_TBL* htbl, long freq[]);

namespace KvJpegParts {

namespace {

// Whether a table has a code for every symbol that Freq counts.
bool TableHolds(const JHUFF_TBL* Table, const long* Freq) {
    if (Table == nullptr)
        return false;
    bool Has[256] = {};
    int Total = 0;
    for (int L = 1; L <= 16; ++L)
        Total += Table->bits[L];
    for (int I = 0; I < std::min(Total, 256); ++I)
        Has[Table->huffval[I]] = true;
    for (int Sym = 0; Sym < 256; ++Sym)
        if (Freq[Sym] > 0 && !Has[Sym])
            return false;
    return true;
}

// Whether a table has a code for every symbol of 8-bit sequential JPEG: DC
// sizes 0-11; AC end-of-block, run of 16 zeros, and runs 0-15 of sizes 1-10.
bool TableComplete(const JHUFF_TBL* Table, bool Dc) {
    long Needed[257] = {};
    if (Dc) {
        std::fill(Needed, Needed + 12, 1L);
    } else {
        Needed[0x00] = Needed[0xF0] = 1;
        for (int Run = 0; Run < 16; ++Run)
            for (int Size = 1; Size <= 10; ++Size)
                Needed[(Run << 4) + Size] = 1;
    }
    return TableHolds(Table, Needed);
}

void CopyTable(j_compress_ptr Dst, JHUFF_TBL** Slot, const JHUFF_TBL* From) {
    if (*Slot == nullptr)
        *Slot = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(Dst));
    std::memcpy((*Slot)->bits, From->bits, sizeof From->bits);
    std::memcpy((*Slot)->huffval, From->huffval, sizeof From->huffval);
    (*Slot)->sent_table = FALSE;
}

// The functions below run between RunSave's error jump and its end: they hold
// only plain values (no destructor is skipped when libjpeg jumps out).

// Opens the file for reading coefficients, with its markers saved when the
// save keeps them, and reads its header.
void ReadFileHeader(TSave& S, jpeg_decompress_struct& Src) {
    jpeg_create_decompress(&Src);
    S.SrcCreated = true;
    S.Store->Attach(reinterpret_cast<j_common_ptr>(&Src));
    KvJpegMemorySource(&Src, S.Bytes);
    if (S.Params.Metadata != 0) {
        jpeg_save_markers(&Src, JPEG_COM, 0xFFFF);
        for (int M = 0; M < 16; ++M)
            jpeg_save_markers(&Src, JPEG_APP0 + M, 0xFFFF);
    }
    jpeg_read_header(&Src, TRUE);
}

// The file's Huffman tables serve as they are when they hold a code for
// every symbol (libjpeg's standard tables do): nothing needs counting.
bool FileTablesComplete(const TSave& S, const jpeg_decompress_struct& Src) {
    bool Complete = S.Header.HuffmanSequential && S.FileComponents == S.Components;
    for (int C = 0; C < S.Components && Complete; ++C)
        Complete = TableComplete(Src.dc_huff_tbl_ptrs[Src.comp_info[C].dc_tbl_no], true) &&
                   TableComplete(Src.ac_huff_tbl_ptrs[Src.comp_info[C].ac_tbl_no], false);
    return Complete;
}

// The output's blocks: the file's own arrays (the picture is the file's);
// made band by band as the encoder writes them, when they need no counting and
// are mostly the file's blocks moved (encoding many MCUs is better shared
// among threads beforehand); otherwise whole.
void MakeOutputArrays(TSave& S, j_common_ptr Common, jvirt_barray_ptr* SrcArrays, int64_t Encoded,
                      jvirt_barray_ptr* DstArrays) {
    const int Count = S.McusAcross * S.McusDown;
    S.OnRequest =
        !S.InPlace && S.ReadFile && !S.Progressive && S.FileTablesComplete && Encoded * 8 <= Count;
    S.Store->Expect(S.McusDown);
    for (int C = 0; C < S.Components; ++C) {
        const auto Across = JDIMENSION(S.McusAcross * S.Comp[C].H);
        const auto Down = JDIMENSION(S.McusDown * S.Comp[C].V);
        DstArrays[C] = S.InPlace     ? SrcArrays[C]
                       : S.OnRequest ? S.Store->MakeOnRequest(C, Across, Down, S.Comp[C].V)
                                     : S.Store->MakeWhole(Across, Down, S.Comp[C].V);
        if (DstArrays[C] == nullptr)
            ERREXIT(Common, JERR_OUT_OF_MEMORY);
    }
}

// Every whole array is in memory: takes the row pointers once.
void CollectAllRows(const TSave& S, j_common_ptr Common, jvirt_barray_ptr* SrcArrays,
                    jvirt_barray_ptr* DstArrays, JBLOCKROW** SrcRows, JBLOCKROW** DstRows) {
    JBLOCKROW* Next = S.RowPointers;
    for (int C = 0; C < S.Components; ++C) {
        if (!S.OnRequest) {
            DstRows[C] = Next;
            CollectRows(Common, DstArrays[C], S.McusDown * S.Comp[C].V, S.Comp[C].V, true, Next);
            Next += S.McusDown * S.Comp[C].V;
        }
        if (S.ReadFile && !S.InPlace && C < S.FileComponents) {
            SrcRows[C] = Next;
            CollectRows(Common, SrcArrays[C], S.Header.McusDown() * S.Comp[C].FileV,
                        S.Comp[C].FileV, false, Next);
            Next += S.Header.McusDown() * S.Comp[C].FileV;
        }
    }
}

// What filling the output's blocks needs while the encoder may still ask for
// bands: it lives in RunSave's frame.
struct TBlockSources {
    int16_t Sign[64];
    int LocalX[4][16], LocalY[4][16]; // file block within the file MCU, per output block
    TFill Fill;
    TBandMaking Making;
};

// Output MCUs: kept blocks transformed from the file's, the others encoded.
// Unless the file's arrays are written back as they are, the symbols are
// counted on the way, while the blocks are at hand. Rows made on request are
// only set up here.
void FillOutput(TSave& S, TBlockSources& B, JBLOCKROW* const* SrcRows, JBLOCKROW* const* DstRows,
                int64_t Encoded) {
    BlockTransform(S.Map, B.Sign);
    for (int C = 0; C < S.Components; ++C)
        BlockPlaces(S, C, B.LocalX[C], B.LocalY[C]);
    B.Fill.SrcRows = SrcRows;
    B.Fill.DstRows = DstRows;
    B.Fill.LocalX = B.LocalX;
    B.Fill.LocalY = B.LocalY;
    B.Fill.Sign = B.Sign;
    S.CountWhileFilling = !S.InPlace && !S.Progressive && !S.FileTablesComplete;
    B.Making = TBandMaking{&S, &B.Fill};
    const int Count = S.McusAcross * S.McusDown;
    if (S.OnRequest) {
        S.Store->SetMaker(MakeBand, &B.Making, KvWorkerCount(Count, 4096, 2) > 1);
        S.Encoded = Encoded;
        S.Reused = Count - Encoded;
    } else {
        RunFill(S, B.Fill);
    }
}

// The encoder on the file's critical parameters, at the output's size and
// sampling, with the quantisation tables transposed with the picture, the
// chroma table of a greyscale file written in colour, the resolution and the
// restart interval.
void SetUpEncoder(TSave& S, jpeg_decompress_struct& Src, jpeg_compress_struct& Dst) {
    jpeg_create_compress(&Dst);
    S.DstCreated = true;
    S.Store->Attach(reinterpret_cast<j_common_ptr>(&Dst));
    KvJpegVectorDestination(&Dst, *S.Out);
    jpeg_copy_critical_parameters(&Src, &Dst);
    Dst.image_width = JDIMENSION(S.Width);
    Dst.image_height = JDIMENSION(S.Height);
    const int LumaSlot = Dst.comp_info[0].quant_tbl_no;
    if (S.Components > S.FileComponents) {
        jpeg_set_colorspace(&Dst, JCS_YCbCr);
        Dst.comp_info[0].quant_tbl_no = LumaSlot;
        for (int C = 1; C < S.Components; ++C)
            Dst.comp_info[C].quant_tbl_no = LumaSlot == 1 ? 0 : 1;
    }
    for (int C = 0; C < S.Components; ++C) {
        Dst.comp_info[C].h_samp_factor = S.Comp[C].H;
        Dst.comp_info[C].v_samp_factor = S.Comp[C].V;
    }
    if (S.Transposed)
        for (int T = 0; T < NUM_QUANT_TBLS; ++T)
            if (JQUANT_TBL* Q = Dst.quant_tbl_ptrs[T])
                for (int V = 0; V < 8; ++V)
                    for (int U = 0; U < V; ++U)
                        std::swap(Q->quantval[V * 8 + U], Q->quantval[U * 8 + V]);
    if (S.Components > S.FileComponents) {
        unsigned int Chroma[64];
        for (int K = 0; K < 64; ++K)
            Chroma[K] = S.ChromaTable[K];
        jpeg_add_quant_table(&Dst, LumaSlot == 1 ? 0 : 1, Chroma, 100, TRUE);
    }
    Dst.write_JFIF_header = Src.saw_JFIF_marker;
    Dst.write_Adobe_marker = FALSE;
    const TKvJpegTransform::THeader& F = S.Header;
    if (S.Params.Resolution > 0 && S.Params.Resolution <= 0xFFFF &&
        S.Params.Resolution != std::max(F.XDensity, F.YDensity)) {
        Dst.density_unit = 1;
        Dst.X_density = Dst.Y_density = UINT16(S.Params.Resolution);
    }
    Dst.restart_interval = S.Params.RestartInterval > 0 ? unsigned(S.Params.RestartInterval) : 0;
}

// Whether the file's own tables code every symbol that changes when the
// picture is the file's written back in place: those of encoded MCUs and the
// DC differences of the MCU after each.
bool FileTablesHoldChanges(const TSave& S, const jpeg_decompress_struct& Src,
                           JBLOCKROW* const* DstRows) {
    const int Count = S.McusAcross * S.McusDown;
    uint8_t* Wanted = S.Wanted;
    std::fill(S.Freq, S.Freq + 4 * 257, 0L);
    for (int M = 0; M < Count; ++M)
        Wanted[M] = S.Source[M] < 0 || (M > 0 && S.Source[M - 1] < 0);
    GatherSymbols(S, DstRows, Wanted);
    bool Holds = true;
    for (int C = 0; C < S.Components && Holds; ++C) {
        const int Table = C == 0 ? 0 : 1;
        const int DcNo = Src.comp_info[C].dc_tbl_no, AcNo = Src.comp_info[C].ac_tbl_no;
        // Counts are kept per luma/chroma; the file may share or split its
        // tables differently, so every component's tables must hold the
        // symbols of its class.
        Holds = TableHolds(Src.dc_huff_tbl_ptrs[DcNo], S.Freq + Table * 257) &&
                TableHolds(Src.ac_huff_tbl_ptrs[AcNo], S.Freq + (2 + Table) * 257);
    }
    return Holds;
}

// Optimal tables from the output's symbol counts (counted now unless the
// filling counted them), one pair for luma and one for chroma.
void MakeOptimalTables(const TSave& S, jpeg_compress_struct& Dst, JBLOCKROW* const* DstRows) {
    if (!S.CountWhileFilling) {
        std::fill(S.Freq, S.Freq + 4 * 257, 0L);
        GatherSymbols(S, DstRows, nullptr);
    }
    for (int T = 0; T < 2; ++T) {
        if (Dst.dc_huff_tbl_ptrs[T] == nullptr)
            Dst.dc_huff_tbl_ptrs[T] = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(&Dst));
        if (Dst.ac_huff_tbl_ptrs[T] == nullptr)
            Dst.ac_huff_tbl_ptrs[T] = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(&Dst));
        jpeg_gen_optimal_table(&Dst, Dst.dc_huff_tbl_ptrs[T], S.Freq + T * 257);
        jpeg_gen_optimal_table(&Dst, Dst.ac_huff_tbl_ptrs[T], S.Freq + (2 + T) * 257);
    }
    for (int C = 0; C < S.Components; ++C)
        Dst.comp_info[C].dc_tbl_no = Dst.comp_info[C].ac_tbl_no = C == 0 ? 0 : 1;
}

// Huffman tables: the file's own when it was one Huffman scan, the picture
// keeps the file's block order and every changed symbol has a code in them;
// otherwise optimal tables from the output's symbol counts. A progressive
// output has libjpeg optimise its own.
void ChooseHuffmanTables(const TSave& S, const jpeg_decompress_struct& Src,
                         jpeg_compress_struct& Dst, JBLOCKROW* const* DstRows) {
    if (S.Progressive) {
        jpeg_simple_progression(&Dst);
        Dst.optimize_coding = TRUE;
        return;
    }
    bool FileTables = S.FileTablesComplete;
    if (!FileTables && S.Header.HuffmanSequential && S.InPlace && Src.restart_interval == 0 &&
        Dst.restart_interval == 0)
        FileTables = FileTablesHoldChanges(S, Src, DstRows);
    if (FileTables)
        for (int C = 0; C < S.Components; ++C) {
            const int DcNo = Src.comp_info[C].dc_tbl_no, AcNo = Src.comp_info[C].ac_tbl_no;
            CopyTable(&Dst, &Dst.dc_huff_tbl_ptrs[DcNo], Src.dc_huff_tbl_ptrs[DcNo]);
            CopyTable(&Dst, &Dst.ac_huff_tbl_ptrs[AcNo], Src.ac_huff_tbl_ptrs[AcNo]);
            Dst.comp_info[C].dc_tbl_no = DcNo;
            Dst.comp_info[C].ac_tbl_no = AcNo;
        }
    else
        MakeOptimalTables(S, Dst, DstRows);
    Dst.optimize_coding = FALSE;
}

// Markers of the file, edited where the picture changed: the JFIF header is
// libjpeg's, a JFIF thumbnail of a changed picture is dropped, EXIF gets the
// new orientation and size (and loses its thumbnail with the old picture),
// XMP the new orientation.
void WriteMarkers(const TSave& S, const jpeg_decompress_struct& Src, jpeg_compress_struct& Dst) {
    for (jpeg_saved_marker_ptr M = Src.marker_list; M != nullptr; M = M->next) {
        if (M->marker == JPEG_APP0 && Dst.write_JFIF_header && StartsWith(M, "JFIF\0", 5))
            continue;
        if (M->marker == JPEG_APP0 && StartsWith(M, "JFXX\0", 5) && !S.PictureUnchanged)
            continue; // a JFIF thumbnail of the old picture
        if (M->marker == JPEG_APP0 + 1 && StartsWith(M, "Exif\0\0", 6)) {
            const bool DropThumbnail = S.Params.Thumbnail == 0 || !S.PictureUnchanged;
            EditExif(M->data, M->data_length, S.Orientation, uint32_t(S.Width), uint32_t(S.Height),
                     DropThumbnail);
        } else if (M->marker == JPEG_APP0 + 1 && S.Orientation > 0 &&
                   StartsWith(M, "http://ns.adobe.com/xap/1.0/", 28)) {
            EditXmpOrientation(M->data, M->data_length, S.Orientation);
        }
        jpeg_write_marker(&Dst, M->marker, M->data, M->data_length);
    }
}

} // namespace

bool RunSave(TSave& S) {
    TKvJpegErrorManager Err;
    jpeg_decompress_struct Src{};
    jpeg_compress_struct Dst{};
    Src.err = KvJpegInitErrorManager(Err);
    Dst.err = &Err.Pub;
    if (setjmp(Err.Jump)) {
        S.Store->Finish(); // the band made ahead uses this frame's values
        std::memcpy(S.Message, Err.Message, sizeof S.Message);
        if (S.DstCreated)
            jpeg_destroy_compress(&Dst);
        if (S.SrcCreated)
            jpeg_destroy_decompress(&Src);
        S.DstCreated = S.SrcCreated = false;
        return false;
    }
    ReadFileHeader(S, Src);
    const auto Common = reinterpret_cast<j_common_ptr>(&Src);
    S.Store->Expect(S.Header.McusDown());
    jvirt_barray_ptr* SrcArrays = nullptr;
    if (S.ReadFile)
        SrcArrays = jpeg_read_coefficients(&Src);
    S.Store->StopCommitting();
    (*S.WaitForSource)(S.WaitData);

    S.FileTablesComplete = FileTablesComplete(S, Src);
    const int Count = S.McusAcross * S.McusDown;
    int64_t Encoded = 0;
    for (int M = 0; M < Count; ++M)
        Encoded += S.Source[M] < 0;
    jvirt_barray_ptr DstArrays[4] = {};
    MakeOutputArrays(S, Common, SrcArrays, Encoded, DstArrays);
    JBLOCKROW* DstRows[4] = {};
    JBLOCKROW* SrcRows[4] = {};
    CollectAllRows(S, Common, SrcArrays, DstArrays, SrcRows, DstRows);
    TBlockSources Blocks;
    FillOutput(S, Blocks, SrcRows, DstRows, Encoded);
    S.PictureUnchanged = S.Identity && S.Encoded == 0;

    SetUpEncoder(S, Src, Dst);
    ChooseHuffmanTables(S, Src, Dst, DstRows);
    jpeg_write_coefficients(&Dst, DstArrays);
    WriteMarkers(S, Src, Dst);
    jpeg_finish_compress(&Dst);
    S.Store->Finish();
    jpeg_destroy_compress(&Dst);
    S.DstCreated = false;
    jpeg_destroy_decompress(&Src);
    S.SrcCreated = false;
    return true;
}

} // namespace KvJpegParts
