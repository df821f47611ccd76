#pragma once
// The module interface every module, form and frame implements, and the base
// classes of non-visual modules.

#include <QObject>

class TKvSDFReader;
class TKvSDFWriter;

// Anything the application object owns. It frees its components in the
// reverse of their creation order.
class TKvComponent {
public:
    virtual ~TKvComponent() = default;
};

// The four operations of the start-up and shutdown passes.
class IKvModule {
public:
    // Registers the object's per-language and idle-time hooks. Runs once.
    virtual void Initialize() = 0;
    // Reads the object's settings. A module enters only its own node and leaves
    // every node it entered.
    virtual void LoadSettings(TKvSDFReader& Reader) = 0;
    virtual void SaveSettings(TKvSDFWriter& Writer) = 0;
    // Called once, after every module has loaded its settings and been initialised.
    virtual void Start() = 0;

protected:
    ~IKvModule() = default;
};

// A non-visual module. Initialize fetches its texts at once (Localize) and
// again whenever the user-interface language changes; the destructor stops that.
class TKvModule : public QObject, public TKvComponent, public IKvModule {
    Q_OBJECT
public:
    TKvModule();
    ~TKvModule() override;

    // Fetches every visible text of the module from the localizer.
    virtual void Localize() {}
    void LoadSettings(TKvSDFReader&) override {}
    void SaveSettings(TKvSDFWriter&) override {}
    void Initialize() override;
    void Start() override {}
    bool Initialized() const { return FInitialized; }

private:
    bool FInitialized = false;
};

// A module that owns menu items or buttons. Their enabled, checked and visible
// states are set in UpdateControls, which runs on every idle pass, and nowhere
// else. Keep it cheap.
class TKvModuleWithControls : public TKvModule {
    Q_OBJECT
public:
    ~TKvModuleWithControls() override;

    virtual void UpdateControls() {}
    void Initialize() override;

private:
    bool FIdleRegistered = false;
};
