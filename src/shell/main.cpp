// The program entry: the command line's own options, the application object,
// the composition root, the run.
#include "foundation/KvLocalizer.h"
#include "shell/KvForms.h"
#include "shell/Model.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace {

// "--help" and "--version" print and end the program before anything needs a
// display; the help is in the language of the environment.
bool AnswerOption(int Argc, char* Argv[]) {
    for (int i = 1; i < Argc; ++i) {
        if (std::strcmp(Argv[i], "--") == 0)
            return false; // what follows are file names
        if (std::strcmp(Argv[i], "--version") == 0) {
            std::printf("Visella %s\n", VISELLA_VERSION);
            return true;
        }
        if (std::strcmp(Argv[i], "--help") == 0 || std::strcmp(Argv[i], "-h") == 0) {
            std::string usage = LocalText(3430, "Usage: %s [PICTURE]...");
            if (const std::size_t at = usage.find("%s"); at != std::string::npos)
                usage.replace(at, 2, "Visella");
            std::printf("%s\n%s\n\n  %s\n  %s\n", usage.c_str(),
                        LocalText(3431, "Retouches portraits. The first picture given is opened; "
                                        "Next Image steps through the others.")
                            .c_str(),
                        LocalText(3432, "--help     show this help and exit").c_str(),
                        LocalText(3433, "--version  show the version and exit").c_str());
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char* argv[]) {
    if (AnswerOption(argc, argv))
        return 0;
    TKvApplication application;
    application.Initialize(argc, argv);
    try {
        application.CreateForm<TModule>(Model);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Visella cannot start: %s\n", e.what());
        return 1;
    }
    return application.Run();
}
