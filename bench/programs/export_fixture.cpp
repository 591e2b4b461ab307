// export_fixture: writes the pictures of the export benchmark into a folder:
// picture.png, an opaque SIDE x SIDE photograph-like picture (smooth colour
// with grain), and picture.qvk, a project of that canvas size on white whose
// one bitmap object is the same picture, stored as the same PNG bytes.
//   export_fixture FOLDER [SIDE]
#include "bench/programs/FixturePicture.h"
#include "document/ProjectFile.h"
#include "platform/Bitmap.h"
#include "platform/Codecs.h"
#include "platform/Files.h"
#include "scene/CanvasDocument.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: export_fixture FOLDER [SIDE]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int side = argc > 2 ? std::atoi(argv[2]) : 4096;
    const BitmapPtr picture = Bitmap::Create(side, side);
    if (!picture || !CreateDirectories(folder)) return 1;
    uint32_t seed = 7;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            seed = seed * 1103515245u + 12345u;
            const uint32_t noise = seed >> 28;
            const uint32_t b = (uint32_t(x) / 16 + noise) & 0xFF, g = (uint32_t(y) / 16 + noise) & 0xFF,
                           r = (uint32_t(x + y) / 32 + noise / 2) & 0xFF;
            picture->SetPixel(x, y, 0xFF000000u | r << 16 | g << 8 | b);
        }
    std::vector<uint8_t> png;
    std::string error;
    if (!EncodePng(*picture, png) || !WriteFileAtomic(JoinPath(folder, "picture.png"), png, &error)) {
        std::fprintf(stderr, "export_fixture: %s\n", error.c_str());
        return 1;
    }
    CanvasDocument scene;
    scene.width = float(side);
    scene.height = float(side);
    scene.canvasColour = 0xFFFFFFFF;
    Layer& layer = scene.layers[1];
    CanvasObject o = FixturePicture("Picture", "picture.png", std::move(png), side, side);
    layer.objects.push_back(std::move(o));
    if (!SaveProjectFile(JoinPath(folder, "picture.qvk"), scene, &error)) {
        std::fprintf(stderr, "export_fixture: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
