#pragma once
// The view's scaling of the picture below into a drag preview's layer (the
// window kit's smooth scale in the editor), for benchmarks that time the
// preview's frames.
#include "platform/CompositeSurface.h"
#include "platform/Raster.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

inline void ScaleBelowForBench(CompositeSurface& into, const CompositeSurface& picture, const RectF& from,
                               const RectF& where) {
    const int x0 = std::max(0, int(std::floor(where.x))), y0 = std::max(0, int(std::floor(where.y)));
    const int x1 = std::min(into.width, int(std::ceil(where.x + where.width)));
    const int y1 = std::min(into.height, int(std::ceil(where.y + where.height)));
    if (x1 <= x0 || y1 <= y0 || from.width < 1 || from.height < 1) return;
    const cv::Mat src(picture.height, picture.width, CV_8UC4, picture.pixels);
    cv::Mat dst(into.height, into.width, CV_8UC4, into.pixels);
    cv::Mat part = dst(cv::Rect(x0, y0, x1 - x0, y1 - y0));
    cv::resize(src(cv::Rect(int(from.x), int(from.y), int(from.width), int(from.height))), part, part.size(), 0, 0,
               cv::INTER_LINEAR);
}
