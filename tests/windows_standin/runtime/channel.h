#pragma once

// The one connection to the driver, and the window thread's queue of work.
//
// Frames are read on a thread of their own and handed to the thread that opened the
// channel through a message-only window. Everything the backend sees (events,
// completions) runs from that queue, one item at a time: never on the socket thread,
// and never inside a call the backend is making into us. When the backend runs a message
// loop inside one of our callbacks (a modal dialog in an event handler), the queue waits
// until the callback has returned.

#include <windows.h>

#include <winsock2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "wire.h"

namespace standin {

class Channel {
 public:
  using FrameHandler = std::function<void(Frame&)>;
  using ReplyHandler = std::function<void(const Frame*)>;  // nullptr: the driver went away

  // Creates the message-only window on the calling thread. No connection yet.
  Channel();
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Connects to 127.0.0.1:`port` and starts reading; an empty text on success, else why not.
  std::string connect(std::uint16_t port);
  bool connected() const { return socket_ != INVALID_SOCKET; }

  // Events from the driver (every frame that is not a reply), run on the window thread.
  void on_event(FrameHandler handler) { on_event_ = std::move(handler); }

  void send(const nlohmann::json& header, std::string_view body = {});
  // Sends a request with a fresh "id"; `done` runs on the window thread with the reply.
  void request(nlohmann::json header, ReplyHandler done, std::string_view body = {});
  // Runs `task` on the window thread, after everything already queued.
  void post(std::function<void()> task);
  // Runs `task` on the window thread once `ms` milliseconds have passed.
  void post_after(unsigned ms, std::function<void()> task);

  // The name of the event whose handlers are running now, or empty. Set by the caller
  // around every raise; nested message loops inside it are detected against it.
  const std::string& raising() const { return raising_; }
  void set_raising(std::string name) {
    raising_ = std::move(name);
    nested_reported_ = false;
  }

  HWND window() const { return window_; }

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static DWORD WINAPI read_thread(void* self);
  void read_loop();
  void drain();
  void dispatch(Frame& frame);

  HWND window_ = nullptr;
  SOCKET socket_ = INVALID_SOCKET;
  HANDLE reader_ = nullptr;
  std::mutex send_lock_;
  FrameHandler on_event_;
  std::string raising_;
  bool nested_reported_ = false;
  bool draining_ = false;

  // Filled by the socket thread (and post()), emptied on the window thread.
  std::mutex queue_lock_;
  std::deque<std::function<void()>> queue_;
  bool gone_ = false;       // the driver closed the connection or broke the stream
  bool signalled_ = false;  // a wake-up message is on its way to the window

  // Window thread only.
  std::int64_t next_id_ = 1;
  std::map<std::int64_t, ReplyHandler> pending_;
  std::map<UINT_PTR, std::function<void()>> timers_;
  UINT_PTR next_timer_ = 1;
};

}  // namespace standin
