/*
 * Tests how a RemoteCanvas shows a SharedFrame. Frames are published with raw bytes, a stride and
 * changed rectangles, and take_frame copies them into the canvas. The tests then check what the
 * widget paints and which regions it repaints. With smart sizing, the desktop is fitted into the
 * widget at its own aspect ratio and centred, and to_desktop maps widget points back to desktop
 * pixels. Scaled pixels are compared within a tolerance, because smoothing blends colours at the
 * edges.
 */
#include "platform/linux/remote_canvas.h"
#include "platform/linux/shared_frame.h"
#include "support/test_environment.h"

#include <QPaintEvent>

using namespace platform::linux_backend;

namespace {

// Colours for the top-left, top-right, bottom-left and bottom-right quarters, picked by the index
// formula in quarters.
const QRgb QUARTERS[4] = {qRgb(224, 32, 32), qRgb(32, 192, 64), qRgb(32, 64, 224), qRgb(240, 240, 240)};

// A desktop of four coloured quarters as the connection thread hands it over: BGRX bytes.
QImage quarters(int width, int height)
{
    // RGB32 stores each pixel as 0xffRRGGBB, which a little-endian machine holds in memory as B,
    // G, R, X bytes.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, QUARTERS[(y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)]);
    }
    return image;
}

void publish(SharedFrame& frame, const QImage& image, const QVector<QRect>& rects)
{
    // Hands over the raw bits and the stride with the changed rectangles, the same way the
    // connection thread does.
    frame.publish(image.constBits(), image.bytesPerLine(), rects);
}

bool close_to(QRgb a, QRgb b)
{
    // Allows up to 23 per channel, because scaled pixels near a quarter's centre can still blend
    // slightly.
    return qAbs(qRed(a) - qRed(b)) < 24 && qAbs(qGreen(a) - qGreen(b)) < 24 && qAbs(qBlue(a) - qBlue(b)) < 24;
}

// Records the regions the canvas is asked to repaint.
class PaintRecorder : public QObject {
public:
    QVector<QRegion> regions;
    // Returns false, so each paint still reaches the canvas after its region is recorded.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            regions << static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

}  // namespace

// The remote desktop's picture on screen: drawn as the server sent it, scaled with its aspect
// kept when smart sizing is on, repainted only where it changed, and mouse points mapped back.
class FreeRdpCanvasTest : public QObject {
    Q_OBJECT
private slots:
    void unscaled_shows_the_desktop_as_sent();
    void smart_sizing_scales_with_the_aspect_kept_data();
    void smart_sizing_scales_with_the_aspect_kept();
    void repaints_only_what_changed_data();
    void repaints_only_what_changed();
    void desktop_of_a_new_size_is_taken_whole();
};

void FreeRdpCanvasTest::unscaled_shows_the_desktop_as_sent()
{
    SharedFrame frame;
    frame.resize(200, 100);
    const QImage desktop = quarters(200, 100);
    publish(frame, desktop, {QRect(0, 0, 200, 100)});
    RemoteCanvas canvas;
    canvas.take_frame(frame);
    QCOMPARE(canvas.size(), QSize(200, 100));
    const QImage shown = canvas.grab().toImage();
    // (99,49) and (100,0) sit on either side of the quarter boundaries, so an offset of even one
    // pixel changes the colour.
    for (const QPoint& at : {QPoint(0, 0), QPoint(99, 49), QPoint(100, 0), QPoint(0, 50), QPoint(199, 99)})
        QCOMPARE(shown.pixel(at), desktop.pixel(at));
    // Unscaled, the widget and desktop coordinates are the same.
    QCOMPARE(canvas.to_desktop(QPoint(150, 75)), QPoint(150, 75));
}

void FreeRdpCanvasTest::smart_sizing_scales_with_the_aspect_kept_data()
{
    QTest::addColumn<QSize>("widget");
    QTest::addColumn<QRect>("shown");
    // The desktop is 400×200. Fitting it into 300×100 gives a scale of min(0.75, 0.5) = 0.5, so it
    // is shown at 200×100, centred at x = (300−200)/2 = 50. For 100×100 the scale is 0.25, giving
    // 100×50 at y = 25; for 800×800 it is 2, giving 800×400 at y = 200.
    QTest::newRow("smaller, wide") << QSize(300, 100) << QRect(50, 0, 200, 100);
    QTest::newRow("smaller, tall") << QSize(100, 100) << QRect(0, 25, 100, 50);
    QTest::newRow("larger") << QSize(800, 800) << QRect(0, 200, 800, 400);
}

void FreeRdpCanvasTest::smart_sizing_scales_with_the_aspect_kept()
{
    QFETCH(QSize, widget);
    QFETCH(QRect, shown);
    SharedFrame frame;
    frame.resize(400, 200);
    publish(frame, quarters(400, 200), {QRect(0, 0, 400, 200)});
    RemoteCanvas canvas;
    canvas.set_smart_sizing(true);
    canvas.resize(widget);
    canvas.take_frame(frame);
    QCOMPARE(canvas.size(), widget);
    QCOMPARE(canvas.desktop_rect(), shown);
    const QImage grabbed = canvas.grab().toImage();
    // Quarter steps land in the middle of each colour quarter. For the 200×100 picture they are 50
    // and 25, so the samples are at x 100 and 200 and y 25 and 75.
    const int qx = shown.width() / 4;
    const int qy = shown.height() / 4;
    QVERIFY(close_to(grabbed.pixel(shown.x() + qx, shown.y() + qy), QUARTERS[0]));
    QVERIFY(close_to(grabbed.pixel(shown.x() + 3 * qx, shown.y() + qy), QUARTERS[1]));
    QVERIFY(close_to(grabbed.pixel(shown.x() + qx, shown.y() + 3 * qy), QUARTERS[2]));
    QVERIFY(close_to(grabbed.pixel(shown.x() + 3 * qx, shown.y() + 3 * qy), QUARTERS[3]));
    // Mouse points land on the same spot of the desktop; outside it they stay at its edge.
    QCOMPARE(canvas.to_desktop(shown.topLeft()), QPoint(0, 0));
    // QRect::center rounds down, because right() is left + width − 1. For the wide row the centre
    // is (149,49), and adding (1,1) gives (150,50), which maps to ((150−50)/0.5, 50/0.5) =
    // (200,100).
    QCOMPARE(canvas.to_desktop(shown.center() + QPoint(1, 1)), QPoint(200, 100));
    // Points outside the picture are clamped to the last desktop column and row, so they never map
    // past 399 or 199.
    QCOMPARE(canvas.to_desktop(QPoint(-5, widget.height() + 5)), QPoint(0, 199));
}

void FreeRdpCanvasTest::repaints_only_what_changed_data()
{
    QTest::addColumn<bool>("smart");
    QTest::addColumn<QRegion>("expected");
    // The union of the two published rectangles, (20,10,10,20) and (30,10,20,20), is
    // (20,10,30,20).
    QTest::newRow("unscaled") << false << QRegion(QRect(20, 10, 30, 20));
    // Half the size, one pixel more around for the smoothing.
    QTest::newRow("scaled") << true << QRegion(QRect(9, 4, 17, 12));
}

void FreeRdpCanvasTest::repaints_only_what_changed()
{
    QFETCH(bool, smart);
    QFETCH(QRegion, expected);
    SharedFrame frame;
    frame.resize(200, 100);
    QImage desktop = quarters(200, 100);
    publish(frame, desktop, {QRect(0, 0, 200, 100)});
    RemoteCanvas canvas;
    canvas.set_smart_sizing(smart);
    if (smart)
        canvas.resize(100, 50);
    canvas.take_frame(frame);
    PaintRecorder recorder;
    canvas.installEventFilter(&recorder);
    canvas.show();
    QVERIFY(QTest::qWaitForWindowExposed(&canvas));
    // Waits for the first full paint, then clears the record, so only the update below is counted.
    QTRY_VERIFY(!recorder.regions.isEmpty());
    recorder.regions.clear();

    // The whole image turns black, but only the published rectangles should be copied into the
    // canvas.
    desktop.fill(Qt::black);
    // Two changes before the GUI looks: one repaint of both.
    publish(frame, desktop, {QRect(20, 10, 10, 20)});
    publish(frame, desktop, {QRect(30, 10, 20, 20)});
    canvas.take_frame(frame);
    // Both publishes come before take_frame, so they are repainted in a single paint event.
    QTRY_COMPARE(recorder.regions.size(), 1);
    QCOMPARE(recorder.regions[0], expected);
    const QImage shown = canvas.grab().toImage();
    const QPoint changed = smart ? QPoint(17, 10) : QPoint(35, 20);
    QVERIFY(close_to(shown.pixel(changed), qRgb(0, 0, 0)));
    // Desktop point (120,20) lies outside the changed rectangles and keeps its green, although the
    // published image is black there.
    const QPoint untouched = smart ? QPoint(60, 10) : QPoint(120, 20);
    QVERIFY(close_to(shown.pixel(untouched), QUARTERS[1]));
}

void FreeRdpCanvasTest::desktop_of_a_new_size_is_taken_whole()
{
    SharedFrame frame;
    frame.resize(200, 100);
    RemoteCanvas canvas;
    QImage target;
    // A freshly resized frame reports its whole area once; the next take finds nothing pending.
    QCOMPARE(frame.take(target), QRegion(0, 0, 200, 100));
    QCOMPARE(frame.take(target), QRegion());
    frame.resize(300, 150);
    // Only a 10×10 rectangle is published after the resize.
    publish(frame, quarters(300, 150), {QRect(0, 0, 10, 10)});
    canvas.take_frame(frame);
    QCOMPARE(canvas.desktop().size(), QSize(300, 150));
    // The canvas adopts the new size from this one take.
    QCOMPARE(canvas.size(), QSize(300, 150));
    QCOMPARE(canvas.desktop().pixel(5, 5), QUARTERS[0]);
    // Outside the published rectangle the picture is still black, so only that rectangle's bytes
    // were copied.
    QCOMPARE(canvas.desktop().pixel(200, 100), qRgb(0, 0, 0));
}

KESTRUNE_TEST_MAIN(FreeRdpCanvasTest)
#include "test_freerdp_canvas.moc"
