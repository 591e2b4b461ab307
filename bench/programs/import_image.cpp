// import_image: reads and decodes an image file the way File > Import Image
// does (ReadImageForImport) and prints its size; for timing the decode as a
// whole process beside another program's.
//   import_image FILE
#include "scene/CanvasDocument.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: import_image FILE\n");
        return 2;
    }
    ImportedImage image;
    std::string error;
    if (!ReadImageForImport(argv[1], image, error)) {
        std::fprintf(stderr, "import_image: %s\n", error.c_str());
        return 1;
    }
    std::printf("%d x %d\n", image.decoded->Width(), image.decoded->Height());
    return 0;
}
