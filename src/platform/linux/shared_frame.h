#pragma once

#include <QImage>
#include <QRect>
#include <QRegion>
#include <QVector>

#include <cstdint>
#include <mutex>

namespace platform::linux_backend {

// The remote desktop as the connection thread last drew it, handed to the GUI thread. Each side
// holds the lock only to copy the rectangles that changed, never while decoding or painting, so
// neither waits on the other for long.
class SharedFrame {
public:
    // Connection thread: a desktop of a new size, black until drawn.
    void resize(int width, int height);
    // Connection thread: copies `rects` of a 32-bit BGRX picture of the desktop's size.
    void publish(const uint8_t* pixels, int stride, const QVector<QRect>& rects);

    // GUI thread: brings `target` up to date (resizing it when the desktop changed size) and
    // gives the region that changed since the last call.
    QRegion take(QImage& target);

private:
    std::mutex mutex_;
    QImage image_;
    QRegion dirty_;
};

}  // namespace platform::linux_backend
