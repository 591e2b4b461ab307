#include "platform/qt/CMemDC2.h"
#include "platform/LargePages.h"
#include "platform/qt/RasterBands.h"

#include <QWidget>

#include <new>
#include <vector>

namespace {
// The panes repaint many times a second; their buffers come from one block
// that is kept between paints instead of being allocated (and its pages
// faulted in) at every paint. One paint at a time uses it: a buffer asked
// for while it is taken (a paint inside a paint) gets memory of its own.
struct SharedBuffer {
    std::vector<uint8_t> bytes;
    bool taken = false;
};

SharedBuffer& Shared() {
    static SharedBuffer buffer;
    return buffer;
}
}  // namespace

CMemDC2::CMemDC2(QWidget* target, const QRect& clip) : target_(target), rect_(clip) {
    if (rect_.isEmpty()) return;
    const qreal ratio = target_ ? target_->devicePixelRatioF() : 1.0;
    const int w = int(rect_.width() * ratio + 0.5), h = int(rect_.height() * ratio + 0.5);
    SharedBuffer& shared = Shared();
    if (!shared.taken && w > 0 && h > 0) {
        const size_t bytes = size_t(w) * size_t(h) * 4;
        try {
            // The window has grown and its panes with it: the larger block's
            // pages are made present over the cores, not faulted in one by
            // one during this paint.
            if (shared.bytes.size() < bytes) {
                std::vector<uint8_t>().swap(shared.bytes);
                shared.bytes = FreshBytes(bytes, 0);
            }
            image_ = QImage(shared.bytes.data(), w, h, w * 4, QImage::Format_ARGB32_Premultiplied);
            shared.taken = !image_.isNull();
            usesShared_ = shared.taken;
        } catch (const std::bad_alloc&) {
            std::vector<uint8_t>().swap(shared.bytes);
        }
    }
    if (image_.isNull()) image_ = QImage(QSize(w, h), QImage::Format_ARGB32_Premultiplied);
    if (image_.isNull()) return;
    image_.setDevicePixelRatio(ratio);
    // Only the area being painted is cleared: the buffer is that size.
    image_.fill(Qt::transparent);
    painter_.begin(&image_);
    painter_.translate(-rect_.topLeft());
}

CMemDC2::~CMemDC2() {
    if (painter_.isActive()) {
        painter_.end();
        if (target_) {
            QPainter screen(target_);
            screen.setClipRect(rect_);
            // A tall pane's copy would otherwise be shared out to the
            // toolkit's pool and wait for it.
            PaintInBands(screen, rect_, [&] { screen.drawImage(rect_.topLeft(), image_); });
        }
    }
    // The image only borrows the shared block: it lets go of it before the
    // next paint takes it.
    image_ = QImage();
    if (usesShared_) Shared().taken = false;
}
