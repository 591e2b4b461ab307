#include "platform/qt/RasterBands.h"

#include "platform/LargePages.h"

#include <QBackingStore>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QRect>
#include <QWidget>

#include <algorithm>
#include <cmath>

void PaintInBands(QPainter& p, const QRect& area, const std::function<void()>& draw) {
    if (area.isEmpty()) return;
    const qreal ratio = p.device() ? std::max<qreal>(p.device()->devicePixelRatio(), 1) : 1;
    // A logical row covers up to ceil(ratio) device rows, plus one where a band edge falls inside a pixel.
    const int rows = std::max(1, int(std::floor((kInlineBandRows - 1) / std::ceil(ratio))));
    const bool clipped = p.hasClipping();
    for (int y = area.top(); y <= area.bottom(); y += rows) {
        p.save();
        p.setClipRect(QRect(area.left(), y, area.width(), std::min(rows, area.bottom() + 1 - y)),
                      clipped ? Qt::IntersectClip : Qt::ReplaceClip);
        draw();
        p.restore();
    }
}

void MakeWindowImagePresent(QWidget* top) {
    if (!top || !top->isWindow() || !top->isVisible()) return;
    // Scaled for a dense screen, the paint device is the toolkit's view of
    // the window's image as of the last paint, which the resize below may
    // have replaced and freed: it is left alone.
    if (top->devicePixelRatioF() != 1.0) return;
    QBackingStore* store = top->backingStore();
    if (!store) return;
    if (store->size() != top->size()) store->resize(top->size());
    QPaintDevice* device = store->paintDevice();
    if (!device || device->devType() != QInternal::Image) return;
    const QImage* image = static_cast<const QImage*>(device);
    if (image->isNull()) return;
    // A live resize sends a resize at every step, and the toolkit keeps its
    // image while it is large enough: only a new image is worth the pass.
    static const uchar* lastBits = nullptr;
    static qsizetype lastBytes = 0;
    if (image->constBits() == lastBits && image->sizeInBytes() == lastBytes) return;
    lastBits = image->constBits();
    lastBytes = image->sizeInBytes();
    // Its contents are the toolkit's: only the pages are touched.
    PrefaultForWriting(const_cast<uchar*>(image->constBits()), size_t(image->sizeInBytes()),
                       kPrefaultKeepContents | kPrefaultOverEveryCore);
}
