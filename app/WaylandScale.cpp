#include "app/WaylandScale.h"

#include <QtGlobal>

#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

struct Outputs
{
    int largest = 1;
    std::vector<wl_output *> bound;
};

void geometry(void *, wl_output *, int32_t, int32_t, int32_t, int32_t, int32_t, const char *,
              const char *, int32_t)
{
}
void mode(void *, wl_output *, uint32_t, int32_t, int32_t, int32_t) {}
void done(void *, wl_output *) {}
void scale(void *data, wl_output *, int32_t factor)
{
    auto *outputs = static_cast<Outputs *>(data);
    outputs->largest = std::max(outputs->largest, int(factor));
}

const wl_output_listener kOutputListener = {geometry, mode, done, scale, nullptr, nullptr};

void global(void *data, wl_registry *registry, uint32_t name, const char *interface,
            uint32_t version)
{
    if (std::strcmp(interface, wl_output_interface.name) != 0 || version < 2)
        return;
    auto *outputs = static_cast<Outputs *>(data);
    // Version 2 is the first with the scale, and all this needs.
    auto *output =
        static_cast<wl_output *>(wl_registry_bind(registry, name, &wl_output_interface, 2));
    wl_output_add_listener(output, &kOutputListener, outputs);
    outputs->bound.push_back(output);
}
void globalRemove(void *, wl_registry *, uint32_t) {}

const wl_registry_listener kRegistryListener = {global, globalRemove};

} // namespace

int WaylandOutputScale()
{
    // A connection handed over by the launcher is Qt's: connecting here would take
    // the variable and close the descriptor, and a second client on it cannot be.
    if (qEnvironmentVariableIsSet("WAYLAND_SOCKET"))
        return 0;
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return 0;
    Outputs outputs;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &outputs);
    // The first round trip names the outputs, the second brings their scales.
    const bool answered = wl_display_roundtrip(display) >= 0 && wl_display_roundtrip(display) >= 0;
    // The client library frees no proxy with the connection.
    for (wl_output *output : outputs.bound)
        wl_output_destroy(output);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return answered ? outputs.largest : 0;
}
