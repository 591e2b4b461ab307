#pragma once
// A second X client owning the CLIPBOARD selection (or another one named), on a connection and a
// thread of its own: it hands `content` over as `target` to whoever asks,
// in INCR pieces of `piece` bytes when it is larger than that, and answers
// TARGETS, as a program offering a large payload does; or, made silent, it
// takes the selection and answers nothing, as a program that has hung.
#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

class XcbTestOwner {
public:
    XcbTestOwner(std::string target, std::vector<uint8_t> content, uint32_t piece, bool silent = false,
                 const std::string& selection = "CLIPBOARD")
        : content_(std::move(content)), piece_(piece) {
        // The server drops a connection now and then right after a client left.
        for (int tries = 0; tries < 50; ++tries) {
            if (c_) xcb_disconnect(c_);
            c_ = xcb_connect(nullptr, nullptr);
            if (!xcb_connection_has_error(c_)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (xcb_connection_has_error(c_)) return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        clipboard_ = Intern(selection);
        target_ = Intern(target);
        targets_ = Intern("TARGETS");
        incr_ = Intern("INCR");
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, 0, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(c_, window_, clipboard_, XCB_CURRENT_TIME);
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, clipboard_), nullptr);
        ok_ = owner && owner->owner == window_;
        std::free(owner);
        if (ok_ && !silent) thread_ = std::thread([this] { Serve(); });
    }
    ~XcbTestOwner() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (c_) xcb_disconnect(c_);
    }
    // False when there is no display or the selection could not be taken.
    bool Ok() const { return ok_; }

private:
    xcb_atom_t Intern(const std::string& name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(name.size()), name.data()), nullptr);
        const xcb_atom_t atom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return atom;
    }
    void Notify(const xcb_selection_request_event_t& req, xcb_atom_t property) {
        xcb_selection_notify_event_t n{};
        n.response_type = XCB_SELECTION_NOTIFY;
        n.time = req.time;
        n.requestor = req.requestor;
        n.selection = req.selection;
        n.target = req.target;
        n.property = property;
        xcb_send_event(c_, 0, req.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
    }
    void Serve() {
        // One incremental transfer at a time: its requestor, property and how far it got.
        xcb_window_t requestor = 0;
        xcb_atom_t property = 0;
        size_t sent = 0;
        bool ended = true;
        while (!stop_) {
            xcb_generic_event_t* e = xcb_poll_for_event(c_);
            if (!e) {
                if (xcb_connection_has_error(c_)) return;
                pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
                poll(&fd, 1, 10);
                continue;
            }
            const int type = e->response_type & 0x7f;
            if (type == XCB_SELECTION_REQUEST) {
                const auto& req = *reinterpret_cast<const xcb_selection_request_event_t*>(e);
                if (req.target == targets_) {
                    const xcb_atom_t list[] = {targets_, target_};
                    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, req.requestor, req.property, XCB_ATOM_ATOM, 32, 2,
                                        list);
                    Notify(req, req.property);
                } else if (req.target != target_) {
                    Notify(req, XCB_ATOM_NONE);
                } else if (content_.size() <= piece_) {
                    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, req.requestor, req.property, target_, 8,
                                        uint32_t(content_.size()), content_.data());
                    Notify(req, req.property);
                } else {
                    const uint32_t size = uint32_t(content_.size());
                    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
                    xcb_change_window_attributes(c_, req.requestor, XCB_CW_EVENT_MASK, &mask);
                    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, req.requestor, req.property, incr_, 32, 1, &size);
                    Notify(req, req.property);
                    requestor = req.requestor;
                    property = req.property;
                    sent = 0;
                    ended = false;
                }
            } else if (type == XCB_PROPERTY_NOTIFY) {
                const auto& p = *reinterpret_cast<const xcb_property_notify_event_t*>(e);
                if (!ended && p.window == requestor && p.atom == property && p.state == XCB_PROPERTY_DELETE) {
                    // The next piece; the empty one after the last ends it.
                    const size_t n = std::min<size_t>(piece_, content_.size() - sent);
                    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, target_, 8, uint32_t(n),
                                        content_.data() + sent);
                    sent += n;
                    ended = n == 0;
                }
            }
            std::free(e);
            xcb_flush(c_);
        }
    }

    std::vector<uint8_t> content_;
    uint32_t piece_;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t window_ = 0;
    xcb_atom_t clipboard_ = 0, target_ = 0, targets_ = 0, incr_ = 0;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
