// visella-gimp: a GIMP 2.10 plug-in, Filters > Enhance > "Retouch in Visella…".
// It writes the selected part of the active layer into an exchange file (the
// bridge's format), starts Visella on it in plug-in mode, waits while GIMP
// shows progress, and when Visella ended with OK (status 0) writes the pixels
// back through the shadow buffer: one undo step, alpha kept, the selection's
// mask applied by GIMP as for any filter.

#include "bridge/FileMapping.h"
#include "bridge/PhotoshopDataInfo.h"
#include "plugin/FileUtils.h"
#include "plugin/RegUtils.h"

#include <libgimp/gimp.h>

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

// Passed to posix_spawn, so Visella inherits GIMP's environment unchanged.
extern char** environ;

namespace {

// Query registers the procedure and its menu entry under this name; Run does not check the name it
// is called with.
constexpr const char* ProcedureName = "plug-in-visella-retouch";

void Query() {
    // The parameters are declared in the order Run reads them: Parameters[0] is the run mode, [1]
    // the image and [2] the drawable. The const_casts are needed because GimpParamDef holds
    // non-const gchar pointers.
    static const GimpParamDef Arguments[] = {
        {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"),
         const_cast<gchar*>("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }")},
        {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Input image")},
        {GIMP_PDB_DRAWABLE, const_cast<gchar*>("drawable"), const_cast<gchar*>("Input drawable")},
    };
    // "RGB*" offers the entry only for RGB images, with or without alpha. No return values are
    // declared, so Run hands back the status alone.
    gimp_install_procedure(
        ProcedureName, "Retouch the layer or selection in Visella",
        "Sends the selected part of the active layer to the Visella portrait editor and takes "
        "the retouched pixels back when Visella is closed with OK.",
        "Korvane", "Korvane", "2026", "Retouch in Visella\u2026", "RGB*", GIMP_PLUGIN,
        G_N_ELEMENTS(Arguments), 0, Arguments, nullptr);
    gimp_plugin_menu_register(ProcedureName, "<Image>/Filters/Enhance");
}

// gimp_message shows the text in GIMP's usual place for messages; every failure in Retouch goes
// through here before it returns.
void Message(const std::string& Text) {
    gimp_message(Text.c_str());
}

void SleepMilliseconds(long Milliseconds) {
    timespec Time{0, Milliseconds * 1000000L};
    // nanosleep writes the time still left into Time, so a sleep cut short by a signal resumes for
    // the remainder instead of starting over.
    while (::nanosleep(&Time, &Time) != 0 && errno == EINTR) {
    }
}

// Writes the exchange file Path: the header, then Pixels (rows Width × Planes
// bytes long, red-green-blue first).
bool WriteExchange(const std::string& Path, const TPhotoshopDataInfo& Info,
                   const std::vector<uint8_t>& Pixels) {
    // The size is set before mapping so that the view covers the header, which ends at
    // ExchangePixelOffset, and every pixel byte after it.
    TFileMapping Mapping(Path, TFileMappingMode::OpenAlways);
    if (!Mapping.SetSize(ExchangePixelOffset + static_cast<int64_t>(Pixels.size())))
        return false;
    auto* View = static_cast<uint8_t*>(Mapping.MapView(0, 0, TFileMappingAccess::Write));
    if (!View)
        return false;
    EncodeExchangeHeader(Info, View);
    std::memcpy(View + ExchangePixelOffset, Pixels.data(), Pixels.size());
    // The answer also depends on unmapping, so a view that cannot be released counts as a failed
    // write.
    return Mapping.UnmapView(View);
}

// Runs Program on Path and waits, pulsing GIMP's progress bar. The exit
// status, or -1 when it did not end normally or its status is unknown.
int RunProgram(const std::string& Program, const std::string& Path, std::string& Error) {
    // The strings are copied because posix_spawn wants non-const char pointers, and the copies
    // live until the call returns.
    std::string Argument0 = Program;
    std::string Argument1 = Path;
    char* Arguments[] = {Argument0.data(), Argument1.data(), nullptr};
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    // The child starts in the program's own folder; a bare name keeps GIMP's folder. posix_spawn
    // does no PATH search, so Program must be a path.
    const std::size_t Slash = Program.rfind('/');
    const std::string Folder = Slash == std::string::npos ? "" : Program.substr(0, Slash);
    if (!Folder.empty())
        posix_spawn_file_actions_addchdir_np(&Actions, Folder.c_str());
    pid_t Process = -1;
    const int Code =
        ::posix_spawn(&Process, Program.c_str(), &Actions, nullptr, Arguments, environ);
    posix_spawn_file_actions_destroy(&Actions);
    // posix_spawn returns the error number itself rather than setting errno. The value -2 tells
    // "never started" apart from -1.
    if (Code != 0) {
        Error = std::strerror(Code);
        return -2;
    }
    // Polling with WNOHANG every 10 ms, instead of blocking, keeps GIMP responsive; a pulse every
    // 10 rounds moves the bar about every 100 ms. Done == 0 means the child is still running, and
    // EINTR just polls again.
    for (int Round = 0;; ++Round) {
        int Status = 0;
        const pid_t Done = ::waitpid(Process, &Status, WNOHANG);
        // A child ended by a signal gives -1, which Retouch treats as a cancel.
        if (Done == Process)
            return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
        if (Done < 0 && errno != EINTR)
            return -1; // reaped by someone else: how it ended is unknown
        if (Round % 10 == 0)
            gimp_progress_pulse();
        SleepMilliseconds(10);
    }
}

GimpPDBStatusType Retouch(gint32 Image, gint32 Drawable, GimpRunMode Mode) {
    // Each check runs before any pixel is read. A failed check reports a message and returns an
    // execution error with the layer untouched.
    if (!gimp_drawable_is_rgb(Drawable)) {
        Message("Visella retouches RGB pictures only. Convert this image with "
                "Image \u25b8 Mode \u25b8 RGB first.");
        return GIMP_PDB_EXECUTION_ERROR;
    }
    gint Left = 0, Top = 0, Width = 0, Height = 0;
    // The selection's bounding box, clipped to the drawable and in drawable coordinates; false
    // when the two do not overlap.
    if (!gimp_drawable_mask_intersect(Drawable, &Left, &Top, &Width, &Height)) {
        Message("The selection does not touch the active layer: there is nothing to retouch.");
        return GIMP_PDB_EXECUTION_ERROR;
    }
    // The product is taken in 64 bits so that a large Width × Height cannot overflow before the
    // comparison.
    if (int64_t{Width} * Height > MaxExchangePixels) {
        Message("The area is too large for Visella: at most 268435456 pixels.");
        return GIMP_PDB_EXECUTION_ERROR;
    }
    const std::string Program = ReadProgramPath();
    if (Program.empty()) {
        Message("Visella was not found: the file Korvane/Photo Zevarar/Visella naming it is "
                "missing from the configuration folders. Reinstall Visella.");
        return GIMP_PDB_EXECUTION_ERROR;
    }

    const bool Alpha = gimp_drawable_has_alpha(Drawable);
    // Planes matches the babl format: 3 or 4 bytes per pixel, with rows Width × Planes bytes apart
    // (GEGL_AUTO_ROWSTRIDE), as the header's RowBytes states below.
    const int Planes = Alpha ? 4 : 3;
    const Babl* Format = babl_format(Alpha ? "R'G'B'A u8" : "R'G'B' u8");
    const GeglRectangle Area{Left, Top, Width, Height};
    const std::size_t Count = static_cast<std::size_t>(Width) * Height;
    std::vector<uint8_t> Pixels(Count * Planes);
    GeglBuffer* Buffer = gimp_drawable_get_buffer(Drawable);
    gegl_buffer_get(Buffer, &Area, 1.0, Format, Pixels.data(), GEGL_AUTO_ROWSTRIDE,
                    GEGL_ABYSS_NONE);
    // Visella works on 8-bit sRGB. A layer stored otherwise (16 or 32 bits, or
    // linear light) keeps its own values wherever Visella changed nothing:
    // they are kept in floating point and only changed pixels are replaced.
    const bool Exact = gimp_image_get_precision(Image) == GIMP_PRECISION_U8_GAMMA;
    // Original is read, and later written, only when Exact is false.
    const Babl* FloatFormat = babl_format(Alpha ? "R'G'B'A float" : "R'G'B' float");
    std::vector<float> Original;
    if (!Exact) {
        Original.resize(Count * Planes);
        gegl_buffer_get(Buffer, &Area, 1.0, FloatFormat, Original.data(), GEGL_AUTO_ROWSTRIDE,
                        GEGL_ABYSS_NONE);
    }
    // The buffer is released once both reads are done; the write-back goes through the shadow
    // buffer instead.
    g_object_unref(Buffer);

    int Error = 0;
    const std::string Path = CreateTemporaryFile(TemporaryFolder(), "PSPF", Error);
    TPhotoshopDataInfo Info;
    Info.ImageMode = ExchangeRGBMode;
    Info.Left = Left;
    Info.Top = Top;
    Info.Width = Width;
    Info.Height = Height;
    Info.RowBytes = Width * Planes;
    Info.Planes = Planes;
    if (Path.empty() || !WriteExchange(Path, Info, Pixels)) {
        if (!Path.empty())
            ::unlink(Path.c_str());
        // When Error is still 0, the message ends with a full stop and gives no system reason.
        Message("The exchange file for Visella could not be written in " + TemporaryFolder() +
                (Error ? std::string(": ") + std::strerror(Error) : std::string(".")));
        return GIMP_PDB_EXECUTION_ERROR;
    }

    gimp_progress_init("Retouching in Visella\u2026");
    std::string Why;
    const int Status = RunProgram(Program, Path, Why);
    // CANCEL is the default, so any status other than 0 or -2 (Visella ended otherwise, or -1)
    // leaves the layer as it was and reports a cancel.
    GimpPDBStatusType Result = GIMP_PDB_CANCEL;
    if (Status == -2) {
        Message("Visella (" + Program + ") could not be started: " + Why);
        Result = GIMP_PDB_EXECUTION_ERROR;
    } else if (Status == 0) {
        std::vector<uint8_t> Back;
        std::vector<uint8_t> Exif;
        // The callback accepts only the original Width × Height and then supplies a buffer of 3
        // bytes per pixel with rows W × 3 bytes apart; for any other size it supplies no buffer.
        const TExchangeResult Read = ReadExchangeFile(
            Path,
            [&](int32_t W, int32_t H) {
                if (W != Width || H != Height)
                    return TExchangePixels{};
                Back.resize(static_cast<std::size_t>(W) * H * 3);
                return TExchangePixels{Back.data(), std::ptrdiff_t{W} * 3};
            },
            Exif);
        if (!Read) {
            Message("Visella gave back a picture that does not fit the layer (another size or "
                    "a damaged file); the layer is left as it was.");
            Result = GIMP_PDB_EXECUTION_ERROR;
        } else {
            // The program answers blue-green-red; alpha stays as it was.
            for (std::size_t i = 0; i < Count; ++i) {
                uint8_t* Target = Pixels.data() + i * Planes;
                const uint8_t Red = Back[i * 3 + 2], Green = Back[i * 3 + 1], Blue = Back[i * 3];
                // The comparison is against the 8-bit copy sent to Visella. Only pixels Visella
                // changed overwrite the float original; a 16-bit value that was sent as 128 and
                // came back as 128 keeps its full precision.
                if (!Exact && (Red != Target[0] || Green != Target[1] || Blue != Target[2])) {
                    float* Value = Original.data() + i * Planes;
                    Value[0] = Red / 255.0f;
                    Value[1] = Green / 255.0f;
                    Value[2] = Blue / 255.0f;
                }
                Target[0] = Red;
                Target[1] = Green;
                Target[2] = Blue;
            }
            // The new pixels go to the shadow buffer first. merge_shadow with TRUE pushes an undo
            // step and lets GIMP apply the selection mask. The undo group around it makes the
            // whole retouch one undo step, and update redraws the area.
            GeglBuffer* Shadow = gimp_drawable_get_shadow_buffer(Drawable);
            if (Exact)
                gegl_buffer_set(Shadow, &Area, 0, Format, Pixels.data(), GEGL_AUTO_ROWSTRIDE);
            else
                gegl_buffer_set(Shadow, &Area, 0, FloatFormat, Original.data(),
                                GEGL_AUTO_ROWSTRIDE);
            g_object_unref(Shadow);
            gimp_image_undo_group_start(Image);
            gimp_drawable_merge_shadow(Drawable, TRUE);
            gimp_drawable_update(Drawable, Left, Top, Width, Height);
            gimp_image_undo_group_end(Image);
            // The displays are flushed only when a user is watching.
            if (Mode != GIMP_RUN_NONINTERACTIVE)
                gimp_displays_flush();
            Result = GIMP_PDB_SUCCESS;
        }
    }
    ::unlink(Path.c_str());
    gimp_progress_end();
    return Result;
}

void Run(const gchar*, gint, const GimpParam* Parameters, gint* Count, GimpParam** Results) {
    // Static because GIMP reads the return values after Run has returned.
    static GimpParam Values[1];
    *Count = 1;
    *Results = Values;
    Values[0].type = GIMP_PDB_STATUS;
    // GEGL must be initialised before Retouch touches any buffer, and it is shut down after the
    // last one is released.
    gegl_init(nullptr, nullptr);
    Values[0].data.d_status = Retouch(Parameters[1].data.d_image, Parameters[2].data.d_drawable,
                                      static_cast<GimpRunMode>(Parameters[0].data.d_int32));
    gegl_exit();
}

} // namespace

// GIMP calls Query when it registers the plug-in and Run when the menu entry is used; there are no
// init or quit hooks.
const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, Query, Run};

// MAIN expands to the program's main, which hands control to GIMP along with PLUG_IN_INFO.
MAIN()
