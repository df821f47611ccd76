#pragma once
// The arguments of a demonstration script line for tests that run demonstration
// commands and resolve targets without a script.

#include "demo/KvDemonstration.h"

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

// Values become the line's arguments 0, 1, ... in order (sets cannot be copied,
// hence the pointer).
inline std::unique_ptr<TKvDemoScriptParams> ScriptParams(std::vector<TKvVariant> Values) {
    auto params = std::make_unique<TKvDemoScriptParams>();
    for (std::size_t i = 0; i < Values.size(); ++i) {
        const auto id = static_cast<uint32_t>(i);
        if (const auto* v = std::get_if<int32_t>(&Values[i]))
            params->SetInteger(id, *v);
        else if (const auto* d = std::get_if<double>(&Values[i]))
            params->SetDouble(id, *d);
        else if (const auto* s = std::get_if<std::string>(&Values[i]))
            params->SetString(id, *s);
    }
    return params;
}
