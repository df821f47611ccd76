#pragma once
// The eye colour tool recolours irises: the make-up colour brush with tint
// painting fixed (each touched pixel takes the picked hue and saturation and
// keeps its own brightness), its own toolbar item, frame and settings node.
// A fresh tool paints with red 255, green 128, blue 128.

#include "tools/makeup/KvMakeUpSurfaceTool.h"

// The make-up frame in the eye colour tool's layout: the title "Eye Color".
class TKvEyeColorFrame : public TKvMakeUpSurfaceFrame {
public:
    explicit TKvEyeColorFrame(QWidget* Parent = nullptr);
};

class TKvEyeColorTool : public TKvMakeUpSurfaceTool {
    Q_OBJECT
public:
    TKvEyeColorTool();
    ~TKvEyeColorTool() override;

    const TKvGuid& GetSettingsGuid() const override { return SettingsNodeEyeColorTool; }
    void Localize() override;

protected:
    // The toolbar item and the frame; the tool's name.
    void CreateToolControls();
};

// The eye colour tool, from its creation to its destruction.
extern TKvEyeColorTool* EyeColorTool;
