// pipeline_fixture: writes the pictures of the whole-pipeline benchmark
// (scripts/bench_pipeline.py) into a folder: photo.jpg, a WIDTH x HEIGHT
// photograph-like JPEG (smooth colour with grain, quality 90), and
// pipeline.qvk, a project of that canvas size on white whose one bitmap
// object is the same JPEG bytes under a Gaussian Blur of RADIUS (a fraction
// of the larger side) and a Drop Shadow at its defaults.
//   pipeline_fixture FOLDER [WIDTH] [HEIGHT] [RADIUS]   (6000, 4000, 0.012)
#include "bench/programs/FixturePicture.h"
#include "document/ProjectFile.h"
#include "filters/EffectInstance.h"
#include "filters/EffectRegistry.h"
#include "filters/GaussianBlur.h"
#include "platform/Files.h"
#include "scene/CanvasDocument.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: pipeline_fixture FOLDER [WIDTH] [HEIGHT] [RADIUS]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int width = argc > 2 ? std::atoi(argv[2]) : 6000, height = argc > 3 ? std::atoi(argv[3]) : 4000;
    const float radius = argc > 4 ? float(std::atof(argv[4])) : 0.012f;
    if (width < 1 || height < 1 || !CreateDirectories(folder)) return 1;
    cv::Mat picture(height, width, CV_8UC3);
    uint32_t seed = 7;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = picture.ptr<uint8_t>(y);
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            const uint32_t noise = seed >> 28;
            row[3 * x + 0] = uint8_t((uint32_t(x) / 24 + noise) & 0xFF);
            row[3 * x + 1] = uint8_t((uint32_t(y) / 16 + noise) & 0xFF);
            row[3 * x + 2] = uint8_t((uint32_t(x + y) / 32 + noise / 2) & 0xFF);
        }
    }
    std::vector<uint8_t> jpeg;
    if (!cv::imencode(".jpg", picture, jpeg, {cv::IMWRITE_JPEG_QUALITY, 90})) return 1;
    std::string error;
    if (!WriteFileAtomic(JoinPath(folder, "photo.jpg"), jpeg, &error)) {
        std::fprintf(stderr, "pipeline_fixture: %s\n", error.c_str());
        return 1;
    }
    CanvasDocument scene;
    scene.width = float(width);
    scene.height = float(height);
    scene.canvasColour = 0xFFFFFFFF;
    Layer& layer = scene.layers[1];
    CanvasObject o = FixturePicture("Photo", "photo.jpg", std::move(jpeg), width, height);
    EffectInstance blur = MakeEffectInstance(kEffectGaussianBlur);
    blur.params.Set(GaussianBlurParams{radius});
    o.effects.push_back(std::move(blur));
    o.effects.push_back(MakeEffectInstance(kEffectDropShadow));
    layer.objects.push_back(std::move(o));
    if (!SaveProjectFile(JoinPath(folder, "pipeline.qvk"), scene, &error)) {
        std::fprintf(stderr, "pipeline_fixture: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
