/*
 * Implements the file-format helpers used by the file dialogs, and the document's life: opening
 * and saving through the host's formats object, the close question, and the link between the undo
 * history's cursor and the Saved flag. Open, SaveAs and CloseQuery change the document's fields
 * only after the host's step succeeded. They tell the observers from a copy of the list, the
 * newest first. The constructor hooks the history so that every cursor move recomputes Saved,
 * while MarkSaved and MarkUnsaved move the history's saved mark together with the flag.
 */
#include "editor/KvDocument.h"

#include "foundation/KvLocalizer.h"
#include "foundation/KvSystem.h"

#include <algorithm>
#include <cctype>

// ---------------------------------------------------------------------------
// File formats.

bool TKvFileFormats::GetFileInfo(const std::string&, std::unique_ptr<TKvFileInfo>& Info) {
    // The base describes no file: Info is emptied so that the caller sees null together with
    // false.
    Info.reset();
    return false;
}

bool TKvFileFormats::GetThumbnail(const std::string&, int, int,
                                  std::unique_ptr<TKvThumbnail>& Thumbnail) {
    Thumbnail.reset();
    return false;
}

int TKvFileFormats::IndexOfId(int32_t Id) const {
    for (int i = 0; i < Count(); ++i)
        if (const TKvFileFormatInfo* info = Items(i); info && info->Id == Id)
            return i;
    return -1;
}

std::string MakeDialogFilter(const TKvFileFormatArray& Formats) {
    std::string filter;
    // Example: Name "JPEG" with Masks "*.jpg;*.jpeg" gives "JPEG (*.jpg;*.jpeg)|*.jpg;*.jpeg", and
    // a second format follows after one more "|". An empty array gives the empty text.
    for (const TKvFileFormatInfo& format : Formats) {
        if (!filter.empty())
            filter += '|';
        filter += format.Name + " (" + format.Masks + ")|" + format.Masks;
    }
    return filter;
}

namespace {

std::string LowerAscii(std::string Text) {
    std::transform(Text.begin(), Text.end(), Text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return Text;
}

} // namespace

bool IsExtensionOf(const std::string& FileName, const TKvFileFormatInfo& Format) {
    const std::string name = ExtractFileName(FileName);
    // The extension is taken from the file name alone, so a dot in a folder name never counts; a
    // name without a dot, or ending in one, has none.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 == name.size())
        return false;
    const std::string ext = LowerAscii(name.substr(dot));
    if (ext == LowerAscii(Format.DefaultExt))
        return true;
    // The masks: "*.jpg;*.jpeg", each "*" followed by one extension.
    std::size_t from = 0;
    // Walks the ";"-separated masks. "<=" lets the last mask, which has no ";" after it, be read,
    // and empty Masks gives one empty mask, which matches nothing. A mask needs "*" plus at least
    // two characters, so "*" and "*." never match, while "*.jpeg" matches the ext ".jpeg" of
    // "Photo.JPEG".
    while (from <= Format.Masks.size()) {
        std::size_t end = Format.Masks.find(';', from);
        if (end == std::string::npos)
            end = Format.Masks.size();
        const std::string mask = Format.Masks.substr(from, end - from);
        if (mask.size() > 2 && mask[0] == '*' && LowerAscii(mask.substr(1)) == ext)
            return true;
        from = end + 1;
    }
    return false;
}

std::string ApplyDefaultExt(const std::string& FileName, const TKvFileFormatInfo& Format) {
    if (IsExtensionOf(FileName, Format))
        return FileName;
    return FileName + LowerAscii(Format.DefaultExt);
}

// ---------------------------------------------------------------------------
// The document.

TKvDocument::TKvDocument(IKvDocumentHost* Host) : FHost(Host) {
    // Every cursor move recomputes Saved from the history. With the mark at cursor 2, one undo
    // gives false, and the redo back to 2 gives true again.
    FHistory.OnMoved = [this] { Saved = FHistory.AtSavedMark(); };
}

void TKvDocument::MarkSaved() {
    FHistory.MarkSaved();
    Saved = true;
}

void TKvDocument::MarkUnsaved() {
    FHistory.ClearSavedMark();
    Saved = false;
}

TKvDocument::~TKvDocument() {
    if (FView)
        FView->DocumentDestroyed(*this);
}

IKvDocumentView* TKvDocument::CreateView() {
    return FHost ? FHost->CreateView(*this) : nullptr;
}

IKvDocumentView* TKvDocument::GetView() {
    // When the host makes no view, FView stays null and the next call asks again.
    if (!FView)
        FView = CreateView();
    return FView;
}

void TKvDocument::ViewDestroyed(IKvDocumentView* View) {
    if (FView == View)
        FView = nullptr;
}

void TKvDocument::AddObserver(IKvDocumentObserver* Observer) {
    if (Observer && std::find(FObservers.begin(), FObservers.end(), Observer) == FObservers.end())
        FObservers.push_back(Observer);
}

void TKvDocument::RemoveObserver(IKvDocumentObserver* Observer) {
    std::erase(FObservers, Observer);
}

bool TKvDocument::Open(const std::string& FileName) {
    TKvDocumentFormats* formats = FHost ? FHost->GetFormats() : nullptr;
    // Load starts from the current format and overwrites it; the document's own field is assigned
    // only after a successful load.
    int32_t format = FileFormat;
    if (!formats || !formats->Load(*this, FileName, format))
        return false;
    this->FileName = FileName;
    FileFormat = format;
    // A copy, so that an observer may remove itself while it is told.
    const std::vector<IKvDocumentObserver*> observers = FObservers;
    for (auto it = observers.rbegin(); it != observers.rend(); ++it)
        (*it)->DocumentLoaded(*this);
    MarkSaved();
    return true;
}

bool TKvDocument::SaveAs(const std::string& FileName, int32_t Format) {
    TKvDocumentFormats* formats = FHost ? FHost->GetFormats() : nullptr;
    if (!formats)
        return false;
    BeforeSave();
    if (!formats->Save(*this, FileName, Format))
        return false;
    MarkSaved();
    this->FileName = FileName;
    FileFormat = Format;
    // FHost is not null here, because formats came from it. The caption is refreshed after the new
    // name is set, so it shows that name without the unsaved mark.
    FHost->UpdateCaption();
    return true;
}

bool TKvDocument::Save() {
    if (FileName.empty())
        return false;
    // A copy: SaveAs assigns the field it is given.
    const std::string name = FileName;
    return SaveAs(name, FileFormat);
}

bool TKvDocument::CloseQuery() {
    BeforeClose();
    bool mayClose = DemoDocument || Saved;
    if (!mayClose && FHost) {
        switch (FHost->AskSave(DisplayName())) {
        case TKvSaveAnswer::Yes:
            mayClose = FHost->SaveAsDialog(*this);
            break;
        case TKvSaveAnswer::No:
            mayClose = true;
            break;
        case TKvSaveAnswer::Cancel:
            break;
        }
    }
    if (!mayClose)
        return false;
    const std::vector<IKvDocumentObserver*> observers = FObservers;
    for (auto it = observers.rbegin(); it != observers.rend(); ++it)
        (*it)->DocumentClosing(*this);
    // The host is kept in a local because RemoveDocument frees this document; after it, only the
    // local is used.
    if (IKvDocumentHost* host = FHost) {
        host->RemoveDocument(*this); // frees this document
        host->UpdateCaption();
    }
    return true;
}

std::string TKvDocument::DisplayName() const {
    if (FileName.empty())
        return LocalText(74, "Untitled");
    return ExtractFileName(FileName);
}
