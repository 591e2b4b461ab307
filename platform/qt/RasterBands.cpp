#include "platform/qt/RasterBands.h"

#include <QPaintDevice>
#include <QPainter>
#include <QRect>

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
