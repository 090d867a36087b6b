/*
 * Gives FreeRDP a pointer class whose objects carry a QImage built from the server's cursor masks.
 * Set, hide and default requests go through one process-wide ShowPointer callback. FreeRDP
 * allocates each pointer with the size registered here, so the picture field follows its own
 * rdpPointer fields. New builds the picture, Set shows it and Free deletes it.
 */
#include "platform/linux/freerdp_pointer.h"

#include <freerdp/codec/color.h>
#include <freerdp/freerdp.h>
#include <freerdp/gdi/gdi.h>
#include <freerdp/graphics.h>

#include <QImage>
#include <QPoint>

namespace platform::linux_backend {
namespace {

// FreeRDP's callbacks carry no data of ours; every session shows pointers the same way.
ShowPointer show_pointer = nullptr;

// FreeRDP's pointer with the picture made from it.
struct PicturePointer {
    // Must stay first, so a PicturePointer* and FreeRDP's rdpPointer* share one address.
    rdpPointer base;
    QImage* picture;
};

BOOL new_pointer(rdpContext* context, rdpPointer* pointer)
{
    auto* own = reinterpret_cast<PicturePointer*>(pointer);
    QImage picture(int(pointer->width), int(pointer->height), QImage::Format_ARGB32);
    // An image that cannot be allocated, for example one of zero width, fails the pointer.
    if (picture.isNull())
        return FALSE;
    // Combines the XOR and AND masks into the picture's rows, using the session's palette for low
    // colour depths.
    if (!freerdp_image_copy_from_pointer_data(picture.bits(), PIXEL_FORMAT_BGRA32,
                                              UINT32(picture.bytesPerLine()), 0, 0, pointer->width,
                                              pointer->height, pointer->xorMaskData,
                                              pointer->lengthXorMask, pointer->andMaskData,
                                              pointer->lengthAndMask, pointer->xorBpp,
                                              &context->gdi->palette))
        return FALSE;
    // A heap copy, freed in free_pointer.
    own->picture = new QImage(std::move(picture));
    return TRUE;
}

void free_pointer(rdpContext*, rdpPointer* pointer)
{
    auto* own = reinterpret_cast<PicturePointer*>(pointer);
    delete own->picture;
    own->picture = nullptr;
}

BOOL set_pointer(rdpContext* context, const rdpPointer* pointer)
{
    const auto* own = reinterpret_cast<const PicturePointer*>(pointer);
    // A pointer whose picture was never made leaves the shown pointer as it was.
    if (own->picture)
        show_pointer(context, *own->picture, QPoint(int(pointer->xPos), int(pointer->yPos)));
    return TRUE;
}

BOOL hide_pointer(rdpContext* context)
{
    // A fully transparent 1×1 image hides the pointer over the canvas, unlike default_pointer's
    // null image, which asks for the local default.
    QImage none(1, 1, QImage::Format_ARGB32);
    none.fill(Qt::transparent);
    show_pointer(context, none, QPoint());
    return TRUE;
}

BOOL default_pointer(rdpContext* context)
{
    show_pointer(context, QImage(), QPoint());
    return TRUE;
}

// The server moving the pointer by itself is left to the local pointer.
BOOL move_pointer(rdpContext*, UINT32, UINT32) { return TRUE; }

}  // namespace

void register_pointer_callbacks(rdpContext* context, ShowPointer show)
{
    // Overwritten on each registration and shared by all sessions.
    show_pointer = show;
    rdpPointer pointer{};
    // Tells FreeRDP to allocate room for the picture field with every pointer.
    pointer.size = sizeof(PicturePointer);
    pointer.New = new_pointer;
    pointer.Free = free_pointer;
    pointer.Set = set_pointer;
    pointer.SetNull = hide_pointer;
    pointer.SetDefault = default_pointer;
    pointer.SetPosition = move_pointer;
    graphics_register_pointer(context->graphics, &pointer);
}

}  // namespace platform::linux_backend
