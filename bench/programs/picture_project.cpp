// picture_project: writes a project whose canvas is the size of an image file
// and whose one bitmap object is that picture, covering it, stored as the
// file's own bytes; on white, or on a transparent canvas with --transparent.
// For timing an export of a picture beside another program's copy of it.
//   picture_project [--transparent] IMAGE OUT.qvk
#include "bench/programs/FixturePicture.h"
#include "document/ProjectFile.h"
#include "platform/Codecs.h"
#include "platform/Files.h"
#include "scene/CanvasDocument.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    bool transparent = false;
    if (argc > 1 && std::string(argv[1]) == "--transparent") {
        transparent = true;
        --argc;
        ++argv;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: picture_project [--transparent] IMAGE OUT.qvk\n");
        return 2;
    }
    std::vector<uint8_t> bytes;
    int width = 0, height = 0;
    if (!ReadWholeFile(argv[1], bytes) || !ReadImageSize(bytes.data(), bytes.size(), width, height)) {
        std::fprintf(stderr, "picture_project: cannot read %s as an image\n", argv[1]);
        return 1;
    }
    CanvasDocument scene;
    scene.width = float(width);
    scene.height = float(height);
    scene.canvasColour = transparent ? 0x00FFFFFFu : 0xFFFFFFFFu;
    CanvasObject o = FixturePicture("Picture", FileNameOf(argv[1]), std::move(bytes), width, height);
    scene.layers[1].objects.push_back(std::move(o));
    std::string error;
    if (!SaveProjectFile(argv[2], scene, &error)) {
        std::fprintf(stderr, "picture_project: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
