// The yardstick of the export benchmark: a plain OpenCV program doing what
// `qvk-tool render` does to a project of one picture: read the picture,
// draw it source-over onto white, write the result as PNG at OpenCV's own
// PNG settings. Over white every pixel is opaque, so the file is RGB, as the
// export writes an opaque picture; the program knows that without looking.
//   export_opencv IN.png OUT.png
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: export_opencv IN.png OUT.png\n");
        return 2;
    }
    const cv::Mat image = cv::imread(argv[1], cv::IMREAD_UNCHANGED);
    if (image.empty() || image.type() != CV_8UC4) return 1;
    // colour x alpha + white x (1 - alpha), without the alpha channel.
    cv::Mat alpha, alpha4, over, out, bgr;
    cv::extractChannel(image, alpha, 3);
    cv::cvtColor(alpha, alpha4, cv::COLOR_GRAY2BGRA);
    cv::multiply(image, alpha4, over, 1.0 / 255);
    cv::subtract(cv::Scalar::all(255), alpha4, alpha4);
    cv::add(over, alpha4, out);
    cv::cvtColor(out, bgr, cv::COLOR_BGRA2BGR);
    return cv::imwrite(argv[2], bgr) ? 0 : 1;
}
