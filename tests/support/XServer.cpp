#include "support/XServer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "support/Processes.h"

namespace testsupport {

namespace {

struct TConnection {
    explicit TConnection(const std::string& display) {
        int screenNumber = 0;
        c = xcb_connect(display.c_str(), &screenNumber);
        if (xcb_connection_has_error(c)) return;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
        if (it.rem) root = it.data->root;
    }
    ~TConnection() { xcb_disconnect(c); }
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;
    bool Ok() const { return root != 0; }

    xcb_atom_t Atom(const std::string& name) const {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(
                c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()),
                nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    std::string Property(xcb_window_t window, xcb_atom_t property) const {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(
                c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                nullptr),
            &std::free);
        if (!reply) return {};
        const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
        return std::string(bytes, static_cast<size_t>(xcb_get_property_value_length(reply.get())));
    }

    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
};

}  // namespace

XServer::XServer(const std::string& folder) {
    TStartOptions start;
    start.Output = folder + "/xvfb.log";
    start.SearchPath = true;
    // The number comes once the server takes connections.
    std::string number;
    pid_ = StartWhenReady(
        {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", "1024x768x24"},
        start, number, &error_);
    if (pid_ < 0) return;
    display_ = ":" + number;
}

XServer::~XServer() { EndStarted(pid_); }

std::vector<XServer::TWindow> XServer::Windows() const {
    std::vector<TWindow> windows;
    TConnection x(display_);
    if (!x.Ok()) return windows;
    const xcb_atom_t netName = x.Atom("_NET_WM_NAME");
    TWindow root;
    root.Id = x.root;
    std::vector<TWindow> todo{root};
    while (!todo.empty()) {
        const TWindow parent = todo.back();
        todo.pop_back();
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(x.c, xcb_query_tree(x.c, parent.Id), nullptr), &std::free);
        if (!tree) continue;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            TWindow w;
            w.Id = children[i];
            w.Parent = parent.Id;
            w.TopLevel = parent.Id == x.root;
            std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
                xcb_get_window_attributes_reply(x.c, xcb_get_window_attributes(x.c, w.Id), nullptr),
                &std::free);
            w.Viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
                xcb_get_geometry_reply(x.c, xcb_get_geometry(x.c, w.Id), nullptr), &std::free);
            if (geometry) {
                w.Width = geometry->width;
                w.Height = geometry->height;
            }
            w.Name = x.Property(w.Id, netName);
            if (w.Name.empty()) w.Name = x.Property(w.Id, XCB_ATOM_WM_NAME);
            const std::string wmClass = x.Property(w.Id, XCB_ATOM_WM_CLASS);
            w.Instance = wmClass.substr(0, wmClass.find('\0'));
            windows.push_back(w);
            todo.push_back(w);
        }
    }
    return windows;
}

bool XServer::SelectionOwned(const std::string& selection) const {
    TConnection x(display_);
    if (!x.Ok()) return false;
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(x.c, xcb_get_selection_owner(x.c, x.Atom(selection)),
                                      nullptr),
        &std::free);
    return reply && reply->owner != XCB_WINDOW_NONE;
}

}  // namespace testsupport
