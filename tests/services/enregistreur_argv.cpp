// Stands in for the program in the desktop-entry tests: writes its argument
// list, program path first, each argument followed by a NUL byte, to the file
// named by PONDHAVEN_ARGV_SORTIE.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const char* sortie = std::getenv("PONDHAVEN_ARGV_SORTIE");
    if (sortie == nullptr) return 2;
    std::FILE* f = std::fopen(sortie, "wb");
    if (f == nullptr) return 3;
    for (int i = 0; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, f);
    return std::fclose(f) == 0 ? 0 : 4;
}
