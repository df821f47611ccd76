// Parses arbitrary bytes as a demonstration script: sections, encodings, every
// line's command word and arguments, the texts. Decoded texts must be
// well-formed UTF-8, and a saved script must read back to the same sections.
#include "demo/KvDemoScript.h"
#include "foundation/KvSystem.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Check(bool Condition) {
    if (!Condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    TKvDemoScript Script;
    Script.LoadFromBytes(std::string_view(reinterpret_cast<const char*>(Data), Size));
    Check(Script.IndexOfSection("Info") >= 0 && Script.IndexOfSection("Script") >= 0);
    for (int I = 0; I < Script.LineCount(); ++I) {
        const std::string Text = Script.LineText(I);
        Check(IsValidUtf8(Text));
        const TKvDemoScriptLine Line = ParseDemoLine(Text);
        TKvDemoScriptParams Params;
        std::string Error;
        if (ParseDemoArguments(Line.Arguments, Params, Error)) {
            if (Params.Count() > 0 && Params.GetValue(0).index() == 3) {
                std::string Message;
                DemoMessageText(Script, std::get<std::string>(Params.GetValue(0)), Message, Error);
            }
        } else {
            Check(!Error.empty());
        }
    }
    Check(IsValidUtf8(Script.Title()) && IsValidUtf8(Script.LocalValue("Title", 1049, 1033)));
    TKvDemoScript Again;
    Again.LoadFromBytes(Script.SaveToBytes());
    Check(Again.Sections().size() == Script.Sections().size());
    for (std::size_t I = 0; I < Script.Sections().size(); ++I)
        Check(Again.Sections()[I].Lines == Script.Sections()[I].Lines);
    return 0;
}
