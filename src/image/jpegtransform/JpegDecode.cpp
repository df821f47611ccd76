// Decoding a JPEG file's pixels in one pass, written into the picture through
// the mapping or only the MCU fingerprints taken, and reading its header.
#include "image/jpegtransform/JpegParts.h"

#include <cstring>

namespace KvJpegParts {

// Writes rows [Y0, Y0 + Count) of the file, held in the strip, into the picture.
void PlaceStrip(TDecode& D, int Y0, int Count) {
    // Strip holds Count file rows of Header.Width pixels, three bytes each; each row lands on a
    // picture row, or each column does when the picture is turned. File pixels that map outside
    // the Width by Height picture are skipped, and picture pixels that no file pixel reaches are
    // left as they were.
    const auto& A = D.Map.A;
    const int Sw = D.Header.Width;
    const std::size_t RowBytes = std::size_t(Sw) * 3;
    if (A[0][0] != 0) {
        // Rows stay rows: picture row = A11 * (y - C1), picture x = A00 * (x - C0).
        for (int R = 0; R < Count; ++R) {
            // A file row that maps outside the picture is skipped, so a crop drops it.
            const int Py = A[1][1] * (Y0 + R - D.Map.C[1]);
            if (Py < 0 || Py >= D.Height)
                continue;
            const uint8_t* From = D.Strip + R * RowBytes;
            uint8_t* To = D.Address + Py * D.Stride;
            // Picture x from 0 to Width-1 reads file x = A00 * px + C0.
            const int FirstX = D.Map.C[0];
            // Positive A00 keeps pixel order, so one memcpy moves the whole run. Lo..Hi are the
            // picture columns whose file x = C0 + px lies in [0, Sw): with Sw 100, C0 10 and Width
            // 95, picture columns 0..89 take file columns 10..99 and columns 90..94 are untouched.
            if (A[0][0] > 0) {
                const int Lo = std::max(0, -FirstX), Hi = std::min(D.Width, Sw - FirstX);
                if (Hi > Lo)
                    std::memcpy(To + 3 * Lo, From + 3 * (FirstX + Lo), std::size_t(Hi - Lo) * 3);
            } else {
                // A mirrored row reads file x = C0 - px, valid while C0 - Sw < px <= C0, so it is
                // copied one pixel at a time; with Sw 100 and C0 99, picture column 0 takes file
                // column 99.
                const int Lo = std::max(0, FirstX - Sw + 1), Hi = std::min(D.Width, FirstX + 1);
                for (int Px = Lo; Px < Hi; ++Px)
                    std::memcpy(To + 3 * Px, From + 3 * (FirstX - Px), 3);
            }
        }
        return;
    }
    // Rows become columns: picture x = A10 * (y - C1), picture y = A01 * (x - C0).
    for (int Fx = 0; Fx < Sw; ++Fx) {
        // Each file column becomes one picture row, so the rows of the strip are written as
        // scattered single pixels down that row.
        const int Py = A[0][1] * (Fx - D.Map.C[0]);
        if (Py < 0 || Py >= D.Height)
            continue;
        uint8_t* To = D.Address + Py * D.Stride;
        for (int R = 0; R < Count; ++R) {
            const int Px = A[1][0] * (Y0 + R - D.Map.C[1]);
            if (Px >= 0 && Px < D.Width)
                std::memcpy(To + 3 * Px, D.Strip + R * RowBytes + 3 * Fx, 3);
        }
    }
}

// Created lives in D rather than in a local, because a local variable changed after setjmp has an
// indeterminate value once libjpeg's error longjmp returns here.
bool RunDecode(TDecode& D) {
    TKvJpegErrorManager Err;
    jpeg_decompress_struct Info{};
    Info.err = KvJpegInitErrorManager(Err);
    if (setjmp(Err.Jump)) {
        std::memcpy(D.Message, Err.Message, sizeof D.Message);
        if (D.Created)
            jpeg_destroy_decompress(&Info);
        D.Created = false;
        return false;
    }
    jpeg_create_decompress(&Info);
    D.Created = true;
    KvJpegMemorySource(&Info, D.Bytes);
    jpeg_read_header(&Info, TRUE);
    // JCS_EXT_BGR gives three bytes per pixel, the layout that PlaceStrip and RunPrint step
    // through.
    Info.out_color_space = JCS_EXT_BGR;
    Info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&Info);
    const int Mw = D.Header.McuWidth(), Mh = D.Header.McuHeight();
    const int Across = D.Header.McusAcross();
    const std::size_t RowBytes = std::size_t(D.Header.Width) * 3;
    // An unturned, uncropped picture is decoded straight into its rows.
    const bool Direct = D.Address != nullptr && D.Map.A[0][0] == 1 && D.Map.A[1][1] == 1 &&
                        D.Map.C[0] == 0 && D.Map.C[1] == 0 && D.Width == D.Header.Width &&
                        D.Height == D.Header.Height;
    // Room for one MCU row of scanlines; this expects McuHeight() to be at most 32.
    JSAMPROW Rows[32];
    for (int My = 0; My < D.Header.McusDown(); ++My) {
        const int Y0 = My * Mh;
        // The last MCU row can be short: with Height 100 and Mh 16, My 6 starts at row 96 and
        // holds 4 rows.
        const int Count = std::min(Mh, D.Header.Height - Y0);
        for (int R = 0; R < Count; ++R)
            Rows[R] = Direct ? D.Address + (Y0 + R) * D.Stride : D.Strip + R * RowBytes;
        int Done = 0;
        // jpeg_read_scanlines may return fewer rows than asked for, so it is called until the
        // whole MCU row is read.
        while (Done < Count)
            Done += int(jpeg_read_scanlines(&Info, Rows + Done, JDIMENSION(Count - Done)));
        // Each file MCU's fingerprint is the sum of RunPrint over its rows, added with +=, so
        // Signatures must start zeroed. The last MCU column is clipped to the picture: with Width
        // 100 and Mw 16, column 6 covers 4 pixels.
        if (D.Signatures != nullptr) {
            uint64_t* Sig = D.Signatures + std::size_t(My) * Across;
            for (int R = 0; R < Count; ++R)
                for (int Mx = 0; Mx < Across; ++Mx)
                    Sig[Mx] +=
                        RunPrint(Rows[R] + 3 * Mx * Mw, std::min(Mw, D.Header.Width - Mx * Mw));
        }
        if (D.Address != nullptr && !Direct)
            PlaceStrip(D, Y0, Count);
    }
    // Before the end marker is looked for: a file that lacks only that is whole.
    D.EndedEarly = Err.EndedEarly;
    jpeg_finish_decompress(&Info);
    jpeg_destroy_decompress(&Info);
    D.Created = false;
    return true;
}

bool RunReadHeader(THeaderRead& R) {
    TKvJpegErrorManager Err;
    jpeg_decompress_struct Info{};
    Info.err = KvJpegInitErrorManager(Err);
    if (setjmp(Err.Jump)) {
        std::memcpy(R.Message, Err.Message, sizeof R.Message);
        if (R.Created)
            jpeg_destroy_decompress(&Info);
        R.Created = false;
        return false;
    }
    jpeg_create_decompress(&Info);
    R.Created = true;
    KvJpegMemorySource(&Info, R.Bytes);
    // APP1 markers are kept whole (up to 0xFFFF bytes) in marker_list, so the EXIF payload can be
    // copied out after the header is read.
    jpeg_save_markers(&Info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&Info, TRUE);
    // Decided from the bytes still in the source buffer once the header has been parsed.
    R.CannotFill = !KvJpegDataCanFill(Info, Info.src->bytes_in_buffer);
    TKvJpegTransform::THeader& H = R.Header;
    H.Width = int(Info.image_width);
    H.Height = int(Info.image_height);
    H.Components = Info.num_components;
    H.ColorSpace = Info.jpeg_color_space;
    H.Progressive = Info.progressive_mode;
    // After jpeg_read_header, comps_in_scan describes the first scan, so this requires a
    // Huffman-coded sequential file whose first scan carries every component.
    H.HuffmanSequential =
        !Info.progressive_mode && !Info.arith_code && Info.comps_in_scan == Info.num_components;
    R.DataPrecision = Info.data_precision;
    // At most four components are recorded; the & 3 keeps the table index within libjpeg's four
    // table slots. A table that is not defined yields an all-zero row and sets MissingTable.
    for (int C = 0; C < std::min(Info.num_components, 4); ++C) {
        H.HSamp[C] = Info.comp_info[C].h_samp_factor;
        H.VSamp[C] = Info.comp_info[C].v_samp_factor;
        const JQUANT_TBL* Q = Info.quant_tbl_ptrs[Info.comp_info[C].quant_tbl_no & 3];
        for (int K = 0; K < 64; ++K)
            H.Quant[C][K] = Q != nullptr ? UINT16(Q->quantval[K]) : 0;
        if (Q == nullptr)
            R.MissingTable = true;
    }
    H.MaxH = Info.max_h_samp_factor;
    H.MaxV = Info.max_v_samp_factor;
    // JFIF density unit 1 is per inch and 2 is per centimetre. Both end up per inch, rounded and
    // clamped: 118 per cm gives 118 * 2.54 + 0.5 = 300.22, stored as 300. Other units leave the
    // densities as they were.
    if (Info.saw_JFIF_marker && (Info.density_unit == 1 || Info.density_unit == 2)) {
        const double Scale = Info.density_unit == 2 ? 2.54 : 1.0;
        H.XDensity = UINT16(std::min(65535.0, Info.X_density * Scale + 0.5));
        H.YDensity = UINT16(std::min(65535.0, Info.Y_density * Scale + 0.5));
    }
    for (jpeg_saved_marker_ptr M = Info.marker_list; M != nullptr; M = M->next)
        if (M->marker == JPEG_APP0 + 1 && StartsWith(M, "Exif\0\0", 6) && R.Exif->empty()) {
            R.Exif->assign(M->data, M->data + M->data_length);
        }
    jpeg_destroy_decompress(&Info);
    R.Created = false;
    return true;
}

} // namespace KvJpegParts
