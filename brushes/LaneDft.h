#pragma once
// Complex row transforms with the same bits as cv::dft(DFT_ROWS) on CV_32FC2
// rows, eight rows at a time, one row per AVX2 lane. OpenCV transforms each
// row by a fixed sequence of scalar float operations; running that sequence
// on eight independent rows side by side (each multiply and add rounded on
// its own, never fused) gives each row exactly OpenCV's result: its radix-4
// and radix-2 passes over the power of two, its radix-3 and radix-5 passes
// and its generic odd-radix pass (where its time goes on lengths with a
// large prime factor). Lengths of five or less (fixed orders in OpenCV),
// 128 (a tabulated twiddle not reproduced) and machines without AVX2 go to
// cv::dft.
#include <opencv2/core.hpp>

// True when rows of this many complex values take the lane form.
bool LaneDftTakes(int length);

// Transforms every row of a CV_32FC2 matrix in place, forward
// (cv::DFT_ROWS) or inverse and scaled (DFT_ROWS | DFT_SCALE | DFT_INVERSE):
// the bytes cv::dft gives for the same call.
void LaneDftRows(cv::Mat& rows, bool inverseScaled);
