// photos_fixture: writes a project of COUNT camera-size photographs into a
// folder as photos.qvk: a WIDTH x HEIGHT canvas on white with one bitmap
// object per photo, each a different opaque photograph-like picture (smooth
// colour with grain) stored as PNG, each shifted a little from the last.
// For timing how long opening a project of several photos takes. With
// --files, each photo is also written beside it as photo_N.png, the same
// bytes, for timing and measuring File > Import of them. With --masked N,
// the first N photos (one in ten from the fourth) get a soft oval mask of
// their own size; with --blurred N, N others (the ninth, then one in thirteen)
// a Gaussian Blur. With --margin M, the canvas is M pixels wider and taller
// than the photos, so that a photo has room to be dragged. --turn D turns
// every photo D degrees, --warp pulls its corners into a quadrilateral and
// --multiply blends it with Multiply: the drawing paths a drag of a plain
// upright photo never takes. --turned-blurred DEG turns every photo by DEG
// degrees and gives each a Gaussian Blur (painting on it puts the paint
// back into the turned photo and brings the blur up to date).
//   photos_fixture [--files] [--masked N] [--blurred N] [--margin M] [--turn D] [--warp] [--multiply]
//                  [--turned-blurred DEG] FOLDER [COUNT] [WIDTH] [HEIGHT]   (10, 6000, 4000)
#include "document/ProjectFile.h"
#include "filters/EffectRegistry.h"
#include "platform/Bitmap.h"
#include "platform/Codecs.h"
#include "platform/Files.h"
#include "scene/BlendModes.h"
#include "scene/CanvasDocument.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    bool files = false, warp = false, multiply = false;
    int masked = 0, blurred = 0, margin = 0;
    float turn = 0;
    bool allBlurred = false;
    while (argc > 1 && std::string(argv[1]).rfind("--", 0) == 0) {
        const std::string flag = argv[1];
        if (flag == "--files") {
            files = true;
        } else if (flag == "--warp") {
            warp = true;
        } else if (flag == "--multiply") {
            multiply = true;
        } else if ((flag == "--turn" || flag == "--turned-blurred") && argc > 2) {
            turn = float(std::atof(argv[2]));
            allBlurred = allBlurred || flag == "--turned-blurred";
            --argc;
            ++argv;
        } else if ((flag == "--masked" || flag == "--blurred" || flag == "--margin") && argc > 2) {
            (flag == "--masked" ? masked : flag == "--blurred" ? blurred : margin) = std::atoi(argv[2]);
            --argc;
            ++argv;
        } else {
            // An unknown flag (or one missing its value) would otherwise be
            // taken for the folder, and a project written there.
            argc = 1;
            break;
        }
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: photos_fixture [--files] [--masked N] [--blurred N] [--margin M] [--turn D] [--warp] [--multiply] "
                     "[--turned-blurred DEG] FOLDER [COUNT] [WIDTH] [HEIGHT]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int count = argc > 2 ? std::atoi(argv[2]) : 10;
    const int width = argc > 3 ? std::atoi(argv[3]) : 6000, height = argc > 4 ? std::atoi(argv[4]) : 4000;
    if (count < 1 || width < 1 || height < 1 || margin < 0 || !CreateDirectories(folder)) return 1;
    CanvasDocument scene;
    scene.width = float(width + margin);
    scene.height = float(height + margin);
    scene.canvasColour = 0xFFFFFFFF;
    Layer& layer = scene.layers[1];
    for (int i = 0; i < count; ++i) {
        const BitmapPtr picture = Bitmap::Create(width, height);
        if (!picture) return 1;
        uint32_t seed = 7 + uint32_t(i);
        for (int y = 0; y < height; ++y) {
            uint32_t* row = picture->Row32(y);
            for (int x = 0; x < width; ++x) {
                seed = seed * 1103515245u + 12345u;
                const uint32_t noise = seed >> 28, u = uint32_t(x + 97 * i), v = uint32_t(y + 53 * i);
                const uint32_t b = (u / 16 + noise) & 0xFF, g = (v / 16 + noise) & 0xFF, r = ((u + v) / 32 + noise / 2) & 0xFF;
                row[x] = 0xFF000000u | r << 16 | g << 8 | b;
            }
        }
        std::vector<uint8_t> png;
        if (!EncodePng(*picture, png)) return 1;
        const std::string name = "photo_" + std::to_string(i + 1);
        if (files && !WriteFileAtomic(JoinPath(folder, name + ".png"), png)) return 1;
        CanvasObject o;
        o.id = "object_" + std::to_string(i + 1);
        o.name = name;
        o.x = float(40 * i), o.y = float(30 * i), o.width = float(width), o.height = float(height);
        o.kind = kObjectBitmap;
        o.rotation = turn;
        if (warp) o.warp = Quad{0.06f, 0.02f, 0.97f, 0, 1, 0.95f, 0, 1};
        if (multiply) o.blendMode = kBlendMultiply;
        ImagePart part;
        part.id = "image_" + std::to_string(i + 1);
        part.name = name;
        part.source = name + ".png";
        part.encoded = std::move(png);
        part.pixelWidth = part.displayWidth = float(width);
        part.pixelHeight = part.displayHeight = float(height);
        o.parts.push_back(std::move(part));
        if (i % 10 == 3 && (i - 3) / 10 < masked) {
            std::vector<uint8_t> mask(size_t(width) * size_t(height));
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const double dx = (x - width / 2.0) / (width / 2.0), dy = (y - height / 2.0) / (height / 2.0);
                    mask[size_t(y) * size_t(width) + size_t(x)] =
                        uint8_t(std::clamp((1.0 - dx * dx - dy * dy) * 600.0, 0.0, 255.0));
                }
            o.maskPixels = std::move(mask);
            o.maskWidth = width, o.maskHeight = height;
            o.maskEnabled = true;
        }
        if (allBlurred || (i >= 8 && (i - 8) % 13 == 0 && (i - 8) / 13 < blurred))
            o.effects.push_back(MakeEffectInstance(kEffectGaussianBlur));
        layer.objects.push_back(std::move(o));
    }
    std::string error;
    if (!SaveProjectFile(JoinPath(folder, "photos.qvk"), scene, &error)) {
        std::fprintf(stderr, "photos_fixture: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
