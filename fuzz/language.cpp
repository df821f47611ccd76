// Parses arbitrary bytes as a language file: encoding rule, INI lines and the
// Strings section. Every value must come out as well-formed UTF-8 that survives
// the trip through UTF-16 unchanged.
#include "foundation/KvLocalizer.h"
#include "foundation/KvSystem.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void Check(const std::string& Text) {
    if (!IsValidUtf8(Text) || KvUtf16ToUtf8(KvUtf8ToUtf16(Text)) != Text)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    TKvLanguageFile File("");
    File.LoadFromBytes(std::string_view(reinterpret_cast<const char*>(Data), Size));
    File.ReadInteger("Language", "LangId", 0);
    Check(File.ReadString("Language", "Language", {}));
    TKvLocalStringList Strings;
    TKvLocalizer::LoadStrings(Strings, File);
    for (int I = 0; I < Strings.Count(); ++I) {
        Check(Strings[I].Text);
        std::string Text;
        if (!Strings.GetText(Strings[I].Number, Text) || Text != Strings[I].Text)
            std::abort();
    }
    return 0;
}
