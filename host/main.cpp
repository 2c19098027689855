// Process entry of Pellidor__Vozerazedi. The session loop is not built yet: the executable says what it is and exits.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--version")) {
            std::printf("Pellidor__Vozerazedi (vexlan runtime) development build\n");
            return 0;
        }
    }
    std::printf("vexlan: Pellidor__Vozerazedi development build: the machine core is being built; "
                "no session can start yet\n");
    return 0;
}
