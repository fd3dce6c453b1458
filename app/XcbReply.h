#pragma once

#include <cstdlib>
#include <memory>

// An xcb reply, freed with the C library's free() however the caller leaves.
struct XcbFree
{
    void operator()(void *reply) const { std::free(reply); }
};
template <typename Reply> using XcbReply = std::unique_ptr<Reply, XcbFree>;
