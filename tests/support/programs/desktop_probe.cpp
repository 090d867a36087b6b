// A small X client for the shared display of the test RDP server.
//   desktop_probe pattern        fills the screen with four coloured quarters, takes the
//                                keyboard focus and prints "key <keysym> <state>" and
//                                "button <n> <x> <y>" for every key and button pressed
//   desktop_probe animate W H    redraws a W x H area at the top left, different every time,
//                                about 60 times a second; its frame number is drawn as 16
//                                black or white squares of 16 pixels along the top edge,
//                                lowest bit first, and printed as "frame N" every 30 frames
// Both print "ready" once their window is on the screen.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// The quarters, top left, top right, bottom left, bottom right, as 0xRRGGBB.
const unsigned long QUARTERS[4] = {0xE02020, 0x20C040, 0x2040E0, 0xF0F0F0};
const int FRAME_SQUARE = 16;

Window make_window(Display* display, int width, int height)
{
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display, screen);
    attributes.event_mask = ExposureMask | KeyPressMask | ButtonPressMask | StructureNotifyMask;
    const Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, unsigned(width),
                                        unsigned(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                        CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XMapRaised(display, window);
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type == MapNotify)
            break;
    }
    return window;
}

void draw_pattern(Display* display, Window window, GC gc, int width, int height)
{
    const int half_w = width / 2;
    const int half_h = height / 2;
    const int x[4] = {0, half_w, 0, half_w};
    const int y[4] = {0, 0, half_h, half_h};
    for (int i = 0; i < 4; ++i) {
        XSetForeground(display, gc, QUARTERS[i]);
        XFillRectangle(display, window, gc, x[i], y[i], unsigned(width - half_w), unsigned(height - half_h));
    }
    XFlush(display);
}

int run_pattern(Display* display)
{
    const int screen = DefaultScreen(display);
    const int width = DisplayWidth(display, screen);
    const int height = DisplayHeight(display, screen);
    const Window window = make_window(display, width, height);
    const GC gc = XCreateGC(display, window, 0, nullptr);
    draw_pattern(display, window, gc, width, height);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    std::printf("ready\n");
    std::fflush(stdout);
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type == Expose && event.xexpose.count == 0) {
            draw_pattern(display, window, gc, width, height);
        } else if (event.type == KeyPress) {
            char text[16];
            KeySym keysym = NoSymbol;
            XLookupString(&event.xkey, text, sizeof text, &keysym, nullptr);
            const char* name = XKeysymToString(keysym);
            std::printf("key %s %u\n", name ? name : "none", event.xkey.state);
            std::fflush(stdout);
        } else if (event.type == ButtonPress) {
            std::printf("button %u %d %d\n", event.xbutton.button, event.xbutton.x, event.xbutton.y);
            std::fflush(stdout);
        }
    }
}

int run_animation(Display* display, int width, int height)
{
    const Window window = make_window(display, width, height);
    const GC gc = XCreateGC(display, window, 0, nullptr);
    const int screen = DefaultScreen(display);
    std::vector<char> pixels(size_t(width) * size_t(height) * 4);
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0, pixels.data(),
                                 unsigned(width), unsigned(height), 32, width * 4);
    std::printf("ready\n");
    std::fflush(stdout);
    for (unsigned frame = 0;; ++frame) {
        auto* out = reinterpret_cast<uint32_t*>(pixels.data());
        // Moving diagonal bands: every pixel changes from one frame to the next.
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const unsigned v = unsigned(x + y + int(frame) * 7);
                out[y * width + x] = ((v & 0xFF) << 16) | (((v >> 1) & 0xFF) << 8) | ((v * 3) & 0xFF);
            }
        }
        for (int bit = 0; bit < 16 && (bit + 1) * FRAME_SQUARE <= width; ++bit) {
            const uint32_t colour = (frame >> bit) & 1 ? 0xFFFFFF : 0x000000;
            for (int y = 0; y < FRAME_SQUARE && y < height; ++y) {
                for (int x = bit * FRAME_SQUARE; x < (bit + 1) * FRAME_SQUARE; ++x)
                    out[y * width + x] = colour;
            }
        }
        XPutImage(display, window, gc, image, 0, 0, 0, 0, unsigned(width), unsigned(height));
        XSync(display, False);
        if (frame % 30 == 0) {
            std::printf("frame %u\n", frame);
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    if (argc >= 2 && std::strcmp(argv[1], "pattern") == 0)
        return run_pattern(display);
    if (argc >= 4 && std::strcmp(argv[1], "animate") == 0)
        return run_animation(display, std::atoi(argv[2]), std::atoi(argv[3]));
    std::fprintf(stderr, "usage: desktop_probe pattern | animate WIDTH HEIGHT\n");
    return 2;
}
