// The Boost.Asio and Boost.Beast headers that the WebSocket ends use, with the settings both
// need. Include this rather than the Boost headers themselves.
#pragma once

// ThreadSanitizer does not model fences; Asio's handler queue is guarded by a mutex, which
// it does see, so the fences are left out of such builds.
#if defined(__SANITIZE_THREAD__)
#define BOOST_ASIO_DISABLE_FENCED_BLOCK
#endif
// Asio's scheduler trips GCC's null-dereference analysis after inlining (a false report).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#pragma GCC diagnostic pop
