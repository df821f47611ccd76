/*
 * Hooks modules into language changes and idle time: Initialize registers Localize as a language
 * listener once, the controls variant also registers UpdateControls with Application, and each
 * destructor removes only what a flag records as added.
 */
#include "shell/KvModule.h"

#include "foundation/KvLocalizer.h"
#include "shell/KvForms.h"

TKvModule::TKvModule() = default;

TKvModule::~TKvModule() {
    if (FInitialized)
        RemoveLanguageListener(MakeMethod<&TKvModule::Localize>(this));
}

void TKvModule::Initialize() {
    if (FInitialized)
        return;
    FInitialized = true;
    AddLanguageListener(MakeMethod<&TKvModule::Localize>(this));
}

TKvModuleWithControls::~TKvModuleWithControls() {
    if (FIdleRegistered && Application)
        Application->RemoveIdleHandler(MakeMethod<&TKvModuleWithControls::UpdateControls>(this));
}

void TKvModuleWithControls::Initialize() {
    if (Initialized())
        return;
    TKvModule::Initialize();
    if (Application) {
        // Set only when Application exists, so the destructor never removes an idle handler that
        // was not added.
        FIdleRegistered = true;
        Application->AddIdleHandler(MakeMethod<&TKvModuleWithControls::UpdateControls>(this));
    }
}

#include "moc_KvModule.cpp"
