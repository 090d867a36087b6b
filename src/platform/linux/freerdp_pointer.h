#pragma once

class QImage;
class QPoint;
struct rdp_context;

namespace platform::linux_backend {

// Where a pointer shape goes: an image with its hot spot; a null image asks for the local
// default pointer.
using ShowPointer = void (*)(rdp_context* context, const QImage& image, QPoint hot_spot);

// Turns the server's pointer shapes into pictures and hands them to show.
void register_pointer_callbacks(rdp_context* context, ShowPointer show);

}  // namespace platform::linux_backend
