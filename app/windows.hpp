#pragma once

// The two windows: the grey picture and the painted one, until a key.

#include <opencv2/core.hpp>

// The status of a run whose report is complete but whose windows could not be
// shown.
constexpr int kWindowsFailedStatus = 2;

// Shows the grey picture in "入力1" and the painted one in "入力2" and waits
// for a key in either, or until both are closed; returns 0. When the window
// system cannot start or gives up, the process ends with
// kWindowsFailedStatus and one line on standard error that says why.
int showWindows(const cv::Mat& grey, const cv::Mat& colour);
