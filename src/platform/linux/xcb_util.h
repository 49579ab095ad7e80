#pragma once
// The X helpers' former names, for the one file still written against them (the scrolling
// capture's desktop); new code includes x_reply.h, x_connection.h and x_props.h.
#include "platform/linux/x_connection.h"
#include "platform/linux/x_reply.h"

namespace lv::platform::xcb {
using x::error_name;
using x::error_text;
using x::FreeDeleter;
using x::intern_atom;
using x::intern_atoms;
using x::Reply;
}  // namespace lv::platform::xcb
