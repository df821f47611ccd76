// The program entry: the application object, the composition root, the run.
#include "shell/KvForms.h"
#include "shell/Model.h"

#include <cstdio>
#include <exception>

int main(int argc, char* argv[]) {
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
