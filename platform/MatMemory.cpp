/*
 * Installs an OpenCV allocator that takes blocks of kMappedBlockBytes or more from MapLargePages
 * and smaller ones from cv::fastMalloc. deallocate repeats that choice from u->size, so the size
 * recorded at allocation decides how a block is returned. Memory the caller supplies is only
 * wrapped and flagged, never freed here.
 */
#include "platform/MatMemory.h"

#include "platform/LargePages.h"

#include <opencv2/core.hpp>

namespace {

// OpenCV's own allocator with the memory taken from MapLargePages from
// kMappedBlockBytes on; smaller matrices stay on the heap.
class MappedMatAllocator final : public cv::MatAllocator {
public:
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, size_t* step, cv::AccessFlag,
                           cv::UMatUsageFlags) const override {
        // Steps are built from the innermost dimension outward. For a 100x200 three-channel 8-bit
        // matrix: step[1]=3, total 600, step[0]=600, total 60000. A caller's explicit step
        // replaces the packed size and must not be smaller.
        size_t total = CV_ELEM_SIZE(type);
        for (int i = dims - 1; i >= 0; --i) {
            if (step) {
                if (data0 && step[i] != cv::Mat::AUTO_STEP) {
                    CV_Assert(total <= step[i]);
                    total = step[i];
                } else {
                    step[i] = total;
                }
            }
            total *= size_t(sizes[i]);
        }
        uchar* data = static_cast<uchar*>(data0);
        if (!data) {
            if (total >= kMappedBlockBytes) {
                size_t mapped = 0;
                // deallocate later works out the mapped length from u->size through
                // LargePagesMappedSize.
                data = static_cast<uchar*>(MapLargePages(total, mapped));
                if (!data) CV_Error(cv::Error::StsNoMem, "Failed to allocate memory");
            } else {
                data = static_cast<uchar*>(cv::fastMalloc(total));
            }
        }
        cv::UMatData* u = new cv::UMatData(this);
        u->data = u->origdata = data;
        u->size = total;
        if (data0) u->flags |= cv::UMatData::USER_ALLOCATED;
        return u;
    }

    // Nothing needs copying to a device, so any non-null data counts as allocated.
    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }

    void deallocate(cv::UMatData* u) const override {
        if (!u) return;
        CV_Assert(u->urefcount == 0);
        CV_Assert(u->refcount == 0);
        // Caller-supplied memory is left for its owner; only the bookkeeping object is deleted.
        if (!(u->flags & cv::UMatData::USER_ALLOCATED)) {
            if (u->size >= kMappedBlockBytes) UnmapLargePages(u->origdata, LargePagesMappedSize(u->size));
            else cv::fastFree(u->origdata);
            u->origdata = nullptr;
        }
        delete u;
    }
};

}  // namespace

void InstallMappedMatMemory() {
    // Never destroyed: matrices may outlive every static of the program.
    static MappedMatAllocator* allocator = new MappedMatAllocator();
    cv::Mat::setDefaultAllocator(allocator);
}
