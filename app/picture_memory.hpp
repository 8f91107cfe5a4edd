#pragma once

#include <opencv2/core.hpp>

// A matrix allocator that takes the pictures' memory from the labelling's page
// memory: a large picture then costs one fault per 2 MiB huge page instead of
// one per 4 KiB page, which on a 4096² picture is most of what loading and
// converting it cost. Set as OpenCV's default before the picture is loaded.
cv::MatAllocator* pictureAllocator();
