#pragma once
// Scanning through SANE: the scanners of this machine, and one colour picture
// acquired from one of them into a 24-bit BMP transfer file. No Qt.
//
// How the editor uses it (every call on the GUI thread):
//
//     TKvScanner Scanner;                      // SANE starts on first use
//     // The Import submenu opens: one item per source, none when there are none.
//     for (const TKvScanSource& Source : Scanner.Sources())
//         add an item captioned Source.DisplayName that acquires from Source.Name;
//     // An item is chosen:
//     std::string File, Error;
//     bool Cancelled = false;
//     if (Scanner.Acquire(Name, File, Cancelled, Error)) {
//         open File as an untitled document, then std::remove(File.c_str());
//     } else if (!Cancelled) {
//         show Error;
//     }
//
// Acquire sets sensible defaults before it scans: colour when the device offers
// it, 8 bits per sample when offered, the resolution nearest to Resolution, the
// whole scan area. Device options set with SetDeviceOption are applied after
// them, so they win. Grey, line-art (1-bit), 16-bit and three-pass scans all
// arrive as colour: grey replicated, line art black and white, 16-bit samples
// rounded to 8.
//
// The device is read on a worker thread that Acquire joins before it answers;
// the calling thread meanwhile runs OnProgress about every 50 ms, so a GUI can
// keep painting and offer a Cancel. A device that sends nothing for Timeout is
// cancelled and the scan fails. A failed or cancelled scan leaves no file.

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct TKvScanSource {
    // The SANE device name ("test:0", "genesys:libusb:001:005"): what Acquire takes.
    std::string Name;
    // The caption for a menu: vendor and model, or Name when the device gives
    // neither. Devices that would share a caption get their Name in parentheses.
    std::string DisplayName;
};

// Called on the calling thread during a scan with the fraction done (0 to 1),
// or -1 while the device does not know how long the picture is (hand-held
// scanners). Answering false cancels the scan; an exception it throws also
// cancels it and leaves Acquire once the device is closed.
using TKvScanProgress = std::function<bool(double Fraction)>;

// The folders SANE is to read its configuration from, given the value of
// SANE_CONFIG_DIR (null when unset): its absolute folders, and the system's
// folder (/etc/sane.d) where SANE would add its defaults (unset, empty, or a
// trailing ':'). Never the current folder, which SANE's defaults begin with.
std::string SaneConfigFolders(const char* Configured);

class TKvScanner {
public:
    TKvScanner();
    // Exits SANE when this was the last scanner object that started it.
    ~TKvScanner();
    TKvScanner(const TKvScanner&) = delete;
    TKvScanner& operator=(const TKvScanner&) = delete;

    // The local scanners in the order SANE reports them. Empty when there are
    // none or SANE cannot start: that is not an error.
    std::vector<TKvScanSource> Sources();

    // Scans one picture from the device named Source (a TKvScanSource::Name)
    // into a new BMP file in TransferFolder, whose path goes to TransferFile;
    // the caller deletes the file. False when nothing was scanned: Cancelled
    // is true when OnProgress or the device cancelled, and Error says what
    // happened (SANE's own status text where there is one). On false no
    // transfer file is left behind and TransferFile is empty.
    bool Acquire(const std::string& Source, std::string& TransferFile, bool& Cancelled,
                 std::string& Error);

    // A device option set by its SANE name before each scan, after the
    // defaults, in the order given; setting a name again replaces its value.
    // Value is text: a number for integer and fixed-point options (all
    // elements of an array option get it), yes/no, true/false, on/off or 1/0
    // for a boolean, the string itself for a string option; a button is
    // pressed whatever the value. An option the device lacks, cannot set at
    // that moment or refuses makes Acquire fail with a message naming it.
    void SetDeviceOption(const std::string& Name, const std::string& Value);
    void ClearDeviceOptions() { FDeviceOptions.clear(); }

    TKvScanProgress OnProgress;
    // The resolution asked for, in dots per inch; the device's nearest is used.
    double Resolution = 300;
    // The folder of the transfer files; empty: $TMPDIR, else /tmp.
    std::string TransferFolder;
    // The longest time the device may take to start or to send the next data.
    std::chrono::milliseconds Timeout{std::chrono::seconds(90)};

private:
    bool StartSane(std::string& Error);

    bool FSaneStarted = false;
    std::vector<std::pair<std::string, std::string>> FDeviceOptions;
};
