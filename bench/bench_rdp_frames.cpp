// Prints how the FreeRDP host draws a remote desktop served on loopback by freerdp-shadow-cli
// sharing a 1280x720 Xvfb display: the time from Connect() to the first drawn frame, then, while
// a program redraws the whole display about 60 times a second, the frames drawn per second,
// the GUI thread's CPU time per drawn frame, and how far the picture lags behind the program
// (frames), unscaled and with smart sizing. Needs Xvfb, freerdp-shadow-cli and winpr-hash.
//   bench_rdp_frames [seconds per animated run] [connects]

#include "platform/linux/freerdp_host.h"
#include "platform/linux/remote_canvas.h"
#include "platform/rdp_certificate.h"
#include "support/event_loop.h"
#include "support/rdp_server_fixture.h"
#include "support/test_environment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

using platform::linux_backend::FreeRdpHost;
using platform::linux_backend::RemoteCanvas;

namespace {

// The size the server fixture shares and the host asks for as DesktopWidth and DesktopHeight.
const QSize SCREEN(1280, 720);
// Side in pixels of each of the 16 squares along the desktop's top edge that carry one bit of the
// frame number.
const int FRAME_SQUARE = 16;

// CPU time of the calling thread alone, in ms; called from the GUI thread it leaves out every
// other thread of the process.
double thread_cpu_ms()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// The frames are counted by the host's own signals; the event loop needs no quicker look.
constexpr int TICK_MS = 50;

// The frame number the animation drew into the top edge of the desktop, or -1.
int frame_number(const QImage& desktop)
{
    // Sixteen squares must fit across and one down, so the desktop needs at least 256x16 pixels; a
    // null or smaller image gives -1.
    if (desktop.width() < 16 * FRAME_SQUARE || desktop.height() < FRAME_SQUARE)
        return -1;
    int number = 0;
    for (int bit = 0; bit < 16; ++bit) {
        // Samples the centre of each square (x = bit*16+8, y = 8), away from its neighbours'
        // edges; bit 0 is the leftmost square, so light first and third squares read as 1|4 = 5.
        const QRgb pixel = desktop.pixel(bit * FRAME_SQUARE + FRAME_SQUARE / 2, FRAME_SQUARE / 2);
        if (qGray(pixel) > 128)
            number |= 1 << bit;
    }
    return number;
}

// Counts the canvas's paints of a desktop and the GUI thread time spent on the whole run.
class PaintCounter : public QObject {
public:
    int paints = 0;
    qint64 first_paint_ms = -1;
    QElapsedTimer since;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Installed only on the host's canvas, so the watched object is taken as a RemoteCanvas
        // without a check.
        auto* canvas = static_cast<RemoteCanvas*>(watched);
        // Paints before the canvas holds a desktop image are skipped, so first_paint_ms marks the
        // first frame actually drawn and paints counts only frames.
        if (event->type() == QEvent::Paint && !canvas->desktop().isNull()) {
            if (first_paint_ms < 0)
                first_paint_ms = since.elapsed();
            ++paints;
        }
        // Returns false so the canvas still paints; the counter only watches.
        return false;
    }
};

// The host is a child of top and owned by it; resetting the Window destroys both.
struct Window {
    QWidget top;
    FreeRdpHost* host = nullptr;
};

std::unique_ptr<Window> open_host(const RdpServerFixture& server, QSize size, bool smart_sizing)
{
    // Only sets the window up and its properties; callers install their counter and start its
    // clock before calling Connect(), so the measured time begins at Connect().
    auto window = std::make_unique<Window>();
    window->top.resize(size);
    auto* layout = new QVBoxLayout(&window->top);
    // No margins, so the host fills the whole window and the window size is what the host gets.
    layout->setContentsMargins(0, 0, 0, 0);
    window->host = new FreeRdpHost(&window->top);
    layout->addWidget(window->host);
    window->host->set_control("MsTscAx.MsTscAx.13");
    window->host->set_property("Server", server.host());
    window->host->set_property("UserName", server.user());
    window->host->set_property("DesktopWidth", SCREEN.width());
    window->host->set_property("DesktopHeight", SCREEN.height());
    window->host->set_property("ColorDepth", 32);
    window->host->set_property("RDPPort", server.port());
    window->host->set_property("EnableCredSspSupport", true);
    window->host->set_property("SmartSizing", smart_sizing);
    window->host->set_property("ClearTextPassword", server.password());
    window->host->set_property("AudioRedirectionMode", 2);
    window->top.show();
    return window;
}

// Waits up to 10 s for Connected to read 0; the result is not checked, so the window is destroyed
// after the timeout all the same.
void close_host(std::unique_ptr<Window>& window)
{
    window->host->dynamic_call("Disconnect()");
    run_until([&] { return window->host->get_property("Connected").toInt() == 0; }, 10000, TICK_MS);
    window.reset();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // Takes the upper middle for an even count; an empty list gives 0, so first_frames still
    // prints when no connect drew a frame.
    return values.empty() ? 0.0 : values[values.size() / 2];
}

void first_frames(RdpServerFixture& server, int connects)
{
    std::vector<double> times;
    for (int round = 0; round < connects; ++round) {
        // A window a little larger than SCREEN, with smart sizing off.
        auto window = open_host(server, QSize(1300, 760), false);
        PaintCounter counter;
        window->host->canvas()->installEventFilter(&counter);
        counter.since.start();
        window->host->dynamic_call("Connect()");
        // Only connects that drew within 30 s enter the figures; a failed one is reported and the
        // loop goes on to the next.
        if (run_until([&] { return counter.first_paint_ms >= 0; }, 30000, TICK_MS))
            times.push_back(double(counter.first_paint_ms));
        else
            std::printf("  connect %d drew nothing within 30 s\n", round + 1);
        close_host(window);
    }
    std::printf("Connect() to first drawn frame, %zu connects: median %.0f ms, best %.0f ms, worst %.0f ms\n",
                times.size(), median(times), times.empty() ? 0.0 : *std::min_element(times.begin(), times.end()),
                times.empty() ? 0.0 : *std::max_element(times.begin(), times.end()));
}

// The animation's latest frame number, from its "frame N" lines.
int probe_frame(RdpServerFixture& server)
{
    // Keeps the probe's lines that contain "frame " and reads the second space-separated field of
    // the last, so "frame 240" gives 240; no such line gives -1.
    const QStringList lines = server.probe_lines().filter("frame ");
    return lines.isEmpty() ? -1 : lines.last().section(' ', 1).toInt();
}

void animated(RdpServerFixture& server, QSize size, bool smart_sizing, int seconds)
{
    auto window = open_host(server, size, smart_sizing);
    PaintCounter counter;
    RemoteCanvas* canvas = window->host->canvas();
    canvas->installEventFilter(&counter);
    counter.since.start();
    window->host->dynamic_call("Connect()");
    if (!run_until([&] { return counter.first_paint_ms >= 0; }, 30000, TICK_MS)) {
        std::printf("  no frame within 30 s\n");
        return;
    }
    // A predicate that is never true just runs the event loop for the full 2 s.
    run_until([] { return false; }, 2000, TICK_MS);  // let the first full frames pass
    const int first_seen = frame_number(canvas->desktop());
    const int first_drawn = probe_frame(server);
    // Reset here so the rate counts only paints inside the measured span, not those of the connect
    // and warm-up.
    counter.paints = 0;
    const double cpu_start = thread_cpu_ms();
    QElapsedTimer wall;
    wall.start();
    std::vector<int> lags;
    // One sample per 500 ms wait, so about two per second.
    lags.reserve(size_t(seconds) * 2);
    while (wall.elapsed() < seconds * 1000) {
        run_until([] { return false; }, 500, TICK_MS);
        const int drawn = probe_frame(server);
        const int seen = frame_number(canvas->desktop());
        if (drawn >= 0 && seen >= 0)
            lags.push_back(std::max(0, drawn - seen));
    }
    const double cpu = thread_cpu_ms() - cpu_start;
    const double elapsed = double(wall.elapsed()) / 1000.0;
    const int last_seen = frame_number(canvas->desktop());
    const int last_drawn = probe_frame(server);
    const QRect shown = canvas->desktop_rect();
    std::printf("%s, desktop %dx%d shown as %dx%d:\n", smart_sizing ? "Smart sizing" : "Unscaled",
                canvas->desktop().width(), canvas->desktop().height(), shown.width(), shown.height());
    std::printf("  %d frames drawn in %.1f s = %.1f per second; the program drew %.1f per second\n",
                counter.paints, elapsed, counter.paints / elapsed, (last_drawn - first_drawn) / elapsed);
    std::printf("  distinct pictures reached the screen at %.1f per second\n", (last_seen - first_seen) / elapsed);
    std::printf("  GUI thread CPU: %.0f ms in all, %.2f ms per drawn frame\n", cpu,
                counter.paints ? cpu / counter.paints : 0.0);
    if (lags.size() >= 2) {
        const std::vector<double> all(lags.begin(), lags.end());
        // The samples are split in two halves, so a lag that grows over the run shows as a larger
        // second median.
        const auto middle = all.begin() + long(all.size() / 2);
        std::printf("  lag behind the program (frames; its reports come every 30): median %.0f in the first "
                    "half, %.0f in the second, worst %.0f\n",
                    median(std::vector<double>(all.begin(), middle)), median(std::vector<double>(middle, all.end())),
                    *std::max_element(all.begin(), all.end()));
    }
    close_host(window);
}

}  // namespace

int main(int argc, char** argv)
{
    test_environment();
    QApplication app(argc, argv);
    // Line-buffered so each result line appears as soon as it is printed, even through a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // At least 2 seconds and 1 connect; a non-numeric argument reads as 0 and is raised to the
    // minimum.
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
    const int connects = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    // Accepts every server certificate, so no prompt stops the connects.
    platform::set_rdp_certificate_check([](QWidget*, const platform::RdpServerCertificate&) { return true; });

    RdpServerFixture server(SCREEN);
    // The still "pattern" probe runs during the first-frame connects; the animation is started
    // only after them.
    if (!server.start() || !server.start_probe({"pattern"})) {
        std::fprintf(stderr, "cannot start the server: %s\n", qPrintable(server.error()));
        return 1;
    }
    first_frames(server, connects);
    if (!server.start_probe({"animate", QString::number(SCREEN.width()), QString::number(SCREEN.height())})) {
        std::fprintf(stderr, "cannot start the animation: %s\n", qPrintable(server.error()));
        return 1;
    }
    animated(server, QSize(1300, 760), false, seconds);
    // A window smaller than the desktop with smart sizing on, so the picture is scaled down to
    // fit.
    animated(server, QSize(960, 560), true, seconds);
    return 0;
}
