/*
 * Test helpers for JPEG work: they make a deterministic blue-green-red test picture, encode and
 * decode it through libjpeg with the project's error manager and memory source and destination,
 * and read back DCT coefficients or saved markers. They also compare pictures by PSNR, apply
 * reference rotations, flips, crops and bilinear scaling, and drive a document that keeps a
 * current and an original picture in step with a transform object. The encode and read workers
 * report a libjpeg failure as a false result carrying its message, and the public wrappers turn
 * that into std::runtime_error.
 */
#include "support/JpegFixtures.h"

#include "image/KvJpegLib.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

TTestPicture MakeTestPicture(int Width, int Height, unsigned Seed) {
    TTestPicture P{Width, Height, std::vector<uint8_t>(std::size_t(Width) * Height * 3)};
    unsigned S = Seed;
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X) {
            // The multiplier and increment are the classic C rand() LCG, so the same Seed always
            // gives the same picture; its upper bits give Noise in -2..2.
            S = S * 1103515245u + 12345u;
            const int Noise = int((S >> 16) % 5) - 2;
            // A is a smooth wave near 128 with a finer ripple on top, so JPEG blocks see both
            // gradients and detail.
            const double A = 128 + 80 * std::sin(X * 0.071 + Y * 0.023) * std::cos(Y * 0.051) +
                             25 * std::sin(X * 0.31) * std::sin(Y * 0.27);
            // Green gets half the noise (-1..1 after integer division), and blue runs opposite to
            // red, so the channels differ and chroma subsampling has something to lose.
            const int R = int(A) + Noise, G = int(A * 0.8 + 30) + Noise / 2,
                      B = int(250 - A * 0.7) + Noise;
            uint8_t* Px = P.Row(Y) + 3 * X;
            // Pixels are stored blue-green-red, matching JCS_EXT_BGR used when encoding and
            // decoding.
            Px[0] = uint8_t(std::clamp(B, 0, 255));
            Px[1] = uint8_t(std::clamp(G, 0, 255));
            Px[2] = uint8_t(std::clamp(R, 0, 255));
        }
    return P;
}

namespace {

// Bundles the inputs and the failure message so that RunEncode holds no C++ objects that need
// destructors between setjmp and a possible longjmp.
struct TEncode {
    const TTestPicture* Picture;
    const TJpegOptions* Options;
    std::vector<uint8_t>* Out;
    char Message[JMSG_LENGTH_MAX];
};

bool RunEncode(TEncode& E) {
    TKvJpegErrorManager Err;
    jpeg_compress_struct Info{};
    Info.err = KvJpegInitErrorManager(Err);
    // setjmp returns nonzero when the error manager jumps back after a fatal libjpeg error; the
    // message is copied out before the compressor is destroyed.
    if (setjmp(Err.Jump)) {
        std::memcpy(E.Message, Err.Message, sizeof E.Message);
        jpeg_destroy_compress(&Info);
        return false;
    }
    jpeg_create_compress(&Info);
    KvJpegVectorDestination(&Info, *E.Out);
    Info.image_width = JDIMENSION(E.Picture->Width);
    Info.image_height = JDIMENSION(E.Picture->Height);
    Info.input_components = 3;
    Info.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&Info);
    // The colour space must change after jpeg_set_defaults, which would otherwise reset it to
    // YCbCr.
    if (E.Options->Grey)
        jpeg_set_colorspace(&Info, JCS_GRAYSCALE);
    // TRUE forces baseline-compatible quantisation tables, with every value limited to 255.
    jpeg_set_quality(&Info, E.Options->Quality, TRUE);
    // Sampling factors are set only in colour, because a grey picture has a single component.
    if (!E.Options->Grey) {
        Info.comp_info[0].h_samp_factor = E.Options->LumaH;
        Info.comp_info[0].v_samp_factor = E.Options->LumaV;
    }
    if (E.Options->Progressive)
        jpeg_simple_progression(&Info);
    Info.restart_in_rows = E.Options->RestartRows;
    Info.optimize_coding = E.Options->Optimize;
    jpeg_start_compress(&Info, TRUE);
    // libjpeg accepts markers only between jpeg_start_compress and the first scanline, so they are
    // written here.
    for (const auto& [Marker, Payload] : E.Options->Markers)
        jpeg_write_marker(&Info, Marker, Payload.data(), unsigned(Payload.size()));
    while (Info.next_scanline < Info.image_height) {
        // jpeg_write_scanlines takes a non-const row but only reads it, so casting away const is
        // harmless.
        JSAMPROW Row = const_cast<uint8_t*>(E.Picture->Row(int(Info.next_scanline)));
        jpeg_write_scanlines(&Info, &Row, 1);
    }
    jpeg_finish_compress(&Info);
    jpeg_destroy_compress(&Info);
    return true;
}

// Picture wins over Coefficients when both are set; with neither, only the header and any
// requested markers are read.
struct TRead {
    const std::vector<uint8_t>* Bytes;
    TTestPicture* Picture = nullptr;
    TCoefficients* Coefficients = nullptr;
    std::vector<std::pair<int, std::vector<uint8_t>>>* Markers = nullptr;
    char Message[JMSG_LENGTH_MAX] = {};
};

bool RunRead(TRead& R) {
    TKvJpegErrorManager Err;
    jpeg_decompress_struct Info{};
    Info.err = KvJpegInitErrorManager(Err);
    if (setjmp(Err.Jump)) {
        std::memcpy(R.Message, Err.Message, sizeof R.Message);
        jpeg_destroy_decompress(&Info);
        return false;
    }
    jpeg_create_decompress(&Info);
    KvJpegMemorySource(&Info, *R.Bytes);
    if (R.Markers != nullptr) {
        // Saves COM and all sixteen APPn markers at full length, up to 0xFFFF bytes each, before
        // the header is read.
        jpeg_save_markers(&Info, JPEG_COM, 0xFFFF);
        for (int M = 0; M < 16; ++M)
            jpeg_save_markers(&Info, JPEG_APP0 + M, 0xFFFF);
    }
    jpeg_read_header(&Info, TRUE);
    if (R.Markers != nullptr)
        for (jpeg_saved_marker_ptr M = Info.marker_list; M != nullptr; M = M->next)
            R.Markers->emplace_back(M->marker,
                                    std::vector<uint8_t>(M->data, M->data + M->data_length));
    if (R.Picture != nullptr) {
        Info.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&Info);
        R.Picture->Width = int(Info.output_width);
        R.Picture->Height = int(Info.output_height);
        // The buffer is sized from the decoder's output dimensions rather than the caller's, so
        // any picture the stream holds fits.
        R.Picture->Pixels.assign(std::size_t(R.Picture->Width) * R.Picture->Height * 3, 0);
        while (Info.output_scanline < Info.output_height) {
            JSAMPROW Row = R.Picture->Row(int(Info.output_scanline));
            jpeg_read_scanlines(&Info, &Row, 1);
        }
        jpeg_finish_decompress(&Info);
    } else if (R.Coefficients != nullptr) {
        // Coefficients are read without any inverse DCT; each component keeps its own block grid
        // and quantisation table.
        jvirt_barray_ptr* Arrays = jpeg_read_coefficients(&Info);
        TCoefficients& C = *R.Coefficients;
        C.Width = int(Info.image_width);
        C.Height = int(Info.image_height);
        C.Components.resize(std::size_t(Info.num_components));
        for (int I = 0; I < Info.num_components; ++I) {
            const jpeg_component_info& Comp = Info.comp_info[I];
            auto& Out = C.Components[std::size_t(I)];
            Out.H = Comp.h_samp_factor;
            Out.V = Comp.v_samp_factor;
            Out.BlocksAcross = int(Comp.width_in_blocks);
            Out.BlocksDown = int(Comp.height_in_blocks);
            Out.Quant.assign(Comp.quant_table->quantval, Comp.quant_table->quantval + 64);
            Out.Blocks.resize(std::size_t(Out.BlocksAcross) * Out.BlocksDown * 64);
            for (int By = 0; By < Out.BlocksDown; ++By) {
                // Fetches one block row at a time and copies BlocksAcross blocks of 64
                // coefficients into a row-major array. This assumes JCOEF is 16 bits wide.
                JBLOCKARRAY Row = (*Info.mem->access_virt_barray)(
                    reinterpret_cast<j_common_ptr>(&Info), Arrays[I], JDIMENSION(By), 1, FALSE);
                std::memcpy(Out.Blocks.data() + std::size_t(By) * Out.BlocksAcross * 64, Row[0],
                            std::size_t(Out.BlocksAcross) * 64 * sizeof(int16_t));
            }
        }
        jpeg_finish_decompress(&Info);
    }
    jpeg_destroy_decompress(&Info);
    return true;
}

} // namespace

std::vector<uint8_t> EncodeJpeg(const TTestPicture& Picture, const TJpegOptions& Options) {
    std::vector<uint8_t> Out;
    TEncode E{&Picture, &Options, &Out, {}};
    if (!RunEncode(E))
        throw std::runtime_error(E.Message);
    return Out;
}

TTestPicture DecodeJpeg(const std::vector<uint8_t>& Bytes) {
    TTestPicture P;
    TRead R{&Bytes};
    R.Picture = &P;
    if (!RunRead(R))
        throw std::runtime_error(R.Message);
    return P;
}

TCoefficients ReadCoefficients(const std::vector<uint8_t>& Bytes) {
    TCoefficients C;
    TRead R{&Bytes};
    R.Coefficients = &C;
    if (!RunRead(R))
        throw std::runtime_error(R.Message);
    return C;
}

std::vector<std::pair<int, std::vector<uint8_t>>> ReadMarkers(const std::vector<uint8_t>& Bytes) {
    std::vector<std::pair<int, std::vector<uint8_t>>> Markers;
    TRead R{&Bytes};
    R.Markers = &Markers;
    if (!RunRead(R))
        throw std::runtime_error(R.Message);
    return Markers;
}

// Returns 0 for pictures of different sizes and 99 for identical ones. Otherwise it is
// 10·log10(255²/MSE) over every byte; an MSE of 1 gives about 48.1 dB.
double Psnr(const TTestPicture& A, const TTestPicture& B) {
    if (A.Width != B.Width || A.Height != B.Height)
        return 0;
    double Sum = 0;
    for (std::size_t I = 0; I < A.Pixels.size(); ++I) {
        const double D = double(A.Pixels[I]) - double(B.Pixels[I]);
        Sum += D * D;
    }
    if (Sum == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 / (Sum / double(A.Pixels.size())));
}

namespace {

// A picture of the given size whose pixel (x, y) is P's pixel From(x, y).
template <class F>
TTestPicture Remapped(const TTestPicture& P, int Width, int Height, F From) {
    TTestPicture Out{Width, Height, std::vector<uint8_t>(std::size_t(Width) * Height * 3)};
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X) {
            // From gives source coordinates and nothing checks them, so each caller's mapping has
            // to stay inside P.
            const auto [Sx, Sy] = From(X, Y);
            std::memcpy(Out.Row(Y) + 3 * X, P.Row(Sy) + 3 * Sx, 3);
        }
    return Out;
}

} // namespace

TTestPicture RotatedRight(const TTestPicture& P) {
    // The output is P.Height wide. Output (X, Y) takes source (Y, P.Height-1-X): for a 3×2 source,
    // output (0,0) comes from source (0,1), the bottom-left corner, which makes this a clockwise
    // turn.
    return Remapped(P, P.Height, P.Width, [&](int X, int Y) {
        return std::pair{Y, P.Height - 1 - X};
    });
}
TTestPicture RotatedLeft(const TTestPicture& P) {
    return Remapped(P, P.Height, P.Width, [&](int X, int Y) {
        return std::pair{P.Width - 1 - Y, X};
    });
}
TTestPicture FlippedHorizontally(const TTestPicture& P) {
    return Remapped(P, P.Width, P.Height, [&](int X, int Y) {
        return std::pair{P.Width - 1 - X, Y};
    });
}
TTestPicture FlippedVertically(const TTestPicture& P) {
    return Remapped(P, P.Width, P.Height, [&](int X, int Y) {
        return std::pair{X, P.Height - 1 - Y};
    });
}
TTestPicture Cropped(const TTestPicture& P, int Left, int Top, int Right, int Bottom) {
    // Right and Bottom are exclusive: the result is Right-Left by Bottom-Top, and the rectangle
    // must lie within P.
    return Remapped(P, Right - Left, Bottom - Top, [&](int X, int Y) {
        return std::pair{X + Left, Y + Top};
    });
}
TTestPicture Scaled(const TTestPicture& P, int Width, int Height) {
    // Bilinear, which is enough to give the pictures new pixels.
    TTestPicture Out{Width, Height, std::vector<uint8_t>(std::size_t(Width) * Height * 3)};
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X) {
            // Maps pixel centres onto the source. Scaling width 4 to 2, X=0 gives Fx=0.5, which
            // averages source columns 0 and 1 equally. Fx is clamped at 0, and X1 at the last
            // column, so edge pixels repeat.
            const double Fx = std::max(0.0, (X + 0.5) * P.Width / Width - 0.5);
            const double Fy = std::max(0.0, (Y + 0.5) * P.Height / Height - 0.5);
            const int X0 = std::min(int(Fx), P.Width - 1), Y0 = std::min(int(Fy), P.Height - 1);
            const int X1 = std::min(X0 + 1, P.Width - 1), Y1 = std::min(Y0 + 1, P.Height - 1);
            const double Ax = Fx - X0, Ay = Fy - Y0;
            for (int C = 0; C < 3; ++C) {
                const double V =
                    (1 - Ay) * ((1 - Ax) * P.Row(Y0)[3 * X0 + C] + Ax * P.Row(Y0)[3 * X1 + C]) +
                    Ay * ((1 - Ax) * P.Row(Y1)[3 * X0 + C] + Ax * P.Row(Y1)[3 * X1 + C]);
                // The weights sum to 1, so V stays within 0..255 and the uint8_t conversion cannot
                // wrap.
                Out.Row(Y)[3 * X + C] = uint8_t(std::lround(V));
            }
        }
    return Out;
}

bool TTestDocument::Open(const std::vector<uint8_t>& Bytes) {
    if (!Transform.OpenBytes(Bytes))
        return false;
    // EXIF orientation 3 is a half turn, done as two flips, and 6 and 8 are quarter turns right
    // and left. Any other value leaves the picture as stored.
    switch (Transform.Orientation()) {
    case 3:
        Transform.FlipHorizontal();
        Transform.FlipVertical();
        break;
    case 6:
        Transform.RotateRight();
        break;
    case 8:
        Transform.RotateLeft();
        break;
    default:
        break;
    }
    // The buffer is sized from Transform after the orientation step, with a stride of Width*3.
    Current =
        TTestPicture{Transform.Width(), Transform.Height(),
                     std::vector<uint8_t>(std::size_t(Transform.Width()) * Transform.Height() * 3)};
    if (!Transform.CopyPixels(Current.Pixels.data(), Current.Width * 3))
        return false;
    // Original starts as a copy of Current, and every edit below is applied to both and to
    // Transform, keeping all three the same shape.
    Original = Current;
    return true;
}

void TTestDocument::RotateRight() {
    Current = RotatedRight(Current);
    Original = RotatedRight(Original);
    Transform.RotateRight();
}
void TTestDocument::RotateLeft() {
    Current = RotatedLeft(Current);
    Original = RotatedLeft(Original);
    Transform.RotateLeft();
}
void TTestDocument::FlipHorizontal() {
    Current = FlippedHorizontally(Current);
    Original = FlippedHorizontally(Original);
    Transform.FlipHorizontal();
}
void TTestDocument::FlipVertical() {
    Current = FlippedVertically(Current);
    Original = FlippedVertically(Original);
    Transform.FlipVertical();
}
void TTestDocument::Crop(int Left, int Top, int Right, int Bottom) {
    Current = Cropped(Current, Left, Top, Right, Bottom);
    Original = Cropped(Original, Left, Top, Right, Bottom);
    Transform.SetRect(Left, Top, Right, Bottom);
}
void TTestDocument::Resize(int Width, int Height) {
    Current = Scaled(Current, Width, Height);
    Original = Scaled(Original, Width, Height);
    // The new rectangle covers the whole scaled picture.
    Transform.SetRect(0, 0, Width, Height);
}
bool TTestDocument::Save(std::vector<uint8_t>& Out, const TKvJpegSaveParams& Params) {
    // Resets the rectangle to the full current picture so that the pixels handed over next match
    // it.
    Transform.SetRect(0, 0, Current.Width, Current.Height);
    Transform.TakePixels(Current.Pixels.data(), Current.Width * 3, Current.Width, Current.Height);
    Transform.TakeOriginalPixels(Original.Pixels.data(), Original.Width * 3, Original.Width,
                                 Original.Height);
    return Transform.SaveToBytes(Out, Params);
}

int RunCommand(const std::string& Command) {
    const int Status = std::system(Command.c_str());
    // Gives -1 when the shell did not exit normally, for example when a signal killed it;
    // otherwise it gives the command's exit code.
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

std::string TempPath(const std::string& Name) {
    const char* Dir = std::getenv("TMPDIR");
    // Uses TMPDIR unless it is unset or empty, then /tmp. The process id in the name keeps test
    // processes running in parallel from sharing files.
    return std::string(Dir != nullptr && *Dir != '\0' ? Dir : "/tmp") + "/visella-jpeg-" +
           std::to_string(getpid()) + "-" + Name;
}
