#pragma once
// The composition root: creates every module of the program, in one fixed
// order that is also the order of every settings pass, and holds the image
// lists of menus, toolbars and tool buttons.

#include "shell/KvModule.h"
#include "shell/KvTBXUtils.h"

#include <string>

class QAction;

class TModule : public QObject, public TKvComponent {
    Q_OBJECT
public:
    // Composes the program (CreateModel).
    TModule();
    // Frees the progress meter (DataModuleDestroy); the application frees the modules.
    ~TModule() override;

    // Images of menus and toolbars: 16 × 16 and 24 × 24 lists with the same
    // entries, by TKvMenuImage (KvTBXUtils.h).
    TKvImageList* SmallImages = nullptr;
    TKvImageList* Images = nullptr;
    // Tool buttons, 48 × 48, by TKvToolImage (the order of the tools in CreateModel).
    TKvImageList* ToolImages = nullptr;

    // The folder of the demonstration scripts and their pictures ("Images/"
    // beside the program, else the installed share folder), with a trailing '/'.
    std::string ImagesFolder;

    // The separator after the editor's buttons on the standard toolbar.
    QAction* StandardToolbarSeparator = nullptr;

private:
    void CreateModel();
    void DataModuleDestroy();
};

// The composition root, from its creation to its destruction.
extern TModule* Model;
