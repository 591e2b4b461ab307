/*
 * Reads another X client's selection over the reader's own xcb connection. Converted interns the
 * selection, target, INCR and property atoms, makes an input-only window on the chosen screen's
 * root, and hands an XcbWire over that window to a transfer function. It then destroys the window,
 * whatever the result. XcbWire is the X side of SelectionWire: Convert asks the owner to write the
 * converted data to the window's property, Next reports only the events that concern that request,
 * and Read pulls the property in 32-bit units. ReadTargets runs the same path with TARGETS, then
 * turns the returned atoms into names.
 */
#include "platform/qt/XcbSelection.h"

#include <xcb/xcb.h>

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

namespace {
// A reply of libxcb's, freed on every path.
template <typename T>
struct Reply {
    T* p = nullptr;
    ~Reply() { std::free(p); }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// Waits for an intern reply and frees any error. It gives XCB_ATOM_NONE when no reply comes, which
// callers treat as failure.
xcb_atom_t InternReply(xcb_connection_t* c, xcb_intern_atom_cookie_t cookie) {
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(c, cookie, &error)};
    std::free(error);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

class XcbWire : public SelectionWire {
public:
    XcbWire(xcb_connection_t* c, xcb_window_t window, xcb_atom_t selection, xcb_atom_t target, xcb_atom_t property,
            xcb_atom_t incr)
        : c_(c), window_(window), selection_(selection), target_(target), property_(property), incr_(incr) {}

    // The converted data is to land in property_ on window_. The flush returns 0 or less once the
    // connection has failed, so false means the request never left.
    bool Convert() override {
        xcb_convert_selection(c_, window_, selection_, target_, property_, XCB_CURRENT_TIME);
        return xcb_flush(c_) > 0;
    }

    // A queued event is taken without blocking. Only when none is queued does it wait on the
    // socket for up to timeoutMs and try once more.
    Event Next(int timeoutMs) override {
        xcb_generic_event_t* event = xcb_poll_for_event(c_);
        if (!event) {
            if (xcb_connection_has_error(c_)) return Event::Broken;
            pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
            if (poll(&fd, 1, timeoutMs) < 0) return Event::Nothing;
            event = xcb_poll_for_event(c_);
            // A timeout and a wakeup that brings no whole event both end here as Nothing, unless
            // the connection has broken.
            if (!event) return xcb_connection_has_error(c_) ? Event::Broken : Event::Nothing;
        }
        Reply<xcb_generic_event_t> held{event};
        // The top bit marks events delivered through SendEvent, and the owner's SelectionNotify
        // comes that way, so it is masked off before the type is compared.
        switch (event->response_type & 0x7f) {
            case 0:  // an error of a request that expects no reply: ours went wrong
                return Event::Broken;
            case XCB_SELECTION_NOTIFY: {
                const auto* e = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
                // A notification for another window, selection or target belongs to no request of
                // this wire and is passed over.
                if (e->requestor != window_ || e->selection != selection_ || e->target != target_) return Event::Nothing;
                // An owner that cannot convert answers with property NONE.
                return e->property == XCB_ATOM_NONE ? Event::Refused : Event::Converted;
            }
            case XCB_PROPERTY_NOTIFY: {
                const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
                // Deletions of the property, and changes to any other property, do not count as
                // new data.
                if (e->window != window_ || e->atom != property_ || e->state != XCB_PROPERTY_NEW_VALUE)
                    return Event::Nothing;
                return Event::NewValue;
            }
            default: return Event::Nothing;
        }
    }

    bool Read(uint64_t offset, uint32_t length, bool del, Piece& piece, std::vector<uint8_t>& out) override {
        // GetProperty counts offset and length in 32-bit units, so the byte offset must be a
        // multiple of 4. The length is truncated: a length of 10 asks for 2 units, that is 8
        // bytes.
        if (offset % 4 != 0 || offset / 4 > UINT32_MAX) return false;
        xcb_generic_error_t* error = nullptr;
        Reply<xcb_get_property_reply_t> reply{xcb_get_property_reply(
            c_, xcb_get_property(c_, del, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, uint32_t(offset / 4), length / 4),
            &error)};
        std::free(error);
        if (!reply) return false;
        const int bytes = xcb_get_property_value_length(reply.p);
        if (bytes < 0) return false;
        piece.type = reply->type;
        piece.bytesAfter = reply->bytes_after;
        piece.format = reply->format;
        const auto* value = static_cast<const uint8_t*>(xcb_get_property_value(reply.p));
        // Appends rather than replaces, so successive pieces build up in out.
        out.insert(out.end(), value, value + bytes);
        return true;
    }

    bool WatchProperty() override {
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c_, window_, XCB_CW_EVENT_MASK, &mask);
        return !xcb_connection_has_error(c_);
    }

    bool DeleteProperty() override {
        xcb_delete_property(c_, window_, property_);
        return xcb_flush(c_) > 0;
    }

    uint32_t IncrType() const override { return incr_; }

private:
    xcb_connection_t* c_;
    xcb_window_t window_;
    xcb_atom_t selection_, target_, property_, incr_;
};
}  // namespace

// xcb_connect reads DISPLAY and sets screen to its default screen. A null connection ends the
// attempts at once; a connection in error is retried up to three times, 2 ms apart.
std::shared_ptr<XcbSelectionReader> XcbSelectionReader::Connect(Selection selection) {
    // A server still closing a client that just left now and then drops a
    // new connection at once: a second try a moment later gets through.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        int screen = 0;
        xcb_connection_t* c = xcb_connect(nullptr, &screen);
        if (!c) return nullptr;
        if (!xcb_connection_has_error(c)) return std::shared_ptr<XcbSelectionReader>(new XcbSelectionReader(c, screen, selection));
        xcb_disconnect(c);  // a connection in error is still allocated
    }
    return nullptr;
}

XcbSelectionReader::~XcbSelectionReader() { xcb_disconnect(connection_); }

SelectionResult XcbSelectionReader::Read(const std::string& target, const SelectionLimits& limits,
                                         const CancelFlag* cancel, std::vector<uint8_t>& out) {
    // out starts empty, so it holds only what this transfer appends.
    out.clear();
    return Converted(target, [&](SelectionWire& wire) { return ReadSelection(wire, limits, cancel, out); });
}

SelectionResult XcbSelectionReader::ReadTargets(const SelectionLimits& limits, const CancelFlag* cancel,
                                                std::vector<std::string>& names) {
    names.clear();
    std::vector<uint32_t> atoms;
    const SelectionResult result = Converted(
        "TARGETS", [&](SelectionWire& wire) { return ReadSelectionTargets(wire, limits, cancel, atoms); });
    // A failed conversion leaves names empty.
    if (result != SelectionResult::Ok) return result;
    // The names come from the server, not the owner: all asked at once, then
    // the answers taken in order.
    xcb_connection_t* c = connection_;
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    cookies.reserve(atoms.size());
    // Every name request is queued before any reply is awaited, so the names cost one round trip
    // rather than one per atom.
    for (uint32_t atom : atoms) cookies.push_back(xcb_get_atom_name(c, atom));
    names.reserve(atoms.size());
    bool broken = false;
    for (const xcb_get_atom_name_cookie_t& cookie : cookies) {
        xcb_generic_error_t* error = nullptr;
        Reply<xcb_get_atom_name_reply_t> reply{xcb_get_atom_name_reply(c, cookie, &error)};
        // An atom the server does not know names nothing offered; the replies
        // still waiting are taken all the same.
        const bool known = !error;
        std::free(error);
        if (!reply) {
            // No reply and no error means the connection failed, which breaks the whole list. A
            // reply missing with an error means an unknown atom, which is only skipped.
            broken = broken || known;
            continue;
        }
        const int length = xcb_get_atom_name_name_length(reply.p);
        if (length <= 0) continue;
        names.emplace_back(xcb_get_atom_name_name(reply.p), size_t(length));
    }
    if (broken || xcb_connection_has_error(c)) {
        names.clear();
        return SelectionResult::Broken;
    }
    return SelectionResult::Ok;
}

SelectionResult XcbSelectionReader::Converted(const std::string& target,
                                              const std::function<SelectionResult(SelectionWire&)>& transfer) {
    xcb_connection_t* c = connection_;
    // Intern names carry a 16-bit length, so an empty target or one longer than 65535 bytes cannot
    // be asked for.
    if (xcb_connection_has_error(c) || target.empty() || target.size() > UINT16_MAX) return SelectionResult::Broken;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Walks to screen_'s root. If the server lists fewer screens than that, the read fails.
    for (int i = 0; i < screen_ && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return SelectionResult::Broken;

    const auto intern = [c](const char* name, size_t length) {
        return xcb_intern_atom(c, 0, uint16_t(length), name);
    };
    const bool primary = selection_ == Selection::Primary;
    // All four intern requests are sent before any reply is awaited. Here only_if_exists is 0, so
    // the server creates atoms it lacks.
    const xcb_intern_atom_cookie_t cookies[] = {
        primary ? intern("PRIMARY", 7) : intern("CLIPBOARD", 9), intern(target.data(), target.size()), intern("INCR", 4),
        intern("PLINDROW_SELECTION", 18)};
    const xcb_atom_t selection = InternReply(c, cookies[0]), type = InternReply(c, cookies[1]),
                     incr = InternReply(c, cookies[2]), property = InternReply(c, cookies[3]);
    // Fails before the window exists, so nothing is left to destroy.
    if (!selection || !type || !incr || !property) return SelectionResult::Broken;

    // Unmapped and input-only: it only ever receives the owner's answer.
    const xcb_window_t window = xcb_generate_id(c);
    // The window is 1×1 with an empty event mask. WatchProperty adds property-change events when
    // the transfer needs them.
    xcb_create_window(c, 0, window, screens.data->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    XcbWire wire(c, window, selection, type, property, incr);
    const SelectionResult result = transfer(wire);
    // The flush makes sure the destroy reaches the server even when the transfer failed.
    xcb_destroy_window(c, window);
    xcb_flush(c);
    return result;
}

// Uses a connection opened and closed for this one question, apart from any reader's connection.
bool XcbSelectionOwned(const char* selection) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    bool owned = false;
    if (!xcb_connection_has_error(c)) {
        // A name no client ever interned is one no client owns.
        const xcb_atom_t atom = InternReply(c, xcb_intern_atom(c, 1, uint16_t(std::strlen(selection)), selection));
        if (atom != XCB_ATOM_NONE) {
            xcb_generic_error_t* error = nullptr;
            Reply<xcb_get_selection_owner_reply_t> reply{
                xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom), &error)};
            std::free(error);
            // A missing reply counts as not owned, as does an owner of XCB_NONE.
            owned = reply && reply->owner != XCB_NONE;
        }
    }
    xcb_disconnect(c);
    return owned;
}
