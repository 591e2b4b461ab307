#pragma once
// What a successful smart fill leaves for the document to write into its
// object. Apart from the document's header so that only the code that reads
// or writes the filled pixels sees OpenCV.
#include "platform/Bitmap.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>

// The filled pixels of the last successful smart fill (straight B, G, R, A),
// where their top-left pixel lies on the canvas and the object they belong to.
struct PendingInpaintResult {
    cv::Mat pixels;
    int32_t x = 0, y = 0;
    std::string objectId;
    // The object's whole picture with these pixels written, made by the fill's
    // job off the interface thread from the object's decoded picture
    // `pictureBase`, placed at (pictureX, pictureY) with its size; taken
    // only while the object still has that picture and place. Null when the
    // job made none; `pictureUnchanged` when the pixels are those it shows.
    BitmapPtr picture, pictureBase;
    int64_t pictureX = 0, pictureY = 0, pictureWidth = 0, pictureHeight = 0;
    bool pictureUnchanged = false;
};
