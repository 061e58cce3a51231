// The wizard's side picture: a static control (SS_OWNERDRAW in the
// templates) that paints the 256-colour bitmap 130 of the current resource
// library at its top left corner, unstretched. The bitmap and its palette are
// loaded once per process and shared by every picture.
#pragma once

#include <afxwin.h>

class CWizPicture : public CStatic {
public:
    CWizPicture();
    ~CWizPicture() override = default;

    // Whether the shared picture is loaded (a failed load is tried again by
    // the next construction).
    static BOOL IsLoaded();
    // The shared bitmap (NULL until loaded).
    static HBITMAP SharedBitmap();
    // The picture's size in pixels (0 x 0 until loaded).
    static CSize PictureSize();

    void DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct) override;

private:
    static void LoadPicture();
};
