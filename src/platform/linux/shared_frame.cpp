/*
 * Hands the desktop picture from the connection thread to the GUI thread through one image and one
 * changed region under a mutex: resize and publish write into the image and grow the region, take
 * copies that region into the GUI's image and empties it.
 */
#include "platform/linux/shared_frame.h"

#include <cstring>

namespace platform::linux_backend {
namespace {

// The rectangle has the same coordinates in source and target, at 4 bytes per pixel; callers keep
// it inside both pictures.
void copy_rect(const uchar* source, int source_stride, QImage& target, const QRect& rect)
{
    const int bytes = rect.width() * 4;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        std::memcpy(target.scanLine(y) + rect.left() * 4, source + y * source_stride + rect.left() * 4,
                    size_t(bytes));
}

}  // namespace

void SharedFrame::resize(int width, int height)
{
    std::lock_guard<std::mutex> lock(mutex_);
    image_ = QImage(width, height, QImage::Format_RGB32);
    image_.fill(Qt::black);
    dirty_ = QRegion(image_.rect());
}

void SharedFrame::publish(const uint8_t* pixels, int stride, const QVector<QRect>& rects)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const QRect& rect : rects) {
        // Clipping keeps a rectangle reaching past the desktop from writing outside the image; one
        // wholly outside is skipped.
        const QRect inside = rect & image_.rect();
        if (inside.isEmpty())
            continue;
        copy_rect(pixels, stride, image_, inside);
        dirty_ += inside;
    }
}

QRegion SharedFrame::take(QImage& target)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A target of another size or format gets a whole copy, and the whole picture is reported as
    // changed.
    if (target.size() != image_.size() || target.format() != image_.format()) {
        target = image_.copy();
        dirty_ = QRegion();
        return QRegion(target.rect());
    }
    const QRegion changed = dirty_;
    for (const QRect& rect : changed)
        copy_rect(image_.constBits(), image_.bytesPerLine(), target, rect);
    dirty_ = QRegion();
    return changed;
}

}  // namespace platform::linux_backend
