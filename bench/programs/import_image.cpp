// import_image: reads and decodes an image file the way File > Import Image
// does (ReadImageForImport) and prints its size; for timing the decode as a
// whole process beside another program's. With --held, the file is read into
// memory and decoded from there as bytes the editor holds are (DecodeImage,
// which leaves them as they are: a pasted picture, a project's image kept in
// memory).
//   import_image [--held] FILE
#include "platform/Codecs.h"
#include "platform/Files.h"
#include "scene/CanvasDocument.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const bool held = argc == 3 && std::strcmp(argv[1], "--held") == 0;
    if (argc != 2 && !held) {
        std::fprintf(stderr, "usage: import_image [--held] FILE\n");
        return 2;
    }
    if (held) {
        std::vector<uint8_t> bytes;
        if (!ReadWholeFile(argv[2], bytes)) {
            std::fprintf(stderr, "import_image: cannot read %s\n", argv[2]);
            return 1;
        }
        DecodeError why = DecodeError::kNone;
        const BitmapPtr picture = DecodeImage(bytes, &why);
        if (!picture) {
            std::fprintf(stderr, "import_image: %s\n", DecodeErrorText(why).c_str());
            return 1;
        }
        std::printf("%d x %d\n", picture->Width(), picture->Height());
        return 0;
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
