#include "channel.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace standin {
namespace {

constexpr wchar_t WINDOW_CLASS[] = L"VellumetStandInChannel";
constexpr UINT WM_QUEUED = WM_APP + 0x51;

}  // namespace

Channel::Channel() {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = window_proc;
  wc.hInstance = instance;
  wc.lpszClassName = WINDOW_CLASS;
  RegisterClassExW(&wc);  // fails harmlessly when a second channel registers it again
  window_ = CreateWindowExW(0, WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
}

Channel::~Channel() {
  if (socket_ != INVALID_SOCKET) {
    shutdown(socket_, SD_BOTH);
    closesocket(socket_);
  }
  if (reader_) {
    WaitForSingleObject(reader_, 2000);
    CloseHandle(reader_);
  }
  if (window_) DestroyWindow(window_);
}

std::string Channel::connect(std::uint16_t port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return "no socket: error " + std::to_string(WSAGetLastError());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int code = WSAGetLastError();
    closesocket(s);
    return "cannot connect to 127.0.0.1:" + std::to_string(port) + ": error " + std::to_string(code);
  }
  // Small frames (input, decisions) must not wait for more to fill a packet.
  BOOL no_delay = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof no_delay);
  socket_ = s;
  reader_ = CreateThread(nullptr, 0, read_thread, this, 0, nullptr);
  return {};
}

void Channel::send(const nlohmann::json& header, std::string_view body) {
  if (socket_ == INVALID_SOCKET) return;
  const std::string bytes = encode_frame(header, body);
  std::lock_guard<std::mutex> hold(send_lock_);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    const int sent = ::send(socket_, bytes.data() + done, chunk, 0);
    if (sent <= 0) return;  // the reader sees the broken connection and reports it
    done += static_cast<std::size_t>(sent);
  }
}

void Channel::request(nlohmann::json header, ReplyHandler done, std::string_view body) {
  const std::int64_t id = next_id_++;
  header["id"] = id;
  bool gone;
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    gone = gone_;
  }
  if (gone || socket_ == INVALID_SOCKET) {
    post([done = std::move(done)] { done(nullptr); });
    return;
  }
  pending_[id] = std::move(done);
  send(header, body);
}

void Channel::post(std::function<void()> task) {
  bool signal;
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    queue_.push_back(std::move(task));
    signal = !signalled_;
    signalled_ = true;
  }
  // One wake-up message at a time: a burst of frames while the app is busy must not fill
  // the thread's message queue, where a lost wake-up would leave the queue stalled.
  if (signal && !PostMessageW(window_, WM_QUEUED, 0, 0)) {
    std::lock_guard<std::mutex> hold(queue_lock_);
    signalled_ = false;
  }
}

void Channel::post_after(unsigned ms, std::function<void()> task) {
  const UINT_PTR id = next_timer_++;
  timers_[id] = std::move(task);
  SetTimer(window_, id, ms, nullptr);
}

DWORD WINAPI Channel::read_thread(void* self) {
  static_cast<Channel*>(self)->read_loop();
  return 0;
}

void Channel::read_loop() {
  FrameReader reader;
  std::string why;
  char buffer[64 * 1024];
  for (;;) {
    const int got = recv(socket_, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    reader.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
    while (auto frame = reader.next()) {
      auto shared = std::make_shared<Frame>(std::move(*frame));
      post([this, shared] { dispatch(*shared); });
    }
    if (!reader.error().empty()) {
      why = reader.error();
      break;
    }
  }
  if (!why.empty()) std::fprintf(stderr, "stand-in runtime: the driver's stream is broken: %s\n", why.c_str());
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    gone_ = true;
  }
  // Whoever waits for a reply hears that none will come.
  post([this] {
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& [id, done] : pending) done(nullptr);
  });
}

void Channel::dispatch(Frame& frame) {
  const std::string& type = frame.header["type"].get_ref<const std::string&>();
  if (type == "reply") {
    const auto id = frame.header.find("id");
    if (id == frame.header.end() || !id->is_number_integer()) return;
    const auto it = pending_.find(id->get<std::int64_t>());
    if (it == pending_.end()) return;
    ReplyHandler done = std::move(it->second);
    pending_.erase(it);
    done(&frame);
    return;
  }
  if (on_event_) on_event_(frame);
}

void Channel::drain() {
  if (draining_) {
    // A message loop runs inside one of our callbacks: the queue resumes after it.
    if (!raising_.empty() && !nested_reported_) {
      nested_reported_ = true;
      send({{"type", "nestedDispatch"}, {"duringEvent", raising_}});
    }
    return;
  }
  draining_ = true;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> hold(queue_lock_);
      // What is posted while this task runs wakes the thread again (a nested loop inside
      // the task sees it, which is how such loops are noticed).
      signalled_ = false;
      if (queue_.empty()) break;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
  draining_ = false;
}

LRESULT CALLBACK Channel::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Channel*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wparam, lparam);
  if (message == WM_QUEUED) {
    self->drain();
    return 0;
  }
  if (message == WM_TIMER) {
    KillTimer(window, wparam);
    const auto it = self->timers_.find(wparam);
    if (it != self->timers_.end()) {
      self->post(std::move(it->second));
      self->timers_.erase(it);
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace standin
