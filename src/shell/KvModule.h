#pragma once
// The module interface every module, form and frame implements, and the base
// class of non-visual modules.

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
    // Registers the object's per-language and idle-time hooks.
    virtual void Initialize() = 0;
    virtual void LoadSettings(TKvSDFReader& Reader) = 0;
    virtual void SaveSettings(TKvSDFWriter& Writer) = 0;
    // Called once, after every module has loaded its settings and been initialised.
    virtual void Start() = 0;

protected:
    ~IKvModule() = default;
};

// A non-visual module. Initialize fetches its texts at once and again whenever
// the user-interface language changes.
class TKvModule : public QObject, public TKvComponent, public IKvModule {
    Q_OBJECT
public:
    TKvModule();
    ~TKvModule() override;

    virtual void Localize() {}
    void LoadSettings(TKvSDFReader&) override {}
    void SaveSettings(TKvSDFWriter&) override {}
    void Initialize() override;
    void Start() override {}

private:
    bool FLocalizeRegistered = false;
};

// A module that owns menu items or buttons. Their enabled, checked and visible
// states are set in UpdateControls, which runs on every idle pass, and nowhere else.
class TKvModuleWithControls : public TKvModule {
    Q_OBJECT
public:
    ~TKvModuleWithControls() override;

    virtual void UpdateControls() {}
    void Initialize() override;

private:
    bool FIdleRegistered = false;
};
