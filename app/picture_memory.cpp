/*
 * Supplies OpenCV with matrix memory that comes from the page allocator when a buffer is large and
 * from OpenCV's own heap when it is small. Both sides choose by comparing the byte size with
 * kOwnPagesBytes, so the size recorded at allocation decides how the memory is given back. Pixels
 * that the caller brought are wrapped but not released here.
 */
#include "picture_memory.hpp"

#include "page_memory.hpp"

#include <memory>

namespace {

// OpenCV's own allocator for host memory, with the pixels from allocatePages.
struct PageMatAllocator : cv::MatAllocator
{
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, std::size_t* step, cv::AccessFlag,
                           cv::UMatUsageFlags) const override
    {
        // Works from the innermost dimension outwards: for 480 rows of 640 three-byte pixels,
        // step[1] is 3, step[0] is 1920 and total ends at 921600.
        std::size_t total = CV_ELEM_SIZE(type);
        for (int i = dims - 1; i >= 0; --i)
        {
            if (step)
            {
                if (data0 && step[i] != cv::Mat::AUTO_STEP)
                {
                    CV_Assert(total <= step[i]);
                    total = step[i];
                }
                else
                {
                    step[i] = total;
                }
            }
            total *= static_cast<std::size_t>(sizes[i]);
        }
        auto u = std::make_unique<cv::UMatData>(this);
        // Small matrices as OpenCV keeps them, aligned for its vector code.
        void* const data = data0 ? data0 : total < kOwnPagesBytes ? cv::fastMalloc(total) : allocatePages(total);
        u->data = u->origdata = static_cast<uchar*>(data);
        u->size = total;
        if (data0)
            u->flags |= cv::UMatData::USER_ALLOCATED;
        return u.release(); // OpenCV owns it from here and hands it to deallocate
    }

    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override
    {
        return u != nullptr;
    }

    void deallocate(cv::UMatData* u) const override
    {
        if (!u)
            return;
        std::unique_ptr<cv::UMatData> owned(u);
        CV_Assert(u->urefcount == 0 && u->refcount == 0);
        if (!(u->flags & cv::UMatData::USER_ALLOCATED))
        {
            // Must mirror the test in allocate, since each kind of memory needs its own release
            // call.
            if (u->size < kOwnPagesBytes)
                cv::fastFree(u->origdata);
            else
                releasePages(u->origdata, u->size);
        }
    }
};

} // namespace

cv::MatAllocator* pictureAllocator()
{
    static PageMatAllocator allocator;
    return &allocator;
}
