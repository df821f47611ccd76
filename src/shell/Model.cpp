#include "shell/Model.h"

#include "demo/KvDemoEditor.h"
#include "demo/KvDemonstration.h"
#include "demo/KvHelp.h"
#include "editor/KvGraphicsEditor.h"
#include "editor/KvScrollTool.h"
#include "foundation/KvSystem.h"
#include "shell/KvForms.h"
#include "shell/KvMainForm.h"
#include "shell/KvToolPanel.h"
#include "tools/adjust/KvBrightnessContrastTool.h"
#include "tools/adjust/KvCrop2Tool.h"
#include "tools/adjust/KvResizeTool.h"
#include "tools/adjust/KvRotateTool.h"
#include "tools/elastic/KvFacePlasticTool.h"
#include "tools/makeup/KvEyeColorTool.h"
#include "tools/retouch/KvOriginalImageTool.h"
#include "tools/retouch/KvSoftFocusLensTool.h"
#include "tools/retouch/KvUndoBrushTool.h"
#include "tools/text/KvTextTool.h"

#include <QMenuBar>
#include <QProgressBar>
#include <QStatusBar>
#include <QToolBar>
#include <iterator>

TModule* Model = nullptr;

namespace {

// The entries of the 16 × 16 and 24 × 24 lists, in the order of TKvMenuImage.
const char* const MenuImageNames[] = {
    "Visella",    "Open",    "Save",      "Scan",      "Help",   "Demonstrations",
    "Language",   "Tools",   "Undo",      "Redo",      "ZoomIn", "ZoomOut",
    "ActualSize", "BestFit", "PrevImage", "NextImage",
};

// The entries of the 48 × 48 tool list, in the order of TKvToolImage.
const char* const ToolImageNames[] = {
    "SoftFocusLens", "Skewing", "EyeColor", "UndoBrush", "Contrast",
    "Right",         "Resize",  "Crop",     "Text",      "OriginalImage",
};
static_assert(std::size(MenuImageNames) == MenuImageNextImage + 1);
static_assert(std::size(ToolImageNames) == ToolImageOriginalImage + 1);

template <std::size_t N>
TKvImageList* MakeImageList(int Size, const char* const (&Names)[N], QObject* Owner) {
    auto* list = new TKvImageList(Size, Owner);
    for (const char* name : Names)
        list->AddNamed(QString::fromLatin1(name));
    return list;
}

// A data folder beside the program, else in the installed share folder.
std::string DataFolder(const std::string& Name) {
    const std::string folder = ExtractFilePath(ProgramFileName());
    if (DirectoryExists(folder + Name))
        return folder + Name + "/";
    return folder + "../share/visella/" + Name + "/";
}

} // namespace

TModule::TModule() {
    Model = this;
    setObjectName(QStringLiteral("Model"));
    SmallImages = MakeImageList(16, MenuImageNames, this);
    Images = MakeImageList(24, MenuImageNames, this);
    ToolImages = MakeImageList(48, ToolImageNames, this);
    CreateModel();
}

TModule::~TModule() {
    DataModuleDestroy();
    if (MenuImageList == Images)
        MenuImageList = nullptr;
    if (Model == this)
        Model = nullptr;
}

// Every module of the program, in creation order. The order is the contract:
// settings are loaded, modules initialised and started, and settings saved in
// this order, and the application frees the modules in the reverse order. A
// module that is not built yet is listed where it belongs, commented out.
void TModule::CreateModel() {
    // Menus and toolbars of the main window take their images from Images.
    MenuImageList = Images;

    // The graphics editor comes first, then the main form (the first form and
    // so the main window), which the editor fills with its controls, then the
    // hand tool.
    Application->CreateModule<TKvGraphicsEditor>(GraphicsEditor);
    Application->CreateForm<TMainForm>(MainForm);
    GraphicsEditor->CreateControls(*MainForm);
    Application->CreateModule<TKvScrollTool>(ScrollTool);

    ImagesFolder = DataFolder("Images");
    GraphicsEditor->ImagesFolder = ImagesFolder;

    SetImageList(MainForm->Menu, Images);
    // The editor's navigation and zoom controls.
    SetImageIndex(GraphicsEditor->NextImageButton, MenuImageNextImage);
    SetImageIndex(GraphicsEditor->PrevImageButton, MenuImagePrevImage);
    SetImageIndex(GraphicsEditor->ZoomInButton, MenuImageZoomIn);
    SetImageIndex(GraphicsEditor->ZoomInMenuItem, MenuImageZoomIn);
    SetImageIndex(GraphicsEditor->ZoomOutButton, MenuImageZoomOut);
    SetImageIndex(GraphicsEditor->ZoomOutMenuItem, MenuImageZoomOut);
    SetImageIndex(GraphicsEditor->ActualSizeButton, MenuImageActualSize);
    SetImageIndex(GraphicsEditor->ActualSizeMenuItem, MenuImageActualSize);
    SetImageIndex(GraphicsEditor->ScaleToBestFitButton, MenuImageBestFit);
    SetImageIndex(GraphicsEditor->ScaleToBestFitMenuItem, MenuImageBestFit);

    //     Application->CreateModule<TKvSystemInfo>();
    Application->CreateModule<TKvHelp>(HelpModule);
    HelpModule->HelpFolder = DataFolder("Help");
    Application->CreateModule<TKvDemonstrationModule>(DemonstrationModule);
    DemonstrationModule->DemosFolder = ImagesFolder;
    DemonstrationModule->ShowAtStartup = true; // the settings may override it
    Application->CreateModule<TKvDemoEditorModule>(DemoEditorModule);

    // The editor shows the title in the main window's caption.
    Application->SetTitle(QStringLiteral("Visella"));
    //     Application->CreateModule<TKvAbout>(AboutModule);
    //     AboutModule->SetName("About"); (and its page data)

    Application->CreateModule<TKvToolPanelModule>(ToolPanelModule);
    SetImageList(ToolPanelModule->Toolbar, ToolImages);

    // A separator after the editor's standard buttons.
    StandardToolbarSeparator = MainForm->AddSeparator(GraphicsEditor->StandardToolbar);

    // The tools; after each, its tool-panel button gets its image in ToolImages:
    // The original image tool's item is text only, in the editor's toolbar.
    Application->CreateModule<TKvOriginalImageTool>(OriginalImageTool);
    Application->CreateModule<TKvSoftFocusLensTool>(SoftFocusLensTool);
    SetImageIndex(SoftFocusLensTool->Button, ToolImageSoftFocusLens, ToolImages);
    Application->CreateModule<TKvFacePlasticTool>(FacePlasticTool);
    SetImageIndex(FacePlasticTool->Button, ToolImageSkewing, ToolImages);
    Application->CreateModule<TKvEyeColorTool>(EyeColorTool);
    SetImageIndex(EyeColorTool->Button, ToolImageEyeColor, ToolImages);
    Application->CreateModule<TKvUndoBrushTool>(UndoBrushTool);
    SetImageIndex(UndoBrushTool->Button, ToolImageUndoBrush, ToolImages);
    Application->CreateModule<TKvBrightnessContrastTool>(BrightnessContrastTool);
    SetImageIndex(BrightnessContrastTool->Button, ToolImageContrast, ToolImages);
    Application->CreateModule<TKvRotateTool>(RotateTool);
    RotateTool->SetOptionsShown(true);
    SetImageIndex(RotateTool->Button, ToolImageRight, ToolImages);
    Application->CreateModule<TKvResizeTool>(ResizeTool);
    SetImageIndex(ResizeTool->Button, ToolImageResize, ToolImages);
    Application->CreateModule<TKvCrop2Tool>(Crop2Tool);
    SetImageIndex(Crop2Tool->Button, ToolImageCrop, ToolImages);
    Application->CreateModule<TKvTextTool>(TextTool);
    SetImageIndex(TextTool->Button, ToolImageText, ToolImages);
    // each as: SetImageIndex(Tool->Button, Index, ToolImages);

    // The program starts with the rotate tool, its preview shown.
    GraphicsEditor->SetActiveTool(RotateTool);

    auto* bar = new QProgressBar(MainForm);
    bar->setObjectName(QStringLiteral("ProgressBar"));
    bar->setTextVisible(false);
    bar->setFixedWidth(200);
    MainForm->StatusBar->addPermanentWidget(bar);
    ProgressMeter = new TProgressMeter(bar);
    ProgressMeter->Start(0);
}

void TModule::DataModuleDestroy() {
    delete ProgressMeter;
    ProgressMeter = nullptr;
}

#include "moc_Model.cpp"
