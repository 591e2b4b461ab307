#pragma once
// The system clipboard through Qt: the program's own format names travel as
// MIME types of the same name, "PNG", "JPEG" and "BMP" as their image types.
// Pictures are only ever handed over as the file bytes another program
// offered, for the project's own decoders: the toolkit's image plug-ins
// (which make up the missing part of a truncated file, and read kinds the
// program does not take) never decode clipboard data, so the bitmap formats
// are not offered. A copy offers the program's own format, and a picture of
// what was copied as "image/png" for other programs. What the program
// offers itself is handed to a reader (another program, or the clipboard
// keeper when the program ends) only when asked for, waiting for the bytes
// when a worker is still making them.
#include "platform/Clipboard.h"

#include <QMetaObject>

#include <functional>
#include <memory>

class QtClipboard : public IClipboard {
public:
    QtClipboard();
    ~QtClipboard() override;
    QtClipboard(const QtClipboard&) = delete;
    QtClipboard& operator=(const QtClipboard&) = delete;

    bool Empty() override;
    bool SetData(const std::string& format, const std::vector<uint8_t>& bytes) override;
    uint64_t Offer(const std::string& format, std::shared_ptr<ClipboardPayload> payload,
                   std::vector<ClipboardFormatPayload> also = {}) override;
    bool Holds(uint64_t offer) const override;
    bool GetData(const std::string& format, std::vector<uint8_t>& out) const override;
    // The toolkit's buffer itself: a camera's picture is not copied again
    // on the interface thread.
    bool GetShared(const std::string& format, ClipboardBytes& out) const override;
    // On X11, content another client holds is read on a connection of the
    // reader's own, what it offers included; null elsewhere, and for this
    // program's own content.
    std::shared_ptr<ClipboardTransfer> BeginTransfer() const override;
    // The same for the text last selected in another X11 client (what a
    // middle click pastes); null where the toolkit reads it at once.
    std::shared_ptr<ClipboardTransfer> BeginSelectionTransfer() const;
    // True on X11 while another client holds that selected text.
    bool OtherClientHoldsSelection() const;
    // On X11, for content another client holds, the toolkit would ask that
    // client what it offers and wait up to 5 seconds for the answer: these
    // answer from what a worker learnt instead (asked once per content).
    bool HasFormat(const std::string& format) const override;
    BitmapPtr GetImage() const override;
    std::vector<std::string> ImageTypes() const override;
    // Runs on the interface thread when what another client's content
    // offers has become known (enabled states may change then).
    void SetOfferListener(std::function<void()> listener);

    // Whether what this program offers is taken over as it ends, so that the
    // work making it is worth waiting for: on X11 only while this program
    // still holds the clipboard and a clipboard keeper (the owner of
    // CLIPBOARD_MANAGER) runs on the display, which the toolkit hands it to
    // as it closes; where that cannot be told, it is taken to be so.
    static bool HandedOverAtExit();

    // The MIME type a format name travels as; empty for the bitmap formats,
    // which are the toolkit's image data.
    static std::string MimeTypeOf(const std::string& format);
    // What content offering these type names (as X11 names them) offers.
    static ClipboardOffer OfferOf(const std::vector<std::string>& types);

    // What another X11 client's content offers, when known; null while it is
    // being learnt or when that client did not say. Null too where the
    // toolkit answers at once (this program's content, other platforms),
    // with other set false.
    const ClipboardOffer* OtherClientsOffer(bool& other) const;

private:
    struct OfferState;

    std::shared_ptr<OfferState> offers_;
    QMetaObject::Connection changed_;
};
